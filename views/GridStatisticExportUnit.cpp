// The grid view's exports: fixed-width text, TAB-separated UTF-16 text, PDF and the web page's
// HTML table. Every export renders the rows and visible columns exactly as the grid shows them.
#include <algorithm>
#include <cmath>

#include "core/ExceptionsUnit.h"
#include "core/FormatSettingsUnit.h"
#include "core/StringsUnit.h"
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

std::string GridTimeText(int64_t time, bool relative, int64_t start) {
    return relative ? SpanText(time - start) : FormatDateTime(CDateTimeFormat, time);
}

}  // namespace

std::vector<size_t> TGridStatisticFrame::VisibleColumns() const {
    std::vector<size_t> result;
    for (size_t i = 0; i < FColumns.size(); ++i)
        if (FColumns[i].Visible) result.push_back(i);
    return result;
}

std::string TGridStatisticFrame::ExportHeaderText(size_t column) const {
    return FColumns[column].Kind == TGridColumnKind::DataSource ? std::string() : FColumns[column].Header;
}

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
    table.HeaderText = [this, visible](size_t i) { return ExportHeaderText(visible[i]); };
    table.Cell = [this, visible](size_t i, int row) { return ExportCell(visible[i], row); };
    return table;
}

std::string TGridStatisticFrame::ExportHeader(const TUser* user) const { return PeriodHeader(FRowCount > 0, user); }

std::string TGridStatisticFrame::PeriodHeader(bool hasRows, const TUser* user) const {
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
    int Time = -1;
    int Source = -1;
    std::vector<int> Slots;  // per slot: the cursor's field, -1 where the device has none
};

// A row as the view's table would hold it after merging.
struct TGridExportStream::TRecord {
    int64_t Time = 0;
    bool HasSource = false;
    int64_t Source = 0;
    std::vector<TSQLValue> Values;  // per slot
};

TGridExportStream::TGridExportStream() : FRecord(std::make_unique<TRecord>()) {}
TGridExportStream::~TGridExportStream() = default;

void TGridExportStream::Rewind() {
    for (const auto& cursor : FCursors) cursor->Rows->First();
}

void TGridExportStream::CloseRows() { FCursors.clear(); }

std::string TGridExportStream::Header(bool hasRows) const { return hasRows ? FHeaderWithRows : FHeaderWithoutRows; }

bool TGridExportStream::NextRow(std::vector<std::string>& cells) {
    if (!NextRecord(*FRecord)) return false;
    Cells(*FRecord, cells);
    return true;
}

int64_t TGridExportStream::EarliestTime() const {
    // The relative times count from the period's first stored row of any device.
    int64_t earliest = 0;
    bool any = false;
    for (const TSource& source : FSources) {
        TSQLiteRowCursor first(source.DatabaseFile, "SELECT MIN([DataDateTime]) FROM (\n" + source.SQL + ")", false);
        if (first.Eof() || first.IsNull(0)) continue;
        const int64_t t = first.AsInt64(0);
        if (!any || t < earliest) earliest = t;
        any = true;
    }
    return earliest;
}

void TGridExportStream::OpenRows() {
    if (FRelativeDateTime) FStartDateTime = EarliestTime();
    FCursors.clear();
    for (const TSource& source : FSources) {
        auto cursor = std::make_unique<TCursor>();
        const std::string sql = FDescending ? "SELECT * FROM (\n" + source.SQL + ") ORDER BY [DataDateTime] DESC" : source.SQL;
        cursor->Rows = std::make_unique<TSQLiteRowCursor>(source.DatabaseFile, sql, false);
        cursor->Time = cursor->Rows->FieldIndex("DataDateTime");
        cursor->Source = cursor->Rows->FieldIndex("DataSource");
        for (const TSlot& slot : FSlots) cursor->Slots.push_back(cursor->Rows->FieldIndex(slot.Name));
        FCursors.push_back(std::move(cursor));
    }
}

