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
    return FormatDateTime("dd.mm.yyyy hh:nn:ss", int64_t(std::llround(double(unixMs) / 1000.0)) * 1000);
}

// The items of the "Конфигурация" menu, in order; an item whose settings dialog is not built
// stays hidden.
struct TServiceMenuItem {
    const char* Name;
    const char* Text;
    int Image;
    bool (*Built)(const TMainFormRunners& runners);
    void (TMainForm::*Click)();
    bool SeparatorBefore;
};

const TServiceMenuItem CServiceMenuItems[] = {
    {"SMTPMenuItem", "Сервер исходящей почты", 11, [](const TMainFormRunners& r) { return bool(r.ShowSMTPSettings); },
     &TMainForm::SMTPMenuItemClick, false},
    {"GSMMenuItem", "GSM-модем", 12, [](const TMainFormRunners& r) { return bool(r.ShowGSMSettings); },
     &TMainForm::GSMMenuItemClick, false},
    {"TelegramMenuItem", "Телеграм", 27, [](const TMainFormRunners& r) { return bool(r.ShowTelegramSettings); },
     &TMainForm::TelegramMenuItemClick, false},
    {"ViberMenuItem", "Viber", 28, [](const TMainFormRunners& r) { return bool(r.ShowViberSettings); },
     &TMainForm::ViberMenuItemClick, false},
    {"MQTTMenuItem", "MQTT-брокер", 39, [](const TMainFormRunners& r) { return bool(r.ShowMQTTExporterSettings); },
     &TMainForm::MQTTMenuItemClick, false},
    {"WebServerMenuItem", "Веб-сервер", 16, [](const TMainFormRunners& r) { return bool(r.ShowWebServerSettings); },
     &TMainForm::WebServerMenuItemClick, true},
    {"TCPServerMenuItem", "TCP-сервер", 39, [](const TMainFormRunners& r) { return bool(r.ShowTCPServerSettings); },
     &TMainForm::TCPServerMenuItemClick, false},
    {"OPCServerMenuItem", "OPC-сервер", 32, nullptr, &TMainForm::OPCServerMenuItemClick, false},
};

// A service's settings from the menu: the right is checked first; then, when the dialog is built
// and the service exists and the user confirms, Changed runs (what the window shows of it), the
// service saves itself and the change is journalled. False when nothing was changed.
template <typename TService>
bool EditServiceSettings(TUserPermission right, const std::function<bool(TService&)>& run,
                         const std::unique_ptr<TService>& service, void (TService::*save)() const,
                         void (*journal)(TJournal&, const TUser*), const std::function<void()>& changed = {}) {
    AssertPermission(right);
    if (!run || !service || !run(*service)) return false;
    if (changed) changed();
    ((*service).*save)();
    if (GJournal) journal(*GJournal, CurrentUser());
    return true;
}

}  // namespace

void TMainForm::CreateConfigurationMenuItems() {
    RegisterMainConfigurationStrings();
    const auto action = [this](QMenu* menu, const char* name, const char* text, int image, void (TMainForm::*handler)()) {
        auto* item = new QAction(MainImage(image), QString::fromUtf8(text), this);
        item->setObjectName(name);
        connect(item, &QAction::triggered, this, [this, handler] { Guard([this, handler] { (this->*handler)(); }); });
        menu->addAction(item);
        return item;
    };
    // Kiv+: journal, users, the service, the language, before the save item.
    QAction* before = findChild<QAction*>("SaveConfigurationMenuItem");
    const auto insert = [this, before](const char* name, const char* text, int image, void (TMainForm::*handler)()) {
        auto* item = new QAction(MainImage(image), QString::fromUtf8(text), this);
        item->setObjectName(name);
        connect(item, &QAction::triggered, this, [this, handler] { Guard([this, handler] { (this->*handler)(); }); });
        FKivMenuItem->insertAction(before, item);
    };
    insert("JournalMenuItem", "Журнал событий", 14, &TMainForm::JournalMenuItemClick);
    insert("UsersMenuItem", "Пользователи и права", 10, &TMainForm::UsersMenuItemClick);
    FKivMenuItem->insertMenu(before, CreateServiceDaemonMenuItems(FKivMenuItem));
    auto* language = new QMenu(QString::fromUtf8("Язык (Language)"), FKivMenuItem);
    language->setObjectName("LanguageMenuItem");
    language->menuAction()->setObjectName("LanguageMenuItemAction");
    action(language, "RussianLanguageMenuItem", "Русский", -1, &TMainForm::RussianLanguageMenuItemClick)->setCheckable(true);
    action(language, "EnglishLanguageMenuItem", "English", -1, &TMainForm::EnglishLanguageMenuItemClick)->setCheckable(true);
    FKivMenuItem->insertMenu(before, language);
    FKivMenuItem->insertSeparator(before);
    connect(FKivMenuItem, &QMenu::aboutToShow, this, [this] { Guard([this] { KivMenuItemClick(); }); });

    QMenu* configuration = findChild<QMenu*>("ConfigurationMenuItem");
    if (!configuration) {
        configuration = new QMenu(QString::fromUtf8("Конфигурация"), this);
        configuration->setObjectName("ConfigurationMenuItem");
        configuration->menuAction()->setObjectName("ConfigurationMenuItemAction");
        menuBar()->insertMenu(FViewMenuItem->menuAction(), configuration);
    }
    for (const TServiceMenuItem& row : CServiceMenuItems) {
        if (row.SeparatorBefore) configuration->addSeparator();
        QAction* item = action(configuration, row.Name, row.Text, row.Image, row.Click);
        if (row.Built) item->setVisible(row.Built(MainFormRunners()));
    }
}

