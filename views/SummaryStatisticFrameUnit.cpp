/*
 * Keeps a list of parameters and calculated views and turns their measurements into report lines:
 * count, maximum, minimum, average and threshold violations for each time chunk. An update has
 * three steps in a fixed order: UpdateMemoryTable fills the memory table from the devices'
 * databases, SummarizeMemoryTable makes a report in FSummary for each checked entry, and
 * ShowSummary wraps the reports of the entries still checked into FLines. In auto-update mode a
 * polled value is put into the same table and the last two steps run again. Reports hold numbers
 * and settings, and their text is made when lines are asked for, so a new sort order or comment
 * needs just ShowSummary. Changes to the list or to what is computed make the update button glow
 * instead.
 */
#include "views/SummaryStatisticFrameUnit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "acquisition/StatisticQueryUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/FormatSettingsUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "core/UserInteractionUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceUnit.h"
#include "model/DeviceStoreUnit.h"
#include "model/DevicesUnit.h"
#include "model/ParameterUnit.h"
#include "model/ThresholdUnit.h"
#include "model/UsersUnit.h"
#include "storage/JournalUnit.h"
#include "storage/SQLiteRowsUnit.h"
#include "views/BoolKeysUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/MemoryTableUnit.h"

namespace varno {

namespace {

constexpr TStatisticViewTraits CSummaryTraits{
    .Ascending = true,
    .AutoupdateSlidingFrame = CDefaultSummarySlidingFrame,
    .ViewPermission = TUserPermission::upViewSummaryStatistic,
    .RelativeDateTimeDetail = &_RSJournalRelativeDateTimeChange,
    .DataTypesDetail = &_RSJournalSummaryDataTypeChanged,
    .SortOrderDetail = &_RSJournalSummaryOrderChanged,
};

// Init adds the two fields under these names and MergeStatisticCursors is told to fill them by the
// same names, so both have to agree.
constexpr const char* CDataSourceFieldName = "DataSource";
constexpr const char* CDataDateTimeFieldName = "DataDateTime";
// Settings are written and read under this section name; with another name the values in existing
// files would not be found and the defaults would stay.
constexpr const char* CSection = "SummaryStatisticFrame";
constexpr const char* CDateTimeFormat = "dd.mm.yyyy hh:nn:ss";

// The kind of a parameter follows from the interface it implements. AttachParameter picks the
// field type by it, and SummarizeEntry checks that the two still match.
bool IsDouble(const TParameter* p) { return dynamic_cast<const IDoubleParameter*>(p) != nullptr; }
bool IsInteger(const TParameter* p) { return dynamic_cast<const IIntegerParameter*>(p) != nullptr; }

// False for a null view as well, since a dynamic_cast of null gives null.
bool IsSummaryView(const TStatisticView* view) {
    return dynamic_cast<const TStatisticDoubleViewSummary*>(view) != nullptr;
}

// A parameter that is not numeric has no units and gives an empty string.
std::string Units(const TParameter* p) {
    auto* numeric = dynamic_cast<const INumericParameter*>(p);
    return numeric ? numeric->GetUnits() : std::string();
}

// Whole seconds of a Unix time in ms, as Delphi's Round does it.
int64_t RoundSeconds(int64_t ms) { return std::llround(double(ms) / 1000.0); }

std::string LocalSecondText(int64_t seconds) { return FormatDateTime(CDateTimeFormat, int64_t(seconds * 1000)); }

constexpr TBoolKey<TAutoreportSummary> CAutoreportKeys[] = {
    {"SaveAsTXT", &TAutoreportSummary::SaveAsTXT},
    {"SaveAsPDF", &TAutoreportSummary::SaveAsPDF},
};

// The factors in the order of the settings file.
constexpr TBoolKey<TSummaryStatisticFrame> CFactorKeys[] = {
    {"SummaryFactorMinimum", &TSummaryStatisticFrame::SummaryFactorMinimum},
    {"SummaryFactorMaximum", &TSummaryStatisticFrame::SummaryFactorMaximum},
    {"SummaryFactorAverage", &TSummaryStatisticFrame::SummaryFactorAverage},
    {"SummaryFactorLowSignificanceThresholds", &TSummaryStatisticFrame::SummaryFactorLowSignificanceThresholds},
    {"SummaryFactorMediumSignificanceThresholds", &TSummaryStatisticFrame::SummaryFactorMediumSignificanceThresholds},
    {"SummaryFactorHighSignificanceThresholds", &TSummaryStatisticFrame::SummaryFactorHighSignificanceThresholds},
};

}  // namespace

// Both constructors come here through Init; call_once makes the registration happen once per
// process, also when views are created on several threads.
void RegisterSummaryStatisticFrameStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSSummaryStatistic, "Summary"},
            {&_RSSummaryFile, "Summary file"},
            {&_RSSummarySaved, "Summary saved"},
            {&_RSSummaryComment, "Summary comment"},
            {&_RSEnterSummaryComment, "Enter the summary form comment"},
            {&_RSTimeChunk, "Data chunk"},
            {&_RSWholePeriod, "Entire period"},
            {&_RSObjectsOrder, "Objects order"},
            {&_RSRemoveListBoxItemPrompt, "Remove element \"%s\" from the summary?"},
            {&_RSEmptyChunk, "Data for this period is missing or invalid!"},
            {&_RSTotalCount, "Successful measurements"},
            {&_RSMaximum, "Maximum"},
            {&_RSMinimum, "Minimum"},
            {&_RSAverage, "Average"},
            {&_RSNoThresholdViolated, "no violations"},
            {&_RSSummaryDataChunk, "data chunk: %s"},
            {&_RSSummaryWholePeriod, "entire period"},
            {&_RSJournalTimeChunkChanged, "data chunk"},
            {&_RSJournalSummaryFactorChanged, "summary factors"},
            {&_RSJournalSummaryOrderChanged, "summary sort"},
            {&_RSJournalSummaryDataTypeChanged, "summary data type"},
            {&_RSJournalListBoxItemDeleted, "element removed"},
            {&_RSJournalObjectsOrderChanged, "objects order"},
            {&summaryview::_RSJournalParameterAdded, "parameter added"},
        });
    });
}

// The names become the class attributes of the web page's spans, so the page's styles depend on
// them. None gives an empty name, and the HTML export writes such lines without a span.
const char* SummaryLineKindName(TSummaryLineKind kind) {
    switch (kind) {
        case TSummaryLineKind::Header: return "header";
        case TSummaryLineKind::Range: return "range";
        case TSummaryLineKind::Chunk: return "chunk";
        case TSummaryLineKind::User: return "user";
        case TSummaryLineKind::Comment: return "comment";
        case TSummaryLineKind::ChunkHeader: return "chunk-header";
        case TSummaryLineKind::ChunkRange: return "chunk-range";
        case TSummaryLineKind::ChunkSeparator: return "chunk-separator";
        case TSummaryLineKind::ChunkData: return "chunk-data";
        case TSummaryLineKind::None: break;
    }
    return "";
}

// The address is the entry's identity for FindEntry, DeattachObject and ShowSummary. Callers
// compare it with the address of a TParameter or a TStatisticViewGrid; a pointer to one of the
// object's base classes may hold a different address and would not match.
const void* TSummaryEntry::Object() const {
    return Parameter ? static_cast<const void*>(Parameter) : static_cast<const void*>(View);
}

// One of the two pointers has to be set: without a parameter the view is used unchecked.
TGUID TSummaryEntry::ObjectGUID() const { return Parameter ? Parameter->GetGUID() : View->GUID; }

// --- Automatic report --------------------------------------------------------------------------

TAutoreportSummary::TAutoreportSummary(TSummaryStatisticFrame* frame) : TAutoreport(frame), FSummary(frame) {}

