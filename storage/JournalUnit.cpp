#include "storage/JournalUnit.h"

#include <sys/stat.h>

#include <mutex>
#include <ostream>

#include "core/DateTimeUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"

namespace varno {

std::unique_ptr<TJournal> GJournal;

namespace {

constexpr const char* CEventsTable = "Events";

}  // namespace

void RegisterJournalStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSEventDeviceFileNotLoaded, "The device configuration file \"%s\" was not loaded: \"%s\"!"},
            {&_RSJournalThreadFatalException,
             "A critical error occurred in the event journal system: \"%s\"! Restart the program to restore "
             "event "
             "journal functionality!"},
            {&_RSJournalWriteError, "An error occurred while writing to the event journal: \"%s\"!"},
            {&_RSEventApplcationStarted, "Program started"},
            {&_RSEventApplcationStopped, "Program stopped"},
            {&_RSEventServiceStarted, "Service started"},
            {&_RSEventServiceStopped, "Service stopped"},
            {&_RSEventUserLoggedIn, "User \"%s\" logged in"},
            {&_RSEventUserListChanged, "User list changed"},
            {&_RSEventAttachableFrameAdded, "Form \"%s\" created"},
            {&_RSEventDevicesTreeFrameAdded, "Device tree form \"%s\" created"},
            {&_RSEventGridStatisticFrameAdded, "Grid statistics form \"%s\" created"},
            {&_RSEventChartStatisticFrameAdded, "Chart statistics form \"%s\" created"},
            {&_RSEventSummaryStatisticFrameAdded, "Statistics summary form \"%s\" created"},
            {&_RSEventAttachableFrameDeleted, "Form \"%s\" deleted"},
            {&_RSEventAttachableFrameSettingsChanged, "Form \"%s\" settings changed"},
            {&_RSEventAttachableFrameError, "Form \"%s\" error: %s"},
            {&_RSEventSMTPSettingsChanged, "SMTP settings and/or recipient lists changed"},
            {&_RSEventGSMSettingsChanged, "GSM-modem settings and/or recipient lists changed"},
            {&_RSEventTelegramSettingsChanged, "Telegram settings and/or recipient lists changed"},
            {&_RSEventViberSettingsChanged, "Viber settings and/or recipient lists changed"},
            {&_RSEventMQTTSettingsChanged, "MQTT-broker settings for device data export changed"},
            {&_RSEventAutobackupSettingsChanged, "Automatic backup settings changed"},
            {&_RSEventWebServerSettingsChanged, "Web server settings changed"},
            {&_RSEventTCPServerSettingsChanged, "TCP server settings changed"},
            {&_RSEventOPCServerSettingsChanged, "OPC server settings changed"},
            {&_RSEventWebServerStarted, "Web server started on port %d"},
            {&_RSEventWebServerStopped, "Web server stopped"},
            {&_RSEventWebServerException, "Web server critical error: \"%s\"!"},
            {&_RSEventWebServerLoginFailures,
             "Repeated failed web logins as \"%s\" (the last from address %s): attempts are delayed"},
            {&_RSEventUserLoggedInWeb, "User \"%s\" logged in (web server)"},
            {&_RSEventUserLoggedOutWeb, "User \"%s\" logged out (web server)"},
            {&_RSEventTCPServerStarted, "TCP server started on port %d"},
            {&_RSEventTCPServerStopped, "TCP server stopped"},
            {&_RSEventTCPServerException, "TCP server critical error: \"%s\"!"},
            {&_RSEventUDPServerStarted, "UDP server (for data from devices) started on port %d"},
            {&_RSEventUDPServerStopped, "UDP server (for data from devices) stopped"},
            {&_RSEventUDPServerException, "UDP server (for data from devices) critical error: \"%s\"!"},
            {&_RSEventOPCServerStarted, "OPC server started"},
            {&_RSEventOPCServerStopped, "OPC server stopped"},
            {&_RSEventUserLoggedInOPC, "User \"%s\" logged in (OPC server)"},
            {&_RSEventUserLoggedOut, "User \"%s\" logged out (OPC server)"},
            {&_RSEventNilUserLoggedOut, "User logged out (OPC server)"},
            {&_RSOPCServerShutdown,
             "The OPC server from which the device receives data has reported it has stopped working "
             "(\"%s\")!"},
            {&_RSEventNotificationQueued, "Notification \"%s\" of device \"%s\" {%s} executed"},
            {&_RSEventSoundNotificationQueued, "Sound notification \"%s\" of device \"%s\" {%s} executed"},
            {&_RSEventEmailNotificationQueued, "Email notification \"%s\" of device \"%s\" {%s} executed"},
            {&_RSEventSMSNotificationQueued, "SMS notification \"%s\" of device \"%s\" {%s} executed"},
            {&_RSEventTelegramNotificationQueued,
             "Telegram notification \"%s\" of device \"%s\" {%s} executed"},
            {&_RSEventViberNotificationQueued, "Viber notification \"%s\" of device \"%s\" {%s} executed"},
            {&_RSEventCommandLineNotificationQueued,
             "Commandline notification \"%s\" of device \"%s\" {%s} executed"},
            {&_RSEventNotificationException,
             "An error occurred while executing notification \"%s\" on device \"%s\" {%s}: \"%s\"!"},
            {&_RSEventNotificationAbandoned,
             "Notification \"%s\" of device \"%s\" {%s} was not delivered: the program stopped first"},
            {&_RSEventNotificationRecipientsListNotFound,
             "One or more recipient lists for notification \"%s\" from device \"%s\" {%s} were not found"},
            {&_RSEventNotificationEmptyRecipientsList,
             "Recipient list for notification \"%s\" of device \"%s\" {%s} is empty"},
            {&_RSEventMQTTClientException, "An error occurred in MQTT client: \"%s\"!"},
            {&_RSEventAutoreportStart, "Automatic report generation for form \"%s\" started"},
            {&_RSEventAutoreportSuccess, "Automatic report for form \"%s\" generated"},
            {&_RSEventAutoreportException,
             "An exception occurred while generating the automatic report for form \"%s\": \"%s\"!"},
            {&_RSEventAutoreportRecipientsListNotFound,
             "One or more recipient lists for automatic report for form \"%s\" were not found"},
            {&_RSEventAutoreportEmptyRecipientsList,
             "Recipient list for automatic report for form \"%s\" is empty"},
            {&_RSEventBackupStart, "Backup of configuration and databases started"},
            {&_RSEventBackupSuccess, "Backup of configuration and databases finished (%s)"},
            {&_RSEventBackupAbort, "Backup of configuration and databases process was interrupted by user!"},
            {&_RSEventBackupException,
             "An exception occurred while backuping configuration and databases: \"%s\"!"},
            {&_RSEventRestoreSuccess,
             "The configuration and databases were successfully restored from backup from %s"},
            {&_RSEventSettingsFileValueIgnored,
             "Settings file \"%s\": the wrong value of the key \"%s\" was not loaded, the previous value was kept"},
            {&_RSEventSchedulerException, "An exception occurred while checking scheduled events: \"%s\"!"},
            {&_RSEventDevicePollStarted, "Device \"%s\" {%s} poll started"},
            {&_RSEventDevicePollStopped, "Device \"%s\" {%s} poll stopped"},
            {&_RSEventDeviceAdded, "Device \"%s\" {%s} added"},
            {&_RSEventDeviceDeleted, "Device \"%s\" {%s} deleted"},
            {&_RSEventDeviceCommonSettingsChanged, "Device \"%s\" common settings changed {%s}"},
            {&_RSEventDeviceExchangeSettingsChanged, "Device \"%s\" communication settings changed {%s}"},
            {&_RSEventDeviceNotificationsSettingsChanged,
             "Device \"%s\" notifications settings changed {%s}"},
            {&_RSEventDeviceDataExportSettingsChanged, "Device \"%s\" data export settings changed {%s}"},
            {&_RSEventDeviceActivated, "Device \"%s\" {%s} activated"},
            {&_RSEventDeviceDeactivated, "Device \"%s\" {%s} deactivated"},
            {&_RSEventDeviceMoved, "Device \"%s\" {%s} moved from form \"%s\" to wiformndow \"%s\""},
            {&_RSEventDeviceConfigurationChanged, "Device \"%s\" {%s} configuration changed"},
            {&_RSEventDeviceStatisticRead,
             "Automatic statistics data downloaded from the SD card of the device \"%s\" {%s}"},
            {&_RSEventDeviceStatisticDownloaded,
             "Automatic statistics data downloaded from the internal memory of the device \"%s\" {%s}"},
            {&_RSEventDeviceStoreDownloaded,
             "Manual statistics data downloaded from the internal memory of the device \"%s\" {%s}"},
            {&_RSEventDeviceStructureSynchronized,
             "The channels and parameters of the device \"%s\" {%s} were synchronized with its remote "
             "prototype"},
            {&_RSEventDeviceStatisticSynchronized,
             "Data from device \"%s\" {%s} synchronized with its remote counterpart for period of %s - %s"},
            {&_RSEventDeviceStartPollError,
             "An error occurred while initializing device \"%s\" {%s} poll: \"%s\"!"},
            {&_RSEventDeviceStartPollWarning,
             "An warning occurred while initializing device \"%s\" {%s} poll: \"%s\"!"},
            {&_RSEventDeviceStartPollException,
             "An exception occurred while initializing device \"%s\" {%s} poll: \"%s\"!"},
            {&_RSEventDeviceEndPollException,
             "An exception occurred while finalizing device \"%s\" {%s} poll: \"%s\"!"},
            {&_RSEventDevicePollException, "An exception occurred while polling device \"%s\" {%s}: \"%s\"!"},
            {&_RSDeviceDatabaseInitializationException,
             "An exception occurred while initializing device \"%s\" {%s} database: \"%s\"!"},
            {&_RSEventDeviceDatabaseException,
             "An exception occurred while writting to device \"%s\" {%s} database: \"%s\"!"},
            {&_RSEventDeviceNotificationsException,
             "An exception occurred while executing device \"%s\" {%s} notification: \"%s\"!"},
            {&_RSEventDeviceDataExportException,
             "An exception occurred while exporting device \"%s\" {%s} data : \"%s\"!"},
            {&_RSEventChannelAdded, "Channel \"%s\" added"},
            {&_RSEventChannelDeleted, "Channel \"%s\" deleted"},
            {&_RSEventChannelSettingsChanged, "Channel \"%s\" settings changed"},
            {&_RSEventChannelActivated, "Channel \"%s\" activated"},
            {&_RSEventChannelDeactivated, "Channel \"%s\" deactivated"},
            {&_RSEventParameterAdded, "Parameter \"%s\" added"},
            {&_RSEventMeasuredParameterAdded, "Measured parameter \"%s\" added"},
            {&_RSEventCalculatedParameterAdded, "Calculated parameter \"%s\" added"},
            {&_RSEventParameterDeleted, "Parameter \"%s\" deleted"},
            {&_RSEventParameterCommonSettingsChanged, "Parameter \"%s\" common settings changed"},
            {&_RSEventParameterThresholdsSettingsChanged, "Parameter \"%s\" thresholds settings changed"},
            {&_RSEventParameterCalculationSettingsChanged, "Parameter \"%s\" calculation settings changed"},
            {&_RSEventParameterReadSettingsChanged, "Parameter \"%s\" read settings changed"},
            {&_RSEventParameterOPCSettingsChanged, "Parameter \"%s\" OPC settings changed"},
            {&_RSEventParameterActivated, "Parameter \"%s\" activated"},
            {&_RSEventParameterDeactivated, "Parameter \"%s\" deactivated"},
            {&_RSEventThresholdViolated, "Parameter \"%s\" violated threshold \"%s\""},
            {&_RSEventThresholdNormalized, "Parameter \"%s\" no longer violates threshold \"%s\""},
            {&_RSEventDeviceError, "Device \"%s\" {%s} error"},
            {&_RSEventDeviceErrorChanged, "Device \"%s\" {%s} error"},
            {&_RSEventDeviceErrorGone, "Device \"%s\" {%s} is no longer in error state"},
            {&_RSEventDeviceWarning, "Device \"%s\" {%s} warning"},
            {&_RSEventDeviceWarningChanged, "Device \"%s\" {%s} warning: %s"},
            {&_RSEventDeviceWarningGone, "Device \"%s\" {%s} is no longer in warning state"},
            {&_RSEventChannelError, "Channel \"%s\" error"},
            {&_RSEventChannelErrorChanged, "Channel \"%s\" error"},
            {&_RSEventChannelErrorGone, "Channel \"%s\" is no longer in error state"},
            {&_RSEventChannelWarning, "Channel \"%s\" warning"},
            {&_RSEventChannelWarningChanged, "Channel \"%s\" warning: %s"},
            {&_RSEventChannelWarningGone, "Channel \"%s\" is no longer in warning state"},
            {&_RSEventParameterError, "Parameter \"%s\" error"},
            {&_RSEventParameterErrorChanged, "Parameter \"%s\" error"},
            {&_RSEventParameterErrorGone, "Parameter \"%s\" is no longer in error state"},
            {&_RSEventParameterWarning, "Parameter \"%s\" warning"},
            {&_RSEventParameterWarningChanged, "Parameter \"%s\" warning"},
            {&_RSEventParameterWarningGone, "Parameter \"%s\" is no longer in warning state"},
        });
    });
}

