// The SQLite layer against real files: bound values, errors with codes, busy files,
// transactions and online backups of a database in WAL mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "core/StringsUnit.h"
#include "storage/SQLiteRowsUnit.h"
#include "storage/SQLiteUnit.h"
#include "tests/support/TempFolder.h"

namespace varno {
namespace {

class SQLiteTest : public ::testing::Test {
protected:
    test::TTempFolder FFolder;
    std::string FFile = FFolder.File("data.sqlite3");
};

// The value of a pragma that answers with one row.
std::string PragmaValue(TSQLiteConnection& connection, const std::string& name) {
    TSQLiteStatement pragma(connection, "PRAGMA " + name);
    return pragma.Step() ? pragma.ColumnText(0) : std::string();
}

// The rows of table t; -1 when the count gives no row.
int64_t RowsOfT(TSQLiteConnection& connection) {
    TSQLiteStatement count(connection, "SELECT COUNT(*) FROM t");
    return count.Step() ? count.ColumnInt64(0) : -1;
}

TEST_F(SQLiteTest, OpensWithPragmasInWalMode) {
    TSQLiteConnection connection;
    connection.Open(FFile, CDefaultSQLitePragmas);
    ASSERT_TRUE(connection.Connected());
    EXPECT_EQ(PragmaValue(connection, "journal_mode"), "wal");
    EXPECT_EQ(PragmaValue(connection, "busy_timeout"), "60000");
}

size_t OpenDescriptors() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// A file opened ahead is only a file: the Open after it is the one that runs the pragmas and
// reports a failure, and any other use lets the file go.
TEST_F(SQLiteTest, AFileOpenedAheadIsTakenUpByTheOpenOfThatFileAndNoOther) {
    {
        TSQLiteConnection writer;
        writer.Open(FFile, CDefaultSQLitePragmas);
        writer.ExecSQL("CREATE TABLE t (i INT64); INSERT INTO t VALUES (7)");
    }
    const size_t before = OpenDescriptors();

    TSQLiteConnection connection;
    connection.OpenAhead(FFile);
    EXPECT_FALSE(connection.Connected());
    EXPECT_EQ(OpenDescriptors(), before + 1);
    connection.Open(FFile, CDefaultSQLitePragmas);
    ASSERT_TRUE(connection.Connected());
    EXPECT_EQ(PragmaValue(connection, "journal_mode"), "wal");
    {
        TSQLiteStatement row(connection, "SELECT i FROM t");
        ASSERT_TRUE(row.Step());
        EXPECT_EQ(row.ColumnInt64(0), 7);
        // The database, its log and its shared memory: the file opened ahead is not left over.
        EXPECT_EQ(OpenDescriptors(), before + 3);
    }
    connection.Close();
    EXPECT_EQ(OpenDescriptors(), before);

    // Another file, other flags or a close: the file opened ahead is closed.
    const std::string other = FFolder.File("other.sqlite3");
    connection.OpenAhead(FFile);
    connection.Open(other);
    EXPECT_EQ(connection.FileName(), other);
    connection.Close();
    EXPECT_EQ(OpenDescriptors(), before);
    connection.OpenAhead(FFile);
    connection.Open(FFile, {}, SQLITE_OPEN_READONLY);
    EXPECT_TRUE(connection.Connected());
    EXPECT_THROW(connection.ExecSQL("INSERT INTO t VALUES (8)"), ESQLiteError);
    connection.Close();
    connection.OpenAhead(FFile);
    connection.Close();
    EXPECT_EQ(OpenDescriptors(), before);

    // A file that cannot be opened raises at the Open, as without the open ahead.
    const std::string absent = FFolder.File("absent/x.sqlite3");
    EXPECT_NO_THROW(connection.OpenAhead(absent));
    EXPECT_THROW(connection.Open(absent), ESQLiteError);
    EXPECT_FALSE(connection.Connected());
}

TEST_F(SQLiteTest, BoundValuesAreStoredLiterallyAndReadBack) {
    TSQLiteConnection connection;
    connection.Open(FFile);
    connection.ExecSQL("CREATE TABLE t (i INT64, d REAL, s TEXT, n TEXT)");
    const std::string text = "it's 100%s & '); DROP TABLE t; -- «ёж»";
    TSQLiteStatement insert(connection, "INSERT INTO t VALUES (?, ?, ?, ?)");
    insert.Bind(1, int64_t(-9007199254740993)).Bind(2, 23.5).Bind(3, text).BindNull(4);
    insert.Execute();
    EXPECT_EQ(connection.Changes(), 1);
    EXPECT_EQ(connection.LastInsertRowId(), 1);
    // A reset statement takes new values.
    insert.Bind(1, int64_t(7)).Bind(2, 0.0).Bind(3, "").Bind(4, "x");
    insert.Execute();

    TSQLiteStatement select(connection, "SELECT i, d, s, n FROM t ORDER BY rowid");
    ASSERT_EQ(select.ColumnCount(), 4);
    EXPECT_EQ(select.ColumnName(2), "s");
    EXPECT_EQ(select.ColumnDeclType(0), "INT64");
    ASSERT_TRUE(select.Step());
    EXPECT_EQ(select.ColumnInt64(0), -9007199254740993);
    EXPECT_DOUBLE_EQ(select.ColumnDouble(1), 23.5);
    EXPECT_EQ(select.ColumnText(2), text);
    EXPECT_TRUE(select.ColumnIsNull(3));
    ASSERT_TRUE(select.Step());
    EXPECT_EQ(select.ColumnText(3), "x");
    EXPECT_FALSE(select.Step());
    EXPECT_TRUE(connection.TableExists("t"));
    EXPECT_FALSE(connection.TableExists("t' OR '1'='1"));
}

// A cursor on a connection already open reads the rows and values a cursor on the file reads,
// and leaves the connection open and usable.
TEST_F(SQLiteTest, ACursorOnAnOpenConnectionReadsWhatOneOnTheFileReads) {
    TSQLiteConnection connection;
    connection.Open(FFile, CDefaultSQLitePragmas);
    connection.ExecSQL("CREATE TABLE t (k INTEGER, d REAL, s TEXT)");
    connection.ExecSQL("INSERT INTO t VALUES (3, 1.5, 'c'), (1, NULL, 'a'), (2, -7.25, NULL)");
    const std::string sql = "SELECT k, d, s FROM t ORDER BY k DESC";
    const auto rows = [](TSQLiteRowCursor& cursor) {
        std::vector<std::string> read;
        for (; !cursor.Eof(); cursor.Next()) {
            std::string row = std::to_string(cursor.AsInt64(cursor.FieldIndex("k")));
            for (int field : {1, 2}) row += cursor.IsNull(field) ? "|null" : "|" + cursor.AsString(field);
            read.push_back(row);
        }
        return read;
    };
    TSQLiteRowCursor onFile(FFile, sql);
    const std::vector<std::string> expected = rows(onFile);
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(expected[1], "2|-7.25|null");
    for (bool count : {false, true}) {
        SCOPED_TRACE(count);
        TSQLiteRowCursor open(connection, sql, count);
        EXPECT_EQ(open.RecordCount(), count ? 3u : 0u);
        EXPECT_EQ(open.FieldIndex("missing"), -1);
        EXPECT_EQ(rows(open), expected);
        open.First();
        EXPECT_EQ(rows(open), expected);
    }
    EXPECT_EQ(RowsOfT(connection), 3);
}

// Descriptors of this process open on File itself, or on it as deleted when Deleted.
size_t DescriptorsOn(const std::string& file, bool deleted = false) {
    const std::string target = std::filesystem::absolute(file).string() + (deleted ? " (deleted)" : "");
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const auto link = std::filesystem::read_symlink(entry.path(), error);
        if (!error && link.string() == target) ++count;
    }
    return count;
}

// The single number a SELECT of one cell reads from a pooled connection.
int64_t PooledValue(const std::shared_ptr<TSQLiteReadPool>& pool, const std::string& sql) {
    TSQLiteRowCursor cursor(pool, sql, false);
    return cursor.Eof() ? -1 : cursor.AsInt64(0);
}

// A pool hands the same connection to one read after another, a new one to reads at the same
// time, keeps a bounded number idle, and each lease reads one moment: what was committed before
// it began, nothing committed during it.
TEST_F(SQLiteTest, AReadPoolReusesItsConnectionsAndEachLeaseReadsOneMomentOfTheWriter) {
    TSQLiteConnection writer;
    writer.Open(FFile, CDefaultSQLitePragmas);
    writer.ExecSQL("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1)");
    auto pool = std::make_shared<TSQLiteReadPool>(FFile);

    sqlite3* first = nullptr;
    {
        auto lease = TSQLiteReadPool::Acquire(pool);
        first = lease->Connection().Handle();
        EXPECT_EQ(RowsOfT(lease->Connection()), 1);
        writer.ExecSQL("INSERT INTO t VALUES (2)");
        EXPECT_EQ(RowsOfT(lease->Connection()), 1);
        EXPECT_EQ(pool->OpenCount(), 1u);
        EXPECT_EQ(pool->IdleCount(), 0u);
    }
    EXPECT_EQ(pool->IdleCount(), 1u);
    {
        auto again = TSQLiteReadPool::Acquire(pool);
        EXPECT_EQ(again->Connection().Handle(), first);
        EXPECT_EQ(RowsOfT(again->Connection()), 2);
        auto beside = TSQLiteReadPool::Acquire(pool);
        EXPECT_NE(beside->Connection().Handle(), first);
        EXPECT_EQ(pool->OpenCount(), 2u);
    }
    EXPECT_EQ(pool->IdleCount(), 2u);
    EXPECT_EQ(PooledValue(pool, "SELECT MAX(v) FROM t"), 2);

    // Reads at once beyond the pool's idle bound: the extra connections close on their return.
    {
        std::vector<std::unique_ptr<TSQLiteReadPool::TLease>> leases;
        for (size_t i = 0; i < CSQLiteReadPoolIdle + 3; ++i) leases.push_back(TSQLiteReadPool::Acquire(pool));
        EXPECT_EQ(pool->OpenCount(), CSQLiteReadPoolIdle + 3);
    }
    EXPECT_EQ(pool->IdleCount(), CSQLiteReadPoolIdle);
    EXPECT_EQ(pool->OpenCount(), CSQLiteReadPoolIdle);

    // Every pool together keeps at most its bound idle.
    std::vector<std::shared_ptr<TSQLiteReadPool>> pools;
    for (size_t i = 0; i < CSQLiteReadPoolsIdle + 4; ++i) {
        pools.push_back(std::make_shared<TSQLiteReadPool>(FFile));
        EXPECT_EQ(PooledValue(pools.back(), "SELECT COUNT(*) FROM t"), 2);
    }
    EXPECT_EQ(TSQLiteReadPool::IdleInAllPools(), CSQLiteReadPoolsIdle);
    pools.clear();
    EXPECT_EQ(TSQLiteReadPool::IdleInAllPools(), pool->IdleCount());
}

// A pool's idle connections do not outlive the file they read: the file replaced under its name
// is read anew at the next lease and the old one let go; a deleted file raises and leaves no
// descriptor; a closed pool closes its idle connections at once, a leased one when its read ends,
// and refuses new leases.
TEST_F(SQLiteTest, AReadPoolLetsGoOfAReplacedOrDeletedFileAndOfEverythingOnceClosed) {
    const auto make = [&](const std::string& file, int rows) {
        TSQLiteConnection writer;
        writer.Open(file, CDefaultSQLitePragmas);
        writer.ExecSQL("CREATE TABLE t (v INTEGER)");
        for (int i = 0; i < rows; ++i) writer.ExecSQL("INSERT INTO t VALUES (1)");
    };
    make(FFile, 1);
    auto pool = std::make_shared<TSQLiteReadPool>(FFile);
    EXPECT_EQ(PooledValue(pool, "SELECT COUNT(*) FROM t"), 1);
    EXPECT_EQ(pool->IdleCount(), 1u);
    EXPECT_EQ(DescriptorsOn(FFile), 1u);

    // Replaced as a restore replaces it: another file renamed over it.
    const std::string other = FFolder.File("other.sqlite3");
    make(other, 5);
    ASSERT_EQ(::rename(other.c_str(), FFile.c_str()), 0);
    EXPECT_EQ(DescriptorsOn(FFile, true), 1u);
    EXPECT_EQ(PooledValue(pool, "SELECT COUNT(*) FROM t"), 5);
    EXPECT_EQ(DescriptorsOn(FFile, true), 0u);
    EXPECT_EQ(pool->OpenCount(), 1u);

    ASSERT_EQ(::unlink(FFile.c_str()), 0);
    EXPECT_THROW(PooledValue(pool, "SELECT COUNT(*) FROM t"), ESQLiteError);
    EXPECT_EQ(DescriptorsOn(FFile, true), 0u);
    EXPECT_EQ(pool->OpenCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(FFile));

    make(FFile, 2);
    auto leased = TSQLiteReadPool::Acquire(pool);
    EXPECT_EQ(PooledValue(pool, "SELECT COUNT(*) FROM t"), 2);
    EXPECT_EQ(pool->IdleCount(), 1u);
    EXPECT_EQ(DescriptorsOn(FFile), 2u);
    pool->Close();
    EXPECT_TRUE(pool->Closed());
    // SQLite closes the idle one's descriptor once no connection of the process locks the file.
    EXPECT_EQ(pool->OpenCount(), 1u);
    EXPECT_THROW(TSQLiteReadPool::Acquire(pool), Exception);
    EXPECT_EQ(RowsOfT(leased->Connection()), 2);
    leased.reset();
    EXPECT_EQ(pool->OpenCount(), 0u);
    EXPECT_EQ(DescriptorsOn(FFile), 0u);
}

TEST_F(SQLiteTest, ErrorsCarryMessageAndCode) {
    TSQLiteConnection connection;
    connection.Open(FFile);
    try {
        connection.ExecSQL("SELECT * FROM missing");
        FAIL() << "no exception";
    } catch (const ESQLiteError& e) {
        EXPECT_EQ(e.Code(), SQLITE_ERROR);
        EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos);
    }
    EXPECT_THROW(TSQLiteStatement(connection, "SELEKT 1"), ESQLiteError);