// Writes the common report keys first and then this view's formats into the same section;
// LoadAutoreport reads them back in the same order.
void TAutoreportSummary::SaveAutoreport(TCustomIniFile& ini, const std::string& section) const {
    TAutoreport::SaveAutoreport(ini, section);
    WriteBoolKeys(ini, section, *this, CAutoreportKeys);
}

void TAutoreportSummary::LoadAutoreport(const TCustomIniFile& ini, const std::string& section) {
    TAutoreport::LoadAutoreport(ini, section);
    ReadBoolKeys(ini, section, *this, CAutoreportKeys);
}

// --- Construction ------------------------------------------------------------------------------

TSummaryStatisticFrame::TSummaryStatisticFrame(bool aPersistent) : TStatisticViewFrame(aPersistent, CSummaryTraits) {
    Init();
}

TSummaryStatisticFrame::TSummaryStatisticFrame(IGUIDAble* rootObject) : TStatisticViewFrame(false, CSummaryTraits) {
    Init();
    // Sets the root without adding it to the list, which stays empty until something is attached.
    FRootObject = rootObject;
}

// The source and time fields are added before any measure field, and their indexes are kept for
// the life of the view. SummaryRowsReader builds its table with the same fields in the same order,
// so these indexes also hold for a table taken over from it.
void TSummaryStatisticFrame::Init() {
    RegisterSummaryStatisticFrameStrings();
    SetCaption(_RSSummaryStatistic());
    FMemoryTable = std::make_unique<TMemoryTable>();
    FDataSourceField = FMemoryTable->AddField(CDataSourceFieldName, TMemoryFieldType::SmallInt);
    FDataDateTimeField = FMemoryTable->AddField(CDataDateTimeFieldName, TMemoryFieldType::LargeInt);
    FMemoryTable->SetKeyField(FDataDateTimeField);
    FAutoreportSummary = std::make_unique<TAutoreportSummary>(this);
}

// The flag comes first, so that detaching during destruction does not report the view as having
// become meaningless, and the change handler is dropped so that nothing is redrawn. The parameters
// must forget the view, or they would keep a pointer to a destroyed object. The entries go before
// the calculated views they point to.
TSummaryStatisticFrame::~TSummaryStatisticFrame() {
    FDestroying = true;
    OnViewChanged = nullptr;
    FAutoreportSummary.reset();
    // The loop runs over a copy of the list, so it stays valid if removing the delegate detaches
    // the parameter from FEntries.
    for (TParameter* parameter : AttachedParameters()) RemoveVisualDelegate(parameter, this);
    FEntries.clear();
    FStatisticViews.clear();
}

std::string TSummaryStatisticFrame::ConfigDirectory() { return SubConfigDirectory("summarystatistics"); }

// The add button glows while no parameter is attached; calculated views do not count. Listeners
// are told just when this flips, otherwise each idle call would cause a redraw.
void TSummaryStatisticFrame::OnIdle(bool& done) {
    const bool glow = AttachedParameters().empty();
    done = true;
    if (glow == FAddGlow) return;
    FAddGlow = glow;
    Notify();
}

void TSummaryStatisticFrame::Notify() {
    if (OnViewChanged) OnViewChanged();
}

// In auto-update mode the update button is disabled, so there this switches the glow off instead
// of on.
void TSummaryStatisticFrame::Glow() { FUpdateGlow = UpdateEnabled(); }

// --- The object list ---------------------------------------------------------------------------

std::vector<TParameter*> TSummaryStatisticFrame::AttachedParameters() const {
    std::vector<TParameter*> result;
    for (const auto& entry : FEntries)
        if (entry.Parameter) result.push_back(entry.Parameter);
    return result;
}

// These are the parameters UpdateMemoryTable queries. One that was unchecked then has no freshly
// read values in the table, which is why a change of the ticks asks for an update.
std::vector<TParameter*> TSummaryStatisticFrame::AttachedActiveParameters() const {
    std::vector<TParameter*> result;
    for (const auto& entry : FEntries)
        if (entry.Parameter && entry.Checked) result.push_back(entry.Parameter);
    return result;
}

// The pointer goes into FEntries and is lost when an entry is added or removed, so use it at once.
// Null when the object is not listed.
TSummaryEntry* TSummaryStatisticFrame::FindEntry(const void* object) {
    for (auto& entry : FEntries)
        if (entry.Object() == object) return &entry;
    return nullptr;
}

// This is the text of the list. The reports name a parameter by its short path and name in both
// kinds of view.
std::string TSummaryStatisticFrame::EntryText(const TParameter* parameter) const {
    return Persistent() ? parameter->GetShortPath() + parameter->GetShortName() : parameter->GetLabel();
}

// Keeps the ticks last accepted, by position, for SetEntriesChecked to restore. It has to follow
// every change of the list's length or order, or a restore would put ticks on the wrong entries.
void TSummaryStatisticFrame::StoreChecked() {
    FListBoxItemsChecked.clear();
    for (const auto& entry : FEntries) FListBoxItemsChecked.push_back(entry.Checked);
}

// Give either a parameter or a view and null for the other. An object already listed keeps its
// place and gets the new text, so there are no duplicates, but it is checked again even if the
// user had unchecked it.
void TSummaryStatisticFrame::PutEntry(TParameter* parameter, TStatisticViewGrid* view, std::string text) {
    TSummaryEntry* entry = FindEntry(parameter ? static_cast<const void*>(parameter) : view);
    if (!entry) {
        FEntries.push_back({});
        entry = &FEntries.back();
        entry->Parameter = parameter;
        entry->View = view;
    }
    entry->Text = std::move(text);
    entry->Checked = true;
}

void TSummaryStatisticFrame::AttachParameter(TParameter* parameter) {
    PutEntry(parameter, nullptr, EntryText(parameter));
    const std::string measure = parameter->GetMeasureFieldName();
    // The field is added once, as floating point or 64-bit integer. A parameter that is neither
    // gets a list entry but no field, and SummarizeEntry leaves its report without chunks.
    if (FMemoryTable->FieldIndex(measure) < 0 && (IsDouble(parameter) || IsInteger(parameter)))
        FMemoryTable->AddField(measure, IsDouble(parameter) ? TMemoryFieldType::Float : TMemoryFieldType::LargeInt);
    StoreChecked();
    // The delegate list may already hold this view when a parameter is attached again; a second
    // entry is avoided.
    auto& delegates = parameter->VisualDelegates;
    if (std::find(delegates.begin(), delegates.end(), this) == delegates.end()) delegates.push_back(this);
}

// A calculated view's values are kept as floating point, whatever the parameters in its formula
// are. The view must stay alive as long as its entry, which holds a plain pointer; FStatisticViews
// owns it.
void TSummaryStatisticFrame::AttachStatisticView(TStatisticViewGrid* view) {
    PutEntry(nullptr, view, view->Caption);
    if (FMemoryTable->FieldIndex(view->ViewFieldName()) < 0)
        FMemoryTable->AddField(view->ViewFieldName(), TMemoryFieldType::Float);
    StoreChecked();
}

// A device or channel is attached parameter by parameter, and an object of another kind is
// ignored. Nothing is saved here; AddParameters does that once for all it attached.
void TSummaryStatisticFrame::Attach(IGUIDAble* obj) {
    if (!ForEachParameter(obj, [this](TParameter* parameter) { AttachParameter(parameter); })) return;
    Update(obj);
    Glow();
    Notify();
}

// Has an effect just in auto-update mode and after a finished poll, because AppendRealTimeValue
// returns early when PolledDevice gives no device.
void TSummaryStatisticFrame::Update(IGUIDAble* obj) {
    ForEachParameter(obj, [this](TParameter* parameter) { AppendRealTimeValue(parameter); });
}

