// The event journal: entries queued by any thread and written by the journal's own thread into
// databases/journal.sqlite3 (table Events), then handed to the main thread; and the writers of
// the events that name no device, user or window, each building its text in the current
// language. The writers that name those, and their texts, are declared and defined in the layers
// of what they name (model/JournalWritersUnit.h, model/JournalDeviceWritersUnit.h,
// frames/JournalFrameWritersUnit.h, views/JournalViewWritersUnit.h).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "storage/SQLiteUnit.h"
#include "core/GUIDUnit.h"
#include "core/LanguageManagerUnit.h"
#include "core/ThreadUnit.h"

namespace varno {

RESOURCESTRING(_RSJournalThreadFatalException,
               "Критическая ошибка в системе журналирования событий программы: \"%s\"!\n"
               "Перезапустите программу для возобновления работы системы журналирования!");
// Shown (not written) when a row cannot be written; the entries stay queued and are tried again.
RESOURCESTRING(_RSJournalWriteError, "Ошибка записи в журнал событий: \"%s\"!");

RESOURCESTRING(_RSEventServiceStarted, "Служба запущена");
RESOURCESTRING(_RSEventServiceStopped, "Служба остановлена");
RESOURCESTRING(_RSEventWebServerException, "Критическая ошибка веб-сервера: \"%s\"!");
RESOURCESTRING(_RSEventWebServerLoginFailures,
               "Повторные неудачные попытки входа в веб-интерфейс под именем \"%s\" (последняя с адреса %s): "
               "попытки задерживаются");
RESOURCESTRING(_RSEventTCPServerException, "Критическая ошибка TCP-сервера: \"%s\"!");
RESOURCESTRING(_RSEventUDPServerStarted, "UDP-сервер, принимающий данные от приборов, запущен на порту %d");
RESOURCESTRING(_RSEventUDPServerStopped, "UDP-сервер, принимающий данные от приборов, остановлен");
RESOURCESTRING(_RSEventUDPServerException,
               "Критическая ошибка UDP-сервера, принимающего данные от приборов: \"%s\"!");
RESOURCESTRING(_RSEventOPCServerStarted, "OPC-сервер программы запущен");
RESOURCESTRING(_RSEventOPCServerStopped, "OPC-сервер программы остановлен");
RESOURCESTRING(_RSEventMQTTClientException, "Во время работы MQTT-клиента произошла ошибка: \"%s\"!");
RESOURCESTRING(_RSEventBackupSuccess, "Резервная копия конфигурации и баз данных успешно создана (%s)");
RESOURCESTRING(_RSEventBackupException,
               "Во время создания резервной копии конфигурации и баз данных произошла ошибка: \"%s\"!");
RESOURCESTRING(_RSEventSettingsFileValueIgnored,
               "Файл настроек \"%s\": неверное значение ключа \"%s\" не загружено, оставлено прежнее значение");
RESOURCESTRING(_RSEventSchedulerException,
               "Во время проверки времени наступления запланированных событий произошла ошибка: \"%s\"!");

// Registers the English texts above; safe to call more than once.
void RegisterJournalStrings();

struct TJournalEntry {
    enum class TSeverity : uint8_t { Info = 0, Warning = 1, Error = 2 };

    int64_t Timestamp = 0;  // Unix ms, UTC, whole seconds
    TGUID Source;
    TGUID User;
    TSeverity Severity = TSeverity::Info;
    std::string Text;

    // Now, no source, no user.
    static TJournalEntry Create(TSeverity severity, const std::string& text);
};

// A notification as its journal entries name it, copied from the rule and its device when a
// delivery starts, so that a delivery thread never reaches back into a device.
struct TJournalNotificationData {
    TGUID Device;
    std::string DeviceName;
    std::string TechNumber;
    // The rule's Description.
    std::string Description;
    // The identifier of the rule's kind; it chooses the text of the "executed" entry.
    TGUID Kind;
};

class TJournal : public TThread {
public:
    using TSeverity = TJournalEntry::TSeverity;
    // Runs in the main thread for every written entry, in queue order; the entry is valid only
    // during the call.
    using TJournalEventCallback = std::function<void(const TJournalEntry& aJournalEntry)>;

    TJournal();
    ~TJournal() override;