    TSQLiteConnection closed;
    EXPECT_THROW(closed.ExecSQL("SELECT 1"), ESQLiteError);
    EXPECT_THROW(TSQLiteStatement(closed, "SELECT 1"), ESQLiteError);

    TSQLiteConnection readOnly;
    EXPECT_THROW(readOnly.Open(FFolder.File("absent/x.sqlite3"), {}, SQLITE_OPEN_READWRITE), ESQLiteError);
    EXPECT_FALSE(readOnly.Connected());
}

TEST_F(SQLiteTest, WriterLockedOutGetsBusyAndCanRetryTheSameStatement) {
    TSQLiteConnection writer, holder;
    writer.Open(FFile, CDefaultSQLitePragmas);
    writer.ExecSQL("CREATE TABLE t (v INTEGER)");
    writer.SetBusyTimeout(20);
    holder.Open(FFile, CDefaultSQLitePragmas);
    holder.ExecSQL("BEGIN EXCLUSIVE");

    TSQLiteStatement insert(writer, "INSERT INTO t VALUES (?)");
    insert.Bind(1, int64_t(1));
    try {
        insert.Execute();
        FAIL() << "no exception";
    } catch (const ESQLiteError& e) {
        EXPECT_TRUE(e.IsBusy());
        EXPECT_EQ(e.Code(), SQLITE_BUSY);
    }
    holder.ExecSQL("COMMIT");
    insert.Execute();
    EXPECT_EQ(RowsOfT(writer), 1);
}