// The bare removal, without redraw, event or save, so that callers can remove several objects and
// finish once. An object that is not listed is ignored. Its report may remain in FSummary, but
// ShowSummary finds no entry for it and leaves it out.
void TSummaryStatisticFrame::DeattachObject(const void* object) {
    const auto it = std::find_if(FEntries.begin(), FEntries.end(),
                                 [object](const TSummaryEntry& e) { return e.Object() == object; });
    if (it == FEntries.end()) return;
    if (it->Parameter) {
        auto& delegates = it->Parameter->VisualDelegates;
        delegates.erase(std::remove(delegates.begin(), delegates.end(), this), delegates.end());
    }
    // The field name is taken before the erase, which makes the iterator invalid.
    const std::string field = it->Parameter ? it->Parameter->GetMeasureFieldName() : it->View->ViewFieldName();
    FEntries.erase(it);
    FMemoryTable->RemoveField(field);
    StoreChecked();
}

// The event is for a temporary view that has lost its last entry. A persistent view may stand
// empty, and a view being destroyed must not raise it.
void TSummaryStatisticFrame::AfterDeattach() {
    Glow();
    Notify();
    if (FDestroying || Persistent() || !FEntries.empty()) return;
    if (NonPersistentFrameBecameMeaninglessEvent) NonPersistentFrameBecameMeaninglessEvent(this);
}

// A device or channel is taken apart into its parameters, while the glow, the redraw and the event
// in AfterDeattach come once for all of them.
void TSummaryStatisticFrame::Deattach(IGUIDAble* obj) {
    if (auto* parameter = dynamic_cast<TParameter*>(obj)) RemoveVisualDelegate(parameter, this);
    ForEachParameter(obj, [this](TParameter* parameter) { DeattachObject(parameter); });
    AfterDeattach();
}

// Deattach leaves the settings file as it is; saving here keeps the object from coming back when
// the view is next loaded.
void TSummaryStatisticFrame::RemoveForever(IGUIDAble* obj) {
    Deattach(obj);
    SaveSummaryStatistic();
}

// By the time of the call the list on the screen already shows the new ticks. Where the change is
// refused, the stored ticks are put back and the listeners told, so that screen and entries agree
// again.
void TSummaryStatisticFrame::SetEntriesChecked(const std::vector<bool>& checked) {
    const auto restore = [this] {
        for (size_t i = 0; i < FEntries.size() && i < FListBoxItemsChecked.size(); ++i)
            FEntries[i].Checked = FListBoxItemsChecked[i];
        Notify();
    };
    // The right is first tested without raising, so that the ticks can be restored; the assertion
    // after it then reports the refusal.
    if (Persistent() && (!HasPermission(TUserPermission::upEditSummaries) || !IsObjectAccessible(GUID()))) {
        restore();
        AssertPermissionAndObjectIfPersistent(TUserPermission::upEditSummaries);
        return;
    }
    // The ticks stay fixed while auto-update runs.
    if (FAutoUpdateMode) {
        restore();
        return;
    }
    // When fewer ticks are given than there are entries, the remaining entries keep theirs.
    for (size_t i = 0; i < FEntries.size() && i < checked.size(); ++i) FEntries[i].Checked = checked[i];
    StoreChecked();
    Glow();
    Notify();
}

// False when the index is out of range or the user declines; nothing has changed then.
bool TSummaryStatisticFrame::RemoveEntry(size_t index) {
    if (index >= FEntries.size()) return false;
    if (!UserInteraction().Confirm(Format(_RSRemoveListBoxItemPrompt(), FEntries[index].Text))) return false;
    DeattachObject(FEntries[index].Object());
    // Saved and journalled before AfterDeattach, whose event may tell the owner that the emptied
    // view has no further use.
    SaveSummaryStatistic();
    Journal(_RSJournalListBoxItemDeleted);
    AfterDeattach();
    return true;
}

void TSummaryStatisticFrame::AddParameters(const std::vector<TParameter*>& parameters) {
    // Checked before the first parameter is attached, so a refused call leaves the list as it was.
    AssertPermissionAndObjectIfPersistent(TUserPermission::upEditSummaries);
    for (TParameter* parameter : parameters) Attach(parameter);
    Changed(summaryview::_RSJournalParameterAdded);
    Glow();
    Notify();
}

void TSummaryStatisticFrame::AddStatisticView(std::unique_ptr<TStatisticViewGrid> view) {
    AssertPermissionAndObjectIfPersistent(TUserPermission::upEditSummaries);
    // Null, or a view that is not a summary view, is dropped without a message; SummarizeEntry
    // could not compute it.
    if (!view || !IsSummaryView(view.get())) return;
    TStatisticViewGrid* raw = view.get();
    FStatisticViews.push_back(std::move(view));
    AttachStatisticView(raw);
    // Comes after AttachStatisticView, so that the formula is prepared against a table that
    // already has the view's own field.
    PrepareStatisticViews();
    Changed(_RSJournalStatisticViewAdded);
    Glow();
    Notify();
}

// Attaching again finds the existing entry by the view's address and refreshes its text from the
// caption, which may have changed. It also checks the entry again.
void TSummaryStatisticFrame::StatisticViewSettingsChanged(TStatisticViewGrid* view) {
    AttachStatisticView(view);
    Changed(_RSJournalStatisticViewSettingsChanged);
    Glow();
    Notify();
}

void TSummaryStatisticFrame::SetEntriesOrder(const std::vector<size_t>& order) {
    AssertPermissionAndObjectIfPersistent(TUserPermission::upEditSummaries);
    std::vector<size_t> sorted = order;
    // Sorted indexes have to read 0, 1, 2 and so on. With three entries {2, 0, 1} sorts to {0, 1,
    // 2} and passes, while {0, 0, 2} fails at i = 1, where 0 stands instead of 1.
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i)
        if (sorted.size() != FEntries.size() || sorted[i] != i) throw Exception("Invalid objects order");
    std::vector<TSummaryEntry> entries;
    // Each number is the old place of the entry that comes next: {2, 0, 1} puts the third entry
    // first, then the first and the second.
    for (size_t index : order) entries.push_back(FEntries[index]);
    FEntries = std::move(entries);
    StoreChecked();
    Changed(_RSJournalObjectsOrderChanged);
    Glow();
    Notify();
}

// --- Settings ------------------------------------------------------------------------------------

std::string TSummaryStatisticFrame::TimeChunkText() const {
    // A chunk under half a second rounds to zero and reads as the whole period. SummarizeEntry
    // tests the milliseconds themselves, so there it is still a chunk.
    return RoundSeconds(FTimeChunk) == 0 ? _RSWholePeriod() : SpanText(FTimeChunk);
}

// The reports already shown keep the old chunk, as each carries its own length; the glow asks for
// an update that applies the new one.
void TSummaryStatisticFrame::SetTimeChunk(int64_t ms) {
    EditSetting(_RSJournalTimeChunkChanged, [&] { FTimeChunk = ms; });
    Glow();
    Notify();
}

// Called when the setting is already saved and journalled. What happens depends on where the
// setting is used: the order and the comment belong to the displayed text and are applied at once,
// while the relative time and the data types go into the reports and need an update.
void TSummaryStatisticFrame::SettingChanged(TViewSetting setting) {
    switch (setting) {
        case TViewSetting::AutoUpdateMode:
            FUpdateGlow = false;
            // Rows and lines of the other mode are dropped, so that stored and polled values do
            // not mix when the mode is switched.
            FMemoryTable->Close();
            FLines = TSummaryText();
            PrepareStatisticViews();
            // The auto-update window grows from this moment until it reaches the sliding frame;
            // AppendRealTimeValue moves the start after that.
            FStartDataTimestamp = NowUnixMs();
            return Notify();
        case TViewSetting::RelativeDateTime:
        case TViewSetting::DataTypes:
            Glow();
            return Notify();
        case TViewSetting::SortOrder:
        case TViewSetting::Comment: return ShowSummary();
        // Nothing to redraw: the new width is used when the next polled value arrives.
        case TViewSetting::AutoupdateSlidingFrame: return;
    }
}

