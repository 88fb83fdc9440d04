#include "daemon/KivDaemonUnit.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <typeinfo>

#include "acquisition/AutobackupUnit.h"
#include "acquisition/DeviceCommunicationThreadUnit.h"
#include "storage/JournalUnit.h"
#include "acquisition/SchedulerUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "exchange/mqtt/MQTTClientUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/UsersUnit.h"
#include "notifications/NotificationDeliveryUnit.h"
#include "notifications/clients/GSMClientUnit.h"
#include "notifications/clients/SMTPClientUnit.h"
#include "notifications/clients/SoundClientUnit.h"
#include "notifications/clients/TelegramClientUnit.h"
#include "services/MQTTExporterUnit.h"
#include "services/TCPServerUnit.h"
#include "services/WebServerUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "core/KivDaemonUtilityUnit.h"
#include "shell/ProgramStartupUnit.h"
#include "views/ChartStatisticFrameUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/ImagesDataModuleUnit.h"
#include "views/JournalFrameUnit.h"
#include "views/MonitoringFrameUnit.h"

namespace varno {

std::atomic<int> GStopRequested{0};

void RegisterKivDaemonStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSShuttingDown, "Shutting down..."},
            {&_RSCannotWritePIDFile, "Cannot write PID file: \"%s\"!"},
        });
    });
}

namespace {

// How long the MQTT clients given up at shutdown may take to deliver what they still hold.
constexpr int CAbandonedClientsGraceMs = 3000;

// Only records the signal: printing and everything else is the main loop's business, since
// almost nothing is safe inside a signal handler.
void SignalHandler(int signalNumber) {
    if (signalNumber == SIGINT || signalNumber == SIGTERM) GStopRequested = signalNumber;
}

void InstallSignalHandlers() {
    std::signal(SIGCHLD, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = SignalHandler;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGHUP, SIGTERM, SIGINT}) sigaction(signalNumber, &action, nullptr);
}

void PrintLine(const std::string& text) {
    std::cout << text << std::endl;
}

// "EClass: message", with the class named as the programs name it (no namespace).
std::string FailureLine(const std::exception& e) {
    int status = 0;
    const char* mangled = typeid(e).name();
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    const size_t colon = name.rfind("::");
    if (colon != std::string::npos) name = name.substr(colon + 2);
    return name + ": " + e.what();
}

// Qt's notes about the offscreen platform (no runtime folder, no window system) say nothing
// about the service; only its critical messages reach standard error.
void QtMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) std::cerr << message.toStdString() << std::endl;
}

TJournal::TJournalEventCallback DaemonJournalEvent() { return ConsoleJournalEventCallback(std::cout); }

}  // namespace

void WritePIDFile() {
    const std::string path = TPaths::PidFolder() + "kivd.pid";
    try {
        const std::string text = Format("%d", static_cast<int>(::getpid()));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) RaiseLastOSError("Cannot create file", path);
        const ssize_t written = ::write(fd, text.data(), text.size());
        const int saved = errno;
        ::close(fd);
        errno = saved;
        if (written != static_cast<ssize_t>(text.size())) RaiseLastOSError("Cannot write file", path);
    } catch (const std::exception& e) {
        PrintLine(Format(_RSCannotWritePIDFile(), e.what()));
    }
}

void TVarnoScopiaDaemon::CreateJournal() {
    GJournal = std::make_unique<TJournal>();
    GJournal->SetJournalEventCallback(DaemonJournalEvent());
    GJournal->OnTerminate = JournalThreadTerminatedHandler(DaemonJournalEvent());
    GJournal->InitializeJournal();
}

void TVarnoScopiaDaemon::AdoptOrphanedDevices() { varno::AdoptOrphanedDevices(); }