TJournalEntry TJournalEntry::Create(TSeverity severity, const std::string& text) {
    TJournalEntry entry;
    entry.Timestamp = NowUnixMsWholeSecond();
    entry.Severity = severity;
    entry.Text = text;
    return entry;
}

TJournal::TJournal() : TThread("JournalThread") {}

TJournal::~TJournal() {
    Terminate();
    // The thread writes what is still queued; from the main thread WaitFor keeps running the
    // hand-overs it has queued meanwhile.
    WaitFor();
    // Hand-overs the thread queued last are run now, not lost with the main loop.
    if (TThread::IsMainThread()) TThread::CheckSynchronize(0);
    FInsertStatement.reset();
    FFDConnection.Close();
}

std::string TJournal::DatabaseFile() {
    const std::string folder = JoinPath(TPaths::DataFolder(), "databases");
    ForceDirectories(folder);
    return IncludeTrailingPathDelimiter(folder) + "journal.sqlite3";
}

void TJournal::InitializeJournal() {
    std::vector<std::string> pragmas = CDefaultSQLitePragmas;
    for (auto& line : pragmas)
        if (StartsText("PRAGMA busy_timeout", line))
            line = Format("PRAGMA busy_timeout = %d", FBusyTimeoutMs);
    const std::string file = DatabaseFile();
    {
        std::lock_guard lock(FFDConnection.Lock());
        FFDConnection.Open(file, pragmas);
    }
    // Both programs write this file, each under its own user.
    chmod(file.c_str(), 0666);
    if (!FFDConnection.TableExists(CEventsTable)) {
        CreateEventsTable();
        CreateEventsIndex();
    }
    Start();
}

