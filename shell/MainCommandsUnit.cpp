/*
 * Builds the desktop program's global objects at start-up, passes their work to and from the
 * background service, saves their settings and tears them down. State is shared through global
 * owning pointers, and many routines test these for null so that they also work after a partial
 * start. CreateDesktopObjects must run before CreateDesktopServices, because loading the devices
 * asks for the receiver whose failure the latter reports; at the end StopDesktopServices precedes
 * FreeDesktopObjects. Ports that cannot be opened travel as message texts, so one failing server
 * does not stop the rest. Around this stand the start-up checks, the table that creates windows by
 * kind, and the status bar's journal lists.
 */
#include "shell/MainCommandsUnit.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include "acquisition/AutobackupUnit.h"
#include "acquisition/BackupUnit.h"
#include "acquisition/DeviceCommunicationThreadUnit.h"
#include "acquisition/SchedulerUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/IniFilesUnit.h"
#include "core/KivDaemonUtilityUnit.h"
#include "core/PathsUnit.h"
#include "core/SocketErrorsUnit.h"
#include "core/StringsUnit.h"
#include "core/UtilsUnit.h"
#include "exchange/relay/VarnoPassiveJSONUDPServerUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "frames/JournalFrameWritersUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/JournalWritersUnit.h"
#include "model/UsersUnit.h"
#include "notifications/NotificationDeliveryUnit.h"
#include "notifications/clients/GSMClientUnit.h"
#include "notifications/clients/SMTPClientUnit.h"
#include "notifications/clients/SoundClientUnit.h"
#include "notifications/clients/TelegramClientUnit.h"
#include "notifications/clients/ViberClientUnit.h"
#include "services/MQTTExporterUnit.h"
#include "services/OPCServerSettingsUnit.h"
#include "services/TCPServerUnit.h"
#include "services/WebServerUnit.h"
#include "views/ChartStatisticFrameUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/JournalFrameUnit.h"
#include "views/JournalViewWritersUnit.h"
#include "views/MonitoringFrameUnit.h"
#include "views/SummaryStatisticFrameUnit.h"

namespace varno {

namespace {

// The flock descriptor of this process: kept open until the process ends.
int GSingleInstanceLock = -1;
// Empty means that the executable itself is locked. TakeSingleInstanceLock reads this, so a name
// set after the lock is held changes nothing.
std::string GSingleInstanceLockFile;

// The TCP server's port failure as the desktop tells it.
std::string TCPServerFailure(const ECouldNotBindSocket& e) {
    // A port of 0 in the exception is shown as the server's default port, any other as it is.
    // Without a socket error code the exception's own text serves as the reason.
    return Format(_RSTCPServerCannotListen(), e.Port ? e.Port : int(TTCPServer::CDefaultPort),
                  e.Error ? SocketErrorText(e.Error) : std::string(e.what()));
}

}  // namespace

// Each English text is tied to its resource string by address. The placeholders must keep the kind
// and order of the Russian text, since the same Format call fills whichever language is chosen.
void RegisterMainCommandsStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSOnlyOneInstance, "Only one copy of Varno Scopia can be running on one computer at a time!"},
            {&_RSCannotOpenExeFile, "Failed to open executable file to set lock (error: %d)!"},
            {&_RSCannotLockExeFile, "Failed to set executable file lock (error: %d)!"},
            {&_RSFoldersInaccessibleInformation,
             "The current user (%s) does not have access rights to the configuration (/usr/etc/varnoscopia) "
             "and/or database (/var/lib/varnoscopia) folders!"},
            {&_RSJounralFrameCaption, "form caption"},
            {&_RSMonitoring, "Monitoring"},
            {&_RSTCPServerCannotListen, "The TCP server cannot accept connections on port %d: %s"},
            {&_RSDaemonGoneTakingOver,
             "The Varno Scopia service has stopped without the program's command: the program resumes device "
             "polling, receiving data from devices, the servers and the schedules"},
            {&_RSDaemonCameStandingDown,
             "The Varno Scopia service has started: the program hands device polling, receiving data from devices, "
             "the servers and the schedules over to it"},
        });
    });
}