TEST_F(SQLiteTest, TransactionRollsBackUnlessCommitted) {
    TSQLiteConnection connection;
    connection.Open(FFile);
    connection.ExecSQL("CREATE TABLE t (v INTEGER)");
    {
        TSQLiteTransaction transaction(connection);
        connection.ExecSQL("INSERT INTO t VALUES (1)");
    }
    {
        TSQLiteTransaction transaction(connection);
        connection.ExecSQL("INSERT INTO t VALUES (2)");
        transaction.Commit();
    }
    TSQLiteStatement select(connection, "SELECT group_concat(v) FROM t");
    ASSERT_TRUE(select.Step());
    EXPECT_EQ(select.ColumnText(0), "2");
}

TEST_F(SQLiteTest, BackupCopiesALiveWalDatabaseIntoOneFile) {
    TSQLiteConnection source;
    source.Open(FFile, CDefaultSQLitePragmas);
    source.ExecSQL("CREATE TABLE t (v INTEGER, s TEXT)");
    {
        TSQLiteTransaction transaction(source);
        TSQLiteStatement insert(source, "INSERT INTO t VALUES (?, ?)");
        for (int i = 0; i < 2000; ++i) insert.Bind(1, int64_t(i)).Bind(2, std::string(100, 'x')).Execute();
        transaction.Commit();
    }
    // A reader on another connection keeps the WAL from being checkpointed.
    TSQLiteConnection reader;
    reader.Open(FFile, CDefaultSQLitePragmas);
    TSQLiteBackup backup(source);
    const std::string copy = FFolder.File("copy.sqlite3");
    backup.BackupToFile(copy);

    TSQLiteConnection check;
    check.Open(copy, {}, SQLITE_OPEN_READONLY);
    TSQLiteStatement mode(check, "PRAGMA journal_mode");
    ASSERT_TRUE(mode.Step());
    EXPECT_EQ(mode.ColumnText(0), "delete");
    TSQLiteStatement count(check, "SELECT COUNT(*), SUM(v) FROM t");
    ASSERT_TRUE(count.Step());
    EXPECT_EQ(count.ColumnInt64(0), 2000);
    EXPECT_EQ(count.ColumnInt64(1), 1999 * 2000 / 2);
    TSQLiteStatement integrity(check, "PRAGMA integrity_check");
    ASSERT_TRUE(integrity.Step());
    EXPECT_EQ(integrity.ColumnText(0), "ok");
}

