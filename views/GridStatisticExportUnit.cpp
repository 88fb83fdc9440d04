// The grid view's exports: fixed-width text, TAB-separated UTF-16 text, PDF and the web page's
// HTML table. Every export renders the rows and visible columns exactly as the grid shows them.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/ExceptionsUnit.h"
#include "core/FormatSettingsUnit.h"
#include "core/StringsUnit.h"
#include "acquisition/StatisticQueryUnit.h"
#include "frames/AttachableFrameUnit.h"
#include "model/DeviceUnit.h"
#include "model/ParameterUnit.h"
#include "model/UsersUnit.h"
#include "storage/SQLiteRowsUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/MemoryTableUnit.h"
#include "views/TableExportUnit.h"

namespace varno {

namespace {

constexpr const char* CDateTimeFormat = "dd.mm.yyyy hh:nn:ss";

// The mark of a data-source image in the text and PDF exports.
std::string SourceMark(int imageIndex) {
    switch (imageIndex) {
        case 7: return "RT";
        case 6: return "AS";
        case 17: return "MS";
        default: return {};
    }
}

// The mark of a stored data source: real time, automatic, manual; none for a mixed row.
std::string StoredSourceMark(int64_t source) {
    switch (source) {
        case 0: return SourceMark(7);
        case 1: return SourceMark(6);
        case 2: return SourceMark(17);
        default: return {};
    }
}

// How a field of the view's table is read back from a store: 0 float, 1 integer, 2 text.
int SlotType(const TMemoryTable& table, int field) {
    // NextRecord picks the typed read from this number, and Cells later takes the value out by the
    // parameter's format. Both must agree on float or integer, since std::get throws on a variant
    // that holds another type.
    switch (table.FieldType(field)) {
        case TMemoryFieldType::Float: return 0;
        case TMemoryFieldType::WideMemo: return 2;
        default: return 1;
    }
}

std::string GridTimeText(int64_t time, bool relative, int64_t start) {
    return relative ? SpanText(time - start) : FormatDateTime(CDateTimeFormat, time);
}

}  // namespace

// The results are indexes into FColumns, in grid order. The exports count columns by position in
// this list and translate back through it.
std::vector<size_t> TGridStatisticFrame::VisibleColumns() const {
    std::vector<size_t> result;
    for (size_t i = 0; i < FColumns.size(); ++i)
        if (FColumns[i].Visible) result.push_back(i);
    return result;
}

std::string TGridStatisticFrame::ExportHeaderText(size_t column) const {
    return FColumns[column].Kind == TGridColumnKind::DataSource ? std::string() : FColumns[column].Header;
}

// The grid shows the data source as an image, which text cannot carry, so its index is turned into
// a short mark; other columns use the grid's own text.
std::string TGridStatisticFrame::ExportCell(size_t column, int row) const {
    if (FColumns[column].Kind == TGridColumnKind::DataSource) return SourceMark(DataSourceImageIndex(row));
    return GridGetValue(int(column), row);
}

TExportTable TGridStatisticFrame::ExportTable(const std::vector<size_t>& visible, const TUser* user) const {
    TExportTable table;
    table.Caption = Caption();
    table.Header = ExportHeader(user);
    table.ColumnCount = visible.size();
    table.RowCount = FRowCount;
    // The column list is captured by value because callers pass a temporary that is gone before
    // the table is read. The frame is captured as a pointer, so the table must not outlive it.
    table.HeaderText = [this, visible](size_t i) { return ExportHeaderText(visible[i]); };
    table.Cell = [this, visible](size_t i, int row) { return ExportCell(visible[i], row); };
    return table;
}

std::string TGridStatisticFrame::ExportHeader(const TUser* user) const { return PeriodHeader(FRowCount > 0, user); }

// Takes hasRows as an argument so that WebExportStream can prepare both wordings before it is
// known whether the period holds rows.
std::string TGridStatisticFrame::PeriodHeader(bool hasRows, const TUser* user) const {
    // The day comes from the date value and the time of day from the fraction of the time value: a
    // date of 45000 with a time of 0.75 gives 45000.75, which is 18:00 on that day.
    const std::string start = FormatDateTime(CDateTimeFormat, std::trunc(StartDate) + (StartTime - std::floor(StartTime)));
    const std::string end = FormatDateTime(CDateTimeFormat, std::trunc(EndDate) + (EndTime - std::floor(EndTime)));
    std::string header = hasRows ? Format("%s - %s", start, end) : Format(_RSNoDataForPeriod(), start, end);
    if (!Comment.empty()) header += "\n" + Comment;
    if (user) header += "\n" + Format(_RSReportByUserAt(), user->Name, FormatDateTime(CDateTimeFormat, NowDateTime()));
    return header;
}

void TGridStatisticFrame::SaveGridTXT(std::string& stream, const TUser* user) const {
    ExportTableTXT(stream, ExportTable(VisibleColumns(), user));
}

void TGridStatisticFrame::SaveGridCSV(std::string& stream, const TUser* user) const {
    ExportTableCSV(stream, ExportTable(VisibleColumns(), user));
}

void TGridStatisticFrame::SaveGridPDF(std::string& stream, const TUser* user) const {
    ExportTablePDF(stream, ExportTable(VisibleColumns(), user));
}

std::function<std::string()> TGridStatisticFrame::GridPDFMaker(const TUser* user) const {
    return ExportTablePDFMaker(ExportTable(VisibleColumns(), user));
}

void TGridStatisticFrame::SaveGridTXT(const std::string& fileName, const TUser* user) const {
    // Inside the lambda bytes is a non-const string, which selects the overload that writes to a
    // string and not this one again.
    WriteExportFile(fileName, [&](std::string& bytes) { SaveGridTXT(bytes, user); });
}

void TGridStatisticFrame::SaveGridCSV(const std::string& fileName, const TUser* user) const {
    WriteExportFile(fileName, [&](std::string& bytes) { SaveGridCSV(bytes, user); });
}

void TGridStatisticFrame::SaveGridPDF(const std::string& fileName, const TUser* user) const {
    WriteExportFile(fileName, [&](std::string& bytes) { SaveGridPDF(bytes, user); });
}

// --- Streamed web export --------------------------------------------------------------------------

// One device's rows in the order of the export, the stored values read at each row.
struct TGridExportStream::TCursor {
    std::unique_ptr<TSQLiteRowCursor> Rows;
    // Field index of the time. A cursor where it is negative takes no part in the merge.
    int Time = -1;
    int Source = -1;
    std::vector<int> Slots;  // per slot: the cursor's field, -1 where the device has none
};

// A row as the view's table would hold it after merging, with the results of its views.
struct TGridExportStream::TRecord {
    int64_t Time = 0;
    bool HasSource = false;
    int64_t Source = 0;
    // Runs parallel to FSlots, so a slot number serves as the index here and as the field number
    // in TRowSource.
    std::vector<TSQLValue> Values;  // per slot
    std::vector<double> Views;      // per view; NaN for none
};

// The record the views read their variables from, as they read the view's table.
struct TGridExportStream::TRowSource : IStatisticRowSource {
    const std::vector<TSlot>* Slots = nullptr;
    // Set only while Evaluate runs; without a record every read reports no value.
    const TRecord* Current = nullptr;

