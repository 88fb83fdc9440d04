/*
 * Stores events in an SQLite file from a thread of its own, so that reporting an event never waits
 * for the disk. Callers put entries into FJournalEntries under FQueueLock and signal
 * FNewEntryEvent; Execute takes them in batches, writes each batch in one transaction and hands
 * the written entries to the callback on the main thread. InitializeJournal must open the database
 * before the thread starts. The destructor ends the thread, which stores the remaining entries
 * first, and only then closes the connection.
 */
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
            {&_RSJournalThreadFatalException,
             "A critical error occurred in the event journal system: \"%s\"! Restart the program to restore "
             "event "
             "journal functionality!"},
            {&_RSJournalWriteError, "An error occurred while writing to the event journal: \"%s\"!"},
            {&_RSEventServiceStarted, "Service started"},
            {&_RSEventServiceStopped, "Service stopped"},
            {&_RSEventWebServerException, "Web server critical error: \"%s\"!"},
            {&_RSEventWebServerLoginFailures,
             "Repeated failed web logins as \"%s\" (the last from address %s): attempts are delayed"},
            {&_RSEventTCPServerException, "TCP server critical error: \"%s\"!"},
            {&_RSEventUDPServerStarted, "UDP server (for data from devices) started on port %d"},
            {&_RSEventUDPServerStopped, "UDP server (for data from devices) stopped"},
            {&_RSEventUDPServerException, "UDP server (for data from devices) critical error: \"%s\"!"},
            {&_RSEventOPCServerStarted, "OPC server started"},
            {&_RSEventOPCServerStopped, "OPC server stopped"},
            {&_RSEventMQTTClientException, "An error occurred in MQTT client: \"%s\"!"},
            {&_RSEventBackupSuccess, "Backup of configuration and databases finished (%s)"},
            {&_RSEventBackupException,
             "An exception occurred while backuping configuration and databases: \"%s\"!"},
            {&_RSEventSettingsFileValueIgnored,
             "Settings file \"%s\": the wrong value of the key \"%s\" was not loaded, the previous value was kept"},
            {&_RSEventSchedulerException, "An exception occurred while checking scheduled events: \"%s\"!"},
        });
    });
}

TJournalEntry TJournalEntry::Create(TSeverity severity, const std::string& text) {
    TJournalEntry entry;
    // The time is that of the report, not of the write, so an entry delayed by a locked file still
    // shows when the event happened.
    entry.Timestamp = NowUnixMsWholeSecond();
    entry.Severity = severity;
    entry.Text = text;
    return entry;
}

TJournal::TJournal() : TThread("JournalThread") {}

TJournal::~TJournal() {
    // Only asks the thread to end; TerminatedSet wakes it if it is waiting for entries.
    Terminate();
    // The thread writes what is still queued; from the main thread WaitFor keeps running the
    // hand-overs it has queued meanwhile.
    WaitFor();
    // Hand-overs the thread queued last are run now, not lost with the main loop.
    if (TThread::IsMainThread()) TThread::CheckSynchronize(0);
    // The thread is over, so nobody uses the statement any more. It goes before the connection
    // because SQLite does not fully close a database that still has prepared statements.
    FInsertStatement.reset();
    FFDConnection.Close();
}

// Also creates the folder, since SQLite creates a missing file but not a missing directory.
std::string TJournal::DatabaseFile() {
    const std::string folder = JoinPath(TPaths::DataFolder(), "databases");
    ForceDirectories(folder);
    return IncludeTrailingPathDelimiter(folder) + "journal.sqlite3";
}

void TJournal::InitializeJournal() {
    std::vector<std::string> pragmas = CDefaultSQLitePragmas;
    // The default busy timeout is replaced by the journal's own. It limits how long a write waits
    // for another program's lock before it fails and Execute tries it again.
    for (auto& line : pragmas)
        if (StartsText("PRAGMA busy_timeout", line))
            line = Format("PRAGMA busy_timeout = %d", FBusyTimeoutMs);
    const std::string file = DatabaseFile();
    {
        // The lock covers the opening only; ExecuteSQL takes it again itself when the table is
        // created below.
        std::lock_guard lock(FFDConnection.Lock());
        FFDConnection.Open(file, pragmas);
    }
    // Both programs write this file, each under its own user.
    chmod(file.c_str(), 0666);
    if (!FFDConnection.TableExists(CEventsTable)) {
        CreateEventsTable();
        CreateEventsIndex();
    }
    // Started last, so that the first write finds an open database with its table. Entries queued
    // earlier wait in the queue until then.
    Start();
}