std::string LanguageConfigFile() { return JoinPath(TPaths::ConfigFolder(), "language.ini"); }

// The switches override the stored choice without changing it. With both given, English wins
// because it is set last.
void ChooseLanguage() {
    TMemIniFile ini(LanguageConfigFile());
    auto& manager = TLanguageManager::GetInstance();
    const bool russian = TPaths::FindCmdLineSwitch("russian");
    const bool english = TPaths::FindCmdLineSwitch("english");
    if (russian) manager.SetRussianLanguage();
    if (english) manager.SetEnglishLanguage();
    if (!russian && !english) {
        // Only a missing value falls through to the system's language; a stored 0 is a choice too.
        // Language=0 calls SetLanguage(false), and any other number SetLanguage(true).
        if (ini.ValueExists("LanguageManager", "Language"))
            manager.SetLanguage(ini.ReadInteger("LanguageManager", "Language", 0) != 0);
        else
            manager.SetSystemLanguage();
    }
}

std::string DataFoldersAccessError() {
    std::string login;
    // getpwuid returns null when the user id has no account entry; the login then stays empty and
    // the folders are checked all the same.
    if (const passwd* account = ::getpwuid(::geteuid())) login = account->pw_name;
    const bool portable = TPaths::Portable();
    const std::string configFolder = portable ? TPaths::ExecutableFolder() : "/usr/etc/varnoscopia";
    const std::string dataFolder = portable ? TPaths::ExecutableFolder() : "/var/lib/varnoscopia";
    // The first folder that fails ends the check, which is enough because the message names both.
    // A folder that does not exist fails here as well. In portable mode both entries are the
    // executable's folder.
    for (const std::string& folder : {configFolder, dataFolder})
        if (::access(folder.c_str(), R_OK | W_OK) != 0) return Format(_RSFoldersInaccessibleInformation(), login);
    return {};
}

void SetSingleInstanceLockFile(const std::string& file) { GSingleInstanceLockFile = file; }

std::string TakeSingleInstanceLock() {
    // One lock per process: the descriptor stays open until the process ends.
    if (GSingleInstanceLock >= 0) return {};
    const std::string executable =
        GSingleInstanceLockFile.empty() ? TApplicationHelper::GetExecutable() : GSingleInstanceLockFile;
    // A flock belongs to the open file description, which a child process would share. Without
    // O_CLOEXEC a program started from here could keep the lock after this one has ended, and the
    // next start would be refused. Reading rights suffice for the lock.
    const int fd = ::open(executable.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Format(_RSCannotOpenExeFile(), errno) + "\n" + _RSOnlyOneInstance();
    // LOCK_NB makes a second copy fail at once with a message; without it the copy would hang here
    // until the first one ended.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Kept before close, which may overwrite errno.
        const int error = errno;
        ::close(fd);
        return Format(_RSCannotLockExeFile(), error) + "\n" + _RSOnlyOneInstance();
    }
    // Stored only on success: after a failure the value is still -1, so a later call tries again.
    GSingleInstanceLock = fd;
    return {};
}

bool TakeRestoredBackupMark(bool& alien) {
    // Set before the first return, so the caller reads a definite false when there is no mark.
    alien = false;
    const std::string file = IncludeTrailingPathDelimiter(TBackupThread::ConfigFolder()) + "backup.info";
    if (!FileExists(file)) return false;
    {
        TMemIniFile ini(file);
        TBackupThread::TBackupInfo info;
        // A mark whose contents cannot be extracted still counts as a restore, but Alien stays
        // false. Otherwise a difference in either the system version or the platform is enough.
        if (TBackupThread::ExtractBackupInfo(ini, info))
            alien = info.OSVersionString != OSVersionString() || info.Platform != TPlatform::Linux;
    }
    // Removed only after it has been read; if it stayed, the next start would report the same
    // restore again.
    std::remove(file.c_str());
    return true;
}

