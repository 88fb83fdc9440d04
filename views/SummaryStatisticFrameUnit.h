// The summary view: for a list of parameters and calculated views, per time chunk of a period,
// the count of valid measurements, maximum, minimum, average and threshold episodes as lines of
// text; read from the device databases for a period or gathered from each poll in a sliding
// window. Its settings file, start-up restore, exports (text, PDF, HTML) and automatic report.
// The desktop widget shows what this class holds; the web server uses it alone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/AutoreportUnit.h"
#include "core/DateTimeUnit.h"
#include "core/LanguageManagerUnit.h"
#include "model/ModelInterfacesUnit.h"
#include "views/StatisticViewFileUnit.h"

namespace varno {

class TMemoryTable;
class TParameter;
class TStatisticViewGrid;
class TSummaryStatisticFrame;
class TThreshold;
class TUser;

RESOURCESTRING(_RSSummaryStatistic, "Сводка");
RESOURCESTRING(_RSSummaryFile, "Файл сводки");
RESOURCESTRING(_RSSummarySaved, "Сводка сохранена");
RESOURCESTRING(_RSSummaryComment, "Комментарий сводки");
RESOURCESTRING(_RSEnterSummaryComment, "Введите комментарий к этой сводке");
RESOURCESTRING(_RSTimeChunk, "Разбивка данных");
RESOURCESTRING(_RSWholePeriod, "Весь период");
RESOURCESTRING(_RSObjectsOrder, "Порядок объектов");
RESOURCESTRING(_RSRemoveListBoxItemPrompt, "Удалить элемент \"%s\" из сводки?");
RESOURCESTRING(_RSEmptyChunk, "Данные за этот период отсутствуют или не валидны!");
RESOURCESTRING(_RSTotalCount, "Успешных измерений");
RESOURCESTRING(_RSMaximum, "Максимум");
RESOURCESTRING(_RSMinimum, "Минимум");
RESOURCESTRING(_RSAverage, "Среднее");
RESOURCESTRING(_RSNoThresholdViolated, "не зафиксировано");
RESOURCESTRING(_RSSummaryDataChunk, "разбивка данных: %s");
RESOURCESTRING(_RSSummaryWholePeriod, "весь период");
RESOURCESTRING(_RSTooManyChunks, "Слишком мелкая разбивка данных: %d частей (допускается не более %d)!");

RESOURCESTRING(_RSJournalTimeChunkChanged, "разбивка данных");
RESOURCESTRING(_RSJournalSummaryFactorChanged, "параметры сводки");
RESOURCESTRING(_RSJournalSummaryOrderChanged, "сортировка сводки");
RESOURCESTRING(_RSJournalSummaryDataTypeChanged, "тип данных для анализа");
RESOURCESTRING(_RSJournalListBoxItemDeleted, "удалён элемент");
RESOURCESTRING(_RSJournalObjectsOrderChanged, "порядок объектов");

// Details shared in name with the grid view, with English texts of their own here.
namespace summaryview {
RESOURCESTRING(_RSJournalParameterAdded, "добавлен параметр");
}  // namespace summaryview

void RegisterSummaryStatisticFrameStrings();

// The summary's automatic report: text and PDF files.
class TAutoreportSummary : public TAutoreport {
public:
    explicit TAutoreportSummary(TSummaryStatisticFrame* frame = nullptr);
    TSummaryStatisticFrame* Summary() const { return FSummary; }

    bool SaveAsTXT = false;
    bool SaveAsPDF = false;

    void SaveAutoreport(TCustomIniFile& ini, const std::string& section) const override;
    void LoadAutoreport(const TCustomIniFile& ini, const std::string& section) override;

