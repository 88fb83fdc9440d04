/*
 * Lets the user edit the MQTT exporter, the web server, the TCP server and automatic backups
 * through four modal dialogs. Each constructor builds its controls with Russian texts and
 * translates them at the end; the Show routines then load the form, run it through ExecuteWithIdle
 * and write to the edited object only after OK, so Cancel leaves it unchanged. The FormIdle
 * methods work out enabled states from the controls alone, so signals and idle passes may run them
 * in any order and as often as they like. For both servers the new settings are stored first and
 * ApplyActive comes last.
 */
#include "desktop/settings/ServiceSettingsFormsUnit.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <climits>
#include <mutex>

#include "acquisition/AutobackupUnit.h"
#include "core/StringsUnit.h"
#include "desktop/kit/DialogsUnit.h"
#include "desktop/kit/FormControlsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/MainFormRunnersUnit.h"
#include "desktop/kit/SchedulesSettingsFormUnit.h"
#include "desktop/settings/MQTTBrokerSettingsFrameUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/DeviceUnit.h"
#include "services/MQTTExporterUnit.h"
#include "services/TCPServerUnit.h"
#include "services/WebServerUnit.h"
#include "settings/ValueMarksUnit.h"

namespace varno {

namespace {

constexpr int CFormWidth = 360;

// The common width is both the minimum and the initial size, so a form can be widened but not
// narrowed. The MQTT form opens 343 high and can shrink to 320; the others open at their minimum
// height.
void SizeForm(QDialog& form, int height, int minimumHeight) {
    form.setMinimumSize(CFormWidth, minimumHeight);
    form.resize(CFormWidth, height);
}

// Keeps the order of AttachedDevices. The access rules work on GUIDs, so the list is built afresh
// from the window's current devices for each call.
std::vector<TGUID> DeviceGUIDs(const TDevicesTreeFrame& window) {
    std::vector<TGUID> result;
    for (TDevice* device : window.AttachedDevices()) result.push_back(device->GUID);
    return result;
}

// Undoes the cast made in Refresh, so both must use quintptr. The item holds a bare address that
// does not keep the window alive, so it may be used only while that window exists.
TDevicesTreeFrame* ItemWindow(const QListWidgetItem* item) {
    return reinterpret_cast<TDevicesTreeFrame*>(item->data(Qt::UserRole).value<quintptr>());
}

// Runs Form modally with its idle step as the application's idle handler: true on OK.
bool ExecuteWithIdle(QDialog& form, const std::function<void()>& step) {
    // The handler is a local object declared before the modal run, so it exists until the dialog
    // has closed.
    TDialogIdleHandler idle(&form, step);
    // One step by hand settles the enabled states before the dialog appears. An empty step is
    // skipped, because calling an empty std::function throws.
    if (step) step();
    return ExecuteCentred(form);
}

// The "Active" check box and the port row the two servers' dialogs open with.
void AddActiveAndPort(QDialog& form, QVBoxLayout& layout, QCheckBox*& active, QLabel*& label, QSpinBox*& port) {
    // The pointers are taken by reference so that the calling form's own fields are filled. The
    // object names must stay as they are: the English texts are keyed by them.
    active = Named(new QCheckBox(QString::fromUtf8("Активен"), &form), "ActiveCheckBox");
    layout.addWidget(active);
    auto* row = new QFormLayout;
    label = Named(new QLabel(QString::fromUtf8("Порт"), &form), "PortLabel");
    port = Named(new QSpinBox(&form), "PortSpinBox");
    row->addRow(label, port);
    layout.addLayout(row);
}

// The server takes the dialog's Active and starts or stops by it.
template <typename TServer>
void ApplyActive(TServer& server, bool active) {
    // Works for either server because it needs only ShouldBeActive, Activate and Deactivate.
    // Callers store the port or the access lists first, so that Activate already finds the new
    // values.
    server.ShouldBeActive = active;
    if (active)
        server.Activate();
    else
        server.Deactivate();
}

}  // namespace

void RegisterServiceSettingsFormsStrings() {
    static std::once_flag once;
    // Each form's constructor calls this routine, and the flag lets the registration complete only
    // once. If the registration throws, the flag stays unset and the next call tries again.
    std::call_once(once, [] {
        RegisterServiceSettingsStrings();
        RegisterSchedulesSettingsStrings();
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSDevice, "Device"},
            {&_RSAllowedDevices, "Available devices"},
            {&_RSSelectAutobackupDirectory, "Select a folder to save automatic backups"},
        });
        // A key is made of the prefix given to TranslateWidgets, the widget's object name and the
        // property: "TWebServerSettingsForm" + "PortLabel" + "Text". Renaming a widget therefore
        // means changing its key here too.
        RegisterEnglishUIStrings({
            {"TMQTTExporterSettingsFormMQTTExporterSettingsFormCaption", "MQTT broker connection settings"},
            {"TMQTTExporterSettingsFormCancelButtonText", "Cancel"},
            {"TWebServerSettingsFormWebServerSettingsFormCaption", "Web server settings"},
            {"TWebServerSettingsFormActiveCheckBoxText", "Active"},
            {"TWebServerSettingsFormPortLabelText", "Port"},
            {"TWebServerSettingsFormCancelButtonText", "Cancel"},
            {"TTCPServerSettingsFormTCPServerSettingsFormCaption", "TCP server settings"},
            {"TTCPServerSettingsFormActiveCheckBoxText", "Active"},
            {"TTCPServerSettingsFormPortLabelText", "Port"},
            {"TTCPServerSettingsFormAccessGroupBoxText", "Devices access"},
            {"TTCPServerSettingsFormFullAccessCheckBoxText", "All devices from all lists"},
            {"TTCPServerSettingsFormCancelButtonText", "Cancel"},
            {"TAutobackupSettingsFormAutobackupSettingsFormCaption", "Automatic backup settings"},
            {"TAutobackupSettingsFormActiveCheckBoxText", "Automatically create backups"},
            {"TAutobackupSettingsFormSaveToFolderLabelText", "Save to folder"},
            {"TAutobackupSettingsFormSaveToFolderButtonHint",
             "It is recommended to keep backups on another physical drive"},
            {"TAutobackupSettingsFormCountLabelText", "Number of backups stored in the folder"},
            {"TAutobackupSettingsFormCountSpinBoxHint",
             "The program will monitor and delete old backup files after creating new ones"},
            {"TAutobackupSettingsFormCancelButtonText", "Cancel"},
        });
    });
}

