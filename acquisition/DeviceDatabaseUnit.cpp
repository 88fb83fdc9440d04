/*
 * Keeps one SQLite file per device, with a statistic table holding one row per data time, fed by
 * live polls and by archive downloads. A polled row passes StorePoll, which decides whether it is
 * due and fixes its timestamp, and goes through a cached prepared insert on the store's own
 * connection. A downloaded row first gets its calculated values and then goes to the active
 * download session, or without one to the store's connection. The read pool, cursors and download
 * sessions open connections of their own on the same file, while queries and backups use the
 * store's. Initialize must succeed before anything can be stored or read, and Close ends the
 * store's use.
 */
#include "acquisition/DeviceDatabaseUnit.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"
#include "model/CalculatedDoubleParameterUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceUnit.h"
#include "model/ParameterUnit.h"
#include "model/formula/CommonCalculationFunctionsUnit.h"

namespace varno {

// --- TDeviceInsertCache --------------------------------------------------------------------------

void TDeviceInsertCache::Prepare(TSQLiteConnection& connection, const std::vector<std::string>& columns) {
    // The order of columns becomes the binding order: Insert puts values[i] into the i-th column
    // named here, so the caller must build both lists in the same sequence.
    std::string names;
    std::string marks;
    for (const auto& column : columns) {
        names += Format("[%s], ", column);
        marks += "?, ";
    }
    // Cuts the last ", " from both lists. The test matters because size() - 2 on an empty string
    // would wrap round to a huge length.
    if (!columns.empty()) {
        names.resize(names.size() - 2);
        marks.resize(marks.size() - 2);
    }
    // The old statement is finalized before the new one is prepared, so the cache never holds two
    // at once.
    FStatement.reset();
    // OR IGNORE together with the unique index on DataDateTime means that the first row stored for
    // a moment stays and a later one for the same moment is dropped without an error.
    FStatement = std::make_unique<TSQLiteStatement>(
        connection, Format("INSERT OR IGNORE INTO [%s] (%s) VALUES (%s)", CStatisticTableName, names, marks));
    // WriteToDatabaseRealTime sizes its value list by this count.
    ValueCount = columns.size();
    FHandle = connection.Handle();
}

// Expects one value per prepared column. Nulls are bound explicitly too, because resetting an
// SQLite statement keeps its old bindings and a skipped column would repeat the value of the
// previous row.
void TDeviceInsertCache::Insert(const std::vector<TRowValue>& values) {
    TSQLiteStatement& statement = *FStatement;
    statement.Reset();
    for (size_t i = 0; i < values.size(); ++i) {
        // SQLite numbers its parameters from 1, the vector from 0.
        const int index = int(i) + 1;
        switch (values[i].Kind) {
            case TRowValue::TKind::Null: statement.BindNull(index); break;
            case TRowValue::TKind::Integer: statement.Bind(index, values[i].Integer); break;
            case TRowValue::TKind::Text: statement.Bind(index, std::string_view(values[i].Text)); break;
        }
    }
    statement.Execute();
}

// --- Calculated parameters over stored rows ------------------------------------------------------

namespace {
// Parameter's formula compiled against Squire; an uncompiled expression when the text is at fault.
TBindingExpression SquireExpression(const TCalculatedParameter& parameter, IFormulaScope& squire) {
    TBindingExpression expression(PrepareSquireExpression(parameter));
    TFormulaScopes scopes;
    if (GCommonCalculationFunctions) scopes.emplace_back("CCF", GCommonCalculationFunctions.get());
    scopes.emplace_back("Squire", &squire);
    try {
        expression.Compile(scopes);
    } catch (const EFormulaError&) {
        // Not compiled: every row of it counts as failed.
    }
    // The expression was compiled against the caller's squire. Both callers declare the squire
    // before the expression, so it is destroyed after it; keep that order.
    return expression;
}

// Literals are pasted in as they are, so they must already be valid SQL: {m, 1.5} and {c, NULL}
// give "[m] = 1.5, [c] = NULL". At least one field is needed, or SET would have nothing to assign.
std::string UpdateStatisticSQL(const TFieldDataArray& fields, int64_t rowId) {
    std::string list;
    for (const auto& [column, literal] : fields) list += Format("[%s] = %s, ", column, literal);
    if (list.size() >= 2) list.resize(list.size() - 2);
    return Format("UPDATE [%s] SET %s WHERE (rowid = %d)", CStatisticTableName, list, rowId);
}

// Returned with its quotes, which is the form that the UPDATE and INSERT builders paste in and
// BindLiteral takes apart again.
std::string CalculationErrorLiteral() {
    return Format("'%s'", _RSFormulaCalculationError());
}
}  // namespace

// Works through the parameters in the device's order and hands each formula the source fields plus
// the results so far, so a formula can build on a parameter before it but not on one after it.
// Each parameter adds at most one pair: its measure on success or its comment on failure. The
// other column is then missing from the insert and ends up NULL.
std::vector<std::pair<std::string, std::string>> CalculateInternalCalculatedParametersValues(
    TDevice& device, const std::vector<std::pair<std::string, std::string>>& fields) {
    std::vector<std::pair<std::string, std::string>> calculated;
    for (auto* parameter : device.InternalCalculatedParameters()) {
        TCalculatedParameterSquire squire;
        bool ok = false;
        double value = 0;
        try {
            squire.Prepare(parameter->Variables, fields, calculated, parameter);
            const TBindingExpression expression = SquireExpression(*parameter, squire);
            const TFormulaResult result = expression.Calculate();
            ok = result.Ok();
            value = result.Value;
        } catch (const std::exception&) {
            // Anything thrown while preparing or calculating counts as a failed formula. Only this
            // parameter gets the error text, and the rest of the row is still stored.
            ok = false;
        }
        if (ok) {
            // A calculated parameter that is not a double adds nothing when its formula succeeds.
            if (auto* d = dynamic_cast<const IDoubleParameter*>(parameter))
                calculated.emplace_back(parameter->MeasureFieldName(), SQLDoubleLiteral(value, d->GetDecimal()));
        } else {
            calculated.emplace_back(parameter->CommentFieldName(), CalculationErrorLiteral());
        }
    }
    return calculated;
}

// Rewrites stored rows from "from" to "to", both included, in one full pass per parameter. Each
// pass has its own transaction, so a failure in a later parameter leaves the earlier ones already
// rewritten.
void RecalculateCalculatedParameters(TDevice& device, int64_t from, int64_t to,
                                     const std::function<void(int)>& progress) {
    if (device.CalculatedParameters().empty()) return;
    const std::vector<TParameter*> parameters = device.Parameters();
    for (auto* parameter : device.InternalCalculatedParameters()) {
        const auto* d = dynamic_cast<const IDoubleParameter*>(parameter);
        if (!d) continue;
        // Read afresh for every parameter, so that a formula over another calculated parameter
        // sees the values just rewritten.
        auto query = device.Store().QueryStatistic(parameters, from, to, false, false, true, false);
        // The row id ties each UPDATE to the row that the query stands on.
        const int rowIdField = query->FieldIndex("rowid");
        TCalculatedDoubleParameterSquire squire;
        // Prepared once for the whole pass: the squire works on the query itself, so moving the
        // query to the next row is what gives the next Calculate its values.
        squire.Prepare(parameter->Variables, *query, parameter);
        const TBindingExpression expression = SquireExpression(*parameter, squire);
        const std::string measure = parameter->MeasureFieldName();
        const std::string comment = parameter->CommentFieldName();
        const size_t count = query->RecordCount();
        // The polling thread's inserts wait, so that none lands in this transaction.
        std::lock_guard lock(device.Store().FDConnection().Lock());
        // All updates of one parameter are committed together, which spares a sync per row. An
        // exception leaves the loop before Commit is reached.
        TSQLiteTransaction transaction(device.Store().FDConnection());
        for (query->First(); !query->Eof(); query->Next()) {
            const TFormulaResult result = expression.Calculate();
            std::vector<std::pair<std::string, std::string>> pairs;
            if (result.Ok()) {
                // Both columns are written in either case, so that an error text from an earlier
                // run does not stay beside a new value, nor an old value beside a new error.
                pairs = {{measure, SQLDoubleLiteral(result.Value, d->GetDecimal())}, {comment, "NULL"}};
            } else {
                pairs = {{measure, "NULL"}, {comment, CalculationErrorLiteral()}};
            }
            // ExecuteSQL takes the connection lock that this thread already holds, so that lock
            // has to be recursive.
            device.Store().ExecuteSQL(UpdateStatisticSQL(pairs, query->AsInt64(rowIdField)));
            // Percent of the current parameter's rows: the first of three gives 33, the last 100,
            // and the next parameter starts again from the beginning. The callback runs with the
            // connection locked and the transaction open, so it should be quick.
            if (progress) progress(int(std::lround(double(query->RecNo() + 1) / double(count) * 100.0)));
        }
        transaction.Commit();
    }
}

bool AtLeastOneInternalCalculatedParameter(const TDevice& device) {
    return device.AtLeastOneInternalCalculatedParameter();
}

// --- The store ------------------------------------------------------------------------------------

namespace {

// Three locks share the work. The connection's lock guards statements on the store's connection,
// FReadPoolLock the pool pointer, and FFirstStoredLock the statement of FirstStoredTime. Close,
// the syncs and the checkpoint also take the device's lock.
class TDeviceStore : public IDeviceStore {
public:
    // The connection object exists from the start but is not open, so Connected is false until a
    // file has been opened.
    explicit TDeviceStore(TDevice& device) : FDevice(device), FConnection(std::make_unique<TSQLiteConnection>()) {}
    // Readers may still hold the pool through their shared pointers, so it is closed explicitly
    // and not just released.
    ~TDeviceStore() override { ReplaceReadPool(nullptr); }