namespace {

// The window's hook is called here once, while the client is being set up, and the function it
// returns is what the client calls around deliveries. Without a hook the client gets an empty
// function.
std::function<void(bool)> InProcess(const TDesktopHooks& hooks, TMessagingClient client) {
    return hooks.NotificationInProcess ? hooks.NotificationInProcess(client) : nullptr;
}

// A messaging client made, loaded from its settings, and telling the hooks while it delivers.
template <typename TClient>
void CreateClient(std::unique_ptr<TClient>& client, void (TClient::*load)(), const TDesktopHooks& hooks,
                  TMessagingClient kind) {
    // The loading method comes as a member pointer because each client names its own. For email,
    // GSMTPClient is filled first, LoadSMTPClient then runs on it, and last it gets the handler
    // the window returns for Email.
    client = std::make_unique<TClient>();
    (client.get()->*load)();
    client->NotificationInProcessCallback = InProcess(hooks, kind);
}

// Runs Hook, when there is one, with no argument from a server's task handler.
template <typename T>
std::function<void(T*)> Task(const std::function<void()>& hook) {
    // The hook is captured by value, so the handler does not depend on the TDesktopHooks object
    // outliving the start-up. An empty hook still yields a callable handler, which does nothing.
    return [hook](T*) {
        if (hook) hook();
    };
}

}  // namespace

void CreateDesktopObjects(const TDesktopHooks& hooks, bool autostart) {
    GUsers = std::make_unique<TUsers>();
    LoadUsers();
    GSoundClient = std::make_unique<TSoundClient>();
    TSoundClient::FNotificationInProcessCallback = InProcess(hooks, TMessagingClient::Sound);
    // Deliveries run on threads that the shutdown waits for.
    CreateClient(GSMTPClient, &TSMTPClient::LoadSMTPClient, hooks, TMessagingClient::Email);
    CreateClient(GGSMClient, &TGSMClient::LoadGSMClient, hooks, TMessagingClient::SMS);
    CreateClient(GTelegramClient, &TTelegramClient::LoadTelegramClient, hooks, TMessagingClient::Telegram);
    CreateClient(GViberClient, &TViberClient::LoadViberClient, hooks, TMessagingClient::Viber);
    GNotificationDeliveries = std::make_unique<TNotificationDeliveries>();
    GMQTTExporter = std::make_unique<TMQTTExporter>();
    GMQTTExporter->LoadMQTTExporter();
    // A static of the class, set before the thread list exists, so that no thread of the list can
    // end unreported.
    TDeviceCommunicationThread::FDeviceCommunicationThreadTerminated = hooks.DeviceCommunicationThreadTerminated;
    GDeviceCommunicationThreads = std::make_unique<TDeviceCommunicationThreadList>();
    if (hooks.CreateJournal) hooks.CreateJournal();
    // Dereferences GJournal without a test: either CreateJournal has made the journal by now or
    // the caller did so beforehand.
    JournalApplicationStarted(*GJournal, CurrentUser());
    TDevice::FAnonymousThreadTerminated = hooks.DeviceThreadTerminated;
    GDevices = std::make_unique<TDeviceList>();
    LoadDevices();
    // Comes last, so polling begins with the whole device list loaded and the clients, thread list
    // and journal in place.
    if (autostart) AutostartDevices();
}