// --- MQTT exporter ----------------------------------------------------------------------------

TMQTTExporterSettingsForm::TMQTTExporterSettingsForm(QWidget* owner) : TOKCancelDialog(owner) {
    // The English texts have to be registered before TranslateWidgets runs at the end of the
    // constructor.
    RegisterServiceSettingsFormsStrings();
    setObjectName("MQTTExporterSettingsForm");
    setWindowTitle(QString::fromUtf8("Настройки подключения к MQTT-брокеру"));
    SizeForm(*this, 343, 320);
    auto* layout = new QVBoxLayout(this);
    MQTTBrokerSettingsFrame = new TMQTTBrokerSettingsFrame(this);
    layout->addWidget(MQTTBrokerSettingsFrame);
    layout->addStretch();
    AddOKCancelButtons(*layout);
    // Comes last because the widgets, including the OK and Cancel buttons, must exist with their
    // names before they can be translated.
    TranslateWidgets(*this, "TMQTTExporterSettingsForm");
}

bool ShowMQTTExporterSettings(TMQTTExporter& exporter) {
    TMQTTExporterSettingsForm form(ActingWindow());
    {
        // The lock is held only while the fields are copied into the frame, not during the modal
        // run, so threads that need it are not held up while the user types.
        std::lock_guard lock(exporter.Lock());
        form.MQTTBrokerSettingsFrame->GetSettings(exporter.Host, exporter.Port, exporter.UseSSL, exporter.Username,
                                                  exporter.Password);
    }
    TMQTTBrokerSettingsFrame* frame = form.MQTTBrokerSettingsFrame;
    // OnIdle wants a completion flag by reference; its result is not used here.
    if (!ExecuteWithIdle(form, [frame] {
            bool done = true;
            frame->OnIdle(frame, done);
        }))
        return false;
    // Publishing threads see either the old settings and client or the new ones.
    std::lock_guard lock(exporter.Lock());
    // The names take the frame's side: GetSettings loads the frame from the exporter, SetSettings
    // writes the frame's values into the exporter's fields passed here.
    frame->SetSettings(exporter.Host, exporter.Port, exporter.UseSSL, exporter.Username, exporter.Password);
    // Follows the assignments, under the same lock, so that it works from the new values.
    exporter.Reacquire();
    return true;
}

// --- Web server -------------------------------------------------------------------------------

