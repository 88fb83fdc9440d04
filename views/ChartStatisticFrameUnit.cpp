/*
 * Builds and presents a statistics chart: reads measurements from the devices' databases, turns
 * them into lines, and derives thresholds, extremes, calculated lines, labels and the marker from
 * them. A build goes from ReadPlan, which gathers on the main thread what to read, through
 * ReadChartRows, which may run on another thread, to ShowChartRows, which fills the lines. Polling
 * adds single values through AppendRealTimeValue instead. Lines belong to FChart, calculated views
 * to FStatisticViews, and FVisibility remembers which lines were shown. After a change, the data
 * range has to be updated before the threshold and extreme lines, and the axes before the labels.
 * Exports draw either the live chart or a copy that other threads can render.
 */
#include "views/ChartStatisticFrameUnit.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <mutex>

#include "acquisition/DeviceDatabaseUnit.h"
#include "acquisition/StatisticQueryUnit.h"
#include "core/FormatSettingsUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "core/UserInteractionUnit.h"
#include "core/UtilsUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/ParameterUnit.h"
#include "model/ThresholdUnit.h"
#include "model/UsersUnit.h"
#include "model/VarnoDeviceUnit.h"
#include "storage/JournalUnit.h"
#include "storage/SQLiteRowsUnit.h"
#include "views/BoolKeysUnit.h"
#include "views/ChartRendererUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/PDFUnit.h"
#include "views/TableExportUnit.h"

namespace varno {

// Opaque ARGB colours for new lines, handed out by NextColor in this order.
const uint32_t CChartPalette[32] = {
    0xFFFF0000, 0xFF0000FF, 0xFF008000, 0xFF800080, 0xFF483D8B, 0xFF808000, 0xFFCD853F, 0xFF4682B4,
    0xFF00008B, 0xFF32CD32, 0xFF7F0000, 0xFF8FBC8F, 0xFFB03060, 0xFFFFA500, 0xFF00FF00, 0xFF8A2BE2,
    0xFFDC143C, 0xFF00FFFF, 0xFFADFF2F, 0xFFDA70D6, 0xFF696969, 0xFFFF00FF, 0xFF1E90FF, 0xFFFA8072,
    0xFFFFFF54, 0xFF87CEEB, 0xFFFF1493, 0xFF7B68EE, 0xFF98FB98, 0xFFFFE4B5, 0xFF008B8B, 0xFFFFB6C1};

namespace {

// The blank default comment trims to nothing, so UpdateFooter hides the footer for it.
constexpr TStatisticViewTraits CChartTraits{
    .AutoupdateSlidingFrame = CChartSlidingFrame,
    .Comment = " ",
    .ViewPermission = TUserPermission::upViewChartStatistic,
    .EditChecked = false,
    .RelativeDateTimeDetail = &_RSJournalRelativeDataTimeChanged,
    .DataTypesDetail = &_RSJournalChartDataTypeChanged,
};

// Section and column names below are matched against stored settings and query results, so
// changing one loses what was saved under it or leaves the column unfound.
constexpr const char* CSection = "ChartStatisticFrame";
constexpr const char* CDataSourceFieldName = "DataSource";
constexpr const char* CDataDateTimeFieldName = "DataDateTime";
constexpr const char* CMaxSeriesName = "MaxFastLineSeries";
constexpr const char* CMinSeriesName = "MinFastLineSeries";
constexpr const char* CDateTimeFormat = "dd.mm.yyyy hh:nn:ss";

// The strings are keys of the settings file; a renamed key reads as missing and leaves the
// member's default.
constexpr TBoolKey<TAutoreportChart> CAutoreportKeys[] = {
    {"SaveAsJPG", &TAutoreportChart::SaveAsJPG},
    {"SaveAsPNG", &TAutoreportChart::SaveAsPNG},
    {"SaveAsPDF", &TAutoreportChart::SaveAsPDF},
};

// Settings-file keys of what the lines show, and of the Y boundaries' radio group.
constexpr TBoolKey<TChartStatisticFrame> CLineKeys[] = {
    {"ShowThresholds", &TChartStatisticFrame::ShowThresholds},
    {"ShowMinMax", &TChartStatisticFrame::ShowMinMax},
    {"ShowLabels", &TChartStatisticFrame::ShowLabels},
    {"SkipNulls", &TChartStatisticFrame::SkipNulls},
};
// The two flags exclude each other; ReadViewSettings settles a file where both or neither are set.
constexpr TBoolKey<TChartStatisticFrame> CBoundaryKeys[] = {
    {"YBoundariesAutomatic", &TChartStatisticFrame::YBoundariesAutomatic},
    {"YBoundariesManual", &TChartStatisticFrame::YBoundariesManual},
};

// Also false for a null pointer, since dynamic_cast of null gives null; ReadPlan relies on this
// for lines without a parameter.
bool IsNumeric(const TParameter* p) { return dynamic_cast<const INumericParameter*>(p) != nullptr; }

// Rounds halves away from zero: 3.14159 with two decimals becomes 314 / 100 = 3.14. Beyond 15
// decimals a double has no digits left to round.
double RoundTo(double value, int decimals) {
    const double scale = std::pow(10.0, std::clamp(decimals, 0, 15));
    return std::round(value * scale) / scale;
}

// The X of a stored timestamp: whole seconds, local time.
double XOf(int64_t unixMs) { return UnixMsToDateTime(int64_t(std::llround(double(unixMs) / 1000.0)) * 1000); }

// The text of a value of a parameter or calculated-view line: its own decimals, the language's
// decimal separator as everywhere else in the program.
std::string ValueText(const TChartSeries& line, double value) {
    // Numeric parameters without decimals of their own print as whole numbers. For the extreme
    // lines the caller passes the parent line, as they have neither a parameter nor a view.
    if (line.Parameter) {
        if (auto* d = dynamic_cast<const IDoubleParameter*>(line.Parameter))
            return FloatToStrF(value, std::clamp(d->GetDecimal(), 0, 18), DecimalSeparator());
        return FloatToStrF(value, 0, DecimalSeparator());
    }
    if (auto* view = dynamic_cast<const TStatisticDoubleViewChart*>(line.View))
        return FloatToStrF(value, std::clamp(view->Decimal, 0, 18), DecimalSeparator());
    return FloatToStr(value, DecimalSeparator());
}

// Each active line's label at its anchor end within the bottom axis; Text says whether the line
// has a label and what it reads.
void PlaceChartLabels(TChart& chart, bool show, const std::function<bool(const TChartSeries&, std::string&)>& text) {
    // The axis range is read once here, so the axes have to be adjusted before the call.
    const double axisMin = chart.BottomAxis.Minimum, axisMax = chart.BottomAxis.Maximum;
    for (TChartSeries* series : chart.AllSeries()) {
        TChartLabel& label = series->Label;
        // Hidden first, so that each early continue below leaves the line without a label.
        label.Visible = false;
        if (series->Kind == TChartSeriesKind::Points || !show || !series->Active) continue;
        // The callback writes straight into the label; when it returns false the label stays
        // hidden, whatever text it holds.
        if (!text(*series, label.Text)) continue;
        const auto& points = series->Points;
        const int count = series->Count();
        double x = 0;
        if (series->Label.Anchor == TChartLabelAnchor::RightEnd) {
            // Looks for the last point that has a value; a line of nulls gets no label.
            int i = count - 1;
            while (i >= 0 && points.Null[size_t(i)]) --i;
            if (i < 0) continue;
            // If the line's very last point has a value, the label sits there but not past the
            // axis: data up to 10 with an axis to 8 gives 8, with an axis to 12 gives 10. With
            // nulls at the end the axis's end is tried, and the interpolation below decides
            // whether there is a value.
            x = i == count - 1 ? std::min(points.X[size_t(i)], axisMax) : axisMax;
        } else {
            int i = 0;
            while (i < count && points.Null[size_t(i)]) ++i;
            if (i >= count) continue;
            // The mirror of the right end: the first point if it has a value, not left of the
            // axis, otherwise the axis's start.
            x = i == 0 ? std::max(points.X[size_t(i)], axisMin) : axisMin;
        }
        const double y = TFastLineSeriesHelper::InterpolatedValue(points, x);
        // No finite value at that X means that the line doesn't pass there, so there is nothing to
        // attach the label to.
        if (!std::isfinite(y)) continue;
        label.X = x;
        label.Y = y;
        label.Visible = true;
    }
}

// The bottom axis's label at X in relative time: the span from the first plotted point.
std::string RelativeAxisLabel(const TChart& chart, double x) {
    // The first X of each line is its smallest, as points are kept in time order; the marker's
    // points don't count as data.
    double first = std::numeric_limits<double>::max();
    for (const TChartSeries* series : chart.AllSeries()) {
        if (series->Kind == TChartSeriesKind::Points || series->Points.X.empty()) continue;
        first = std::min(first, series->Points.X.front());
    }
    // With nothing plotted the empty text makes the renderer fall back on the date-time format.
    if (first == std::numeric_limits<double>::max()) return {};
    // Axis values are days, so half a day after the first point becomes 43,200,000 ms before it is
    // put into words.
    return SpanText(int64_t(std::llround((x - first) * kMsPerDay)));
}

}  // namespace

// May be called repeatedly and from several threads: the texts are registered once, after the
// shared ones of the grid view and the picture filters.
void RegisterChartStatisticFrameStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterGridStatisticFrameStrings();
        RegisterPictureFilterStrings();
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSChartStatistic, "Chart"},
            {&_RSChartFile, "Chart file"},
            {&ChartStatisticFrameUnit::_RSJPGFilesFilter, "JPG files|*.jpg"},
            {&ChartStatisticFrameUnit::_RSPNGFilesFileter, "PNG files|*.png"},
            {&_RSChartSaved, "Chart saved"},
            {&_RSChartComment, "Chart comment"},
            {&_RSEnterChartComment, "Enter the chart form comment"},
            {&_RSEnterDataFrame, "Enter data frame period:"},
            {&_RSDataFrame, "Data frame period: %s"},
            {&_RSChartExportSize, "Chart export size: %dx%d"},
            {&_RSRemoveSeriesPrompt, "Remove series \"%s\" from the chart?"},
            {&_RSSeriesOrder, "Series order"},
            {&_RSChartAdjustOptionsHint,
             "The database does contanin measurements for the selected period, but they are not plotted on the "
             "chart due to its settings!\nCheck the settings of the chart and ensure they are correct."},
            {&_RSChartExportSizeError, "Invalid chart export size %dx%d (allowed from %d to %d pixels)"},
            {&_RSChartTooManyPoints, "The period holds too many measurements for a chart (at most %d points allowed); "
                                     "choose a shorter period or fewer lines"},
            {&_RSChartExportFormatError, "Unknown chart file format \"%s\""},
            {&_RSJournalSeriesDeleted, "series deleted"},
            {&_RSJournalSeriesColorChanged, "series color"},
            {&_RSJournalSeriesOrderChanged, "series order"},
            {&_RSJournalSeriesVisibilityChanged, "series visibility"},
            {&_RSJournalThresholdsChanged, "threshold lines"},
            {&_RSJournalShowMinMaxChanged, "minimum and maximum lines"},
            {&_RSJournalShowLabelsChanged, "series labels"},
            {&_RSJournalRelativeDataTimeChanged, "relative time"},
            {&_RSJournalYBoundariesAutomaticChanged, "automatic Y-axis boundaries"},
            {&_RSJournalYBoundariesManualChanged, "manual Y-axis boundaries"},
            {&_RSJournalSkipNullsChanged, "null-values display"},
            {&_RSJournalChartDataTypeChanged, "chart data types"},
            {&_RSJournalVertacalLineChanged, "marker line"},
            {&_RSJournalDataFrameChanged, "data frame period"},
            {&_RSJournalWidthHeightChanged, "chart export size"},
        });
    });
}

