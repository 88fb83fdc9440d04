// The grid view: measurements of chosen parameters and calculated views as rows by time, read
// from the device databases for a period or gathered from each poll in a sliding window; its
// settings file, start-up restore, exports (text, CSV, PDF, HTML) and its automatic report. The
// desktop widget shows what this class holds; the service and the web server use it alone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/DateTimeUnit.h"
#include "core/LanguageManagerUnit.h"
#include "acquisition/AutoreportUnit.h"
#include "model/ModelInterfacesUnit.h"
#include "views/StatisticViewFileUnit.h"
#include "views/TableExportUnit.h"

namespace varno {

class TMemoryTable;
enum class TMemoryFieldType : uint8_t;
class TParameter;
class TStatisticViewGrid;
class TStatisticDoubleViewGrid;
class TSQLiteReadSnapshot;
class TUser;
class TGridStatisticFrame;

RESOURCESTRING(_RSGridStatistic, "Таблица");
RESOURCESTRING(_RSGridFile, "Файл таблицы");
RESOURCESTRING(_RSGridSaved, "Таблица сохранена");
RESOURCESTRING(_RSGridComment, "Комментарий таблицы");
RESOURCESTRING(_RSEnterGridComment, "Введите комментарий к этой таблице (отображается при экспорте)");
RESOURCESTRING(_RSDisplayedColumns, "Отображаемые столбцы");
RESOURCESTRING(_RSParameter, "Параметр");
RESOURCESTRING(_RSColumnsOrder, "Порядок столбцов");
RESOURCESTRING(_RSTXTFilesFilter, "Текстовые файлы|*.txt");
RESOURCESTRING(_RSCSVFilesFilter, "Файлы CSV|*.csv");
RESOURCESTRING(_RSPDFFilesFilter, "Файлы документов PDF|*.pdf");
RESOURCESTRING(_RSDateTimeColumn, "Дата/время");
RESOURCESTRING(_RSRemoveColumnPrompt, "Удалить столбец \"%s\" из таблицы?");
RESOURCESTRING(_RSStatisticDownloadHint,
               "База данных программы не содержит измерений за выбранный период!\nЕсли вы только подключили прибор "
               "к компьютеру, загрузите накопленную им статистику в программу, а также проверьте настройки записи в "
               "БД результата опроса прибора в реальном времени.");
RESOURCESTRING(_RSAdjustOptionsHint,
               "Данные за выбранный период существуют, но не были выведены в таблицу из-за выставленных "
               "настроек!\nПроверьте настройки этого окна просмотра статистики в табличном виде.");

RESOURCESTRING(_RSJournalTableOrderChanged, "сортировка записей");
RESOURCESTRING(_RSJournalGridDataTypeChanged, "тип выводимых данных");
RESOURCESTRING(_RSJournalParameterAdded, "добавлен параметр");
RESOURCESTRING(_RSJournalAutoResizeColumnsChanged, "автоматическое выравнивание столбцов");
RESOURCESTRING(_RSJournalHighlightThresholdsChange, "выделение нарушений пороговых значений");
RESOURCESTRING(_RSJournalColumnsVisibilityChanged, "видимость столбцов");
RESOURCESTRING(_RSJournalColumnVisibilityChanged, "видимость столбца");
RESOURCESTRING(_RSJournalRelativeDateTimeChange, "относительное время");
RESOURCESTRING(_RSJournalShowDataSourceChanged, "отображение типа данных");
RESOURCESTRING(_RSJournalShowErrorWarningStringChanged, "отображение пояснений");
RESOURCESTRING(_RSJournalColumnDeleted, "удалён столбец");
RESOURCESTRING(_RSJournalStatisticViewSettingsChanged, "настройки вычисляемых представлений");
RESOURCESTRING(_RSJournalAutoreportSettingsChanged, "изменены настройки автоматического отчёта");
RESOURCESTRING(_RSJournalStatisticViewAdded, "добавлено вычисляемое представление");
RESOURCESTRING(_RSJournalColumnsOrderChanged, "порядок столбцов");

void RegisterGridStatisticFrameStrings();

// The grid's automatic report: text, CSV and PDF files.
class TAutoreportGrid : public TAutoreportTable {
public:
    explicit TAutoreportGrid(TGridStatisticFrame* frame = nullptr);

    TGridStatisticFrame* Grid() const { return FGrid; }

