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
#include "model/DevicesUnit.h"
#include "model/ParameterUnit.h"
#include "model/ThresholdUnit.h"
#include "model/UsersUnit.h"
#include "storage/JournalUnit.h"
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

constexpr const char* CDataSourceFieldName = "DataSource";
constexpr const char* CDataDateTimeFieldName = "DataDateTime";
constexpr const char* CSection = "SummaryStatisticFrame";
constexpr const char* CDateTimeFormat = "dd.mm.yyyy hh:nn:ss";

bool IsDouble(const TParameter* p) { return dynamic_cast<const IDoubleParameter*>(p) != nullptr; }
bool IsInteger(const TParameter* p) { return dynamic_cast<const IIntegerParameter*>(p) != nullptr; }

bool IsSummaryView(const TStatisticView* view) {
    return dynamic_cast<const TStatisticDoubleViewSummary*>(view) != nullptr;
}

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
            {&_RSTooManyChunks, "The data chunk is too small: %d chunks (at most %d are allowed)!"},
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

const void* TSummaryEntry::Object() const {
    return Parameter ? static_cast<const void*>(Parameter) : static_cast<const void*>(View);
}

TGUID TSummaryEntry::ObjectGUID() const { return Parameter ? Parameter->GetGUID() : View->GUID; }

// --- Automatic report --------------------------------------------------------------------------

TAutoreportSummary::TAutoreportSummary(TSummaryStatisticFrame* frame) : TAutoreport(frame), FSummary(frame) {}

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
    FRootObject = rootObject;
}

void TSummaryStatisticFrame::Init() {
    RegisterSummaryStatisticFrameStrings();
    SetCaption(_RSSummaryStatistic());
    FMemoryTable = std::make_unique<TMemoryTable>();
    FDataSourceField = FMemoryTable->AddField(CDataSourceFieldName, TMemoryFieldType::SmallInt);
    FDataDateTimeField = FMemoryTable->AddField(CDataDateTimeFieldName, TMemoryFieldType::LargeInt);
    FMemoryTable->SetKeyField(FDataDateTimeField);
    FAutoreportSummary = std::make_unique<TAutoreportSummary>(this);
}

TSummaryStatisticFrame::~TSummaryStatisticFrame() {
    FDestroying = true;
    OnViewChanged = nullptr;
    FAutoreportSummary.reset();
    for (TParameter* parameter : AttachedParameters()) RemoveVisualDelegate(parameter, this);
    FEntries.clear();
    FStatisticViews.clear();
}

std::string TSummaryStatisticFrame::ConfigDirectory() { return SubConfigDirectory("summarystatistics"); }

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

void TSummaryStatisticFrame::Glow() { FUpdateGlow = UpdateEnabled(); }

// --- The object list ---------------------------------------------------------------------------

std::vector<TParameter*> TSummaryStatisticFrame::AttachedParameters() const {
    std::vector<TParameter*> result;
    for (const auto& entry : FEntries)
        if (entry.Parameter) result.push_back(entry.Parameter);
    return result;
}

std::vector<TParameter*> TSummaryStatisticFrame::AttachedActiveParameters() const {
    std::vector<TParameter*> result;
    for (const auto& entry : FEntries)
        if (entry.Parameter && entry.Checked) result.push_back(entry.Parameter);
    return result;
}

TSummaryEntry* TSummaryStatisticFrame::FindEntry(const void* object) {
    for (auto& entry : FEntries)
        if (entry.Object() == object) return &entry;
    return nullptr;
}

std::string TSummaryStatisticFrame::EntryText(const TParameter* parameter) const {
    return Persistent() ? parameter->GetShortPath() + parameter->GetShortName() : parameter->GetLabel();
}

void TSummaryStatisticFrame::StoreChecked() {
    FListBoxItemsChecked.clear();
    for (const auto& entry : FEntries) FListBoxItemsChecked.push_back(entry.Checked);
}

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
    if (FMemoryTable->FieldIndex(measure) < 0 && (IsDouble(parameter) || IsInteger(parameter)))
        FMemoryTable->AddField(measure, IsDouble(parameter) ? TMemoryFieldType::Float : TMemoryFieldType::LargeInt);
    StoreChecked();
    auto& delegates = parameter->VisualDelegates;
    if (std::find(delegates.begin(), delegates.end(), this) == delegates.end()) delegates.push_back(this);
}