std::unique_ptr<TSQLiteBackup> TJournal::CreateFDSQLiteBackup() {
    return std::make_unique<TSQLiteBackup>(FFDConnection);
}

TJournal::TJournalEventCallback TJournal::JournalEventCallback() const {
    std::lock_guard lock(FCallbackLock);
    return FJournalEventCallback;
}

void TJournal::SetJournalEventCallback(TJournalEventCallback callback) {
    std::lock_guard lock(FCallbackLock);
    FJournalEventCallback = std::move(callback);
}

size_t TJournal::QueuedCount() const {
    std::lock_guard lock(FQueueLock);
    return FJournalEntries.size() + FTakenCount;
}

// --- Queueing --------------------------------------------------------------------------------

void TJournal::QueueEntry(TJournalEntry entry) {
    {
        std::lock_guard lock(FQueueLock);
        FJournalEntries.push_back(std::move(entry));
    }
    FNewEntryEvent.SetEvent();
}

void TJournal::AddSystemEntry(const std::string& text, TSeverity severity) {
    QueueEntry(TJournalEntry::Create(severity, text));
}

// --- Database --------------------------------------------------------------------------------

void TJournal::ExecuteSQL(const std::string& sql) {
    if (!FFDConnection.Connected()) return;
    std::lock_guard lock(FFDConnection.Lock());
    FFDConnection.ExecSQL(sql);
}

