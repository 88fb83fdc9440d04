#include "desktop/settings/NotificationsFormUnit.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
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

QIcon TNotficationsForm::Image(int index) {
    struct TLook {
        QColor Color;
        const char* Glyph;
    };
    // The kinds' colours and marks are the main window's for the same things.
    static const TLook looks[] = {
        {QColor(0x2e, 0x7d, 0x32), "\u2713"}, {QColor(0xc6, 0x28, 0x28), "\u2715"},
        {QColor(0x15, 0x65, 0xc0), "\u270e"}, {QColor(0xc6, 0x28, 0x28), "\u2212"},
        {QColor(0xef, 0x6c, 0x00), "\u266a"}, {QColor(0x02, 0x77, 0xbd), "@"},
        {QColor(0x2e, 0x7d, 0x32), "m"},       {QColor(0x37, 0x47, 0x4f), ">_"},
        {QColor(0x02, 0x88, 0xd1), "T"},       {QColor(0x7b, 0x1f, 0xa2), "V"},
    };
    static std::vector<QIcon> icons;
    if (icons.empty()) {
        const auto image = [](const TLook& look, bool add) {
            QIcon icon;
            for (const int size : {16, 24, 32}) {
                QPixmap pixmap = GlyphTile(look.Color, look.Glyph, size);
                if (add) {
                    // The add image: the kind's with a green plus in its corner.
                    QPainter painter(&pixmap);
                    painter.setRenderHint(QPainter::Antialiasing);
                    const double badge = size * 0.55;
                    const QRectF corner(size - badge, size - badge, badge, badge);
                    painter.setPen(QPen(Qt::white, std::max(1.0, size / 16.0)));
                    painter.setBrush(QColor(0x43, 0xa0, 0x47));
                    painter.drawEllipse(corner.adjusted(0.5, 0.5, -0.5, -0.5));
                    painter.setPen(QPen(Qt::white, std::max(1.5, size / 10.0)));
                    const QPointF c = corner.center();
                    const double arm = badge * 0.28;
                    painter.drawLine(QPointF(c.x() - arm, c.y()), QPointF(c.x() + arm, c.y()));
                    painter.drawLine(QPointF(c.x(), c.y() - arm), QPointF(c.x(), c.y() + arm));
                }
                icon.addPixmap(pixmap);
            }
            return icon;
        };
        for (int i = 0; i < 4; ++i) icons.push_back(image(looks[i], false));
        for (int i = 4; i < 10; ++i) {
            icons.push_back(image(looks[i], false));
            icons.push_back(image(looks[i], true));
        }
    }
    return index >= 0 && index < int(icons.size()) ? icons[size_t(index)] : QIcon();
}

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
        // A kind's add image follows its rules' image.
        button->setIcon(Image(editor.ImageIndex + 1));
        FAddButtons.emplace_back(editor.Kind, button);
        tools->addWidget(button);
        const TGUID id = editor.Kind;
        connect(button, &QToolButton::clicked, this, [this, id] { Guarded(this, [&] { AddNotification(id); }); });
    }
    EditNotificationSpeedButton = ToolButton(this, "EditNotificationSpeedButton", "Редактировать оповещение", "✎");
    RemoveNotificationSpeedButton = ToolButton(this, "RemoveNotificationSpeedButton", "Удалить оповещение", "−");
    EditNotificationSpeedButton->setIcon(Image(2));
    RemoveNotificationSpeedButton->setIcon(Image(3));
    tools->addStretch();
    tools->addWidget(EditNotificationSpeedButton);
    tools->addWidget(RemoveNotificationSpeedButton);
    layout->addLayout(tools);
    NotificationsListBox = Named(new QListWidget(this), "NotificationsListBox");
    layout->addWidget(NotificationsListBox, 1);
    AddOKCancel(*this, *layout, OKButton, CancelButton);
    OKButton->setIcon(Image(0));
    CancelButton->setIcon(Image(1));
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
        item->setIcon(Image(image));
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