void TSummaryStatisticFrame::AttachStatisticView(TStatisticViewGrid* view) {
    PutEntry(nullptr, view, view->Caption);
    if (FMemoryTable->FieldIndex(view->ViewFieldName()) < 0)
        FMemoryTable->AddField(view->ViewFieldName(), TMemoryFieldType::Float);
    StoreChecked();
}

void TSummaryStatisticFrame::Attach(IGUIDAble* obj) {
    if (!ForEachParameter(obj, [this](TParameter* parameter) { AttachParameter(parameter); })) return;
    Update(obj);
    Glow();
    Notify();
}

void TSummaryStatisticFrame::Update(IGUIDAble* obj) {
    ForEachParameter(obj, [this](TParameter* parameter) { AppendRealTimeValue(parameter); });
}

void TSummaryStatisticFrame::DeattachObject(const void* object) {
    const auto it = std::find_if(FEntries.begin(), FEntries.end(),
                                 [object](const TSummaryEntry& e) { return e.Object() == object; });
    if (it == FEntries.end()) return;
    if (it->Parameter) {
        auto& delegates = it->Parameter->VisualDelegates;
        delegates.erase(std::remove(delegates.begin(), delegates.end(), this), delegates.end());
    }
    const std::string field = it->Parameter ? it->Parameter->GetMeasureFieldName() : it->View->ViewFieldName();
    FEntries.erase(it);
    FMemoryTable->RemoveField(field);
    StoreChecked();
}

void TSummaryStatisticFrame::AfterDeattach() {
    Glow();
    Notify();
    if (FDestroying || Persistent() || !FEntries.empty()) return;
    if (NonPersistentFrameBecameMeaninglessEvent) NonPersistentFrameBecameMeaninglessEvent(this);
}

void TSummaryStatisticFrame::Deattach(IGUIDAble* obj) {
    if (auto* parameter = dynamic_cast<TParameter*>(obj)) RemoveVisualDelegate(parameter, this);
    ForEachParameter(obj, [this](TParameter* parameter) { DeattachObject(parameter); });
    AfterDeattach();
}

void TSummaryStatisticFrame::RemoveForever(IGUIDAble* obj) {
    Deattach(obj);
    SaveSummaryStatistic();
}

void TSummaryStatisticFrame::SetEntriesChecked(const std::vector<bool>& checked) {
    const auto restore = [this] {
        for (size_t i = 0; i < FEntries.size() && i < FListBoxItemsChecked.size(); ++i)
            FEntries[i].Checked = FListBoxItemsChecked[i];
        Notify();
    };
    if (Persistent() && (!HasPermission(TUserPermission::upEditSummaries) || !IsObjectAccessible(GUID()))) {
        restore();
        AssertPermissionAndObjectIfPersistent(TUserPermission::upEditSummaries);
        return;
    }
    if (FAutoUpdateMode) {
        restore();
        return;
    }
    for (size_t i = 0; i < FEntries.size() && i < checked.size(); ++i) FEntries[i].Checked = checked[i];
    StoreChecked();
    Glow();
    Notify();
}

bool TSummaryStatisticFrame::RemoveEntry(size_t index) {
    if (index >= FEntries.size()) return false;
    if (!UserInteraction().Confirm(Format(_RSRemoveListBoxItemPrompt(), FEntries[index].Text))) return false;
    DeattachObject(FEntries[index].Object());
    SaveSummaryStatistic();
    Journal(_RSJournalListBoxItemDeleted);
    AfterDeattach();
    return true;
}

void TSummaryStatisticFrame::AddParameters(const std::vector<TParameter*>& parameters) {
    AssertPermissionAndObjectIfPersistent(TUserPermission::upEditSummaries);
    for (TParameter* parameter : parameters) Attach(parameter);
    Changed(summaryview::_RSJournalParameterAdded);
    Glow();
    Notify();
}

void TSummaryStatisticFrame::AddStatisticView(std::unique_ptr<TStatisticViewGrid> view) {
    AssertPermissionAndObjectIfPersistent(TUserPermission::upEditSummaries);
    if (!view || !IsSummaryView(view.get())) return;
    TStatisticViewGrid* raw = view.get();
    FStatisticViews.push_back(std::move(view));
    AttachStatisticView(raw);
    PrepareStatisticViews();
    Changed(_RSJournalStatisticViewAdded);
    Glow();
    Notify();
}