// --- Automatic report --------------------------------------------------------------------------

TAutoreportChart::TAutoreportChart(TChartStatisticFrame* frame) : TAutoreport(frame), FChart(frame) {}

// The common settings and the file formats share one section; the base class writes its part
// first.
void TAutoreportChart::SaveAutoreport(TCustomIniFile& ini, const std::string& section) const {
    TAutoreport::SaveAutoreport(ini, section);
    WriteBoolKeys(ini, section, *this, CAutoreportKeys);
}

void TAutoreportChart::LoadAutoreport(const TCustomIniFile& ini, const std::string& section) {
    TAutoreport::LoadAutoreport(ini, section);
    ReadBoolKeys(ini, section, *this, CAutoreportKeys);
}

// --- Construction ------------------------------------------------------------------------------

TChartStatisticFrame::TChartStatisticFrame(bool aPersistent) : TStatisticViewFrame(aPersistent, CChartTraits) {
    Init();
}

// Makes a chart that isn't persistent, for one object. The root object is kept so that
// UpdateFromWeb can force its line to be visible.
TChartStatisticFrame::TChartStatisticFrame(IGUIDAble* rootObject) : TStatisticViewFrame(false, CChartTraits) {
    Init();
    FRootObject = rootObject;
}

void TChartStatisticFrame::Init() {
    SetCaption(_RSChartStatistic());
    FAutoreportChart = std::make_unique<TAutoreportChart>(this);
    FChart.FooterText = " ";
    FChart.BottomAxis.DateTimeFormat = "hh:mm:ss";
    TChartSeries& points = FChart.PointSeries;
    points.ShowInLegend = false;
    // Drawing lays the axes out again, so the labels have to be placed once more before they are
    // painted. The callbacks hold this frame's address and live in its own member, so they don't
    // outlast it.
    FChart.OnAfterDraw = [this] { PlaceLabels(); };
    FChart.GetAxisLabel = [this](double x) { return BottomAxisLabel(x); };
    FHintText.clear();
}

// The parameters outlive the frame, so it takes itself off their delegate lists before it goes.
// That list of parameters is read from the lines, hence the lines are cleared afterwards, and the
// views last, as lines point to them.
TChartStatisticFrame::~TChartStatisticFrame() {
    FAutoreportChart.reset();
    FVisibility.clear();
    for (TParameter* parameter : AttachedParameters()) {
        auto& delegates = parameter->VisualDelegates;
        delegates.erase(std::remove(delegates.begin(), delegates.end(), this), delegates.end());
    }
    FChart.Series.clear();
    FStatisticViews.clear();
}

std::string TChartStatisticFrame::ConfigDirectory() { return SubConfigDirectory("chartstatistics"); }

void TChartStatisticFrame::OnIdle(bool& done) {
    // Asks for attention as long as the chart has no parameter line; calculated lines alone don't
    // count.
    FAddSeriesGlow = ParametersSeries().empty();
    done = true;
}

void TChartStatisticFrame::OnRename() { FChart.Title = Caption(); }

// --- Lines -------------------------------------------------------------------------------------

std::vector<TParameter*> TChartStatisticFrame::AttachedParameters() const {
    // One entry for each parameter line, in the order of the lines; calculated lines are left out.
    std::vector<TParameter*> result;
    for (const auto& series : FChart.Series)
        if (series->Kind == TChartSeriesKind::Parameter) result.push_back(series->Parameter);
    return result;
}

std::vector<TChartSeries*> TChartStatisticFrame::ParametersSeries() const {
    std::vector<TChartSeries*> result;
    for (const auto& series : FChart.Series)
        if (series->Kind == TChartSeriesKind::Parameter) result.push_back(series.get());
    return result;
}

std::vector<TChartSeries*> TChartStatisticFrame::StatisticViewSeries() const {
    std::vector<TChartSeries*> result;
    for (const auto& series : FChart.Series)
        if (series->Kind == TChartSeriesKind::StatisticView) result.push_back(series.get());
    return result;
}

// Matches by the object's address, not by GUID or title, and gives null when the chart has no such
// line.
TChartSeries* TChartStatisticFrame::FindSeries(const TParameter* parameter) const {
    for (const auto& series : FChart.Series)
        if (series->Kind == TChartSeriesKind::Parameter && series->Parameter == parameter) return series.get();
    return nullptr;
}

TChartSeries* TChartStatisticFrame::FindSeries(const TStatisticViewChart* view) const {
    for (const auto& series : FChart.Series)
        if (series->Kind == TChartSeriesKind::StatisticView && series->View == view) return series.get();
    return nullptr;
}

// Counts the lines of both kinds. With 32 lines present the index wraps to 0 and the first colour
// comes round again.
uint32_t TChartStatisticFrame::NextColor() const {
    return CChartPalette[FChart.Series.size() % std::size(CChartPalette)];
}

// Adds what is missing of the two dashed children, so it can be called each time a line is
// attached. They start inactive and empty: BuildMinMaxSeries gives them points and
// UpdatePresentation switches them on.
void TChartStatisticFrame::MakeMinMaxSeries(TChartSeries& line) {
    for (const char* name : {CMaxSeriesName, CMinSeriesName}) {
        if (line.Child(name)) continue;
        auto child = std::make_unique<TChartSeries>(name == std::string(CMaxSeriesName) ? TChartSeriesKind::Max
                                                                                        : TChartSeriesKind::Min,
                                                    name);
        child->Pen = TChartPenStyle::Dash;
        child->ShowInLegend = false;
        child->Active = false;
        child->Label.Anchor = TChartLabelAnchor::LeftEnd;
        line.AddChild(std::move(child));
    }
}

// Finds or makes the parameter's line and brings its title, thresholds and delegate entry up to
// date. Attaching the same parameter again refreshes the existing line and keeps its colour and
// points.
TChartSeries* TChartStatisticFrame::AttachParameter(TParameter* parameter) {
    TChartSeries* line = FindSeries(parameter);
    if (!line) {
        auto created = std::make_unique<TChartSeries>(TChartSeriesKind::Parameter);
        created->Parameter = parameter;
        // Calculated views are handed the points without their line, so the points carry their
        // parameter themselves.
        created->Points.Tag = parameter;
        // Chosen before the line is added, so that the first line takes palette entry 0.
        created->Color = NextColor();
        line = FChart.Add(std::move(created));
    }
    line->Title = Persistent() ? parameter->GetShortPath() + parameter->GetShortName() : parameter->GetLabel();
    line->IgnoreNulls = SkipNulls;
    // Records the state that ChartClickLegend falls back on for users who may not edit.
    FVisibility[line] = line->Active;
    // Threshold lines follow the parameter's thresholds: reused, made, or freed.
    auto& children = line->Children;
    // Removes the lines of thresholds that the parameter no longer has. The stored pointer is
    // compared but not followed, as its threshold may be gone already.
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [&](const auto& child) {
                                      if (child->Kind != TChartSeriesKind::Threshold) return false;
                                      return std::none_of(parameter->Thresholds.begin(), parameter->Thresholds.end(),
                                                          [&](const auto& t) { return t.get() == child->Threshold; });
                                  }),
                   children.end());
    for (const auto& threshold : parameter->Thresholds) {
        const bool exists = std::any_of(children.begin(), children.end(),
                                        [&](const auto& child) { return child->Threshold == threshold.get(); });
        if (exists) continue;
        auto child = std::make_unique<TChartSeries>(TChartSeriesKind::Threshold);
        child->Threshold = threshold.get();
        child->Pen = TChartPenStyle::Dot;
        child->ShowInLegend = false;
        // Stays hidden until UpdatePresentation has checked the option, the threshold and the
        // parent line.
        child->Active = false;
        line->AddChild(std::move(child));
    }
    MakeMinMaxSeries(*line);
    auto& delegates = parameter->VisualDelegates;
    // Entered once at most, however often the parameter is attached.
    if (std::find(delegates.begin(), delegates.end(), this) == delegates.end()) delegates.push_back(this);
    return line;
}

// Finds or makes the line of a calculated view. The line keeps a plain pointer; ownership lies
// with FStatisticViews. Called again after a settings change, it renews the title.
TChartSeries* TChartStatisticFrame::AttachStatisticView(TStatisticViewChart* view) {
    TChartSeries* line = FindSeries(view);
    if (!line) {
        auto created = std::make_unique<TChartSeries>(TChartSeriesKind::StatisticView);
        created->View = view;
        created->Color = NextColor();
        line = FChart.Add(std::move(created));
    }
    line->Title = view->Caption;
    line->IgnoreNulls = SkipNulls;
    FVisibility[line] = line->Active;
    MakeMinMaxSeries(*line);
    return line;
}

void TChartStatisticFrame::Attach(IGUIDAble* obj) {
    FChart.BeginUpdate();
    FChart.Title = Caption();
    // When no parameter was found in the object, it is tried as a calculated view.
    if (!ForEachParameter(obj, [this](TParameter* parameter) { AttachParameter(parameter); }))
        if (auto* view = dynamic_cast<TStatisticViewChart*>(obj)) AttachStatisticView(view);
    UpdatePresentation();
    // Adds the present value of a parameter whose device is being polled, so that the new line
    // doesn't wait for the next poll.
    Update(obj);
    // Points the user to the Update button, since the stored measurements of the new line haven't
    // been read; a build started from the buttons or the web clears it.
    if (UpdateEnabled()) FUpdateGlow = true;
    FChart.EndUpdate();
}