std::unique_ptr<TSQLiteBackup> TJournal::CreateFDSQLiteBackup() {
    return std::make_unique<TSQLiteBackup>(FFDConnection);
}

// Returns a copy, so the callback is called without FCallbackLock held and may itself replace the
// callback.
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
    // Counts entries that are not yet stored, wherever they are: with 3 taken by the thread and 2
    // queued since, the result is 5.
    return FJournalEntries.size() + FTakenCount;
}

// --- Queueing --------------------------------------------------------------------------------

void TJournal::QueueEntry(TJournalEntry entry) {
    {
        // The lock is released before the event is signalled, so the woken thread does not run
        // straight into it.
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

// The inner Format builds the column list and the outer one puts it into the statement: CREATE
// TABLE [Events] ([DateTime] INT64, [Severity] INTEGER, ...). There is no IF NOT EXISTS, so the
// caller checks first. The names must match the INSERT in WriteEntries.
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
    // Prepared at the first batch and kept until the destructor, which saves parsing the SQL again
    // for each batch.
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
        // The numbers are the positions of the question marks, so they must follow the column
        // order of the INSERT.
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
    // Without this signal Execute would sleep on until the next entry arrives and the destructor
    // would wait with it.
    FNewEntryEvent.SetEvent();
}

bool TJournal::WritePending(std::deque<TJournalEntry>& pending, std::vector<TJournalEntry>& written) {
    try {
        WriteEntries(pending);
        // Reached only after the commit. An exception from WriteEntries skips these lines, so
        // pending keeps its entries in order for the next attempt.
        for (auto& entry : pending) written.push_back(std::move(entry));
        pending.clear();
        // A success ends the run of failures, so the next failure is reported again.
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
    // Goes straight to the callback and not into the queue, because the journal is just what
    // cannot be written. Ten failed attempts in a row give one such message.
    HandOver({TJournalEntry::Create(TSeverity::Error, Format(_RSJournalWriteError(), message))});
}

void TJournal::HandOver(std::vector<TJournalEntry> written) {
    if (written.empty()) return;
    // The callback is read once per batch, so a change made later does not affect a batch already
    // queued for the main thread.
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
        // With nothing left over the thread sleeps until it is signalled. After a failed write it
        // also wakes by itself after FRetryIntervalMs, so the retry does not depend on a new
        // event.
        if (pending.empty())
            FNewEntryEvent.WaitFor(-1);
        else
            FNewEntryEvent.WaitFor(FRetryIntervalMs);
        // Leaves without taking the queue; the code after the loop picks up both pending and
        // whatever is still queued.
        if (Terminated()) break;
        {
            std::lock_guard lock(FQueueLock);
            for (auto& entry : FJournalEntries) pending.push_back(std::move(entry));
            FJournalEntries.clear();
            // Set under the same lock as the move, so QueuedCount never misses an entry or counts
            // it twice. If 4 entries failed before and 2 are new, pending holds 6 and so does the
            // count.
            FTakenCount = pending.size();
        }
        if (pending.empty()) continue;
        std::vector<TJournalEntry> written;
        written.reserve(pending.size());
        WritePending(pending, written);
        HandOver(std::move(written));
        std::lock_guard lock(FQueueLock);
        // 0 after a successful write; after a failure the entries still waiting here stay counted.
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
        // Ends at 0, or at the number of entries the last attempt could not store.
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
    // The stream is captured by reference and must outlive the callback.
    return [&out](const TJournalEntry& entry) {
        if (entry.Severity != TJournalEntry::TSeverity::Error) return;
        out << entry.Text << '\n';
        // Flushed after each error, so the line is visible at once even when the output is a pipe
        // or a file.
        out.flush();
    };
}

std::function<void(TThread&)> JournalThreadTerminatedHandler(TJournal::TJournalEventCallback callback) {
    return [callback = std::move(callback)](TThread& thread) {
        // A normal end of the thread has no fatal exception and passes silently; an empty callback
        // is accepted too.
        if (!thread.FatalException() || !callback) return;
        callback(JournalThreadFatalEntry(thread.FatalExceptionMessage()));
    };
}

}  // namespace varno
