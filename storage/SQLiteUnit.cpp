#include "storage/SQLiteUnit.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "core/StringsUnit.h"

namespace varno {

// The page size only takes on a new file before it turns to WAL, so it comes first; the busy
// time-out comes before anything that may wait for the other program's lock, and synchronous
// NORMAL before the switch to WAL, which then syncs a new file less often. The last two lines
// bound the write-ahead log: with 32 KiB pages the default checkpoint interval lets it grow to
// 32 MB, and SQLite keeps it at its largest afterwards.
const std::vector<std::string> CDefaultSQLitePragmas = {
    "PRAGMA busy_timeout = 60000",
    "PRAGMA page_size = 32768",
    "PRAGMA synchronous = NORMAL",
    "PRAGMA journal_mode = WAL",
    "PRAGMA locking_mode = NORMAL",
    "PRAGMA temp_store = MEMORY",
    Format("PRAGMA wal_autocheckpoint = %d", CWalAutoCheckpointPages),
    Format("PRAGMA journal_size_limit = %d", CWalSizeLimit),
};

namespace {

[[noreturn]] void RaiseFor(sqlite3* db, int rc) {
    const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int extended = db ? sqlite3_extended_errcode(db) : rc;
    throw ESQLiteError(message ? message : sqlite3_errstr(rc), rc & 0xFF, extended);
}

// SQLite counts every allocation under one process-wide mutex unless told not to; the polling
// threads and the checkpoint threads would queue on it. Nothing here reads the counts. Its page
// cache takes memory as pages are read, not a block of twenty pages at each open: with thousands
// of databases open that block cost a page fault per page at the start and hundreds of megabytes.
void ConfigureSQLite() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    });
}

// SQLite's own lock of a connection, held across several calls.
class THandleLock {
public:
    explicit THandleLock(sqlite3* db) : FMutex(sqlite3_db_mutex(db)) { sqlite3_mutex_enter(FMutex); }
    ~THandleLock() { sqlite3_mutex_leave(FMutex); }
    THandleLock(const THandleLock&) = delete;
    THandleLock& operator=(const THandleLock&) = delete;

private:
    sqlite3_mutex* FMutex;
};

}  // namespace

// --- TSQLiteConnection ---------------------------------------------------------------------

TSQLiteConnection::~TSQLiteConnection() {
    Close();
}

void TSQLiteConnection::Open(const std::string& fileName, const std::vector<std::string>& pragmas,
                             int flags) {
    std::lock_guard lock(FLock);
    sqlite3* db = nullptr;
    if (FAhead && FAheadFileName == fileName && FAheadFlags == flags) db = std::exchange(FAhead, nullptr);
    Close();
    ConfigureSQLite();
    const int rc = db ? SQLITE_OK : sqlite3_open_v2(fileName.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        ESQLiteError error(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), rc & 0xFF,
                           db ? sqlite3_extended_errcode(db) : rc);
        sqlite3_close_v2(db);
        throw error;
    }
    sqlite3_extended_result_codes(db, 1);
    FHandle = db;
    FFileName = fileName;
    try {
        for (const auto& pragma : pragmas) ExecSQL(pragma);
        StaggerAutoCheckpoint();
    } catch (...) {
        Close();
        throw;
    }
}

void TSQLiteConnection::StaggerAutoCheckpoint() {
    int frames = 0;
    // A connection that cannot answer keeps SQLite's own checkpoint.
    try {
        TSQLiteStatement mode(*this, "PRAGMA journal_mode");
        if (!mode.Step() || LowerCase(mode.ColumnText(0)) != "wal") return;
        TSQLiteStatement interval(*this, "PRAGMA wal_autocheckpoint");
        if (interval.Step()) frames = int(interval.ColumnInt64(0));
        TSQLiteStatement pageSize(*this, "PRAGMA page_size");
        // A log's header, then per page a frame header and the page.
        if (pageSize.Step()) FLogBytes = 32 + int64_t(frames) * (24 + pageSize.ColumnInt64(0));
    } catch (const ESQLiteError&) {
        return;
    }
    if (frames <= 1) return;
    FCheckpointFrames = frames;
    FFirstCheckpointFrames = 1 + int(std::hash<std::string>{}(FFileName) % size_t(frames));
    FCheckpointed = false;
    FWrittenBehindFrames = 0;
    const char* log = sqlite3_filename_wal(sqlite3_db_filename(FHandle, "main"));
    FWalFileName = log ? log : FFileName + "-wal";
    // Before the first write: space the log already wrote to keeps its own place.
    FLogReserved = ReserveLog(FWalFileName, FLogBytes);
    sqlite3_wal_hook(FHandle, &TSQLiteConnection::WalCommitted, this);
}

