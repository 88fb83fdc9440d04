/*
 * Shows measurements as a grid over time: a time column, an optional data source column, and one
 * column per attached parameter or calculated view. Rows live in an in-memory table keyed by time,
 * whose fields have to stay in step with the column list. They arrive either from a database query
 * for the chosen period or from polled values as they come in, and both paths end in ShowTable,
 * which filters by source, recalculates the views, sets the order and counts the visible rows.
 * Cell text is built on request from the table and the current settings. Column edits check
 * permission first and then report the change.
 */
#include "views/GridStatisticFrameUnit.h"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "storage/JournalUnit.h"
#include "acquisition/StatisticQueryUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/FormatSettingsUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "core/UtilsUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/ParameterUnit.h"
#include "model/ThresholdUnit.h"
#include "model/UsersUnit.h"
#include "model/VarnoDeviceUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "core/UserInteractionUnit.h"
#include "views/MemoryTableUnit.h"

namespace varno {

namespace {

constexpr TStatisticViewTraits CGridTraits{
    .Ascending = false,
    .AutoupdateSlidingFrame = CDefaultAutoupdateSlidingFrame,
    .ViewPermission = TUserPermission::upViewGridStatistic,
    .RelativeDateTimeDetail = &_RSJournalRelativeDateTimeChange,
    .DataTypesDetail = &_RSJournalGridDataTypeChanged,
    .SortOrderDetail = &_RSJournalTableOrderChanged,
};

// These two names serve as field names of the memory table and are also passed to the query
// ordering and the merge in UpdateTable, so both sides have to use the same constants.
constexpr const char* CDataSourceFieldName = "DataSource";
constexpr const char* CDataDateTimeFieldName = "DataDateTime";
// Holds the settings of the frame itself. The time column and the numbered columns have sections
// of their own in the same settings file.
constexpr const char* CSection = "GridStatisticFrame";

// Image indexes of the frame's list by data source.
int SourceImage(int64_t source) {
    // The codes 0, 1 and 2 are the ones ShowTable excludes for real-time, automatic and manual
    // data. A row from source 2 gets image 17, and an unknown source gets -1, the same result as a
    // missing row.
    switch (source) {
        case 0: return 7;
        case 1: return 6;
        case 2: return 17;
        default: return -1;
    }
}

// The kind of a parameter is found by cast. One that is neither double nor integer gets a comment
// field in AttachParameter but no measure field.
bool IsDouble(const TParameter* p) { return dynamic_cast<const IDoubleParameter*>(p) != nullptr; }
bool IsInteger(const TParameter* p) { return dynamic_cast<const IIntegerParameter*>(p) != nullptr; }


}  // namespace

void RegisterGridStatisticFrameStrings() {
    // The flag makes repeated calls harmless: the strings are registered on the first call, and a
    // concurrent caller waits until that is done.
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSGridStatistic, "Grid"},
            {&_RSGridFile, "Grid file"},
            {&_RSGridSaved, "Grid saved"},
            {&_RSGridComment, "Grid comment"},
            {&_RSEnterGridComment, "Enter the grid form comment"},
            {&_RSDisplayedColumns, "Displayed columns"},
            {&_RSParameter, "Parameter"},
            {&_RSColumnsOrder, "Columns order"},
            {&_RSTXTFilesFilter, "Text files|*.txt"},
            {&_RSCSVFilesFilter, "CSV files|*.csv"},
            {&_RSPDFFilesFilter, "PDF files|*.pdf"},
            {&_RSDateTimeColumn, "Datetime"},
            {&_RSRemoveColumnPrompt, "Remove column \"%s\" from the grid?"},
            {&_RSStatisticDownloadHint,
             "The database does not contain measurements for the selected period!\nIf you have just connected the "
             "device to your computer, download its accumulated measurements to the program and check the settings "
             "for writting the device real-time polling results to the database."},
            {&_RSAdjustOptionsHint,
             "The database does contanin measurements for the selected period, but they are not displayed in the "
             "grid due to its settings!\nCheck the settings of the grid and ensure they are correct."},
            {&_RSJournalTableOrderChanged, "grid sort"},
            {&_RSJournalGridDataTypeChanged, "grid data types"},
            {&_RSJournalParameterAdded, "Parameter added"},
            {&_RSJournalAutoResizeColumnsChanged, "automatic columns width"},
            {&_RSJournalAutoupdateSlidingFrameChanged, "sliding frame period"},
            {&_RSJournalCommentChangedChanged, "form comment"},
            {&_RSJournalHighlightThresholdsChange, "threshold violations highlight"},
            {&_RSJournalColumnsVisibilityChanged, "columns visibility"},
            {&_RSJournalColumnVisibilityChanged, "columns visibility"},
            {&_RSJournalRelativeDateTimeChange, "relative time"},
            {&_RSJournalShowDataSourceChanged, "data source display"},
            {&_RSJournalShowErrorWarningStringChanged, "notes display"},
            {&_RSJournalColumnDeleted, "column removed"},
            {&_RSJournalStatisticViewSettingsChanged, "calculated view settings"},
            {&_RSJournalAutoreportSettingsChanged, "automatic report settings"},
            {&_RSJournalStatisticViewAdded, "calculated view added"},
            {&_RSJournalAutoUpdateModeChanged, "autoupdate mode"},
            {&_RSJournalColumnsOrderChanged, "columns order"},
        });
    });
}