// The array is indexed by the factor's number, so its order must follow the TFactor enumeration.
// It differs from the order in the settings file, where the minimum comes first.
void TSummaryStatisticFrame::SetFactor(TFactor factor, bool on) {
    bool* flags[] = {&SummaryFactorMaximum, &SummaryFactorMinimum, &SummaryFactorAverage,
                     &SummaryFactorLowSignificanceThresholds, &SummaryFactorMediumSignificanceThresholds,
                     &SummaryFactorHighSignificanceThresholds};
    EditSetting(_RSJournalSummaryFactorChanged, [&] { *flags[int(factor)] = on; });
    Glow();
    Notify();
}

void TSummaryStatisticFrame::AutoreportSettingsChanged() { Changed(_RSJournalAutoreportSettingsChanged); }

// --- Computation ---------------------------------------------------------------------------------

void TSummaryStatisticFrame::PrepareStatisticViews() {
    // Prepare is given the table itself, so this has to run again after the table is refilled or
    // replaced. A view that fails does not keep the next ones from being prepared.
    for (auto& view : FStatisticViews) {
        try {
            view->Prepare(*FMemoryTable);
        } catch (const std::exception&) {
            // A formula that does not compile gives no values.
        }
    }
}

void TSummaryStatisticFrame::UpdateMemoryTable() {
    // The period is copied here and the reports and the export header use the copies, so a later
    // change of the period does not alter what is said about the data shown.
    FStartDataTimestamp = PeriodStart();
    FEndDataTimestamp = PeriodEnd();
    const std::vector<TParameter*> parameters = AttachedActiveParameters();
    // Each device's rows oldest first, read one at a time: a long period is held once, in the
    // table, and not a second time as the query's rows.
    std::vector<TDevice*> devices;
    for (TParameter* parameter : parameters) {
        TDevice* device = parameter->OwnerDevice();
        // Parameters of one device share a single query, so each device is taken once, in the
        // order of its first parameter.
        if (device && std::find(devices.begin(), devices.end(), device) == devices.end()) devices.push_back(device);
    }
    std::vector<std::unique_ptr<TSQLiteRowCursor>> cursors;
    for (TDevice* device : devices) {
        IDeviceStore& store = device->Store();
        // Raised before the table is closed, so a database that is not open leaves the previous
        // rows in place.
        if (!store.Connected()) throw Exception(Format("Database %s is not open", device->DatabaseFile()));
        cursors.push_back(std::make_unique<TSQLiteRowCursor>(
            store.ReadPool(),
            store.SelectStatisticSQL(parameters, FStartDataTimestamp, FEndDataTimestamp, false, true, true, false),
            false));
    }
    // Closing and reopening empties the table and keeps its fields. It follows the creation of the
    // cursors, so a failure there does not cost the old rows.
    FMemoryTable->Close();
    FMemoryTable->Open();
    std::vector<std::string> fields;
    for (TParameter* p : parameters) fields.push_back(p->GetMeasureFieldName());
    std::vector<TSQLiteRowCursor*> rows;
    for (const auto& cursor : cursors) rows.push_back(cursor.get());
    // Puts the devices' rows into one table in order of time, which SummarizeEntry relies on when
    // it goes through the rows once.
    MergeStatisticCursors(rows, *FMemoryTable, CDataSourceFieldName, CDataDateTimeFieldName, fields);
    PrepareStatisticViews();
}

// The auto-update path: drops rows that have left the window, puts in the polled value, recomputes
// the calculated views for that row and summarizes the whole table again.
void TSummaryStatisticFrame::AppendRealTimeValue(TParameter* parameter) {
    TDevice* device = PolledDevice(parameter);
    if (!device) return;
    const int64_t t = device->CurrentDataTimestamp();
    // With a frame of 60000 ms and a poll at t = 100000, rows before 40000 go.
    DropRowsBefore(*FMemoryTable, FDataDateTimeField, t - AutoupdateSlidingFrame);
    bool added = false;
    const TMemoryTable::TRecord record =
        PutPolledValue(*FMemoryTable, FDataSourceField, FDataDateTimeField, t, parameter, added);
    FMemoryTable->SetCursor(record);
    for (auto& view : FStatisticViews) {
        // When the row for this time was there already, a calculated view changes just if its
        // formula uses this parameter; for a new row each view is computed.
        if (!added && !view->FormulaVariable(parameter->GetGUID())) continue;
        const int field = FMemoryTable->FieldIndex(view->ViewFieldName());
        if (field < 0) continue;
        // Cleared first, so a formula that gives no value leaves the field null and not with an
        // outdated result.
        FMemoryTable->Clear(record, field);
        double value = 0;
        auto* summaryView = dynamic_cast<TStatisticDoubleViewSummary*>(view.get());
        if (summaryView && summaryView->CalculateValue(t, value)) FMemoryTable->SetFloat(record, field, value);
    }
    // The cursor served CalculateValue, which reads the operands from the row it stands on; it is
    // not left on a row that a later call may drop.
    FMemoryTable->SetCursor(TMemoryTable::CNoRecord);
    FEndDataTimestamp = NowUnixMs();
    // The start stays until the window is full. Switched on at 10:00:00 with a frame of 60 s, the
    // period at 10:00:30 still starts at 10:00:00; at 10:01:30 it starts at 10:00:30.
    if (FEndDataTimestamp - FStartDataTimestamp > AutoupdateSlidingFrame)
        FStartDataTimestamp = FEndDataTimestamp - AutoupdateSlidingFrame;
    SummarizeMemoryTable();
    ShowSummary();
}

// Rebuilds FSummary from the rows in the table without reading a database. With a closed table it
// ends up empty.
void TSummaryStatisticFrame::SummarizeMemoryTable() {
    FSummary.clear();
    if (!FMemoryTable->Active()) return;
    // SummarizeEntry needs the rows unfiltered and ascending: it tests the data source itself and
    // ends its pass at the first row past the period.
    FMemoryTable->SetExclusionFilter(FDataSourceField, {});
    FMemoryTable->SetDescending(false);
    // One set of texts is shared by all reports of this run. They are fixed now, so a later change
    // of language leaves reports already made unchanged until the next summary.
    auto texts = std::make_shared<TSummaryTexts>();
    texts->EmptyChunk = _RSEmptyChunk();
    texts->TotalCount = _RSTotalCount();
    texts->Maximum = _RSMaximum();
    texts->Minimum = _RSMinimum();
    texts->Average = _RSAverage();
    texts->NoThresholdViolated = _RSNoThresholdViolated();
    texts->DecimalSeparator = DecimalSeparator();
    for (const TSummaryEntry& entry : FEntries) {
        if (!entry.Checked) continue;
        auto report = std::make_shared<TSummaryReport>();
        // Kept as an address for ShowSummary to compare with the entries; the report takes its
        // name, units and thresholds as copies.
        report->Source = entry.Object();
        report->FTexts = texts;
        // What was built stays, also when the entry fails half-way.
        try {
            SummarizeEntry(entry, *report);
        } catch (...) {
            FSummary.push_back(std::move(report));
            throw;
        }
        FSummary.push_back(std::move(report));
    }
}