// The shutdown's close of many databases: the log synced, copied without a sync, the database
// synced, and the close then leaves no log behind. A reader's snapshot keeps part of the log.
TEST_F(SQLiteTest, CheckpointWithoutSyncCopiesTheLogAndKeepsTheSyncLevel) {
    auto synchronous = [](TSQLiteConnection& c) {
        TSQLiteStatement level(c, "PRAGMA synchronous");
        return level.Step() ? level.ColumnInt64(0) : -1;
    };
    TSQLiteConnection connection;
    EXPECT_FALSE(connection.CheckpointWithoutSync());
    EXPECT_FALSE(connection.SyncLog());
    EXPECT_FALSE(connection.SyncDatabase());
    connection.Open(FFile, CDefaultSQLitePragmas);
    connection.ExecSQL("CREATE TABLE t (v INTEGER)");
    connection.ExecSQL("INSERT INTO t VALUES (1)");

    {
        TSQLiteConnection reader;
        reader.Open(FFile, CDefaultSQLitePragmas);
        reader.ExecSQL("BEGIN");
        TSQLiteStatement snapshot(reader, "SELECT COUNT(*) FROM t");
        ASSERT_TRUE(snapshot.Step());
        connection.ExecSQL("INSERT INTO t VALUES (2)");
        EXPECT_FALSE(connection.CheckpointWithoutSync());
    }

    EXPECT_TRUE(connection.SyncLog());
    EXPECT_TRUE(connection.CheckpointWithoutSync());
    EXPECT_EQ(synchronous(connection), 1);  // NORMAL, as opened
    EXPECT_TRUE(connection.SyncDatabase());
    connection.Close();
    EXPECT_FALSE(std::filesystem::exists(FFile + "-wal"));

    TSQLiteConnection check;
    check.Open(FFile, {}, SQLITE_OPEN_READONLY);
    EXPECT_EQ(RowsOfT(check), 2);
}