    TSQLiteConnection& FDConnection() override { return *FConnection; }
    // The pointer is tested first because Close destroys the connection object.
    bool Connected() const override { return FConnection && FConnection->Connected(); }
    std::shared_ptr<TSQLiteReadPool> ReadPool() override;
    void Initialize() override;
    void OpenAhead() override;
    void ExecuteSQL(const std::string& sql) override;
    void Close() override;
    bool SyncLog() override;
    void CheckpointWithoutSync() override;
    bool SyncFile() override;
    void AddChannelColumn(const TChannel& channel) override;
    void AddParameterColumns(const TParameter& parameter) override;
    void RenameObjectColumns(const TGUID& from, const TGUID& to) override;
    bool StorePoll() override;
    bool TimeToWriteToDatabase() override;
    TDateTime NextDatabaseWrite() const override { return FNextDatabaseWrite; }
    void SetNextDatabaseWrite(TDateTime value) override { FNextDatabaseWrite = value; }
    void WriteToDatabaseRealTime() override;
    void WriteToDatabaseDownload(int64_t dataDateTime, const TFieldDataArray& fields,
                                 int32_t dataSource) override;
    std::string SelectStatisticSQL(const std::vector<TParameter*>& parameters, int64_t from, int64_t to,
                                   bool insertDateTime, bool dataSource, bool measures, bool comments) const override;
    int64_t FirstStoredTime(int64_t from, int64_t to) override;
    std::unique_ptr<TStatisticQuery> QueryStatistic(const std::vector<TParameter*>& parameters, int64_t from,
                                                    int64_t to, bool insertDateTime, bool dataSource, bool measures,
                                                    bool comments) override;
    std::unique_ptr<TStatisticCursor> OpenStatisticCursor(const std::vector<TParameter*>& parameters, int64_t from,
                                                          int64_t to) override;
    TFieldDataArray CalculateInternalCalculatedParametersValues(const TFieldDataArray& fields) override {
        return varno::CalculateInternalCalculatedParametersValues(FDevice, fields);
    }
    void RecalculateCalculatedParameters(int64_t from, int64_t to,
                                         const std::function<void(int)>& progress) override {
        varno::RecalculateCalculatedParameters(FDevice, from, to, progress);
    }
    std::unique_ptr<TSQLiteBackup> CreateFDSQLiteBackup() override;
    std::unique_ptr<IDeviceDownloadSession> BeginDownloadSession() override;

private:
    void CreateStatisticTable();
    void CreateStatisticIndex();
    void AddColumn(const std::string& schema);
    // Closes the pool in use, whose reads in flight may outlive it, and puts Pool in its place.
    void ReplaceReadPool(std::shared_ptr<TSQLiteReadPool> pool);
    std::string DownloadInsertSQL(int64_t dataDateTime, const TFieldDataArray& fields,
                                  const TFieldDataArray& calculated, int32_t dataSource) const;

