/*
 * Reads SELECT results back from SQLite in two shapes: fetched whole into memory and sortable
 * there, or stepped one row at a time over a statement kept open. Both fill their rows through the
 * same reader, which picks the type of a value from the storage class SQLite reports. A cursor
 * works on a snapshot connection of its own, on one leased from a pool, or on one the caller
 * already holds. A lease takes an idle connection or opens one, begins a transaction on it, and
 * hands the connection back when destroyed. Each pool guards its own list with a lock, and one
 * atomic count of idle connections is shared between pools.
 */
#include "storage/SQLiteRowsUnit.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "core/StringsUnit.h"

namespace varno {

namespace {
// Negative digits mean the default of printf; more than 30 adds nothing a double holds.
int Digits(int32_t decimal) { return decimal < 0 ? 6 : std::min(decimal, 30); }
}  // namespace

// With 2.5, two digits give "2.50" and -1 gives "2.500000". A value that is not finite returns
// before the buffer is cleared, so the text of an earlier row is still in it and the result must
// be checked.
bool FormatSQLDouble(double value, int32_t decimal, std::string& buffer) {
    if (!std::isfinite(value)) return false;
    buffer.clear();
    fmt::format_to(std::back_inserter(buffer), "{:.{}f}", value, Digits(decimal));
    return true;
}

std::string SQLDoubleLiteral(double value, int32_t decimal) {
    std::string text;
    return FormatSQLDouble(value, decimal, text) ? text : std::string("NULL");
}

// --- TSQLiteRows -----------------------------------------------------------------------------

namespace {
// Row must already have one element per column, as its size sets how many are read. Blobs have no
// case of their own and are read as text.
void ReadRow(const TSQLiteStatement& statement, std::vector<TSQLValue>& row) {
    for (int i = 0; i < int(row.size()); ++i) {
        switch (statement.ColumnType(i)) {
            case SQLITE_INTEGER: row[size_t(i)] = statement.ColumnInt64(i); break;
            case SQLITE_FLOAT: row[size_t(i)] = statement.ColumnDouble(i); break;
            case SQLITE_NULL: row[size_t(i)] = std::monostate{}; break;
            default: row[size_t(i)] = statement.ColumnText(i); break;
        }
    }
}

int FieldIndexOf(const std::vector<std::string>& names, const std::string& name) {
    const auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : int(it - names.begin());
}
}  // namespace

TSQLiteRows::TSQLiteRows(TSQLiteConnection& connection, const std::string& sql) {
    TSQLiteStatement statement(connection, sql);
    const int count = statement.ColumnCount();
    for (int i = 0; i < count; ++i) FFieldNames.push_back(statement.ColumnName(i));
    while (statement.Step()) {
        std::vector<TSQLValue> row(static_cast<size_t>(count));
        ReadRow(statement, row);
        FRows.push_back(std::move(row));
    }
}

// --- TSQLiteReadSnapshot -------------------------------------------------------------------------

TSQLiteReadSnapshot::TSQLiteReadSnapshot(const std::string& databaseFile) {
    // A snapshot is read through once, its rows in order: a few pages of cache serve it, where
    // the default would let each of many downloads under way hold two megabytes.
    FConnection.Open(databaseFile, {CDefaultSQLitePragmas.front(), Format("PRAGMA cache_size = %d", -CSnapshotCacheKiB)},
                     SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    // Declared after the connection in the class, so it is destroyed first and ends while the
    // connection still exists.
    FSnapshot = std::make_unique<TSQLiteTransaction>(FConnection);
}

// --- TSQLiteReadPool -----------------------------------------------------------------------------

namespace {
// Pools change this under their own locks, which do not exclude one another, hence the atomic.
std::atomic<size_t> GIdleReadConnections{0};
}  // namespace

TSQLiteReadPool::TSQLiteReadPool(std::string databaseFile) : FDatabaseFile(std::move(databaseFile)) {}

TSQLiteReadPool::~TSQLiteReadPool() {
    // A lease shares ownership of its pool, so none is outstanding here and no lock is needed.
    // After Close the list is empty and nothing is subtracted twice.
    GIdleReadConnections -= FIdle.size();
}

TSQLiteReadPool::TFileIdentity TSQLiteReadPool::CurrentFile() const {
    struct stat status {};
    if (::stat(FDatabaseFile.c_str(), &status) != 0) return {0, 0};
    return {uint64_t(status.st_dev), uint64_t(status.st_ino)};
}

std::unique_ptr<TSQLiteReadPool::TLease> TSQLiteReadPool::Acquire(
    const std::shared_ptr<TSQLiteReadPool>& pool) {
    // Taken before a connection is opened, so that a file replaced meanwhile is taken for the old
    // one and the connection is not kept.
    const TFileIdentity file = pool->CurrentFile();
    std::unique_ptr<TSQLiteConnection> connection;
    // Filled under the lock but emptied after it, so that closing files does not hold up other
    // threads.
    std::vector<TIdle> stale;
    {
        std::lock_guard lock(pool->FLock);
        if (pool->FClosed) throw Exception(Format("Database %s is not open", pool->FDatabaseFile));
        // Takes the most recently returned connection first and stops at the first match. Each one
        // removed leaves the shared count, whether it is reused or dropped.
        while (!pool->FIdle.empty() && !connection) {
            TIdle idle = std::move(pool->FIdle.back());
            pool->FIdle.pop_back();
            --GIdleReadConnections;
            // An inode of zero means the file could not be examined. Without that test two failed
            // lookups would compare equal and a connection to a missing file would be reused.
            if (idle.File == file && file.second != 0)
                connection = std::move(idle.Connection);
            else
                stale.push_back(std::move(idle));
        }
        // Counted in the same locked section as the closed check and before any opening, so
        // OpenCount includes a connection still being opened.
        ++pool->FLeased;
    }
    stale.clear();
    if (!connection) {
        try {
            connection = std::make_unique<TSQLiteConnection>();
            connection->Open(pool->FDatabaseFile, {CDefaultSQLitePragmas.front()},
                             SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
        } catch (...) {
            // No lease exists yet whose destructor would lower the count, so a failed opening
            // takes it back here.
            std::lock_guard lock(pool->FLock);
            --pool->FLeased;
            throw;
        }
    }
    // From here the lease owns the connection: if beginning the transaction throws, its destructor
    // returns the connection and lowers the leased count. Plain new is used because the
    // constructor is private and make_unique cannot reach it.
    std::unique_ptr<TLease> lease(new TLease(pool, std::move(connection), file));
    lease->FSnapshot = std::make_unique<TSQLiteTransaction>(lease->Connection());
    return lease;
}

TSQLiteReadPool::TLease::TLease(std::shared_ptr<TSQLiteReadPool> pool,
                                std::unique_ptr<TSQLiteConnection> connection, TFileIdentity file)
    : FPool(std::move(pool)), FConnection(std::move(connection)), FFile(file) {}

TSQLiteReadPool::TLease::~TLease() {
    // Ended by hand, because members are destroyed only after this body, when the connection has
    // already been given back.
    FSnapshot.reset();
    // A read left open (a statement not finalized, a failed rollback) is not handed on.
    if (FConnection->Handle() && !sqlite3_get_autocommit(FConnection->Handle())) FConnection->Close();
    FPool->Release(std::move(FConnection), FFile);
}

void TSQLiteReadPool::Release(std::unique_ptr<TSQLiteConnection> connection, TFileIdentity file) {
    // Done before taking the lock, while the connection still belongs to this thread alone.
    if (connection->Connected()) sqlite3_db_release_memory(connection->Handle());
    std::lock_guard lock(FLock);
    --FLeased;
    // With four idle connections already in the pool, a fifth is refused. It is destroyed with the
    // parameter, after the lock guard has gone.
    if (!connection->Connected() || FClosed || FIdle.size() >= CSQLiteReadPoolIdle ||
        GIdleReadConnections >= CSQLiteReadPoolsIdle)
        return;  // closed as it goes
    FIdle.push_back({std::move(connection), file});
    ++GIdleReadConnections;
}

void TSQLiteReadPool::Close() {
    // Declared outside the locked block so that the connections close after the lock is released.
    // The flag is set in the same block as the swap, so a later Release cannot refill the list.
    std::vector<TIdle> idle;
    {
        std::lock_guard lock(FLock);
        FClosed = true;
        idle.swap(FIdle);
        GIdleReadConnections -= idle.size();
    }
}

bool TSQLiteReadPool::Closed() const {
    std::lock_guard lock(FLock);
    return FClosed;
}

size_t TSQLiteReadPool::IdleCount() const {
    std::lock_guard lock(FLock);
    return FIdle.size();
}

size_t TSQLiteReadPool::OpenCount() const {
    std::lock_guard lock(FLock);
    return FIdle.size() + FLeased;
}

size_t TSQLiteReadPool::IdleInAllPools() {
    return GIdleReadConnections;
}

// --- TSQLiteRowCursor ----------------------------------------------------------------------------

TSQLiteRowCursor::TSQLiteRowCursor(const std::string& databaseFile, const std::string& sql, bool count)
    : FSnapshot(std::make_unique<TSQLiteReadSnapshot>(databaseFile)) {
    Open(FSnapshot->Connection(), sql, count);
}

TSQLiteRowCursor::TSQLiteRowCursor(TSQLiteConnection& connection, const std::string& sql, bool count) {
    Open(connection, sql, count);
}

TSQLiteRowCursor::TSQLiteRowCursor(const std::shared_ptr<TSQLiteReadPool>& pool, const std::string& sql,
                                   bool count)
    : FLease(TSQLiteReadPool::Acquire(pool)) {
    Open(FLease->Connection(), sql, count);
}

void TSQLiteRowCursor::Open(TSQLiteConnection& connection, const std::string& sql, bool count) {
    if (count) {
        // Sql is wrapped as a subquery, so it must be a single SELECT without a closing semicolon.
        // The query runs through once just for the count, and this statement is finalized at the
        // end of the block.
        TSQLiteStatement count(connection, "SELECT COUNT(*) FROM (" + sql + ")");
        if (count.Step()) FCount = size_t(count.ColumnInt64(0));
    }
    FStatement = std::make_unique<TSQLiteStatement>(connection, sql);
    for (int i = 0; i < FStatement->ColumnCount(); ++i) FFieldNames.push_back(FStatement->ColumnName(i));
    FRow.resize(FFieldNames.size());
    // Loads the first row, so a new cursor stands on a row or is already at Eof.
    Next();
}

int TSQLiteRowCursor::FieldIndex(const std::string& name) const {
    return FieldIndexOf(FFieldNames, name);
}

void TSQLiteRowCursor::First() {
    FStatement->Reset();
    // Cleared before Next, which would otherwise return without stepping.
    FEof = false;
    Next();
}

void TSQLiteRowCursor::Next() {
    // Stepping a finished SQLite statement can start it over, so the flag blocks further steps. At
    // the end the row buffer still holds the last row's values; only Eof tells that they are
    // spent.
    if (FEof) return;
    if (FStatement->Step())
        ReadRow(*FStatement, FRow);
    else
        FEof = true;
}

namespace {
// Nulls, then numbers by value, then texts.
int CompareSQLValues(const TSQLValue& a, const TSQLValue& b, bool ignoreCase) {
    auto rank = [](const TSQLValue& v) { return std::holds_alternative<std::monostate>(v) ? 0
                                                : std::holds_alternative<std::string>(v)  ? 2
                                                                                          : 1; };
    const int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    if (ra == 0) return 0;
    if (ra == 2) {
        const auto& sa = std::get<std::string>(a);
        const auto& sb = std::get<std::string>(b);
        const int c = ignoreCase ? CompareText(sa, sb) : sa.compare(sb);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    auto number = [](const TSQLValue& v) {
        return std::holds_alternative<int64_t>(v) ? double(std::get<int64_t>(v)) : std::get<double>(v);
    };
    // Two integers are compared as such because a double is exact only up to 2^53:
    // 9007199254740993 and 9007199254740992 would come out equal. An integer against a real does
    // go through double.
    if (std::holds_alternative<int64_t>(a) && std::holds_alternative<int64_t>(b)) {
        const int64_t ia = std::get<int64_t>(a), ib = std::get<int64_t>(b);
        return ia < ib ? -1 : ia > ib ? 1 : 0;
    }
    const double da = number(a), db = number(b);
    return da < db ? -1 : da > db ? 1 : 0;
}
}  // namespace

// "Name:DN;Id" sorts by Name descending without regard to case, then by Id ascending. All entries
// are parsed before anything changes, so an unknown field raises with the rows, the stored text
// and the cursor as they were.
void TSQLiteRows::SetIndexFieldNames(const std::string& names) {
    struct TKey {
        int Field;
        bool Descending;
        bool IgnoreCase;
    };
    std::vector<TKey> keys;
    size_t start = 0;
    // Start moves one past each separator, so it exceeds the size after the last entry and ends
    // the loop, for an empty text too. Empty entries are skipped.
    while (start <= names.size()) {
        size_t end = names.find(';', start);
        if (end == std::string::npos) end = names.size();
        const std::string entry = Trim(names.substr(start, end - start));
        start = end + 1;
        if (entry.empty()) continue;
        const size_t colon = entry.find(':');
        const std::string field = Trim(entry.substr(0, colon));
        const std::string options = colon == std::string::npos ? std::string() : UpperCase(entry.substr(colon + 1));
        const int index = FieldIndex(field);
        if (index < 0) throw Exception(Format("Field '%s' not found", field));
        // Only D and N are looked for; ascending is simply the absence of D, so "AD" sorts
        // descending.
        keys.push_back({index, options.find('D') != std::string::npos, options.find('N') != std::string::npos});
    }
    FIndexFieldNames = names;
    if (!keys.empty())
        std::stable_sort(FRows.begin(), FRows.end(), [&](const auto& a, const auto& b) {
            for (const TKey& key : keys) {
                const int c = CompareSQLValues(a[size_t(key.Field)], b[size_t(key.Field)], key.IgnoreCase);
                // D reverses the whole comparison, so nulls then come last. Equal values pass to
                // the next key, and rows equal in all keys must give false, as the sort needs a
                // strict order.
                if (c != 0) return key.Descending ? c > 0 : c < 0;
            }
            return false;
        });
    FCurrent = 0;
}

int TSQLiteRows::FieldIndex(const std::string& name) const {
    return FieldIndexOf(FFieldNames, name);
}

bool TSQLiteRows::CurrentDouble(int field, double& value) const {
    // The range check also takes the -1 of an unknown field, so a FieldIndex result can be passed
    // unchecked. On false the output is left untouched, and text is not parsed here, unlike in
    // AsDouble.
    if (field < 0 || field >= FieldCount() || Eof()) return false;
    const TSQLValue& v = Value(field);
    if (auto* d = std::get_if<double>(&v)) {
        value = *d;
        return true;
    }
    if (auto* i = std::get_if<int64_t>(&v)) {
        value = double(*i);
        return true;
    }
    return false;
}

int64_t SQLValueAsInt64(const TSQLValue& v) {
    if (auto* i = std::get_if<int64_t>(&v)) return *i;
    // The fraction is cut toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (auto* d = std::get_if<double>(&v)) return int64_t(*d);
    if (auto* s = std::get_if<std::string>(&v)) {
        int64_t result = 0;
        return TryStrToInt64(*s, result) ? result : 0;
    }
    return 0;
}

double SQLValueAsDouble(const TSQLValue& v) {
    if (auto* i = std::get_if<int64_t>(&v)) return double(*i);
    if (auto* d = std::get_if<double>(&v)) return *d;
    // Reads the number at the start of the text and ignores the rest, so "12 kg" gives 12; with no
    // number there the result is 0.
    if (auto* s = std::get_if<std::string>(&v)) return std::strtod(s->c_str(), nullptr);
    return 0;
}

int64_t TSQLiteRows::AsInt64(int field) const {
    return SQLValueAsInt64(Value(field));
}

double TSQLiteRows::AsDouble(int field) const {
    return SQLValueAsDouble(Value(field));
}

std::string TSQLiteRows::AsString(int field) const { return SQLValueAsString(Value(field)); }

// A null gives the same empty string as an empty text; IsNull tells them apart.
std::string SQLValueAsString(const TSQLValue& v) {
    if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    if (auto* d = std::get_if<double>(&v)) return FloatToStrInvariant(*d);
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    return {};
}

}  // namespace varno