// Handles the values of a new poll. Calculated lines aren't visited here: AppendRealTimeValue
// updates those that depend on the parameter.
void TChartStatisticFrame::Update(IGUIDAble* obj) {
    FChart.BeginUpdate();
    ForEachParameter(obj, [this](TParameter* parameter) { AppendRealTimeValue(parameter); });
    FChart.EndUpdate();
}

// Leaves the parameter's delegate list first, so the frame stops getting its updates even when the
// chart has no line for it.
void TChartStatisticFrame::DeattachParameter(TParameter* parameter) {
    auto& delegates = parameter->VisualDelegates;
    delegates.erase(std::remove(delegates.begin(), delegates.end(), this), delegates.end());
    TChartSeries* line = FindSeries(parameter);
    if (!line) return;
    // The map is keyed by the line's address, so the entry goes before the line does.
    FVisibility.erase(line);
    FChart.Remove(line);
    // Prepared formulas refer to the points of the lines given to them, so they are bound again
    // once a line has gone.
    PrepareStatisticViews();
}

// Removes the line but leaves the view in FStatisticViews; RemoveSeries erases the view itself.
void TChartStatisticFrame::DeattachStatisticView(TStatisticViewChart* view) {
    TChartSeries* line = FindSeries(view);
    if (!line) return;
    FVisibility.erase(line);
    FChart.Remove(line);
}

void TChartStatisticFrame::AfterDeattach() {
    // A non-persistent chart has no use without lines, so its last line's removal is reported; a
    // persistent one stays open empty.
    if (!Persistent() && FChart.Series.empty() && NonPersistentFrameBecameMeaninglessEvent)
        NonPersistentFrameBecameMeaninglessEvent(this);
}

void TChartStatisticFrame::Deattach(IGUIDAble* obj) {
    FChart.BeginUpdate();
    if (!ForEachParameter(obj, [this](TParameter* parameter) { DeattachParameter(parameter); }))
        if (auto* view = dynamic_cast<TStatisticViewChart*>(obj)) DeattachStatisticView(view);
    if (UpdateEnabled()) FUpdateGlow = true;
    FChart.EndUpdate();
    AfterDeattach();
}

// Detaches and then stores the settings at once, whereas Deattach by itself changes the chart on
// the screen.
void TChartStatisticFrame::RemoveForever(IGUIDAble* obj) {
    Deattach(obj);
    SaveChartStatistic();
}

// --- Building ----------------------------------------------------------------------------------

void TChartStatisticFrame::ShiftPeriod(int64_t ms) {
    auto shift = [&](int64_t unixMs) {
        // Drops the milliseconds before shifting, so both ends of the period lie on whole seconds:
        // 10,700 ms moved by 5,000 becomes 15,000.
        const int64_t seconds = unixMs / 1000;
        return UnixMsToDateTime(int64_t(std::llround(double(seconds * 1000 + ms) / 1000.0)) * 1000);
    };
    SetPeriod(shift(PeriodStart()), shift(PeriodEnd()));
}

// Moves the period back by DataFrame, which is a length of its own and need not equal the period
// shown. The permission is checked first, so a refused user leaves the period unchanged.
void TChartStatisticFrame::DataBackward() {
    AssertPermissionAndObjectIfPersistent(TUserPermission::upViewChartStatistic);
    ShiftPeriod(-DataFrame);
    FUpdateGlow = false;
    UpdateChart();
}

void TChartStatisticFrame::DataForward() {
    AssertPermissionAndObjectIfPersistent(TUserPermission::upViewChartStatistic);
    ShiftPeriod(DataFrame);
    FUpdateGlow = false;
    UpdateChart();
}

// Reads the period as it stands, without moving it, and takes back the button's glow as its
// request is now met.
void TChartStatisticFrame::UpdateSpeedButtonClick() {
    AssertPermissionAndObjectIfPersistent(TUserPermission::upViewChartStatistic);
    FUpdateGlow = false;
    UpdateChart();
}

void TChartStatisticFrame::UpdateDataRange() {
    // Starts with the minimum above the maximum. If no line has points it stays that way, and
    // "FDataMin <= FDataMax" is the test for data used elsewhere here.
    FDataMin = std::numeric_limits<double>::max();
    FDataMax = -std::numeric_limits<double>::max();
    // Looks at the top-level lines alone. The threshold and extreme children are drawn from this
    // range and must not feed back into it.
    for (const auto& series : FChart.Series) {
        double a = 0, b = 0;
        if (!series->MinMaxX(a, b)) continue;
        FDataMin = std::min(FDataMin, a);
        FDataMax = std::max(FDataMax, b);
    }
}

// Redraws the line's thresholds as horizontal strokes over the data range; UpdateDataRange has to
// run first.
void TChartStatisticFrame::BuildThresholdSeries(TChartSeries& line) {
    double low = 0, high = 0;
    // A line that is empty or flat gets no thresholds, and its old ones are still cleared below.
    const bool spread = line.MinMaxY(low, high) && low != high && FDataMin <= FDataMax;
    for (auto& child : line.Children) {
        if (child->Kind != TChartSeriesKind::Threshold) continue;
        child->Clear();
        if (!spread) continue;
        double value = 0;
        // Any other kind of threshold has no number to draw and keeps its cleared line.
        if (auto* d = dynamic_cast<const TDoubleThreshold*>(child->Threshold)) value = d->Value;
        else if (auto* i = dynamic_cast<const TIntegerThreshold*>(child->Threshold)) value = double(i->Value);
        else continue;
        // Two points are enough for a horizontal stroke across the whole range.
        child->Add(FDataMin, value);
        child->Add(FDataMax, value);
    }
}

// Draws the line's own extremes across the data range: values 3, 7 and 5 put the upper stroke at 7
// and the lower at 3. As with thresholds, a flat or empty line gets none.
void TChartStatisticFrame::BuildMinMaxSeries(TChartSeries& line) {
    double low = 0, high = 0;
    const bool spread = line.MinMaxY(low, high) && low != high && FDataMin <= FDataMax;
    for (auto& child : line.Children) {
        if (child->Kind != TChartSeriesKind::Max && child->Kind != TChartSeriesKind::Min) continue;
        child->Clear();
        if (!spread) continue;
        const double y = child->Kind == TChartSeriesKind::Max ? high : low;
        child->Add(FDataMin, y);
        child->Add(FDataMax, y);
    }
}

// What a build reads: per device its file and its rows of the period, per numeric line the
// measure it takes from them and how it rounds it, and which sources the view keeps.
struct TChartStatisticFrame::TReadPlan {
    struct TSource {
        // Shared ownership keeps the pool alive while another thread is still reading from it.
        std::shared_ptr<TSQLiteReadPool> Pool;
        std::string SQL;
        const TDevice* Device = nullptr;  // only used on the main thread
    };
    // Describes a line by GUID and plain values instead of pointers, so a reading thread touches
    // neither parameters nor chart lines.
    struct TLine {
        TGUID Parameter;
        // Index into Sources; lines of one device share a source and with it one query.
        size_t Source = 0;
        std::string MeasureField;
        bool IsDouble = false;
        // A power of ten: 100 for two decimals.
        double Scale = 1;  // of the rounding to the parameter's decimals
    };
    std::vector<TSource> Sources;
    std::vector<TLine> Lines;
    // Which origins of a row are kept, copied from the frame's options so that later changes there
    // don't affect a reading in progress.
    bool RealTime = true, Automatic = true, Manual = true, SkipNulls = false;
    // The rows the period may hold, from the devices' storing periods; whether it reaches past a
    // device's last poll.
    int64_t Rows = 0;
    bool Live = false;

    // A small build is read at once on the main thread; when the period reaches past the last
    // poll, a separate limit applies as well.
    bool ReadHere() const { return Rows <= CChartRowsReadHere || (Live && Rows <= CChartLiveRowsReadHere); }

    TChartRows EmptyRows() const {
        TChartRows rows;
        rows.Sources.resize(Sources.size());
        // Makes one result line for each planned line at the same index, which Read relies on. The
        // flags start as "fields found" and "not yet taken".
        for (const TLine& line : Lines) rows.Lines.push_back({line.Parameter, line.Source, true, false, {}});
        return rows;
    }

    // The rows of the Source-th device, in time order, into its lines in one pass. Past MaxPoints
    // points over every source read so far it raises the bound's error.
    void Read(TSQLiteRowCursor& rows, size_t source, TChartRows& out, int64_t maxPoints, int64_t& points,
              const std::atomic<bool>* stop) const {
        const int timeField = rows.FieldIndex(CDataDateTimeFieldName);
        const int sourceField = rows.FieldIndex(CDataSourceFieldName);
        // Ties a line to its column once for the query, so that no names are looked up per row.
        struct TTarget {
            const TLine* Line;
            TLineSeriesPoints* Points;
            int Field;
        };
        std::vector<TTarget> targets;
        int64_t lines = 0;
        for (size_t i = 0; i < Lines.size(); ++i) {
            if (Lines[i].Source != source) continue;
            // Counts lines whose column is missing too, so the bound below depends on the lines
            // asked for.
            ++lines;
            const int field = rows.FieldIndex(Lines[i].MeasureField);
            // The line is marked instead of raising here; ShowChartRows ends the build when it
            // meets the mark.
            if (timeField < 0 || sourceField < 0 || field < 0) out.Lines[i].FieldsFound = false;
            else targets.push_back({&Lines[i], &out.Lines[i].Points, field});
        }
        TChartRows::TSource& kept = out.Sources[source];
        for (; !rows.Eof(); rows.Next()) {
            // The mask is zero at rows 0, 4096, 8192 and so on, which keeps the check cheap while
            // a cancelled reading still ends soon.
            if (stop && (kept.RecordCount & 4095) == 0 && stop->load()) throw EReadStopped();
            // Counted before the filters: ShowChartRows uses it to tell an empty period from one
            // whose rows the settings hide.
            ++kept.RecordCount;
            // Each row counts once for each line, whether or not a point comes of it: 1,000 rows
            // for 3 lines are 3,000. The sum runs on over all sources, so the bound holds for the
            // chart as a whole.
            points += lines;
            if (points > maxPoints) throw Exception(Format(_RSChartTooManyPoints(), maxPoints));
            if (targets.empty()) continue;
            if (!rows.IsNull(sourceField)) {
                const int64_t from = rows.AsInt64(sourceField);
                // 0 is real-time, 1 automatic and 2 manual data. Rows with a null or any other
                // number here are kept.
                if ((from == 0 && !RealTime) || (from == 1 && !Automatic) || (from == 2 && !Manual)) continue;
            }
            const int64_t time = rows.AsInt64(timeField);
            const double x = XOf(time);
            for (const TTarget& target : targets) {
                TLineSeriesPoints& to = *target.Points;
                const bool null = rows.IsNull(target.Field);
                // A skipped null leaves no point at all, so the line runs straight from one value
                // to the next.
                if (null && SkipNulls) continue;
                to.X.push_back(x);
                to.Null.push_back(null);
                // A null still gets a Y of 0, as the three arrays must stay equally long. Doubles
                // are rounded to the parameter's decimals: with scale 100, 3.14159 becomes 314 and
                // then 3.14.
                if (null) to.Y.push_back(0);
                else if (target.Line->IsDouble)
                    to.Y.push_back(std::round(rows.AsDouble(target.Field) * target.Line->Scale) / target.Line->Scale);
                else to.Y.push_back(double(rows.AsInt64(target.Field)));
            }
            // Kept in milliseconds for the calculated views, also when each value of the row was a
            // skipped null.
            kept.Times.push_back(time);
        }
    }
};