    // Runs with the report's run unit (views/AutoreportRunUnit).
    void Execute(const TSchedule& schedule) override;

private:
    TGridStatisticFrame* FGrid;
};

enum class TGridColumnKind { DataSource, DateTime, Parameter, View };

// One column of the grid: what it shows, its header, width and visibility. Parameter columns
// own the measure and note fields of the memory table, view columns their result field.
struct TGridColumn {
    TGridColumnKind Kind = TGridColumnKind::Parameter;
    TParameter* Parameter = nullptr;
    TStatisticViewGrid* View = nullptr;
    std::string Header;
    double Width = 64;
    bool Visible = true;
};

// How a parameter's cell reads: the value with the parameter's decimals, the mark of the first
// threshold it violates when the grid highlights them, and the note in braces when the grid
// shows notes. Taken from the model on the main thread; used on any thread after.
struct TGridParameterFormat {
    struct TMark {
        bool Down = true;
        double DoubleValue = 0;
        int64_t IntegerValue = 0;
        std::string Text;
    };
    bool IsDouble = false;
    int Decimal = 0;
    char Separator = '.';
    bool ShowNotes = false;
    // Empty unless the grid highlights thresholds; only thresholds of the parameter's kind.
    std::vector<TMark> Marks;

    // Note: nullptr for none.
    std::string Text(bool hasValue, double doubleValue, int64_t integerValue, const std::string* note) const;
};

// A TXT, CSV or PDF export of a grid's period written as its rows are read: prepared on the
// main thread from the view (TGridStatisticFrame::WebExportStream), then run on any thread. Each
// device's rows come from a read snapshot of its own, merged by time as the view merges them, so
// memory stays a few rows however long the period (a block of rows, see CViewBlockRows).
// Calculated columns are evaluated by copies of the view's formulas over the rows in time order,
// as the view evaluates them.
class TGridExportStream : public TExportStream {
public:
    ~TGridExportStream() override;

    // Rows held at once where the rows go out newest first and a formula reads its last valid
    // value: the period is read once oldest first, keeping the formulas' state at every this many
    // rows, then each such block is evaluated oldest first before its rows go out.
    static constexpr size_t CViewBlockRows = 1024;

private:
    friend class TGridStatisticFrame;
    struct TSource {
        std::string DatabaseFile;
        std::string SQL;
    };
    struct TSlot {
        std::string Name;
        int Type = 0;  // 0 float, 1 integer, 2 text
    };
    struct TColumn {
        TGridColumnKind Kind = TGridColumnKind::DateTime;
        int MeasureSlot = -1;
        int NoteSlot = -1;
        TGridParameterFormat Format;
        int View = -1;  // calculated columns: index into FViews, -1 for a kind that shows nothing
    };
    // A copy of a calculated column's view and the fields its variables read.
    struct TView {
        std::unique_ptr<TStatisticDoubleViewGrid> View;
        std::vector<std::pair<std::string, std::string>> Fields;
        int Decimal = 0;
    };
    // What the views remember of the rows before: their last valid time and value.
    struct TViewState {
        int64_t LastValidTime = 0;
        double LastValidValue = 0;
    };
    struct TCursor;
    struct TRecord;
    struct TRowSource;
    using TCursors = std::vector<std::unique_ptr<TCursor>>;
    TGridExportStream();
    void OpenRows() override;
    void Rewind() override;
    bool NextRow(std::vector<std::string>& cells) override;
    std::string Header(bool hasRows) const override;
    void CloseRows() override;
    TCursors OpenCursors(bool descending) const;
    bool NextRecord(TCursors& cursors, bool descending, TRecord& record) const;
    void Cells(const TRecord& record, std::vector<std::string>& cells) const;
    int64_t EarliestTime() const;
    int Slot(const std::string& name, int type);
    // The views' results for Record, in time order after the rows evaluated before.
    void Evaluate(TRecord& record);
    std::vector<TViewState> ViewStates() const;
    void SetViewStates(const std::vector<TViewState>& states);
    // Newest first with a formula that reads its last valid value: the next block's records.
    bool NextBlock();