void TSummaryStatisticFrame::StatisticViewSettingsChanged(TStatisticViewGrid* view) {
    AttachStatisticView(view);
    Changed(_RSJournalStatisticViewSettingsChanged);
    Glow();
    Notify();
}

void TSummaryStatisticFrame::SetEntriesOrder(const std::vector<size_t>& order) {
    AssertPermissionAndObjectIfPersistent(TUserPermission::upEditSummaries);
    std::vector<size_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i)
        if (sorted.size() != FEntries.size() || sorted[i] != i) throw Exception("Invalid objects order");
    std::vector<TSummaryEntry> entries;
    for (size_t index : order) entries.push_back(FEntries[index]);
    FEntries = std::move(entries);
    StoreChecked();
    Changed(_RSJournalObjectsOrderChanged);
    Glow();
    Notify();
}

// --- Settings ------------------------------------------------------------------------------------

std::string TSummaryStatisticFrame::TimeChunkText() const {
    return RoundSeconds(FTimeChunk) == 0 ? _RSWholePeriod() : SpanText(FTimeChunk);
}

void TSummaryStatisticFrame::SetTimeChunk(int64_t ms) {
    EditSetting(_RSJournalTimeChunkChanged, [&] { FTimeChunk = ms; });
    Glow();
    Notify();
}

void TSummaryStatisticFrame::SettingChanged(TViewSetting setting) {
    switch (setting) {
        case TViewSetting::AutoUpdateMode:
            FUpdateGlow = false;
            FMemoryTable->Close();
            FLines.clear();
            PrepareStatisticViews();
            FStartDataTimestamp = NowUnixMs();
            return Notify();
        case TViewSetting::RelativeDateTime:
        case TViewSetting::DataTypes:
            Glow();
            return Notify();
        case TViewSetting::SortOrder:
        case TViewSetting::Comment: return ShowSummary();
        case TViewSetting::AutoupdateSlidingFrame: return;
    }
}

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
    for (auto& view : FStatisticViews) {
        try {
            view->Prepare(*FMemoryTable);
        } catch (const std::exception&) {
            // A formula that does not compile gives no values.
        }
    }
}

void TSummaryStatisticFrame::UpdateMemoryTable() {
    FStartDataTimestamp = PeriodStart();
    FEndDataTimestamp = PeriodEnd();
    const std::vector<TParameter*> parameters = AttachedActiveParameters();
    TDevicesStatisticQuery query(parameters, FStartDataTimestamp, FEndDataTimestamp, false, true, true, false);
    query.OrderBy(CDataDateTimeFieldName, "A");
    FMemoryTable->Close();
    FMemoryTable->Open();
    std::vector<std::string> fields;
    for (TParameter* p : parameters) fields.push_back(p->GetMeasureFieldName());
    MergeStatisticQueries(query.GetQueries(), *FMemoryTable, CDataSourceFieldName, CDataDateTimeFieldName, fields);
    PrepareStatisticViews();
}

void TSummaryStatisticFrame::AppendRealTimeValue(TParameter* parameter) {
    TDevice* device = PolledDevice(parameter);
    if (!device) return;
    const int64_t t = device->CurrentDataTimestamp();
    DropRowsBefore(*FMemoryTable, FDataDateTimeField, t - AutoupdateSlidingFrame);
    bool added = false;
    const TMemoryTable::TRecord record =
        PutPolledValue(*FMemoryTable, FDataSourceField, FDataDateTimeField, t, parameter, added);
    FMemoryTable->SetCursor(record);
    for (auto& view : FStatisticViews) {
        if (!added && !view->FormulaVariable(parameter->GetGUID())) continue;
        const int field = FMemoryTable->FieldIndex(view->ViewFieldName());
        if (field < 0) continue;
        FMemoryTable->Clear(record, field);
        double value = 0;
        auto* summaryView = dynamic_cast<TStatisticDoubleViewSummary*>(view.get());
        if (summaryView && summaryView->CalculateValue(t, value)) FMemoryTable->SetFloat(record, field, value);
    }
    FMemoryTable->SetCursor(TMemoryTable::CNoRecord);
    FEndDataTimestamp = NowUnixMs();
    if (FEndDataTimestamp - FStartDataTimestamp > AutoupdateSlidingFrame)
        FStartDataTimestamp = FEndDataTimestamp - AutoupdateSlidingFrame;
    SummarizeMemoryTable();
    ShowSummary();
}

