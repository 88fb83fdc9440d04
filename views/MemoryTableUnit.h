// The views' in-memory table: typed nullable fields, records kept by number, an exact lookup of
// the key field, a filter that leaves out values of one field, and ascending or descending
// order by the key. The grid and summary views hold their merged rows in it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "acquisition/DeviceDatabaseUnit.h"

namespace varno {

class TParameter;
class TSQLiteRowCursor;
class TStatisticQuery;

enum class TMemoryFieldType : uint8_t { SmallInt, LargeInt, Float, WideMemo };

class TMemoryTable : public IStatisticRowSource {
public:
    using TRecord = uint32_t;
    static constexpr TRecord CNoRecord = UINT32_MAX;

    TMemoryTable();
    ~TMemoryTable() override;

    // A new field closes the table (its rows are lost); returns the field's index. An existing
    // name raises.
    int AddField(const std::string& name, TMemoryFieldType type);
    // Removing a field closes the table as well; false when there is no such field.
    bool RemoveField(const std::string& name);
    int FieldIndex(const std::string& name) const override;
    int FieldCount() const { return int(FFields.size()); }
    const std::string& FieldName(int field) const;
    TMemoryFieldType FieldType(int field) const;

    // Open/close: closing drops every row; fields stay.
    void Open() { FActive = true; }
    void Close();
    bool Active() const { return FActive; }

    // The int64 field that orders the rows and that Locate searches.
    void SetKeyField(int field);

    // --- Records (numbers stay valid until the next Delete, Close or field change) ---------
    // A new record with every field null.
    TRecord Append();
    void Delete(TRecord record);
    // Live records, whatever the filter.
    size_t TotalCount() const { return FLiveCount; }
    // The first record whose key equals Key; CNoRecord when none.
    TRecord Locate(int64_t key) const;
    // The live record with the lowest key (the first of equal keys); CNoRecord when empty.
    TRecord Oldest() const;

    bool IsNull(TRecord record, int field) const;
    int64_t AsInt(TRecord record, int field) const;
    double AsFloat(TRecord record, int field) const;
    // Empty for null.
    const std::string& AsText(TRecord record, int field) const;
    void Clear(TRecord record, int field);
    void SetInt(TRecord record, int field, int64_t value);
    void SetFloat(TRecord record, int field, double value);
    void SetText(TRecord record, int field, std::string value);

    // --- Filter, order and positions ---------------------------------------------------
    // Rows whose Field holds one of Values are left out (a null passes); no values: no filter.
    void SetExclusionFilter(int field, std::vector<int64_t> values);
    void SetDescending(bool descending);
    bool Descending() const { return FDescending; }
    // Rows that pass the filter, in key order.
    size_t RecordCount() const;
    // The I-th of them (0-based).
    TRecord RecordAt(size_t index) const;

    // The row the formula views read (IStatisticRowSource).
    void SetCursor(TRecord record) { FCursor = record; }
    TRecord Cursor() const { return FCursor; }
    bool CurrentDouble(int field, double& value) const override;

private:
    struct TField;
    TField& Field(int field);
    const TField& Field(int field) const;
    void Reset();
    void Compact();
    void BuildView() const;
    void BuildKeyIndex() const;
    bool Passes(TRecord record) const;
    int64_t Key(TRecord record) const;

    std::vector<std::unique_ptr<TField>> FFields;
    std::vector<uint8_t> FLive;
    size_t FLiveCount = 0;
    bool FActive = false;
    int FKeyField = -1;
    int FFilterField = -1;
    std::vector<int64_t> FExcluded;
    bool FDescending = false;
    TRecord FCursor = CNoRecord;

    mutable std::vector<TRecord> FView;
    mutable bool FViewDirty = true;
    mutable std::unordered_map<int64_t, TRecord> FKeyIndex;
    mutable bool FKeyIndexDirty = true;
};

// Fills the open Table with the per-device queries (each ordered by time), rows of different
// devices meeting only at the same millisecond: the first query's rows are appended, the others'
// located by time or appended; a row whose sources differ gets the source -1. Fields lists the
// names copied where both the query and the table have them, each by the table field's type.
// Returns the earliest first-row time of the queries (0 when none has a row); nothing is read
// when the first query lacks SourceName or TimeName.
int64_t MergeStatisticQueries(const std::vector<TStatisticQuery*>& queries, TMemoryTable& table,
                              const std::string& sourceName, const std::string& timeName,
                              const std::vector<std::string>& fields);

// The same from rows read one at a time (each device's ordered by time), so that a long period
// is held once, in the table.
int64_t MergeStatisticCursors(const std::vector<TSQLiteRowCursor*>& cursors, TMemoryTable& table,
                              const std::string& sourceName, const std::string& timeName,
                              const std::vector<std::string>& fields);

// A sliding window of polls keyed by the time field TimeField: the rows older than Cutoff go; a
// closed table opens.
void DropRowsBefore(TMemoryTable& table, int timeField, int64_t cutoff);
// The row of the poll at T, a new one when none (Added), marked real time, with Parameter's
// measure (null while the parameter is in error) where the table has its field.
TMemoryTable::TRecord PutPolledValue(TMemoryTable& table, int sourceField, int timeField, int64_t t,
                                     TParameter* parameter, bool& added);

}  // namespace varno