// A database whose file could not be synced after its log was copied keeps the log, whole, for the
// next open, which copies it again: the copy's writes may never have reached the disk (here the
// file is wiped). A connection without a log has nothing to sync.
TEST_F(SQLiteTest, KeptLogOutlivesTheCloseAndIsCopiedAgainAtTheNextOpen) {
    {
        // Every page stays in the log until the copy below: wiping the file loses only the copy.
        std::vector<std::string> pragmas = CDefaultSQLitePragmas;
        pragmas.push_back("PRAGMA wal_autocheckpoint = 0");
        TSQLiteConnection connection;
        connection.Open(FFile, pragmas);
        connection.ExecSQL("CREATE TABLE t (v BLOB)");
        for (int i = 0; i < 20; ++i) connection.ExecSQL("INSERT INTO t VALUES (randomblob(40000))");
        EXPECT_TRUE(connection.SyncLog());
        EXPECT_TRUE(connection.CheckpointWithoutSync());
        connection.KeepLogAtClose();
    }
    ASSERT_TRUE(std::filesystem::exists(FFile + "-wal"));
    EXPECT_GT(std::filesystem::file_size(FFile + "-wal"), 20u * 40000u);
    const auto size = std::filesystem::file_size(FFile);
    ASSERT_GT(size, 20u * 40000u);
    {
        std::ofstream wipe(FFile, std::ios::binary | std::ios::in | std::ios::out);
        wipe << std::string(size, '\0');
    }

    TSQLiteConnection again;
    again.Open(FFile, CDefaultSQLitePragmas);
    {
        TSQLiteStatement count(again, "SELECT COUNT(*), SUM(LENGTH(v)) FROM t");
        ASSERT_TRUE(count.Step());
        EXPECT_EQ(count.ColumnInt64(0), 20);
        EXPECT_EQ(count.ColumnInt64(1), 20 * 40000);
        TSQLiteStatement integrity(again, "PRAGMA integrity_check");
        ASSERT_TRUE(integrity.Step());
        EXPECT_EQ(integrity.ColumnText(0), "ok");
    }
    again.Close();
    // Closed as usual, the log goes.
    EXPECT_FALSE(std::filesystem::exists(FFile + "-wal"));

    TSQLiteConnection rollback;
    rollback.Open(FFolder.File("plain.sqlite3"), {"PRAGMA journal_mode = DELETE"});
    rollback.ExecSQL("CREATE TABLE t (v INTEGER)");
    EXPECT_TRUE(rollback.SyncLog());
    EXPECT_TRUE(rollback.SyncDatabase());
}