// Fills the report for one entry. The early returns leave it without chunks, and TSummaryText
// skips such a report, so an entry that cannot be computed shows nothing.
void TSummaryStatisticFrame::SummarizeEntry(const TSummaryEntry& entry, TSummaryReport& report) {
    using TKind = TSummaryReport::TKind;
    TKind kind = TKind::None;
    int field = -1;
    TParameter* parameter = entry.Parameter;
    auto* view = dynamic_cast<TStatisticDoubleViewSummary*>(entry.View);
    if (parameter) {
        field = FMemoryTable->FieldIndex(parameter->GetMeasureFieldName());
        if (field < 0) return;
        const TMemoryFieldType type = FMemoryTable->FieldType(field);
        // The field type is compared with the parameter's class, because the values are read below
        // as floating point or integer according to the kind.
        if (IsDouble(parameter) && type == TMemoryFieldType::Float) kind = TKind::Double;
        else if (IsInteger(parameter) && type == TMemoryFieldType::LargeInt) kind = TKind::Integer;
        else return;
    } else if (view) {
        kind = TKind::View;
    } else {
        return;
    }
    // A negative chunk counts as none (the whole period), so that the chunks end.
    const int64_t length = FTimeChunk > 0 ? FTimeChunk : FEndDataTimestamp - FStartDataTimestamp;
    // From here on the length is positive, as the divisions by it require, and the period is not
    // empty.
    if (FEndDataTimestamp <= FStartDataTimestamp || length <= 0) return;
    report.FKind = kind;
    report.FName = parameter ? parameter->GetShortPath() + parameter->GetShortName() : view->Caption;
    // The decimals are held between 0 and 18; integer parameters have none.
    report.FDecimal = std::clamp(kind == TKind::View     ? int(view->Decimal)
                                 : kind == TKind::Double ? dynamic_cast<IDoubleParameter*>(parameter)->GetDecimal()
                                                         : 0,
                                 0, 18);
    report.FUnits = parameter ? Units(parameter) : std::string();
    // The choices are copied into the report, as are the period and the chunk length, so its lines
    // stay consistent when the view's settings change before the next update.
    report.FMaximum = SummaryFactorMaximum;
    report.FMinimum = SummaryFactorMinimum;
    report.FAverage = SummaryFactorAverage;
    report.FRelative = RelativeDateTime;
    report.FStart = FStartDataTimestamp;
    report.FEnd = FEndDataTimestamp;
    report.FLength = length;
    // Subtracted as unsigned numbers, since the difference of two extreme timestamps may not fit a
    // signed one.
    const uint64_t period = uint64_t(FEndDataTimestamp) - uint64_t(FStartDataTimestamp);
    // Rounds up, so that a last partial chunk counts: a period of 10000 ms in chunks of 3000 gives
    // 9999 / 3000 + 1 = 4, and one of 9000 gives 8999 / 3000 + 1 = 3.
    const uint64_t chunks = (period - 1) / uint64_t(length) + 1;

    // The thresholds whose significance is shown; the others change no line.
    struct TWatch {
        TThreshold* Threshold;
        bool Counted;  // active and of the parameter's class
        bool Violation = false;
    };
    // Runs parallel to the report's FThresholds: watch w, total w of a chunk and description w
    // belong together, so all three must be added under the same conditions. A threshold that is
    // inactive or of the other class keeps its line but is not evaluated.
    std::vector<TWatch> watches;
    const bool significance[] = {SummaryFactorLowSignificanceThresholds, SummaryFactorMediumSignificanceThresholds,
                                 SummaryFactorHighSignificanceThresholds};
    if (parameter)
        for (const auto& threshold : parameter->Thresholds) {
            const int level = int(threshold->Significance);
            if (level < 0 || level > 2 || !significance[level]) continue;
            const bool ofClass = kind == TKind::Double ? dynamic_cast<TDoubleThreshold*>(threshold.get()) != nullptr
                                                       : dynamic_cast<TIntegerThreshold*>(threshold.get()) != nullptr;
            watches.push_back({threshold.get(), threshold->Active && ofClass});
            report.FThresholds.push_back(threshold->SummaryDescription());
        }
    const size_t shown = watches.size();

    // One pass over the rows, oldest first; a chunk is kept once its last row is read.
    TSummaryReport::TChunk chunk;
    std::vector<TSummaryReport::TTotals> totals(shown);
    bool open = false;
    int64_t previous = 0;
    // The extremes start at the opposite ends of the range, so the first value replaces both.
    const auto reset = [&](uint64_t index) {
        chunk = {};
        chunk.Index = index;
        if (kind == TKind::Integer) {
            chunk.Maximum.I = std::numeric_limits<int64_t>::min();
            chunk.Minimum.I = std::numeric_limits<int64_t>::max();
        } else {
            chunk.Maximum.D = -std::numeric_limits<double>::max();
            chunk.Minimum.D = std::numeric_limits<double>::max();
        }
        std::fill(totals.begin(), totals.end(), TSummaryReport::TTotals{});
        for (TWatch& watch : watches) watch.Violation = false;
        // Zero stands for no earlier row in this chunk; the time since the last row of the chunk
        // before is not added to a violation.
        previous = 0;
        open = true;
    };
    const auto keep = [&] {
        // Chunks without a value are not stored. ChunkLines recognizes them by the gap in the
        // indexes, so a long period with little data stays small.
        if (open && chunk.Count > 0) {
            // The chunk and its totals are added together: the totals of stored chunk k begin at k
            // times the number of thresholds.
            report.FChunks.push_back(chunk);
            report.FTotals.insert(report.FTotals.end(), totals.begin(), totals.end());
        }
    };
    // Chunks up to the one being read: a failure keeps the ones already made.
    report.FChunkCount = chunks;
    // Takes the table's cursor off its row on each way out, also when a formula or a read raises.
    struct TCursorReset {
        TMemoryTable& Table;
        ~TCursorReset() { Table.SetCursor(TMemoryTable::CNoRecord); }
    } cursorReset{*FMemoryTable};
    const size_t count = FMemoryTable->RecordCount();
    // At most a chunk per row: kept without the slack of growing.
    const size_t most = size_t(std::min<uint64_t>(chunks, count));
    // The totals need one place per threshold for each chunk that may be stored.
    report.FChunks.reserve(most);
    report.FTotals.reserve(most * shown);
    try {
        for (size_t i = 0; i < count; ++i) {
            const TMemoryTable::TRecord record = FMemoryTable->RecordAt(i);
            const int64_t t = FMemoryTable->AsInt(record, FDataDateTimeField);
            // Also keeps the unsigned subtraction that follows from wrapping round.
            if (t < FStartDataTimestamp) continue;
            // With a start of 1000 and a length of 3000, a row at 7500 falls in chunk 6500 / 3000
            // = 2.
            const uint64_t index = (uint64_t(t) - uint64_t(FStartDataTimestamp)) / uint64_t(length);
            // The rows are in order of time, so all that follow lie past the period too.
            if (index >= chunks) break;
            const int64_t source =
                FMemoryTable->IsNull(record, FDataSourceField) ? -1 : FMemoryTable->AsInt(record, FDataSourceField);
            // Source 0 is real-time, 1 automatic and 2 manual data. A row without a source is
            // given -1 and passes whatever the settings are.
            if ((source == 0 && !RealTimeData) || (source == 1 && !AutomaticStatisticData) ||
                (source == 2 && !ManualStatisticData))
                continue;
            // A chunk is opened by the first row that passes the filter, so empty chunks in
            // between cost no step.
            if (!open || index != chunk.Index) {
                keep();
                reset(index);
            }
            if (kind == TKind::View) {
                // The formula reads its operands from the row under the cursor. The value is
                // computed here anew and not taken from the view's field, and a row for which it
                // gives none is not counted.
                FMemoryTable->SetCursor(record);
                double v = 0;
                if (view->CalculateValue(t, v)) {
                    chunk.Maximum.D = std::max(chunk.Maximum.D, v);
                    chunk.Minimum.D = std::min(chunk.Minimum.D, v);
                    chunk.Sum += v;
                    ++chunk.Count;
                }
                continue;
            }
            if (!FMemoryTable->IsNull(record, field)) {
                const double dv = kind == TKind::Double ? FMemoryTable->AsFloat(record, field) : 0;
                const int64_t iv = kind == TKind::Integer ? FMemoryTable->AsInt(record, field) : 0;
                if (kind == TKind::Double) {
                    chunk.Maximum.D = std::max(chunk.Maximum.D, dv);
                    chunk.Minimum.D = std::min(chunk.Minimum.D, dv);
                    chunk.Sum += dv;
                } else {
                    chunk.Maximum.I = std::max(chunk.Maximum.I, iv);
                    chunk.Minimum.I = std::min(chunk.Minimum.I, iv);
                    // In floating point: 64-bit values summed over a chunk may overflow.
                    chunk.Sum += double(iv);
                }
                for (size_t w = 0; w < shown; ++w) {
                    TWatch& watch = watches[w];
                    if (!watch.Counted) continue;
                    const bool violates = kind == TKind::Double
                                              ? static_cast<TDoubleThreshold*>(watch.Threshold)->IsViolates(dv)
                                              : static_cast<TIntegerThreshold*>(watch.Threshold)->IsViolates(iv);
                    TSummaryReport::TTotals& total = totals[w];
                    if (violates) {
                        // Count is the number of separate violations, not of violating rows. With
                        // rows at 10, 20, 30 and 40 s, of which those at 20 and 30 violate, it
                        // becomes 1 at 20 s and stays.
                        if (!watch.Violation) ++total.Count;
                        // The time from the row before is added for a violating row and once more
                        // for the first good one after it: in the example 10 + 10 + 10 = 30 s. A
                        // violation on the first row of a chunk has no row before it and adds
                        // nothing.
                        if (previous != 0) total.Time += t - previous;
                        watch.Violation = true;
                    } else if (watch.Violation) {
                        total.Time += t - previous;
                        watch.Violation = false;
                    }
                }
                ++chunk.Count;
            }
            previous = t;
        }
    } catch (...) {
        // The report ends with the chunk that was being read: a failure in chunk 2 leaves 3
        // chunks, the last with the values gathered so far. Without an open chunk there is nothing
        // to show.
        report.FChunkCount = open ? chunk.Index + 1 : 0;
        keep();
        throw;
    }
    keep();
    // Memory reserved for chunks that turned out empty is given back when it exceeds a quarter of
    // what is used. With 1000 places reserved, 700 chunks shrink (875 < 1000) and 900 do not
    // (1125).
    if (report.FChunks.capacity() > report.FChunks.size() + report.FChunks.size() / 4) {
        report.FChunks.shrink_to_fit();
        report.FTotals.shrink_to_fit();
    }
}