void CreateDesktopServices(const TDesktopHooks& hooks) {
    RestoreDevicesTreeFrames();
    RestoreChartStatisticFrames();
    RestoreGridStatisticFrames();
    RestoreSummaryStatisticFrames();
    RestoreMonitoringFrames();
    RestoreJournalFrames();
    GAutobackup = std::make_unique<TAutobackup>();
    // Both handlers are attached before the load, so a run that the load begins would already be
    // reported.
    GAutobackup->OnThreadStart = hooks.AutobackupStart;
    GAutobackup->OnThreadEnd = hooks.AutobackupEnd;
    GAutobackup->LoadAutobackup();
    GScheduler = std::make_unique<TScheduler>();
    LoadOPCServerSettings(GOPCServerSettings);
    GTCPServer = std::make_unique<TTCPServer>();
    GTCPServer->OnTaskStart = Task<TTCPServer>(hooks.TCPServerTaskStart);
    GTCPServer->OnTaskEnd = Task<TTCPServer>(hooks.TCPServerTaskEnd);
    // Asks anew on each call instead of keeping the answer from start-up, since the service may
    // come or go while the program runs.
    GTCPServer->IsDaemonRunning = [] { return varno::IsDaemonRunning(); };
    // A port another program holds costs its server alone.
    std::vector<std::string> failures;
    // Only the failure to bind is absorbed here; any other exception leaves the routine before the
    // web server is made.
    try {
        GTCPServer->LoadTCPServer();
    } catch (const ECouldNotBindSocket& e) {
        failures.push_back(TCPServerFailure(e));
    }
    // Last: the web port answers POSTed requests through the TCP server, which exists now
    // whether or not its own port could be opened.
    GWebServer = std::make_unique<TWebServer>();
    GWebServer->OnSynchronizeStart = Task<TWebServer>(hooks.WebServerTaskStart);
    GWebServer->OnSynchronizeEnd = Task<TWebServer>(hooks.WebServerTaskEnd);
    GWebServer->IsDaemonRunning = [] { return varno::IsDaemonRunning(); };
    GWebServer->LoadWebServer();
    // The web server and the receiver tell of failure by their state, not by an exception. One
    // that is inactive with an empty error text is not counted as failed.
    if (!GWebServer->Active() && !GWebServer->ActivateError().empty()) failures.push_back(GWebServer->ActivateError());
    // The devices' receiver of pushed data was asked for by their terminals as they loaded.
    if (GVarnoPassiveJSONUDPServer && !GVarnoPassiveJSONUDPServer->Active() &&
        !GVarnoPassiveJSONUDPServer->ActivateError().empty())
        failures.push_back(GVarnoPassiveJSONUDPServer->ActivateError());
    // Told only after every server has had its try, so a hook that waits for the user does not
    // hold up the other ports. The order is TCP, web, receiver.
    if (hooks.ServerNotListening)
        for (const std::string& failure : failures) hooks.ServerNotListening(failure);
}