TWebServerSettingsForm::TWebServerSettingsForm(QWidget* owner) : TOKCancelDialog(owner) {
    RegisterServiceSettingsFormsStrings();
    setObjectName("WebServerSettingsForm");
    setWindowTitle(QString::fromUtf8("Настройки веб-сервера"));
    SizeForm(*this, 420, 420);
    auto* layout = new QVBoxLayout(this);
    AddActiveAndPort(*this, *layout, ActiveCheckBox, PortLabel, PortSpinBox);
    // Leaves out port 0 and keeps the value within uint16_t, which the cast in
    // ShowWebServerSettings relies on.
    PortSpinBox->setRange(1, 65535);
    layout->addStretch();
    AddOKCancelButtons(*layout);
    connect(PortSpinBox, &QSpinBox::textChanged, this, [this] { PortChanged(); });
    connect(ActiveCheckBox, &QCheckBox::toggled, this, [this] { FormIdle(); });
    TranslateWidgets(*this, "TWebServerSettingsForm");
}

// Checks the text and not value(), since the two can differ while the user types: after 8080 is
// erased the text is empty, yet value() still gives 8080.
bool TWebServerSettingsForm::PortValid() const { return WebServerPortValid(StdStr(PortSpinBox->cleanText())); }

void TWebServerSettingsForm::PortChanged() {
    // Works on a copy of the current palette, so only the text colour changes and the other
    // colours stay.
    QPalette palette = PortSpinBox->palette();
    palette.setColor(QPalette::Text, QColor::fromRgba(PortValid() ? CValueMarkNormal : CValueMarkInvalid));
    PortSpinBox->setPalette(palette);
    FormIdle();
}

void TWebServerSettingsForm::FormIdle() {
    PortLabel->setEnabled(ActiveCheckBox->isChecked());
    PortSpinBox->setEnabled(ActiveCheckBox->isChecked());
    // The port must be valid even when the server is switched off, because OK stores it in either
    // case.
    OKButton->setEnabled(PortValid());
}

bool ShowWebServerSettings(TWebServer& server) {
    TWebServerSettingsForm form(ActingWindow());
    // For an inactive server this changes nothing and toggled is not emitted; the first step in
    // ExecuteWithIdle then disables the port row.
    form.ActiveCheckBox->setChecked(server.ShouldBeActive);
    // The spin box clamps to its range, so a stored port of 0 would appear as 1 and be saved as 1
    // on OK.
    form.PortSpinBox->setValue(server.DefaultPort);
    if (!ExecuteWithIdle(form, [&form] { form.FormIdle(); })) return false;
    server.DefaultPort = static_cast<uint16_t>(form.PortSpinBox->value());
    ApplyActive(server, form.ActiveCheckBox->isChecked());
    return true;
}

// --- TCP server -------------------------------------------------------------------------------

TTCPServerSettingsForm::TTCPServerSettingsForm(QWidget* owner) : TOKCancelDialog(owner) {
    RegisterServiceSettingsFormsStrings();
    setObjectName("TCPServerSettingsForm");
    setWindowTitle(QString::fromUtf8("Настройки TCP-сервера"));
    SizeForm(*this, 420, 420);
    auto* layout = new QVBoxLayout(this);
    AddActiveAndPort(*this, *layout, ActiveCheckBox, PortLabel, PortSpinBox);
    // The port is for display only: it shows the default, FormIdle never enables it, and
    // ShowTCPServerSettings neither loads nor stores it.
    PortSpinBox->setRange(TTCPServer::CDefaultPort, 65535);
    PortSpinBox->setValue(TTCPServer::CDefaultPort);
    PortLabel->setEnabled(false);
    PortSpinBox->setEnabled(false);
    AccessGroupBox = Named(new QGroupBox(QString::fromUtf8("Доступ к приборам"), this), "AccessGroupBox");
    auto* access = new QVBoxLayout(AccessGroupBox);
    DevicesTreesListBox = Named(new QListWidget(AccessGroupBox), "DevicesTreesListBox");
    access->addWidget(DevicesTreesListBox);
    FullAccessCheckBox =
        Named(new QCheckBox(QString::fromUtf8("Все приборы всех списков"), AccessGroupBox), "FullAccessCheckBox");
    access->addWidget(FullAccessCheckBox);
    layout->addWidget(AccessGroupBox, 1);
    AddOKCancelButtons(*layout);
    connect(DevicesTreesListBox, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) { ItemChanged(item); });
    connect(DevicesTreesListBox, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { Guarded(this, [this, item] { ItemDoubleClicked(item); }); });
    connect(ActiveCheckBox, &QCheckBox::toggled, this, [this] { FormIdle(); });
    connect(FullAccessCheckBox, &QCheckBox::toggled, this, [this] { FormIdle(); });
    TranslateWidgets(*this, "TTCPServerSettingsForm");
}