// --- Automatic report --------------------------------------------------------------------------

TAutoreportGrid::TAutoreportGrid(TGridStatisticFrame* frame) : TAutoreportTable(frame), FGrid(frame) {}

// --- Construction ------------------------------------------------------------------------------

TGridStatisticFrame::TGridStatisticFrame(bool aPersistent) : TStatisticViewFrame(aPersistent, CGridTraits) { Init(); }

// The root object matters later in UpdateGridFromWebInterface, which makes the column of that
// object visible if it is an attached parameter.
TGridStatisticFrame::TGridStatisticFrame(IGUIDAble* rootObject) : TStatisticViewFrame(false, CGridTraits) {
    Init();
    FRootObject = rootObject;
}

// Common part of both constructors. It has to leave the two fixed fields and the two fixed columns
// in place, since the rest of the class uses them without checking that they exist.
void TGridStatisticFrame::Init() {
    SetCaption(_RSGridStatistic());
    FMemoryTable = std::make_unique<TMemoryTable>();
    FDataSourceField = FMemoryTable->AddField(CDataSourceFieldName, TMemoryFieldType::SmallInt);
    FDataDateTimeField = FMemoryTable->AddField(CDataDateTimeFieldName, TMemoryFieldType::LargeInt);
    FMemoryTable->SetKeyField(FDataDateTimeField);
    // The source column must stay at index 0 and the time column at index 1. AdjustTable,
    // GridResize, SetColumnsOrder and the settings code address them by position, and parameters
    // and views start at index 2.
    TGridColumn source;
    source.Kind = TGridColumnKind::DataSource;
    source.Width = CDataSourceColumnWidth;
    source.Visible = false;
    FColumns.push_back(source);
    TGridColumn time;
    time.Kind = TGridColumnKind::DateTime;
    time.Header = _RSDateTimeColumn();
    time.Width = 140;
    FColumns.push_back(time);
    FAutoreportGrid = std::make_unique<TAutoreportGrid>(this);
    AdjustTable();
}

// The report object goes first because it was given a pointer to this frame. Each attached
// parameter then has to forget the frame, or its delegate list would keep a dangling pointer.
// Columns hold raw pointers to the views, so they are cleared before the views that own the
// memory.
TGridStatisticFrame::~TGridStatisticFrame() {
    FAutoreportGrid.reset();
    for (TParameter* parameter : AttachedParameters()) RemoveVisualDelegate(parameter, this);
    FColumns.clear();
    FStatisticViews.clear();
}

std::string TGridStatisticFrame::ConfigDirectory() { return SubConfigDirectory("gridstatistics"); }

// The add-column button glows while no parameter is attached. Idle calls come often, so listeners
// are told only when that state flips.
void TGridStatisticFrame::OnIdle(bool& done) {
    const bool glow = AttachedParameters().empty();
    done = true;
    if (glow == FAddColumnGlow) return;
    FAddColumnGlow = glow;
    if (OnViewChanged) OnViewChanged();
}

// --- Columns -----------------------------------------------------------------------------------

std::vector<TParameter*> TGridStatisticFrame::AttachedParameters() const {
    // The result is a separate list, so a caller may change FColumns while walking it. Columns
    // come out in display order, which UpdateTable passes on to the query.
    std::vector<TParameter*> result;
    for (const auto& column : FColumns)
        if (column.Kind == TGridColumnKind::Parameter && column.Parameter) result.push_back(column.Parameter);
    return result;
}

// The returned pointer leads into FColumns and is invalid once a column is added, erased or
// reordered. Use it at once and don't store it.
TGridColumn* TGridStatisticFrame::FindColumn(const TParameter* parameter) {
    for (auto& column : FColumns)
        if (column.Kind == TGridColumnKind::Parameter && column.Parameter == parameter) return &column;
    return nullptr;
}

TGridColumn* TGridStatisticFrame::FindColumn(const TStatisticViewGrid* view) {
    for (auto& column : FColumns)
        if (column.Kind == TGridColumnKind::View && column.View == view) return &column;
    return nullptr;
}

std::string TGridStatisticFrame::ParameterHeader(const TParameter* parameter) const {
    // Persistent frames build the header from the short path and short name, while temporary ones
    // use the label of the parameter.
    return Persistent() ? parameter->GetShortPath() + parameter->GetShortName() : parameter->GetLabel();
}

void TGridStatisticFrame::CloseTable() {
    // The row count is zeroed together with closing the table and before listeners are told, so
    // they don't see a count for rows that are gone.
    FMemoryTable->Close();
    FRowCount = 0;
    if (OnViewChanged) OnViewChanged();
}

TGridColumn& TGridStatisticFrame::ColumnOf(TParameter* parameter, TStatisticViewGrid* view) {
    // Pass exactly one of the two pointers: a non-null parameter decides the kind of column,
    // otherwise the view does. An existing column is reused, so attaching the same object twice
    // makes no duplicate. The returned reference is valid until FColumns changes.
    if (TGridColumn* column = parameter ? FindColumn(parameter) : FindColumn(view)) return *column;
    TGridColumn added;
    added.Kind = parameter ? TGridColumnKind::Parameter : TGridColumnKind::View;
    added.Parameter = parameter;
    added.View = view;
    FColumns.push_back(added);
    return FColumns.back();
}