    TDevice& FDevice;
    // Declared before the insert cache and FFirstStored, so it is destroyed after them: prepared
    // statements have to be finalized before their connection closes.
    std::unique_ptr<TSQLiteConnection> FConnection;
    std::unique_ptr<TDeviceInsertCache> FInsertCache;
    // Used by the wspEveryX pattern alone. The initial zero lies before any real data time, so the
    // first poll is written at once.
    TDateTime FNextDatabaseWrite = 0;
    // Replaced at every open (a driver's thread may open again), read on any thread.
    std::mutex FReadPoolLock;
    std::shared_ptr<TSQLiteReadPool> FReadPool;
    // FirstStoredTime's statement, prepared once per open connection (a web chart asks at every
    // request) and finalized before the connection closes.
    std::mutex FFirstStoredLock;
    std::unique_ptr<TSQLiteStatement> FFirstStored;
    // The connection handle that FFirstStored was prepared on; a different handle means that the
    // database was opened again and the statement must be prepared anew.
    sqlite3* FFirstStoredOn = nullptr;
};

// Column definitions of the table: a measure column only for a numeric parameter.
std::string MeasureFieldSQLSchema(const TParameter& parameter) {
    // The names are declared REAL and INT64, to which SQLite gives real and integer affinity. The
    // polled insert relies on the first, as it binds doubles as text.
    if (dynamic_cast<const IDoubleParameter*>(&parameter))
        return Format("[%s] REAL", parameter.MeasureFieldName());
    if (dynamic_cast<const IIntegerParameter*>(&parameter))
        return Format("[%s] INT64", parameter.MeasureFieldName());
    // An empty schema tells the caller that the parameter has only a comment column; it must be
    // tested before it is put into a statement.
    return {};
}

std::string CommentFieldSQLSchema(const std::string& commentFieldName) {
    return Format("[%s] TEXT", commentFieldName);
}

}  // namespace

void TDeviceStore::ReplaceReadPool(std::shared_ptr<TSQLiteReadPool> pool) {
    std::shared_ptr<TSQLiteReadPool> old;
    {
        // Only the exchange happens under the lock. The old pool is closed after it is released,
        // so threads calling ReadPool do not wait for that.
        std::lock_guard lock(FReadPoolLock);
        old = std::exchange(FReadPool, std::move(pool));
    }
    if (old) old->Close();
}

// The caller gets a share of its own, so the pool object stays alive while it is in use even when
// the store replaces it meanwhile.
std::shared_ptr<TSQLiteReadPool> TDeviceStore::ReadPool() {
    std::lock_guard lock(FReadPoolLock);
    if (!FReadPool) throw Exception(Format("Database %s is not open", FDevice.DatabaseFile()));
    return FReadPool;
}

void TDeviceStore::Close() {
    TDeviceLock lock(FDevice);
    // First, so that no connection of its own is left on the file when it is deleted or replaced.
    ReplaceReadPool(nullptr);
    // Both prepared statements go before the connection they belong to.
    FInsertCache.reset();
    {
        // FirstStoredTime uses this statement under its own lock and without the device's, so the
        // device lock alone would not keep the two apart.
        std::lock_guard statement(FFirstStoredLock);
        FFirstStored.reset();
    }
    // The object itself goes, not just the open file. Initialize and OpenAhead dereference it, so
    // they must not be called after Close.
    FConnection.reset();
}

// The device lock keeps Close from destroying the connection between the test and the sync. False
// also means that no database is open.
bool TDeviceStore::SyncLog() {
    TDeviceLock lock(FDevice);
    return Connected() && FConnection->SyncLog();
}

bool TDeviceStore::SyncFile() {
    TDeviceLock lock(FDevice);
    return Connected() && FConnection->SyncDatabase();
}

void TDeviceStore::CheckpointWithoutSync() {
    TDeviceLock lock(FDevice);
    if (!Connected()) return;
    try {
        // The log is only shortened ahead of time here, so a failure is not passed on to the
        // caller.
        FConnection->CheckpointWithoutSync();
    } catch (const ESQLiteError&) {
        // The close copies the log with its own syncs.
    }
}

// Can be called again on an open store: whatever was prepared or pooled for the earlier opening is
// dropped first, then the file is opened, its table made if missing, and a new pool set up.
void TDeviceStore::Initialize() {
    std::lock_guard lock(FConnection->Lock());
    FInsertCache.reset();
    const std::string file = FDevice.DatabaseFile();
    // The reads of the file opened before go to connections of their own.
    ReplaceReadPool(nullptr);
    {
        std::lock_guard statement(FFirstStoredLock);
        FFirstStored.reset();
    }
    try {
        // Built on the first call and shared by all devices' stores; C++ runs the initialization
        // of a local static once, even when several threads arrive together.
        static const std::vector<std::string> pragmas = [] {
            std::vector<std::string> all = CDefaultSQLitePragmas;
            all.push_back(Format("PRAGMA cache_size = %d", CDeviceCachePages));
            return all;
        }();
        FConnection->Open(file, pragmas);
        ::chmod(file.c_str(), 0666);
        // The current channels and parameters shape only a new table. In an existing one, columns
        // for objects added later come from AddChannelColumn and AddParameterColumns.
        if (!FConnection->TableExists(CStatisticTableName)) {
            // One transaction: a new file is written and synced once.
            TSQLiteTransaction transaction(*FConnection);
            CreateStatisticTable();
            CreateStatisticIndex();
            transaction.Commit();
        }
        // Set last, once the table exists. Until then ReadPool throws, so no reader can meet a
        // file without its table.
        ReplaceReadPool(std::make_shared<TSQLiteReadPool>(file));
    } catch (...) {
        // A half-opened database would fail every store; without one the device polls on.
        FConnection->Close();
        // The caller learns of the failure, while Connected is false and WriteToDatabaseRealTime
        // and ExecuteSQL turn into no-ops.
        throw;
    }
}

void TDeviceStore::OpenAhead() {
    std::lock_guard lock(FConnection->Lock());
    FConnection->OpenAhead(FDevice.DatabaseFile());
}

void TDeviceStore::CreateStatisticTable() {
    // Three fixed columns and the device's comment come first, then each channel's comment
    // followed by its parameters. No primary key is declared: updates and queries address rows by
    // SQLite's implicit rowid.
    std::string list = Format("[%s] INT64, ", "InsertDateTime") + Format("[%s] INT64, ", "DataDateTime") +
                       Format("[%s] INTEGER, ", "DataSource") + Format("[%s] TEXT, ", FDevice.CommentFieldName());
    for (const auto& channel : FDevice.Channels) {
        list += CommentFieldSQLSchema(channel->CommentFieldName()) + ", ";
        for (const auto& parameter : channel->Parameters) {
            if (const std::string schema = MeasureFieldSQLSchema(*parameter); !schema.empty())
                list += schema + ", ";
            list += CommentFieldSQLSchema(parameter->CommentFieldName()) + ", ";
        }
    }
    // The device's comment column is always there, so the list is never empty and a trailing ", "
    // is always present to cut.
    list.resize(list.size() - 2);
    ExecuteSQL(Format("CREATE TABLE [%s] (%s)", CStatisticTableName, list));
}

void TDeviceStore::CreateStatisticIndex() {
    // This index is what makes INSERT OR IGNORE drop a second row for the same moment. It also
    // lets SQLite find a time range without scanning the table.
    ExecuteSQL(Format("CREATE UNIQUE INDEX IF NOT EXISTS [%s] ON [%s] ([%s] ASC)", "idDataDateTime",
                      CStatisticTableName, "DataDateTime"));
}

void TDeviceStore::ExecuteSQL(const std::string& sql) {
    // Without an open database this does nothing and reports nothing, so column changes and
    // downloaded rows are skipped silently.
    if (!Connected()) return;
    std::lock_guard lock(FConnection->Lock());
    FConnection->ExecSQL(sql);
}

void TDeviceStore::AddColumn(const std::string& schema) {
    // Rows already stored read as NULL in the added column.
    ExecuteSQL(Format("ALTER TABLE [%s] ADD COLUMN %s", CStatisticTableName, schema));
}

void TDeviceStore::AddChannelColumn(const TChannel& channel) {
    AddColumn(CommentFieldSQLSchema(channel.CommentFieldName()));
}

void TDeviceStore::AddParameterColumns(const TParameter& parameter) {
    // A parameter without a numeric value has no measure column; an empty schema is no statement.
    if (const std::string schema = MeasureFieldSQLSchema(parameter); !schema.empty()) AddColumn(schema);
    AddColumn(CommentFieldSQLSchema(parameter.CommentFieldName()));
}

void TDeviceStore::RenameObjectColumns(const TGUID& from, const TGUID& to) {
    if (!Connected()) return;
    std::lock_guard lock(FConnection->Lock());
    // The names are collected in a block of their own so that the reading statement is finalized
    // before the table is altered; a pending read could make SQLite refuse the change.
    std::vector<std::string> columns;
    {
        TSQLiteStatement info(*FConnection, Format("PRAGMA table_info([%s])", CStatisticTableName));
        while (info.Step()) columns.push_back(info.ColumnText(1));
    }
    // The prepared insert names the old columns.
    FInsertCache.reset();
    // Measure and comment are renamed together, so a failure between the two is not committed with
    // half of the object's columns under the new GUID.
    TSQLiteTransaction transaction(*FConnection);
    for (const char* suffix : {"__measure", "__comment"}) {
        const std::string old = from.ToString() + suffix;
        // Channels, devices and parameters without a numeric value have no measure column, so a
        // missing name is normal and is passed over.
        if (std::find(columns.begin(), columns.end(), old) == columns.end()) continue;
        FConnection->ExecSQL(Format("ALTER TABLE [%s] RENAME COLUMN [%s] TO [%s]", CStatisticTableName, old,
                                    to.ToString() + suffix));
    }
    transaction.Commit();
}

bool TDeviceStore::StorePoll() {
    // The order counts: TimeToWriteToDatabase also moves the next write time and sets the database
    // timestamp, so it is asked once per poll and only for a device that keeps statistics. True
    // means that a row was due; it may still have been ignored as a duplicate or skipped without a
    // database.
    if (!FDevice.Statisticable() || !TimeToWriteToDatabase()) return false;
    WriteToDatabaseRealTime();
    return true;
}

bool TDeviceStore::TimeToWriteToDatabase() {
    if (!FDevice.WriteStatistic) return false;
    // Whole seconds, compared as Unix ms: day fractions of equal moments need not be equal.
    const int64_t t = int64_t(std::llround(double(FDevice.CurrentDataTimestamp()) / 1000.0)) * 1000;
    // A poll answers for the span from t up to but not including tEnd, so a write moment that
    // falls before the next poll is served by this one.
    const int64_t tEnd = t + int64_t(std::llround(double(FDevice.PollPeriod) / 1000.0)) * 1000;
    switch (FDevice.WriteStatisticPattern) {
        case TDevice::TWriteStatisticPattern::wspAll:
            return true;
        // Say t is 100000 ms, the poll period 5000 and the next write 103000. Then tEnd is 105000,
        // so the row is written with timestamp 103000, and a write period of 60000 moves the next
        // write to 163000. The poll at 105000 ends at 110000 and writes nothing.
        case TDevice::TWriteStatisticPattern::wspEveryX: {
            const int64_t next = DateTimeToUnixMs(FNextDatabaseWrite);
            if (tEnd <= next) return false;
            // Normally the planned moment, which keeps the rows evenly spaced. After a pause the
            // poll time is later and wins: with 163000 planned and a poll at 200000, the row gets
            // 200000 and the missed moments are not filled in.
            FDevice.SetDatabaseTimestamp(std::max(next, t));
            FNextDatabaseWrite = UnixMsToDateTime(
                int64_t(std::llround(double(FDevice.DatabaseTimestamp() + FDevice.WriteStatisticPeriod) /
                                     1000.0)) *
                1000);
            return true;
        }
        case TDevice::TWriteStatisticPattern::wspBySchedule: {
            bool result = false;
            // There is no early exit, because each active schedule has to be moved on. One poll
            // stores at most one row: when several schedules are due, the timestamp of the one
            // nearest the front of the list remains, as the loop runs from the back.
            for (size_t i = FDevice.WriteStatisticSchedule.size(); i > 0; --i) {
                TSchedule& schedule = *FDevice.WriteStatisticSchedule[i - 1];
                if (!schedule.Active) continue;
                // A schedule without an upcoming moment cannot be due yet; it only gets its next
                // one below.
                if (!IsNoDateTime(schedule.Upcoming)) {
                    const int64_t upcoming = DateTimeToUnixMs(schedule.Upcoming);
                    if (tEnd > upcoming) {
                        FDevice.SetDatabaseTimestamp(upcoming);
                        result = true;
                    }
                }
                // Done whether or not the schedule was due, but after the comparison, which needs
                // the old moment.
                schedule.SetNextUpcoming();
            }
            return result;
        }
    }
    return false;
}

namespace {
// Builds the two halves of an INSERT in step: adding (a, 1) and (b, NULL) gives "[a], [b]" and "1,
// NULL" after Finish.
struct TColumnList {
    std::string Columns;
    std::string Values;
    void Add(const std::string& column, const std::string& value) {
        Columns += Format("[%s], ", column);
        Values += value + ", ";
    }
    // To be called once, after the last Add; another call would cut two characters of real
    // content.
    void Finish() {
        if (Columns.size() >= 2) Columns.resize(Columns.size() - 2);
        if (Values.size() >= 2) Values.resize(Values.size() - 2);
    }
};
}  // namespace

namespace {
// Column identities of a polled row after the three fixed ones: the device, then each channel
// and its parameters (measure before comment).
void BuildLayout(const TDevice& device, std::vector<std::pair<TGUID, uint8_t>>& layout) {
    // Compared with the cached layout at every stored poll, so adding, removing, reordering or
    // re-identifying a channel or parameter leads to a new insert statement. The flag is 1 for a
    // measure and 0 for a comment. The sequence must match the column and value loops of
    // WriteToDatabaseRealTime.
    layout.clear();
    layout.emplace_back(device.GUID, 0);
    for (const auto& channel : device.Channels) {
        layout.emplace_back(channel->GUID(), 0);
        for (const auto& parameter : channel->Parameters) {
            if (dynamic_cast<const IDoubleParameter*>(parameter.get()) ||
                dynamic_cast<const IIntegerParameter*>(parameter.get()))
                layout.emplace_back(parameter->GUID(), 1);
            layout.emplace_back(parameter->GUID(), 0);
        }
    }
}

// An empty text is stored as NULL, so a comment column is filled only when there is something to
// report.
void SetText(TRowValue& value, const std::string& text) {
    if (text.empty()) {
        value.Kind = TRowValue::TKind::Null;
    } else {
        value.Kind = TRowValue::TKind::Text;
        value.Text = text;
    }
}
}  // namespace

void TDeviceStore::WriteToDatabaseRealTime() {
    // One prepared statement per table structure, with bound values.
    if (!Connected()) return;
    std::lock_guard lock(FConnection->Lock());
    if (!FInsertCache) FInsertCache = std::make_unique<TDeviceInsertCache>();
    // Kept per thread so that the buffers are reused from poll to poll; a thread's devices share
    // them, and the layout is rebuilt on each call.
    thread_local std::vector<std::pair<TGUID, uint8_t>> layout;
    BuildLayout(FDevice, layout);
    // A statement belongs to one connection and one column list, so it is renewed after the
    // database was opened again as well as after a change of structure.
    if (!FInsertCache->PreparedOn(*FConnection) || layout != FInsertCache->Layout) {
        std::vector<std::string> columns{"InsertDateTime", "DataDateTime", "DataSource", FDevice.CommentFieldName()};
        for (const auto& channel : FDevice.Channels) {
            columns.push_back(channel->CommentFieldName());
            for (const auto& parameter : channel->Parameters) {
                if (dynamic_cast<const IDoubleParameter*>(parameter.get()) ||
                    dynamic_cast<const IIntegerParameter*>(parameter.get()))
                    columns.push_back(parameter->MeasureFieldName());
                columns.push_back(parameter->CommentFieldName());
            }
        }
        FInsertCache->Reset();
        FInsertCache->Prepare(*FConnection, columns);
        // Recorded after Prepare, so the layout is not noted for a statement that could not be
        // prepared.
        FInsertCache->Layout = layout;
    }
    thread_local std::vector<TRowValue> values;
    // The slots may still hold another device's last row. Each one therefore gets a new kind
    // below, and i must advance exactly once per column, in the order in which the columns were
    // named.
    values.resize(FInsertCache->ValueCount);
    size_t i = 0;
    auto integer = [&](int64_t v) {
        values[i].Kind = TRowValue::TKind::Integer;
        values[i++].Integer = v;
    };
    integer(NowUnixMs());
    // The moment chosen by TimeToWriteToDatabase, which can differ from the time of writing in the
    // column before it.
    integer(FDevice.DatabaseTimestamp());
    // Polled rows carry source 0; downloads pass in their own number.
    integer(0);
    SetText(values[i++], FDevice.ErrorAndWarningString());
    const std::string inactive = _RSWasInactive();
    for (const auto& channel : FDevice.Channels) {
        SetText(values[i++], channel->IsActive() ? channel->ErrorAndWarningString() : inactive);
        for (const auto& parameter : channel->Parameters) {
            const bool active = parameter->IsActive();
            // An inactive or failed parameter stores NULL instead of a stale value, and its
            // comment column gives the reason.
            const bool valued = active && !parameter->IsError();
            if (auto* d = dynamic_cast<const IDoubleParameter*>(parameter.get())) {
                TRowValue& v = values[i++];
                // FormatSQLDouble writes the digits straight into the slot's text, and a value it
                // rejects becomes NULL. The number is bound as text, and SQLite turns it into a
                // number because the column has REAL affinity.
                v.Kind = valued && FormatSQLDouble(d->GetValue(), d->GetDecimal(), v.Text) ? TRowValue::TKind::Text
                                                                                         : TRowValue::TKind::Null;
            } else if (auto* n = dynamic_cast<const IIntegerParameter*>(parameter.get())) {
                if (valued)
                    integer(n->GetValue());
                else
                    values[i++].Kind = TRowValue::TKind::Null;
            }
            // An inactive parameter gets the fixed text in place of its own messages, in the same
            // way as an inactive channel above.
            SetText(values[i++], active ? parameter->ErrorAndWarningString() : inactive);
        }
    }
    FInsertCache->Insert(values);
}

std::string TDeviceStore::DownloadInsertSQL(int64_t dataDateTime, const TFieldDataArray& fields,
                                       const TFieldDataArray& calculated, int32_t dataSource) const {
    // The text form of a downloaded row. Columns not named here stay NULL, and each value must
    // already be a complete SQL literal, with text quoted.
    TColumnList list;
    list.Add("InsertDateTime", std::to_string(NowUnixMs()));
    list.Add("DataDateTime", std::to_string(dataDateTime));
    list.Add("DataSource", std::to_string(dataSource));
    for (const auto& [column, literal] : fields) list.Add(column, literal);
    for (const auto& [column, literal] : calculated) list.Add(column, literal);
    list.Finish();
    return Format("INSERT OR IGNORE INTO [%s] (%s) VALUES (%s)", CStatisticTableName, list.Columns, list.Values);
}

void TDeviceStore::WriteToDatabaseDownload(int64_t dataDateTime, const TFieldDataArray& fields,
                                           int32_t dataSource) {
    // Calculated before the target is chosen, so both ways store the same values.
    const TFieldDataArray calculated = CalculateInternalCalculatedParametersValues(fields);
    // A session that was committed or rolled back is no longer active; rows after that go to the
    // store's own connection.
    if (TDeviceDownloadSession* session = TDeviceDownloadSession::Current(FDevice); session && session->Active()) {
        TFieldDataArray row;
        row.reserve(3 + fields.size() + calculated.size());
        row.emplace_back("InsertDateTime", std::to_string(NowUnixMs()));
        row.emplace_back("DataDateTime", std::to_string(dataDateTime));
        row.emplace_back("DataSource", std::to_string(dataSource));
        row.insert(row.end(), fields.begin(), fields.end());
        row.insert(row.end(), calculated.begin(), calculated.end());
        // InsertRow refuses a literal before it executes anything, so the row cannot be stored
        // twice. The plain SQL runs on the session's connection to stay in its transaction; the
        // store's connection would have to wait for the write lock that the session holds.
        if (!session->InsertRow(row))
            session->Connection()->ExecSQL(DownloadInsertSQL(dataDateTime, fields, calculated, dataSource));
        return;
    }
    ExecuteSQL(DownloadInsertSQL(dataDateTime, fields, calculated, dataSource));
}

// --- Download sessions -----------------------------------------------------------------------------

namespace {
// Binds a literal as the row builders write them: NULL, an integer, a decimal number or a text
// in single quotes with inner quotes doubled. False for anything else.
bool BindLiteral(TSQLiteStatement& statement, int index, const std::string& literal) {
    if (literal == "NULL") {
        statement.BindNull(index);
        return true;
    }
    // Takes off the outer quotes and halves the doubled ones: 'it''s' becomes it's, and '' becomes
    // an empty text, not NULL.
    if (literal.size() >= 2 && literal.front() == '\'' && literal.back() == '\'') {
        std::string text;
        text.reserve(literal.size() - 2);
        for (size_t i = 1; i + 1 < literal.size(); ++i) {
            if (literal[i] == '\'') {
                // An inner quote needs a partner that is not the closing quote. Both 'a'b' and
                // 'a'' are refused, the second because its pair would use up the end of the
                // literal.
                if (i + 2 >= literal.size() || literal[i + 1] != '\'') return false;
                ++i;
            }
            text += literal[i];
        }
        statement.Bind(index, text);
        return true;
    }
    const char* first = literal.data();
    const char* last = first + literal.size();
    const char* digits = first + (first != last && *first == '-');
    // Accepts an optional minus, digits and at most one dot between digits: 5, -5 and 1.25 pass,
    // while .5, 5., 1.2.3, 1e5 and a lone minus do not. The check comes first because from_chars
    // alone would accept an exponent for a double.
    if (digits == last ||
        !std::all_of(digits, last, [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) ||
        *digits == '.' || last[-1] == '.' || std::count(digits, last, '.') > 1)
        return false;
    // Without a dot the number is bound as an integer and keeps all its digits. One too large for
    // 64 bits is refused, which sends the row down the plain SQL path.
    if (std::find(digits, last, '.') == last) {
        int64_t value = 0;
        const auto [end, error] = std::from_chars(first, last, value);
        if (error != std::errc() || end != last) return false;
        statement.Bind(index, value);
        return true;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last) return false;
    statement.Bind(index, value);
    return true;
}
}  // namespace


namespace {

// A background task's own connection to the device's database, with one transaction.
class TDeviceDownloadTransaction : public IDeviceDownloadSession {
public:
    explicit TDeviceDownloadTransaction(const std::string& fileName) {
        FConnection = std::make_unique<TSQLiteConnection>();
        FConnection->Open(fileName, CDefaultSQLitePragmas);
        // The write lock is taken at once; a polled row waits for the commit (busy time-out).
        FConnection->ExecSQL("BEGIN IMMEDIATE");
        // Set only once the transaction has begun; if opening or BEGIN throws, no session object
        // comes into being.
        FActive = true;
    }

