/*
 * Writes devices and their stored rows as JSON text. TJSONTextWriter appends to one string and
 * tracks the nesting so that commas fall where they belong; DeviceDocument and its helpers walk
 * device, channels and parameters through it, with TDocument choosing the members. Stored rows
 * share WriteStatisticRow, fed either by an open query in StatisticJSON or by the batches of
 * TStatisticRows. TStatisticRows copies the column data it needs in its constructor, and each
 * later batch resumes after the time of the last row read.
 */
#include "model/DeviceJSONUnit.h"

#include <algorithm>
#include <cmath>

#include "model/DeviceStoreUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/GUIDUnit.h"
#include "core/StringsUnit.h"
#include "exchange/CommunicationTerminalUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceUnit.h"
#include "model/ParameterUnit.h"
#include "storage/SQLiteRowsUnit.h"
#include "storage/SQLiteUnit.h"

namespace varno {

// --- TJSONTextWriter -------------------------------------------------------------------------

namespace {
// Length of the well-formed UTF-8 sequence at Text[I], 0 when it is malformed.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    size_t length;
    uint32_t min;
    // C0 and C1 are left out because they could only begin overlong forms, and F5 and above
    // because they would pass U+10FFFF. A continuation byte in first place also ends in the last
    // branch.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is malformed; the check also keeps the loop below
    // inside the text.
    if (i + length > text.size()) return 0;
    // Keeps the payload bits of the first byte: a length of 2 gives the mask 0x1F, 3 gives 0x0F
    // and 4 gives 0x07.
    uint32_t code = b0 & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        code = (code << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, surrogates and codes past the Unicode range. E0 80 80 decodes to 0,
    // which is below the 0x800 that three bytes must reach, and ED A0 80 decodes to the surrogate
    // D800.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}
}  // namespace

// Appends the text with its surrounding quotes to whatever the output already holds. Each pass
// copies one plain run and then handles the single character or UTF-8 sequence that stopped it.
void TJSONTextWriter::AppendEscaped(std::string& out, std::string_view text) {
    static const char* const hex = "0123456789abcdef";
    out += '"';
    size_t i = 0;
    while (i < text.size()) {
        // Runs of plain printable ASCII go in at once.
        size_t plain = i;
        while (plain < text.size()) {
            const auto p = static_cast<unsigned char>(text[plain]);
            if (p < 0x20 || p >= 0x80 || p == '"' || p == '\\' || p == '/') break;
            ++plain;
        }
        if (plain > i) {
            out.append(text.substr(i, plain - i));
            i = plain;
            // The run may have reached the end of the text, and then there is no stopping
            // character to read.
            if (i >= text.size()) break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const size_t length = Utf8SequenceLength(text, i);
            if (length == 0) {
                // The replacement character stands for one byte only, so decoding resumes at the
                // very next one: C3 followed by 'A' becomes U+FFFD and then 'A'.
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case 8: out += "\\b"; break;
            case 9: out += "\\t"; break;
            case 10: out += "\\n"; break;
            case 12: out += "\\f"; break;
            case 13: out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
}

// Puts the comma in front of an element where one is due. A value right after its key takes none,
// the first element of an object or array takes none, and later ones do: in {"a":1,"b":2} only the
// key "b" adds a comma. Outside any bracket nothing is written.
void TJSONTextWriter::BeforeValue() {
    if (FAfterKey) {
        FAfterKey = false;
        return;
    }
    if (!FEmpty.empty()) {
        if (!FEmpty.back()) FText += ',';
        FEmpty.back() = false;
    }
}

TJSONTextWriter& TJSONTextWriter::Open(char bracket) {
    // Must come before the push: the comma is decided by the enclosing object or array, not by the
    // one being opened.
    BeforeValue();
    FText += bracket;
    FEmpty.push_back(true);
    return *this;
}

// Needs a matching Open, since it removes that entry from the nesting stack. The kind of bracket
// is not compared. The enclosing entry was already marked as not empty when this one opened.
TJSONTextWriter& TJSONTextWriter::Close(char bracket) {
    FText += bracket;
    FEmpty.pop_back();
    return *this;
}

TJSONTextWriter& TJSONTextWriter::BeginObject() { return Open('{'); }
TJSONTextWriter& TJSONTextWriter::EndObject() { return Close('}'); }
TJSONTextWriter& TJSONTextWriter::BeginArray() { return Open('['); }
TJSONTextWriter& TJSONTextWriter::EndArray() { return Close(']'); }

TJSONTextWriter& TJSONTextWriter::Key(std::string_view key) {
    BeforeValue();
    AppendEscaped(FText, key);
    FText += ':';
    // Tells the next BeforeValue that the value belongs to this key, so exactly one value has to
    // follow.
    FAfterKey = true;
    return *this;
}

TJSONTextWriter& TJSONTextWriter::String(std::string_view value) {
    BeforeValue();
    AppendEscaped(FText, value);
    return *this;
}

TJSONTextWriter& TJSONTextWriter::Integer(int64_t value) {
    BeforeValue();
    FText += std::to_string(value);
    return *this;
}

TJSONTextWriter& TJSONTextWriter::Unsigned(uint64_t value) {
    BeforeValue();
    FText += std::to_string(value);
    return *this;
}

TJSONTextWriter& TJSONTextWriter::Boolean(bool value) {
    BeforeValue();
    FText += value ? "true" : "false";
    return *this;
}

TJSONTextWriter& TJSONTextWriter::Double(double value) {
    BeforeValue();
    // Not finite has no JSON number; null keeps the text valid (callers avoid it).
    FText += std::isfinite(value) ? FloatToStr(value, '.') : std::string("null");
    return *this;
}

// The text goes in unchecked, with only the comma handled here, so the caller answers for its
// being one complete JSON value.
TJSONTextWriter& TJSONTextWriter::Raw(std::string_view json) {
    BeforeValue();
    FText.append(json);
    return *this;
}

TJSONTextWriter& TJSONTextWriter::TrueFlag(std::string_view key, bool flag) {
    if (flag) Key(key).Boolean(true);
    return *this;
}

TJSONTextWriter& TJSONTextWriter::NonEmptyString(std::string_view key, std::string_view text) {
    if (!text.empty()) Key(key).String(text);
    return *this;
}

// Resets the nesting and the pending key along with the text, so the writer can start a new
// document even after one that was left unfinished.
void TJSONTextWriter::Clear() {
    FText.clear();
    FEmpty.clear();
    FAfterKey = false;
}

// Objects whose GUIDs share this first group cannot be told apart in the documents.
uint32_t JSONObjectID(const TGUID& guid) {
    return guid.D1;
}

// --- Documents -------------------------------------------------------------------------------

namespace {

// Null until SetDevicesTreeOfDeviceLookup is called; DeviceDocument tests it before use.
TDevicesTreeOfDeviceLookup DevicesTreeOfDeviceLookup = nullptr;

}  // namespace

void SetDevicesTreeOfDeviceLookup(TDevicesTreeOfDeviceLookup lookup) {
    DevicesTreeOfDeviceLookup = lookup;
}

namespace {

// Structure holds names, types and units, Values holds states and current values, and Full holds
// both. The writers test by exclusion: "not Values" admits the structure members, "not Structure"
// admits the state members.
enum class TDocument { Full, Structure, Values };

// "value" of a parameter whose value is current; nothing for a value that is not finite.
void WriteParameterValue(TJSONTextWriter& w, const IDoubleParameter* asDouble, const IIntegerParameter* asInteger) {
    if (asDouble) {
        const double value = asDouble->GetValue();
        if (std::isfinite(value)) w.Key("value").Double(value);
    } else if (asInteger) {
        w.Key("value").Integer(asInteger->GetValue());
    }
}

// "error", "errorString" and "warningString" of a device, channel or parameter.
template <typename T>
void WriteErrorState(TJSONTextWriter& w, const T& object) {
    w.TrueFlag("error", object.Error);
    w.NonEmptyString("errorString", object.ErrorString);
    w.NonEmptyString("warningString", object.WarningString);
}

void WriteParameter(TJSONTextWriter& w, const TDevice& device, const TParameter& parameter, TDocument document) {
    // Cross casts walk the whole class graph: each is made once per parameter, the numeric one
    // only for a parameter that is neither kind.
    const auto* asDouble = dynamic_cast<const IDoubleParameter*>(&parameter);
    const auto* asInteger = asDouble ? nullptr : dynamic_cast<const IIntegerParameter*>(&parameter);
    const INumericParameter* asNumeric = asDouble    ? static_cast<const INumericParameter*>(asDouble)
                                         : asInteger ? static_cast<const INumericParameter*>(asInteger)
                                                     : dynamic_cast<const INumericParameter*>(&parameter);
    w.BeginObject();
    w.Key("id").Unsigned(JSONObjectID(parameter.GUID()));
    if (document != TDocument::Values) {
        if (asDouble)
            w.Key("type").String("double");
        else if (asInteger)
            w.Key("type").String("integer");
        w.Key("name").String(parameter.Name);
        w.Key("symbol").String(parameter.Symbol);
        if (asNumeric) w.Key("units").String(asNumeric->GetUnits());
        w.Key("description").String(parameter.Description);
        if (asDouble) w.Key("decimal").Integer(asDouble->GetDecimal());
    }
    if (document != TDocument::Structure) {
        w.TrueFlag("inactive", !parameter.Active);
        w.TrueFlag("dormant", parameter.Dormant);
        WriteErrorState(w, parameter);
        // A parameter that is inactive, in error or on a device whose data timestamp is still 0
        // gets no "value" member, so a reader must expect elements without one.
        if (parameter.IsActive() && !parameter.IsError() && device.CurrentDataTimestamp() != 0)
            WriteParameterValue(w, asDouble, asInteger);
    }
    w.EndObject();
}

void WriteChannel(TJSONTextWriter& w, const TDevice& device, const TChannel& channel, TDocument document) {
    w.BeginObject();
    w.Key("id").Unsigned(JSONObjectID(channel.GUID()));
    if (document != TDocument::Values) w.Key("name").String(channel.Name);
    if (document != TDocument::Structure) {
        w.TrueFlag("inactive", !channel.Active);
        w.TrueFlag("dormant", channel.Dormant);
        WriteErrorState(w, channel);
    }
    // Written even when the channel has no parameters, so the array is present in each document.
    w.Key("parameters").BeginArray();
    for (const auto& parameter : channel.Parameters) WriteParameter(w, device, *parameter, document);
    w.EndArray();
    w.EndObject();
}

std::string DeviceDocument(const TDevice& device, TDocument document) {
    TJSONTextWriter w;
    w.BeginObject();
    w.Key("id").Unsigned(JSONObjectID(device.GUID));
    if (document != TDocument::Values) {
        w.Key("name").String(device.Name);
        w.Key("techNumber").String(device.TechNumber);
    }
    if (document == TDocument::Full) {
        // The member is left out when the device has no terminal.
        if (device.CommunicationTerminal)
            w.Key("communicationTerminal").String(device.CommunicationTerminal->Description());
        std::string treeCaption;
        TGUID treeGUID;
        if (DevicesTreeOfDeviceLookup && DevicesTreeOfDeviceLookup(device, treeCaption, treeGUID)) {
            w.Key("devicesTreeName").String(treeCaption);
            w.Key("devicesTreeID").Unsigned(JSONObjectID(treeGUID));
        }
    }
    if (document != TDocument::Structure) {
        w.TrueFlag("inactive", !device.Active);
        // Requires an active device, so "inactive" and "stopped" do not appear together.
        w.TrueFlag("stopped", device.Active && !device.IsExchangeUp());
        if (device.CurrentDataTimestamp() != 0) w.Key("timestamp").Integer(device.CurrentDataTimestamp());
        WriteErrorState(w, device);
    }
    w.Key("channels").BeginArray();
    for (const auto& channel : device.Channels) WriteChannel(w, device, *channel, document);
    w.EndArray();
    w.EndObject();
    return w.TakeText();
}

}  // namespace

std::string FullJSON(const TDevice& device) {
    return DeviceDocument(device, TDocument::Full);
}

std::string StructureJSON(const TDevice& device) {
    return DeviceDocument(device, TDocument::Structure);
}

std::string ValuesJSON(const TDevice& device) {
    return DeviceDocument(device, TDocument::Values);
}

namespace {
using TColumn = TStatisticRows::TColumn;

template <typename TQuery>
std::vector<TColumn> StatisticColumns(const TDevice& device, const TQuery& query) {
    // Gathers what WriteStatisticRow needs for each query field that belongs to a parameter of
    // this device. Fields without a parameter, or with one of another device, are passed over.
    std::vector<TColumn> columns;
    for (int field = 0; field < query.FieldCount(); ++field)
        if (TParameter* parameter = query.FieldParameter(field); parameter && device.IsChild(parameter)) {
            // A parameter that is neither double nor integer gets no decimals and a false
            // AsInteger, so its elements carry an id and no value.
            const auto* asDouble = dynamic_cast<const IDoubleParameter*>(parameter);
            columns.push_back({field, JSONObjectID(parameter->GUID()),
                               asDouble ? std::optional<int32_t>(asDouble->GetDecimal()) : std::nullopt,
                               dynamic_cast<const IIntegerParameter*>(parameter) != nullptr});
        }
    return columns;
}

// The document of the query's current row, in W.
template <typename TQuery>
void WriteStatisticRow(TJSONTextWriter& w, const std::vector<TColumn>& columns, int timeField, const TQuery& query,
                       std::string& digits) {
    // The same writer serves one row after another.
    w.Clear();
    w.BeginObject();
    // A row without a time column, or with NULL in it, gets the timestamp 0.
    w.Key("timestamp").Integer(timeField >= 0 && !query.IsNull(timeField) ? query.AsInt64(timeField) : 0);
    w.Key("parameters").BeginArray();
    for (const auto& column : columns) {
        w.BeginObject();
        w.Key("id").Unsigned(column.Id);
        if (!query.IsNull(column.Field)) {
            // A double goes out as a JSON string that keeps its decimal places, an integer as a
            // JSON number. When FormatSQLDouble returns false, the value is left out.
            if (column.Decimal) {
                if (FormatSQLDouble(query.AsDouble(column.Field), *column.Decimal, digits))
                    w.Key("value").String(digits);
            } else if (column.AsInteger) {
                w.Key("value").Integer(query.AsInt64(column.Field));
            }
        }
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
}
}  // namespace

std::vector<std::string> StatisticJSON(const TDevice& device, TStatisticQuery& query) {
    std::vector<std::string> rows;
    rows.reserve(query.RecordCount());
    const std::vector<TColumn> columns = StatisticColumns(device, query);
    const int timeField = query.FieldIndex("DataDateTime");
    TJSONTextWriter w;
    std::string digits;
    for (query.First(); !query.Eof(); query.Next()) {
        WriteStatisticRow(w, columns, timeField, query, digits);
        // Copies the text, since the writer is reused for the next row.
        rows.push_back(w.Text());
    }
    return rows;
}

TStatisticRows::TStatisticRows(TDevice& device, int64_t from, int64_t to) {
    IDeviceStore& store = device.Store();
    if (!store.Connected()) throw Exception(Format("Database %s is not open", device.DatabaseFile()));
    const std::vector<TParameter*> parameters = device.Parameters();
    const std::string sql = store.SelectStatisticSQL(parameters, from, to, false, false, true, false);
    // Has to equal, character for character, the bound that SelectStatisticSQL writes; for a start
    // of 1000 it is "([DataDateTime]>=1000)". If the store's wording changes, the search below
    // fails and the constructor throws.
    const std::string lower = Format("([%s]>=%d)", "DataDateTime", from);
    const size_t at = sql.find(lower);
    if (at == std::string::npos) throw Exception("The period's lower bound is not found in its query");
    FSQLHead = sql.substr(0, at);
    FSQLTail = sql.substr(at + lower.size());
    // A connection of its own, which keeps the file open for the rows still to come when the
    // device goes meanwhile; between batches it holds no read, and a small cache.
    FConnection = std::make_unique<TSQLiteConnection>();
    FConnection->Open(device.DatabaseFile(), {CDefaultSQLitePragmas.front(), "PRAGMA cache_size = -1024"},
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    // Held to the end of the constructor, so the count, the columns and the first batch all
    // describe the same state of the store.
    TSQLiteTransaction snapshot(*FConnection);
    {
        TSQLiteStatement count(*FConnection, "SELECT COUNT(*) FROM (" + sql + ")");
        if (count.Step()) FCount = size_t(count.ColumnInt64(0));
    }
    {
        // LIMIT 0 yields the column names without reading a row.
        TSQLiteRowCursor fields(*FConnection, FSQLHead + lower + FSQLTail + "LIMIT 0", false);
        FTimeField = fields.FieldIndex("DataDateTime");
        if (FTimeField < 0) throw Exception("The period's query has no time");
        for (TParameter* parameter : parameters)
            if (const int field = fields.FieldIndex(parameter->MeasureFieldName()); field >= 0) {
                const auto* asDouble = dynamic_cast<const IDoubleParameter*>(parameter);
                FColumns.push_back({field, JSONObjectID(parameter->GUID()),
                                    asDouble ? std::optional<int32_t>(asDouble->GetDecimal()) : std::nullopt,
                                    dynamic_cast<const IIntegerParameter*>(parameter) != nullptr});
            }
    }
    // The columns were gathered in the device's parameter order; sorting by field gives the
    // element order that StatisticColumns produces.
    std::sort(FColumns.begin(), FColumns.end(), [](const TColumn& a, const TColumn& b) { return a.Field < b.Field; });
    // The first batch uses the inclusive bound, so a row exactly at the start of the period is
    // included.
    ReadBatch(lower);
}

// Defined here because the header only declares TSQLiteConnection, and the unique_ptr needs the
// complete type to delete it.
TStatisticRows::~TStatisticRows() = default;

size_t TStatisticRows::RecordCount() const {
    return FCount;
}

void TStatisticRows::ReadBatch(const std::string& lower) {
    FBatch.clear();
    FBatchNext = 0;
    // The rows still owed cap the batch, so rows added later cannot push the total past the count:
    // 2500 small rows come as 1000, 1000 and 500.
    const size_t limit = std::min(CBatchRows, FCount - FGiven);
    if (limit == 0) return;
    TSQLiteRowCursor cursor(*FConnection, FSQLHead + lower + FSQLTail + Format("LIMIT %d", int(limit)), false);
    // The bytes are tested before a row is written, so a batch takes at least one available row,
    // however long, and may exceed the byte limit by part of its last row.
    for (size_t bytes = 0; !cursor.Eof() && FBatch.size() < limit && bytes < CBatchBytes; cursor.Next()) {
        WriteStatisticRow(FWriter, FColumns, FTimeField, cursor, FDigits);
        FBatch.push_back(FWriter.Text());
        bytes += FBatch.back().size();
        // After the loop this is the time of the batch's last row, from which the next batch
        // continues.
        FLastTime = cursor.AsInt64(FTimeField);
    }
}

bool TStatisticRows::Next(std::string& row) {
    // The batch is used up; the next one is read only now, when a further row is asked for.
    if (FBatchNext == FBatch.size()) {
        if (FGiven >= FCount) return false;
        {
            // The snapshot lasts for this batch alone; the time is unique, so the next batch
            // starts right after the row given last.
            TSQLiteTransaction snapshot(*FConnection);
            // The comparison is strict here, so the row at FLastTime is not given twice.
            ReadBatch(Format("([%s]>%d)", "DataDateTime", FLastTime));
        }
        if (FBatch.empty())
            throw Exception(Format("%d of the period's %d rows are gone", int(FCount - FGiven), int(FCount)));
    }
    // The text is moved out; its slot is not read again before ReadBatch clears the batch.
    row = std::move(FBatch[FBatchNext++]);
    ++FGiven;
    return true;
}

}  // namespace varno