void TGridStatisticFrame::AddMissingField(const std::string& name, TMemoryFieldType type) {
    // An existing field is left alone along with the row count. After a new field the count stays
    // 0 until ShowTable sets it again.
    if (FMemoryTable->FieldIndex(name) >= 0) return;
    FMemoryTable->AddField(name, type);
    FRowCount = 0;
}

// May be called again for a parameter that is already attached: the header is refreshed, present
// fields are kept, and the frame is entered in the delegate list once. That list is what the
// destructor and DeattachParameter clear again.
void TGridStatisticFrame::AttachParameter(TParameter* parameter) {
    ColumnOf(parameter, nullptr).Header = ParameterHeader(parameter);
    if (IsDouble(parameter) || IsInteger(parameter))
        AddMissingField(parameter->GetMeasureFieldName(),
                        IsDouble(parameter) ? TMemoryFieldType::Float : TMemoryFieldType::LargeInt);
    AddMissingField(parameter->GetCommentFieldName(), TMemoryFieldType::WideMemo);
    auto& delegates = parameter->VisualDelegates;
    if (std::find(delegates.begin(), delegates.end(), this) == delegates.end()) delegates.push_back(this);
}

// Used for a new view and also after its settings were edited. In the second case the existing
// column is found and just takes over the new caption.
void TGridStatisticFrame::AttachStatisticView(TStatisticViewGrid* view) {
    ColumnOf(nullptr, view).Header = view->Caption;
    AddMissingField(view->ViewFieldName(), TMemoryFieldType::Float);
}

void TGridStatisticFrame::Attach(IGUIDAble* obj) {
    // The object may stand for several parameters, and each gets its own column. If the walk
    // reports false, the method ends without adding a value or notifying anyone.
    if (!ForEachParameter(obj, [this](TParameter* parameter) { AttachParameter(parameter); })) return;
    AdjustTable();
    // The columns and fields have to exist by now, because the polled value is written into them
    // by name.
    Update(obj);
    if (UpdateEnabled()) FUpdateGlow = true;
    if (OnViewChanged) OnViewChanged();
}

void TGridStatisticFrame::Update(IGUIDAble* obj) {
    ForEachParameter(obj, [this](TParameter* parameter) { AppendRealTimeValue(parameter); });
}

void TGridStatisticFrame::DeattachParameter(TParameter* parameter) {
    // The delegate entry is removed even if no column is found, so the parameter holds no pointer
    // to this frame in either case.
    auto& delegates = parameter->VisualDelegates;
    delegates.erase(std::remove(delegates.begin(), delegates.end(), this), delegates.end());
    const auto it = std::find_if(FColumns.begin(), FColumns.end(), [&](const TGridColumn& c) {
        return c.Kind == TGridColumnKind::Parameter && c.Parameter == parameter;
    });
    if (it == FColumns.end()) return;
    FColumns.erase(it);
    FMemoryTable->RemoveField(parameter->GetMeasureFieldName());
    FMemoryTable->RemoveField(parameter->GetCommentFieldName());
    FRowCount = 0;
    // The formulas were prepared against the table with the removed fields, so they are prepared
    // again on the reduced one.
    PrepareStatisticViews();
}

void TGridStatisticFrame::DeattachStatisticView(TStatisticViewGrid* view) {
    const auto it = std::find_if(FColumns.begin(), FColumns.end(), [&](const TGridColumn& c) {
        return c.Kind == TGridColumnKind::View && c.View == view;
    });
    if (it == FColumns.end()) return;
    FColumns.erase(it);
    FMemoryTable->RemoveField(view->ViewFieldName());
    FRowCount = 0;
}

void TGridStatisticFrame::AfterDeattach() {
    // The source and time columns don't count as content. A frame holding nothing but those two is
    // empty, and a non-persistent one then announces that it has become meaningless. The ordinary
    // change notice goes out before that.
    const bool empty = std::none_of(FColumns.begin(), FColumns.end(), [](const TGridColumn& c) {
        return c.Kind == TGridColumnKind::Parameter || c.Kind == TGridColumnKind::View;
    });
    if (OnViewChanged) OnViewChanged();
    if (!Persistent() && empty && NonPersistentFrameBecameMeaninglessEvent) NonPersistentFrameBecameMeaninglessEvent(this);
}

void TGridStatisticFrame::Deattach(IGUIDAble* obj) {
    ForEachParameter(obj, [this](TParameter* parameter) { DeattachParameter(parameter); });
    if (!UpdateEnabled()) FUpdateGlow = false;
    AfterDeattach();
}

void TGridStatisticFrame::RemoveForever(IGUIDAble* obj) {
    Deattach(obj);
    SaveGridStatistic();
}

void TGridStatisticFrame::AdjustTable() {
    // ShowDataSource is the setting that counts, and the visibility of column 0 is just a copy of
    // it. Call this after each change of the setting or after loading it.
    FColumns[0].Visible = ShowDataSource;
    FColumns[0].Width = CDataSourceColumnWidth;
}

