// Pieces of the per-device measurement database that sit below TDevice: SQL literals of stored
// values, the read-only period query with its fields tagged by parameter, and the prepared
// insert that stores polled rows without re-parsing a statement per row.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "storage/SQLiteUnit.h"
#include "core/GUIDUnit.h"

namespace varno {

class TParameter;
class TDevice;

inline constexpr const char* CStatisticTableName = "STATISTIC";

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

// A period of the table read at once; moves over its rows like a dataset.
class TStatisticQuery : public IStatisticRowSource {
public:
    // Runs Sql on Connection and fetches every row.
    TStatisticQuery(TSQLiteConnection& connection, const std::string& sql);

    int FieldCount() const { return int(FFieldNames.size()); }
    const std::string& FieldName(int field) const { return FFieldNames[size_t(field)]; }
    int FieldIndex(const std::string& name) const override;
    bool CurrentDouble(int field, double& value) const override;
    // The parameter whose measure the field holds; nullptr for other fields.
    TParameter* FieldParameter(int field) const { return FFieldParameters[size_t(field)]; }
    void TagField(int field, TParameter* parameter) { FFieldParameters[size_t(field)] = parameter; }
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
    std::vector<TParameter*> FFieldParameters;
    std::vector<std::vector<TSQLValue>> FRows;
    size_t FCurrent = 0;
    std::string FIndexFieldNames;
};

// The value as a number or text, as the dataset's field accessors give it.
int64_t SQLValueAsInt64(const TSQLValue& value);
double SQLValueAsDouble(const TSQLValue& value);

// A period of the table read one row at a time from a read-only connection of its own, so that
// a long period holds one row in memory and the device's own connection stays free for polls.
// The row count and the rows come from one read snapshot.
class TStatisticCursor {
public:
    TStatisticCursor(const std::string& databaseFile, const std::string& sql);

    int FieldCount() const { return int(FFieldNames.size()); }
    int FieldIndex(const std::string& name) const;
    TParameter* FieldParameter(int field) const { return FFieldParameters[size_t(field)]; }
    void TagField(int field, TParameter* parameter) { FFieldParameters[size_t(field)] = parameter; }
    size_t RecordCount() const { return FCount; }
    bool Eof() const { return FEof; }
    void Next();
    bool IsNull(int field) const { return std::holds_alternative<std::monostate>(FRow[size_t(field)]); }
    int64_t AsInt64(int field) const { return SQLValueAsInt64(FRow[size_t(field)]); }
    double AsDouble(int field) const { return SQLValueAsDouble(FRow[size_t(field)]); }

private:
    TSQLiteConnection FConnection;
    std::unique_ptr<TSQLiteTransaction> FSnapshot;
    std::unique_ptr<TSQLiteStatement> FStatement;
    std::vector<std::string> FFieldNames;
    std::vector<TParameter*> FFieldParameters;
    std::vector<TSQLValue> FRow;
    size_t FCount = 0;
    bool FEof = false;
};

// One stored value of a polled row, as the SQL literal would store it.
struct TRowValue {
    enum class TKind : uint8_t { Null, Integer, Text } Kind = TKind::Null;
    int64_t Integer = 0;
    // Text values, and doubles as their literal digits (the column's REAL affinity converts
    // them exactly as SQLite converts the literal).
    std::string Text;
};

// A prepared "INSERT OR IGNORE" for one column list; rebuilt when the list changes.
class TDeviceInsertCache {
public:
    // The column list the statement was prepared for; the caller compares before reuse.
    // Each column's object and kind (0 comment, 1 measure) after the three fixed columns.
    std::vector<std::pair<TGUID, uint8_t>> Layout;
    size_t ValueCount = 0;

    // Prepared on Connection as it is open now (a reopened connection needs a new statement).
    bool PreparedOn(const TSQLiteConnection& connection) const {
        return FStatement != nullptr && FHandle == connection.Handle();
    }
    void Prepare(TSQLiteConnection& connection, const std::vector<std::string>& columns);
    void Reset() {
        FStatement.reset();
        FHandle = nullptr;
    }
    // Binds Values (in column order) and runs the statement.
    void Insert(const std::vector<TRowValue>& values);

private:
    std::unique_ptr<TSQLiteStatement> FStatement;
    sqlite3* FHandle = nullptr;
};

// --- Calculated parameters over stored rows ------------------------------------------------------

// The values of Device's calculated parameters that read this device only, computed from one
// row's (column, SQL literal) pairs: (measure column, value) on success, (comment column, the
// calculation-error text) otherwise. A later formula sees the values computed before it.
std::vector<std::pair<std::string, std::string>> CalculateInternalCalculatedParametersValues(
    TDevice& device, const std::vector<std::pair<std::string, std::string>>& fields);

// Rewrites the stored values of Device's internal calculated parameters for the rows stored
// from From to To (Unix ms): a row whose formula fails gets NULL and the calculation-error text.
// One transaction per parameter, under the connection's lock; a failure rolls the parameter's
// transaction back and reaches the caller. Progress gets the percentage of rows done.
void RecalculateCalculatedParameters(TDevice& device, int64_t from, int64_t to,
                                     const std::function<void(int)>& progress = nullptr);

// Some calculated parameter of Device reads this device only.
bool AtLeastOneInternalCalculatedParameter(const TDevice& device);

}  // namespace varno