    // Runs with the report's run unit (views/AutoreportRunUnit).
    void Execute(const TSchedule& schedule) override;

private:
    TSummaryStatisticFrame* FSummary;
};

enum class TSummaryLineKind {
    None, Header, Range, Chunk, User, Comment, ChunkHeader, ChunkRange, ChunkSeparator, ChunkData
};
// The class names the HTML export writes; empty for None.
const char* SummaryLineKindName(TSummaryLineKind kind);

struct TSummaryLine {
    std::string Text;
    TSummaryLineKind Kind = TSummaryLineKind::None;
    bool operator==(const TSummaryLine&) const = default;
};
using TSummaryLines = std::vector<TSummaryLine>;

// One entry of the object list: a parameter or a calculated view of the summary kind.
struct TSummaryEntry {
    TParameter* Parameter = nullptr;
    TStatisticViewGrid* View = nullptr;
    std::string Text;
    bool Checked = true;
    // The entry's object, as an identity.
    const void* Object() const;
    TGUID ObjectGUID() const;
};

// More chunks than this in one summary are refused: a web request can ask for one-second
// chunks over years.
inline constexpr int64_t CMaxSummaryChunks = 100000;
inline constexpr int64_t CDefaultTimeChunk = 86400000;
inline constexpr int64_t CDefaultSummarySlidingFrame = 86400000;

class TSummaryStatisticFrame : public TStatisticViewFrame, public IVisualDelegate {
public:
    // The report of one object: its chunk reports, oldest first, each a list of lines.
    struct TSummaryReport {
        const void* Source = nullptr;
        std::vector<TSummaryLines> Summaries;
    };
    struct TThresholdSummary {
        TThreshold* Threshold = nullptr;
        bool Violation = false;
        int32_t TotalCount = 0;
        // Milliseconds; 64 bits, since a violation can last for weeks.
        int64_t TotalTime = 0;
    };

    explicit TSummaryStatisticFrame(bool aPersistent);
    // A non-persistent view opened on one device, channel or parameter.
    explicit TSummaryStatisticFrame(IGUIDAble* rootObject);
    ~TSummaryStatisticFrame() override;

    TAutoreportSummary& AutoreportSummary() const { return *FAutoreportSummary; }
    TAutoreport& Autoreport() const override { return *FAutoreportSummary; }

    // <views' folder>/summarystatistics, created when missing.
    static std::string ConfigDirectory();
    std::string ClassConfigDirectory() const override { return ConfigDirectory(); }
    int GetFrameIconImageIndex() const override { return 38; }
    TUserPermission GetAddDeletePermission() const override { return TUserPermission::upAddDeleteSummaries; }
    TUserPermission GetEditPermission() const override { return TUserPermission::upEditSummaries; }
    void OnIdle(bool& done) override;

    // IVisualDelegate
    void Attach(IGUIDAble* obj) override;
    void Update(IGUIDAble* obj) override;
    void Deattach(IGUIDAble* obj) override;
    void RemoveForever(IGUIDAble* obj) override;

    // --- The object list -------------------------------------------------------------------
    const std::vector<TSummaryEntry>& Entries() const { return FEntries; }
    std::vector<TParameter*> AttachedParameters() const;
    std::vector<TParameter*> AttachedActiveParameters() const;
    // A check change of the list: refused (states put back, and raising) for a persistent view
    // whose user may not edit it; undone silently in auto-update mode; else kept.
    void SetEntriesChecked(const std::vector<bool>& checked);
    // Asks through the user-interaction interface, then deattaches, saves and journals.
    bool RemoveEntry(size_t entry);
    void AddParameters(const std::vector<TParameter*>& parameters);
    void AddStatisticView(std::unique_ptr<TStatisticViewGrid> view);
    void StatisticViewSettingsChanged(TStatisticViewGrid* view);
    // New order of the entries (indexes into Entries(), each once).
    void SetEntriesOrder(const std::vector<size_t>& order);
    const std::vector<std::unique_ptr<TStatisticViewGrid>>& StatisticViews() const { return FStatisticViews; }

    // --- Computation --------------------------------------------------------------------------
    void UpdateMemoryTable();
    // What was built before an exception stays in Summary().
    void SummarizeMemoryTable();
    void ShowSummary();
    void AppendRealTimeValue(TParameter* parameter);
    // The update button: upViewSummaryStatistic, then update, summarize and show.
    void UpdateButtonClick();
    // Local date-times; the date edits take the whole days, the time edits the fractions.
    void UpdateSummaryFromWebInterface(int64_t timeChunk, TDateTime start, TDateTime end);
    void UpdateSummaryFromAutoreport(TDateTime start, TDateTime end);
    const std::vector<TSummaryReport>& Summary() const { return FSummary; }
    // The memo's lines, each with its kind.
    const TSummaryLines& Lines() const { return FLines; }
    int64_t StartDataTimestamp() const { return FStartDataTimestamp; }
    int64_t EndDataTimestamp() const { return FEndDataTimestamp; }
    // The rows the summary reads (benchmarks compare against a bare pass over them).
    const TMemoryTable& MemoryTable() const { return *FMemoryTable; }