void TGridStatisticFrame::GridResize(double gridWidth) {
    // With automatic sizing off, the widths set by the user or read from the settings file are
    // kept.
    if (!AutoResizeColumns) return;
    int visible = 0;
    // Counting starts at 1 because the source column keeps its fixed width. The early return below
    // also prevents a division by zero.
    for (size_t i = 1; i < FColumns.size(); ++i)
        if (FColumns[i].Visible) ++visible;
    if (visible == 0) return;
    const double sourceWidth = FColumns[0].Visible ? FColumns[0].Width : 0;
    // The source column, a fixed 18 and two units per visible column plus one are taken off before
    // sharing. With a width of 1000, no source column and three visible columns, each gets (1000 -
    // 0 - 18 - 7) / 3 = 325.
    const double width = (gridWidth - sourceWidth - 18 - (2 * visible + 1)) / visible;
    // Hidden columns get the same width, so one that is shown later already fits the others.
    for (size_t i = 1; i < FColumns.size(); ++i) FColumns[i].Width = width;
}

// --- Rows --------------------------------------------------------------------------------------

void TGridStatisticFrame::PrepareStatisticViews() {
    // Each view has its own try block, so one bad formula does not keep the views after it from
    // being prepared.
    for (auto& view : FStatisticViews) {
        try {
            view->Prepare(*FMemoryTable);
        } catch (const std::exception&) {
            // A formula that does not compile leaves its column empty.
        }
    }
}

// Replaces the table content with the database records of the current period. Set the period
// before calling, since the query is built from PeriodStart and PeriodEnd.
void TGridStatisticFrame::UpdateTable() {
    const std::vector<TParameter*> parameters = AttachedParameters();
    TDevicesStatisticQuery query(parameters, PeriodStart(), PeriodEnd(), false, true, true, true);
    query.OrderBy(CDataDateTimeFieldName, "A");
    CloseTable();
    FMemoryTable->Open();
    // Two entries per parameter, measure then comment, in the same parameter order that was given
    // to the query. Keep both orders alike when changing either.
    std::vector<std::string> fields;
    for (TParameter* p : parameters) {
        fields.push_back(p->GetMeasureFieldName());
        fields.push_back(p->GetCommentFieldName());
    }
    // The result of the merge becomes the zero point from which GridGetValue counts relative
    // times.
    FStartDateTime =
        MergeStatisticQueries(query.GetQueries(), *FMemoryTable, CDataSourceFieldName, CDataDateTimeFieldName, fields);
    ShowTable();
}

void TGridStatisticFrame::ShowTable() {
    // Makes the loaded rows visible under the current settings without querying the database, so
    // it can be called after a change of settings. With a closed table it does nothing and sends
    // no notice.
    if (!FMemoryTable->Active()) return;
    FHintText.clear();
    // Lists the source codes to hide, using the same numbering as SourceImage. If just
    // ManualStatisticData is off, the list is {2}; with all three on it is empty.
    std::vector<int64_t> excluded;
    if (!RealTimeData) excluded.push_back(0);
    if (!AutomaticStatisticData) excluded.push_back(1);
    if (!ManualStatisticData) excluded.push_back(2);
    // The full count is taken apart from the filtered one so that the hints below can tell an
    // empty period from rows hidden by the settings.
    const size_t total = FMemoryTable->TotalCount();
    FMemoryTable->SetExclusionFilter(FDataSourceField, excluded);
    // Has to follow the filter, because the views are calculated for the rows that pass it, and
    // precede the sort order, because the calculation switches the table to ascending.
    UpdateStatisticViews();
    // Ascending wins over Descending: rows run newest first only if Ascending is off and
    // Descending is on.
    FMemoryTable->SetDescending(!Ascending && Descending);
    FRowCount = int(FMemoryTable->RecordCount());
    AdjustTable();
    // With no rows at all, the download hint appears if at least one attached parameter belongs to
    // a TVarnoDevice; for other devices the hint stays empty. With 12 rows loaded and all of them
    // filtered out, the hint points to the grid settings instead.
    if (total == 0) {
        for (TParameter* p : AttachedParameters())
            if (dynamic_cast<TVarnoDevice*>(p->OwnerDevice())) {
                FHintText = _RSStatisticDownloadHint();
                break;
            }
    } else if (FRowCount == 0) {
        FHintText = _RSAdjustOptionsHint();
    }
    if (OnViewChanged) OnViewChanged();
}

void TGridStatisticFrame::UpdateStatisticViews() {
    if (FStatisticViews.empty() || !FMemoryTable->Active()) return;
    // Rows are visited in ascending order whatever the display order is. ShowTable sets the
    // display order again afterwards.
    FMemoryTable->SetDescending(false);
    PrepareStatisticViews();
    const size_t count = FMemoryTable->RecordCount();
    for (size_t i = 0; i < count; ++i) CalculateViews(FMemoryTable->RecordAt(i), nullptr);
    // Leaves the cursor on no record, so that nothing evaluated later reads the last row by
    // accident.
    FMemoryTable->SetCursor(TMemoryTable::CNoRecord);
}