// --- Report lines ----------------------------------------------------------------------------------

size_t TSummaryReport::CountedLineCount() const {
    // The four are the name, the range, the separator and the count of measurements. The sum has
    // to agree with what ChunkLines writes for a chunk with data, or LocateLine would lead to
    // wrong lines.
    return 4 + size_t(FMaximum) + size_t(FMinimum) + size_t(FAverage) + FThresholds.size();
}

TSummaryLines TSummaryReport::ChunkLines(uint64_t chunk) const {
    TSummaryLines lines;
    ChunkLines(chunk, lines);
    return lines;
}

// Makes the text of one chunk from the stored numbers. The vector is cleared and filled again, so
// a caller can reuse it for many chunks; an index past the last chunk leaves it empty.
void TSummaryReport::ChunkLines(uint64_t index, TSummaryLines& lines) const {
    lines.clear();
    if (index >= FChunkCount) return;
    constexpr int64_t CMaxTime = std::numeric_limits<int64_t>::max();
    // Every chunk starts before the period's end; a long one ends at the largest time.
    const int64_t s = int64_t(uint64_t(FStart) + index * uint64_t(FLength));
    // Adding the length could overflow for a very long chunk, so the end then stops at the largest
    // time.
    const int64_t chunkEnd = s > CMaxTime - FLength ? CMaxTime : s + FLength;
    std::string from, to;
    if (FRelative) {
        from = SpanText(s - FStart);
        // A chunk is shown as ending a second before the next begins, but not later than the
        // period. In a period of 90 s with chunks of 60 s the first reads 0 to 59 s and the second
        // 60 to min(119, 90) = 90 s.
        to = SpanText(std::min(chunkEnd - 1000, FEnd) - FStart);
    } else {
        from = LocalSecondText(RoundSeconds(s));
        // The same rule for local times, applied after rounding to whole seconds.
        to = LocalSecondText(std::min(RoundSeconds(chunkEnd) - 1, RoundSeconds(FEnd)));
    }
    lines.push_back({FName, TSummaryLineKind::ChunkHeader});
    lines.push_back({Format("%s - %s", from, to), TSummaryLineKind::ChunkRange});
    lines.push_back({"---", TSummaryLineKind::ChunkSeparator});
    const auto data = [&lines](std::string text) { lines.push_back({std::move(text), TSummaryLineKind::ChunkData}); };
    // The stored chunks were added in order of time, so their indexes ascend and a binary search
    // finds this one. A missing index means that the chunk had no values.
    const auto found = std::lower_bound(FChunks.begin(), FChunks.end(), index,
                                        [](const TChunk& c, uint64_t i) { return c.Index < i; });
    if (found == FChunks.end() || found->Index != index) {
        data(FTexts->EmptyChunk);
        return;
    }
    const TChunk& c = *found;
    // The position among the stored chunks, not the chunk's index, selects the totals: with 3
    // thresholds, the third stored chunk has totals 6 to 8.
    const TTotals* totals = FTotals.data() + size_t(found - FChunks.begin()) * FThresholds.size();
    data(Format("%s: %d", FTexts->TotalCount, c.Count));
    const char separator = FTexts->DecimalSeparator;
    const auto number = [&](double v) { return FloatToStrF(v, FDecimal, separator); };
    const auto withUnits = [&](const std::string& label, const std::string& value) {
        // A calculated view has no units, and the shorter format avoids a space at the end of its
        // lines.
        return FKind == TKind::View ? Format("%s: %s", label, value) : Format("%s: %s %s", label, value, FUnits);
    };
    const bool integer = FKind == TKind::Integer;
    if (FMaximum)
        data(withUnits(FTexts->Maximum, integer ? std::to_string(c.Maximum.I) : number(c.Maximum.D)));
    if (FMinimum)
        data(withUnits(FTexts->Minimum, integer ? std::to_string(c.Minimum.I) : number(c.Minimum.D)));
    // Dividing is possible because chunks with a count of zero are not stored. The average of an
    // integer parameter is rounded to a whole number.
    if (FAverage)
        data(withUnits(FTexts->Average, integer ? FloatToStrF(c.Sum / double(c.Count), 0, separator)
                                                : number(c.Sum / double(c.Count))));
    for (size_t i = 0; i < FThresholds.size(); ++i) {
        const TTotals& total = totals[i];
        // A violation may have a count but no time, when it was seen just on the first row of a
        // chunk; the span is left out then.
        if (total.Count == 0) data(Format("%s: %s", FThresholds[i], FTexts->NoThresholdViolated));
        else if (total.Time != 0) data(Format("%s: %d (%s)", FThresholds[i], total.Count, SpanText(total.Time)));
        else data(Format("%s: %d", FThresholds[i], total.Count));
    }
}

// Counts every chunk as empty and adds the difference for those with data. With four lines for an
// empty chunk, three factors and no thresholds the blocks are 5 and 8 lines long, so 10 chunks, 3
// of them with data, give 50 + 3 * 3 = 59.
uint64_t TSummaryReport::DisplayLineCount() const {
    const uint64_t empty = CEmptyLineCount + 1, counted = CountedLineCount() + 1;
    return FChunkCount * empty + FChunks.size() * (counted - empty);
}