    // Opens the database, creates the table and its index when the table is missing, and
    // starts the thread. Raises to the caller when the database cannot be opened.
    void InitializeJournal();
    // <data folder>/databases/journal.sqlite3
    static std::string DatabaseFile();
    // An online backup whose source is the journal's connection.
    std::unique_ptr<TSQLiteBackup> CreateFDSQLiteBackup();
    TSQLiteConnection& FDConnection() { return FFDConnection; }

    TJournalEventCallback JournalEventCallback() const;
    void SetJournalEventCallback(TJournalEventCallback callback);

    // Busy time-out of the connection (60000 ms); set before InitializeJournal.
    void SetBusyTimeout(int ms) { FBusyTimeoutMs = ms; }
    // Pause before a failed write is tried again (a new entry also wakes the retry).
    void SetRetryInterval(int ms) { FRetryIntervalMs = ms; }
    // Entries queued and not yet written: waiting, or taken by the thread and not yet written
    // and handed over.
    size_t QueuedCount() const;
    // Queues one entry for the journal's thread; the writers in the layers above build their
    // entries and hand them over here.
    void Add(TJournalEntry entry) { QueueEntry(std::move(entry)); }

    // --- Writers that name no device, user or window ---
    void JournalServiceStarted();
    void JournalServiceStopped();
    void JournalWebServerException(const std::string& errorText);
    // Repeated wrong passwords from one address, once per address and period (a Warning entry).
    void JournalWebServerLoginFailures(const std::string& name, const std::string& address);
    void JournalTCPServerException(const std::string& errorText);
    void JournalVarnoPassiveJSONUDPServerStarted(int32_t port);
    void JournalVarnoPassiveJSONUDPServerStopped();
    void JournalVarnoPassiveJSONUDPServerException(const std::string& errorText);
    void JournalMQTTClientException(const std::string& errorText);
    void JournalBackupSuccess(const std::string& fileName);
    void JournalBackupException(const std::string& errorText);
    void JournalSchedulerException(const std::string& errorText);
    // A hand-edited settings file whose key held a value that was not loaded.
    void JournalSettingsFileValueIgnored(const std::string& fileName, const std::string& key);
    void JournalOPCServerStarted();
    void JournalOPCServerStopped();

protected:
    void Execute() override;
    void TerminatedSet() override;

    // No source, no user: for the writers below the device model.
    void AddSystemEntry(const std::string& text, TSeverity severity);

    // Runs one statement that carries no outside values; skipped when the connection is closed.
    void ExecuteSQL(const std::string& sql);
    // Writes the entries in order, one INSERT with bound values each, in one transaction. Raises
    // on failure, with nothing of them written.
    void WriteEntries(const std::deque<TJournalEntry>& entries);
    void CreateEventsTable();
    void CreateEventsIndex();

private:
    void QueueEntry(TJournalEntry entry);
    // Writes Pending as one batch; on success its entries move to Written. False on a failure,
    // which leaves Pending whole and is reported once per run of failures.
    bool WritePending(std::deque<TJournalEntry>& pending, std::vector<TJournalEntry>& written);
    void ReportWriteFailure(const std::string& message);
    void HandOver(std::vector<TJournalEntry> written);

    TSQLiteConnection FFDConnection;
    std::unique_ptr<TSQLiteStatement> FInsertStatement;
    mutable std::mutex FQueueLock;
    std::deque<TJournalEntry> FJournalEntries;
    // Taken from the queue by the thread and not yet written and handed over.
    size_t FTakenCount = 0;
    mutable std::mutex FCallbackLock;
    TJournalEventCallback FJournalEventCallback;
    TEvent FNewEntryEvent{false, false};
    int FBusyTimeoutMs = 60000;
    int FRetryIntervalMs = 1000;
    bool FWriteFailing = false;
};

// The program's single journal; created and freed by the program's start-up and shutdown.
extern std::unique_ptr<TJournal> GJournal;

// The service's side of the hand-over: error entries printed as one line each on Out.
TJournal::TJournalEventCallback ConsoleJournalEventCallback(std::ostream& out);
// The service's end-of-thread handler: a journal thread ended by a failure gives an error entry
// (shown, not written) passed to Callback.
std::function<void(TThread&)> JournalThreadTerminatedHandler(TJournal::TJournalEventCallback callback);
// Dates in journal texts: the default short date and long time of the current locale, local
// time; midnight keeps its time.
std::string JournalDateTimeText(int64_t unixMs);

// The entry the owners build when the journal thread ended by a failure.
TJournalEntry JournalThreadFatalEntry(const std::string& message);

}  // namespace varno