void TMainForm::RefreshConfigurationMenuItems() {
    for (const TServiceMenuItem& row : CServiceMenuItems)
        if (row.Built) findChild<QAction*>(row.Name)->setVisible(row.Built(MainFormRunners()));
}

// --- services' settings -------------------------------------------------------------------------

void TMainForm::SMTPMenuItemClick() {
    EditServiceSettings(TUserPermission::upEditNotificationConfiguration, MainFormRunners().ShowSMTPSettings,
                        GSMTPClient, &TSMTPClient::SaveSMTPClient, &JournalSMTPSettingsChanged);
}

void TMainForm::GSMMenuItemClick() {
    EditServiceSettings(TUserPermission::upEditNotificationConfiguration, MainFormRunners().ShowGSMSettings,
                        GGSMClient, &TGSMClient::SaveGSMClient, &JournalGSMSettingsChanged);
}

void TMainForm::TelegramMenuItemClick() {
    EditServiceSettings(TUserPermission::upEditNotificationConfiguration, MainFormRunners().ShowTelegramSettings,
                        GTelegramClient, &TTelegramClient::SaveTelegramClient,
                        &JournalTelegramSettingsChanged);
}

void TMainForm::ViberMenuItemClick() {
    EditServiceSettings(TUserPermission::upEditNotificationConfiguration, MainFormRunners().ShowViberSettings,
                        GViberClient, &TViberClient::SaveViberClient, &JournalViberSettingsChanged);
}

void TMainForm::MQTTMenuItemClick() {
    if (!EditServiceSettings(TUserPermission::upEditMQTTConfiguration, MainFormRunners().ShowMQTTExporterSettings,
                             GMQTTExporter, &TMQTTExporter::SaveMQTTExporter, &JournalMQTTSettingsChanged))
        return;
    // The trees show whether each device exports.
    for (TDevicesTreeFrame* window : DevicesTreeFrames())
        for (TDevice* device : window->AttachedDevices()) window->Update(device);
}

void TMainForm::WebServerMenuItemClick() {
    EditServiceSettings(TUserPermission::upEditWebServerConfiguration, MainFormRunners().ShowWebServerSettings,
                        GWebServer, &TWebServer::SaveWebServer, &JournalWebServerSettingsChanged,
                        [this] { UpdateWebServerImageHint(); });
}

void TMainForm::TCPServerMenuItemClick() {
    EditServiceSettings(TUserPermission::upEditTCPServerConfiguration, MainFormRunners().ShowTCPServerSettings,
                        GTCPServer, &TTCPServer::SaveTCPServer, &JournalTCPServerSettingsChanged,
                        [this] { UpdateTCPServerImageHint(); });
}

void TMainForm::OPCServerMenuItemClick() {}

void TMainForm::UpdateWebServerImageHint() {
    if (GWebServer)
        StatusImage("WebServerImage")->setToolTip(QStr(Format(_RSWebServerActive(), int(GWebServer->DefaultPort))));
}