// The checkpoints of every database of the program, on threads of their own. A checkpoint syncs
// the log and the database; on the thread that commits, every device that thread polls waited
// for each of them.
class TSQLiteConnection::TCheckpointer {
public:
    static TCheckpointer& Instance() {
        // Never destroyed: its threads wait on it until the process ends.
        static auto* instance = new TCheckpointer;
        return *instance;
    }

    void Add(TSQLiteConnection* connection) {
        {
            std::lock_guard lock(FMutex);
            if (connection->FCheckpointQueued) return;
            connection->FCheckpointQueued = true;
            FQueue.push_back(connection);
            StartThreads();
        }
        FWork.notify_one();
    }

    // Takes Connection out of the queue and waits for a checkpoint of it in progress.
    void Forget(TSQLiteConnection* connection) {
        std::unique_lock lock(FMutex);
        if (connection->FCheckpointQueued) {
            FQueue.erase(std::remove(FQueue.begin(), FQueue.end(), connection), FQueue.end());
            connection->FCheckpointQueued = false;
        }
        FDone.wait(lock, [&] { return std::find(FCurrent.begin(), FCurrent.end(), connection) == FCurrent.end(); });
    }

    void WaitFor(TSQLiteConnection* connection) {
        std::unique_lock lock(FMutex);
        FDone.wait(lock, [&] {
            return !connection->FCheckpointQueued &&
                   std::find(FCurrent.begin(), FCurrent.end(), connection) == FCurrent.end();
        });
    }

private:
    // Checkpoints wait on the disk: several at once let the file system sync them together.
    static constexpr int CThreads = 4;

    // SQLite syncs a log's new header at the commit that starts the log over, on the thread that
    // commits: that would be the owner's next commit, and every device its thread polls would
    // wait for the sync. So once a checkpoint has copied the whole log, a write of the unchanged
    // user version starts the log over here. Not while the owner is inside a transaction or a
    // statement (it then starts the log over itself), and not waiting for another program's
    // write lock.
    static void Checkpoint(TSQLiteConnection& connection) {
        THandleLock lock(connection.FHandle);
        int logFrames = 0;
        int copiedFrames = 0;
        const int rc = sqlite3_wal_checkpoint_v2(connection.FHandle, nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                                 &logFrames, &copiedFrames);
        if (rc != SQLITE_OK || logFrames <= 0 || copiedFrames != logFrames || !Idle(connection.FHandle)) return;
        try {
            const int64_t version = PragmaNumber(connection, "PRAGMA user_version");
            const int64_t timeout = PragmaNumber(connection, "PRAGMA busy_timeout");
            connection.SetBusyTimeout(0);
            try {
                connection.ExecSQL(Format("PRAGMA user_version = %lld", static_cast<long long>(version)));
            } catch (const ESQLiteError&) {
                // The owner's next commit starts the log over, as SQLite does by itself.
            }
            connection.SetBusyTimeout(int(timeout));
        } catch (const ESQLiteError&) {
        }
    }

    static bool Idle(sqlite3* db) {
        if (!sqlite3_get_autocommit(db)) return false;
        for (sqlite3_stmt* statement = sqlite3_next_stmt(db, nullptr); statement;
             statement = sqlite3_next_stmt(db, statement))
            if (sqlite3_stmt_busy(statement)) return false;
        return true;
    }

    static int64_t PragmaNumber(TSQLiteConnection& connection, const char* sql) {
        TSQLiteStatement pragma(connection, sql);
        if (!pragma.Step()) throw ESQLiteError("No answer", SQLITE_ERROR);
        return pragma.ColumnInt64(0);
    }

    void StartThreads() {
        if (!FCurrent.empty()) return;
        FCurrent.assign(CThreads, nullptr);
        for (int i = 0; i < CThreads; ++i) std::thread([this, i] { Run(size_t(i)); }).detach();
    }

    void Run(size_t slot) {
        // Named for what they do: they would otherwise carry the name of whichever thread
        // committed first.
        pthread_setname_np(pthread_self(), Format("SQLiteCheckpt%d", int(slot)).c_str());
        std::unique_lock lock(FMutex);
        for (;;) {
            FWork.wait(lock, [&] { return !FQueue.empty(); });
            TSQLiteConnection* connection = FQueue.front();
            FQueue.pop_front();
            connection->FCheckpointQueued = false;
            FCurrent[slot] = connection;
            lock.unlock();
            // Not under the connection object's lock: the writer that asked holds it through
            // its commit. SQLite's own lock of the connection is enough for a checkpoint, and a
            // close waits for it (Forget).
            Checkpoint(*connection);
            lock.lock();
            FCurrent[slot] = nullptr;
            FDone.notify_all();
        }
    }

