// The chart view: measurements of chosen parameters and calculated views as lines over a period
// read from the device databases, or appended from each poll in a sliding window; threshold,
// minimum and maximum lines, labels, the marker line, its settings file, start-up restore, its
// JPG/PNG/PDF exports and its automatic report. The desktop widget shows and edits what this class
// holds; the service and the web server use it alone.
#pragma once

#include <cstdint>
#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "views/PDFUnit.h"
#include "acquisition/AutoreportUnit.h"
#include "core/DateTimeUnit.h"
#include "core/LanguageManagerUnit.h"
#include "model/ModelInterfacesUnit.h"
#include "views/ChartUnit.h"
#include "views/StatisticViewFileUnit.h"

namespace varno {

class TParameter;
class TStatisticViewChart;
class TUser;
class TChartStatisticFrame;

RESOURCESTRING(_RSChartStatistic, "График");
RESOURCESTRING(_RSChartFile, "Файл графика");
RESOURCESTRING(_RSChartSaved, "График сохранён");
RESOURCESTRING(_RSChartComment, "Комментарий графика");
RESOURCESTRING(_RSEnterChartComment, "Введите комментарий к этому графику");
RESOURCESTRING(_RSEnterDataFrame, "Укажите период окна просмотра данных");
RESOURCESTRING(_RSDataFrame, "Период окна просмотра: %s");
RESOURCESTRING(_RSChartExportSize, "Размер сохраняемого графика: %dx%d");
RESOURCESTRING(_RSRemoveSeriesPrompt, "Удалить линию \"%s\" из графика?");
RESOURCESTRING(_RSSeriesOrder, "Порядок линий");
RESOURCESTRING(_RSChartAdjustOptionsHint,
               "Данные за выбранный период существуют, но не были построены на графике из-за выставленных "
               "настроек!\nПроверьте настройки этого окна просмотра статистики в графическом виде.");
RESOURCESTRING(_RSChartTooManyPoints,
               "Период содержит слишком много измерений для графика (допустимо не более %d точек); выберите период короче или меньше линий");
RESOURCESTRING(_RSChartExportSizeError, "Недопустимый размер сохраняемого графика %dx%d (допустимо от %d до %d точек)");
RESOURCESTRING(_RSChartExportFormatError, "Неизвестный формат файла графика \"%s\"");

RESOURCESTRING(_RSJournalSeriesDeleted, "удалёна линия");
RESOURCESTRING(_RSJournalSeriesColorChanged, "цвет линии");
RESOURCESTRING(_RSJournalSeriesOrderChanged, "порядок линий");
RESOURCESTRING(_RSJournalSeriesVisibilityChanged, "видимость линии");
RESOURCESTRING(_RSJournalThresholdsChanged, "линии пороговых значений");
RESOURCESTRING(_RSJournalShowMinMaxChanged, "линии максимальных и минимальных значений");
RESOURCESTRING(_RSJournalShowLabelsChanged, "отображение подписей линий графика");
RESOURCESTRING(_RSJournalRelativeDataTimeChanged, "относительное время");
RESOURCESTRING(_RSJournalYBoundariesAutomaticChanged, "автоматические границы по оси Y");
RESOURCESTRING(_RSJournalYBoundariesManualChanged, "фиксированные границы по оси Y");
RESOURCESTRING(_RSJournalSkipNullsChanged, "отображение ошибок");
RESOURCESTRING(_RSJournalChartDataTypeChanged, "тип выводимых данных");
RESOURCESTRING(_RSJournalVertacalLineChanged, "вертикальная линия");
RESOURCESTRING(_RSJournalDataFrameChanged, "период окна просмотра");
RESOURCESTRING(_RSJournalWidthHeightChanged, "размер сохраняемого графика");

// The chart's own picture filters: its English texts are shorter than the mimic panel's.
namespace ChartStatisticFrameUnit {
RESOURCESTRING(_RSJPGFilesFilter, "Файлы изображений JPG|*.jpg");
RESOURCESTRING(_RSPNGFilesFileter, "Файлы изображений PNG|*.png");
}  // namespace ChartStatisticFrameUnit

void RegisterChartStatisticFrameStrings();

// The chart's automatic report: JPG, PNG and PDF files.
class TAutoreportChart : public TAutoreport {
public:
    explicit TAutoreportChart(TChartStatisticFrame* frame = nullptr);

