// Rows read back from SQLite: SQL number literals, values of any storage class, a SELECT read at
// once (sortable like a dataset) or row by row from a read snapshot of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "storage/SQLiteUnit.h"

namespace varno {

// "%.*f" with "." whatever the locale; NULL for a value that is not finite.
std::string SQLDoubleLiteral(double value, int32_t decimal);
// The digits of SQLDoubleLiteral into Buffer (reused between rows); false for a value that is
// not finite.
bool FormatSQLDouble(double value, int32_t decimal, std::string& buffer);

// A value read back: NULL, integer, real or text.
using TSQLValue = std::variant<std::monostate, int64_t, double, std::string>;

// Rows that the formula views of the grid and summary read: a field by name and the number it
// holds in the current row. The stored query and the views' memory tables both serve.
class IStatisticRowSource {
public:
    virtual ~IStatisticRowSource() = default;
    // -1 when there is no such field (exact name).
    virtual int FieldIndex(const std::string& name) const = 0;
    // False past the last row, for a null and for a field that holds no number.
    virtual bool CurrentDouble(int field, double& value) const = 0;
};

// The rows of a SELECT read at once; moves over its rows like a dataset.
class TSQLiteRows : public IStatisticRowSource {
public:
    // Runs Sql on Connection and fetches every row.
    TSQLiteRows(TSQLiteConnection& connection, const std::string& sql);

    int FieldCount() const { return int(FFieldNames.size()); }
    const std::string& FieldName(int field) const { return FFieldNames[size_t(field)]; }
    int FieldIndex(const std::string& name) const override;
    bool CurrentDouble(int field, double& value) const override;
    // Orders the rows by "Field[:Options]" entries separated by ";" (options: A ascending, D
    // descending, N letter case ignored); nulls come first, numbers before texts. Rows equal in
    // every field keep their order; the cursor goes to the first row. An empty text keeps the
    // order; an unknown field raises.
    void SetIndexFieldNames(const std::string& names);
    const std::string& IndexFieldNames() const { return FIndexFieldNames; }

    size_t RecordCount() const { return FRows.size(); }
    size_t RecNo() const { return FCurrent; }
    void First() { FCurrent = 0; }
    void Next() {
        if (FCurrent < FRows.size()) ++FCurrent;
    }
    bool Eof() const { return FCurrent >= FRows.size(); }
    // The value of Field in the current row (Eof must be false).
    const TSQLValue& Value(int field) const { return FRows[FCurrent][size_t(field)]; }
    bool IsNull(int field) const { return std::holds_alternative<std::monostate>(Value(field)); }
    int64_t AsInt64(int field) const;
    double AsDouble(int field) const;
    std::string AsString(int field) const;

private:
    std::vector<std::string> FFieldNames;
    std::vector<std::vector<TSQLValue>> FRows;
    size_t FCurrent = 0;
    std::string FIndexFieldNames;
};

// The value as a number or text, as the dataset's field accessors give it.
int64_t SQLValueAsInt64(const TSQLValue& value);
double SQLValueAsDouble(const TSQLValue& value);
std::string SQLValueAsString(const TSQLValue& value);

// The page cache of a read snapshot's connection.
inline constexpr int CSnapshotCacheKiB = 256;

// A read-only connection of its own to a database and a read snapshot on it: what is read
// through it is of one moment while writers go on, and the writers' connections stay free. One
// thread uses it at a time, so SQLite does not lock it at every call.
class TSQLiteReadSnapshot {
public:
    explicit TSQLiteReadSnapshot(const std::string& databaseFile);
    TSQLiteConnection& Connection() { return FConnection; }

private:
    TSQLiteConnection FConnection;
    std::unique_ptr<TSQLiteTransaction> FSnapshot;
};

// Read-only connections to one database kept open between reads, so that a read of a few rows
// does not pay for opening the file and reading its schema again. Shared with the reads in
// flight, which may outlive the owner. Each idle connection holds two file handles (the database
// and its log) and little memory: its cache is let go when it comes back. A connection is closed
// instead of kept past CSQLiteReadPoolIdle idle ones in its pool or CSQLiteReadPoolsIdle in all
// pools, when the pool has been closed meanwhile, and when the file under the name is no longer
// the one it opened (deleted or replaced): no connection of the pool stays on a file the
// program let go once its read has ended.
inline constexpr size_t CSQLiteReadPoolIdle = 4;
inline constexpr size_t CSQLiteReadPoolsIdle = 64;

class TSQLiteReadPool {
public:
    // A file's device and inode; zeros when there is none.
    using TFileIdentity = std::pair<uint64_t, uint64_t>;