    // --- Settings (each change checks upEditSummaries, saves and journals) ---------------------
    bool SummaryFactorMaximum = true;
    bool SummaryFactorMinimum = true;
    bool SummaryFactorAverage = true;
    bool SummaryFactorLowSignificanceThresholds = true;
    bool SummaryFactorMediumSignificanceThresholds = true;
    bool SummaryFactorHighSignificanceThresholds = true;

    int64_t TimeChunk() const { return FTimeChunk; }
    // The chunk button's text: "HH:MM:SS" or "Весь период".
    std::string TimeChunkText() const;
    void SetTimeChunk(int64_t ms);
    enum class TFactor { Maximum, Minimum, Average, LowThresholds, MediumThresholds, HighThresholds };
    void SetFactor(TFactor factor, bool on);
    void AutoreportSettingsChanged();
    // A period edit changed.
    void PeriodChanged() { FUpdateGlow = UpdateEnabled(); }

    bool AddGlow() const { return FAddGlow; }
    // Called when the lines, the list or the glow may have changed; the desktop widget redraws.
    std::function<void()> OnViewChanged;

    void SaveSummaryStatistic() { SaveViewSettings(); }
    void LoadSummaryStatistic(const std::string& fileName) { LoadViewSettings(fileName); }

    // --- Exports -------------------------------------------------------------------------------
    void ExportHeader(TSummaryLines& lines, const TUser* user) const;
    void SaveSummaryTXT(std::string& stream, const TUser* user) const;
    void SaveSummaryPDF(std::string& stream, const TUser* user) const;
    // The PDF of SaveSummaryPDF with the lines read now (the view's thread) and the document made
    // when the maker runs, on any thread.
    std::function<std::string()> SummaryPDFMaker(const TUser* user) const;
    // The file is written only once the whole export stands in memory.
    void SaveSummaryTXT(const std::string& fileName, const TUser* user) const;
    void SaveSummaryPDF(const std::string& fileName, const TUser* user) const;
    void ExportSummaryHTMForWebInterface(std::vector<std::string>& lines) const;

protected:
    std::unique_ptr<TAutoreportSummary> FAutoreportSummary;
    void WriteViewSettings(TCustomIniFile& ini) const override;
    void ReadViewSettings(const TCustomIniFile& ini) override;
    void ViewSettingsLoaded() override;
    // A new auto-update mode empties the summary; the other settings summarize or show it again.
    void SettingChanged(TViewSetting setting) override;

private:
    void Init();
    TSummaryEntry* FindEntry(const void* object);
    // The entry of the parameter or else of the view, added last when there is none, checked
    // and showing Text.
    void PutEntry(TParameter* parameter, TStatisticViewGrid* view, std::string text);
    std::string EntryText(const TParameter* parameter) const;
    void AttachParameter(TParameter* parameter);
    void AttachStatisticView(TStatisticViewGrid* view);
    void DeattachObject(const void* object);
    void AfterDeattach();
    void StoreChecked();
    void PrepareStatisticViews();
    void Glow();
    void Notify();
    // The table's rows oldest first, read once per summary, and the chunks' range texts.
    struct TRows {
        std::vector<uint32_t> Records;
        std::vector<int64_t> Times;
        std::vector<int64_t> Sources;
        std::vector<std::string> Ranges;
    };
    void SummarizeEntry(const TSummaryEntry& entry, TRows& rows, TSummaryReport& report);

    std::unique_ptr<TMemoryTable> FMemoryTable;
    int FDataSourceField = -1;
    int FDataDateTimeField = -1;
    std::vector<std::unique_ptr<TStatisticViewGrid>> FStatisticViews;
    std::vector<TSummaryEntry> FEntries;
    std::vector<bool> FListBoxItemsChecked;
    int64_t FStartDataTimestamp = 0;
    int64_t FEndDataTimestamp = 0;
    int64_t FTimeChunk = CDefaultTimeChunk;
    bool FAddGlow = false;
    bool FDestroying = false;
    std::vector<TSummaryReport> FSummary;
    TSummaryLines FLines;
};

// Re-creates every persistent summary view from the files of its folder (the desktop program
// only). A file that cannot be loaded is journalled and skipped.
void RestoreSummaryStatisticFrames();

}  // namespace varno