// Works on servers that already exist and skips those that do not, so it can be called again after
// StandDownForDaemonStart has closed the ports.
std::vector<std::string> OpenNetworkPorts() {
    std::vector<std::string> failures;
    if (GTCPServer) {
        try {
            GTCPServer->Activate();
        } catch (const ECouldNotBindSocket& e) {
            failures.push_back(TCPServerFailure(e));
        }
    }
    if (GWebServer) {
        GWebServer->Activate();
        // ShouldBeActive keeps a web server that is not meant to listen out of the failures, even
        // if it holds an error text.
        if (GWebServer->ShouldBeActive && !GWebServer->Active() && !GWebServer->ActivateError().empty())
            failures.push_back(GWebServer->ActivateError());
    }
    return failures;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    // The break goes in only once there is text before it: "a" and "b" give "a\nb", and an empty
    // list gives "".
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

std::vector<std::string> TakeOverFromDaemon(bool autostart) {
    if (GJournal) GJournal->Add(TJournalEntry::Create(TJournalEntry::TSeverity::Warning, _RSDaemonGoneTakingOver()));
    if (autostart) AutostartDevices();
    std::vector<std::string> failures;
    if (GVarnoPassiveJSONUDPServer) {
        // The same call serves taking over and standing down; the receiver itself opens or closes
        // to suit the service's state.
        GVarnoPassiveJSONUDPServer->FollowDaemon();
        // A receiver that nobody uses is not expected to listen, so its being closed is no
        // failure.
        if (GVarnoPassiveJSONUDPServer->UsageCount() > 0 && !GVarnoPassiveJSONUDPServer->Active() &&
            !GVarnoPassiveJSONUDPServer->ActivateError().empty())
            failures.push_back(GVarnoPassiveJSONUDPServer->ActivateError());
    }
    for (std::string& failure : OpenNetworkPorts()) failures.push_back(std::move(failure));
    return failures;
}

void StandDownForDaemonStart() {
    if (GJournal) GJournal->Add(TJournalEntry::Create(TJournalEntry::TSeverity::Info, _RSDaemonCameStandingDown()));
    // Only the autostart devices are handed over, the counterpart of AutostartDevices in
    // TakeOverFromDaemon. This loop does not touch the polling of the others.
    if (GDevices)
        for (const auto& device : *GDevices)
            if (device->Autostart) device->StopPolling();
    // The servers are closed but not freed, so that OpenNetworkPorts can activate the same objects
    // when the service goes.
    if (GTCPServer) GTCPServer->Deactivate();
    if (GWebServer) GWebServer->Deactivate();
    if (GVarnoPassiveJSONUDPServer) GVarnoPassiveJSONUDPServer->FollowDaemon();
}

void StopDesktopServices() {
    // Goes first, so that no scheduled run begins while the servers are being taken down.
    GScheduler.reset();
    // POSTed requests reach the TCP server's routine: no request may be running when it goes.
    if (GWebServer) GWebServer->StopListening();
    GTCPServer.reset();
    GWebServer.reset();
}

void FreeDesktopObjects() {
    // The windows go while the devices and the journal they may refer to still exist.
    TApplicationFrames::GetInstance().Clear();
    if (GDevices) {
        // Every device is told to stop before any database is closed, and the list is freed only
        // after that, since closing needs the devices.
        for (const auto& device : *GDevices) device->StopPolling();
        CloseDeviceDatabases(*GDevices);
        GDevices.reset();
    }
    GDeviceCommunicationThreads.reset();
    // Running deliveries are waited for before their clients go.
    FreeNotificationClients();
    GMQTTExporter.reset();
    if (GJournal) {
        // The closing row needs both the journal and the current user, which is why the users are
        // freed last.
        JournalApplicationStopped(*GJournal, CurrentUser());
        GJournal.reset();
    }
    GUsers.reset();
}

// The first three handlers are statics of their classes, so freeing the objects does not clear
// them; left set, they would still lead to a window that may be gone.
void UnhookDesktopObjects() {
    TDeviceCommunicationThread::FDeviceCommunicationThreadTerminated = nullptr;
    TDevice::FAnonymousThreadTerminated = nullptr;
    TSoundClient::FNotificationInProcessCallback = nullptr;
    if (GVarnoPassiveJSONUDPServer) {
        GVarnoPassiveJSONUDPServer->OnTaskStart = nullptr;
        GVarnoPassiveJSONUDPServer->OnTaskEnd = nullptr;
    }
}

// An object that was never created is skipped, so its stored settings are not overwritten. The
// users, devices and OPC settings are saved without such a test.
void SaveConfiguration() {
    for (TAttachableFrame* frame : TAttachableFrame::Frames()) frame->SaveAttachableFrameIfPersistent();
    SaveUsers();
    if (GSMTPClient) GSMTPClient->SaveSMTPClient();
    if (GGSMClient) GGSMClient->SaveGSMClient();
    if (GTelegramClient) GTelegramClient->SaveTelegramClient();
    if (GViberClient) GViberClient->SaveViberClient();
    if (GMQTTExporter) GMQTTExporter->SaveMQTTExporter();
    SaveDevices();
    if (GAutobackup) GAutobackup->SaveAutobackup();
    if (GTCPServer) GTCPServer->SaveTCPServer();
    if (GWebServer) GWebServer->SaveWebServer();
    SaveOPCServerSettings(GOPCServerSettings);
}

namespace {

template <typename TFrame>
std::unique_ptr<TAttachableFrame> NewPersistentFrame() {
    // True makes the window persistent. Being a template, the function gives each window class its
    // own plain function pointer for the table below.
    return std::make_unique<TFrame>(true);
}

struct TNewFrameRow {
    TUserPermission Right;
    // A pointer to the resource string, not its text: the table is built once, while the caption
    // is looked up at each call in the language then set.
    const TResourceString* Base;
    std::unique_ptr<TAttachableFrame> (*Create)();
};

// In the order of TNewFrameKind.
const TNewFrameRow& NewFrameRow(TNewFrameKind kind) {
    // Rows are found by position alone: GridStatistic has the value 2 and takes the third row. A
    // new kind needs its row at the same place, and Kind must be a declared value because it is
    // used as the index unchecked.
    static const TNewFrameRow rows[] = {
        {TUserPermission::upAddDeleteDevicesTrees, &_RSDevicesTree, &NewPersistentFrame<TDevicesTreeFrame>},
        {TUserPermission::upAddDeleteCharts, &_RSChartStatistic, &NewPersistentFrame<TChartStatisticFrame>},
        {TUserPermission::upAddDeleteGrids, &_RSGridStatistic, &NewPersistentFrame<TGridStatisticFrame>},
        {TUserPermission::upAddDeleteSummaries, &_RSSummaryStatistic, &NewPersistentFrame<TSummaryStatisticFrame>},
        {TUserPermission::upAddDeleteMonitorings, &_RSMonitoring, &NewPersistentFrame<TMonitoringFrame>},
        {TUserPermission::upAddDeleteJournals, &_RSJournal, &NewPersistentFrame<TJournalFrame>},
    };
    return rows[int(kind)];
}

}  // namespace

TUserPermission NewFrameRight(TNewFrameKind kind) { return NewFrameRow(kind).Right; }

std::string NewFrameCaptionBase(TNewFrameKind kind) { return (*NewFrameRow(kind).Base)(); }

// Neither saves nor journals the window; FrameAdded does both. The reference is good only as long
// as the program's windows keep the frame.
TAttachableFrame& CreatePersistentFrame(TNewFrameKind kind, const std::string& caption) {
    TAttachableFrame* frame = TApplicationFrames::GetInstance().Add(NewFrameRow(kind).Create());
    frame->SetCaption(caption);
    return *frame;
}

// Compares with the captions of all windows, whatever their kind, and reuses gaps: with "Journal
// #1" and "Journal #3" taken it proposes "Journal #2". The loop ends because the number of windows
// is finite.
std::string ProposeFrameCaption(const std::string& base) {
    const auto taken = [](const std::string& caption) {
        for (TAttachableFrame* frame : TAttachableFrame::Frames())
            if (frame->Caption() == caption) return true;
        return false;
    };
    for (int n = 1;; ++n) {
        std::string caption = Format("%s #%d", base, n);
        if (!taken(caption)) return caption;
    }
}

void FrameAdded(TAttachableFrame& frame) {
    frame.SaveAttachableFrameIfPersistent();
    if (GJournal) JournalAttachableFrameAdded(*GJournal, &frame, CurrentUser());
}

void FrameRenamed(TAttachableFrame& frame) {
    frame.SaveAttachableFrameIfPersistent();
    if (GJournal) JournalAttachableFrameSettingsChanged(*GJournal, &frame, _RSJounralFrameCaption(), CurrentUser());
}

// The checks run in turn and the first to fail raises: the user's right, then access to this very
// window, then the window's own objection. Call it before anything is deleted.
void AssertFrameDeletable(TAttachableFrame& frame) {
    AssertPermission(frame.GetAddDeletePermission());
    AssertObjectAccessible(frame.GUID(), frame.Caption());
    frame.AssertDeleteIsPossible();
}

// The frame must still be alive here, since its file name and its journal row are read from it.
void FrameDeleted(const TAttachableFrame& frame) {
    std::remove(frame.ConfigFile().c_str());
    if (GJournal) JournalAttachableFrameDeleted(*GJournal, &frame, CurrentUser());
}

// A warning or error goes into two lists, and each list is trimmed by itself. After a warning and
// then 100 plain entries, Events holds 101 and drops the warning, while Warnings still has it.
void TLastJournalEntries::Add(const TJournalEntry& entry) {
    constexpr size_t limit = 100;
    Events.push_back(entry);
    if (entry.Severity == TJournalEntry::TSeverity::Warning) Warnings.push_back(entry);
    if (entry.Severity == TJournalEntry::TSeverity::Error) Errors.push_back(entry);
    for (auto* list : {&Events, &Warnings, &Errors})
        while (list->size() > limit) list->pop_front();
}

void TLastJournalEntries::Clear() {
    Events.clear();
    Warnings.clear();
    Errors.clear();
}

// A warning "Low level" becomes "Low level (!)" and an error "Low level (!!!)"; other severities
// keep their text unchanged.
std::string FormatJournalEntryText(const TJournalEntry& entry) {
    switch (entry.Severity) {
        case TJournalEntry::TSeverity::Warning:
            return Format("%s (%s)", entry.Text, "!");
        case TJournalEntry::TSeverity::Error:
            return Format("%s (%s)", entry.Text, "!!!");
        default:
            return entry.Text;
    }
}

}  // namespace varno