void TJournal::CreateEventsTable() {
    ExecuteSQL(Format("CREATE TABLE [%s] (%s)", CEventsTable,
                      Format("[%s] INT64, [%s] INTEGER, [%s] GUID, [%s] GUID, [%s] TEXT", "DateTime",
                             "Severity", "Source", "User", "Text")));
}

void TJournal::CreateEventsIndex() {
    ExecuteSQL(
        Format("CREATE INDEX IF NOT EXISTS [%s] ON [%s] ([%s] ASC)", "idDateTime", CEventsTable, "DateTime"));
}

void TJournal::WriteEntries(const std::deque<TJournalEntry>& entries) {
    if (!FFDConnection.Connected()) return;
    std::lock_guard lock(FFDConnection.Lock());
    if (!FInsertStatement)
        FInsertStatement = std::make_unique<TSQLiteStatement>(
            FFDConnection,
            "INSERT OR IGNORE INTO [Events] ( [DateTime],  [Severity],  [Source],  [User],  [Text] ) "
            "VALUES ( ?,  ?,  ?,  ?,  ?)");
    TSQLiteStatement& insert = *FInsertStatement;
    // One transaction per batch: one sync instead of one per entry, and a batch that fails
    // leaves nothing behind, so it is tried again whole and in order.
    TSQLiteTransaction transaction(FFDConnection);
    for (const TJournalEntry& entry : entries) {
        insert.Bind(1, entry.Timestamp)
            .Bind(2, int64_t(entry.Severity))
            .Bind(3, entry.Source.ToString())
            .Bind(4, entry.User.ToString())
            .Bind(5, entry.Text);
        insert.Execute();
    }
    transaction.Commit();
}

