// The main window's configuration commands: the services' settings dialogs with their saves
// and journal entries, users, the event journal, the recent entries, the received pushed data
// and the language.
#include "desktop/main/MainConfigurationUnit.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>

#include "core/DateTimeUnit.h"
#include "core/IniFilesUnit.h"
#include "core/StringsUnit.h"
#include "desktop/kit/DialogsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/MainFormRunnersUnit.h"
#include "desktop/main/LoginFormUnit.h"
#include "desktop/main/MainServiceSettingsUnit.h"
#include "desktop/main/MainUnit.h"
#include "desktop/main/UsersFormUnit.h"
#include "exchange/relay/CommunicationTerminalVarnoPassiveJSONUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/DeviceUnit.h"
#include "model/JournalWritersUnit.h"
#include "model/UsersUnit.h"
#include "notifications/clients/GSMClientUnit.h"
#include "notifications/clients/SMTPClientUnit.h"
#include "notifications/clients/TelegramClientUnit.h"
#include "notifications/clients/ViberClientUnit.h"
#include "services/MQTTExporterUnit.h"
#include "services/TCPServerUnit.h"
#include "services/WebServerUnit.h"
#include "views/JournalFrameUnit.h"

namespace varno {

// The users form's strings are registered along with these, since its dialog is opened from this
// menu. Viber has no entry in the key table.
void RegisterMainConfigurationStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterUsersFormStrings();
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSLast100Events, "Last 100 events"},
            {&_RSLast100Warnings, "Last 100 warnings"},
            {&_RSLast100Errors, "Last 100 errors"},
            {&_RSReceivedJSONs, "Received data"},
        });
        RegisterEnglishUIStrings({
            {"TMainFormJournalMenuItemText", "Event journal"},
            {"TMainFormUsersMenuItemText", "Users and permissions"},
            {"TMainFormLanguageMenuItemText", "Language"},
            {"TMainFormSMTPMenuItemText", "SMTP server"},
            {"TMainFormGSMMenuItemText", "GSM-modem"},
            {"TMainFormTelegramMenuItemText", "Telegram"},
            {"TMainFormMQTTMenuItemText", "MQTT-broker"},
            {"TMainFormWebServerMenuItemText", "Web server"},
            {"TMainFormTCPServerMenuItemText", "TCP server"},
            {"TMainFormOPCServerMenuItemText", "OPC server"},
        });
    });
}