// Recomputes the views of one row: all of them, or those whose formula uses Changed.
void TGridStatisticFrame::CalculateViews(uint32_t record, const TParameter* changed) {
    // CalculateValue is not given a record, so the cursor has to be on the row before any view is
    // evaluated. The callers reset it when they are done.
    FMemoryTable->SetCursor(record);
    const int64_t time = FMemoryTable->AsInt(record, FDataDateTimeField);
    for (auto& view : FStatisticViews) {
        // With a null parameter all views are recalculated. Otherwise a view whose formula has no
        // variable for that parameter keeps its value.
        if (changed && !view->FormulaVariable(changed->GetGUID())) continue;
        const int field = FMemoryTable->FieldIndex(view->ViewFieldName());
        if (field < 0) continue;
        // Clearing first means that a formula that yields no value leaves an empty cell and not
        // the previous result.
        FMemoryTable->Clear(record, field);
        auto* doubleView = dynamic_cast<TStatisticDoubleViewGrid*>(view.get());
        double value = 0;
        if (doubleView && doubleView->CalculateValue(time, value)) FMemoryTable->SetFloat(record, field, value);
    }
}

void TGridStatisticFrame::AppendRealTimeValue(TParameter* parameter) {
    // Only a parameter for which PolledDevice finds a device adds a row; for others the call has
    // no effect.
    TDevice* device = PolledDevice(parameter);
    if (!device) return;
    const int64_t t = device->CurrentDataTimestamp();
    // Old rows are dropped before the new value is stored. With t = 1000 and a sliding frame of
    // 300, the limit is 700. If this empties the table, the test below starts the relative times
    // anew at t.
    DropRowsBefore(*FMemoryTable, FDataDateTimeField, t - AutoupdateSlidingFrame);
    // The relative times count from the first row of a new table and from the oldest row
    // that is left when the view shows old data first.
    if (FMemoryTable->TotalCount() == 0) FStartDateTime = t;
    else if (Ascending) FStartDateTime = std::min(FStartDateTime, FMemoryTable->AsInt(FMemoryTable->Oldest(), FDataDateTimeField));
    bool added = false;
    // The row is looked up by timestamp, so parameters polled at the same t can share one. The
    // flag tells whether a new row had to be made.
    const TMemoryTable::TRecord record =
        PutPolledValue(*FMemoryTable, FDataSourceField, FDataDateTimeField, t, parameter, added);
    const int comment = FMemoryTable->FieldIndex(parameter->GetCommentFieldName());
    if (comment >= 0) {
        // The row may already hold a note from an earlier call with the same timestamp. It is
        // cleared first, so that a warning that has gone does not stay in the cell.
        FMemoryTable->Clear(record, comment);
        const std::string note = parameter->GetErrorAndWarningString();
        if (!note.empty()) FMemoryTable->SetText(record, comment, note);
    }
    // A new row needs all views. In an existing row, the views that don't use this parameter
    // already have their values.
    CalculateViews(record, added ? nullptr : parameter);
    FMemoryTable->SetCursor(TMemoryTable::CNoRecord);
    ShowTable();
}

void TGridStatisticFrame::UpdateGridFromWebInterface(TDateTime start, TDateTime end) {
    // The requested parameter may have been hidden in the grid, so its column is made visible
    // before the data is loaded. A null root object or one that is not a parameter fails the cast
    // and changes nothing.
    if (auto* parameter = dynamic_cast<TParameter*>(FRootObject))
        if (TGridColumn* column = FindColumn(parameter)) column->Visible = true;
    UpdateGridFromAutoreport(start, end);
}

void TGridStatisticFrame::UpdateGridFromAutoreport(TDateTime start, TDateTime end) {
    // The period must be set first, as UpdateTable reads it to build the query.
    SetPeriod(start, end);
    FUpdateGlow = false;
    UpdateTable();
}

// --- Cells -------------------------------------------------------------------------------------

int TGridStatisticFrame::DataSourceImageIndex(int row) const {
    // A negative row, a closed table, a row past the end and a row with no source all give -1, so
    // callers need no check of their own.
    if (row < 0 || !FMemoryTable->Active()) return -1;
    const auto record = FMemoryTable->RecordAt(size_t(row));
    if (record == TMemoryTable::CNoRecord || FMemoryTable->IsNull(record, FDataSourceField)) return -1;
    return SourceImage(FMemoryTable->AsInt(record, FDataSourceField));
}

