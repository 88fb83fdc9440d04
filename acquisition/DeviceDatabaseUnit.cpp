#include "acquisition/DeviceDatabaseUnit.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/StringsUnit.h"

namespace varno {

namespace {
// Negative digits mean the default of printf; more than 30 adds nothing a double holds.
int Digits(int32_t decimal) { return decimal < 0 ? 6 : std::min(decimal, 30); }
}  // namespace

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

// --- TStatisticQuery -----------------------------------------------------------------------------

TStatisticQuery::TStatisticQuery(TSQLiteConnection& connection, const std::string& sql) {
    TSQLiteStatement statement(connection, sql);
    const int count = statement.ColumnCount();
    for (int i = 0; i < count; ++i) FFieldNames.push_back(statement.ColumnName(i));
    FFieldParameters.assign(FFieldNames.size(), nullptr);
    while (statement.Step()) {
        std::vector<TSQLValue> row(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            switch (statement.ColumnType(i)) {
                case SQLITE_INTEGER: row[size_t(i)] = statement.ColumnInt64(i); break;
                case SQLITE_FLOAT: row[size_t(i)] = statement.ColumnDouble(i); break;
                case SQLITE_NULL: break;
                default: row[size_t(i)] = statement.ColumnText(i); break;
            }
        }
        FRows.push_back(std::move(row));
    }
}

int TStatisticQuery::FieldIndex(const std::string& name) const {
    const auto it = std::find(FFieldNames.begin(), FFieldNames.end(), name);
    return it == FFieldNames.end() ? -1 : int(it - FFieldNames.begin());
}

int64_t TStatisticQuery::AsInt64(int field) const {
    const TSQLValue& v = Value(field);
    if (auto* i = std::get_if<int64_t>(&v)) return *i;
    if (auto* d = std::get_if<double>(&v)) return int64_t(*d);
    if (auto* s = std::get_if<std::string>(&v)) {
        int64_t result = 0;
        return TryStrToInt64(*s, result) ? result : 0;
    }
    return 0;
}

double TStatisticQuery::AsDouble(int field) const {
    const TSQLValue& v = Value(field);
    if (auto* i = std::get_if<int64_t>(&v)) return double(*i);
    if (auto* d = std::get_if<double>(&v)) return *d;
    if (auto* s = std::get_if<std::string>(&v)) return std::strtod(s->c_str(), nullptr);
    return 0;
}

std::string TStatisticQuery::AsString(int field) const {
    const TSQLValue& v = Value(field);
    if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    if (auto* d = std::get_if<double>(&v)) return FloatToStrInvariant(*d);
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    return {};
}

// --- TDeviceInsertCache --------------------------------------------------------------------------

void TDeviceInsertCache::Prepare(TSQLiteConnection& connection, const std::vector<std::string>& columns) {
    std::string names;
    std::string marks;
    for (const auto& column : columns) {
        names += Format("[%s], ", column);
        marks += "?, ";
    }
    if (!columns.empty()) {
        names.resize(names.size() - 2);
        marks.resize(marks.size() - 2);
    }
    FStatement.reset();
    FStatement = std::make_unique<TSQLiteStatement>(
        connection, Format("INSERT OR IGNORE INTO [%s] (%s) VALUES (%s)", CStatisticTableName, names, marks));
    ValueCount = columns.size();
    FHandle = connection.Handle();
}

void TDeviceInsertCache::Insert(const std::vector<TRowValue>& values) {
    TSQLiteStatement& statement = *FStatement;
    statement.Reset();
    for (size_t i = 0; i < values.size(); ++i) {
        const int index = int(i) + 1;
        switch (values[i].Kind) {
            case TRowValue::TKind::Null: statement.BindNull(index); break;
            case TRowValue::TKind::Integer: statement.Bind(index, values[i].Integer); break;
            case TRowValue::TKind::Text: statement.Bind(index, std::string_view(values[i].Text)); break;
        }
    }
    statement.Execute();
}

}  // namespace varno