    std::mutex FMutex;
    std::condition_variable FWork;
    std::condition_variable FDone;
    std::deque<TSQLiteConnection*> FQueue;
    std::vector<TSQLiteConnection*> FCurrent;
};

int TSQLiteConnection::WalCommitted(void* connection, sqlite3* db, const char* name, int frames) {
    auto& self = *static_cast<TSQLiteConnection*>(connection);
    if (!self.FLogReserved) {
        self.FLogReserved = true;
        ReserveLog(self.FWalFileName, self.FLogBytes);
    }
    if (frames < self.FWrittenBehindFrames) self.FWrittenBehindFrames = 0;
    // Commits that come faster than their checkpoints (a logger's memory read back, an import)
    // would grow the log without end: the log can only start over once a checkpoint has copied
    // all of it. Past a few intervals the committing thread checkpoints itself.
    if (frames >= 4 * self.FCheckpointFrames) {
        self.FCheckpointed = true;
        sqlite3_wal_checkpoint(db, name);
        return SQLITE_OK;
    }
    if (frames >= (self.FCheckpointed ? self.FCheckpointFrames : self.FFirstCheckpointFrames)) {
        self.FCheckpointed = true;
        // As SQLite's own: a checkpoint that cannot run now is asked for again at a later commit.
        // Its sync writes the log.
        TCheckpointer::Instance().Add(&self);
        return SQLITE_OK;
    }
    if (frames - self.FWrittenBehindFrames >= CWalWriteBehindPages) {
        WriteBehind(self.FWalFileName);
        self.FWrittenBehindFrames = frames;
    }
    return SQLITE_OK;
}

void TSQLiteConnection::WaitForCheckpoint() {
    TCheckpointer::Instance().WaitFor(this);
}

void TSQLiteConnection::WriteBehind(const std::string& fileName) {
#ifdef __linux__
    // A separate descriptor for the moment: one held per database would count against the
    // open-file limit that thousands of devices already press.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(fd);
#else
    (void)fileName;
#endif
}

bool TSQLiteConnection::ReserveLog(const std::string& fileName, int64_t bytes) {
#ifdef __linux__
    if (bytes <= 0) return true;
    // SQLite makes the log at the first read; a connection that has not read yet has none.
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The file's size stays: SQLite reads the log up to its end. A file system without the call
    // grows the log as before.
    ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, bytes);
    ::close(fd);
#else
    (void)fileName;
    (void)bytes;
#endif
    return true;
}

void TSQLiteConnection::OpenAhead(const std::string& fileName, int flags) {
    std::lock_guard lock(FLock);
    Close();
    ConfigureSQLite();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(fileName.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return;
    }
    FAhead = db;
    FAheadFileName = fileName;
    FAheadFlags = flags;
}

namespace {
// A second name for a database's shared-memory file, given just before the close; empty when
// there is no such file or the name could not be given. SQLite deletes the file at the last
// close while it holds its one lock of the process, and the file system frees the file's
// blocks there: with thousands of databases closed at once, every other open and close waited
// for each file's blocks in turn. With the second name the blocks are freed when it goes, after
// the close and outside that lock. A name left by an earlier run is taken over.
std::string HoldSharedMemoryFile(sqlite3* db) {
    const char* file = sqlite3_db_filename(db, "main");
    if (!file || !*file) return {};
    const std::string memory = std::string(file) + "-shm";
    const std::string held = memory + ".closing";
    ::unlink(held.c_str());
    return ::link(memory.c_str(), held.c_str()) == 0 ? held : std::string();
}
}  // namespace

void TSQLiteConnection::Close() {
    std::lock_guard lock(FLock);
    if (FAhead) sqlite3_close_v2(std::exchange(FAhead, nullptr));
    if (!FHandle) return;
    if (FCheckpointFrames) TCheckpointer::Instance().Forget(this);
    const std::string held = HoldSharedMemoryFile(FHandle);
    // Statements a caller still holds are finalised by their owners; close_v2 waits for them.
    sqlite3_close_v2(FHandle);
    FHandle = nullptr;
    if (!held.empty()) ::unlink(held.c_str());
}

void TSQLiteConnection::Check(int rc) const {
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
    RaiseFor(FHandle, rc);
}