// Every device's row of the next time merged into one, as the view merges them: the first
// device's values, then each other's over them, the source -1 where the sources differ. A
// device stores one row per time (its unique index), so a time is one record.
bool TGridExportStream::NextRecord(TRecord& record) {
    for (;;) {
        bool found = false;
        int64_t time = 0;
        for (const auto& cursor : FCursors) {
            if (cursor->Rows->Eof() || cursor->Time < 0) continue;
            const int64_t t = cursor->Rows->AsInt64(cursor->Time);
            if (!found || (FDescending ? t > time : t < time)) time = t;
            found = true;
        }
        if (!found) return false;
        record.Time = time;
        record.HasSource = false;
        record.Values.assign(FSlots.size(), TSQLValue{});
        for (const auto& cursor : FCursors) {
            TSQLiteRowCursor& rows = *cursor->Rows;
            if (rows.Eof() || cursor->Time < 0 || rows.AsInt64(cursor->Time) != time) continue;
            if (cursor->Source >= 0 && !rows.IsNull(cursor->Source)) {
                const int64_t source = rows.AsInt64(cursor->Source);
                if (!record.HasSource) record.Source = source;
                else if (record.Source != source) record.Source = -1;
                record.HasSource = true;
            }
            for (size_t slot = 0; slot < FSlots.size(); ++slot) {
                const int field = cursor->Slots[slot];
                if (field < 0) continue;
                TSQLValue& value = record.Values[slot];
                if (rows.IsNull(field)) value = std::monostate{};
                else if (FSlots[slot].Type == 0) value = rows.AsDouble(field);
                else if (FSlots[slot].Type == 1) value = rows.AsInt64(field);
                else value = rows.AsString(field);
            }
            rows.Next();
        }
        if (!record.HasSource || std::find(FExcluded.begin(), FExcluded.end(), record.Source) == FExcluded.end())
            return true;
    }
}

void TGridExportStream::Cells(const TRecord& record, std::vector<std::string>& cells) const {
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
            default: {
                const TSQLValue* measure = column.MeasureSlot >= 0 ? &record.Values[size_t(column.MeasureSlot)] : nullptr;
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

std::unique_ptr<TGridExportStream> TGridStatisticFrame::WebExportStream(bool csv, const TUser* user, TDateTime start,
                                                                        TDateTime end) {
    if (auto* parameter = dynamic_cast<TParameter*>(FRootObject))
        if (TGridColumn* column = FindColumn(parameter)) column->Visible = true;
    const std::vector<size_t> visible = VisibleColumns();
    // A calculated column needs the whole period in order: the view computes it.
    for (size_t column : visible)
        if (FColumns[column].Kind == TGridColumnKind::View) return nullptr;
    SetPeriod(start, end);
    std::unique_ptr<TGridExportStream> stream(new TGridExportStream());
    stream->FCSV = csv;
    stream->FCaption = Caption();
    stream->FHeaderWithRows = PeriodHeader(true, user);
    stream->FHeaderWithoutRows = PeriodHeader(false, user);
    stream->FDescending = !Ascending && Descending;
    stream->FRelativeDateTime = RelativeDateTime;
    if (!RealTimeData) stream->FExcluded.push_back(0);
    if (!AutomaticStatisticData) stream->FExcluded.push_back(1);
    if (!ManualStatisticData) stream->FExcluded.push_back(2);
    // The devices in the order the view queries them, each with the fields of all attached
    // parameters, as the view's table holds them.
    const std::vector<TParameter*> parameters = AttachedParameters();
    std::vector<TDevice*> devices;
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
    for (size_t index : visible) {
        const TGridColumn& column = FColumns[index];
        TGridExportStream::TColumn exported;
        exported.Kind = column.Kind;
        stream->FColumnHeaders.push_back(ExportHeaderText(index));
        if (column.Kind == TGridColumnKind::Parameter) {
            const TParameter* p = column.Parameter;
            exported.Format = ParameterFormat(p);
            const int measure = FMemoryTable->FieldIndex(p->GetMeasureFieldName());
            if (measure >= 0) {
                exported.MeasureSlot = int(stream->FSlots.size());
                stream->FSlots.push_back({p->GetMeasureFieldName(), FMemoryTable->FieldType(measure) == TMemoryFieldType::Float ? 0 : 1});
            }
            if (ShowErrorWarningString) {
                exported.NoteSlot = int(stream->FSlots.size());
                stream->FSlots.push_back({p->GetCommentFieldName(), 2});
            }
        }
        stream->FColumns.push_back(std::move(exported));
    }
    // The view shows the new period once it is updated; its old rows are gone.
    CloseTable();
    FUpdateGlow = true;
    return stream;
}

void TGridStatisticFrame::ExportGridHTMForWebInterface(std::vector<std::string>& lines) const {
    const std::vector<size_t> visible = VisibleColumns();
    ExportTableHTML(
        lines, "grid", ExportTable(visible, nullptr),
        [&](size_t i) {
            return FColumns[visible[i]].Kind == TGridColumnKind::DataSource ? std::string(" class=\"datasource\"")
                                                                            : std::string();
        },
        [&](size_t i, int row) {
            const size_t column = visible[i];
            if (FColumns[column].Kind != TGridColumnKind::DataSource) return HTMLEncode(GridGetValue(int(column), row));
            const int image = DataSourceImageIndex(row);
            return image < 0 ? std::string()
                             : Format("<img src=\"?request=image&guid=%s&list=%s&index=%d\"/>", GUIDString(),
                                      "ImageList", image);
        });
}

}  // namespace varno
