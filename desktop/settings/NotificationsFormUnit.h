// The notifications list dialog: the rules of one device, or templates for a group of devices,
// edited on working copies; OK replaces the device's rules (or every chosen device's).
#pragma once

#include <QDialog>
#include <QIcon>

#include <memory>
#include <vector>

#include "core/GUIDUnit.h"
#include "core/LanguageManagerUnit.h"

class QListWidget;
class QPushButton;
class QToolButton;

namespace varno {

class TDevice;
class TNotification;

RESOURCESTRING(_RSDeviceNotificationsSettingsCaption, "Настройки оповещений прибора \"%s\"");
RESOURCESTRING(_RSGroupNotificationsSettingsCaption, "Настройки оповещений группы приборов");
RESOURCESTRING(_RSDeleteNotificationPrompt, "Удалить оповещение \"%s\"?");

void RegisterNotificationsFormStrings();

class TNotficationsForm : public QDialog {
    Q_OBJECT
public:
    explicit TNotficationsForm(QWidget* parent);

    void LoadDeviceNotifications(TDevice& device);
    void ApplyToDevice(TDevice& device);
    void ApplyToDevices(const std::vector<TDevice*>& devices);
    // Adds a rule of the kind with this identifier through its settings dialog.
    void AddNotification(const TGUID& kind);
    void EditNotificationSpeedButtonClick();
    void RemoveNotificationSpeedButtonClick();
    const std::vector<std::unique_ptr<TNotification>>& Notifications() const { return FNotifications; }

    // The add button of the kind with this identifier; nullptr for a kind without an editor.
    QToolButton* AddNotificationSpeedButton(const TGUID& kind) const;

    QListWidget* NotificationsListBox = nullptr;
    QToolButton* EditNotificationSpeedButton = nullptr;
    QToolButton* RemoveNotificationSpeedButton = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

    // The image of a rule's item by its kind's editor; -1 for a kind without one.
    static int ImageIndexOf(const TNotification& rule);
    // The form's pictures by index: 0 OK, 1 Cancel, 2 Edit, 3 Delete, then each kind's image and
    // its add image (4 and 5 sound, 6 and 7 e-mail, 8 and 9 SMS, 10 and 11 command, 12 and 13
    // Telegram, 14 and 15 Viber); none for another index.
    static QIcon Image(int index);
    static constexpr int ImageIndexRole = 0x0101;

private:
    void UpdateNotificationsList();
    void NotificationsListBoxChangeCheck();
    TNotification* Selected() const;

    TDevice* FDevice = nullptr;
    std::vector<std::unique_ptr<TNotification>> FNotifications;
    // One per kind's editor, in their order.
    std::vector<std::pair<TGUID, QToolButton*>> FAddButtons;
};

bool ShowDeviceNotificationsSettings(TDevice& device);
bool ShowDevicesNotificationsSettings(const std::vector<TDevice*>& devices);

// Fills the device list window's runners.
void RegisterNotificationsForm();

}  // namespace varno
