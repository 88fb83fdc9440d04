#include "desktop/settings/NotificationsFormUnit.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <mutex>

#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"
#include "desktop/kit/DevicesTreeRunnersUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/settings/NotificationKindEditorsUnit.h"
#include "desktop/settings/NotificationSettingsFormUnit.h"
#include "desktop/settings/RecipientsFormUnit.h"
#include "model/DeviceUnit.h"
#include "notifications/NotificationUnit.h"

namespace varno {

using namespace NotificationForms;

void RegisterNotificationsFormStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSDeviceNotificationsSettingsCaption, "Device \"%s\" notifications settings"},
            {&_RSGroupNotificationsSettingsCaption, "Device group notifications settings"},
            {&_RSDeleteNotificationPrompt, "Delete notification \"%s\"?"},
        });
        RegisterEnglishUIStrings({
            {"TNotficationsFormTNotficationsFormCaption", "Notifications settings"},
            {"TNotficationsFormEditNotificationSpeedButtonHint", "Edit notification"},
            {"TNotficationsFormRemoveNotificationSpeedButtonHint", "Delete notification"},
            {"TNotficationsFormCancelButtonText", "Cancel"},
        });
    });
}

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

// A copy of Rule of its own class for Owner.
std::unique_ptr<TNotification> CopyRule(const TNotification& rule, TDevice* owner) {
    const TNotificationClass* kind = FindNotificationClass(rule.Identifier());
    if (!kind) throw Exception(Format("Unknown notification kind %s", GUIDToString(rule.Identifier())));
    std::unique_ptr<TNotification> copy = kind->Create(owner);
    copy->Assign(rule);
    return copy;
}

}  // namespace

int TNotficationsForm::ImageIndexOf(const TNotification& rule) {
    const TNotificationKindEditor* editor = FindNotificationKindEditor(rule.Identifier());
    return editor ? editor->ImageIndex : -1;
}

QToolButton* TNotficationsForm::AddNotificationSpeedButton(const TGUID& kind) const {
    for (const auto& [id, button] : FAddButtons)
        if (id == kind) return button;
    return nullptr;
}

TNotficationsForm::TNotficationsForm(QWidget* parent) : QDialog(parent) {
    RegisterNotificationsFormStrings();
    RegisterNotificationKindEditors();
    setObjectName("TNotficationsForm");
    setWindowTitle(U("Настройки оповещений"));
    auto* layout = new QVBoxLayout(this);
    auto* tools = new QHBoxLayout;
    for (const TNotificationKindEditor& editor : NotificationKindEditors()) {
        QToolButton* button = ToolButton(this, editor.AddButtonName, editor.AddButtonHint, editor.AddButtonGlyph);
        FAddButtons.emplace_back(editor.Kind, button);
        tools->addWidget(button);
        const TGUID id = editor.Kind;
        connect(button, &QToolButton::clicked, this, [this, id] { Guarded(this, [&] { AddNotification(id); }); });
    }
    EditNotificationSpeedButton = ToolButton(this, "EditNotificationSpeedButton", "Редактировать оповещение", "✎");
    RemoveNotificationSpeedButton = ToolButton(this, "RemoveNotificationSpeedButton", "Удалить оповещение", "−");
    tools->addStretch();
    tools->addWidget(EditNotificationSpeedButton);
    tools->addWidget(RemoveNotificationSpeedButton);
    layout->addLayout(tools);
    NotificationsListBox = Named(new QListWidget(this), "NotificationsListBox");
    layout->addWidget(NotificationsListBox, 1);
    AddOKCancel(*this, *layout, OKButton, CancelButton);
    connect(EditNotificationSpeedButton, &QToolButton::clicked, this, [this] { EditNotificationSpeedButtonClick(); });
    connect(NotificationsListBox, &QListWidget::itemDoubleClicked, this,
            [this] { EditNotificationSpeedButtonClick(); });
    connect(RemoveNotificationSpeedButton, &QToolButton::clicked, this,
            [this] { RemoveNotificationSpeedButtonClick(); });
    connect(NotificationsListBox, &QListWidget::itemChanged, this, [this] { NotificationsListBoxChangeCheck(); });
    setMinimumSize(460, 320);
    resize(460, 320);
    TranslateWidgets(*this, "TNotficationsForm");
}