// Finds the chunk that display line number line falls in, and the place inside its block, without
// making any text. The chunks count in ascending order here; the line must be below
// DisplayLineCount. A place equal to the chunk's number of lines is the blank line after it.
void TSummaryReport::LocateLine(uint64_t line, uint64_t& chunk, size_t& place) const {
    // A chunk's block is its lines and the empty line after them; the blocks of counted chunks
    // are longer by the same number of lines.
    const uint64_t empty = CEmptyLineCount + 1, counted = CountedLineCount() + 1;
    // The first line of the k-th stored chunk: the chunks before it count as empty ones, plus the
    // extra lines of the k stored ones among them.
    const auto first = [&](size_t k) { return FChunks[k].Index * empty + k * (counted - empty); };
    size_t low = 0, high = FChunks.size();
    // Afterwards low is the number of stored chunks that begin at or before the line, so the last
    // of them is low - 1.
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (first(middle) <= line) low = middle + 1;
        else high = middle;
    }
    uint64_t base = 0, baseChunk = 0;
    if (low > 0) {
        const size_t k = low - 1;
        const uint64_t start = first(k);
        if (line < start + counted) {
            chunk = FChunks[k].Index;
            place = size_t(line - start);
            return;
        }
        base = start + counted;
        baseChunk = FChunks[k].Index + 1;
    }
    chunk = baseChunk + (line - base) / empty;
    place = size_t((line - base) % empty);
}

// --- Displayed lines ---------------------------------------------------------------------------------

TSummaryText::TSummaryText() : FData(std::make_shared<TData>()) {}

TSummaryText::TSummaryText(std::string comment, std::vector<std::shared_ptr<const TSummaryReport>> reports,
                           bool ascending) {
    // Lays out where each report begins without making its lines, so the cost depends on the
    // number of reports and not on that of the lines. The finished data is shared by copies of the
    // text.
    auto data = std::make_shared<TData>();
    data->Comment = std::move(comment);
    data->Ascending = ascending;
    // A comment takes two lines, its text and a blank one.
    uint64_t at = data->Comment.empty() ? 0 : 2;
    for (auto& report : reports) {
        if (!report || report->ChunkCount() == 0) continue;
        const uint64_t count = report->DisplayLineCount();
        data->Parts.push_back({std::move(report), at, count});
        // One more blank line follows each report. After a comment, reports of 59 and 20 lines
        // begin at 2 and 62, and the size is 83.
        at += count + 1;
    }
    data->Size = at;
    FData = std::move(data);
}

size_t TSummaryText::size() const { return size_t(FData->Size); }

// Makes the whole chunk to return one of its lines, which suits a list that shows a few at a time;
// ForEach is the cheaper way through all of them. An index past the end gives an empty line.
TSummaryLine TSummaryText::operator[](size_t index) const {
    const TData& data = *FData;
    if (index >= data.Size) return {};
    if (!data.Comment.empty() && index < 2) return index == 0 ? TSummaryLine{data.Comment, TSummaryLineKind::Comment} : TSummaryLine{};
    // The last report that begins at or before the index. There is one, because the comment's
    // lines and indexes past the end were dealt with above.
    const auto part = std::upper_bound(data.Parts.begin(), data.Parts.end(), uint64_t(index),
                                       [](uint64_t i, const TPart& p) { return i < p.First; }) - 1;
    const uint64_t line = index - part->First;
    // The blank line after the report.
    if (line >= part->Count) return {};
    const TSummaryReport& report = *part->Report;
    uint64_t chunk = 0;
    size_t place = 0;
    if (data.Ascending) {
        report.LocateLine(line, chunk, place);
    } else {
        // The blocks in reverse order, each block's lines in their own: the mirrored line falls
        // in the same block, counted from its other end.
        report.LocateLine(part->Count - 1 - line, chunk, place);
        TSummaryLines lines;
        report.ChunkLines(chunk, lines);
        place = lines.size() - place;
        return place < lines.size() ? lines[place] : TSummaryLine{};
    }
    TSummaryLines lines;
    report.ChunkLines(chunk, lines);
    return place < lines.size() ? lines[place] : TSummaryLine{};
}

// Gives the same lines in the same order as operator[], but makes each chunk once. It returns
// false as soon as Visit does.
bool TSummaryText::ForEach(const std::function<bool(const TSummaryLine&)>& visit) const {
    const TData& data = *FData;
    const TSummaryLine blank;
    if (!data.Comment.empty() && (!visit({data.Comment, TSummaryLineKind::Comment}) || !visit(blank))) return false;
    TSummaryLines lines;
    for (const TPart& part : data.Parts) {
        const uint64_t chunks = part.Report->ChunkCount();
        for (uint64_t i = 0; i < chunks; ++i) {
            part.Report->ChunkLines(data.Ascending ? i : chunks - 1 - i, lines);
            for (const TSummaryLine& line : lines)
                if (!visit(line)) return false;
            if (!visit(blank)) return false;
        }
        if (!visit(blank)) return false;
    }
    return true;
}

bool WriteSummaryText(const TSummaryLines& header, const TSummaryText& lines,
                      const std::function<bool(std::string_view bytes)>& write) {
    constexpr size_t CBlock = 64 * 1024;
    std::string block = "\xEF\xBB\xBF";
    // The extra kilobyte leaves room for the line that carries the block over its limit, so the
    // buffer seldom has to grow.
    block.reserve(CBlock + 1024);
    bool stopped = false;
    const auto add = [&](const TSummaryLine& line) {
        block += line.Text;
        block += '\n';
        if (block.size() < CBlock) return true;
        // The bytes belong to the block, which is cleared right after the call, so a writer that
        // needs them longer must copy them.
        stopped = !write(block);
        block.clear();
        return !stopped;
    };
    for (const TSummaryLine& line : header)
        if (!add(line)) return false;
    if (!lines.ForEach(add)) return false;
    // Writes the rest that did not fill a block. The result is false if the writer refused any
    // block.
    return block.empty() || write(block);
}

// Builds the displayed text from the reports already made. An entry checked after the last summary
// has no report and appears with the next update, while unchecking one hides its report at once.
void TSummaryStatisticFrame::ShowSummary() {
    std::vector<std::shared_ptr<const TSummaryReport>> shown;
    for (const auto& report : FSummary) {
        // An entry unchecked since the summary hides its report.
        if (std::any_of(FEntries.begin(), FEntries.end(),
                        [&](const TSummaryEntry& e) { return e.Checked && e.Object() == report->Source; }))
            shown.push_back(report);
    }
    FLines = TSummaryText(Comment, std::move(shown), Ascending);
    Notify();
}

void TSummaryStatisticFrame::UpdateButtonClick() {
    // Refreshing needs the right to view and not the right to edit, as no setting changes.
    AssertPermissionAndObjectIfPersistent(TUserPermission::upViewSummaryStatistic);
    FUpdateGlow = false;
    UpdateMemoryTable();
    SummarizeMemoryTable();
    ShowSummary();
}

void TSummaryStatisticFrame::UpdateSummaryFromWebInterface(int64_t timeChunk, TDateTime start, TDateTime end) {
    // The page is about the root parameter, so it is computed even when its entry was unchecked.
    if (auto* parameter = dynamic_cast<TParameter*>(FRootObject))
        if (TSummaryEntry* entry = FindEntry(parameter)) entry->Checked = true;
    StoreChecked();
    SetPeriod(start, end);
    // Set directly and not through SetTimeChunk, so a chunk chosen on the page is neither saved
    // nor journalled as a change of settings.
    FTimeChunk = timeChunk;
    FUpdateGlow = false;
    UpdateMemoryTable();
    SummarizeMemoryTable();
    ShowSummary();
}