std::string TGridStatisticFrame::GridGetValue(int columnIndex, int row) const {
    // The row number counts filtered and sorted rows, not stored ones, so the same number may mean
    // another record after ShowTable. An index out of range gives an empty string.
    if (columnIndex < 0 || size_t(columnIndex) >= FColumns.size() || row < 0 || !FMemoryTable->Active()) return {};
    const auto record = FMemoryTable->RecordAt(size_t(row));
    if (record == TMemoryTable::CNoRecord) return {};
    const TGridColumn& column = FColumns[size_t(columnIndex)];
    switch (column.Kind) {
        // This cell holds an image index as text, such as "7" for source 0, and not a readable
        // source name.
        case TGridColumnKind::DataSource: return std::to_string(DataSourceImageIndex(row));
        case TGridColumnKind::DateTime: {
            const int64_t t = FMemoryTable->AsInt(record, FDataDateTimeField);
            // The row at FStartDateTime itself shows a zero span.
            if (RelativeDateTime) return SpanText(t - FStartDateTime);
            return FormatDateTime("dd.mm.yyyy hh:nn:ss", t);
        }
        case TGridColumnKind::Parameter: {
            const TParameter* p = column.Parameter;
            const int measure = FMemoryTable->FieldIndex(p->GetMeasureFieldName());
            const bool hasValue = measure >= 0 && !FMemoryTable->IsNull(record, measure);
            const TGridParameterFormat format = ParameterFormat(p);
            // Looked up only when shown: exports call this for every cell.
            const int comment = ShowErrorWarningString ? FMemoryTable->FieldIndex(p->GetCommentFieldName()) : -1;
            const bool hasNote = comment >= 0 && !FMemoryTable->IsNull(record, comment);
            // The zeros are placeholders that Text ignores when there is no value. The note is
            // passed as a pointer into the table, so it must be used before the table changes.
            return format.Text(hasValue, hasValue && format.IsDouble ? FMemoryTable->AsFloat(record, measure) : 0,
                               hasValue && !format.IsDouble ? FMemoryTable->AsInt(record, measure) : 0,
                               hasNote ? &FMemoryTable->AsText(record, comment) : nullptr);
        }
        case TGridColumnKind::View: {
            const int field = FMemoryTable->FieldIndex(column.View->ViewFieldName());
            auto* view = dynamic_cast<const TStatisticDoubleViewGrid*>(column.View);
            // Just the double kind of view has a number to show here; another kind, a missing
            // field or an empty result gives an empty cell.
            if (!view || field < 0 || FMemoryTable->IsNull(record, field)) return {};
            return FloatToStrF(FMemoryTable->AsFloat(record, field), std::clamp(view->Decimal, 0, 18), DecimalSeparator());
        }
    }
    return {};
}

std::string TGridParameterFormat::Text(bool hasValue, double doubleValue, int64_t integerValue,
                                       const std::string* note) const {
    // Joins value, threshold mark and note. A value of 12.5 shown with one decimal, an upper limit
    // of 10 marked "!" and the note "late" give "12.5 (!) {late}"; without a value the cell is
    // "{late}".
    std::string text;
    if (hasValue) {
        text = IsDouble ? FloatToStrF(doubleValue, Decimal, Separator) : std::to_string(integerValue);
        // The limits are inclusive: a value equal to the limit already violates it. The first
        // violated mark ends the search, so the order of the thresholds decides which mark appears
        // when several are crossed.
        for (const TMark& mark : Marks) {
            // A NaN violates nothing.
            const bool violates = IsDouble ? !std::isnan(doubleValue) && (mark.Down ? doubleValue <= mark.DoubleValue
                                                                                    : doubleValue >= mark.DoubleValue)
                                           : (mark.Down ? integerValue <= mark.IntegerValue
                                                        : integerValue >= mark.IntegerValue);
            if (violates) {
                text = Format("%s (%s)", text, mark.Text);
                break;
            }
        }
    }
    if (note && ShowNotes) text = text.empty() ? Format("{%s}", *note) : Format("%s {%s}", text, *note);
    return text;
}

// Gathers everything Text needs, so that text can be made from plain values without touching the
// parameter again. The decimals are clamped to 0..18; a stored 25 is shown with 18.
TGridParameterFormat TGridStatisticFrame::ParameterFormat(const TParameter* parameter) const {
    TGridParameterFormat format;
    format.ShowNotes = ShowErrorWarningString;
    format.Separator = DecimalSeparator();
    if (auto* d = dynamic_cast<const IDoubleParameter*>(parameter)) {
        format.IsDouble = true;
        format.Decimal = std::clamp(d->GetDecimal(), 0, 18);
    }
    if (!HighlightThresholds) return format;
    // A threshold is used only if its type matches that of the parameter. An integer threshold on
    // a double parameter is skipped, because its limit would land in the member that Text does not
    // compare.
    for (const auto& threshold : parameter->Thresholds) {
        TGridParameterFormat::TMark mark;
        if (auto* dt = dynamic_cast<const TDoubleThreshold*>(threshold.get()); dt && format.IsDouble) {
            mark.Down = dt->Direction == TThresholdDirection::Down;
            mark.DoubleValue = dt->Value;
        } else if (auto* it = dynamic_cast<const TIntegerThreshold*>(threshold.get()); it && !format.IsDouble) {
            mark.Down = it->Direction == TThresholdDirection::Down;
            mark.IntegerValue = it->Value;
        } else {
            continue;
        }
        mark.Text = TThreshold::SignificanceMark(threshold->Significance);
        format.Marks.push_back(std::move(mark));
    }
    return format;
}

// --- Settings ----------------------------------------------------------------------------------

void TGridStatisticFrame::SettingChanged(TViewSetting setting) {
    switch (setting) {
        // Rows gathered in one mode must not remain in the other, so the table is closed. The hint
        // is cleared as it referred to those rows.
        case TViewSetting::AutoUpdateMode:
            FUpdateGlow = false;
            CloseTable();
            PrepareStatisticViews();
            FHintText.clear();
            return;
        // These settings change how loaded rows are filtered, ordered or written, so showing them
        // again is enough and no query is run.
        case TViewSetting::RelativeDateTime:
        case TViewSetting::DataTypes:
        case TViewSetting::SortOrder: return ShowTable();
        // Nothing to redraw: the sliding frame is read when the next polled value arrives, and the
        // comment is not part of the rows.
        case TViewSetting::AutoupdateSlidingFrame:
        case TViewSetting::Comment: return;
    }
}

