// The twin Telegram and Viber settings dialogs: the access token, the chats' recipients lists,
// and a test message to every chat of every list with the settings as they stand.
#pragma once

#include <QDialog>

#include "core/LanguageManagerUnit.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace varno {

class TMessengerClient;
class TTelegramClient;
class TViberClient;
class TRecipientsListsPage;

RESOURCESTRING(_RSTelegramSettingsCaption, "Настройки Телеграм-оповещений");
RESOURCESTRING(_RSViberSettingsCaption, "Настройки Viber-оповещений");
RESOURCESTRING(_RSSendTestMessagePrompt, "Отправить проверочное соощение?");
RESOURCESTRING(_RSMessengerTestCaption, "Проверка");
RESOURCESTRING(_RSMessengerTestProgress, "Отправка проверочного сообщения...");
RESOURCESTRING(_RSMessengerTestText, "Проверочное сообщение от Varno Scopia");
RESOURCESTRING(_RSMessengerTestDone, "Проверочное сообщение отправлено");

void RegisterMessengerSettingsFormStrings();

// What the twins share; each names its token edit and label its own way.
class TMessengerSettingsForm : public QDialog {
    Q_OBJECT
public:
    void TestButtonClick();

    QTabWidget* TabControl = nullptr;
    QLabel* TokenLabel = nullptr;
    QLineEdit* TokenEdit = nullptr;
    QPushButton* TestButton = nullptr;
    TRecipientsListsPage* RecipientsPage = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

protected:
    TMessengerSettingsForm(QWidget* parent, const char* name, const char* tokenName, const char* tokenLabelName,
                           const char* tokenLabel, bool telegram);
    void UpdateButtons();
    // Token and lists of the client from the dialog, and back; the caller holds the lock.
    virtual void GetClient(const TMessengerClient& client) = 0;
    virtual void SetClient(TMessengerClient& client) const = 0;
    // A temporary client of the kind with the dialog's state and the global client's endpoint.
    virtual std::unique_ptr<TMessengerClient> TestClient() const = 0;
    // Every chat of every list, in order.
    virtual std::vector<std::string> ChatIDs(const TMessengerClient& client) const = 0;

    // The endpoint keys the dialog does not show, kept for the test's client.
    std::string FAPIURL;
    std::string FCAFile;
};

// One twin over its client type; what differs between the types is a table in the unit.
template <typename TClient>
class TMessengerClientSettingsForm : public TMessengerSettingsForm {
public:
    void GetSettings(const TClient& client);
    void SetSettings(TClient& client) const;

protected:
    using TMessengerSettingsForm::TMessengerSettingsForm;
    void GetClient(const TMessengerClient& client) override;
    void SetClient(TMessengerClient& client) const override;
    std::unique_ptr<TMessengerClient> TestClient() const override;
    std::vector<std::string> ChatIDs(const TMessengerClient& client) const override;
};

class TTelegramSettingsForm : public TMessengerClientSettingsForm<TTelegramClient> {
    Q_OBJECT
public:
    explicit TTelegramSettingsForm(QWidget* parent);
};

class TViberSettingsForm : public TMessengerClientSettingsForm<TViberClient> {
    Q_OBJECT
public:
    explicit TViberSettingsForm(QWidget* parent);
};

bool ShowTelegramSettings(TTelegramClient& client);
bool ShowViberSettings(TViberClient& client);

}  // namespace varno
