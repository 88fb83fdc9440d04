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
#include <string_view>
#include <vector>

#include "acquisition/AutoreportUnit.h"
#include "core/DateTimeUnit.h"
#include "core/LanguageManagerUnit.h"
#include "model/ModelInterfacesUnit.h"
#include "views/StatisticViewFileUnit.h"

namespace varno {

class TExportStream;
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

// The texts and number format a summary was made with: its lines read the same whenever they
// are written out.
struct TSummaryTexts {
    std::string EmptyChunk, TotalCount, Maximum, Minimum, Average, NoThresholdViolated;
    char DecimalSeparator = '.';
};

// The report of one object: per chunk of the period, oldest first, its lines. Only the chunks
// with counted values keep their aggregates; the others are their range and the empty-chunk
// line. The lines are made when asked for, so that a period of many short chunks costs what its
// rows cost, not what its text would.
class TSummaryReport {
public:
    enum class TKind : uint8_t { None, Double, Integer, View };

    const void* Source = nullptr;

    uint64_t ChunkCount() const { return FChunkCount; }
    // The lines of one chunk, from its header to its last data line.
    TSummaryLines ChunkLines(uint64_t chunk) const;
    void ChunkLines(uint64_t chunk, TSummaryLines& lines) const;
    // The lines the display gives the chunks: each chunk's lines and one empty line.
    uint64_t DisplayLineCount() const;
    // The chunk that holds line Line of that display (oldest chunk first), and the line's place
    // in the chunk's lines (its count of lines for the empty line after them).
    void LocateLine(uint64_t line, uint64_t& chunk, size_t& place) const;
    // Aggregates kept (benchmarks and tests).
    size_t CountedChunks() const { return FChunks.size(); }

private:
    friend class TSummaryStatisticFrame;
    union TValue {
        double D;
        int64_t I;
    };
    struct TChunk {
        uint64_t Index = 0;
        int64_t Count = 0;
        double Sum = 0;
        TValue Maximum{}, Minimum{};
    };
    struct TTotals {
        int32_t Count = 0;
        int64_t Time = 0;
    };
    // Lines of a chunk with counted values, and of one without.
    size_t CountedLineCount() const;
    static constexpr size_t CEmptyLineCount = 4;

    TKind FKind = TKind::None;
    std::string FName;
    int FDecimal = 0;
    std::string FUnits;
    bool FMaximum = true, FMinimum = true, FAverage = true, FRelative = false;
    int64_t FStart = 0, FEnd = 0, FLength = 0;
    uint64_t FChunkCount = 0;
    std::shared_ptr<const TSummaryTexts> FTexts;
    // The summary descriptions of the thresholds whose significance is shown, in list order.
    std::vector<std::string> FThresholds;
    std::vector<TChunk> FChunks;
    // Per counted chunk, one per shown threshold.
    std::vector<TTotals> FTotals;
};

// The displayed lines: the comment, then the reports of the checked entries, each chunk's lines
// and an empty line, the chunks oldest or newest first, and one more empty line after a report.
// Made when asked for from the reports it shares; copies are cheap and stay as they were made.
class TSummaryText {
public:
    TSummaryText();
    TSummaryText(std::string comment, std::vector<std::shared_ptr<const TSummaryReport>> reports, bool ascending);

    size_t size() const;
    bool empty() const { return size() == 0; }
    TSummaryLine operator[](size_t index) const;
    // Every line in order (each chunk made once); false when Visit stopped it.
    bool ForEach(const std::function<bool(const TSummaryLine&)>& visit) const;
    // The same lines, made by the same show.
    bool operator==(const TSummaryText& other) const { return FData == other.FData; }

    class const_iterator {
    public:
        using value_type = TSummaryLine;
        using difference_type = std::ptrdiff_t;
        const_iterator() = default;
        const_iterator(const TSummaryText* text, size_t index) : FText(text), FIndex(index) {}
        TSummaryLine operator*() const { return (*FText)[FIndex]; }
        const_iterator& operator++() {
            ++FIndex;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return FIndex == other.FIndex; }

    private:
        const TSummaryText* FText = nullptr;
        size_t FIndex = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    struct TPart {
        std::shared_ptr<const TSummaryReport> Report;
        uint64_t First = 0;  // the part's first line
        uint64_t Count = 0;  // its chunks' lines, without the report's last empty line
    };
    struct TData {
        std::string Comment;
        std::vector<TPart> Parts;
        bool Ascending = true;
        uint64_t Size = 0;
    };
    std::shared_ptr<const TData> FData;
};

// The text export of a summary: UTF-8 byte-order mark, the export header's lines and the
// displayed lines, each ended by LF, handed on in blocks; false when Write refused.
bool WriteSummaryText(const TSummaryLines& header, const TSummaryText& lines,
                      const std::function<bool(std::string_view bytes)>& write);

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

inline constexpr int64_t CDefaultTimeChunk = 86400000;
inline constexpr int64_t CDefaultSummarySlidingFrame = 86400000;

class TSummaryStatisticFrame : public TStatisticViewFrame, public IVisualDelegate {
public:
    using TSummaryReport = varno::TSummaryReport;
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
    // The web's update in three steps, so that the rows are not read on the main thread: the
    // update's settings and what Start..End reads (main thread); the read into a table of the
    // view's fields, when the returned call runs on any thread, from pooled connections of its
    // own; then the view summarizes the rows read and shows them (main thread). Should the view's
    // fields have changed meanwhile, it reads them again itself.
    using TSummaryRowsReader = std::function<std::unique_ptr<TMemoryTable>()>;
    TSummaryRowsReader SummaryRowsReader(int64_t timeChunk, TDateTime start, TDateTime end);
    void UpdateSummaryFromWebInterface(std::unique_ptr<TMemoryTable> rows);
    void UpdateSummaryFromAutoreport(TDateTime start, TDateTime end);
    const std::vector<std::shared_ptr<const TSummaryReport>>& Summary() const { return FSummary; }
    // The memo's lines, each with its kind.
    const TSummaryText& Lines() const { return FLines; }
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
    // The text export written as it is made (a web download): prepared here, run on any thread.
    std::unique_ptr<TExportStream> SummaryTXTStream(const TUser* user) const;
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
    void SummarizeEntry(const TSummaryEntry& entry, TSummaryReport& report);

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
    std::vector<std::shared_ptr<const TSummaryReport>> FSummary;
    TSummaryText FLines;
};

// Re-creates every persistent summary view from the files of its folder (the desktop program
// only). A file that cannot be loaded is journalled and skipped.
void RestoreSummaryStatisticFrames();

}  // namespace varno