    // The export header when the period has rows and when it has none.
    std::string FHeaderWithRows, FHeaderWithoutRows;
    bool FDescending = true;
    bool FRelativeDateTime = false;
    char FDecimalSeparator = '.';
    std::vector<int64_t> FExcluded;
    std::vector<TSource> FSources;
    std::vector<TSlot> FSlots;
    std::vector<TColumn> FColumns;
    std::vector<TView> FViews;
    int64_t FStartDateTime = 0;
    std::vector<std::unique_ptr<TSQLiteReadSnapshot>> FSnapshots;
    TCursors FCursors;
    std::unique_ptr<TRecord> FRecord;
    std::unique_ptr<TRowSource> FRowSource;
    // Newest first in blocks: the views' state at the start of every block of the period read
    // oldest first, the rows left, and the block going out.
    bool FInBlocks = false;
    std::vector<std::vector<TViewState>> FCheckpoints;
    size_t FRowsLeft = 0, FRowCount = 0;
    std::vector<TRecord> FBlock;
    size_t FBlockAt = 0;
};

inline constexpr int64_t CDefaultAutoupdateSlidingFrame = 21600000;
inline constexpr double CDataSourceColumnWidth = 22;

class TGridStatisticFrame : public TStatisticViewFrame, public IVisualDelegate {
public:
    explicit TGridStatisticFrame(bool aPersistent);
    // A non-persistent view opened on one device, channel or parameter.
    explicit TGridStatisticFrame(IGUIDAble* rootObject);
    ~TGridStatisticFrame() override;

    TAutoreportGrid& AutoreportGrid() const { return *FAutoreportGrid; }
    TAutoreport& Autoreport() const override { return *FAutoreportGrid; }

    // <views' folder>/gridstatistics, created when missing.
    static std::string ConfigDirectory();
    std::string ClassConfigDirectory() const override { return ConfigDirectory(); }
    int GetFrameIconImageIndex() const override { return 7; }
    TUserPermission GetAddDeletePermission() const override { return TUserPermission::upAddDeleteGrids; }
    TUserPermission GetEditPermission() const override { return TUserPermission::upEditGrids; }
    void OnIdle(bool& done) override;

    // IVisualDelegate
    void Attach(IGUIDAble* obj) override;
    void Update(IGUIDAble* obj) override;
    void Deattach(IGUIDAble* obj) override;
    void RemoveForever(IGUIDAble* obj) override;

    // --- Rows ---------------------------------------------------------------------------
    std::vector<TParameter*> AttachedParameters() const;
    void UpdateTable();
    void ShowTable();
    void AdjustTable();
    void UpdateStatisticViews();
    void AppendRealTimeValue(TParameter* parameter);
    // Local date-times; the date edits take the whole days, the time edits the fractions.
    void UpdateGridFromWebInterface(TDateTime start, TDateTime end);
    void UpdateGridFromAutoreport(TDateTime start, TDateTime end);

    // --- What the grid shows -------------------------------------------------------------
    // Columns in grid order: the data-source column, the date/time column, then parameter and
    // view columns.
    const std::vector<TGridColumn>& Columns() const { return FColumns; }
    std::vector<TGridColumn>& Columns() { return FColumns; }
    // Rows that pass the filter (0 while the table is closed).
    int RowCount() const { return FRowCount; }
    // The image index of the row's data source: 7 real time, 6 automatic, 17 manual, -1 none.
    int DataSourceImageIndex(int row) const;
    // The text of a cell (the data-source column gives the image index as a number).
    std::string GridGetValue(int column, int row) const;
    // The text of the label over the grid; empty while it is hidden.
    const std::string& HintText() const { return FHintText; }
    bool AddColumnGlow() const { return FAddColumnGlow; }
    // Equal widths for the visible columns when "AutoResizeColumns" is on.
    void GridResize(double gridWidth);
    int64_t StartDateTime() const { return FStartDateTime; }
    // Called whenever rows, columns or the hint may have changed (a poll's value, a table
    // update, a column gone) and when the idle pass changes a glow; the desktop widget redraws
    // from it.
    std::function<void()> OnViewChanged;

    // --- Settings (each change saves, journals and refreshes) ---------------------------
    bool ShowDataSource = false;
    bool ShowErrorWarningString = false;
    bool HighlightThresholds = false;
    bool AutoResizeColumns = true;