    TChartStatisticFrame* Chart() const { return FChart; }
    bool SaveAsJPG = false;
    bool SaveAsPNG = false;
    bool SaveAsPDF = false;

    void SaveAutoreport(TCustomIniFile& ini, const std::string& section) const override;
    void LoadAutoreport(const TCustomIniFile& ini, const std::string& section) override;

    // Runs with the report's run unit (views/AutoreportRunUnit).
    void Execute(const TSchedule& schedule) override;

private:
    TChartStatisticFrame* FChart;
};

// The 32 colours of new lines (ARGB); the 33rd line starts over at the first.
extern const uint32_t CChartPalette[32];
inline constexpr int64_t CChartSlidingFrame = 21600000;
inline constexpr int64_t CChartDataFrame = 86400000;
// Export sizes a settings file may ask for; anything else is refused at export.
inline constexpr int CChartMinExportSize = 16;
inline constexpr int CChartMaxExportSize = 8192;
// Points one build may read (stored rows of the period times the lines of their device): what a
// chart holds in memory and draws stays within about a hundred MB and a few seconds however long
// the period or however many its lines.
inline constexpr int64_t CChartMaxPoints = 2000000;
// Rows a web picture's build reads on the main thread, over the devices' open connections, in the
// trip that takes the picture: a read on another thread and a second trip cost more. The rows are
// counted from the first one stored in the period. A period that reaches past the last poll may
// read more there: its alike requests share that trip.
inline constexpr int64_t CChartRowsReadHere = 2000;
inline constexpr int64_t CChartLiveRowsReadHere = 20000;

class TChartStatisticFrame : public TStatisticViewFrame, public IVisualDelegate {
public:
    explicit TChartStatisticFrame(bool aPersistent);
    // A non-persistent view opened on one device, channel or parameter.
    explicit TChartStatisticFrame(IGUIDAble* rootObject);
    ~TChartStatisticFrame() override;

    TAutoreportChart& AutoreportChart() const { return *FAutoreportChart; }
    TAutoreport& Autoreport() const override { return *FAutoreportChart; }
    TChart& Chart() { return FChart; }
    const TChart& Chart() const { return FChart; }

    // <views' folder>/chartstatistics, created when missing.
    static std::string ConfigDirectory();
    std::string ClassConfigDirectory() const override { return ConfigDirectory(); }
    int GetFrameIconImageIndex() const override { return 6; }
    TUserPermission GetAddDeletePermission() const override { return TUserPermission::upAddDeleteCharts; }
    TUserPermission GetEditPermission() const override { return TUserPermission::upEditCharts; }
    void OnIdle(bool& done) override;
    void OnRename() override;

    // IVisualDelegate
    void Attach(IGUIDAble* obj) override;
    void Update(IGUIDAble* obj) override;
    void Deattach(IGUIDAble* obj) override;
    void RemoveForever(IGUIDAble* obj) override;

    // --- Lines ---------------------------------------------------------------------------
    std::vector<TParameter*> AttachedParameters() const;
    std::vector<TChartSeries*> ParametersSeries() const;
    std::vector<TChartSeries*> StatisticViewSeries() const;
    TChartSeries* FindSeries(const TParameter* parameter) const;
    TChartSeries* FindSeries(const TStatisticViewChart* view) const;
    const std::vector<std::unique_ptr<TStatisticViewChart>>& StatisticViews() const { return FStatisticViews; }
    const std::vector<int64_t>& XValues() const { return FXValues; }
    bool ChartPlotted() const { return FChartPlotted; }