// --- Thread ----------------------------------------------------------------------------------

void TJournal::TerminatedSet() {
    FNewEntryEvent.SetEvent();
}

bool TJournal::WritePending(std::deque<TJournalEntry>& pending, std::vector<TJournalEntry>& written) {
    try {
        WriteEntries(pending);
        for (auto& entry : pending) written.push_back(std::move(entry));
        pending.clear();
        FWriteFailing = false;
        return true;
    } catch (const std::exception& e) {
        ReportWriteFailure(e.what());
    } catch (...) {
        ReportWriteFailure("Unknown exception");
    }
    return false;
}

void TJournal::ReportWriteFailure(const std::string& message) {
    // One report per run of failures: a locked file would otherwise repeat it at every retry.
    if (FWriteFailing) return;
    FWriteFailing = true;
    HandOver({TJournalEntry::Create(TSeverity::Error, Format(_RSJournalWriteError(), message))});
}

void TJournal::HandOver(std::vector<TJournalEntry> written) {
    if (written.empty()) return;
    TJournalEventCallback callback = JournalEventCallback();
    if (!callback) return;
    // One main-thread call per batch keeps the entries in queue order.
    TThread::Queue([callback = std::move(callback), entries = std::move(written)] {
        for (const auto& entry : entries) callback(entry);
    });
}

void TJournal::Execute() {
    // Taken from the queue but not yet written: a failed write keeps its entries here, in
    // order, and they are tried again before anything queued later.
    std::deque<TJournalEntry> pending;
    while (!Terminated()) {
        if (pending.empty())
            FNewEntryEvent.WaitFor(-1);
        else
            FNewEntryEvent.WaitFor(FRetryIntervalMs);
        if (Terminated()) break;
        {
            std::lock_guard lock(FQueueLock);
            for (auto& entry : FJournalEntries) pending.push_back(std::move(entry));
            FJournalEntries.clear();
            FTakenCount = pending.size();
        }
        if (pending.empty()) continue;
        std::vector<TJournalEntry> written;
        written.reserve(pending.size());
        WritePending(pending, written);
        HandOver(std::move(written));
        std::lock_guard lock(FQueueLock);
        FTakenCount = pending.size();
    }
    // Last entries: written and handed over too, so that the service still prints every error
    // reported before it stopped (the destructor runs the hand-overs).
    std::vector<TJournalEntry> written;
    {
        std::lock_guard lock(FQueueLock);
        for (auto& entry : FJournalEntries) pending.push_back(std::move(entry));
        FJournalEntries.clear();
        WritePending(pending, written);
        FTakenCount = pending.size();
    }
    HandOver(std::move(written));
}

// --- The service's hand-over -----------------------------------------------------------------

TJournalEntry JournalThreadFatalEntry(const std::string& message) {
    return TJournalEntry::Create(TJournalEntry::TSeverity::Error,
                                 Format(_RSJournalThreadFatalException(), message));
}

TJournal::TJournalEventCallback ConsoleJournalEventCallback(std::ostream& out) {
    return [&out](const TJournalEntry& entry) {
        if (entry.Severity != TJournalEntry::TSeverity::Error) return;
        out << entry.Text << '\n';
        out.flush();
    };
}

std::function<void(TThread&)> JournalThreadTerminatedHandler(TJournal::TJournalEventCallback callback) {
    return [callback = std::move(callback)](TThread& thread) {
        if (!thread.FatalException() || !callback) return;
        callback(JournalThreadFatalEntry(thread.FatalExceptionMessage()));
    };
}

}  // namespace varno