// Rebuilds the whole list from Access and the windows' current devices. Access holds the choices
// and the items merely show them, so a change goes into Access first and then comes here. Clearing
// deletes the old items, so no item pointer may be kept across this call.
void TTCPServerSettingsForm::Refresh() {
    // While this is set, ItemChanged ignores item signals, so filling the list is not mistaken for
    // a user's click.
    FRefreshing = true;
    DevicesTreesListBox->clear();
    for (TDevicesTreeFrame* window : DevicesTreeFrames()) {
        const std::vector<TGUID> devices = DeviceGUIDs(*window);
        auto* item = new QListWidgetItem(QStr(Access.ItemText(window->Caption(), window->GUID(), devices)));
        item->setData(Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(window)));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Access.ItemChecked(window->GUID(), devices) ? Qt::Checked : Qt::Unchecked);
        // The "more" mark: a double click opens the window's devices.
        item->setIcon(QIcon::fromTheme("go-next"));
        DevicesTreesListBox->addItem(item);
    }
    FRefreshing = false;
}

// Passes a click on the check box to Access for all the window's devices together, then queues a
// rebuild, since the item's text depends on Access as well. The timer has the form as its context,
// so a rebuild still pending when the form is destroyed is dropped.
void TTCPServerSettingsForm::ItemChanged(QListWidgetItem* item) {
    if (FRefreshing || !item) return;
    TDevicesTreeFrame* window = ItemWindow(item);
    Access.SetItemChecked(window->GUID(), DeviceGUIDs(*window), item->checkState() == Qt::Checked);
    // The item may not be replaced inside its own signal.
    QTimer::singleShot(0, this, [this] { Guarded(this, [this] { Refresh(); }); });
}

void TTCPServerSettingsForm::ItemDoubleClicked(QListWidgetItem* item) {
    if (!item) return;
    TDevicesTreeFrame* window = ItemWindow(item);
    // The devices are read once so that rows, checked and guids run in parallel: checked[2] is the
    // state of the device whose GUID is guids[2].
    const std::vector<TDevice*> devices = window->AttachedDevices();
    std::vector<std::vector<std::string>> rows;
    std::vector<bool> checked;
    std::vector<TGUID> guids;
    for (TDevice* device : devices) {
        // A device named Pump with number 17 gets the single cell "Pump {17}".
        rows.push_back({Format("%s {%s}", device->Name, device->TechNumber)});
        checked.push_back(Access.DeviceAllowed(device->GUID));
        guids.push_back(device->GUID);
    }
    // The checked vector carries the current choices in and the user's choices out. If the user
    // cancels, Access stays as it was.
    if (!SelectStringGridRows(_RSAllowedDevices(), {_RSDevice()}, rows, checked)) return;
    Access.SetDevicesChosen(window->GUID(), guids, checked);
    Refresh();
}

void TTCPServerSettingsForm::FormIdle() {
    // Switching the server off disables the whole group, while full access disables only the list.
    // The choices in Access are kept in both cases and are still stored on OK.
    AccessGroupBox->setEnabled(ActiveCheckBox->isChecked());
    DevicesTreesListBox->setEnabled(!FullAccessCheckBox->isChecked());
}

bool ShowTCPServerSettings(TTCPServer& server) {
    TTCPServerSettingsForm form(ActingWindow());
    form.ActiveCheckBox->setChecked(server.ShouldBeActive);
    // The dialog edits copies of the lists. They must be in place before Refresh, which takes the
    // texts and check marks from Access.
    form.Access.AllowedDevices = server.AllowedDevices;
    form.Access.AllowedDevicesTrees = server.AllowedDevicesTrees;
    form.Refresh();
    form.FullAccessCheckBox->setChecked(server.FullAccess);
    if (!ExecuteWithIdle(form, [&form] { form.FormIdle(); })) return false;
    server.AllowedDevices = form.Access.AllowedDevices;
    server.AllowedDevicesTrees = form.Access.AllowedDevicesTrees;
    server.FullAccess = form.FullAccessCheckBox->isChecked();
    ApplyActive(server, form.ActiveCheckBox->isChecked());
    return true;
}

// --- Automatic backups ------------------------------------------------------------------------

