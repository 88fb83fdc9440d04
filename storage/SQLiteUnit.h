// A thin RAII layer over the SQLite C API: connections, prepared statements with bound values,
// transactions and online backups. Every value that comes from outside is bound, never spliced.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ExceptionsUnit.h"

namespace varno {

// A failed SQLite call: the message is SQLite's own, the codes are kept for callers that retry.
class ESQLiteError : public Exception {
public:
    ESQLiteError(const std::string& message, int code, int extendedCode = 0)
        : Exception(message), FCode(code), FExtendedCode(extendedCode ? extendedCode : code) {}
    // Primary result code (SQLITE_BUSY, SQLITE_FULL...).
    int Code() const { return FCode; }
    int ExtendedCode() const { return FExtendedCode; }
    bool IsBusy() const { return FCode == SQLITE_BUSY || FCode == SQLITE_LOCKED; }

private:
    int FCode;
    int FExtendedCode;
};

// The pragma lines every database of the programs opens with, in this order.
// The write-ahead log is checkpointed every CWalAutoCheckpointPages pages (512 KiB with 32 KiB
// pages: every 8 s for a device that stores a row a second, two pages a row) and cut back to
// CWalSizeLimit bytes after a checkpoint. A short log is little to write and to drop when
// thousands of databases close at a stop; the checkpoints' syncs are spread (see
// StaggerAutoCheckpoint), so they do not come all at once.
constexpr int CWalAutoCheckpointPages = 16;
// A commit starts writing the log's new pages to disk once this many have gathered since the last
// such start (see WriteBehind): a quarter of an interval, so that the starts come between the
// checkpoints' syncs and little is left to write when thousands of databases close at a stop.
constexpr int CWalWriteBehindPages = CWalAutoCheckpointPages / 4;
constexpr int64_t CWalSizeLimit = 4 * 1024 * 1024;
extern const std::vector<std::string> CDefaultSQLitePragmas;

class TSQLiteConnection {
public:
    TSQLiteConnection() = default;
    ~TSQLiteConnection();
    TSQLiteConnection(const TSQLiteConnection&) = delete;
    TSQLiteConnection& operator=(const TSQLiteConnection&) = delete;

    static constexpr int CDefaultOpenFlags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_PRIVATECACHE;

    // Opens (creating when Flags allow) and runs Pragmas in order. Raises ESQLiteError; the
    // connection stays closed then.
    void Open(const std::string& fileName, const std::vector<std::string>& pragmas = {},
              int flags = CDefaultOpenFlags);
    // Opens the file with SQLite and nothing more; the next Open of the same file with the same
    // flags goes on from there. SQLite opens a file under its one lock of the process, walking a
    // list of every file it holds open: thousands of opens run one after another on one thread
    // walk it several times faster than from threads taking turns, and the rest of each Open
    // then runs at once with the others'. Connected stays false until that Open; a failure is
    // left for it to report.
    void OpenAhead(const std::string& fileName, int flags = CDefaultOpenFlags);
    void Close();
    bool Connected() const { return FHandle != nullptr; }
    const std::string& FileName() const { return FFileName; }
    sqlite3* Handle() const { return FHandle; }

    void SetBusyTimeout(int ms);
    // Runs one or more statements that carry no outside values.
    void ExecSQL(const std::string& sql);
    int64_t LastInsertRowId() const;
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int Changes() const;
    bool TableExists(const std::string& name);
    // The close of many databases at once in steps, each taken on every database before the
    // next, so that the syncs of a step reach the disk together: SyncLog, CheckpointWithoutSync,
    // SyncDatabase, then the close, which finds nothing left to copy or sync. The order keeps
    // what SQLite's own checkpoint keeps: the log on disk before the database is written, the
    // database on disk before the log goes.
    // fdatasync of the write-ahead log; true also when there is none (nothing to keep).
    bool SyncLog();
    // Copies the log into the database without syncing either file. Synchronous writes are back
    // as they were afterwards. Returns whether the whole log was copied.
    bool CheckpointWithoutSync();
    // fdatasync of the database file. When it fails the close keeps the log (KeepLogAtClose).
    bool SyncDatabase();
    // The close leaves the log as it is instead of removing it, as SQLite's own close does when
    // its sync fails: the next open finds the log and copies it again.
    void KeepLogAtClose();

    // Waits until a checkpoint asked for by a commit has run.
    void WaitForCheckpoint();

    // The lock of this connection object: held by whoever runs a statement that must not
    // interleave with another thread's (the writer thread, the backup).
    std::recursive_mutex& Lock() { return FLock; }

    // Raises ESQLiteError for Rc unless it is SQLITE_OK, SQLITE_ROW or SQLITE_DONE.
    void Check(int rc) const;

private:
    class TCheckpointer;