// The close gives the shared-memory file a second name while SQLite deletes it, so that its
// blocks are freed after the close: no name is left behind, one left by an earlier run goes too,
// and a file another connection still uses stays whole for it.
TEST_F(SQLiteTest, TheCloseLeavesNeitherTheSharedMemoryFileNorItsSecondName) {
    namespace fs = std::filesystem;
    const std::string memory = FFile + "-shm", held = memory + ".closing";
    std::ofstream(held) << "left by a run that ended during a close";

    TSQLiteConnection first;
    first.Open(FFile, CDefaultSQLitePragmas);
    first.ExecSQL("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1)");
    TSQLiteConnection second;
    second.Open(FFile, CDefaultSQLitePragmas);
    ASSERT_TRUE(fs::exists(memory));
    const auto links = fs::hard_link_count(memory);

    first.Close();
    EXPECT_TRUE(fs::exists(memory));
    EXPECT_EQ(fs::hard_link_count(memory), links);
    EXPECT_FALSE(fs::exists(held));
    second.ExecSQL("INSERT INTO t VALUES (2)");
    EXPECT_EQ(RowsOfT(second), 2);

    second.Close();
    EXPECT_FALSE(fs::exists(memory));
    EXPECT_FALSE(fs::exists(held));
    EXPECT_FALSE(fs::exists(FFile + "-wal"));
    TSQLiteConnection again;
    again.Open(FFile, CDefaultSQLitePragmas);
    EXPECT_EQ(RowsOfT(again), 2);
}

// A big-endian word of a database's log at Offset.
uint32_t LogWord(const std::string& file, int offset) {
    std::ifstream log(file + "-wal", std::ios::binary);
    log.seekg(offset);
    unsigned char word[4] = {};
    log.read(reinterpret_cast<char*>(word), sizeof word);
    return uint32_t(word[0]) << 24 | uint32_t(word[1]) << 16 | uint32_t(word[2]) << 8 | word[3];
}

// The checkpoint sequence number in a log's header: it changes when the log starts over after a
// checkpoint that copied all of it.
uint32_t LogSequence(const std::string& file) {
    return LogWord(file, 12);
}

// Databases opened together and written at one rate must not all checkpoint (and sync) in the
// same commit: the first checkpoint comes after a part of the interval that depends on the file,
// later ones every interval. A checkpoint shows as a new log sequence number in the log's header
// (the checkpoint thread starts the log over with one page of its own, which counts in the next
// interval).
TEST_F(SQLiteTest, DatabasesOpenedTogetherCheckpointAtDifferentCommits) {
    std::set<int> firstResets;
    for (int i = 0; i < 12; ++i) {
        const std::string file = FFolder.File(Format("device%d.sqlite3", i));
        TSQLiteConnection connection;
        connection.Open(file, CDefaultSQLitePragmas);
        connection.ExecSQL("CREATE TABLE t (v INTEGER)");
        // A first interval of a page or two ends at this commit already.
        connection.WaitForCheckpoint();
        std::vector<int> resets;
        uint32_t sequence = LogSequence(file);
        // One log frame per commit: a few hundred small rows fit one page.
        for (int commit = 1; commit <= 3 * CWalAutoCheckpointPages && resets.size() < 3; ++commit) {
            connection.ExecSQL(Format("INSERT INTO t VALUES (%d)", commit));
            connection.WaitForCheckpoint();
            if (const uint32_t now = LogSequence(file); now != sequence) {
                resets.push_back(commit);
                sequence = now;
            }
        }
        ASSERT_EQ(resets.size(), 3u) << file;
        EXPECT_LE(resets[0], CWalAutoCheckpointPages + 1) << file;
        EXPECT_EQ(resets[1] - resets[0], CWalAutoCheckpointPages - 1) << file;
        EXPECT_EQ(resets[2] - resets[1], CWalAutoCheckpointPages - 1) << file;
        firstResets.insert(resets[0]);
    }
    EXPECT_GE(firstResets.size(), 4u);
}