    void SetShowDataSource(bool on);
    void SetShowErrorWarningString(bool on);
    void SetHighlightThresholds(bool on);
    void SetAutoResizeColumns(bool on);
    void SetColumnVisible(size_t column, bool visible);
    void SetColumnsVisible(const std::vector<bool>& visible);
    // New order of the parameter and view columns (indexes into Columns(), each once).
    void SetColumnsOrder(const std::vector<size_t>& order);
    // Asks through the user-interaction interface, then deattaches, saves and journals.
    bool RemoveColumn(size_t column);
    void AddParameters(const std::vector<TParameter*>& parameters);
    void AddStatisticView(std::unique_ptr<TStatisticViewGrid> view);
    void StatisticViewSettingsChanged(TStatisticViewGrid* view);
    void AutoreportSettingsChanged();
    const std::vector<std::unique_ptr<TStatisticViewGrid>>& StatisticViews() const { return FStatisticViews; }

    void SaveGridStatistic() { SaveViewSettings(); }
    void LoadGridStatistic(const std::string& fileName) { LoadViewSettings(fileName); }

    // --- Exports --------------------------------------------------------------------------
    std::string ExportHeader(const TUser* user) const;
    // Append to Stream.
    void SaveGridTXT(std::string& stream, const TUser* user) const;
    void SaveGridCSV(std::string& stream, const TUser* user) const;
    void SaveGridPDF(std::string& stream, const TUser* user) const;
    // The PDF of SaveGridPDF with the rows read now (main thread), drawn when the maker runs.
    std::function<std::string()> GridPDFMaker(const TUser* user) const;
    // Write the file whole, replacing it.
    void SaveGridTXT(const std::string& fileName, const TUser* user) const;
    void SaveGridCSV(const std::string& fileName, const TUser* user) const;
    void SaveGridPDF(const std::string& fileName, const TUser* user) const;
    void ExportGridHTMForWebInterface(std::vector<std::string>& lines) const;
    // The web download of the period as TXT or CSV (or PDF through TExportStream::PDF), written
    // as its rows are read: sets the period as UpdateGridFromWebInterface does but reads no rows
    // into the view, whose table closes and whose Update button glows. Never nullptr.
    std::unique_ptr<TGridExportStream> WebExportStream(bool csv, const TUser* user, TDateTime start, TDateTime end);

protected:
    std::unique_ptr<TAutoreportGrid> FAutoreportGrid;
    void WriteViewSettings(TCustomIniFile& ini) const override;
    void ReadViewSettings(const TCustomIniFile& ini) override;
    void ViewSettingsLoaded() override;
    // A new auto-update mode starts the table anew; the data shown, their time and order show again.
    void SettingChanged(TViewSetting setting) override;

private:
    void Init();
    void AttachParameter(TParameter* parameter);
    void AttachStatisticView(TStatisticViewGrid* view);
    void DeattachParameter(TParameter* parameter);
    void DeattachStatisticView(TStatisticViewGrid* view);
    void AfterDeattach();
    TGridColumn* FindColumn(const TParameter* parameter);
    TGridColumn* FindColumn(const TStatisticViewGrid* view);
    // The column of the parameter or else of the view, added last when there is none.
    TGridColumn& ColumnOf(TParameter* parameter, TStatisticViewGrid* view);
    // A field the memory table lacks is added, and the rows shown start over.
    void AddMissingField(const std::string& name, TMemoryFieldType type);
    std::string ParameterHeader(const TParameter* parameter) const;
    void PrepareStatisticViews();
    void CalculateViews(uint32_t record, const TParameter* changed);
    void CloseTable();
    // The visible columns in grid order, and the text widths of the text and PDF exports.
    std::vector<size_t> VisibleColumns() const;
    // The visible columns as the shared exports lay them out.
    TExportTable ExportTable(const std::vector<size_t>& visible, const TUser* user) const;
    std::string ExportCell(size_t column, int row) const;
    std::string ExportHeaderText(size_t column) const;
    std::string PeriodHeader(bool hasRows, const TUser* user) const;
    TGridParameterFormat ParameterFormat(const TParameter* parameter) const;

    std::unique_ptr<TMemoryTable> FMemoryTable;
    int FDataSourceField = -1;
    int FDataDateTimeField = -1;
    std::vector<std::unique_ptr<TStatisticViewGrid>> FStatisticViews;
    std::vector<TGridColumn> FColumns;
    int64_t FStartDateTime = 0;
    int FRowCount = 0;
    std::string FHintText;
    bool FAddColumnGlow = false;
};

// Re-creates every persistent grid view from the files of its folder, owned by the application
// object. A file that cannot be loaded is journalled and skipped; the others load.
void RestoreGridStatisticFrames();

}  // namespace varno