    // --- Building ------------------------------------------------------------------------
    // Reads the period's rows and shows them; a clear error, with the view as it was, once the rows
    // read pass the point bound.
    void UpdateChart();
    // The Update button: checks the right to view, stops the glow, builds.
    void UpdateSpeedButtonClick();
    void UpdatePresentation();
    void PlaceLabels();
    void SetSubtitle(const TUser* user);
    void AppendRealTimeValue(TParameter* parameter);
    void CalculateStatisticView(TStatisticViewChart* view);
    void DataBackward();
    void DataForward();
    void UpdateChartFromWebInterface(const TUser* user, TDateTime start, TDateTime end);
    // The stored rows of the parameter lines over a period, as a build reads them: each line's
    // points and, per device, the times of the rows it keeps.
    struct TChartRows {
        struct TLine {
            TGUID Parameter;
            size_t Source = 0;
            bool FieldsFound = true;
            bool Taken = false;
            TLineSeriesPoints Points;
        };
        struct TSource {
            std::vector<int64_t> Times;
            size_t RecordCount = 0;
        };
        std::vector<TLine> Lines;
        std::vector<TSource> Sources;
    };
    // The web's build in three steps, so that the rows are not read on the main thread: the
    // checks of the picture's Extension and what Start..End reads (main thread); the read, when
    // the returned call runs on any thread, from connections of its own, raising the point bound's
    // error as soon as the rows pass it; then the view shows the rows read (main thread). No
    // reader when the rows are few enough for the main thread (UpdateChartFromWebInterface);
    // given Here, a reader always, and Here tells whether it reads on the main thread's open
    // connections and is to run there at once. Once Stop is set the read ends with an error.
    std::function<TChartRows()> ChartRowsReader(const std::string& extension, TDateTime start, TDateTime end,
                                                bool* here = nullptr, const std::atomic<bool>* stop = nullptr);
    void UpdateChartFromWebInterface(const TUser* user, TDateTime start, TDateTime end, TChartRows rows);
    void UpdateChartFromAutoreport(TDateTime start, TDateTime end);
    // Smallest and largest X over the non-empty lines; (max double, -max double) when none.
    double DataRangeMin() const { return FDataMin; }
    double DataRangeMax() const { return FDataMax; }
    // The bottom axis's label at X with relative time on; empty otherwise.
    std::string BottomAxisLabel(double x) const;
    // Whether the line gets a label and its text (reads parameters and thresholds).
    bool LabelText(const TChartSeries& series, std::string& text) const;

    // --- Exports -------------------------------------------------------------------------
    // ".jpg", ".png" or ".pdf" (any letter case) into Stream, replacing it.
    void SaveChart(std::string& stream, const std::string& extension);
    void SaveChart(const std::string& fileName);
    // The same picture in two steps: the checks and a copy of what is drawn now (main thread);
    // the drawing and encoding when the returned call runs, on any thread, whatever became of the
    // view and its parameters meanwhile. While nothing drawn changes, the calls share the picture
    // of the first: it is drawn once.
    std::function<std::string()> ChartImageMaker(const std::string& extension) const;

    // --- What the widget shows -----------------------------------------------------------
    const std::string& HintText() const { return FHintText; }
    bool AddSeriesGlow() const { return FAddSeriesGlow; }
    // Marker: the X under the mouse (NaN when the mouse is away), a fixed X or NaN.
    void ChartMouseMove(double pixelX);
    void ChartMouseLeave();
    // The blank key: fixes a following marker where the mouse is, or releases a fixed one.
    void FrameKeyBlank();
    double VerticalLineFixedXValue() const { return FVerticalLineFixedXValue; }
    void UpdateVerticalLinePoints();
    std::string SaveChartPopupText() const;
    std::string DataFrameText() const;

    // --- Settings (each change saves, journals and restyles or rebuilds) -----------------
    // The shared ones are the base's; the comment shows in the footer except while the marker
    // shows its time.
    bool ShowThresholds = false;
    bool ShowMinMax = false;
    bool ShowLabels = false;
    bool SkipNulls = false;
    bool YBoundariesAutomatic = true;
    bool YBoundariesManual = false;
    bool VerticalLine = false;
    int32_t ExportWidth = 1280;
    int32_t ExportHeight = 1024;
    double YMinBoundary = 0;
    double YMaxBoundary = 0;
    int64_t DataFrame = CChartDataFrame;