// Collects everything a reading needs while still on the main thread: options, one query per
// device, one entry per numeric line, and an estimate of the rows that decides where to read.
// Changes nothing in the chart.
TChartStatisticFrame::TReadPlan TChartStatisticFrame::ReadPlan() const {
    TReadPlan plan;
    plan.RealTime = RealTimeData;
    plan.Automatic = AutomaticStatisticData;
    plan.Manual = ManualStatisticData;
    plan.SkipNulls = SkipNulls;
    const std::vector<TParameter*> parameters = AttachedParameters();
    for (TChartSeries* line : ParametersSeries()) {
        TParameter* parameter = line->Parameter;
        TDevice* device = parameter ? parameter->OwnerDevice() : nullptr;
        // Lines without a numeric parameter or a device have nothing to read and don't appear in
        // the plan.
        if (!IsNumeric(parameter) || !device) continue;
        // The first line of a device adds its source and the others reuse it, so its rows are read
        // once however many lines it feeds.
        auto found = std::find_if(plan.Sources.begin(), plan.Sources.end(),
                                  [&](const TReadPlan::TSource& source) { return source.Device == device; });
        if (found == plan.Sources.end()) {
            TReadPlan::TSource source;
            source.Device = device;
            // Raised while planning, before any row is read or the shown chart is cleared.
            if (!device->Store().Connected()) throw Exception(Format("Database %s is not open", device->DatabaseFile()));
            source.Pool = device->Store().ReadPool();
            source.SQL = device->Store().SelectStatisticSQL(parameters, PeriodStart(), PeriodEnd(), false, true, true, false);
            // No rows after the last poll yet; a device without a period may hold any number.
            const int64_t every = device->WriteStatisticPattern == TDevice::TWriteStatisticPattern::wspEveryX
                                      ? std::max(device->PollPeriod, device->WriteStatisticPeriod)
                                      : device->PollPeriod;
            // The estimate is the time covered divided by the storing interval, plus one for the
            // far end: an hour at 60,000 ms gives 61 rows.
            int64_t start = PeriodStart(), end = PeriodEnd();
            // Nothing is stored after the last poll, so a period that reaches beyond it is counted
            // up to there.
            if (const int64_t lastPoll = device->LastPoll; lastPoll > 0 && lastPoll < end) {
                end = lastPoll;
                plan.Live = true;
            }
            constexpr int64_t any = std::numeric_limits<int64_t>::max();
            // Without an interval the number can't be estimated and counts as unlimited. The max
            // covers a period that starts after the last poll.
            int64_t rows = every <= 0 ? any : std::max<int64_t>(0, end - start) / every + 1;
            // Too many for here by the periods: the period may start before the first row stored
            // in it (a database of minutes asked for its last hour), which the index finds at once.
            if (plan.Rows <= CChartLiveRowsReadHere &&
                plan.Rows + std::min(rows, CChartMaxPoints) > CChartRowsReadHere) {
                const int64_t first = device->Store().FirstStoredTime(start, PeriodEnd());
                // A negative time means that the period holds no rows of this device; otherwise
                // the count starts at the first stored row.
                if (first < 0)
                    rows = 0;
                else if (every > 0)
                    rows = std::max<int64_t>(0, end - std::max(start, first)) / every + 1;
            }
            // Once the sum is past the point bound it jumps to the largest number and stays there,
            // as adding to that would overflow.
            plan.Rows = plan.Rows > CChartMaxPoints || rows == any ? any : plan.Rows + rows;
            plan.Sources.push_back(std::move(source));
            // push_back may have moved the vector's elements, so the iterator is taken anew.
            found = plan.Sources.end() - 1;
        }
        TReadPlan::TLine read;
        read.Parameter = parameter->GetGUID();
        read.Source = size_t(found - plan.Sources.begin());
        read.MeasureField = parameter->GetMeasureFieldName();
        const auto* doubleParameter = dynamic_cast<const IDoubleParameter*>(parameter);
        read.IsDouble = doubleParameter != nullptr;
        // Clamped as in RoundTo, so stored and live values are rounded alike.
        if (doubleParameter) read.Scale = std::pow(10.0, std::clamp(doubleParameter->GetDecimal(), 0, 15));
        plan.Lines.push_back(std::move(read));
    }
    return plan;
}

// The rows of the plan's period, in time order: few on the devices' open connections on the main
// thread, many on any thread from the devices' pooled read connections, each read a snapshot of
// its own. The reading stops with the bound's error once they pass the point bound.
TChartStatisticFrame::TChartRows TChartStatisticFrame::ReadChartRows(const TReadPlan& plan,
                                                                     const std::atomic<bool>* stop) {
    TChartRows rows = plan.EmptyRows();
    // One counter for all devices, so that several moderate sources can't exceed the bound
    // together.
    int64_t points = 0;
    for (size_t i = 0; i < plan.Sources.size(); ++i) {
        // This branch reaches the device's own connection and therefore belongs on the main
        // thread. The other uses the plan's pool and text alone, which is what allows it to run
        // elsewhere.
        if (plan.ReadHere()) {
            TSQLiteRowCursor open(plan.Sources[i].Device->Store().FDConnection(), plan.Sources[i].SQL, false);
            plan.Read(open, i, rows, CChartMaxPoints, points, stop);
        } else {
            TSQLiteRowCursor cursor(plan.Sources[i].Pool, plan.Sources[i].SQL, false);
            plan.Read(cursor, i, rows, CChartMaxPoints, points, stop);
        }
    }
    return rows;
}

// The whole build in one call, on the calling thread. A failure while planning or reading leaves
// the chart as it was, because the lines are cleared in ShowChartRows.
void TChartStatisticFrame::UpdateChart() { ShowChartRows(ReadChartRows(ReadPlan())); }

std::function<TChartStatisticFrame::TChartRows()> TChartStatisticFrame::ChartRowsReader(
    const std::string& extension, TDateTime start, TDateTime end, bool* here, const std::atomic<bool>* stop) {
    std::string format;
    // A wrong format or size is refused here, before the period changes or a possibly long reading
    // starts.
    CheckChartExport(extension, format);
    SetPeriod(start, end);
    // Shared and constant, so copies of the returned function all use the same plan without
    // locking.
    auto plan = std::make_shared<const TReadPlan>(ReadPlan());
    // A caller that passes "here" is told where to read and gets a reader in either case. Without
    // it, an empty function says that the rows are few and the chart can simply be built on the
    // main thread.
    if (here)
        *here = plan->ReadHere();
    else if (plan->ReadHere())
        return {};
    // Captures the plan and the stop flag but not the frame; the flag must stay alive until the
    // reading has ended.
    return [plan, stop] { return ReadChartRows(*plan, stop); };
}

// Fills the chart from rows already read and renews all that depends on them. Takes the rows by
// value because it moves the points out of them. Belongs to the main thread, unlike the reading.
void TChartStatisticFrame::ShowChartRows(TChartRows rows) {
    FHintText.clear();
    bool rowsFound = false, pointsPlotted = false;
    FChart.BeginUpdate();
    for (TChartSeries* series : FChart.AllSeries()) series->Clear();
    FXValues.clear();
    // With the lines just cleared this resets the range to "no data"; it then grows as the lines
    // are filled.
    UpdateDataRange();
    std::vector<bool> merged(rows.Sources.size(), false);
    for (TChartSeries* line : ParametersSeries()) {
        TParameter* parameter = line->Parameter;
        if (!IsNumeric(parameter)) continue;
        // Lines are matched by GUID, not by position, since they may have been added, removed or
        // reordered while another thread was reading.
        const auto found = std::find_if(rows.Lines.begin(), rows.Lines.end(), [&](const TChartRows::TLine& read) {
            return !read.Taken && read.Parameter == parameter->GetGUID();
        });
        // A line attached after the plan was made stays empty until the next build.
        if (found == rows.Lines.end()) continue;
        // A row set is used once, as its points are moved away below.
        found->Taken = true;
        // A missing column ends the build here. EndUpdate has to be called on this way out too, to
        // match the BeginUpdate above.
        if (!found->FieldsFound) {
            FChart.EndUpdate();
            return;
        }
        line->Points.X = std::move(found->Points.X);
        line->Points.Y = std::move(found->Points.Y);
        line->Points.Null = std::move(found->Points.Null);
        TChartRows::TSource& source = rows.Sources[found->Source];
        // Lines of one device share their times, so these are merged with its first line only.
        if (!merged[found->Source]) {
            // Each device's times are in order: merged, not sorted again.
            merged[found->Source] = true;
            // Checking costs one pass, a sort is done just for times that are out of order;
            // std::merge requires both inputs sorted.
            if (!std::is_sorted(source.Times.begin(), source.Times.end())) std::sort(source.Times.begin(), source.Times.end());
            // Joins the times of all devices without duplicates: 1, 2, 5 and 2, 3 become 1, 2, 3,
            // 5. These are the moments at which calculated views are evaluated.
            std::vector<int64_t> all;
            all.reserve(FXValues.size() + source.Times.size());
            std::merge(FXValues.begin(), FXValues.end(), source.Times.begin(), source.Times.end(), std::back_inserter(all));
            all.erase(std::unique(all.begin(), all.end()), all.end());
            FXValues = std::move(all);
        }
        rowsFound = rowsFound || source.RecordCount > 0;
        pointsPlotted = pointsPlotted || line->Count() > 0;
        // The range must include this line's points before its threshold and extreme strokes are
        // laid across it.
        UpdateDataRange();
        BuildThresholdSeries(*line);
        BuildMinMaxSeries(*line);
    }
    // Comes after the loop, since a formula may use any of the parameter lines and needs the full
    // list of times.
    for (auto& view : FStatisticViews) CalculateStatisticView(view.get());
    PlaceLabels();
    // Names the current user; the web and report entry points write the subtitle again after the
    // build.
    SetSubtitle(CurrentUser());
    UpdatePresentation();
    // From here on Restyle and Rebuild take effect; before the first build they do nothing.
    FChartPlotted = true;
    FChart.EndUpdate();
    // No rows at all suggests a download when a parameter belongs to a device that supports the
    // hint; rows without a single plotted point suggest a look at the chart's options instead.
    if (!rowsFound) {
        for (TParameter* p : AttachedParameters())
            if (dynamic_cast<TVarnoDevice*>(p->OwnerDevice())) {
                FHintText = _RSStatisticDownloadHint();
                break;
            }
    } else if (!pointsPlotted) {
        FHintText = _RSChartAdjustOptionsHint();
    }
}