    explicit TSQLiteReadPool(std::string databaseFile);
    ~TSQLiteReadPool();
    TSQLiteReadPool(const TSQLiteReadPool&) = delete;
    TSQLiteReadPool& operator=(const TSQLiteReadPool&) = delete;

    const std::string& DatabaseFile() const { return FDatabaseFile; }

    // A connection of the pool with a read snapshot begun on it, one thread's at a time; it goes
    // back to the pool (or is closed) when the lease ends.
    class TLease {
    public:
        ~TLease();
        TLease(const TLease&) = delete;
        TLease& operator=(const TLease&) = delete;
        TSQLiteConnection& Connection() { return *FConnection; }

    private:
        friend class TSQLiteReadPool;
        TLease(std::shared_ptr<TSQLiteReadPool> pool, std::unique_ptr<TSQLiteConnection> connection,
               TFileIdentity file);
        std::shared_ptr<TSQLiteReadPool> FPool;
        std::unique_ptr<TSQLiteConnection> FConnection;
        TFileIdentity FFile;
        std::unique_ptr<TSQLiteTransaction> FSnapshot;
    };
    // Raises when the pool is closed or the file cannot be opened.
    static std::unique_ptr<TLease> Acquire(const std::shared_ptr<TSQLiteReadPool>& pool);

    // Closes the idle connections; the leased ones close when their reads end, and new leases
    // are refused.
    void Close();
    bool Closed() const;
    size_t IdleCount() const;
    // Idle and leased.
    size_t OpenCount() const;
    // Idle in every pool of the process.
    static size_t IdleInAllPools();

private:
    struct TIdle {
        std::unique_ptr<TSQLiteConnection> Connection;
        TFileIdentity File;
    };
    TFileIdentity CurrentFile() const;
    void Release(std::unique_ptr<TSQLiteConnection> connection, TFileIdentity file);

    const std::string FDatabaseFile;
    mutable std::mutex FLock;
    std::vector<TIdle> FIdle;
    size_t FLeased = 0;
    bool FClosed = false;
};

// The rows of a SELECT read one at a time from a read snapshot of their own, so that a long
// period holds one row in memory. The row count and the rows come from one snapshot.
class TSQLiteRowCursor {
public:
    // Without Count the rows are not counted first (RecordCount stays 0): one pass fewer.
    TSQLiteRowCursor(const std::string& databaseFile, const std::string& sql, bool count = true);
    // The same on a connection already open, with no snapshot of its own: a few rows read
    // where the connection is cost less than opening one. The connection outlives the cursor.
    TSQLiteRowCursor(TSQLiteConnection& connection, const std::string& sql, bool count = true);
    // The same on a snapshot of a connection leased from Pool.
    TSQLiteRowCursor(const std::shared_ptr<TSQLiteReadPool>& pool, const std::string& sql, bool count = true);

    int FieldCount() const { return int(FFieldNames.size()); }
    int FieldIndex(const std::string& name) const;
    size_t RecordCount() const { return FCount; }
    bool Eof() const { return FEof; }
    void Next();
    // Back to the first row, of the same snapshot.
    void First();
    bool IsNull(int field) const { return std::holds_alternative<std::monostate>(FRow[size_t(field)]); }
    int64_t AsInt64(int field) const { return SQLValueAsInt64(FRow[size_t(field)]); }
    double AsDouble(int field) const { return SQLValueAsDouble(FRow[size_t(field)]); }
    std::string AsString(int field) const { return SQLValueAsString(FRow[size_t(field)]); }

private:
    void Open(TSQLiteConnection& connection, const std::string& sql, bool count);

    // Before the statement: it is finalized first.
    std::unique_ptr<TSQLiteReadSnapshot> FSnapshot;
    std::unique_ptr<TSQLiteReadPool::TLease> FLease;
    std::unique_ptr<TSQLiteStatement> FStatement;
    std::vector<std::string> FFieldNames;
    std::vector<TSQLValue> FRow;
    size_t FCount = 0;
    bool FEof = false;
};

}  // namespace varno