// SQLite syncs a log's new header at the commit that starts the log over. The checkpoint thread
// starts it over itself, so that the commit after a checkpoint only appends; the database's user
// version and the connection's busy time-out stay as they were.
TEST_F(SQLiteTest, TheCheckpointThreadStartsTheLogOverSoThatTheNextCommitOnlyAppends) {
    TSQLiteConnection connection;
    connection.Open(FFile, CDefaultSQLitePragmas);
    connection.ExecSQL("CREATE TABLE t (v INTEGER)");
    connection.ExecSQL("PRAGMA user_version = 7");
    connection.WaitForCheckpoint();
    auto commitUntilTheLogStartsOver = [&] {
        const uint32_t sequence = LogSequence(FFile);
        for (int commit = 0; commit <= 2 * CWalAutoCheckpointPages; ++commit) {
            connection.ExecSQL(Format("INSERT INTO t VALUES (%d)", commit));
            connection.WaitForCheckpoint();
            if (LogSequence(FFile) != sequence) return true;
        }
        return false;
    };
    for (int interval = 0; interval < 2; ++interval) {
        ASSERT_TRUE(commitUntilTheLogStartsOver()) << interval;
        // The first frame (after the 32-byte header) holds the database's first page, where the
        // user version lives; a commit of a row would have started the log with the table's page.
        EXPECT_EQ(LogWord(FFile, 32), 1u) << interval;
        const uint32_t started = LogSequence(FFile);
        connection.ExecSQL("INSERT INTO t VALUES (-1)");
        EXPECT_EQ(LogSequence(FFile), started) << interval;
    }
    EXPECT_EQ(PragmaValue(connection, "user_version"), "7");
    EXPECT_EQ(PragmaValue(connection, "busy_timeout"), "60000");
    TSQLiteStatement rows(connection, "SELECT COUNT(*) FROM t WHERE v = -1");
    ASSERT_TRUE(rows.Step());
    EXPECT_EQ(rows.ColumnInt64(0), 2);
}

// Thousands of devices keep a connection open each: an open database holds the pages it read,
// not a block of pages taken up front.
TEST_F(SQLiteTest, AnOpenDatabaseHoldsOnlyThePagesItRead) {
    auto heap = [] {
        const struct mallinfo2 info = mallinfo2();
        return int64_t(info.uordblks + info.hblkhd);
    };
    constexpr int CCount = 40;
    std::vector<std::unique_ptr<TSQLiteConnection>> connections;
    for (int i = 0; i < CCount; ++i) {
        auto connection = std::make_unique<TSQLiteConnection>();
        connection->Open(FFolder.File(Format("device%d.sqlite3", i)), CDefaultSQLitePragmas);
        connection->ExecSQL("CREATE TABLE t (v INTEGER)");
        connection->ExecSQL("INSERT INTO t VALUES (1)");
        connection->Close();
    }
    const int64_t before = heap();
    for (int i = 0; i < CCount; ++i) {
        connections.push_back(std::make_unique<TSQLiteConnection>());
        connections.back()->Open(FFolder.File(Format("device%d.sqlite3", i)), CDefaultSQLitePragmas);
        TSQLiteStatement row(*connections.back(), "SELECT v FROM t");
        ASSERT_TRUE(row.Step());
    }
    const int64_t perConnection = (heap() - before) / CCount;
    // About 110 KiB: the pages read and SQLite's own structures. A block of twenty pages is 660 KiB.
    EXPECT_LT(perConnection, 256 * 1024) << perConnection << " bytes per connection";
}

// Dirty pages of a file in the page cache, or -1 where the kernel cannot tell (cachestat came
// with Linux 6.5).
int64_t DirtyPages(const std::string& file) {
#ifndef __NR_cachestat
    constexpr long __NR_cachestat = 451;
#endif
    struct { uint64_t offset, length; } range{0, 0};
    struct { uint64_t cached, dirty, writeback, evicted, recentlyEvicted; } stat{};
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const long rc = ::syscall(__NR_cachestat, fd, &range, &stat, 0);
    ::close(fd);
    return rc == 0 ? int64_t(stat.dirty) : -1;
}