void TSummaryStatisticFrame::SummarizeMemoryTable() {
    FSummary.clear();
    if (!FMemoryTable->Active()) return;
    // A negative chunk counts as none (the whole period), so that the loop ends.
    const int64_t period = FEndDataTimestamp - FStartDataTimestamp;
    const int64_t chunk = FTimeChunk > 0 ? FTimeChunk : period;
    if (period > 0 && chunk > 0 && (period - 1) / chunk + 1 > CMaxSummaryChunks)
        throw Exception(Format(_RSTooManyChunks(), (period - 1) / chunk + 1, CMaxSummaryChunks));
    // The rows oldest first, with their times, for the chunks' ranges.
    FMemoryTable->SetExclusionFilter(FDataSourceField, {});
    FMemoryTable->SetDescending(false);
    TRows rows;
    const size_t count = FMemoryTable->RecordCount();
    rows.Records.resize(count);
    rows.Times.resize(count);
    rows.Sources.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const TMemoryTable::TRecord record = FMemoryTable->RecordAt(i);
        rows.Records[i] = record;
        rows.Times[i] = FMemoryTable->AsInt(record, FDataDateTimeField);
        rows.Sources[i] = FMemoryTable->IsNull(record, FDataSourceField) ? -1 : FMemoryTable->AsInt(record, FDataSourceField);
    }
    for (const TSummaryEntry& entry : FEntries) {
        if (!entry.Checked) continue;
        FSummary.push_back({entry.Object(), {}});
        SummarizeEntry(entry, rows, FSummary.back());
    }
}

