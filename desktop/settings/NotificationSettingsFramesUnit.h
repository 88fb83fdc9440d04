// The kind settings frames of a notification rule: the recipients lists of the four message
// kinds (checked lists of the kind's client) and the command line of the command-line kind. The
// rule settings dialog talks to them through INotificationSettingsFrame only.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/GUIDUnit.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QToolButton;

namespace varno {

class TNotification;
class TRecipients;

class INotificationSettingsFrame {
public:
    static TGUID Identifier() { return StringToGUID("{D8008273-E036-4A03-9486-D42243D13916}"); }
    virtual ~INotificationSettingsFrame() = default;
    // Frame from rule; nothing when the rule is of another kind.
    virtual void GetSettings(const TNotification& rule) = 0;
    // Rule from frame; nothing when the rule is of another kind.
    virtual void SetSettings(TNotification& rule) = 0;
    // A frame that neither depends on the rule's other settings nor has idle work keeps these.
    virtual void ApplyRestrictions(const TNotification&) {}
    virtual void OnIdle(QObject*, bool& done) { done = true; }
    virtual bool ValidateSettings() const = 0;
};

void RegisterNotificationSettingsFramesStrings();

// The checked recipients lists of one message kind; the lists are those its client holds now.
class TRecipientsListsNotificationSettingsFrame : public QWidget, public INotificationSettingsFrame {
    Q_OBJECT
public:
    // Lists: the client's lists in its order (read once); IsKind: whether a rule is of the kind.
    TRecipientsListsNotificationSettingsFrame(QWidget* owner, const char* name, std::vector<TRecipients*> lists,
                                              std::function<bool(const TNotification&)> isKind);

    void GetSettings(const TNotification& rule) override;
    void SetSettings(TNotification& rule) override;
    bool ValidateSettings() const override;

    QLabel* RecipientsListsLabel = nullptr;
    QListWidget* RecipientsListsListBox = nullptr;

private:
    std::function<bool(const TNotification&)> FIsKind;
};

class TEmailNotificationSettingsFrame : public TRecipientsListsNotificationSettingsFrame {
public:
    explicit TEmailNotificationSettingsFrame(QWidget* owner);
};
class TSMSNotificationSettingsFrame : public TRecipientsListsNotificationSettingsFrame {
public:
    explicit TSMSNotificationSettingsFrame(QWidget* owner);
};
class TTelegramNotificationSettingsFrame : public TRecipientsListsNotificationSettingsFrame {
public:
    explicit TTelegramNotificationSettingsFrame(QWidget* owner);
};
class TViberNotificationSettingsFrame : public TRecipientsListsNotificationSettingsFrame {
public:
    explicit TViberNotificationSettingsFrame(QWidget* owner);
};

class TCommandLineNotificationSettingsFrame : public QWidget, public INotificationSettingsFrame {
    Q_OBJECT
public:
    explicit TCommandLineNotificationSettingsFrame(QWidget* owner);

    void GetSettings(const TNotification& rule) override;
    void SetSettings(TNotification& rule) override;
    bool ValidateSettings() const override;
    void CommandLineButtonClick();

    // The folder the file chooser opens in, shared by every frame for the program's life.
    static std::string& FileChooserFolder();

    QLabel* CommandLineLabel = nullptr;
    QLineEdit* CommandLineEdit = nullptr;
    QToolButton* CommandLineButton = nullptr;
    QLabel* UserArgumentLabel = nullptr;
    QLineEdit* UserArgumentEdit = nullptr;
    QCheckBox* JSONArgumentCheckBox = nullptr;
    QCheckBox* HideWindowCheckBox = nullptr;
};

}  // namespace varno