TAutobackupSettingsForm::TAutobackupSettingsForm(QWidget* owner) : TOKCancelDialog(owner) {
    RegisterServiceSettingsFormsStrings();
    setObjectName("AutobackupSettingsForm");
    setWindowTitle(QString::fromUtf8("Настройки автоматического резервного копирования"));
    SizeForm(*this, 440, 440);
    auto* layout = new QVBoxLayout(this);
    ActiveCheckBox = Named(new QCheckBox(QString::fromUtf8("Автоматически создавать резервные копии"), this),
                           "ActiveCheckBox");
    layout->addWidget(ActiveCheckBox);
    SchedulesSettingsFrame = new TSchedulesSettingsFrame(this);
    layout->addWidget(SchedulesSettingsFrame, 1);
    SaveToFolderLabel =
        Named(new QLabel(QString::fromUtf8("Папка для сохранения резервных копий"), this), "SaveToFolderLabel");
    layout->addWidget(SaveToFolderLabel);
    SaveToFolderButton = Named(new QPushButton(this), "SaveToFolderButton");
    SaveToFolderButton->setToolTip(
        QString::fromUtf8("Рекомендуется хранить резерзвные копии на другом физическом носителе"));
    layout->addWidget(SaveToFolderButton);
    CountLabel =
        Named(new QLabel(QString::fromUtf8("Количество хранимых резервных копий в папке"), this), "CountLabel");
    layout->addWidget(CountLabel);
    CountSpinBox = Named(new QSpinBox(this), "CountSpinBox");
    // At least one backup is kept. The upper bound must be set, as a spin box stops at 99 by
    // default and would cut a stored 150 down to 99.
    CountSpinBox->setRange(1, INT_MAX);
    CountSpinBox->setToolTip(QString::fromUtf8(
        "Программа будет следить удалять старые файлы резервных копий после создания новых"));
    layout->addWidget(CountSpinBox);
    AddOKCancelButtons(*layout);
    OnClickGuarded(SaveToFolderButton, this, [this] { SaveToFolderButtonClick(); });
    connect(ActiveCheckBox, &QCheckBox::toggled, this, [this] { FormIdle(); });
    TranslateWidgets(*this, "TAutobackupSettingsForm");
}

// Keeps the stored folder, the button's text and its colour in step, so the folder should be
// changed only through here. Folder() returns FFolder; the button's text is just for display.
void TAutobackupSettingsForm::SetFolder(const std::string& folder) {
    FFolder = folder;
    SaveToFolderButton->setText(PlainButtonText(folder));
    FormIdle();
}

void TAutobackupSettingsForm::FormIdle() {
    const bool active = ActiveCheckBox->isChecked();
    // The element type is spelled out because a braced list of different pointer types cannot be
    // deduced.
    for (QWidget* control : std::initializer_list<QWidget*>{SchedulesSettingsFrame, SaveToFolderLabel,
                                                             SaveToFolderButton, CountLabel, CountSpinBox})
        control->setEnabled(active);
    // The folder is looked up on each pass, so the colour follows when it disappears or comes back
    // while the dialog is open.
    SetButtonTextColor(*SaveToFolderButton, FolderExists(FFolder) ? CValueMarkNormal : CValueMarkInvalid);
    OKButton->setEnabled(AutobackupOKEnabled(active, FFolder));
}

void TAutobackupSettingsForm::SaveToFolderButtonClick() {
    const std::string folder = ExecuteSelectDirectoryDialog(_RSSelectAutobackupDirectory(), FFolder);
    // An empty result keeps the folder chosen before.
    if (!folder.empty()) SetFolder(folder);
}

bool ShowAutobackupSettings(TAutobackup& autobackup) {
    TAutobackupSettingsForm form(ActingWindow());
    form.ActiveCheckBox->setChecked(autobackup.Active);
    form.SchedulesSettingsFrame->GetSettings(autobackup.Schedules);
    form.SetFolder(autobackup.SaveFolder);
    // A stored count of 0 or less is shown as 1, and OK then saves 1.
    form.CountSpinBox->setValue(std::max(1, autobackup.Count));
    if (!ExecuteWithIdle(form, [&form] { form.FormIdle(); })) return false;
    autobackup.Active = form.ActiveCheckBox->isChecked();
    form.SchedulesSettingsFrame->SetSettings(autobackup.Schedules);
    autobackup.SaveFolder = form.Folder();
    autobackup.Count = form.CountSpinBox->value();
    return true;
}

// Plain assignments, so a second call has no further effect.
void RegisterServiceSettingsForms() {
    MainFormRunners().ShowMQTTExporterSettings = ShowMQTTExporterSettings;
    MainFormRunners().ShowWebServerSettings = ShowWebServerSettings;
    MainFormRunners().ShowTCPServerSettings = ShowTCPServerSettings;
    MainFormRunners().ShowAutobackupSettings = ShowAutobackupSettings;
}

}  // namespace varno