    int FieldIndex(const std::string& name) const override {
        for (size_t i = 0; i < Slots->size(); ++i)
            if ((*Slots)[i].Name == name) return int(i);
        return -1;
    }
    // Integers are widened to double. Nulls, texts and unknown fields return false and leave value
    // untouched, so a formula can tell a missing variable from a zero.
    bool CurrentDouble(int field, double& value) const override {
        if (!Current || field < 0 || size_t(field) >= Current->Values.size()) return false;
        const TSQLValue& stored = Current->Values[size_t(field)];
        if (const double* d = std::get_if<double>(&stored)) value = *d;
        else if (const int64_t* i = std::get_if<int64_t>(&stored)) value = double(*i);
        else return false;
        return true;
    }
};

TGridExportStream::TGridExportStream()
    : FRecord(std::make_unique<TRecord>()), FRowSource(std::make_unique<TRowSource>()) {
    // The row source keeps the address of the member and so sees slots added later. It also ties
    // the stream to its place in memory: a moved stream would leave this pointer behind.
    FRowSource->Slots = &FSlots;
}
// Defined here because destroying the owning pointers needs the complete types of the cursor,
// record and row source, which are declared in this file.
TGridExportStream::~TGridExportStream() = default;

// Asking for a known name returns its existing slot and keeps the type it was first given, so a
// field shared by a column and a formula is read once. Slots must be complete before OpenCursors,
// which maps them to each cursor's fields.
int TGridExportStream::Slot(const std::string& name, int type) {
    for (size_t i = 0; i < FSlots.size(); ++i)
        if (FSlots[i].Name == name) return int(i);
    FSlots.push_back({name, type});
    return int(FSlots.size()) - 1;
}

// Captures what the formulas carry from row to row, in the order of FViews. SetViewStates puts it
// back by the same index, so views must not be added or reordered in between.
std::vector<TGridExportStream::TViewState> TGridExportStream::ViewStates() const {
    std::vector<TViewState> states;
    for (const TView& view : FViews) states.push_back({view.View->LVT, view.View->LastValidValue});
    return states;
}

void TGridExportStream::SetViewStates(const std::vector<TViewState>& states) {
    for (size_t i = 0; i < FViews.size(); ++i) {
        FViews[i].View->LVT = states[i].LastValidTime;
        FViews[i].View->LastValidValue = states[i].LastValidValue;
    }
}

// Where a formula reads its last valid value, records must be passed in oldest first, starting
// from the matching checkpoint. A formula that yields nothing leaves NaN, which Cells turns into
// an empty text.
void TGridExportStream::Evaluate(TRecord& record) {
    FRowSource->Current = &record;
    record.Views.assign(FViews.size(), std::numeric_limits<double>::quiet_NaN());
    for (size_t i = 0; i < FViews.size(); ++i) {
        double value = 0;
        if (FViews[i].View->CalculateValue(record.Time, value)) record.Views[i] = value;
    }
    // The record belongs to the caller and may be gone or reused after this call, so the row
    // source must not keep pointing at it.
    FRowSource->Current = nullptr;
}

void TGridExportStream::Rewind() {
    // The snapshots stay open, so a second pass reads the same data and needs no new checkpoints.
    for (const auto& cursor : FCursors) cursor->Rows->First();
    // The views start again from the period's first row.
    if (!FCheckpoints.empty()) SetViewStates(FCheckpoints.front());
    FRowsLeft = FRowCount;
    FBlock.clear();
    FBlockAt = 0;
}

// The cursors read through the snapshots' connections and therefore have to go first.
void TGridExportStream::CloseRows() {
    FCursors.clear();
    FBlock.clear();
    FSnapshots.clear();
}

std::string TGridExportStream::Header(bool hasRows) const { return hasRows ? FHeaderWithRows : FHeaderWithoutRows; }

bool TGridExportStream::NextBlock() {
    FBlock.clear();
    FBlockAt = 0;
    if (FRowsLeft == 0) return false;
    // The block of the next row, whose oldest row begins at a checkpoint: its rows newest first.
    const size_t newest = FRowsLeft - 1;
    // If blocks held 100 rows and 250 were left, the newest row would be 249, in block 2, giving a
    // first block of 50 rows. The next calls would then return rows 199 to 100 and 99 to 0, so the
    // short block comes first and each one ends at a checkpoint.
    const size_t block = newest / CViewBlockRows;
    const size_t count = newest - block * CViewBlockRows + 1;
    FBlock.resize(count);
    size_t read = 0;
    while (read < count && NextRecord(FCursors, true, FBlock[read])) ++read;
    // Drops the unfilled records should the cursors end before the expected count.
    FBlock.resize(read);
    FRowsLeft -= count;
    // The state is that from just before the block's oldest row. The rows were read newest first,
    // so walking the block backwards evaluates them in time order while they remain stored in
    // export order.
    SetViewStates(FCheckpoints[block]);
    for (size_t i = read; i-- > 0;) Evaluate(FBlock[i]);
    return read > 0;
}

// Works in two ways: block mode hands out rows already evaluated by NextBlock, the other merges
// and evaluates one row at a time in a reused record. OpenRows decides which applies and must have
// run before.
bool TGridExportStream::NextRow(std::vector<std::string>& cells) {
    if (FInBlocks) {
        if (FBlockAt == FBlock.size() && !NextBlock()) return false;
        Cells(FBlock[FBlockAt++], cells);
        return true;
    }
    if (!NextRecord(FCursors, FDescending, *FRecord)) return false;
    Evaluate(*FRecord);
    Cells(*FRecord, cells);
    return true;
}

int64_t TGridExportStream::EarliestTime() const {
    // The relative times count from the period's first stored row of any device.
    int64_t earliest = 0;
    bool any = false;
    for (size_t i = 0; i < FSources.size(); ++i) {
        TSQLiteRowCursor first(FSnapshots[i]->Connection(),
                               "SELECT MIN([DataDateTime]) FROM (\n" + FSources[i].SQL + ")", false);
        // MIN over no rows still returns one row holding NULL, so the null test is what recognises
        // a device without data in the period.
        if (first.Eof() || first.IsNull(0)) continue;
        const int64_t t = first.AsInt64(0);
        // The flag, and not a zero, marks the first value found, since the start value 0 would
        // otherwise win against every later time.
        if (!any || t < earliest) earliest = t;
        any = true;
    }
    return earliest;
}

// Snapshots and sources share the same index. Ascending order uses the source query as it is, so
// that query has to deliver its rows oldest first; the merge in NextRecord compares only the
// current row of each cursor.
TGridExportStream::TCursors TGridExportStream::OpenCursors(bool descending) const {
    TCursors cursors;
    for (size_t i = 0; i < FSources.size(); ++i) {
        auto cursor = std::make_unique<TCursor>();
        const std::string& source = FSources[i].SQL;
        const std::string sql = descending ? "SELECT * FROM (\n" + source + ") ORDER BY [DataDateTime] DESC" : source;
        cursor->Rows = std::make_unique<TSQLiteRowCursor>(FSnapshots[i]->Connection(), sql, false);
        cursor->Time = cursor->Rows->FieldIndex("DataDateTime");
        cursor->Source = cursor->Rows->FieldIndex("DataSource");
        for (const TSlot& slot : FSlots) cursor->Slots.push_back(cursor->Rows->FieldIndex(slot.Name));
        cursors.push_back(std::move(cursor));
    }
    return cursors;
}

// The order of steps matters: the snapshots come first because everything below reads through
// them, the formulas are prepared before their starting state is saved, and the export's own
// cursors are opened last. Calling it again starts afresh, as CloseRows drops the earlier cursors
// and snapshots.
void TGridExportStream::OpenRows() {
    CloseRows();
    // Every pass over the rows reads the same moment of each database.
    for (const TSource& source : FSources)
        FSnapshots.push_back(std::make_unique<TSQLiteReadSnapshot>(source.DatabaseFile));
    if (FRelativeDateTime) FStartDateTime = EarliestTime();
    for (TView& view : FViews) {
        try {
            view.View->PrepareFields(*FRowSource, view.Fields);
        } catch (const std::exception&) {
            // A formula that does not compile leaves its column empty, as in the view.
        }
    }
    // Checkpoint 0 is the state before the first row, which Rewind and the oldest block return to.
    FCheckpoints = {ViewStates()};
    FRowsLeft = FRowCount = 0;
    // Descending output alone needs no blocks; they are used when some formula also looks back at
    // earlier rows, which the newest-first order has not reached yet.
    FInBlocks = FDescending && std::any_of(FViews.begin(), FViews.end(),
                                           [](const TView& view) { return view.View->ReadsLastValid(); });
    if (FInBlocks) {
        // A row's result depends on every row before it: the period is read oldest first once,
        // and the views' state kept at the start of every block.
        TCursors ascending = OpenCursors(false);
        TRecord record;
        while (NextRecord(ascending, false, record)) {
            // Saved before the row is evaluated, so checkpoint k holds the state ahead of row k *
            // CViewBlockRows. Row 0 adds none because its checkpoint already exists. The stop
            // request is also polled here, once per block.
            if (FRowCount % CViewBlockRows == 0) {
                ThrowIfStopped();
                if (FRowCount > 0) FCheckpoints.push_back(ViewStates());
            }
            // The results are thrown away; this pass is for the row count and for carrying the
            // formulas' state forward.
            Evaluate(record);
            ++FRowCount;
        }
        FRowsLeft = FRowCount;
    }
    FCursors = OpenCursors(FDescending);
}

// Every device's row of the next time merged into one, as the view merges them: the first
// device's values, then each other's over them, the source -1 where the sources differ. A
// device stores one row per time (its unique index), so a time is one record.
bool TGridExportStream::NextRecord(TCursors& cursors, bool descending, TRecord& record) const {
    // Repeats when a merged row is excluded. Each turn advances at least one cursor, so the loop
    // ends at the latest when the cursors run out.
    for (;;) {
        bool found = false;
        int64_t time = 0;
        for (const auto& cursor : cursors) {
            if (cursor->Rows->Eof() || cursor->Time < 0) continue;
            const int64_t t = cursor->Rows->AsInt64(cursor->Time);
            // Picks the next time over all devices: the smallest current one when ascending, the
            // largest when descending.
            if (!found || (descending ? t > time : t < time)) time = t;
            found = true;
        }
        if (!found) return false;
        record.Time = time;
        record.HasSource = false;
        // The record is reused between rows, so old values are cleared; otherwise a device without
        // a row at this time would seem to repeat its previous one.
        record.Values.assign(FSlots.size(), TSQLValue{});
        for (const auto& cursor : cursors) {
            TSQLiteRowCursor& rows = *cursor->Rows;
            // A device standing at another time is not advanced, so its row waits for its own
            // turn.
            if (rows.Eof() || cursor->Time < 0 || rows.AsInt64(cursor->Time) != time) continue;
            if (cursor->Source >= 0 && !rows.IsNull(cursor->Source)) {
                const int64_t source = rows.AsInt64(cursor->Source);
                // Sources 1 and 2 give -1, and a third device cannot undo that, because -1 differs
                // from any regular source as well.
                if (!record.HasSource) record.Source = source;
                else if (record.Source != source) record.Source = -1;
                record.HasSource = true;
            }
            for (size_t slot = 0; slot < FSlots.size(); ++slot) {
                const int field = cursor->Slots[slot];
                if (field < 0) continue;
                TSQLValue& value = record.Values[slot];
                // A field that a later device has but holds as null also replaces the value taken
                // from an earlier one; a field it lacks altogether is skipped above.
                if (rows.IsNull(field)) value = std::monostate{};
                else if (FSlots[slot].Type == 0) value = rows.AsDouble(field);
                else if (FSlots[slot].Type == 1) value = rows.AsInt64(field);
                else value = rows.AsString(field);
            }
            rows.Next();
        }
        // The filter works on the merged row. Rows without a source pass, and so do mixed ones, as
        // -1 is not among the values WebExportStream puts into FExcluded.
        if (!record.HasSource || std::find(FExcluded.begin(), FExcluded.end(), record.Source) == FExcluded.end())
            return true;
    }
}

void TGridExportStream::Cells(const TRecord& record, std::vector<std::string>& cells) const {
    // The caller's vector is reused from row to row, and every column below assigns its cell, so
    // no text of the previous row remains.
    cells.resize(FColumns.size());
    for (size_t i = 0; i < FColumns.size(); ++i) {
        const TColumn& column = FColumns[i];
        switch (column.Kind) {
            case TGridColumnKind::DataSource:
                cells[i] = record.HasSource ? StoredSourceMark(record.Source) : std::string();
                break;
            case TGridColumnKind::DateTime:
                cells[i] = ExportLineText(GridTimeText(record.Time, FRelativeDateTime, FStartDateTime));
                break;
            case TGridColumnKind::View: {
                // A negative index marks a view column that has no copied formula; its cells stay
                // empty.
                const double value = column.View >= 0 ? record.Views[size_t(column.View)] : std::nan("");
                cells[i] = std::isnan(value) ? std::string()
                                             : FloatToStrF(value, FViews[size_t(column.View)].Decimal, FDecimalSeparator);
                break;
            }
            default: {
                const TSQLValue* measure = column.MeasureSlot >= 0 ? &record.Values[size_t(column.MeasureSlot)] : nullptr;
                // Decides whether std::get may be called below. A missing slot and a stored null
                // are treated alike, and the formatter then receives 0 with hasValue false.
                const bool hasValue = measure && !std::holds_alternative<std::monostate>(*measure);
                const std::string* note = nullptr;
                if (column.NoteSlot >= 0)
                    note = std::get_if<std::string>(&record.Values[size_t(column.NoteSlot)]);
                cells[i] = ExportLineText(column.Format.Text(
                    hasValue, hasValue && column.Format.IsDouble ? std::get<double>(*measure) : 0,
                    hasValue && !column.Format.IsDouble ? std::get<int64_t>(*measure) : 0, note));
                break;
            }
        }
    }
}

// Prepares a stream that carries its own copy of headers, queries, formats and formulas. No rows
// are read here: the user of the stream calls OpenRows before the first NextRow.
std::unique_ptr<TGridExportStream> TGridStatisticFrame::WebExportStream(bool csv, const TUser* user, TDateTime start,
                                                                        TDateTime end) {
    // A window opened on a parameter exports that parameter's column even if it was hidden, so
    // this has to happen before the visible columns are collected.
    if (auto* parameter = dynamic_cast<TParameter*>(FRootObject))
        if (TGridColumn* column = FindColumn(parameter)) column->Visible = true;
    const std::vector<size_t> visible = VisibleColumns();
    // The headers and the device queries below are built from the period, so it must be set before
    // them.
    SetPeriod(start, end);
    std::unique_ptr<TGridExportStream> stream(new TGridExportStream());
    stream->FCSV = csv;
    stream->FCaption = Caption();
    stream->FHeaderWithRows = PeriodHeader(true, user);
    stream->FHeaderWithoutRows = PeriodHeader(false, user);
    stream->FDescending = !Ascending && Descending;
    stream->FRelativeDateTime = RelativeDateTime;
    stream->FDecimalSeparator = DecimalSeparator();
    // The numbers are the stored source codes that StoredSourceMark reads: 0 real time, 1
    // automatic, 2 manual.
    if (!RealTimeData) stream->FExcluded.push_back(0);
    if (!AutomaticStatisticData) stream->FExcluded.push_back(1);
    if (!ManualStatisticData) stream->FExcluded.push_back(2);
    // The devices in the order the view queries them, each with the fields of all attached
    // parameters, as the view's table holds them.
    const std::vector<TParameter*> parameters = AttachedParameters();
    std::vector<TDevice*> devices;
    // Parameters of one device share a single query. The order of first appearance is kept because
    // it decides in NextRecord whose values lie on top when devices store the same field.
    for (TParameter* parameter : parameters) {
        TDevice* device = parameter->OwnerDevice();
        if (device && std::find(devices.begin(), devices.end(), device) == devices.end()) devices.push_back(device);
    }
    for (TDevice* device : devices) {
        if (!device->Store().Connected())
            throw Exception(Format("Database %s is not open", device->DatabaseFile()));
        stream->FSources.push_back(
            {device->DatabaseFile(), device->Store().SelectStatisticSQL(
                                         parameters, PeriodStart(), PeriodEnd(), false, true, true, true)});
    }
    // Headers and columns are added in step, one of each per visible column. Field indexes and
    // types come from FMemoryTable, so this loop has to run before CloseTable.
    for (size_t index : visible) {
        const TGridColumn& column = FColumns[index];
        TGridExportStream::TColumn exported;
        exported.Kind = column.Kind;
        stream->FColumnHeaders.push_back(ExportHeaderText(index));
        if (column.Kind == TGridColumnKind::Parameter) {
            const TParameter* p = column.Parameter;
            exported.Format = ParameterFormat(p);
            const int measure = FMemoryTable->FieldIndex(p->GetMeasureFieldName());
            // A measure field that the view's table lacks gets no slot.
            if (measure >= 0)
                exported.MeasureSlot = stream->Slot(p->GetMeasureFieldName(), SlotType(*FMemoryTable, measure));
            if (ShowErrorWarningString) exported.NoteSlot = stream->Slot(p->GetCommentFieldName(), 2);
        } else if (auto* view = dynamic_cast<const TStatisticDoubleViewGrid*>(column.View)) {
            // A copy of the formula, evaluated where the rows are read; its variables read the
            // fields the view's table holds, the others none.
            TGridExportStream::TView copy;
            copy.View = std::make_unique<TStatisticDoubleViewGrid>();
            copy.View->GUID = view->GUID;
            copy.View->Caption = view->Caption;
            copy.View->Variables = view->Variables;
            copy.View->Formula = view->Formula;
            copy.View->Decimal = view->Decimal;
            // Keeps the number of decimals passed to FloatToStrF within 0 to 18, whatever the
            // view's setting holds.
            copy.Decimal = std::clamp(view->Decimal, 0, 18);
            for (auto& [name, field] : view->VariableFields()) {
                const int index = FMemoryTable->FieldIndex(field);
                if (index < 0) continue;
                stream->Slot(field, SlotType(*FMemoryTable, index));
                copy.Fields.emplace_back(name, field);
            }
            // Taken before the copy is appended, so it is the index the copy is about to receive.
            exported.View = int(stream->FViews.size());
            stream->FViews.push_back(std::move(copy));
        }
        stream->FColumns.push_back(std::move(exported));
    }
    // The view shows the new period once it is updated; its old rows are gone.
    CloseTable();
    FUpdateGlow = true;
    return stream;
}

void TGridStatisticFrame::ExportGridHTMForWebInterface(std::vector<std::string>& lines) const {
    // The lambdas below capture this list by reference and index it by export position, so it must
    // live until ExportTableHTML returns. Passing no user leaves the line naming the report's
    // author out of the header.
    const std::vector<size_t> visible = VisibleColumns();
    ExportTableHTML(
        lines, "grid", ExportTable(visible, nullptr),
        [&](size_t i) {
            return FColumns[visible[i]].Kind == TGridColumnKind::DataSource ? std::string(" class=\"datasource\"")
                                                                            : std::string();
        },
        [&](size_t i, int row) {
            const size_t column = visible[i];
            // Grid text can contain characters that HTML treats as markup, so it is encoded; the
            // image tag below is markup itself and goes out as it is.
            if (FColumns[column].Kind != TGridColumnKind::DataSource) return HTMLEncode(GridGetValue(int(column), row));
            const int image = DataSourceImageIndex(row);
            // A negative index means the row has no source image, and the cell stays empty instead
            // of requesting one.
            return image < 0 ? std::string()
                             : Format("<img src=\"?request=image&guid=%s&list=%s&index=%d\"/>", GUIDString(),
                                      "ImageList", image);
        });
}

}  // namespace varno