void TGridStatisticFrame::SetShowDataSource(bool on) {
    EditSetting(_RSJournalShowDataSourceChanged, [&] { ShowDataSource = on; });
    AdjustTable();
}

void TGridStatisticFrame::SetShowErrorWarningString(bool on) {
    EditSetting(_RSJournalShowErrorWarningStringChanged, [&] { ShowErrorWarningString = on; });
    // Notes are added when a cell is read, so the stored rows stay as they are and the listeners
    // just have to ask for the text again.
    ShowTable();
}

void TGridStatisticFrame::SetHighlightThresholds(bool on) {
    EditSetting(_RSJournalHighlightThresholdsChange, [&] { HighlightThresholds = on; });
    ShowTable();
}

void TGridStatisticFrame::SetAutoResizeColumns(bool on) {
    // Widths are not touched here. The new value takes effect at the next GridResize.
    EditSetting(_RSJournalAutoResizeColumnsChanged, [&] { AutoResizeColumns = on; });
}

void TGridStatisticFrame::SetColumnVisible(size_t column, bool visible) {
    AssertPermissionAndObjectIfPersistent(TUserPermission::upEditGrids);
    // The two fixed columns are refused: the source column follows ShowDataSource, and the time
    // column cannot be hidden this way. A refused call records no change.
    if (column < 2 || column >= FColumns.size()) return;
    FColumns[column].Visible = visible;
    Changed(_RSJournalColumnVisibilityChanged);
}

void TGridStatisticFrame::SetColumnsVisible(const std::vector<bool>& visible) {
    AssertPermissionAndObjectIfPersistent(TUserPermission::upEditGrids);
    // Entry i belongs to column i + 2, so {true, false} shows column 2 and hides column 3. Surplus
    // entries are ignored, and columns without an entry keep their state.
    for (size_t i = 0; i < visible.size() && i + 2 < FColumns.size(); ++i) FColumns[i + 2].Visible = visible[i];
    Changed(_RSJournalColumnsVisibilityChanged);
}

void TGridStatisticFrame::SetColumnsOrder(const std::vector<size_t>& order) {
    AssertPermissionAndObjectIfPersistent(TUserPermission::upEditGrids);
    std::vector<size_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    // Comparing a sorted copy with 2, 3, 4 and so on exposes duplicates and gaps. With five
    // columns, {2, 2, 4} fails at its second entry, and the exception leaves FColumns untouched.
    for (size_t i = 0; i < sorted.size(); ++i)
        if (sorted.size() != FColumns.size() - 2 || sorted[i] != i + 2) throw Exception("Invalid columns order");
    // The fixed columns are copied first to keep indexes 0 and 1. With five columns, the order {4,
    // 2, 3} gives 0, 1, 4, 2, 3.
    std::vector<TGridColumn> columns(FColumns.begin(), FColumns.begin() + 2);
    for (size_t index : order) columns.push_back(FColumns[index]);
    FColumns = std::move(columns);
    Changed(_RSJournalColumnsOrderChanged);
}

bool TGridStatisticFrame::RemoveColumn(size_t column) {
    AssertPermissionAndObjectIfPersistent(TUserPermission::upEditGrids);
    if (column < 2 || column >= FColumns.size()) return false;
    // The permission and range checks come before the question, so the user is not asked about a
    // removal that cannot happen. False means that nothing was changed.
    if (!UserInteraction().Confirm(Format(_RSRemoveColumnPrompt(), FColumns[column].Header))) return false;
    // A copy is needed, because detaching erases this element from FColumns and a reference would
    // then point to another column or past the end.
    const TGridColumn removed = FColumns[column];
    if (removed.Kind == TGridColumnKind::Parameter) {
        DeattachParameter(removed.Parameter);
    } else {
        DeattachStatisticView(removed.View);
    }
    SaveGridStatistic();
    Journal(_RSJournalColumnDeleted);
    AdjustTable();
    // Comes last because it may announce that the frame has become meaningless; the removal is
    // saved and journaled by then.
    AfterDeattach();
    return true;
}

void TGridStatisticFrame::AddParameters(const std::vector<TParameter*>& parameters) {
    AssertPermissionAndObjectIfPersistent(TUserPermission::upEditGrids);
    // Attach adds the columns and any polled value one parameter at a time, while the change is
    // reported once for the whole batch.
    for (TParameter* parameter : parameters) Attach(parameter);
    Changed(_RSJournalParameterAdded);
    AdjustTable();
    if (UpdateEnabled()) FUpdateGlow = true;
}

void TGridStatisticFrame::AddStatisticView(std::unique_ptr<TStatisticViewGrid> view) {
    AssertPermissionAndObjectIfPersistent(TUserPermission::upEditGrids);
    if (!view) return;
    // The raw pointer is taken before ownership moves into the list. It stays valid when the list
    // grows, since only the owning pointers are moved and not the views.
    TStatisticViewGrid* raw = view.get();
    FStatisticViews.push_back(std::move(view));
    AttachStatisticView(raw);
    // The field of the view has to exist before its formula is prepared, so this follows the
    // attaching.
    PrepareStatisticViews();
    Changed(_RSJournalStatisticViewAdded);
}