void TVarnoScopiaDaemon::Start() {
    ImagesDataModule = std::make_unique<TImagesDataModule>();
    GUsers = std::make_unique<TUsers>();
    LoadUsers();
    GSoundClient = std::make_unique<TSoundClient>();
    GSMTPClient = std::make_unique<TSMTPClient>();
    GSMTPClient->LoadSMTPClient();
    GGSMClient = std::make_unique<TGSMClient>();
    GGSMClient->LoadGSMClient();
    GTelegramClient = std::make_unique<TTelegramClient>();
    GTelegramClient->LoadTelegramClient();
    GNotificationDeliveries = std::make_unique<TNotificationDeliveries>();
    GMQTTExporter = std::make_unique<TMQTTExporter>();
    GMQTTExporter->LoadMQTTExporter();
    GDeviceCommunicationThreads = std::make_unique<TDeviceCommunicationThreadList>();
    CreateJournal();
    GJournal->JournalServiceStarted();
    const uint64_t fileLimit = RaiseOpenFileLimit();
    GDevices = std::make_unique<TDeviceList>();
    LoadDevices();
    CheckOpenFileLimit(GDevices->size(), fileLimit);
    AutostartDevices();
    RestoreDevicesTreeFrames();
    RestoreChartStatisticFrames();
    RestoreGridStatisticFrames();
    RestoreMonitoringFrames();
    RestoreJournalFrames();
    GAutobackup = std::make_unique<TAutobackup>();
    GAutobackup->LoadAutobackup();
    GScheduler = std::make_unique<TScheduler>();
    GTCPServer = std::make_unique<TTCPServer>();
    GTCPServer->LoadTCPServer();
    AdoptOrphanedDevices();
    // Last: the web port answers POSTed requests through the TCP server and shows the windows.
    // A web port that cannot be opened is journalled; the service goes on without it.
    GWebServer = std::make_unique<TWebServer>();
    GWebServer->LoadWebServer();
}

void TVarnoScopiaDaemon::Stop() {
    GScheduler.reset();
    // POSTed requests reach the TCP server's routine: no request may be running when it goes.
    if (GWebServer) GWebServer->StopListening();
    GTCPServer.reset();
    GWebServer.reset();
    // The windows hold the devices as views: they go before the devices do.
    TApplicationFrames::GetInstance().Clear();
    if (GDevices) {
        // Every thread stops starting polls at once; a poll in flight still ends with its row
        // stored before its device leaves.
        if (GDeviceCommunicationThreads)
            for (auto& thread : *GDeviceCommunicationThreads) thread->Terminate();
        for (auto& device : *GDevices) device->StopPolling();
        CloseDeviceDatabases(*GDevices);
        GDevices.reset();
    }
    GDeviceCommunicationThreads.reset();
    FreeNotificationClients();
    GMQTTExporter.reset();
    // The clients given up by the exporter and the remote copies end here, not after main.
    TMQTTClient::StopAbandonedClients(CAbandonedClientsGraceMs);
    if (GJournal) {
        GJournal->JournalServiceStopped();
        GJournal.reset();
    }
    GUsers.reset();
    ImagesDataModule.reset();
}

int KivDaemonMain(int argc, char** argv) {
    // Each thread's heap keeps 128 KB beyond its top after a trim, which no later trim returns:
    // with the web port's dozens of threads that is megabytes held for good after a busy minute.
    ::mallopt(M_TOP_PAD, 0);
    // The service owns the ports; its own PID file must not make it stand down.
    SetRunningAsDaemon(true);
    InstallSignalHandlers();
    ::umask(0);
    InitializeProgramUnits();
    RegisterKivDaemonStrings();
    TPaths::ParseCommandLine(argc, argv);
    WritePIDFile();
    // Views draw their images and exports with QtGui from the first start-up step on; the
    // service has no display, so Qt draws offscreen unless told otherwise.
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qInstallMessageHandler(QtMessages);
    QGuiApplication application(argc, argv);
    TVarnoScopiaDaemon daemon;
    int exitCode = 0;
    try {
        daemon.Start();
        while (!GStopRequested) {
            TThread::CheckSynchronize(100);
            if (GScheduler) GScheduler->RunDueTasks();
        }
        PrintLine(_RSShuttingDown());
        daemon.Stop();
    } catch (const std::exception& e) {
        try {
            daemon.Stop();
        } catch (...) {
        }
        PrintLine(FailureLine(e));
        exitCode = 1;
    }
    FinalizeProgramUnits();
    return exitCode;
}

}  // namespace varno