// Binds each formula to the present lines' points. Needed whenever parameter lines come or go, as
// CalculateValue is later called without them.
void TChartStatisticFrame::PrepareStatisticViews() {
    std::vector<TLineSeriesPoints*> lines;
    for (TChartSeries* line : ParametersSeries()) lines.push_back(&line->Points);
    for (auto& view : FStatisticViews) {
        // Caught per view, so that one bad formula doesn't keep the others from being prepared.
        try {
            view->Prepare(lines);
        } catch (const std::exception&) {
            // A formula that does not compile leaves its line empty.
        }
    }
}

// Recomputes one calculated line over all times of the last build. The parameter lines and
// FXValues have to be filled already.
void TChartStatisticFrame::CalculateStatisticView(TStatisticViewChart* view) {
    TChartSeries* line = FindSeries(view);
    if (!line) return;
    FChart.BeginUpdate();
    line->Clear();
    std::vector<TLineSeriesPoints*> lines;
    for (TChartSeries* parameterLine : ParametersSeries()) lines.push_back(&parameterLine->Points);
    bool prepared = true;
    try {
        // Prepared again here because the lines may have changed since; a failure leaves the line
        // cleared and without values.
        view->Prepare(lines);
    } catch (const std::exception&) {
        prepared = false;
    }
    if (auto* doubleView = dynamic_cast<TStatisticDoubleViewChart*>(view); doubleView && prepared) {
        // A time at which the formula has no value becomes a gap, or is left out when nulls are
        // skipped. Values are rounded to the view's own decimals, as in the label and the marker's
        // text.
        for (const int64_t time : FXValues) {
            double value = 0;
            if (doubleView->CalculateValue(time, value)) line->Add(XOf(time), RoundTo(value, doubleView->Decimal));
            else if (!SkipNulls) line->AddNull(XOf(time));
        }
    }
    // The calculated points may widen the range, so it is renewed before the extreme strokes are
    // drawn across it.
    UpdateDataRange();
    BuildMinMaxSeries(*line);
    FChart.EndUpdate();
}

void TChartStatisticFrame::UpdateStatisticViewsAt(int64_t timestamp, const TParameter* changed) {
    // Converted exactly as AppendRealTimeValue does it, because the search below compares X for
    // equality.
    const double x = UnixMsToDateTime(timestamp);
    for (auto& view : FStatisticViews) {
        TChartSeries* line = FindSeries(view.get());
        auto* doubleView = dynamic_cast<TStatisticDoubleViewChart*>(view.get());
        if (!line || !doubleView) continue;
        // The search may return a neighbour of X, so its result counts as found only on an exact
        // match; -1 stands for a new point.
        const int found = TFastLineSeriesHelper::BinarySearch(line->Points, x);
        const int index = found >= 0 && line->Points.X[size_t(found)] == x ? found : -1;
        // A formula without variables gives the same value at any time and needs one point per
        // timestamp. Others are computed when the changed parameter occurs in them.
        if (view->VariablelessFormula()) {
            if (index >= 0) continue;
        } else if (!changed || !view->FormulaVariable(changed->GetGUID())) {
            continue;
        }
        double value = 0;
        // The first parameter of a poll inserts the point and later ones of the same timestamp
        // overwrite it. For a sum of A and B, the update for B replaces the point that A's update
        // made.
        if (doubleView->CalculateValue(timestamp, value)) {
            value = RoundTo(value, doubleView->Decimal);
            if (index >= 0) TFastLineSeriesHelper::SetYValue(line->Points, index, value);
            else line->Insert(x, value, false);
        } else if (!SkipNulls) {
            if (index >= 0) TFastLineSeriesHelper::SetNullYValue(line->Points, index, 0);
            else line->Insert(x, 0, true);
        }
    }
}

// Adds a polled parameter's present value to its line, drops points that have left the sliding
// window and brings all dependent lines up to date. Does nothing when no polled device, numeric
// value or line is found.
void TChartStatisticFrame::AppendRealTimeValue(TParameter* parameter) {
    TDevice* device = PolledDevice(parameter);
    if (!device || !IsNumeric(parameter)) return;
    TChartSeries* line = FindSeries(parameter);
    if (!line) return;
    FChart.BeginUpdate();
    const int64_t timestamp = device->CurrentDataTimestamp();
    const double x = UnixMsToDateTime(timestamp);
    // The window ends at the last poll, not at the present time, so a pause in polling doesn't
    // empty the chart.
    const double windowStart = UnixMsToDateTime(device->LastPoll - AutoupdateSlidingFrame);
    // Counts the points before the window from the front, which works as X is in ascending order,
    // and erases the same number from all three arrays to keep them parallel.
    auto trim = [&](TChartSeries& series) {
        int drop = 0;
        while (drop < series.Count() && series.Points.X[size_t(drop)] < windowStart) ++drop;
        if (drop == 0) return;
        series.Points.X.erase(series.Points.X.begin(), series.Points.X.begin() + drop);
        series.Points.Y.erase(series.Points.Y.begin(), series.Points.Y.begin() + drop);
        series.Points.Null.erase(series.Points.Null.begin(), series.Points.Null.begin() + drop);
    };
    trim(*line);
    // A failed reading shows as a gap placed at the present time; with nulls skipped it adds
    // nothing.
    if (parameter->IsError()) {
        if (!SkipNulls) line->Insert(NowDateTime(), 0, true);
    } else if (auto* d = dynamic_cast<IDoubleParameter*>(parameter)) {
        line->Insert(x, RoundTo(d->GetValue(), d->GetDecimal()), false);
    } else if (auto* i = dynamic_cast<IIntegerParameter*>(parameter)) {
        line->Insert(x, double(i->GetValue()), false);
    }
    // After the insertion, so that the formulas find the new value in the parameter's line.
    UpdateStatisticViewsAt(timestamp, parameter);
    // The calculated lines slide with the window too, or they would grow for as long as the view is open.
    for (TChartSeries* viewLine : StatisticViewSeries()) trim(*viewLine);
    // Trimming and inserting both move the range, and the strokes below span it, so it comes
    // first.
    UpdateDataRange();
    BuildThresholdSeries(*line);
    BuildMinMaxSeries(*line);
    // All calculated lines, not just those that depend on this parameter, since the trimming may
    // have removed the point that held an extreme.
    for (TChartSeries* viewLine : StatisticViewSeries()) BuildMinMaxSeries(*viewLine);
    PlaceLabels();
    UpdatePresentation();
    SetSubtitle(CurrentUser());
    FChart.EndUpdate();
}

// --- Presentation ------------------------------------------------------------------------------

int TChartStatisticFrame::MaxDecimal() const {
    // The most precise line sets the left axis's decimals; without decimal parameters it is 0 and
    // the axis shows whole numbers.
    int decimals = 0;
    for (TParameter* parameter : AttachedParameters())
        if (auto* d = dynamic_cast<const IDoubleParameter*>(parameter)) decimals = std::max(decimals, d->GetDecimal());
    return std::clamp(decimals, 0, 18);
}

// Applies the options to what is already in the chart without reading anything: children's colour
// and visibility, axis bounds and formats, labels and marker. Safe to repeat, as it derives
// everything from the present state.
void TChartStatisticFrame::UpdatePresentation() {
    FChart.BeginUpdate();
    for (auto& line : FChart.Series) {
        for (auto& child : line->Children) {
            child->Color = line->Color;
            child->IgnoreNulls = SkipNulls;
            // A threshold line shows when the option, the threshold itself and the parent line are
            // all on; the extremes need just the option and the parent.
            if (child->Kind == TChartSeriesKind::Threshold)
                child->Active = ShowThresholds && child->Threshold && child->Threshold->Active && line->Active;
            else
                child->Active = ShowMinMax && line->Active;
        }
        line->IgnoreNulls = SkipNulls;
    }
    // Automatic bounds get a margin of 20 at both ends; manual ones are taken exactly, so the
    // margins go back to 0.
    if (YBoundariesAutomatic) {
        FChart.LeftAxis.Automatic = true;
        FChart.LeftAxis.MinimumOffset = 20;
        FChart.LeftAxis.MaximumOffset = 20;
    } else {
        FChart.LeftAxis.Automatic = false;
        FChart.LeftAxis.Minimum = YMinBoundary;
        FChart.LeftAxis.Maximum = YMaxBoundary;
        FChart.LeftAxis.MinimumOffset = 0;
        FChart.LeftAxis.MaximumOffset = 0;
    }
    // Must precede the labels and the marker, which read the axes' ranges.
    FChart.AdjustAxes();
    FChart.BottomAxis.LabelsAtPoints = RelativeDateTime;
    // Two decimals give "0.##". The renderer counts the characters after the point to find its
    // finest grid step, so the point stays even without decimals.
    FChart.LeftAxis.ValueFormat = "0." + std::string(size_t(MaxDecimal()), '#');
    // Longer data needs the date in its labels: 20 days show day and month, 3 days the day, half a
    // day the time with seconds.
    const double days = FDataMax - FDataMin;
    if (FDataMin <= FDataMax && days > 14) FChart.BottomAxis.DateTimeFormat = "(dd.mm) hh:mm";
    else if (FDataMin <= FDataMax && days > 1) FChart.BottomAxis.DateTimeFormat = "(dd) hh:mm";
    else FChart.BottomAxis.DateTimeFormat = "hh:mm:ss";
    PlaceLabels();
    UpdateVerticalLinePoints();
    FChart.EndUpdate();
}