TEST_F(SQLiteTest, CommittedLogPagesAreOnTheirWayToDiskWithoutASync) {
    struct statfs fs {};
    ASSERT_EQ(::statfs(FFolder.Path().c_str(), &fs), 0);
    if (fs.f_type == TMPFS_MAGIC) GTEST_SKIP() << "a memory file system writes nothing back";
    // What the kernel leaves dirty after a plain write of what one commit writes to the log.
    const std::string plain = FFolder.File("plain");
    FFolder.WriteFile("plain", std::string(96 * 1024, 'x'));
    const int64_t plainDirty = DirtyPages(plain);
    if (plainDirty < 16) GTEST_SKIP() << "the page cache's dirty pages cannot be counted here";

    TSQLiteConnection connection;
    // Checkpoints sync the log too: far apart here, so that the log grows past many write-behind
    // points with only the write-behind writing it.
    std::vector<std::string> pragmas = CDefaultSQLitePragmas;
    pragmas.push_back("PRAGMA wal_autocheckpoint = 1000");
    connection.Open(FFile, pragmas);
    connection.ExecSQL("CREATE TABLE t (v BLOB)");
    // Small rows: a commit adds one 32 KiB page (8 of 4 KiB) to the log, so that several
    // commits come between two write-behinds and leave their pages dirty to be seen.
    int64_t most = 0;
    for (int commit = 0; commit < 64 && std::filesystem::file_size(FFile + "-wal") < 32 * 32768; ++commit) {
        connection.ExecSQL("INSERT INTO t VALUES (zeroblob(1000))");
        most = std::max(most, DirtyPages(FFile + "-wal"));
    }
    EXPECT_GE(std::filesystem::file_size(FFile + "-wal"), uintmax_t(32 * 32768));
    // Left dirty: at most what gathered since the last write-behind (under one interval and a
    // commit) and the page that write shared with the next.
    EXPECT_LE(most, (CWalWriteBehindPages + 3) * 8 + 1);
    EXPECT_GT(most, 0);
}

TEST_F(SQLiteTest, TheLogHasTheSpaceOfAnIntervalBeforeItsFirstWriteAndReadsAsBefore) {
    {
        const int probe = ::open(FFolder.File("probe").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(probe, 0);
        const bool supported = ::fallocate(probe, FALLOC_FL_KEEP_SIZE, 0, 65536) == 0;
        ::close(probe);
        if (!supported) GTEST_SKIP() << "the file system here cannot reserve space";
    }
    const int64_t interval = 32 + int64_t(CWalAutoCheckpointPages) * (24 + 32768);
    for (const bool existing : {false, true}) {
        TSQLiteConnection connection;
        connection.Open(FFile, CDefaultSQLitePragmas);
        if (!existing) connection.ExecSQL("CREATE TABLE t (v INTEGER)");
        struct stat log {};
        ASSERT_EQ(::stat((FFile + "-wal").c_str(), &log), 0) << existing;
        EXPECT_GE(int64_t(log.st_blocks) * 512, interval) << existing;
        // Space only: the log's length is what SQLite wrote to it.
        if (existing) {
            EXPECT_EQ(log.st_size, 0);
        }
        for (int row = 0; row < 3 * CWalAutoCheckpointPages; ++row)
            connection.ExecSQL(Format("INSERT INTO t VALUES (%d)", row));
    }
    EXPECT_FALSE(std::filesystem::exists(FFile + "-wal"));
    TSQLiteConnection reader;
    reader.Open(FFile, CDefaultSQLitePragmas);
    TSQLiteStatement count(reader, "SELECT COUNT(*), SUM(v) FROM t");
    ASSERT_TRUE(count.Step());
    const int rows = 3 * CWalAutoCheckpointPages;
    EXPECT_EQ(count.ColumnInt64(0), 2 * rows);
    EXPECT_EQ(count.ColumnInt64(1), int64_t(rows) * (rows - 1));
}

TEST_F(SQLiteTest, ACloseRightAfterACommitThatAskedForACheckpointWaitsForIt) {
    // The checkpoint runs on another thread: a close (or a destruction) must not pull the
    // connection from under it, at whatever point it comes.
    for (int round = 0; round < 40; ++round) {
        const std::string file = FFolder.File(Format("round%d.sqlite3", round));
        {
            TSQLiteConnection connection;
            connection.Open(file, CDefaultSQLitePragmas);
            connection.ExecSQL("CREATE TABLE t (v INTEGER)");
            for (int commit = 0; commit < 2 * CWalAutoCheckpointPages; ++commit)
                connection.ExecSQL(Format("INSERT INTO t VALUES (%d)", commit));
            if (round % 2) connection.Close();
        }
        EXPECT_FALSE(std::filesystem::exists(file + "-wal")) << round;
        TSQLiteConnection check;
        check.Open(file);
        EXPECT_EQ(RowsOfT(check), 2 * CWalAutoCheckpointPages) << round;
    }
}

TEST_F(SQLiteTest, BackupOfAClosedDatabaseRaises) {
    TSQLiteConnection source;
    TSQLiteBackup backup(source);
    EXPECT_THROW(backup.BackupToFile(FFolder.File("copy.sqlite3")), ESQLiteError);
}

}  // namespace
}  // namespace varno