    enum class TOption {
        ShowThresholds, ShowMinMax, ShowLabels, RelativeDateTime, SkipNulls, RealTimeData,
        AutomaticStatisticData, ManualStatisticData, VerticalLine
    };
    bool Option(TOption option) const;
    void ToggleOption(TOption option);
    void SetYBoundariesAutomatic();
    void SetYBoundariesManual(double minimum, double maximum);
    // The largest Decimal of the attached double parameters.
    int MaxDecimal() const;
    void SetDataFrame(int64_t ms);
    void SetExportSize(int32_t width, int32_t height);
    void SetSeriesColor(TChartSeries* series, uint32_t color);
    // A legend check box toggled Series: kept when the user may edit, else put back; raises then.
    void ChartClickLegend(TChartSeries* series, bool active);
    // New order of the parameter and view lines (indexes into Chart().Series, each once).
    void SetSeriesOrder(const std::vector<size_t>& order);
    // Asks through the user-interaction interface, then removes, saves and journals.
    bool RemoveSeries(TChartSeries* series);
    void AddParameters(const std::vector<TParameter*>& parameters);
    void AddStatisticView(std::unique_ptr<TStatisticViewChart> view);
    void StatisticViewSettingsChanged(TStatisticViewChart* view);
    void AutoreportSettingsChanged();

    void SaveChartStatistic() { SaveViewSettings(); }
    void LoadChartStatistic(const std::string& fileName) { LoadViewSettings(fileName); }

protected:
    std::unique_ptr<TAutoreportChart> FAutoreportChart;
    void WriteViewSettings(TCustomIniFile& ini) const override;
    void ReadViewSettings(const TCustomIniFile& ini) override;
    void ViewSettingsLoaded() override;
    // A new auto-update mode empties the lines; the other settings restyle or rebuild the chart.
    void SettingChanged(TViewSetting setting) override;

private:
    void Init();
    // Raises when the extension or the export size cannot be saved; Format: the codec's name.
    void CheckChartExport(const std::string& extension, std::string& format) const;
    TChartSeries* AttachParameter(TParameter* parameter);
    TChartSeries* AttachStatisticView(TStatisticViewChart* view);
    void DeattachParameter(TParameter* parameter);
    void DeattachStatisticView(TStatisticViewChart* view);
    void AfterDeattach();
    void MakeMinMaxSeries(TChartSeries& line);
    void PrepareStatisticViews();
    void UpdateStatisticViewsAt(int64_t timestamp, const TParameter* changed);
    void BuildThresholdSeries(TChartSeries& line);
    void BuildMinMaxSeries(TChartSeries& line);
    void UpdateDataRange();
    // What a build reads (main thread).
    struct TReadPlan;
    TReadPlan ReadPlan() const;
    static TChartRows ReadChartRows(const TReadPlan& plan, const std::atomic<bool>* stop = nullptr);
    void ShowChartRows(TChartRows rows);
    void UpdateFromWeb(const TUser* user, TDateTime start, TDateTime end, const std::function<void()>& build);
    void UpdateFooter();
    double MarkerX() const;
    uint32_t NextColor() const;
    void Restyle();
    void Rebuild();
    void ShiftPeriod(int64_t ms);

    struct TPicture;

    TChart FChart;
    // The last picture ChartImageMaker gave out, with what it was made of (main thread).
    mutable std::shared_ptr<TPicture> FLastPicture;
    std::map<const TChartSeries*, bool> FVisibility;
    std::vector<std::unique_ptr<TStatisticViewChart>> FStatisticViews;
    double FVerticalLineFixedXValue = std::numeric_limits<double>::quiet_NaN();
    double FMouseX = std::numeric_limits<double>::quiet_NaN();
    std::vector<int64_t> FXValues;
    bool FChartPlotted = false;
    double FDataMin = std::numeric_limits<double>::max();
    double FDataMax = -std::numeric_limits<double>::max();
    std::string FHintText;
    bool FAddSeriesGlow = false;
};

// Re-creates every persistent chart view from the files of its folder, owned by the application
// object. A file that cannot be loaded is journalled and skipped; the others load.
void RestoreChartStatisticFrames();

}  // namespace varno