void TGridStatisticFrame::StatisticViewSettingsChanged(TStatisticViewGrid* view) {
    // Attaching again refreshes the header, and ShowTable then prepares the edited formula and
    // recalculates the loaded rows.
    AttachStatisticView(view);
    Changed(_RSJournalStatisticViewSettingsChanged);
    ShowTable();
}

void TGridStatisticFrame::AutoreportSettingsChanged() { Changed(_RSJournalAutoreportSettingsChanged); }

// --- Settings file -----------------------------------------------------------------------------

void TGridStatisticFrame::WriteViewSettings(TCustomIniFile& ini) const {
    WriteSettings(ini, CSection, {TViewSetting::AutoUpdateMode});
    ini.WriteBool(CSection, "ShowDataSource", ShowDataSource);
    ini.WriteBool(CSection, "HighlightThresholds", HighlightThresholds);
    ini.WriteBool(CSection, "ShowErrorWarningString", ShowErrorWarningString);
    WriteSettings(ini, CSection,
                  {TViewSetting::RelativeDateTime, TViewSetting::DataTypes, TViewSetting::SortOrder,
                   TViewSetting::Comment});
    ini.WriteBool(CSection, "AutoResizeColumns", AutoResizeColumns);
    WriteSettings(ini, CSection, {TViewSetting::AutoupdateSlidingFrame});
    // The views are stored in full here, while the column sections below refer to them by GUID
    // only.
    SaveStatisticViews(ini, FStatisticViews);
    ini.WriteFloat("DataDateTimeColumn", "Width", FColumns[1].Width);
    int index = 0;
    for (size_t i = 2; i < FColumns.size(); ++i) {
        const TGridColumn& column = FColumns[i];
        // Section numbers start at 0 for the first movable column, so FColumns[2] becomes
        // "Column0". The numbering follows the display order.
        const std::string section = Format("Column%d", index++);
        ini.WriteGUID(section, "GUID", column.Kind == TGridColumnKind::Parameter ? column.Parameter->GetGUID()
                                                                                 : column.View->GUID);
        ini.WriteFloat(section, "Width", column.Width);
        ini.WriteBool(section, "Visible", column.Visible);
    }
}

void TGridStatisticFrame::ReadViewSettings(const TCustomIniFile& ini) {
    ReadSettings(ini, CSection,
                 {TViewSetting::AutoUpdateMode, TViewSetting::RelativeDateTime, TViewSetting::DataTypes,
                  TViewSetting::SortOrder, TViewSetting::Comment, TViewSetting::AutoupdateSlidingFrame});
    // The current value serves as the default, so a key missing from the file leaves the setting
    // as it was.
    ShowDataSource = ini.ReadBool(CSection, "ShowDataSource", ShowDataSource);
    HighlightThresholds = ini.ReadBool(CSection, "HighlightThresholds", HighlightThresholds);
    ShowErrorWarningString = ini.ReadBool(CSection, "ShowErrorWarningString", ShowErrorWarningString);
    AutoResizeColumns = ini.ReadBool(CSection, "AutoResizeColumns", AutoResizeColumns);
    // The summary kind reads rows as the grid kind does but belongs to the summary view.
    LoadStatisticViews(ini, FStatisticViews, [](const TStatisticViewGrid& view) {
        return dynamic_cast<const TStatisticDoubleViewSummary*>(&view) == nullptr;
    });
    FColumns[1].Width = ini.ReadFloat("DataDateTimeColumn", "Width", FColumns[1].Width);
    // The views must be loaded by now, as a stored GUID may name either a parameter or a view.
    // Columns are appended in the order in which the sections are visited.
    ForEachStoredObject(ini, "Column", [&](const std::string& section, const TGUID& guid) {
        TGridColumn* column = nullptr;
        if (TParameter* parameter = FindParameterByGUID(guid)) {
            // AttachParameter is used and not Attach, so restoring a column adds no polled value
            // and sends no notice.
            AttachParameter(parameter);
            column = FindColumn(parameter);
        } else {
            for (auto& view : FStatisticViews)
                if (view->GUID == guid) {
                    AttachStatisticView(view.get());
                    column = FindColumn(view.get());
                    break;
                }
        }
        // A GUID that matches neither a known parameter nor a loaded view is skipped, and the
        // remaining sections are still read.
        if (!column) return;
        const double width = ini.ReadFloat(section, "Width", column->Width);
        // A negative, infinite or NaN width from the file is ignored and the column keeps the
        // width it has.
        if (std::isfinite(width) && width >= 0) column->Width = width;
        column->Visible = ini.ReadBool(section, "Visible", column->Visible);
    });
    // Done once at the end, when the fields of all restored columns are in the table for the
    // formulas to refer to.
    PrepareStatisticViews();
}

// Loading changes ShowDataSource but not column 0, so the flag is carried over to the column here.
void TGridStatisticFrame::ViewSettingsLoaded() { AdjustTable(); }

// --- Start-up restore --------------------------------------------------------------------------

void RestoreGridStatisticFrames() { RestoreStatisticViewFrames<TGridStatisticFrame>(); }

}  // namespace varno
