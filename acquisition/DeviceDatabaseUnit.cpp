#include "acquisition/DeviceDatabaseUnit.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/StringsUnit.h"
#include "model/CalculatedDoubleParameterUnit.h"
#include "model/DeviceUnit.h"
#include "model/formula/CommonCalculationFunctionsUnit.h"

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

namespace {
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

TStatisticQuery::TStatisticQuery(TSQLiteConnection& connection, const std::string& sql) {
    TSQLiteStatement statement(connection, sql);
    const int count = statement.ColumnCount();
    for (int i = 0; i < count; ++i) FFieldNames.push_back(statement.ColumnName(i));
    FFieldParameters.assign(FFieldNames.size(), nullptr);
    while (statement.Step()) {
        std::vector<TSQLValue> row(static_cast<size_t>(count));
        ReadRow(statement, row);
        FRows.push_back(std::move(row));
    }
}

// --- TStatisticCursor ----------------------------------------------------------------------------

TStatisticCursor::TStatisticCursor(const std::string& databaseFile, const std::string& sql) {
    FConnection.Open(databaseFile, {CDefaultSQLitePragmas.front()}, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX);
    FSnapshot = std::make_unique<TSQLiteTransaction>(FConnection);
    {
        TSQLiteStatement count(FConnection, "SELECT COUNT(*) FROM (" + sql + ")");
        if (count.Step()) FCount = size_t(count.ColumnInt64(0));
    }
    FStatement = std::make_unique<TSQLiteStatement>(FConnection, sql);
    for (int i = 0; i < FStatement->ColumnCount(); ++i) FFieldNames.push_back(FStatement->ColumnName(i));
    FFieldParameters.assign(FFieldNames.size(), nullptr);
    FRow.resize(FFieldNames.size());
    Next();
}

int TStatisticCursor::FieldIndex(const std::string& name) const {
    return FieldIndexOf(FFieldNames, name);
}

void TStatisticCursor::Next() {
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
    if (std::holds_alternative<int64_t>(a) && std::holds_alternative<int64_t>(b)) {
        const int64_t ia = std::get<int64_t>(a), ib = std::get<int64_t>(b);
        return ia < ib ? -1 : ia > ib ? 1 : 0;
    }
    const double da = number(a), db = number(b);
    return da < db ? -1 : da > db ? 1 : 0;
}
}  // namespace

void TStatisticQuery::SetIndexFieldNames(const std::string& names) {
    struct TKey {
        int Field;
        bool Descending;
        bool IgnoreCase;
    };
    std::vector<TKey> keys;
    size_t start = 0;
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
        keys.push_back({index, options.find('D') != std::string::npos, options.find('N') != std::string::npos});
    }
    FIndexFieldNames = names;
    if (!keys.empty())
        std::stable_sort(FRows.begin(), FRows.end(), [&](const auto& a, const auto& b) {
            for (const TKey& key : keys) {
                const int c = CompareSQLValues(a[size_t(key.Field)], b[size_t(key.Field)], key.IgnoreCase);
                if (c != 0) return key.Descending ? c > 0 : c < 0;
            }
            return false;
        });
    FCurrent = 0;
}

int TStatisticQuery::FieldIndex(const std::string& name) const {
    return FieldIndexOf(FFieldNames, name);
}

bool TStatisticQuery::CurrentDouble(int field, double& value) const {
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
    if (auto* s = std::get_if<std::string>(&v)) return std::strtod(s->c_str(), nullptr);
    return 0;
}

int64_t TStatisticQuery::AsInt64(int field) const {
    return SQLValueAsInt64(Value(field));
}

double TStatisticQuery::AsDouble(int field) const {
    return SQLValueAsDouble(Value(field));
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

// --- Calculated parameters over stored rows ------------------------------------------------------

namespace {
// The parameters the device can compute from its own rows, in the order of its parameters.
std::vector<TCalculatedParameter*> InternalCalculatedParameters(const TDevice& device) {
    std::vector<TCalculatedParameter*> result;
    for (auto* parameter : device.CalculatedParameters())
        if (!parameter->HasExternalVariables()) result.push_back(parameter);
    return result;
}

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
    return expression;
}

std::string CalculationErrorLiteral() {
    return Format("'%s'", _RSFormulaCalculationError());
}
}  // namespace

std::vector<std::pair<std::string, std::string>> CalculateInternalCalculatedParametersValues(
    TDevice& device, const std::vector<std::pair<std::string, std::string>>& fields) {
    std::vector<std::pair<std::string, std::string>> calculated;
    for (auto* parameter : InternalCalculatedParameters(device)) {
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
            ok = false;
        }
        if (ok) {
            if (auto* d = dynamic_cast<const IDoubleParameter*>(parameter))
                calculated.emplace_back(parameter->MeasureFieldName(), SQLDoubleLiteral(value, d->GetDecimal()));
        } else {
            calculated.emplace_back(parameter->CommentFieldName(), CalculationErrorLiteral());
        }
    }
    return calculated;
}

void RecalculateCalculatedParameters(TDevice& device, int64_t from, int64_t to,
                                     const std::function<void(int)>& progress) {
    if (device.CalculatedParameters().empty()) return;
    const std::vector<TParameter*> parameters = device.Parameters();
    for (auto* parameter : InternalCalculatedParameters(device)) {
        const auto* d = dynamic_cast<const IDoubleParameter*>(parameter);
        if (!d) continue;
        // Read afresh for every parameter, so that a formula over another calculated parameter
        // sees the values just rewritten.
        auto query = device.QueryStatistic(parameters, from, to, false, false, true, false);
        const int rowIdField = query->FieldIndex("rowid");
        TCalculatedDoubleParameterSquire squire;
        squire.Prepare(parameter->Variables, *query, parameter);
        const TBindingExpression expression = SquireExpression(*parameter, squire);
        const std::string measure = parameter->MeasureFieldName();
        const std::string comment = parameter->CommentFieldName();
        const size_t count = query->RecordCount();
        // The polling thread's inserts wait, so that none lands in this transaction.
        std::lock_guard lock(device.FDConnection().Lock());
        TSQLiteTransaction transaction(device.FDConnection());
        for (query->First(); !query->Eof(); query->Next()) {
            const TFormulaResult result = expression.Calculate();
            std::vector<std::pair<std::string, std::string>> pairs;
            if (result.Ok()) {
                pairs = {{measure, SQLDoubleLiteral(result.Value, d->GetDecimal())}, {comment, "NULL"}};
            } else {
                pairs = {{measure, "NULL"}, {comment, CalculationErrorLiteral()}};
            }
            device.ExecuteSQL(device.UpdateStatisticSQL(pairs, query->AsInt64(rowIdField)));
            if (progress) progress(int(std::lround(double(query->RecNo() + 1) / double(count) * 100.0)));
        }
        transaction.Commit();
    }
}

bool AtLeastOneInternalCalculatedParameter(const TDevice& device) {
    return !InternalCalculatedParameters(device).empty();
}

}  // namespace varno