void TSQLiteConnection::SetBusyTimeout(int ms) {
    if (!FHandle) throw ESQLiteError("Database is not open", SQLITE_MISUSE);
    Check(sqlite3_busy_timeout(FHandle, ms));
}

void TSQLiteConnection::ExecSQL(const std::string& sql) {
    if (!FHandle) throw ESQLiteError("Database is not open", SQLITE_MISUSE);
    char* error = nullptr;
    const int rc = sqlite3_exec(FHandle, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errstr(rc);
        const int extended = sqlite3_extended_errcode(FHandle);
        sqlite3_free(error);
        throw ESQLiteError(message, rc & 0xFF, extended);
    }
}

int64_t TSQLiteConnection::LastInsertRowId() const {
    return FHandle ? sqlite3_last_insert_rowid(FHandle) : 0;
}

int TSQLiteConnection::Changes() const {
    return FHandle ? sqlite3_changes(FHandle) : 0;
}

bool TSQLiteConnection::TableExists(const std::string& name) {
    TSQLiteStatement query(*this, "SELECT name FROM sqlite_master WHERE (type='table') AND (name=?)");
    query.Bind(1, name);
    return query.Step();
}

namespace {
// fdatasync of a file by its name, as SQLite syncs its files; a file that is not there counts as
// synced when missingIsSynced.
bool SyncFileData(const std::string& path, bool missingIsSynced) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return missingIsSynced && errno == ENOENT;
    const bool ok = ::fdatasync(fd) == 0;
    ::close(fd);
    return ok;
}
}  // namespace

bool TSQLiteConnection::SyncLog() {
    std::lock_guard lock(FLock);
    if (!FHandle) return false;
    const char* log = sqlite3_filename_wal(sqlite3_db_filename(FHandle, "main"));
    return !log || SyncFileData(log, true);
}

bool TSQLiteConnection::SyncDatabase() {
    std::lock_guard lock(FLock);
    if (!FHandle) return false;
    if (SyncFileData(FFileName, false)) return true;
    KeepLogAtClose();
    return false;
}