    // A session dropped without Commit or Rollback leaves its transaction open, and SQLite rolls
    // it back when the connection closes.
    void Commit() override { Finish("COMMIT"); }
    void Rollback() override { Finish("ROLLBACK"); }
    bool Active() const override { return FActive; }
    TSQLiteConnection* Connection() const override { return FConnection.get(); }
    // Through a statement prepared once per column list, so that an archive of a million rows
    // is not parsed a million times.
    bool InsertRow(const TFieldDataArray& row) override;

private:
    // The flag falls before the SQL runs, so a session ends only once: a Rollback after Commit
    // does nothing, even if COMMIT threw.
    void Finish(const char* sql) {
        if (!FActive) return;
        FActive = false;
        FConnection->ExecSQL(sql);
    }

    std::unique_ptr<TSQLiteConnection> FConnection;
    // Declared after the connection: finalized before it closes.
    std::map<std::string, std::unique_ptr<TSQLiteStatement>> FInserts;
    bool FActive = false;
};

}  // namespace

bool TDeviceDownloadTransaction::InsertRow(const TFieldDataArray& row) {
    if (!FConnection) return false;
    std::string columns;
    // The joined column names serve as the key of the prepared statement. Rows whose failed
    // formulas fill a comment instead of a measure have another list and so get another statement.
    for (const auto& field : row) columns += "[" + field.first + "], ";
    // A new list creates an empty entry. If preparing throws, the entry stays empty and the next
    // row with that list tries again.
    auto& statement = FInserts[columns];
    if (!statement) {
        std::string values;
        // One mark per column without a trailing comma: three columns give "?, ?, ?".
        for (size_t i = 0; i < row.size(); ++i) values += i ? ", ?" : "?";
        const std::string list = columns.size() >= 2 ? columns.substr(0, columns.size() - 2) : columns;
        statement = std::make_unique<TSQLiteStatement>(
            *FConnection,
            Format("INSERT OR IGNORE INTO [%s] (%s) VALUES (%s)", CStatisticTableName, list, values));
    }
    // Needed although a finished row resets the statement itself: an earlier row may have stopped
    // at a refused literal or a failed Execute and left some of its values bound.
    statement->Reset();
    statement->ClearBindings();
    for (size_t i = 0; i < row.size(); ++i)
        if (!BindLiteral(*statement, int(i + 1), row[i].second)) return false;
    statement->Execute();
    // Leaves no statement pending on the connection when the transaction is ended.
    statement->Reset();
    return true;
}

std::unique_ptr<IDeviceDownloadSession> TDeviceStore::BeginDownloadSession() {
    // The session holds the write lock from its creation to its end, so it should not be kept open
    // longer than the download needs.
    return std::make_unique<TDeviceDownloadTransaction>(FConnection->FileName());
}

std::string TDeviceStore::SelectStatisticSQL(const std::vector<TParameter*>& parameters, int64_t from, int64_t to,
                                        bool insertDateTime, bool dataSource, bool measures,
                                        bool comments) const {
    std::vector<std::string> lines{"SELECT"};
    if (insertDateTime) lines.push_back(Format("[%s],", "InsertDateTime"));
    lines.push_back(Format("[%s],", "DataDateTime"));
    if (dataSource) lines.push_back(Format("[%s],", "DataSource"));
    if (comments) lines.push_back(Format("[%s],", FDevice.CommentFieldName()));
    for (auto* parameter : parameters) {
        // Parameters of other devices may be in the list; this table has no columns for them, so
        // naming them would make the whole query fail.
        if (!FDevice.IsChild(parameter)) continue;
        if (measures) lines.push_back(Format("[%s],", parameter->MeasureFieldName()));
        if (comments) lines.push_back(Format("[%s],", parameter->CommentFieldName()));
    }
    // The row id is always selected and always last, which is why each optional column before it
    // can end in a comma.
    for (const char* line : {"[rowid]", "FROM"}) lines.emplace_back(line);
    lines.push_back(Format("[%s]", CStatisticTableName));
    lines.emplace_back("WHERE");
    // Both bounds are included, in Unix milliseconds.
    lines.push_back(Format("([%s]>=%d)", "DataDateTime", from));
    lines.emplace_back("AND");
    lines.push_back(Format("([%s]<=%d)", "DataDateTime", to));
    lines.emplace_back("ORDER BY");
    lines.push_back(Format("[%s],", "DataDateTime"));
    lines.emplace_back("[rowid]");
    std::string sql;
    for (const auto& line : lines) sql += line + "\n";
    return sql;
}

namespace {
// Links each measure field to its parameter, for a query and a cursor alike. Parameters of other
// devices and fields absent from the result are passed over.
template <typename TQuery>
void TagMeasureFields(const TDevice& device, const std::vector<TParameter*>& parameters, TQuery& query) {
    for (auto* parameter : parameters)
        if (device.IsChild(parameter))
            if (const int field = query.FieldIndex(parameter->MeasureFieldName()); field >= 0)
                query.TagField(field, parameter);
}
}  // namespace

// Gives the earliest stored time between the two bounds, both included, or -1 when there is none;
// a closed database throws, so it cannot be mistaken for an empty range.
int64_t TDeviceStore::FirstStoredTime(int64_t from, int64_t to) {
    if (!Connected()) throw Exception(Format("Database %s is not open", FDevice.DatabaseFile()));
    // Held until the result has been read, because all callers share one statement with its
    // bindings and position.
    std::lock_guard lock(FFirstStoredLock);
    // After the database is opened again the handle can differ, and a statement of the earlier
    // connection could not be used.
    if (!FFirstStored || FFirstStoredOn != FConnection->Handle()) {
        FFirstStored.reset();
        FFirstStored = std::make_unique<TSQLiteStatement>(
            *FConnection,
            Format("SELECT [%s] FROM [%s] WHERE [%s] >= ? AND [%s] <= ? ORDER BY [%s] LIMIT 1",
                   "DataDateTime", CStatisticTableName, "DataDateTime", "DataDateTime", "DataDateTime"));
        FFirstStoredOn = FConnection->Handle();
    }
    // Not left on its row, whatever happens: that would hold a read of the writer's connection open.
    struct TResetAfter {
        TSQLiteStatement& Statement;
        ~TResetAfter() { Statement.Reset(); }
    } first{*FFirstStored};
    first.Statement.Bind(1, from).Bind(2, to);
    // The time is copied into the return value before the guard's destructor resets the statement.
    return first.Statement.Step() ? first.Statement.ColumnInt64(0) : -1;
}

std::unique_ptr<TStatisticQuery> TDeviceStore::QueryStatistic(const std::vector<TParameter*>& parameters, int64_t from,
                                                         int64_t to, bool insertDateTime, bool dataSource,
                                                         bool measures, bool comments) {
    if (!Connected()) throw Exception(Format("Database %s is not open", FDevice.DatabaseFile()));
    // Reads on the store's own connection, so it sees changes made there even before they are
    // committed; OpenStatisticCursor opens the file separately.
    auto query = std::make_unique<TStatisticQuery>(
        *FConnection, SelectStatisticSQL(parameters, from, to, insertDateTime, dataSource, measures, comments));
    // Without measures there are no such fields in the result to tag.
    if (measures) TagMeasureFields(FDevice, parameters, *query);
    return query;
}

std::unique_ptr<TStatisticCursor> TDeviceStore::OpenStatisticCursor(const std::vector<TParameter*>& parameters,
                                                               int64_t from, int64_t to) {
    if (!Connected()) throw Exception(Format("Database %s is not open", FDevice.DatabaseFile()));
    // Takes the file name and not the connection, so a long read does not occupy the one that
    // stores the polls. Only times, measures and row ids are selected.
    auto cursor = std::make_unique<TStatisticCursor>(
        FDevice.DatabaseFile(), SelectStatisticSQL(parameters, from, to, false, false, true, false));
    TagMeasureFields(FDevice, parameters, *cursor);
    return cursor;
}

std::unique_ptr<TSQLiteBackup> TDeviceStore::CreateFDSQLiteBackup() {
    if (!Connected()) throw Exception(Format("Database %s is not open", FDevice.DatabaseFile()));
    return std::make_unique<TSQLiteBackup>(*FConnection);
}

void RegisterDeviceStore() {
    // TDeviceStore is visible in this unit alone, so devices can get one only through this
    // factory. The store keeps a reference to its device, which must outlive it.
    SetDeviceStoreFactory([](TDevice& device) -> std::unique_ptr<IDeviceStore> {
        return std::make_unique<TDeviceStore>(device);
    });
}

}  // namespace varno