void TNotficationsForm::LoadDeviceNotifications(TDevice& device) {
    FDevice = &device;
    TDeviceLock lock(device);
    for (const auto& rule : device.Notifications) FNotifications.push_back(CopyRule(*rule, rule->Owner()));
    UpdateNotificationsList();
}

void TNotficationsForm::ApplyToDevice(TDevice& device) {
    // The polling thread evaluates this list with the device locked.
    TDeviceLock lock(device);
    device.Notifications = std::move(FNotifications);
    FNotifications.clear();
}

void TNotficationsForm::ApplyToDevices(const std::vector<TDevice*>& devices) {
    for (TDevice* device : devices) {
        std::vector<std::unique_ptr<TNotification>> rules;
        for (const auto& t : FNotifications) rules.push_back(CopyRule(*t, device));
        TDeviceLock lock(*device);
        device->Notifications = std::move(rules);
    }
}

void TNotficationsForm::UpdateNotificationsList() {
    const QSignalBlocker block(NotificationsListBox);
    NotificationsListBox->clear();
    for (const auto& rule : FNotifications) {
        if (!rule) continue;
        auto* item = new QListWidgetItem(QStr(rule->Description()), NotificationsListBox);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(rule->Active ? Qt::Checked : Qt::Unchecked);
        item->setData(Qt::UserRole, QVariant::fromValue<void*>(rule.get()));
        const int image = ImageIndexOf(*rule);
        item->setData(ImageIndexRole, image);
    }
}

void TNotficationsForm::NotificationsListBoxChangeCheck() {
    for (int i = 0; i < NotificationsListBox->count(); ++i) {
        QListWidgetItem* item = NotificationsListBox->item(i);
        if (auto* rule = static_cast<TNotification*>(item->data(Qt::UserRole).value<void*>()))
            rule->Active = item->checkState() == Qt::Checked;
    }
}

TNotification* TNotficationsForm::Selected() const {
    QListWidgetItem* item = NotificationsListBox->currentItem();
    return item ? static_cast<TNotification*>(item->data(Qt::UserRole).value<void*>()) : nullptr;
}

void TNotficationsForm::AddNotification(const TGUID& kind) {
    const TNotificationClass* notificationClass = FindNotificationClass(kind);
    if (!notificationClass) return;
    std::unique_ptr<TNotification> rule = notificationClass->Create(FDevice);
    if (ShowNotificationSettings(FDevice, *rule)) FNotifications.push_back(std::move(rule));
    UpdateNotificationsList();
}

void TNotficationsForm::EditNotificationSpeedButtonClick() {
    TNotification* rule = Selected();
    if (rule && ShowNotificationSettings(FDevice, *rule)) UpdateNotificationsList();
}

void TNotficationsForm::RemoveNotificationSpeedButtonClick() {
    TNotification* rule = Selected();
    if (!rule) return;
    if (!ConfirmYesNo(Format(_RSDeleteNotificationPrompt(), StdStr(NotificationsListBox->currentItem()->text()))))
        return;
    for (size_t i = FNotifications.size(); i-- > 0;)
        if (FNotifications[i].get() == rule) FNotifications.erase(FNotifications.begin() + ptrdiff_t(i));
    UpdateNotificationsList();
}

bool ShowDeviceNotificationsSettings(TDevice& device) {
    TNotficationsForm form(ActingWindow());
    form.setWindowTitle(QStr(Format(_RSDeviceNotificationsSettingsCaption(), device.Name)));
    form.LoadDeviceNotifications(device);
    if (!ExecuteCentred(form)) return false;
    form.ApplyToDevice(device);
    return true;
}

bool ShowDevicesNotificationsSettings(const std::vector<TDevice*>& devices) {
    TNotficationsForm form(ActingWindow());
    form.setWindowTitle(QStr(_RSGroupNotificationsSettingsCaption()));
    if (!ExecuteCentred(form)) return false;
    form.ApplyToDevices(devices);
    return true;
}

void RegisterNotificationsForm() {
    auto& runners = DevicesTreeRunners();
    runners.ShowDeviceNotificationsSettings = [](TDevice& device) { return ShowDeviceNotificationsSettings(device); };
    runners.ShowDevicesNotificationsSettings = [](const std::vector<TDevice*>& devices) {
        return ShowDevicesNotificationsSettings(devices);
    };
}

}  // namespace varno