// Uses the shared placing routine with live texts; pictures made on other threads use the same
// routine with texts stored beforehand.
void TChartStatisticFrame::PlaceLabels() {
    PlaceChartLabels(FChart, ShowLabels, [this](const TChartSeries& series, std::string& text) { return LabelText(series, text); });
}

// Gives the label's text, or false for a line that has none. It reads parameters and thresholds,
// which is why ChartImageMaker calls it before any other thread is involved.
bool TChartStatisticFrame::LabelText(const TChartSeries& series, std::string& text) const {
    // The extremes have no decimals of their own, so they are measured and formatted through their
    // parent line.
    const TChartSeries* owner = series.ParentSeries ? series.ParentSeries : &series;
    double low = 0, high = 0;
    switch (series.Kind) {
        case TChartSeriesKind::Parameter:
        case TChartSeriesKind::StatisticView: text = series.Title; return true;
        case TChartSeriesKind::Threshold: text = series.Threshold ? series.Threshold->GetChartLabel() : ""; return true;
        case TChartSeriesKind::Max:
        case TChartSeriesKind::Min:
            // A parent without any values has no extreme to name.
            if (!owner->MinMaxY(low, high)) return false;
            text = ValueText(*owner, series.Kind == TChartSeriesKind::Max ? high : low);
            return true;
        case TChartSeriesKind::Points: return false;
    }
    // Reached just for a value outside the enumeration.
    return false;
}

// Writes the period, or the notice that it has no data, and below it who made the report and when.
// Without a user the second line is left out.
void TChartStatisticFrame::SetSubtitle(const TUser* user) {
    FChart.SubTitle.clear();
    const std::string start = FormatDateTime(CDateTimeFormat, PeriodStart());
    const std::string end = FormatDateTime(CDateTimeFormat, PeriodEnd());
    if (FDataMin <= FDataMax) FChart.SubTitle.push_back(Format("%s - %s", start, end));
    else FChart.SubTitle.push_back(Format(_RSNoDataForPeriod(), start, end));
    if (user) FChart.SubTitle.push_back(Format(_RSReportByUserAt(), user->Name, FormatDateTime(CDateTimeFormat, NowUnixMs())));
}

// An empty text is the renderer's signal to use the axis's date-time format.
std::string TChartStatisticFrame::BottomAxisLabel(double x) const {
    return RelativeDateTime ? RelativeAxisLabel(FChart, x) : std::string();
}

// --- Marker ------------------------------------------------------------------------------------

double TChartStatisticFrame::MarkerX() const {
    // NaN stands for "no marker". A fixed position goes before the mouse, whose position is itself
    // NaN once it has left the chart.
    if (!VerticalLine) return std::numeric_limits<double>::quiet_NaN();
    return std::isnan(FVerticalLineFixedXValue) ? FMouseX : FVerticalLineFixedXValue;
}

void TChartStatisticFrame::UpdateVerticalLinePoints() {
    const TChartAxis& axis = FChart.BottomAxis;
    const double x = MarkerX();
    // False for NaN and for a range of one moment, on which a position has no meaning.
    const bool counts = std::isfinite(x) && axis.Minimum <= x && x <= axis.Maximum && axis.Minimum != axis.Maximum;
    TChartSeries& points = FChart.PointSeries;
    points.Clear();
    FChart.MarkerVisible = counts;
    FChart.MarkerX = counts ? x : 0;
    if (counts)
        for (const auto& line : FChart.Series) {
            if (!line->Active) continue;
            // The marker may stand between two measurements, so the value is interpolated; a line
            // with no value there is passed over.
            const double y = TFastLineSeriesHelper::InterpolatedValue(line->Points, x);
            if (!std::isfinite(y)) continue;
            // Point, mark and colour are added together, after the check above, because the
            // renderer pairs them by index.
            points.Add(x, y);
            points.Marks.push_back(ValueText(*line, y));
            points.MarkColors.push_back(line->Color);
        }
    UpdateFooter();
}

void TChartStatisticFrame::UpdateFooter() {
    if (VerticalLine) {
        const double x = MarkerX();
        const TChartAxis& axis = FChart.BottomAxis;
        // Keeps the time shown to positions on the axis; outside it a blank holds the footer's
        // place, so the plot doesn't change height as the mouse comes and goes.
        const bool inside = std::isfinite(x) && axis.Minimum <= x && x <= axis.Maximum;
        FChart.FooterVisible = true;
        // Double brackets show that the marker is fixed and no longer follows the mouse.
        if (!std::isnan(FVerticalLineFixedXValue))
            FChart.FooterText = Format("[[%s]]", FormatDateTime(CDateTimeFormat, TDateTime(FVerticalLineFixedXValue)));
        else
            FChart.FooterText = inside ? Format("%s", FormatDateTime(CDateTimeFormat, TDateTime(x))) : " ";
        return;
    }
    // Without the marker the footer shows the user's comment.
    FChart.FooterText = Comment;
    // A comment of spaces counts as none and gives its height back to the plot.
    FChart.FooterVisible = !Trim(Comment).empty();
}

// The position is stored even while the marker is fixed, so that it continues from the mouse once
// released.
void TChartStatisticFrame::ChartMouseMove(double pixelX) {
    FMouseX = FChart.BottomXOfPixel(pixelX);
    UpdateVerticalLinePoints();
}

void TChartStatisticFrame::ChartMouseLeave() {
    FMouseX = std::numeric_limits<double>::quiet_NaN();
    UpdateVerticalLinePoints();
}

// Switches the marker between fixed and following. Releasing works anywhere, while fixing needs
// the mouse over the time axis; otherwise the key does nothing.
void TChartStatisticFrame::FrameKeyBlank() {
    if (!std::isnan(FVerticalLineFixedXValue)) {
        FVerticalLineFixedXValue = std::numeric_limits<double>::quiet_NaN();
    } else {
        const TChartAxis& axis = FChart.BottomAxis;
        const double x = FMouseX;
        if (!(std::isfinite(x) && axis.Minimum <= x && x <= axis.Maximum && axis.Minimum != axis.Maximum)) return;
        FVerticalLineFixedXValue = x;
    }
    UpdateVerticalLinePoints();
}

// --- Entry points ------------------------------------------------------------------------------

void TChartStatisticFrame::UpdateChartFromWebInterface(const TUser* user, TDateTime start, TDateTime end) {
    // Reads and shows on the calling thread; the overload below is for rows that another thread
    // has read already.
    UpdateFromWeb(user, start, end, [this] { UpdateChart(); });
}

void TChartStatisticFrame::UpdateChartFromWebInterface(const TUser* user, TDateTime start, TDateTime end,
                                                       TChartRows rows) {
    // The captured reference is used during this call alone, as UpdateFromWeb runs the function
    // before it returns.
    UpdateFromWeb(user, start, end, [&] { ShowChartRows(std::move(rows)); });
}

void TChartStatisticFrame::UpdateFromWeb(const TUser* user, TDateTime start, TDateTime end,
                                         const std::function<void()>& build) {
    // The line the chart was opened for is shown even if it had been hidden. FVisibility is set
    // too, or the next legend click of a user without edit rights would hide it again.
    if (auto* parameter = dynamic_cast<TParameter*>(FRootObject))
        if (TChartSeries* line = FindSeries(parameter)) {
            line->Active = true;
            FVisibility[line] = true;
        }
    SetPeriod(start, end);
    FUpdateGlow = false;
    build();
    // Follows the build, which has just written the current user of the program into the subtitle.
    SetSubtitle(user);
}

void TChartStatisticFrame::UpdateChartFromAutoreport(TDateTime start, TDateTime end) {
    SetPeriod(start, end);
    if (UpdateEnabled()) FUpdateGlow = true;
    UpdateChart();
    // An automatic report has no author, so the user line that the build wrote is removed.
    SetSubtitle(nullptr);
}

void TChartStatisticFrame::CheckChartExport(const std::string& extension, std::string& format) const {
    // Accepts the extension with or without a dot and in any case: ".PNG" and "png" both give
    // "png". A lone dot stays as it is and fails the format check.
    const std::string ext = LowerCase(extension);
    format = ext.size() > 1 && ext[0] == '.' ? ext.substr(1) : ext;
    // PDF needs no codec here, as it is made from a PNG.
    if (format != "pdf" && !ChartImageCodecExists(format)) throw Exception(Format(_RSChartExportFormatError(), extension));
    // The limits are applied at export, since SetExportSize and the settings file store whatever
    // they are given.
    if (ExportWidth < CChartMinExportSize || ExportWidth > CChartMaxExportSize || ExportHeight < CChartMinExportSize ||
        ExportHeight > CChartMaxExportSize)
        throw Exception(Format(_RSChartExportSizeError(), ExportWidth, ExportHeight, CChartMinExportSize,
                               CChartMaxExportSize));
}

void TChartStatisticFrame::SaveChart(std::string& stream, const std::string& extension) {
    std::string format;
    CheckChartExport(extension, format);
    const bool pdf = format == "pdf";
    // The drawing below lays out the live chart for the export size, so the whole of it stands
    // inside one update.
    FChart.BeginUpdate();
    try {
        std::string image = RenderChartImage(FChart, ExportWidth, ExportHeight, pdf ? "png" : format);
        stream = pdf ? ConvertPNGToPDF(image) : std::move(image);
    } catch (...) {
        // EndUpdate has to balance BeginUpdate on the failing path as well, or the chart would
        // stay locked in its update.
        FChart.EndUpdate();
        throw;
    }
    FChart.EndUpdate();
}

// A picture of the chart as it was when asked for, made once by the first thread that wants it.
struct TChartStatisticFrame::TPicture {
    // What the picture shows: an untouched copy of the chart (drawing lays a copy out anew), the
    // labels' texts and the settings that the drawing reads.
    std::unique_ptr<TChart> Shown;
    // For each line of AllSeries, in that order, whether it has a label and what it says.
    std::vector<std::pair<bool, std::string>> Texts;
    bool ShowLabels = false;
    bool RelativeDateTime = false;
    int Width = 0, Height = 0;
    std::string Format;
    TFormatSettings Settings;
    // Draws and encodes the picture; it owns its own copy of the chart and is dropped after
    // success.
    std::function<std::string()> Make;