    // Checkpoints the write-ahead log as SQLite's own automatic checkpoint does, except that it
    // runs on a thread of its own and the first one after the open comes after a part of the
    // interval that depends on the file's name. Databases opened together and written at one
    // rate would otherwise checkpoint (and sync) all in the same second, once per interval, for
    // as long as they run.
    void StaggerAutoCheckpoint();
    static int WalCommitted(void* connection, sqlite3* db, const char* name, int frames);
    // Starts writing the log's new pages to disk without waiting for them. The checkpoint syncs
    // the log anyway; written as it comes, the log leaves the checkpoint (and a stop's sync)
    // little to wait for, and the disk an even load instead of every database's log in bursts.
    // Done for every commit it cost a descriptor's open and close and a small write each time.
    static void WriteBehind(const std::string& fileName);
    // Gives the log the disk space of one checkpoint interval at once. Grown a few pages at a
    // time beside thousands of other logs, it ends up in several pieces, and a stop that deletes
    // the logs waits for the disk to release each piece on its own. False when there is no log
    // file yet.
    static bool ReserveLog(const std::string& fileName, int64_t bytes);

    sqlite3* FHandle = nullptr;
    std::string FFileName;
    // Left by OpenAhead for the next Open.
    sqlite3* FAhead = nullptr;
    std::string FAheadFileName;
    int FAheadFlags = 0;
    std::string FWalFileName;
    std::recursive_mutex FLock;
    int FCheckpointFrames = 0;
    int FFirstCheckpointFrames = 0;
    // Frames of the log whose writing has been started; the log starting over resets it.
    int FWrittenBehindFrames = 0;
    // The log's size at a checkpoint; reserved at the open, or at the first commit when the
    // open made no log file.
    int64_t FLogBytes = 0;
    bool FLogReserved = false;
    bool FCheckpointed = false;
    // Guarded by the checkpointer's mutex.
    bool FCheckpointQueued = false;
};

class TSQLiteStatement {
public:
    TSQLiteStatement(TSQLiteConnection& connection, std::string_view sql);
    ~TSQLiteStatement();
    TSQLiteStatement(const TSQLiteStatement&) = delete;
    TSQLiteStatement& operator=(const TSQLiteStatement&) = delete;

    // Parameters are numbered from 1, as SQLite numbers them.
    TSQLiteStatement& Bind(int index, int64_t value);
    TSQLiteStatement& Bind(int index, int value) { return Bind(index, int64_t(value)); }
    TSQLiteStatement& Bind(int index, double value);
    TSQLiteStatement& Bind(int index, std::string_view text);
    TSQLiteStatement& Bind(int index, const char* text) { return Bind(index, std::string_view(text)); }
    TSQLiteStatement& Bind(int index, const std::string& text) { return Bind(index, std::string_view(text)); }
    TSQLiteStatement& BindNull(int index);
    TSQLiteStatement& BindBlob(int index, const void* data, size_t size);
    int ParameterIndex(const std::string& name) const;
    void ClearBindings();

    // True while a row is available.
    bool Step();
    // Runs the statement to its end.
    void Execute();
    void Reset();

    int ColumnCount() const;
    std::string ColumnName(int column) const;
    std::string ColumnDeclType(int column) const;
    int ColumnType(int column) const;
    bool ColumnIsNull(int column) const;
    int64_t ColumnInt64(int column) const;
    double ColumnDouble(int column) const;
    std::string ColumnText(int column) const;
    std::vector<uint8_t> ColumnBlob(int column) const;

    sqlite3_stmt* Handle() const { return FHandle; }

private:
    TSQLiteConnection& FConnection;
    sqlite3_stmt* FHandle = nullptr;
};

// BEGIN on creation, ROLLBACK on destruction unless Commit ran.
class TSQLiteTransaction {
public:
    explicit TSQLiteTransaction(TSQLiteConnection& connection, std::string_view begin = "BEGIN");
    ~TSQLiteTransaction();
    TSQLiteTransaction(const TSQLiteTransaction&) = delete;
    TSQLiteTransaction& operator=(const TSQLiteTransaction&) = delete;
    void Commit();
    void Rollback();

private:
    TSQLiteConnection& FConnection;
    bool FActive = true;
};

// An online copy of an open database. The copy is made in one step: under WAL a copy made a few
// pages at a time restarts whenever another connection writes. BUSY and LOCKED are retried
// until RetryMs has passed.
class TSQLiteBackup {
public:
    explicit TSQLiteBackup(TSQLiteConnection& source) : FSource(source) {}
    TSQLiteConnection& Source() const { return FSource; }

    void Backup(TSQLiteConnection& destination, int retryMs = 60000);
    // Copies into a new or emptied file, left in the rollback-journal mode so that the copy is
    // one self-contained file.
    void BackupToFile(const std::string& destination, int retryMs = 60000);

private:
    TSQLiteConnection& FSource;
};

}  // namespace varno