// --- users -----------------------------------------------------------------------------------

void TMainForm::UsersMenuItemClick() {
    const TUser* before = CurrentUser();
    const TGUID remembered = before ? before->GUID() : TGUID();
    if (!GUsers || !ShowUsers(*GUsers)) return;
    SaveUsers();
    if (GJournal) JournalUserListChanged(*GJournal, CurrentUser());
    if (const TUser* user = CurrentUser(); user && user->GUID() != remembered) {
        if (GJournal) JournalUserLoggedIn(*GJournal, user);
        FLastUser = user->Name;
        SaveMainForm();
    }
    UpdateCaption();
    if (GWebServer) GWebServer->Restart();
}

void TMainForm::LoginAtFirstShow() {
    if (!GUsers || GUsers->empty()) return;
    ShowLogin(*GUsers, FLastUser);
    if (const TUser* user = CurrentUser()) {
        if (GJournal) JournalUserLoggedIn(*GJournal, user);
        FLastUser = user->Name;
        SaveMainForm();
    }
}

// --- journal ---------------------------------------------------------------------------------

void TMainForm::JournalMenuItemClick() {
    AssertPermission(TUserPermission::upViewJournal);
    if (FindAndActivateNonPersistentJournalFrame()) return;
    auto* frame = TApplicationFrames::GetInstance().Add(std::make_unique<TJournalFrame>(false));
    HookAttachableFrame(frame);
    AttachFrame(frame, true);
}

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

void TMainForm::LastEventDblClick(QObject* sender) {
    const QString name = sender ? sender->objectName() : QString();
    std::deque<TJournalEntry>* list = nullptr;
    std::string caption;
    bool empty = false;
    if (name == "LastEventLabel") {
        list = &FLastEvents;
        caption = _RSLast100Events();
    } else if (name == "JournalWarningImage") {
        list = &FLastWarnings;
        caption = _RSLast100Warnings();
        empty = true;
    } else if (name == "JournalErrorImage") {
        list = &FLastErrors;
        caption = _RSLast100Errors();
        empty = true;
    } else {
        return;
    }
    std::string text;
    for (auto it = list->rbegin(); it != list->rend(); ++it)
        text += Format("[%s] %s", EntryTime(it->Timestamp), FormatJournalEntryText(*it)) + "\n";
    // Viewed: the indicator goes out at the next idle pass.
    if (empty) list->clear();
    ShowMemo(caption, text, false);
}

void TMainForm::VarnoPassiveJSONUDPServerImageDblClick() {
    std::vector<TVarnoPassiveJSONDeviceData> records;
    if (GReceivedVarnoPassiveJSONs) records = GReceivedVarnoPassiveJSONs->Records();
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        return CompareVarnoPassiveJSONDeviceData(a, b) < 0;
    });
    std::string text;
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        text += Format("%s @ %s", it->IP, EntryTime(it->Timestamp * 1000)) + "\n" + it->JSON + "\n\n";
    ShowMemo(_RSReceivedJSONs(), text, false);
}

// --- language --------------------------------------------------------------------------------

void TMainForm::KivMenuItemClick() {
    const bool english = TLanguageManager::GetInstance().Language() == TLanguageManager::TLanguage::English;
    findChild<QAction*>("RussianLanguageMenuItem")->setChecked(!english);
    findChild<QAction*>("EnglishLanguageMenuItem")->setChecked(english);
}

void TMainForm::SwitchLanguage(bool english) {
    AssertPermission(TUserPermission::upChangeLanguage);
    auto& manager = TLanguageManager::GetInstance();
    if (english) manager.SetEnglishLanguage();
    else manager.SetRussianLanguage();
    TMemIniFile ini(LanguageConfigFile());
    ini.WriteInteger("LanguageManager", "Language", english ? 1 : 0);
    ini.UpdateFile();
    MessageDlg(english ? RSEnglishLanguage : RSRussianLanguage, TMsgDlgType::Information, QMessageBox::Ok,
               QMessageBox::Ok);
}

void TMainForm::RussianLanguageMenuItemClick() { SwitchLanguage(false); }

void TMainForm::EnglishLanguageMenuItemClick() { SwitchLanguage(true); }

}  // namespace varno