TSummaryStatisticFrame::TSummaryRowsReader TSummaryStatisticFrame::SummaryRowsReader(int64_t timeChunk,
                                                                                   TDateTime start, TDateTime end) {
    // Prepares the view as UpdateSummaryFromWebInterface does, but instead of reading the rows it
    // returns a function that reads them. That function holds copies and shared pools and does not
    // touch the view, so the slow reading can run apart from it; the rows are handed back to the
    // other UpdateSummaryFromWebInterface.
    if (auto* parameter = dynamic_cast<TParameter*>(FRootObject))
        if (TSummaryEntry* entry = FindEntry(parameter)) entry->Checked = true;
    StoreChecked();
    SetPeriod(start, end);
    FTimeChunk = timeChunk;
    FUpdateGlow = false;
    // What UpdateMemoryTable reads, copied: each device's pool and query, the table's fields.
    struct TSource {
        std::shared_ptr<TSQLiteReadPool> Pool;
        std::string SQL;
    };
    const std::vector<TParameter*> parameters = AttachedActiveParameters();
    std::vector<TDevice*> devices;
    for (TParameter* parameter : parameters) {
        TDevice* device = parameter->OwnerDevice();
        if (device && std::find(devices.begin(), devices.end(), device) == devices.end()) devices.push_back(device);
    }
    std::vector<TSource> sources;
    for (TDevice* device : devices) {
        IDeviceStore& store = device->Store();
        // A database that is not open is reported now, while the view is at hand, and not from
        // within the reader.
        if (!store.Connected()) throw Exception(Format("Database %s is not open", device->DatabaseFile()));
        sources.push_back({store.ReadPool(), store.SelectStatisticSQL(parameters, PeriodStart(), PeriodEnd(), false,
                                                                      true, true, false)});
    }
    std::vector<std::string> measures;
    for (TParameter* p : parameters) measures.push_back(p->GetMeasureFieldName());
    std::vector<std::pair<std::string, TMemoryFieldType>> fields;
    for (int i = 0; i < FMemoryTable->FieldCount(); ++i)
        fields.emplace_back(FMemoryTable->FieldName(i), FMemoryTable->FieldType(i));
    // The key is an index, which fits the new table because the fields are added to it in the same
    // order.
    return [sources = std::move(sources), measures = std::move(measures), fields = std::move(fields),
            key = FDataDateTimeField] {
        auto table = std::make_unique<TMemoryTable>();
        for (const auto& [name, type] : fields) table->AddField(name, type);
        table->SetKeyField(key);
        std::vector<std::unique_ptr<TSQLiteRowCursor>> cursors;
        std::vector<TSQLiteRowCursor*> rows;
        for (const TSource& source : sources) {
            cursors.push_back(std::make_unique<TSQLiteRowCursor>(source.Pool, source.SQL, false));
            rows.push_back(cursors.back().get());
        }
        table->Open();
        MergeStatisticCursors(rows, *table, CDataSourceFieldName, CDataDateTimeFieldName, measures);
        return table;
    };
}

// Takes over the rows read by the function from SummaryRowsReader. Just the fields are compared
// here, so the rows have to be those of the period now set in the view.
void TSummaryStatisticFrame::UpdateSummaryFromWebInterface(std::unique_ptr<TMemoryTable> rows) {
    bool same = rows && rows->FieldCount() == FMemoryTable->FieldCount();
    for (int i = 0; same && i < rows->FieldCount(); ++i)
        same = rows->FieldName(i) == FMemoryTable->FieldName(i) && rows->FieldType(i) == FMemoryTable->FieldType(i);
    // Without rows, or when a parameter was attached or detached while they were read, the field
    // indexes would not match; the rows are then read again here.
    if (!same) {
        UpdateMemoryTable();
    } else {
        FStartDataTimestamp = PeriodStart();
        FEndDataTimestamp = PeriodEnd();
        FMemoryTable = std::move(rows);
        // The formulas were prepared against the table just replaced, so they are prepared again
        // for the new one.
        PrepareStatisticViews();
    }
    SummarizeMemoryTable();
    ShowSummary();
}

void TSummaryStatisticFrame::UpdateSummaryFromAutoreport(TDateTime start, TDateTime end) {
    // Sets the period alone: the report is divided into the chunks set in the view.
    SetPeriod(start, end);
    FUpdateGlow = false;
    UpdateMemoryTable();
    SummarizeMemoryTable();
    ShowSummary();
}

// --- Settings file -------------------------------------------------------------------------------

void TSummaryStatisticFrame::WriteViewSettings(TCustomIniFile& ini) const {
    // The shared settings are written in two calls, with the view's own keys between them, to keep
    // the order of keys in the file.
    WriteSettings(ini, CSection, {TViewSetting::AutoUpdateMode});
    ini.WriteInt64(CSection, "TimeChunk", FTimeChunk);
    WriteBoolKeys(ini, CSection, *this, CFactorKeys);
    WriteSettings(ini, CSection,
                  {TViewSetting::RelativeDateTime, TViewSetting::DataTypes, TViewSetting::SortOrder,
                   TViewSetting::Comment, TViewSetting::AutoupdateSlidingFrame});
    SaveStatisticViews(ini, FStatisticViews);
    for (size_t i = 0; i < FEntries.size(); ++i) {
        // The numbers run from 0 without a gap, because reading stops at the first section
        // missing. They also carry the order of the list.
        const std::string section = Format("ListBoxItem%d", i);
        ini.WriteGUID(section, "GUID", FEntries[i].ObjectGUID());
        ini.WriteBool(section, "Checked", FEntries[i].Checked);
    }
}

void TSummaryStatisticFrame::ReadViewSettings(const TCustomIniFile& ini) {
    ReadSettings(ini, CSection,
                 {TViewSetting::AutoUpdateMode, TViewSetting::RelativeDateTime, TViewSetting::DataTypes,
                  TViewSetting::SortOrder, TViewSetting::Comment, TViewSetting::AutoupdateSlidingFrame});
    // A missing key leaves the value the view already has.
    FTimeChunk = ini.ReadInt64(CSection, "TimeChunk", FTimeChunk);
    ReadBoolKeys(ini, CSection, *this, CFactorKeys);
    // The calculated views have to be loaded before the list, whose items refer to them by GUID.
    LoadStatisticViews(ini, FStatisticViews,
                       [](const TStatisticViewGrid& view) { return IsSummaryView(&view); });
    ForEachStoredObject(ini, "ListBoxItem", [&](const std::string& section, const TGUID& guid) {
        // An item without the key counts as checked.
        const bool checked = ini.ReadBool(section, "Checked", true);
        // An item whose GUID belongs to neither a parameter nor a loaded view is passed over, so
        // it is missing from the file the next time the view is saved.
        if (TParameter* parameter = FindParameterByGUID(guid)) {
            AttachParameter(parameter);
            // Attaching checks the entry, so the stored tick is set afterwards. The entry is
            // there, since it was just attached.
            FindEntry(parameter)->Checked = checked;
            return;
        }
        for (auto& view : FStatisticViews)
            if (view->GUID == guid) {
                AttachStatisticView(view.get());
                FindEntry(view.get())->Checked = checked;
                PrepareStatisticViews();
                break;
            }
    });
}

void TSummaryStatisticFrame::ViewSettingsLoaded() {
    // While the file was read, the ticks were stored before each item got its own from the file.
    // Storing them again here keeps a refused change in SetEntriesChecked from restoring wrong
    // ones.
    StoreChecked();
    Notify();
}

void RestoreSummaryStatisticFrames() { RestoreStatisticViewFrames<TSummaryStatisticFrame>(); }

}  // namespace varno