namespace {

// Local "dd.mm.yyyy HH:mm:ss" of a Unix time in ms, rounded to the second.
std::string EntryTime(int64_t unixMs) {
    // The division is done in floating point so that llround can round to the nearest second
    // instead of cutting off: 1499 ms gives 1000, 1500 ms gives 2000.
    return FormatDateTime("dd.mm.yyyy hh:nn:ss", int64_t(std::llround(double(unixMs) / 1000.0)) * 1000);
}

// What the window shows of a service whose settings changed.
void ShowWebServerHint(TMainForm& window) { window.UpdateWebServerImageHint(); }
void ShowTCPServerHint(TMainForm& window) { window.UpdateTCPServerImageHint(); }
// The trees show whether each device exports.
void ShowDevicesExport(TMainForm&) {
    // Goes through every open device tree and refreshes each device attached to it, since one
    // change of the exporter's settings can affect them all.
    for (TDevicesTreeFrame* window : DevicesTreeFrames())
        for (TDevice* device : window->AttachedDevices()) window->Update(device);
}

// The right shared by the mail, GSM, Telegram and Viber rows below; the other services have rights
// of their own.
constexpr TUserPermission CNotifications = TUserPermission::upEditNotificationConfiguration;

// The items of the "Конфигурация" menu, in order: Built and Execute of a service's command
// (without Built the item is always shown, without Execute it does nothing).
struct TServiceMenuItem {
    // Doubles as the action's object name, by which RefreshConfigurationMenuItems finds the item
    // again. It must be unique in the window.
    const char* Name;
    const char* Text;
    int Image;
    bool SeparatorBefore;
    // Plain function pointers, so that the table needs no captures; the window is handed to
    // Execute at the click.
    bool (*Built)();
    void (*Execute)(TMainForm& window);
};

// Turns a command type into a table row by taking the addresses of its static functions. The
// services differ only in template arguments, so a new one needs a row and no new click method.
template <typename TCommand>
constexpr TServiceMenuItem ServiceItem(const char* name, const char* text, int image, bool separatorBefore = false) {
    return {name, text, image, separatorBefore, &TCommand::Built, &TCommand::Execute};
}

// Rows appear in the menu in this order. Each command names the right, the dialog, the global
// service, its save method and its journal writer; the MQTT, web server and TCP server rows add a
// function that refreshes what the window shows.
const TServiceMenuItem CServiceMenuItems[] = {
    ServiceItem<TServiceSettingsCommand<CNotifications, &TMainFormRunners::ShowSMTPSettings, &GSMTPClient,
                                        &TSMTPClient::SaveSMTPClient, &JournalSMTPSettingsChanged>>(
        "SMTPMenuItem", "Сервер исходящей почты", 11),
    ServiceItem<TServiceSettingsCommand<CNotifications, &TMainFormRunners::ShowGSMSettings, &GGSMClient,
                                        &TGSMClient::SaveGSMClient, &JournalGSMSettingsChanged>>(
        "GSMMenuItem", "GSM-модем", 12),
    ServiceItem<TServiceSettingsCommand<CNotifications, &TMainFormRunners::ShowTelegramSettings, &GTelegramClient,
                                        &TTelegramClient::SaveTelegramClient, &JournalTelegramSettingsChanged>>(
        "TelegramMenuItem", "Телеграм", 27),
    ServiceItem<TServiceSettingsCommand<CNotifications, &TMainFormRunners::ShowViberSettings, &GViberClient,
                                        &TViberClient::SaveViberClient, &JournalViberSettingsChanged>>(
        "ViberMenuItem", "Viber", 28),
    ServiceItem<TServiceSettingsCommand<TUserPermission::upEditMQTTConfiguration,
                                        &TMainFormRunners::ShowMQTTExporterSettings, &GMQTTExporter,
                                        &TMQTTExporter::SaveMQTTExporter, &JournalMQTTSettingsChanged,
                                        &ShowDevicesExport>>("MQTTMenuItem", "MQTT-брокер", 39),
    ServiceItem<TServiceSettingsCommand<TUserPermission::upEditWebServerConfiguration,
                                        &TMainFormRunners::ShowWebServerSettings, &GWebServer,
                                        &TWebServer::SaveWebServer, &JournalWebServerSettingsChanged,
                                        &ShowWebServerHint>>("WebServerMenuItem", "Веб-сервер", 16, true),
    ServiceItem<TServiceSettingsCommand<TUserPermission::upEditTCPServerConfiguration,
                                        &TMainFormRunners::ShowTCPServerSettings, &GTCPServer,
                                        &TTCPServer::SaveTCPServer, &JournalTCPServerSettingsChanged,
                                        &ShowTCPServerHint>>("TCPServerMenuItem", "TCP-сервер", 39),
    {"OPCServerMenuItem", "OPC-сервер", 32, false, nullptr, nullptr},
};

}  // namespace

// Builds the items in two menus: single items placed before the existing save item, and the
// service rows from the table. The save item has to exist already, as it is looked up by name to
// mark the place.
void TMainForm::CreateConfigurationMenuItems() {
    RegisterMainConfigurationStrings();
    // Kiv+: journal, users, the service, the language, before the save item.
    QAction* before = findChild<QAction*>("SaveConfigurationMenuItem");
    // Each insertion goes right before the same action, so the items end up in the order of the
    // calls: journal, users, daemon, language, separator, save.
    AddMenuAction(FKivMenuItem, "JournalMenuItem", "Журнал событий", 14, [this] { JournalMenuItemClick(); }, before);
    AddMenuAction(FKivMenuItem, "UsersMenuItem", "Пользователи и права", 10, [this] { UsersMenuItemClick(); }, before);
    FKivMenuItem->insertMenu(before, CreateServiceDaemonMenuItems(FKivMenuItem));
    QMenu* language = NewMenu(FKivMenuItem, "LanguageMenuItem", QString::fromUtf8("Язык (Language)"));
    // Checkable only to show a mark; which of the two is marked is decided in KivMenuItemClick.
    AddMenuAction(language, "RussianLanguageMenuItem", "Русский", -1, [this] { RussianLanguageMenuItemClick(); })
        ->setCheckable(true);
    AddMenuAction(language, "EnglishLanguageMenuItem", "English", -1, [this] { EnglishLanguageMenuItemClick(); })
        ->setCheckable(true);
    FKivMenuItem->insertMenu(before, language);
    FKivMenuItem->insertSeparator(before);
    // The marks are set anew each time the menu opens. Guard is wrapped around the handler, as
    // around the status bar's handlers below.
    connect(FKivMenuItem, &QMenu::aboutToShow, this, [this] { Guard([this] { KivMenuItemClick(); }); });

    QMenu* configuration = ConfigurationMenu();
    for (const TServiceMenuItem& row : CServiceMenuItems) {
        if (row.SeparatorBefore) configuration->addSeparator();
        // Copied out of the row so that the lambda holds just the function pointer and the window.
        const auto execute = row.Execute;
        // A row without Execute passes an empty function, so its item is created with no action
        // behind it.
        QAction* item = AddMenuAction(configuration, row.Name, row.Text, row.Image,
                                      execute ? std::function<void()>([this, execute] { execute(*this); }) : nullptr);
        if (row.Built) item->setVisible(row.Built());
    }
}