    // Guards Made, Bytes and Make. The fields above are filled before the picture is shared and
    // not changed afterwards.
    std::mutex Lock;
    bool Made = false;
    std::string Bytes;

    // Tells whether this picture would come out the same for a new request. The small comparisons
    // stand first and the chart's points last, so most differences are found cheaply.
    bool Shows(const TChart& chart, const std::vector<std::pair<bool, std::string>>& texts, bool showLabels,
               bool relative, int width, int height, const std::string& format, const TFormatSettings& settings) const {
        // Separators, formats and names of days and months can all appear in the picture's texts,
        // so a change of language makes a new one.
        const auto sameSettings = [](const TFormatSettings& a, const TFormatSettings& b) {
            return a.DecimalSeparator == b.DecimalSeparator && a.DateSeparator == b.DateSeparator &&
                   a.TimeSeparator == b.TimeSeparator && a.ShortDateFormat == b.ShortDateFormat &&
                   a.LongTimeFormat == b.LongTimeFormat && a.ShortMonthNames == b.ShortMonthNames &&
                   a.LongMonthNames == b.LongMonthNames && a.ShortDayNames == b.ShortDayNames &&
                   a.LongDayNames == b.LongDayNames;
        };
        return ShowLabels == showLabels && RelativeDateTime == relative && Width == width && Height == height &&
               Format == format && Texts == texts && sameSettings(Settings, settings) && SameChart(*Shown, chart);
    }

    // A failure is not kept: the next request tries again.
    std::string Picture() {
        // Held while the picture is made: a second thread waits and then gets the finished bytes
        // instead of drawing them again.
        std::lock_guard guard(Lock);
        if (!Made) {
            // If this throws, Made stays false and Make stays in place.
            Bytes = Make();
            Made = true;
            // Releases the chart copy, which is no longer needed once the bytes exist.
            Make = nullptr;
        }
        return Bytes;
    }
};

// Returns a function that yields the export's bytes on any thread without touching the frame.
// Everything live is read here, on the caller's thread; equal requests in a row share one picture.
std::function<std::string()> TChartStatisticFrame::ChartImageMaker(const std::string& extension) const {
    std::string format;
    CheckChartExport(extension, format);
    // The labels' texts come from parameters and thresholds: read now; only where they sit
    // depends on the axes that the drawing sets.
    std::vector<std::pair<bool, std::string>> texts;
    for (const TChartSeries* series : FChart.AllSeries()) {
        std::string text;
        const bool has = LabelText(*series, text);
        texts.emplace_back(has, std::move(text));
    }
    const TFormatSettings settings = FormatSettings();
    std::shared_ptr<TPicture> picture = FLastPicture;
    // Compared with the last picture alone, so alternating between two sizes or formats makes each
    // of them anew.
    if (!picture || !picture->Shows(FChart, texts, ShowLabels, RelativeDateTime, ExportWidth, ExportHeight, format,
                                    settings)) {
        picture = std::make_shared<TPicture>();
        // Two copies are taken: this one stays untouched for comparison, the other below is
        // changed by being drawn.
        picture->Shown = CopyChart(FChart);
        picture->Texts = texts;
        picture->ShowLabels = ShowLabels;
        picture->RelativeDateTime = RelativeDateTime;
        picture->Width = ExportWidth;
        picture->Height = ExportHeight;
        picture->Format = format;
        picture->Settings = settings;
        std::shared_ptr<TChart> copy = CopyChart(FChart);
        // The callbacks use a plain pointer because they are stored in that same chart; a shared
        // pointer there would keep the chart alive for good.
        TChart* chart = copy.get();
        copy->OnAfterDraw = [chart, show = ShowLabels, texts = std::move(texts)] {
            const std::vector<TChartSeries*> all = chart->AllSeries();
            PlaceChartLabels(*chart, show, [&](const TChartSeries& series, std::string& text) {
                // The copy has its lines in the same order as the original, so a line's position
                // finds its text.
                const size_t at = size_t(std::find(all.begin(), all.end(), &series) - all.begin());
                if (at >= texts.size() || !texts[at].first) return false;
                text = texts[at].second;
                return true;
            });
        };
        // Without relative time no callback is set and the renderer uses the date-time format.
        if (RelativeDateTime) copy->GetAxisLabel = [chart](double x) { return RelativeAxisLabel(*chart, x); };
        // The copy is held by a shared pointer since std::function requires its captures to be
        // copyable.
        picture->Make = [copy = std::move(copy), width = ExportWidth, height = ExportHeight, format] {
            const bool pdf = format == "pdf";
            std::string image = RenderChartImage(*copy, width, height, pdf ? "png" : format);
            return pdf ? ConvertPNGToPDF(image) : image;
        };
        // Makers handed out earlier share ownership of their own picture and aren't affected by
        // the replacement.
        FLastPicture = picture;
    }
    return [picture = std::move(picture)] { return picture->Picture(); };
}

void TChartStatisticFrame::SaveChart(const std::string& fileName) {
    // The last dot or slash decides: "report.v2.png" gives ".png", while "/a.b/chart" ends its
    // search at the slash and has no extension.
    const size_t dot = fileName.find_last_of("./");
    const std::string extension = dot != std::string::npos && fileName[dot] == '.' ? fileName.substr(dot) : "";
    WriteExportFile(fileName, [&](std::string& bytes) { SaveChart(bytes, extension); });
}

std::string TChartStatisticFrame::SaveChartPopupText() const {
    return Format(_RSChartExportSize(), ExportWidth, ExportHeight);
}

std::string TChartStatisticFrame::DataFrameText() const { return Format(_RSDataFrame(), SpanText(DataFrame)); }

// --- Settings ----------------------------------------------------------------------------------

void TChartStatisticFrame::Restyle() {
    if (FChartPlotted) UpdatePresentation();
}

// For changes that decide which rows or points are taken, and so need a new reading.
void TChartStatisticFrame::Rebuild() {
    if (FChartPlotted) UpdateChart();
}

void TChartStatisticFrame::SettingChanged(TViewSetting setting) {
    switch (setting) {
        case TViewSetting::AutoUpdateMode:
            // The chart counts as not plotted after a switch in either direction, so Restyle and
            // Rebuild wait for the next build.
            FUpdateGlow = false;
            FChartPlotted = false;
            // Entering the mode empties the chart, as from then on the lines are filled by
            // polling; leaving it keeps the points shown.
            if (FAutoUpdateMode) {
                for (TChartSeries* series : FChart.AllSeries()) series->Clear();
                FChart.SubTitle.clear();
                FXValues.clear();
                UpdateDataRange();
            }
            PrepareStatisticViews();
            FHintText.clear();
            return;
        case TViewSetting::RelativeDateTime: return Restyle();
        case TViewSetting::DataTypes: return Rebuild();
        case TViewSetting::Comment: return UpdateFooter();
        // Neither changes what is drawn at this moment: the window length takes effect with the
        // next polled value.
        case TViewSetting::SortOrder:
        case TViewSetting::AutoupdateSlidingFrame: return;
    }
}

// The reading counterpart of ToggleOption; a new option needs a case in both.
bool TChartStatisticFrame::Option(TOption option) const {
    switch (option) {
        case TOption::ShowThresholds: return ShowThresholds;
        case TOption::ShowMinMax: return ShowMinMax;
        case TOption::ShowLabels: return ShowLabels;
        case TOption::RelativeDateTime: return RelativeDateTime;
        case TOption::SkipNulls: return SkipNulls;
        case TOption::RealTimeData: return RealTimeData;
        case TOption::AutomaticStatisticData: return AutomaticStatisticData;
        case TOption::ManualStatisticData: return ManualStatisticData;
        case TOption::VerticalLine: return VerticalLine;
    }
    return false;
}

// Flips one option, reports the change and refreshes as little as it needs. Relative time and the
// data types go through their shared setters instead of being changed here.
void TChartStatisticFrame::ToggleOption(TOption option) {
    switch (option) {
        case TOption::ShowThresholds:
            ShowThresholds = !ShowThresholds;
            Changed(_RSJournalThresholdsChanged);
            return Restyle();
        case TOption::ShowMinMax:
            ShowMinMax = !ShowMinMax;
            Changed(_RSJournalShowMinMaxChanged);
            return Restyle();
        case TOption::ShowLabels:
            ShowLabels = !ShowLabels;
            Changed(_RSJournalShowLabelsChanged);
            return Restyle();
        case TOption::RelativeDateTime: return SetRelativeDateTime(!RelativeDateTime);
        case TOption::SkipNulls:
            SkipNulls = !SkipNulls;
            Changed(_RSJournalSkipNullsChanged);
            // Skipped nulls are left out while reading, so the option can't be applied to points
            // that are already there.
            return Rebuild();
        case TOption::RealTimeData:
            // The three data types are set in one call, with the toggled one negated and the
            // others passed on unchanged.
            return SetDataTypes(!RealTimeData, AutomaticStatisticData, ManualStatisticData);
        case TOption::AutomaticStatisticData:
            return SetDataTypes(RealTimeData, !AutomaticStatisticData, ManualStatisticData);
        case TOption::ManualStatisticData:
            return SetDataTypes(RealTimeData, AutomaticStatisticData, !ManualStatisticData);
        case TOption::VerticalLine:
            VerticalLine = !VerticalLine;
            Changed(_RSJournalVertacalLineChanged);
            // Switching the marker on or off also releases it, so it comes back following the
            // mouse.
            FVerticalLineFixedXValue = std::numeric_limits<double>::quiet_NaN();
            return UpdateVerticalLinePoints();
    }
}

// Both flags change together here and below, which keeps exactly one of them true.
void TChartStatisticFrame::SetYBoundariesAutomatic() {
    YBoundariesAutomatic = true;
    YBoundariesManual = false;
    Changed(_RSJournalYBoundariesAutomaticChanged);
    Restyle();
}

void TChartStatisticFrame::SetYBoundariesManual(double minimum, double maximum) {
    YMinBoundary = minimum;
    YMaxBoundary = maximum;
    YBoundariesAutomatic = false;
    YBoundariesManual = true;
    Changed(_RSJournalYBoundariesManualChanged);
    Restyle();
}

// No refresh is needed: the length is used by the next step backward or forward.
void TChartStatisticFrame::SetDataFrame(int64_t ms) {
    DataFrame = ms;
    Changed(_RSJournalDataFrameChanged);
}

void TChartStatisticFrame::SetExportSize(int32_t width, int32_t height) {
    ExportWidth = width;
    ExportHeight = height;
    Changed(_RSJournalWidthHeightChanged);
}