void TSummaryStatisticFrame::SummarizeEntry(const TSummaryEntry& entry, TRows& rows, TSummaryReport& report) {
    const std::vector<int64_t>& times = rows.Times;
    enum class TKind { Double, Integer, View } kind;
    int field = -1;
    TParameter* parameter = entry.Parameter;
    auto* view = dynamic_cast<TStatisticDoubleViewSummary*>(entry.View);
    if (parameter) {
        field = FMemoryTable->FieldIndex(parameter->GetMeasureFieldName());
        if (field < 0) return;
        const TMemoryFieldType type = FMemoryTable->FieldType(field);
        if (IsDouble(parameter) && type == TMemoryFieldType::Float) kind = TKind::Double;
        else if (IsInteger(parameter) && type == TMemoryFieldType::LargeInt) kind = TKind::Integer;
        else return;
    } else if (view) {
        kind = TKind::View;
    } else {
        return;
    }
    const std::string name = parameter ? parameter->GetShortPath() + parameter->GetShortName() : view->Caption;
    const int decimal = std::clamp(kind == TKind::View ? int(view->Decimal)
                                   : kind == TKind::Double ? dynamic_cast<IDoubleParameter*>(parameter)->GetDecimal()
                                                           : 0,
                                   0, 18);
    const std::string units = parameter ? Units(parameter) : std::string();
    const char separator = DecimalSeparator();

    const size_t count = times.size();
    const int64_t length = FTimeChunk > 0 ? FTimeChunk : FEndDataTimestamp - FStartDataTimestamp;
    constexpr int64_t CMaxTime = std::numeric_limits<int64_t>::max();
    for (int64_t s = FStartDataTimestamp; s < FEndDataTimestamp && length > 0;
         s = s > CMaxTime - length ? CMaxTime : s + length) {
        const int64_t chunkEnd = s > CMaxTime - length ? CMaxTime : s + length;
        // Every entry has the same chunks: their ranges are written once.
        const size_t chunkIndex = report.Summaries.size();
        if (chunkIndex == rows.Ranges.size()) {
            std::string from, to;
            if (RelativeDateTime) {
                from = SpanText(s - FStartDataTimestamp);
                to = SpanText(std::min(chunkEnd - 1000, FEndDataTimestamp) - FStartDataTimestamp);
            } else {
                from = LocalSecondText(RoundSeconds(s));
                to = LocalSecondText(std::min(RoundSeconds(chunkEnd) - 1, RoundSeconds(FEndDataTimestamp)));
            }
            rows.Ranges.push_back(Format("%s - %s", from, to));
        }
        report.Summaries.push_back({{name, TSummaryLineKind::ChunkHeader},
                                    {rows.Ranges[chunkIndex], TSummaryLineKind::ChunkRange},
                                    {"---", TSummaryLineKind::ChunkSeparator}});
        TSummaryLines& lines = report.Summaries.back();

        int64_t counted = 0;
        double maxD = -std::numeric_limits<double>::max(), minD = std::numeric_limits<double>::max(), sumD = 0;
        int64_t maxI = std::numeric_limits<int64_t>::min(), minI = std::numeric_limits<int64_t>::max();
        // The integer sum in floating point: 64-bit values summed over a chunk may overflow.
        double sumI = 0;
        std::vector<TThresholdSummary> thresholds;
        if (parameter)
            for (const auto& threshold : parameter->Thresholds) thresholds.push_back({threshold.get()});
        int64_t previous = 0;
        const size_t first = size_t(std::lower_bound(times.begin(), times.end(), s) - times.begin());
        for (size_t i = first; i < count && times[i] < chunkEnd; ++i) {
            const TMemoryTable::TRecord record = rows.Records[i];
            const int64_t source = rows.Sources[i];
            if ((source == 0 && !RealTimeData) || (source == 1 && !AutomaticStatisticData) ||
                (source == 2 && !ManualStatisticData))
                continue;
            const int64_t t = times[i];
            if (kind == TKind::View) {
                FMemoryTable->SetCursor(record);
                double v = 0;
                if (view->CalculateValue(t, v)) {
                    maxD = std::max(maxD, v);
                    minD = std::min(minD, v);
                    sumD += v;
                    ++counted;
                }
                continue;
            }
            if (!FMemoryTable->IsNull(record, field)) {
                const double dv = kind == TKind::Double ? FMemoryTable->AsFloat(record, field) : 0;
                const int64_t iv = kind == TKind::Integer ? FMemoryTable->AsInt(record, field) : 0;
                if (kind == TKind::Double) {
                    maxD = std::max(maxD, dv);
                    minD = std::min(minD, dv);
                    sumD += dv;
                } else {
                    maxI = std::max(maxI, iv);
                    minI = std::min(minI, iv);
                    sumI += double(iv);
                }
                for (TThresholdSummary& summary : thresholds) {
                    if (!summary.Threshold->Active) continue;
                    bool violates = false;
                    if (kind == TKind::Double) {
                        auto* d = dynamic_cast<TDoubleThreshold*>(summary.Threshold);
                        if (!d) continue;
                        violates = d->IsViolates(dv);
                    } else {
                        auto* n = dynamic_cast<TIntegerThreshold*>(summary.Threshold);
                        if (!n) continue;
                        violates = n->IsViolates(iv);
                    }
                    if (violates) {
                        if (!summary.Violation) ++summary.TotalCount;
                        if (previous != 0) summary.TotalTime += t - previous;
                        summary.Violation = true;
                    } else if (summary.Violation) {
                        summary.TotalTime += t - previous;
                        summary.Violation = false;
                    }
                }
                ++counted;
            }
            previous = t;
        }
        FMemoryTable->SetCursor(TMemoryTable::CNoRecord);

        const auto data = [&lines](std::string text) { lines.push_back({std::move(text), TSummaryLineKind::ChunkData}); };
        if (counted == 0) {
            data(_RSEmptyChunk());
            continue;
        }
        data(Format("%s: %d", _RSTotalCount(), counted));
        const auto number = [&](double v) { return FloatToStrF(v, decimal, separator); };
        const auto withUnits = [&](const std::string& label, const std::string& value) {
            return kind == TKind::View ? Format("%s: %s", label, value) : Format("%s: %s %s", label, value, units);
        };
        const bool integer = kind == TKind::Integer;
        if (SummaryFactorMaximum) data(withUnits(_RSMaximum(), integer ? std::to_string(maxI) : number(maxD)));
        if (SummaryFactorMinimum) data(withUnits(_RSMinimum(), integer ? std::to_string(minI) : number(minD)));
        if (SummaryFactorAverage)
            data(withUnits(_RSAverage(), integer ? FloatToStrF(sumI / double(counted), 0, separator)
                                                 : number(sumD / double(counted))));
        const bool significance[] = {SummaryFactorLowSignificanceThresholds, SummaryFactorMediumSignificanceThresholds,
                                     SummaryFactorHighSignificanceThresholds};
        for (const TThresholdSummary& summary : thresholds) {
            const int level = int(summary.Threshold->Significance);
            if (level < 0 || level > 2 || !significance[level]) continue;
            const std::string description = summary.Threshold->SummaryDescription();
            if (summary.TotalCount == 0) data(Format("%s: %s", description, _RSNoThresholdViolated()));
            else if (summary.TotalTime != 0)
                data(Format("%s: %d (%s)", description, summary.TotalCount, SpanText(summary.TotalTime)));
            else data(Format("%s: %d", description, summary.TotalCount));
        }
    }
}

