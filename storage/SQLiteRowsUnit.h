// Rows read back from SQLite: SQL number literals, values of any storage class, a SELECT read at
// once (sortable like a dataset) or row by row from a read snapshot of its own.
#pragma once

#include <cstdint>
#include <memory>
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

// The rows of a SELECT read one at a time from a read snapshot of their own, so that a long
// period holds one row in memory. The row count and the rows come from one snapshot.
class TSQLiteRowCursor {
public:
    // Without Count the rows are not counted first (RecordCount stays 0): one pass fewer.
    TSQLiteRowCursor(const std::string& databaseFile, const std::string& sql, bool count = true);
    // The same on a connection already open, with no snapshot of its own: a few rows read
    // where the connection is cost less than opening one. The connection outlives the cursor.
    TSQLiteRowCursor(TSQLiteConnection& connection, const std::string& sql, bool count = true);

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

    std::unique_ptr<TSQLiteReadSnapshot> FSnapshot;
    std::unique_ptr<TSQLiteStatement> FStatement;
    std::vector<std::string> FFieldNames;
    std::vector<TSQLValue> FRow;
    size_t FCount = 0;
    bool FEof = false;
};

}  // namespace varno