void TSQLiteConnection::KeepLogAtClose() {
    std::lock_guard lock(FLock);
    if (!FHandle) return;
    // A kept log must keep its pages too: with a size limit the close would cut it to nothing.
    sqlite3_exec(FHandle, "PRAGMA journal_size_limit = -1", nullptr, nullptr, nullptr);
    int persist = 1;
    sqlite3_file_control(FHandle, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
}

bool TSQLiteConnection::CheckpointWithoutSync() {
    std::lock_guard lock(FLock);
    if (!FHandle) return false;
    // The sync level is lowered for this copy only: a checkpoint thread must not write between.
    THandleLock handleLock(FHandle);
    TSQLiteStatement level(*this, "PRAGMA synchronous");
    const int64_t synchronous = level.Step() ? level.ColumnInt64(0) : 1;
    level.Reset();
    ExecSQL("PRAGMA synchronous = OFF");
    int logFrames = 0;
    int copiedFrames = 0;
    const int rc = sqlite3_wal_checkpoint_v2(FHandle, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copiedFrames);
    ExecSQL(Format("PRAGMA synchronous = %d", int(synchronous)));
    Check(rc);
    return logFrames >= 0 && copiedFrames == logFrames;
}

// --- TSQLiteStatement ----------------------------------------------------------------------

TSQLiteStatement::TSQLiteStatement(TSQLiteConnection& connection, std::string_view sql)
    : FConnection(connection) {
    if (!connection.Connected()) throw ESQLiteError("Database is not open", SQLITE_MISUSE);
    const int rc = sqlite3_prepare_v2(connection.Handle(), sql.data(), int(sql.size()), &FHandle, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(FHandle);
        FHandle = nullptr;
        connection.Check(rc);
    }
    if (!FHandle) throw ESQLiteError("Empty statement", SQLITE_MISUSE);
}

TSQLiteStatement::~TSQLiteStatement() {
    sqlite3_finalize(FHandle);
}

TSQLiteStatement& TSQLiteStatement::Bind(int index, int64_t value) {
    FConnection.Check(sqlite3_bind_int64(FHandle, index, value));
    return *this;
}

TSQLiteStatement& TSQLiteStatement::Bind(int index, double value) {
    FConnection.Check(sqlite3_bind_double(FHandle, index, value));
    return *this;
}

TSQLiteStatement& TSQLiteStatement::Bind(int index, std::string_view text) {
    FConnection.Check(
        sqlite3_bind_text64(FHandle, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

TSQLiteStatement& TSQLiteStatement::BindNull(int index) {
    FConnection.Check(sqlite3_bind_null(FHandle, index));
    return *this;
}

TSQLiteStatement& TSQLiteStatement::BindBlob(int index, const void* data, size_t size) {
    FConnection.Check(sqlite3_bind_blob64(FHandle, index, data, size, SQLITE_TRANSIENT));
    return *this;
}

int TSQLiteStatement::ParameterIndex(const std::string& name) const {
    return sqlite3_bind_parameter_index(FHandle, name.c_str());
}

void TSQLiteStatement::ClearBindings() {
    sqlite3_clear_bindings(FHandle);
}

bool TSQLiteStatement::Step() {
    const int rc = sqlite3_step(FHandle);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The statement must be usable again after a failure (the journal retries a busy insert).
    sqlite3_reset(FHandle);
    FConnection.Check(rc);
    return false;
}

void TSQLiteStatement::Execute() {
    while (Step()) {
    }
    sqlite3_reset(FHandle);
}

void TSQLiteStatement::Reset() {
    sqlite3_reset(FHandle);
}

int TSQLiteStatement::ColumnCount() const {
    return sqlite3_column_count(FHandle);
}

std::string TSQLiteStatement::ColumnName(int column) const {
    const char* name = sqlite3_column_name(FHandle, column);
    return name ? name : "";
}

std::string TSQLiteStatement::ColumnDeclType(int column) const {
    const char* type = sqlite3_column_decltype(FHandle, column);
    return type ? type : "";
}

int TSQLiteStatement::ColumnType(int column) const {
    return sqlite3_column_type(FHandle, column);
}

bool TSQLiteStatement::ColumnIsNull(int column) const {
    return ColumnType(column) == SQLITE_NULL;
}

int64_t TSQLiteStatement::ColumnInt64(int column) const {
    return sqlite3_column_int64(FHandle, column);
}

double TSQLiteStatement::ColumnDouble(int column) const {
    return sqlite3_column_double(FHandle, column);
}

std::string TSQLiteStatement::ColumnText(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(FHandle, column));
    if (!text) return {};
    return std::string(text, size_t(sqlite3_column_bytes(FHandle, column)));
}

std::vector<uint8_t> TSQLiteStatement::ColumnBlob(int column) const {
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(FHandle, column));
    const int size = sqlite3_column_bytes(FHandle, column);
    if (!data || size <= 0) return {};
    return std::vector<uint8_t>(data, data + size);
}

// --- TSQLiteTransaction --------------------------------------------------------------------

TSQLiteTransaction::TSQLiteTransaction(TSQLiteConnection& connection, std::string_view begin)
    : FConnection(connection) {
    FConnection.ExecSQL(std::string(begin));
}

TSQLiteTransaction::~TSQLiteTransaction() {
    if (!FActive) return;
    try {
        Rollback();
    } catch (...) {
    }
}

void TSQLiteTransaction::Commit() {
    if (!FActive) return;
    FConnection.ExecSQL("COMMIT");
    FActive = false;
}

void TSQLiteTransaction::Rollback() {
    if (!FActive) return;
    FActive = false;
    FConnection.ExecSQL("ROLLBACK");
}

// --- TSQLiteBackup -------------------------------------------------------------------------

void TSQLiteBackup::Backup(TSQLiteConnection& destination, int retryMs) {
    if (!FSource.Connected() || !destination.Connected())
        throw ESQLiteError("Database is not open", SQLITE_MISUSE);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(retryMs);
    for (;;) {
        sqlite3_backup* backup = sqlite3_backup_init(destination.Handle(), "main", FSource.Handle(), "main");
        if (!backup) destination.Check(sqlite3_errcode(destination.Handle()));
        const int rc = sqlite3_backup_step(backup, -1);
        const int finish = sqlite3_backup_finish(backup);
        if (rc == SQLITE_DONE && finish == SQLITE_OK) return;
        const int primary = (rc == SQLITE_DONE ? finish : rc) & 0xFF;
        if ((primary == SQLITE_BUSY || primary == SQLITE_LOCKED) &&
            std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        throw ESQLiteError(sqlite3_errstr(primary), primary, rc == SQLITE_DONE ? finish : rc);
    }
}

void TSQLiteBackup::BackupToFile(const std::string& destination, int retryMs) {
    TSQLiteConnection target;
    target.Open(destination);
    Backup(target, retryMs);
    target.ExecSQL("PRAGMA journal_mode = DELETE");
    target.Close();
}

}  // namespace varno
