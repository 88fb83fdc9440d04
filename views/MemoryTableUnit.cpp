/*
 * Stores rows column by column and hands them out in key order through a filter. A record number
 * indexes the parallel columns and FLive, where a deletion clears a flag until Compact squeezes
 * out the dead rows and renumbers the rest. The key index and the sorted view are caches: writers
 * mark them dirty, and const readers rebuild them at the next lookup or count. Fields have to be
 * defined before Open, because a field change closes the table and Append refuses a closed one.
 * The functions at the end merge rows of several devices into one table and keep a sliding window
 * of polled values.
 */
#include "views/MemoryTableUnit.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"
#include "acquisition/StatisticQueryUnit.h"
#include "storage/SQLiteRowsUnit.h"
#include "model/ParameterUnit.h"

namespace varno {

// Numbers in one column per field with a null flag per record; texts only where they exist,
// since the notes of most rows are empty.
struct TMemoryTable::TField {
    std::string Name;
    TMemoryFieldType Type;
    // Filled for SmallInt and LargeInt fields; a Float field uses Floats instead, and a WideMemo
    // field leaves both empty.
    std::vector<int64_t> Ints;
    std::vector<double> Floats;
    // Kept for a WideMemo field too, where the flag stays 1: IsNull looks for an entry in Texts
    // instead.
    std::vector<uint8_t> Null;
    std::unordered_map<TRecord, std::string> Texts;
};

namespace {
// AsText returns a reference, so the text for a null must outlive the call.
const std::string CEmptyText;
}

// Defined here because destroying the unique_ptr fields needs the full TField, which the header
// just declares.
TMemoryTable::TMemoryTable() = default;
TMemoryTable::~TMemoryTable() = default;

// An index of -1 from a failed FieldIndex raises here instead of reaching the vector.
TMemoryTable::TField& TMemoryTable::Field(int field) {
    if (field < 0 || field >= FieldCount()) throw Exception(Format("Field index %d out of range", field));
    return *FFields[size_t(field)];
}

const TMemoryTable::TField& TMemoryTable::Field(int field) const {
    if (field < 0 || field >= FieldCount()) throw Exception(Format("Field index %d out of range", field));
    return *FFields[size_t(field)];
}

// The name is checked before Close, so a duplicate leaves the rows alone. Closing comes before the
// push because existing records would have no slot in the new column.
int TMemoryTable::AddField(const std::string& name, TMemoryFieldType type) {
    if (FieldIndex(name) >= 0) throw Exception(Format("Field '%s' already exists", name));
    Close();
    auto field = std::make_unique<TField>();
    field->Name = name;
    field->Type = type;
    FFields.push_back(std::move(field));
    return FieldCount() - 1;
}

bool TMemoryTable::RemoveField(const std::string& name) {
    const int index = FieldIndex(name);
    if (index < 0) return false;
    Close();
    FFields.erase(FFields.begin() + index);
    // The key and filter are remembered by position, so they move with the erase: with the key at
    // 3, removing field 1 makes it 2. Removing the key field itself leaves the table without one.
    if (FKeyField == index) FKeyField = -1;
    else if (FKeyField > index) --FKeyField;
    if (FFilterField == index) {
        FFilterField = -1;
        FExcluded.clear();
    } else if (FFilterField > index) {
        --FFilterField;
    }
    return true;
}

int TMemoryTable::FieldIndex(const std::string& name) const {
    for (size_t i = 0; i < FFields.size(); ++i)
        if (FFields[i]->Name == name) return int(i);
    return -1;
}

const std::string& TMemoryTable::FieldName(int field) const { return Field(field).Name; }

TMemoryFieldType TMemoryTable::FieldType(int field) const { return Field(field).Type; }

// Drops rows and caches but keeps the fields, the key field, the filter and the direction, so a
// reopened table behaves as before.
void TMemoryTable::Reset() {
    for (auto& field : FFields) {
        field->Ints.clear();
        field->Floats.clear();
        field->Null.clear();
        field->Texts.clear();
    }
    FLive.clear();
    FLiveCount = 0;
    FCursor = CNoRecord;
    FView.clear();
    FViewDirty = true;
    FKeyIndex.clear();
    FKeyIndexDirty = true;
}

void TMemoryTable::Close() {
    FActive = false;
    Reset();
}

// Key reads Ints without looking at the type, so other types are refused here.
void TMemoryTable::SetKeyField(int field) {
    if (Field(field).Type != TMemoryFieldType::LargeInt) throw Exception("The key field must be a large integer");
    FKeyField = field;
    FViewDirty = true;
    FKeyIndexDirty = true;
}

TMemoryTable::TRecord TMemoryTable::Append() {
    if (!FActive) throw Exception("Cannot perform this operation on a closed dataset");
    // CNoRecord marks "no record" and must not become a real number.
    if (FLive.size() >= size_t(CNoRecord - 1)) throw Exception("Too many records");
    const TRecord record = TRecord(FLive.size());
    // Every column has to grow together with FLive, or a record number would point past its end. A
    // WideMemo field gets its flag alone.
    for (auto& field : FFields) {
        field->Null.push_back(1);
        if (field->Type == TMemoryFieldType::Float) field->Floats.push_back(0);
        else if (field->Type != TMemoryFieldType::WideMemo) field->Ints.push_back(0);
    }
    FLive.push_back(1);
    ++FLiveCount;
    // The key index stays valid: the new record's key is null, and nulls are not indexed.
    FViewDirty = true;
    return record;
}

// An unknown or already deleted record is ignored, so FLiveCount is not lowered twice. The numeric
// values stay in place as dead slots, while texts are freed at once.
void TMemoryTable::Delete(TRecord record) {
    if (record >= FLive.size() || !FLive[record]) return;
    FLive[record] = 0;
    --FLiveCount;
    for (auto& field : FFields) field->Texts.erase(record);
    if (FCursor == record) FCursor = CNoRecord;
    FViewDirty = true;
    FKeyIndexDirty = true;
    // A sliding window deletes one old row per new one: drop the dead records now and then.
    const size_t dead = FLive.size() - FLiveCount;
    // Both limits must be passed: with 100 live rows this runs at 4097 dead ones, with 10000 at
    // 10001. The cost of moving the rows is thus spread over many deletions, but record numbers
    // held by a caller are void afterwards.
    if (dead > 4096 && dead > FLiveCount) Compact();
}

// Gives the live records new numbers in their old order: live flags 1,0,1 map record 0 to 0 and
// record 2 to 1. The cursor is reset rather than mapped.
void TMemoryTable::Compact() {
    std::vector<TRecord> map(FLive.size(), CNoRecord);
    TRecord next = 0;
    for (size_t r = 0; r < FLive.size(); ++r)
        if (FLive[r]) map[r] = next++;
    for (auto& field : FFields) {
        auto squeeze = [&](auto& values) {
            // Works in place because a new number is not above the old one, so no value is
            // overwritten before it has been read.
            for (size_t r = 0; r < values.size(); ++r)
                if (map[r] != CNoRecord) values[map[r]] = values[r];
            values.resize(next);
        };
        if (field->Type == TMemoryFieldType::Float) squeeze(field->Floats);
        else if (field->Type != TMemoryFieldType::WideMemo) squeeze(field->Ints);
        squeeze(field->Null);
        std::unordered_map<TRecord, std::string> texts;
        for (auto& [record, text] : field->Texts) texts.emplace(map[record], std::move(text));
        field->Texts = std::move(texts);
    }
    FLive.assign(next, 1);
    FCursor = CNoRecord;
    FViewDirty = true;
    FKeyIndexDirty = true;
}

bool TMemoryTable::IsNull(TRecord record, int field) const {
    const TField& f = Field(field);
    if (record >= FLive.size()) return true;
    if (f.Type == TMemoryFieldType::WideMemo) return f.Texts.find(record) == f.Texts.end();
    return f.Null[record] != 0;
}

// Null, out-of-range and text fields read as 0, so a caller that must tell these from a real zero
// asks IsNull first. A Float is cut toward zero: 2.7 gives 2.
int64_t TMemoryTable::AsInt(TRecord record, int field) const {
    const TField& f = Field(field);
    if (record >= FLive.size() || f.Null[record]) return 0;
    if (f.Type == TMemoryFieldType::Float) return int64_t(f.Floats[record]);
    if (f.Type == TMemoryFieldType::WideMemo) return 0;
    return f.Ints[record];
}

double TMemoryTable::AsFloat(TRecord record, int field) const {
    const TField& f = Field(field);
    if (record >= FLive.size() || f.Null[record]) return 0;
    if (f.Type == TMemoryFieldType::Float) return f.Floats[record];
    if (f.Type == TMemoryFieldType::WideMemo) return 0;
    return double(f.Ints[record]);
}

const std::string& TMemoryTable::AsText(TRecord record, int field) const {
    const TField& f = Field(field);
    const auto it = f.Texts.find(record);
    return it == f.Texts.end() ? CEmptyText : it->second;
}

// The stored number stays behind the null flag. Clearing the key or the filtered field changes the
// order or what passes, hence the dirty marks.
void TMemoryTable::Clear(TRecord record, int field) {
    TField& f = Field(field);
    if (record >= FLive.size()) return;
    if (f.Type == TMemoryFieldType::WideMemo) {
        f.Texts.erase(record);
        return;
    }
    f.Null[record] = 1;
    if (field == FKeyField) FKeyIndexDirty = true;
    if (field == FKeyField || field == FFilterField) FViewDirty = true;
}

void TMemoryTable::SetInt(TRecord record, int field, int64_t value) {
    TField& f = Field(field);
    if (record >= FLive.size()) return;
    if (f.Type == TMemoryFieldType::WideMemo) {
        f.Texts[record] = std::to_string(value);
        return;
    }
    if (f.Type == TMemoryFieldType::Float) {
        f.Floats[record] = double(value);
    } else {
        // Runs before the new value is stored, since the old key is needed to see whether the
        // index points at this record. A clean index is extended in place, which spares a full
        // rebuild for each appended row.
        if (field == FKeyField && !FKeyIndexDirty) {
            if (!f.Null[record]) {
                const auto it = FKeyIndex.find(f.Ints[record]);
                // The record leaves a key it was found by: rebuild at the next lookup.
                if (it != FKeyIndex.end() && it->second == record) FKeyIndexDirty = true;
            }
            if (!FKeyIndexDirty) FKeyIndex.emplace(value, record);  // an earlier record of the key stays first
        }
        // A SmallInt keeps the low 16 bits: 40000 is stored as -25536.
        f.Ints[record] = f.Type == TMemoryFieldType::SmallInt ? int64_t(int16_t(value)) : value;
    }
    f.Null[record] = 0;
    if (field == FKeyField || field == FFilterField) FViewDirty = true;
}

// For other types the value is cut toward zero and goes through SetInt, so 2.7 becomes 2, or the
// text "2" in a WideMemo field.
void TMemoryTable::SetFloat(TRecord record, int field, double value) {
    TField& f = Field(field);
    if (f.Type != TMemoryFieldType::Float) {
        SetInt(record, field, int64_t(value));
        return;
    }
    if (record >= FLive.size()) return;
    f.Floats[record] = value;
    f.Null[record] = 0;
}

void TMemoryTable::SetText(TRecord record, int field, std::string value) {
    TField& f = Field(field);
    if (f.Type != TMemoryFieldType::WideMemo) throw Exception(Format("Field '%s' holds no text", f.Name));
    if (record >= FLive.size()) return;
    f.Texts[record] = std::move(value);
}

// A null key counts as the lowest possible value, so such rows sort first and are the first that
// Oldest finds. Without a key field all keys are equal.
int64_t TMemoryTable::Key(TRecord record) const {
    if (FKeyField < 0) return 0;
    const TField& f = *FFields[size_t(FKeyField)];
    return f.Null[record] ? std::numeric_limits<int64_t>::min() : f.Ints[record];
}

// Walks upward and uses emplace, which refuses a second entry, so of equal keys the lowest record
// number is the one found.
void TMemoryTable::BuildKeyIndex() const {
    FKeyIndex.clear();
    if (FKeyField >= 0) {
        const TField& f = *FFields[size_t(FKeyField)];
        FKeyIndex.reserve(FLiveCount);
        for (TRecord r = 0; r < FLive.size(); ++r)
            if (FLive[r] && !f.Null[r]) FKeyIndex.emplace(f.Ints[r], r);
    }
    FKeyIndexDirty = false;
}

TMemoryTable::TRecord TMemoryTable::Locate(int64_t key) const {
    if (FKeyField < 0) return CNoRecord;
    if (FKeyIndexDirty) BuildKeyIndex();
    const auto it = FKeyIndex.find(key);
    return it == FKeyIndex.end() ? CNoRecord : it->second;
}

// A linear scan that ignores the filter; the strict comparison keeps the first of equal keys.
TMemoryTable::TRecord TMemoryTable::Oldest() const {
    TRecord best = CNoRecord;
    for (TRecord r = 0; r < FLive.size(); ++r)
        if (FLive[r] && (best == CNoRecord || Key(r) < Key(best))) best = r;
    return best;
}

void TMemoryTable::SetExclusionFilter(int field, std::vector<int64_t> values) {
    if (values.empty()) {
        FFilterField = -1;
        FExcluded.clear();
    } else {
        // Called for its range check alone, before the old filter is replaced.
        Field(field);
        FFilterField = field;
        FExcluded = std::move(values);
    }
    FViewDirty = true;
}

void TMemoryTable::SetDescending(bool descending) {
    if (FDescending != descending) FViewDirty = true;
    FDescending = descending;
}

bool TMemoryTable::Passes(TRecord record) const {
    if (FFilterField < 0) return true;
    const TField& f = *FFields[size_t(FFilterField)];
    if (f.Null[record]) return true;
    return std::find(FExcluded.begin(), FExcluded.end(), f.Ints[record]) == FExcluded.end();
}

// Without a key field the rows stay in record order and the direction has no effect.
void TMemoryTable::BuildView() const {
    FView.clear();
    FView.reserve(FLiveCount);
    for (TRecord r = 0; r < FLive.size(); ++r)
        if (FLive[r] && Passes(r)) FView.push_back(r);
    if (FKeyField >= 0) {
        auto ascending = [this](TRecord a, TRecord b) { return Key(a) < Key(b); };
        // Rows mostly arrive in time order, and then the check saves the sort.
        if (!std::is_sorted(FView.begin(), FView.end(), ascending))
            std::stable_sort(FView.begin(), FView.end(), ascending);
        if (FDescending) {
            // Newest first; rows of one time keep their order among themselves.
            std::reverse(FView.begin(), FView.end());
            // The full reverse also turned round the rows of equal keys, so each such run is
            // turned back: a10 b10 c20 becomes c20 b10 a10, then c20 a10 b10.
            for (auto it = FView.begin(); it != FView.end();) {
                auto end = std::find_if(it, FView.end(), [&](TRecord r) { return Key(r) != Key(*it); });
                std::reverse(it, end);
                it = end;
            }
        }
    }
    FViewDirty = false;
}

size_t TMemoryTable::RecordCount() const {
    if (!FActive) return 0;
    if (FViewDirty) BuildView();
    return FView.size();
}

TMemoryTable::TRecord TMemoryTable::RecordAt(size_t index) const {
    // RecordCount must be called first, as it refreshes FView; it also yields 0 for a closed
    // table.
    if (RecordCount() <= index) return CNoRecord;
    return FView[index];
}

// On false the caller's value is left untouched, which covers no cursor, a bad index, a text field
// and a null.
bool TMemoryTable::CurrentDouble(int field, double& value) const {
    if (FCursor == CNoRecord || field < 0 || field >= FieldCount()) return false;
    const TField& f = *FFields[size_t(field)];
    if (f.Type == TMemoryFieldType::WideMemo || IsNull(FCursor, field)) return false;
    value = AsFloat(FCursor, field);
    return true;
}

namespace {

// One body for both row sources, which offer the same reading calls. The table must be open, or
// Append raises, and its key must be the time field, because Locate searches the key and would
// otherwise not pair rows by time.
template <typename TRows>
int64_t MergeRows(const std::vector<TRows*>& queries, TMemoryTable& table, const std::string& sourceName,
                  const std::string& timeName, const std::vector<std::string>& fields) {
    if (queries.empty() || queries[0]->FieldIndex(sourceName) < 0 || queries[0]->FieldIndex(timeName) < 0) return 0;
    const int sourceField = table.FieldIndex(sourceName);
    const int timeField = table.FieldIndex(timeName);
    struct TCopy {
        int From;
        int To;
        TMemoryFieldType Type;
    };
    int64_t earliest = 0;
    bool any = false;
    for (size_t qi = 0; qi < queries.size(); ++qi) {
        TRows& q = *queries[qi];
        const int source = q.FieldIndex(sourceName);
        const int time = q.FieldIndex(timeName);
        if (source < 0 || time < 0) continue;
        std::vector<TCopy> copies;
        for (const std::string& name : fields) {
            const int from = q.FieldIndex(name);
            const int to = table.FieldIndex(name);
            if (from >= 0 && to >= 0) copies.push_back({from, to, table.FieldType(to)});
        }
        bool firstRow = true;
        // A cursor stands on its first row when opened.
        if constexpr (std::is_same_v<TRows, TStatisticQuery>) q.First();
        for (; !q.Eof(); q.Next()) {
            const bool timeNull = q.IsNull(time);
            const int64_t t = timeNull ? 0 : q.AsInt64(time);
            // Looks at the first row alone and relies on the rows being ordered by time; a null
            // time there leaves the query out of the result.
            if (firstRow && !timeNull && (!any || t < earliest)) {
                earliest = t;
                any = true;
            }
            firstRow = false;
            TMemoryTable::TRecord record = TMemoryTable::CNoRecord;
            // Rows of the first query are appended without a lookup, even when two share a time. A
            // row with no time cannot be matched and gets its own record.
            if (qi > 0 && !timeNull) record = table.Locate(t);
            if (record == TMemoryTable::CNoRecord) record = table.Append();
            // Sources 3 and 5 meeting in one record give -1, and a further 5 differs from -1 and
            // leaves it so.
            if (!q.IsNull(source)) {
                const int64_t s = q.AsInt64(source);
                if (table.IsNull(record, sourceField)) table.SetInt(record, sourceField, s);
                else if (table.AsInt(record, sourceField) != s) table.SetInt(record, sourceField, -1);
            }
            if (!timeNull && table.IsNull(record, timeField)) table.SetInt(record, timeField, t);
            for (const TCopy& c : copies) {
                // Clearing comes before the null check, so a later query's null also wipes what an
                // earlier one put in the same column.
                table.Clear(record, c.To);
                if (q.IsNull(c.From)) continue;
                switch (c.Type) {
                    case TMemoryFieldType::WideMemo: table.SetText(record, c.To, q.AsString(c.From)); break;
                    case TMemoryFieldType::Float: table.SetFloat(record, c.To, q.AsDouble(c.From)); break;
                    default: table.SetInt(record, c.To, q.AsInt64(c.From)); break;
                }
            }
        }
    }
    return earliest;
}

}  // namespace

int64_t MergeStatisticQueries(const std::vector<TStatisticQuery*>& queries, TMemoryTable& table,
                              const std::string& sourceName, const std::string& timeName,
                              const std::vector<std::string>& fields) {
    return MergeRows(queries, table, sourceName, timeName, fields);
}

int64_t MergeStatisticCursors(const std::vector<TSQLiteRowCursor*>& cursors, TMemoryTable& table,
                              const std::string& sourceName, const std::string& timeName,
                              const std::vector<std::string>& fields) {
    return MergeRows(cursors, table, sourceName, timeName, fields);
}

// Rows at the cutoff stay: with 1000, a row at 999 goes and one at 1000 ends the loop. TimeField
// must be the key field, since Oldest picks by key. The record is fetched anew on each pass
// because Delete may renumber.
void DropRowsBefore(TMemoryTable& table, int timeField, int64_t cutoff) {
    if (!table.Active()) {
        table.Open();
        return;
    }
    for (TMemoryTable::TRecord oldest = table.Oldest(); oldest != TMemoryTable::CNoRecord; oldest = table.Oldest()) {
        if (table.AsInt(oldest, timeField) >= cutoff) break;
        table.Delete(oldest);
    }
}

// Parameters polled at the same T share a row, each filling its own measure column. Source 0 is
// the real time mark.
TMemoryTable::TRecord PutPolledValue(TMemoryTable& table, int sourceField, int timeField, int64_t t,
                                     TParameter* parameter, bool& added) {
    TMemoryTable::TRecord record = table.Locate(t);
    added = record == TMemoryTable::CNoRecord;
    if (added) record = table.Append();
    table.SetInt(record, sourceField, 0);
    table.SetInt(record, timeField, t);
    const int measure = table.FieldIndex(parameter->GetMeasureFieldName());
    if (measure >= 0) {
        // Cleared first, so a parameter in error leaves a null and not the previous value.
        table.Clear(record, measure);
        if (!parameter->IsError()) {
            if (auto* d = dynamic_cast<IDoubleParameter*>(parameter)) table.SetFloat(record, measure, d->GetValue());
            else if (auto* i = dynamic_cast<IIntegerParameter*>(parameter)) table.SetInt(record, measure, i->GetValue());
        }
    }
    return record;
}

}  // namespace varno