// Repeats the visibility test for the rows that have one. CreateConfigurationMenuItems must have
// run before, because the result of findChild is used without a null test.
void TMainForm::RefreshConfigurationMenuItems() {
    for (const TServiceMenuItem& row : CServiceMenuItems)
        if (row.Built) findChild<QAction*>(row.Name)->setVisible(row.Built());
}

// Shows the port in the tooltip; without a web server object the old tooltip is left as it is.
void TMainForm::UpdateWebServerImageHint() {
    if (GWebServer)
        StatusImage("WebServerImage")->setToolTip(QStr(Format(_RSWebServerActive(), int(GWebServer->DefaultPort))));
}

// --- users -----------------------------------------------------------------------------------

void TMainForm::UsersMenuItemClick() {
    const TUser* before = CurrentUser();
    // The GUID is copied before the dialog opens, because editing the list may change who is
    // current. After the dialog only this copy is compared, never the earlier pointer.
    const TGUID remembered = before ? before->GUID() : TGUID();
    // Without a list, or when the dialog returns false, nothing is saved or journaled and the web
    // server keeps running undisturbed.
    if (!GUsers || !ShowUsers(*GUsers)) return;
    SaveUsers();
    if (GJournal) JournalUserListChanged(*GJournal, CurrentUser());
    // A different GUID means that another user became current inside the dialog. This is recorded
    // like a normal login, and the name is kept for the next start.
    if (const TUser* user = CurrentUser(); user && user->GUID() != remembered) {
        if (GJournal) JournalUserLoggedIn(*GJournal, user);
        FLastUser = user->Name;
        SaveMainForm();
    }
    UpdateCaption();
    // Done after every accepted edit, even if the current user is the same, since the list itself
    // may have changed.
    if (GWebServer) GWebServer->Restart();
}

// An empty list means there is nobody to log in as, so no dialog appears. FLastUser, saved by an
// earlier login, is the name preselected in it.
void TMainForm::LoginAtFirstShow() {
    if (!GUsers || GUsers->empty()) return;
    ShowLogin(*GUsers, FLastUser);
    // ShowLogin returns nothing, so the outcome is read from the current user. With none,
    // FLastUser keeps its earlier value.
    if (const TUser* user = CurrentUser()) {
        if (GJournal) JournalUserLoggedIn(*GJournal, user);
        FLastUser = user->Name;
        SaveMainForm();
    }
}

// --- journal ---------------------------------------------------------------------------------

void TMainForm::JournalMenuItemClick() {
    AssertPermission(TUserPermission::upViewJournal);
    // An open non-persistent journal is brought forward instead of adding a second one.
    if (FindAndActivateNonPersistentJournalFrame()) return;
    // Ownership moves to the application's frames; the pointer returned by Add is only borrowed
    // for hooking and attaching.
    auto* frame = TApplicationFrames::GetInstance().Add(std::make_unique<TJournalFrame>(false));
    HookAttachableFrame(frame);
    AttachFrame(frame, true);
}