void TSummaryStatisticFrame::ShowSummary() {
    FLines.clear();
    if (!Comment.empty()) {
        FLines.push_back({Comment, TSummaryLineKind::Comment});
        FLines.push_back({});
    }
    for (const TSummaryReport& report : FSummary) {
        const bool shown = std::any_of(FEntries.begin(), FEntries.end(), [&](const TSummaryEntry& e) {
            return e.Checked && e.Object() == report.Source;
        });
        if (!shown || report.Summaries.empty()) continue;
        const auto add = [this](const TSummaryLines& chunk) {
            FLines.insert(FLines.end(), chunk.begin(), chunk.end());
            FLines.push_back({});
        };
        if (Ascending) for (const auto& chunk : report.Summaries) add(chunk);
        else for (auto it = report.Summaries.rbegin(); it != report.Summaries.rend(); ++it) add(*it);
        FLines.push_back({});
    }
    Notify();
}

void TSummaryStatisticFrame::UpdateButtonClick() {
    AssertPermissionAndObjectIfPersistent(TUserPermission::upViewSummaryStatistic);
    FUpdateGlow = false;
    UpdateMemoryTable();
    SummarizeMemoryTable();
    ShowSummary();
}

void TSummaryStatisticFrame::UpdateSummaryFromWebInterface(int64_t timeChunk, TDateTime start, TDateTime end) {
    if (auto* parameter = dynamic_cast<TParameter*>(FRootObject))
        if (TSummaryEntry* entry = FindEntry(parameter)) entry->Checked = true;
    StoreChecked();
    SetPeriod(start, end);
    FTimeChunk = timeChunk;
    FUpdateGlow = false;
    UpdateMemoryTable();
    SummarizeMemoryTable();
    ShowSummary();
}

void TSummaryStatisticFrame::UpdateSummaryFromAutoreport(TDateTime start, TDateTime end) {
    SetPeriod(start, end);
    FUpdateGlow = false;
    UpdateMemoryTable();
    SummarizeMemoryTable();
    ShowSummary();
}

// --- Settings file -------------------------------------------------------------------------------

void TSummaryStatisticFrame::WriteViewSettings(TCustomIniFile& ini) const {
    WriteSettings(ini, CSection, {TViewSetting::AutoUpdateMode});
    ini.WriteInt64(CSection, "TimeChunk", FTimeChunk);
    WriteBoolKeys(ini, CSection, *this, CFactorKeys);
    WriteSettings(ini, CSection,
                  {TViewSetting::RelativeDateTime, TViewSetting::DataTypes, TViewSetting::SortOrder,
                   TViewSetting::Comment, TViewSetting::AutoupdateSlidingFrame});
    SaveStatisticViews(ini, FStatisticViews);
    for (size_t i = 0; i < FEntries.size(); ++i) {
        const std::string section = Format("ListBoxItem%d", i);
        ini.WriteGUID(section, "GUID", FEntries[i].ObjectGUID());
        ini.WriteBool(section, "Checked", FEntries[i].Checked);
    }
}

void TSummaryStatisticFrame::ReadViewSettings(const TCustomIniFile& ini) {
    ReadSettings(ini, CSection,
                 {TViewSetting::AutoUpdateMode, TViewSetting::RelativeDateTime, TViewSetting::DataTypes,
                  TViewSetting::SortOrder, TViewSetting::Comment, TViewSetting::AutoupdateSlidingFrame});
    FTimeChunk = ini.ReadInt64(CSection, "TimeChunk", FTimeChunk);
    ReadBoolKeys(ini, CSection, *this, CFactorKeys);
    LoadStatisticViews(ini, FStatisticViews,
                       [](const TStatisticViewGrid& view) { return IsSummaryView(&view); });
    ForEachStoredObject(ini, "ListBoxItem", [&](const std::string& section, const TGUID& guid) {
        const bool checked = ini.ReadBool(section, "Checked", true);
        if (TParameter* parameter = FindParameterByGUID(guid)) {
            AttachParameter(parameter);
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
    StoreChecked();
    Notify();
}

void RestoreSummaryStatisticFrames() { RestoreStatisticViewFrames<TSummaryStatisticFrame>(); }

}  // namespace varno