// The line takes its colour at once; Restyle passes it on to its children and the marker's points.
void TChartStatisticFrame::SetSeriesColor(TChartSeries* series, uint32_t color) {
    if (!series) return;
    series->SetColor(color);
    Changed(_RSJournalSeriesColorChanged);
    Restyle();
}

// Tries out the click first and then decides by permission. With edit rights the new state of all
// lines is remembered; without them each line goes back to its remembered state, and the assertion
// then raises before anything is reported as changed.
void TChartStatisticFrame::ChartClickLegend(TChartSeries* series, bool active) {
    if (series) series->Active = active;
    const bool mayEdit = PermissionAndObjectIfPersistent(TUserPermission::upEditCharts);
    for (const auto& line : FChart.Series) {
        if (mayEdit) FVisibility[line.get()] = line->Active;
        else if (auto it = FVisibility.find(line.get()); it != FVisibility.end()) line->Active = it->second;
    }
    AssertPermissionAndObjectIfPersistent(TUserPermission::upEditCharts);
    Changed(_RSJournalSeriesVisibilityChanged);
    Restyle();
}

// Each entry is the present index of the line to put there: 2, 0, 1 brings the third line to the
// front.
void TChartStatisticFrame::SetSeriesOrder(const std::vector<size_t>& order) {
    AssertPermissionAndObjectIfPersistent(TUserPermission::upEditCharts);
    std::vector<size_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    // A valid order, once sorted, reads 0, 1, 2 and so on, which rules out duplicates and indexes
    // out of range before any line is moved.
    for (size_t i = 0; i < sorted.size(); ++i)
        if (sorted.size() != FChart.Series.size() || sorted[i] != i) throw Exception("Invalid series order");
    // Needed for an empty order, for which the loop above doesn't run.
    if (sorted.size() != FChart.Series.size()) throw Exception("Invalid series order");
    std::vector<std::unique_ptr<TChartSeries>> reordered;
    // Moves the owning pointers, not the lines, so addresses kept in FVisibility stay valid.
    for (size_t index : order) reordered.push_back(std::move(FChart.Series[index]));
    FChart.Series = std::move(reordered);
    Changed(_RSJournalSeriesOrderChanged);
}

// Removes a parameter or calculated line after the user agrees, and returns whether it did. The
// child lines and the marker's points can't be removed this way. After success the series pointer
// must no longer be used.
bool TChartStatisticFrame::RemoveSeries(TChartSeries* series) {
    if (!series || (series->Kind != TChartSeriesKind::Parameter && series->Kind != TChartSeriesKind::StatisticView))
        return false;
    if (!UserInteraction().Confirm(Format(_RSRemoveSeriesPrompt(), series->Title))) return false;
    if (TParameter* parameter = series->Parameter) {
        DeattachParameter(parameter);
        if (FChartPlotted) {
            // Formulas that used the parameter lose a variable, so their lines are computed again;
            // the others keep their points.
            for (auto& view : FStatisticViews)
                if (view->FormulaVariable(parameter->GetGUID())) CalculateStatisticView(view.get());
            PlaceLabels();
            UpdatePresentation();
        }
    } else {
        // Read before the line is removed, as the view is still needed to find and erase its
        // owner's entry.
        TStatisticViewChart* view = series->View;
        DeattachStatisticView(view);
        // The line went first, so no line is left pointing to the view when it is destroyed.
        FStatisticViews.erase(std::remove_if(FStatisticViews.begin(), FStatisticViews.end(),
                                             [&](const auto& v) { return v.get() == view; }),
                              FStatisticViews.end());
    }
    SaveChartStatistic();
    Journal(_RSJournalSeriesDeleted);
    AfterDeattach();
    return true;
}

void TChartStatisticFrame::AddParameters(const std::vector<TParameter*>& parameters) {
    AssertPermissionAndObjectIfPersistent(TUserPermission::upEditCharts);
    // Attaches all of them before the one report and the one build, so that adding ten parameters
    // reads the databases once.
    for (TParameter* parameter : parameters) Attach(parameter);
    Changed(_RSJournalParameterAdded);
    Rebuild();
}

void TChartStatisticFrame::AddStatisticView(std::unique_ptr<TStatisticViewChart> view) {
    AssertPermissionAndObjectIfPersistent(TUserPermission::upEditCharts);
    if (!view) return;
    // Remains valid after the owning pointer is moved into the list below.
    TStatisticViewChart* raw = view.get();
    AttachStatisticView(raw);
    FStatisticViews.push_back(std::move(view));
    // Binds the new formula at once; before the first build Rebuild does nothing and wouldn't do
    // it.
    PrepareStatisticViews();
    Changed(_RSJournalStatisticViewAdded);
    Rebuild();
}

void TChartStatisticFrame::StatisticViewSettingsChanged(TStatisticViewChart* view) {
    // The view already has its line, so this renews the line's title.
    AttachStatisticView(view);
    if (FChartPlotted) {
        // The calculation works on the points already loaded; no rows are read again.
        CalculateStatisticView(view);
        PlaceLabels();
        UpdatePresentation();
    }
    Changed(_RSJournalStatisticViewSettingsChanged);
}

void TChartStatisticFrame::AutoreportSettingsChanged() {
    AssertPermissionAndObjectIfPersistent(TUserPermission::upEditCharts);
    Changed(_RSJournalAutoreportSettingsChanged);
}

// --- Settings file -----------------------------------------------------------------------------

void TChartStatisticFrame::WriteViewSettings(TCustomIniFile& ini) const {
    // The groups are written in this fixed order, which the shared settings and the chart's own
    // keys are interleaved to give.
    WriteBoolKeys(ini, CSection, *this, CLineKeys);
    WriteSettings(ini, CSection, {TViewSetting::DataTypes});
    WriteBoolKeys(ini, CSection, *this, CBoundaryKeys);
    WriteSettings(ini, CSection, {TViewSetting::RelativeDateTime});
    ini.WriteBool(CSection, "VerticalLine", VerticalLine);
    WriteSettings(ini, CSection, {TViewSetting::Comment});
    ini.WriteInteger(CSection, "ExportWidth", ExportWidth);
    ini.WriteInteger(CSection, "ExportHeight", ExportHeight);
    ini.WriteFloat(CSection, "YMinBoundary", YMinBoundary);
    ini.WriteFloat(CSection, "YMaxBoundary", YMaxBoundary);
    WriteSettings(ini, CSection, {TViewSetting::AutoupdateSlidingFrame});
    ini.WriteInt64(CSection, "DataFrame", DataFrame);
    WriteSettings(ini, CSection, {TViewSetting::AutoUpdateMode});
    SaveStatisticViews(ini, FStatisticViews);
    // Sections are numbered in the order of the lines, and that order comes back when they are
    // attached one by one on loading.
    for (size_t n = 0; n < FChart.Series.size(); ++n) {
        const TChartSeries& line = *FChart.Series[n];
        const std::string section = Format("Series%d", n);
        // A line is stored under its parameter's GUID, or its view's for a calculated line;
        // loading tries them in the same order.
        ini.WriteGUID(section, "GUID", line.Parameter ? line.Parameter->GetGUID() : line.View->GUID);
        ini.WriteBool(section, "Active", line.Active);
        // Stored as a signed number with the same bits: 0xFFFF0000 is written as -65536, and the
        // cast on reading turns it back.
        ini.WriteInteger(section, "Color", int32_t(line.Color));
    }
}

// Restores the settings and rebuilds the lines without reading any measurements. Missing keys keep
// the present values.
void TChartStatisticFrame::ReadViewSettings(const TCustomIniFile& ini) {
    ReadSettings(ini, CSection,
                 {TViewSetting::AutoUpdateMode, TViewSetting::DataTypes, TViewSetting::RelativeDateTime,
                  TViewSetting::Comment});
    ExportWidth = ini.ReadInteger(CSection, "ExportWidth", ExportWidth);
    ExportHeight = ini.ReadInteger(CSection, "ExportHeight", ExportHeight);
    const double yMin = ini.ReadFloat(CSection, "YMinBoundary", YMinBoundary);
    const double yMax = ini.ReadFloat(CSection, "YMaxBoundary", YMaxBoundary);
    // Both boundaries are taken or neither, so one unusable number doesn't pair a stored bound
    // with a default one.
    if (std::isfinite(yMin) && std::isfinite(yMax)) {
        YMinBoundary = yMin;
        YMaxBoundary = yMax;
    }
    // The chart takes the stored window as it is.
    AutoupdateSlidingFrame = ini.ReadInt64(CSection, "AutoupdateSlidingFrame", AutoupdateSlidingFrame);
    DataFrame = ini.ReadInt64(CSection, "DataFrame", DataFrame);
    ReadBoolKeys(ini, CSection, *this, CLineKeys);
    ReadBoolKeys(ini, CSection, *this, CBoundaryKeys);
    // One radio group: exactly one of the two holds.
    if (YBoundariesAutomatic == YBoundariesManual) {
        YBoundariesAutomatic = true;
        YBoundariesManual = false;
    }
    VerticalLine = ini.ReadBool(CSection, "VerticalLine", VerticalLine);
    // Views come before the lines, because the line sections below refer to them by GUID.
    LoadStatisticViews(ini, FStatisticViews);
    ForEachStoredObject(ini, "Series", [&](const std::string& section, const TGUID& guid) {
        TChartSeries* line = nullptr;
        // The GUID is looked for among the parameters first and then among the calculated views.
        if (TParameter* parameter = FindParameterByGUID(guid)) {
            line = AttachParameter(parameter);
        } else {
            for (auto& view : FStatisticViews)
                if (view->GUID == guid) {
                    line = AttachStatisticView(view.get());
                    break;
                }
        }
        // An object that no longer exists loses its line, and the rest still load.
        if (!line) return;
        line->Active = ini.ReadBool(section, "Active", line->Active);
        // Attaching recorded the default state, so the stored one replaces it here.
        FVisibility[line] = line->Active;
        line->SetColor(uint32_t(ini.ReadInteger(section, "Color", int32_t(line->Color))));
    });
    // Runs after all lines exist, since a formula may use a parameter whose section came last.
    PrepareStatisticViews();
}

// Applies the loaded options to the still empty lines; Restyle wouldn't, as nothing has been
// plotted yet.
void TChartStatisticFrame::ViewSettingsLoaded() { UpdatePresentation(); }

// --- Start-up restore --------------------------------------------------------------------------

void RestoreChartStatisticFrames() { RestoreStatisticViewFrames<TChartStatisticFrame>(); }

}  // namespace varno