// Picks the handler by the object name of the clicked widget. True tells the caller that the
// double click was taken here, false that the widget is not one of these.
bool TMainForm::StatusBarDblClick(QObject* sender) {
    const QString name = sender->objectName();
    if (name == "VarnoPassiveJSONUDPServerImage") {
        Guard([this] { VarnoPassiveJSONUDPServerImageDblClick(); });
        return true;
    }
    if (name == "LastEventLabel" || name == "JournalWarningImage" || name == "JournalErrorImage" ||
        name == "AutobackupActiveImage") {
        Guard([this, sender] { LastEventDblClick(sender); });
        return true;
    }
    return false;
}

// Shows one of three lists of recent entries as text. Warnings and errors are emptied by viewing,
// plain events are not, so opening those twice shows the same entries again.
void TMainForm::LastEventDblClick(QObject* sender) {
    const QString name = sender ? sender->objectName() : QString();
    std::deque<TJournalEntry>* list = nullptr;
    std::string caption;
    bool empty = false;
    if (name == "LastEventLabel") {
        list = &FLastEntries.Events;
        caption = _RSLast100Events();
    } else if (name == "JournalWarningImage") {
        list = &FLastEntries.Warnings;
        caption = _RSLast100Warnings();
        empty = true;
    } else if (name == "JournalErrorImage") {
        list = &FLastEntries.Errors;
        caption = _RSLast100Errors();
        empty = true;
    } else {
        return;
    }
    std::string text;
    // Walks from the back of the deque, so the entry added last comes first.
    for (auto it = list->rbegin(); it != list->rend(); ++it)
        text += Format("[%s] %s", EntryTime(it->Timestamp), FormatJournalEntryText(*it)) + "\n";
    // Viewed: the indicator goes out at the next idle pass.
    if (empty) list->clear();
    // The text is a finished copy by now, so clearing the list above does not affect what is
    // shown.
    ShowMemo(caption, text, false);
}

void TMainForm::VarnoPassiveJSONUDPServerImageDblClick() {
    // Works on a local copy, so sorting leaves the stored records in their order. Without a
    // receiver object the copy stays empty and the window opens with no text.
    std::vector<TVarnoPassiveJSONDeviceData> records;
    if (GReceivedVarnoPassiveJSONs) records = GReceivedVarnoPassiveJSONs->Records();
    // Sorted ascending and then printed from the back, so the highest record by the comparison
    // comes first. The stable sort keeps equal records in their stored order, which the backward
    // walk then reverses.
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        return CompareVarnoPassiveJSONDeviceData(a, b) < 0;
    });
    std::string text;
    // Timestamp is in seconds here, while EntryTime takes milliseconds. Each record prints as "IP
    // @ time", its JSON on the next line and a blank line after it.
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        text += Format("%s @ %s", it->IP, EntryTime(it->Timestamp * 1000)) + "\n" + it->JSON + "\n\n";
    ShowMemo(_RSReceivedJSONs(), text, false);
}

// --- language --------------------------------------------------------------------------------

void TMainForm::KivMenuItemClick() {
    // A click on a checkable action flips its mark by itself, even if the switch is then refused.
    // Setting both marks from the manager's language at each opening brings them back in line.
    const bool english = TLanguageManager::GetInstance().Language() == TLanguageManager::TLanguage::English;
    findChild<QAction*>("RussianLanguageMenuItem")->setChecked(!english);
    findChild<QAction*>("EnglishLanguageMenuItem")->setChecked(english);
}

// The right is asserted first, so a refusal changes neither the manager nor the file.
void TMainForm::SwitchLanguage(bool english) {
    AssertPermission(TUserPermission::upChangeLanguage);
    auto& manager = TLanguageManager::GetInstance();
    if (english) manager.SetEnglishLanguage();
    else manager.SetRussianLanguage();
    // Stored as 1 for English and 0 for Russian; UpdateFile writes the value out, as the change
    // has to last until the next start.
    TMemIniFile ini(LanguageConfigFile());
    ini.WriteInteger("LanguageManager", "Language", english ? 1 : 0);
    ini.UpdateFile();
    // Chosen by the argument and not through the translated resources, so the notice appears in
    // the language just picked.
    MessageDlg(english ? RSEnglishLanguage : RSRussianLanguage, TMsgDlgType::Information, QMessageBox::Ok,
               QMessageBox::Ok);
}

void TMainForm::RussianLanguageMenuItemClick() { SwitchLanguage(false); }

void TMainForm::EnglishLanguageMenuItemClick() { SwitchLanguage(true); }

}  // namespace varno
