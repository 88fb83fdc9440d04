// The chart view: lines built from stored rows and from polls, thresholds, extremes, labels,
// marker, axis formats, its settings file and restore, and its PNG, JPG and PDF exports.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "acquisition/StatisticQueryUnit.h"
#include "core/FormatSettingsUnit.h"
#include "core/IniFilesUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "core/UserInteractionUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/ThresholdUnit.h"
#include "model/UsersUnit.h"
#include "tests/views/ViewsTestSupport.h"
#include "views/ChartRendererUnit.h"
#include "views/ChartStatisticFrameUnit.h"
#include "views/TableExportUnit.h"

namespace varno::test {
namespace {

namespace fs = std::filesystem;

// Says yes to every confirmation while it lives.
class TAgreeing : public THeadlessUserInteraction {
public:
    // Constructing the object is enough to answer yes: it registers itself as the interaction, and
    // the destructor clears the registration instead of putting an earlier one back. It has to be
    // alive while the asking call runs, so tests declare it just before RemoveSeries.
    TAgreeing() { SetUserInteraction(this); }
    ~TAgreeing() override { SetUserInteraction(nullptr); }
    bool Confirm(const std::string&) override { return true; }
};

// Two devices with one parameter each. The humidity has one decimal and the temperature two, so
// 41.26 is read as 41.3 and -3.456 as -3.46. The tests rely on these decimals in expected values,
// label texts and axis formats.
class ChartStatisticFrameTest : public TGridFixture {
protected:
    void SetUp() override {
        TGridFixture::SetUp();
        RegisterChartStatisticFrameStrings();
        FWarm = AddDevice("Тёплый цех", "Влажность", 1, &FHumidity);
        FCold = AddDevice("Холодный цех", "Температура", 2, &FTemperature);
        // 08:00 local time on 1 January 2024, the origin of the stored times below. The fixture's
        // clock stands at 12:00 the same day, so rows near FT0 fall into the period that a new
        // chart shows, which is that whole day.
        FT0 = LocalMs(2024, 1, 1, 8, 0, 0);
    }
    // A persistent chart of both parameters over 1 January 2024.
    std::unique_ptr<TChartStatisticFrame> TwoLines() {
        auto chart = std::make_unique<TChartStatisticFrame>(true);
        chart->Attach(FHumidity);
        chart->Attach(FTemperature);
        return chart;
    }
    static std::vector<double> Ys(const TChartSeries& s) { return s.Points.Y; }
    // Both lines' rows of every source, with nulls, rounded on reading.
    void SeedBothLines() {
        // The second number of a row is its source: 0 is real-time data and 2 is manual data,
        // which leaves 1 for automatic statistics. The text NULL makes a null point. The two lines
        // share only the time FT0 + 2000, so together they have six different times.
        Seed(FWarm, FHumidity,
             {{FT0, 0, "41.26"}, {FT0 + 1000, 1, "NULL"}, {FT0 + 2000, 2, "43"}, {FT0 + 3000, 0, "44.04"}});
        Seed(FCold, FTemperature, {{FT0 + 500, 1, "-3.456"}, {FT0 + 2000, 0, "NULL"}, {FT0 + 4000, 0, "-4"}});
    }

    TPlayedDevice* FWarm = nullptr;
    TPlayedDevice* FCold = nullptr;
    TMeasuredDoubleParameter* FHumidity = nullptr;
    TMeasuredDoubleParameter* FTemperature = nullptr;
    int64_t FT0 = 0;
};

// The lengths are in milliseconds: 21600000 is 6 hours for the sliding window and 86400000 is 24
// hours for the step of the period. The comment starts as one blank, not as an empty text, and the
// update button glows because nothing has been built yet.
TEST_F(ChartStatisticFrameTest, NewViewHasTheDefaultsAndPaletteColours) {
    auto chart = TwoLines();
    EXPECT_EQ(chart->Caption(), "График");
    EXPECT_EQ(chart->Chart().Title, "График");
    EXPECT_EQ(chart->ExportWidth, 1280);
    EXPECT_EQ(chart->ExportHeight, 1024);
    EXPECT_EQ(chart->AutoupdateSlidingFrame, 21600000);
    EXPECT_EQ(chart->DataFrame, 86400000);
    EXPECT_EQ(chart->Comment, " ");
    EXPECT_TRUE(chart->UpdateGlow());
    ASSERT_EQ(chart->ParametersSeries().size(), 2u);
    EXPECT_EQ(chart->ParametersSeries()[0]->Color, 0xFFFF0000u);
    EXPECT_EQ(chart->ParametersSeries()[1]->Color, 0xFF0000FFu);
    EXPECT_EQ(chart->ParametersSeries()[0]->Title, "Тёплый цех/Влажность");
    // The 33rd line starts the palette over.
    TChartStatisticFrame many(true);
    std::vector<TMeasuredDoubleParameter*> added;
    // The palette has 32 colours. Index 31 takes the last one, and index 32 takes entry 32 % 32 =
    // 0, the red of the first line.
    for (int i = 0; i < 33; ++i) added.push_back(FWarm->AddDouble(FWarm->Channels[0].get(), Format("P%d", i), 0));
    for (auto* p : added) many.Attach(p);
    EXPECT_EQ(many.ParametersSeries()[31]->Color, 0xFFFFB6C1u);
    EXPECT_EQ(many.ParametersSeries()[32]->Color, 0xFFFF0000u);
}

// After the first build the options are switched one by one with ToggleOption. No UpdateChart
// follows, because ToggleOption rebuilds the lines and writes the settings file itself. The
// switches add up, so each expected count depends on the ones before it.
TEST_F(ChartStatisticFrameTest, BuildKeepsTheChosenSourcesRoundsAndMarksNulls) {
    Seed(FWarm, FHumidity,
         {{FT0, 0, "41.26"}, {FT0 + 1000, 1, "NULL"}, {FT0 + 2000, 2, "43"}, {FT0 + 3000, 0, "44.04"}});
    Seed(FCold, FTemperature, {{FT0 + 500, 1, "-3.456"}});
    auto chart = TwoLines();
    chart->UpdateSpeedButtonClick();
    EXPECT_TRUE(chart->ChartPlotted());
    EXPECT_FALSE(chart->UpdateGlow());
    const TChartSeries& humidity = *chart->ParametersSeries()[0];
    // 41.26 rounded to the humidity's one decimal. The exact comparison holds because rounding
    // gives the same double as the literal 41.3.
    EXPECT_EQ(Ys(humidity)[0], 41.3);
    EXPECT_EQ(humidity.Points.Null, (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(Ys(*chart->ParametersSeries()[1]), (std::vector<double>{-3.46}));
    // Timestamps of both lines, whole seconds on X.
    EXPECT_EQ(chart->XValues(), (std::vector<int64_t>{FT0, FT0 + 500, FT0 + 1000, FT0 + 2000, FT0 + 3000}));
    // The stored row is at FT0 + 500, yet its point lies at FT0 + 1000: half a second goes up to
    // the next whole second on X, while XValues keeps the 500 milliseconds.
    EXPECT_EQ(chart->ParametersSeries()[1]->Points.X[0], UnixMsToDateTime(FT0 + 1000));
    // The subtitle names the whole chosen period, from midnight to the last second of the day, and
    // not the few seconds that hold rows.
    EXPECT_EQ(chart->Chart().SubTitle,
              (std::vector<std::string>{"01.01.2024 00:00:00 - 01.01.2024 23:59:59"}));

    chart->ToggleOption(TChartStatisticFrame::TOption::SkipNulls);
    // Four rows less the null one. The reference taken before the rebuild stays valid, since a
    // rebuild refills the points of the same series object.
    EXPECT_EQ(humidity.Count(), 3);
    chart->ToggleOption(TChartStatisticFrame::TOption::RealTimeData);
    // Without source 0 the values 41.3 and 44 go. The null of source 1 is already left out by
    // SkipNulls, so only the manual 43 remains, and switching off the manual data next empties the
    // line.
    EXPECT_EQ(Ys(humidity), (std::vector<double>{43.0}));
    chart->ToggleOption(TChartStatisticFrame::TOption::ManualStatisticData);
    EXPECT_EQ(humidity.Count(), 0);
    chart->ToggleOption(TChartStatisticFrame::TOption::AutomaticStatisticData);
    // With all three sources off no row can qualify, so the hint asks for the options to be
    // adjusted.
    EXPECT_EQ(chart->HintText(), _RSChartAdjustOptionsHint());
    // Read from disk with no explicit save before it, which shows that toggling stores the
    // options. Switches are written as 0 and 1.
    TMemIniFile saved(chart->ConfigFile());
    EXPECT_EQ(saved.ReadString("ChartStatisticFrame", "RealTimeData", ""), "0");
    EXPECT_EQ(saved.ReadString("ChartStatisticFrame", "SkipNulls", ""), "1");
}

// A period of ten years: with more stored points than a chart holds the build stops at the bound with
// the bound in its message and leaves the chart as it was; with a few rows it is drawn; a chart
// of no line is drawn too.
TEST_F(ChartStatisticFrameTest, TenYearsOfTooManyPointsAreRefusedAtTheBound) {
    const int64_t start = LocalMs(2015, 1, 1, 0, 0, 0);
    // Integer division rounds the step down, so the last of the CChartMaxPoints + 1 rows, at start
    // + CChartMaxPoints * step, still lies before 2025. The whole series is therefore inside the
    // period and exceeds the bound by exactly one row.
    const int64_t step = (LocalMs(2025, 1, 1, 0, 0, 0) - start) / (CChartMaxPoints + 1);
    SeedSeries(FWarm, FHumidity, start, CChartMaxPoints + 1, step, "i % 100");
    Seed(FCold, FTemperature, {{start + 1000, 0, "-3"}, {LocalMs(2024, 12, 31, 0, 0, 0), 0, "4"}});
    const TDateTime from = UnixMsToDateTime(start), to = UnixMsToDateTime(LocalMs(2025, 1, 1, 0, 0, 0));

    TChartStatisticFrame many(false);
    many.Attach(FHumidity);
    try {
        many.UpdateChartFromWebInterface(nullptr, from, to);
        // Reached only if no exception came. ADD_FAILURE records the failure without leaving the
        // test, so the checks below still run.
        ADD_FAILURE() << "built " << many.ParametersSeries()[0]->Count() << " points";
    } catch (const Exception& error) {
        EXPECT_EQ(std::string(error.what()), Format(_RSChartTooManyPoints(), CChartMaxPoints));
    }
    EXPECT_FALSE(many.ChartPlotted());
    // The refusal leaves no partial line behind: the points read up to the bound are not shown,
    // and the chart still counts as not plotted.
    EXPECT_EQ(many.ParametersSeries()[0]->Count(), 0);

    // Read away from the main thread, the rows stop at the bound.
    try {
        // The second pair of parentheses runs the reader. ChartRowsReader only prepares it, and
        // the rows are read when it is called.
        many.ChartRowsReader(".png", from, to)();
        ADD_FAILURE() << "read past the bound";
    } catch (const Exception& error) {
        EXPECT_EQ(std::string(error.what()), Format(_RSChartTooManyPoints(), CChartMaxPoints));
    }

    // A device's period may promise few rows: read on the main thread, they stop at the bound too.
    FWarm->PollPeriod = LocalMs(2025, 1, 1, 0, 0, 0) - start;
    // With a poll period as long as the whole ten years the device promises about one row. An
    // empty reader tells the caller to let UpdateChartFromWebInterface read on the main thread.
    // The promise is only an estimate, so the bound has to be enforced during that read as well.
    EXPECT_FALSE(many.ChartRowsReader(".png", from, to));
    try {
        many.UpdateChartFromWebInterface(nullptr, from, to);
        ADD_FAILURE() << "read past the bound";
    } catch (const Exception& error) {
        EXPECT_EQ(std::string(error.what()), Format(_RSChartTooManyPoints(), CChartMaxPoints));
    }
    EXPECT_FALSE(many.ChartPlotted());

    TChartStatisticFrame few(false);
    few.Attach(FTemperature);
    few.UpdateChartFromWebInterface(nullptr, from, to);
    // The length of the period is no obstacle in itself. Two rows nearly ten years apart make an
    // ordinary line of two points.
    EXPECT_EQ(Ys(*few.ParametersSeries()[0]), (std::vector<double>{-3, 4}));

    TChartStatisticFrame none(true);
    none.UpdateChartFromWebInterface(nullptr, from, to);
    EXPECT_TRUE(none.ParametersSeries().empty());
    const std::string png = none.ChartImageMaker(".png")();
    // A PNG begins with the byte 0x89 followed by the letters PNG, so the comparison starts at
    // index 1.
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

// The web's build reads the rows on another thread and shows them on the main thread: the same
// lines, times, subtitle, hint and picture as the build that reads them on the main thread, for
// the sources and nulls the view keeps or leaves out.
TEST_F(ChartStatisticFrameTest, RowsReadOnAnotherThreadBuildTheSameChart) {
    SeedBothLines();
    const TDateTime from = UnixMsToDateTime(FT0 - 1000), to = UnixMsToDateTime(FT0 + 10000);
    // ManualStatisticData keeps its default, on, in each case. The last case therefore leaves only
    // the humidity's 43 from source 2, and the temperature line, which has rows of sources 0 and
    // 1, comes out empty.
    const struct {
        bool SkipNulls, RealTime, Automatic;
    } cases[] = {{false, true, true}, {true, true, true}, {false, false, true}, {false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Format("skip nulls %d, real time %d, automatic %d", c.SkipNulls, c.RealTime, c.Automatic));
        auto here = TwoLines(), there = TwoLines();
        for (TChartStatisticFrame* chart : {here.get(), there.get()}) {
            // The options are set as plain fields. ToggleOption would build the chart at once, and
            // the comparison would no longer start from two charts that were not built.
            chart->SkipNulls = c.SkipNulls;
            chart->RealTimeData = c.RealTime;
            chart->AutomaticStatisticData = c.Automatic;
        }
        here->UpdateChartFromWebInterface(nullptr, from, to);
        const auto read = there->ChartRowsReader(".png", from, to);
        TChartStatisticFrame::TChartRows rows;
        // The reader is made on the main thread and only run on the other one. Joining before the
        // rows are used means that no two threads touch them at the same time.
        std::thread([&] { rows = read(); }).join();
        // The rows are moved into the chart on the main thread, where the lines are changed. After
        // this call the local variable is not to be used again.
        there->UpdateChartFromWebInterface(nullptr, from, to, std::move(rows));
        EXPECT_TRUE(there->ChartPlotted());
        EXPECT_EQ(there->XValues(), here->XValues());
        for (size_t i = 0; i < 2; ++i) {
            const TLineSeriesPoints& a = there->ParametersSeries()[i]->Points;
            const TLineSeriesPoints& b = here->ParametersSeries()[i]->Points;
            EXPECT_EQ(a.X, b.X);
            EXPECT_EQ(a.Y, b.Y);
            EXPECT_EQ(a.Null, b.Null);
        }
        EXPECT_EQ(there->Chart().SubTitle, here->Chart().SubTitle);
        EXPECT_EQ(there->HintText(), here->HintText());
        // Compared inside EXPECT_TRUE, since EXPECT_EQ would print the binary contents of both
        // pictures when they differ.
        EXPECT_TRUE(there->ChartImageMaker(".png")() == here->ChartImageMaker(".png")());
    }
    // The picture's checks come before anything is read.
    EXPECT_THROW(TwoLines()->ChartRowsReader(".gif", from, to), Exception);
}

// A web build reads few rows on the main thread over the devices' open connections, and many on
// another thread from connections of their own, by the rows the devices' periods let the period
// hold up to their last polls: the same picture either way.
TEST_F(ChartStatisticFrameTest, RowsReadHereOrElsewhereDrawTheSamePicture) {
    SeedBothLines();
    const TDateTime from = UnixMsToDateTime(FT0 - 1000), to = UnixMsToDateTime(FT0 + 100000);
    // The period ends 100 s after the first row. Polls each second promise about 100 rows a device
    // and are read here; polls each millisecond promise about 100 000 and are read elsewhere. A
    // last poll at FT0 + 5000 cuts the latter to about 5 000, which is again few, while FT0 +
    // 50000 leaves about 50 000. A last poll of 0 does not shorten the period, and without a poll
    // period nothing can be estimated, so the rows are read elsewhere.
    const struct {
        const char* Name;
        int64_t PollPeriod, LastPoll;
        bool Here;
    } cases[] = {
        {"no poll period", 0, 0, false},
        {"few rows", 1000, 0, true},
        {"many rows", 1, 0, false},
        {"a live period of some rows", 1, FT0 + 5000, true},
        {"a live period of many rows", 1, FT0 + 50000, false},
    };
    std::string first;
    std::vector<int64_t> times;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The devices belong to the fixture and keep what the previous case set, so both values
        // are written again in each case.
        for (TPlayedDevice* device : {FWarm, FCold}) {
            device->PollPeriod = c.PollPeriod;
            device->LastPoll = c.LastPoll;
        }
        auto chart = TwoLines();
        const auto read = chart->ChartRowsReader(".png", from, to);
        // An empty reader means that the caller must let the chart read on the main thread. A
        // filled one has to be run and its rows handed over.
        EXPECT_EQ(!read, c.Here);
        if (read) {
            TChartStatisticFrame::TChartRows rows;
            std::thread([&] { rows = read(); }).join();
            chart->UpdateChartFromWebInterface(nullptr, from, to, std::move(rows));
        } else {
            chart->UpdateChartFromWebInterface(nullptr, from, to);
        }
        const std::string png = chart->ChartImageMaker(".png")();
        // The first case supplies the reference picture and times, and the later ones must match
        // it. Its six times are FT0 plus 0, 500, 1000, 2000, 3000 and 4000 ms; both lines have a
        // row at 2000, which counts once.
        if (first.empty()) {
            first = png;
            times = chart->XValues();
            EXPECT_EQ(times.size(), 6u);
        }
        EXPECT_EQ(chart->XValues(), times);
        EXPECT_TRUE(png == first);
    }

    // A period that reaches far before the first row stored in it holds rows from that row on
    // only: an hour of one-second polls before rows of some seconds is read here, as the rows of
    // a new database's last hour are; without a row in the period there is nothing to read.
    const struct {
        // With polls each second the estimate counts from the first stored row. Both early starts
        // leave about 100 rows up to FT0 + 100000, whereas an end a day after FT0 leaves about 86
        // 400 and is read elsewhere. Times is the number of different times expected, 0 when the
        // period ends before the first row.
        const char* Name;
        TDateTime From, To;
        bool Here;
        size_t Times;
    } periods[] = {
        {"an hour before the rows", UnixMsToDateTime(FT0 - 3600000), to, true, 6},
        {"a day before the rows", UnixMsToDateTime(FT0 - 86400000), to, true, 6},
        {"a day before no row", UnixMsToDateTime(FT0 - 86400000), UnixMsToDateTime(FT0 - 1000), true, 0},
        {"a day reaching past many rows", UnixMsToDateTime(FT0 - 86400000), UnixMsToDateTime(FT0 + 86400000),
         false, 6},
    };
    for (const auto& c : periods) {
        SCOPED_TRACE(c.Name);
        for (TPlayedDevice* device : {FWarm, FCold}) {
            device->PollPeriod = 1000;
            device->LastPoll = 0;
        }
        auto chart = TwoLines();
        bool here = false;
        // Given the address of a flag, the call returns a reader even for few rows and reports
        // through the flag where it should run. Without that address the same case yields an empty
        // reader, as the check two lines further down shows.
        const auto read = chart->ChartRowsReader(".png", c.From, c.To, &here);
        ASSERT_TRUE(read);
        EXPECT_EQ(here, c.Here);
        EXPECT_EQ(!chart->ChartRowsReader(".png", c.From, c.To), c.Here);
        TChartStatisticFrame::TChartRows rows;
        // Either way the rows come from the same reader; only the thread that runs it differs. The
        // build below then takes them as rows already read.
        if (here)
            rows = read();
        else
            std::thread([&] { rows = read(); }).join();
        chart->UpdateChartFromWebInterface(nullptr, c.From, c.To, std::move(rows));
        EXPECT_EQ(chart->XValues().size(), c.Times);
    }
}

// The subtitle is composed again by SetSubtitle after the build. A user adds a second line with
// the name and the fixture clock's time, and the first line says that the period holds no data.
TEST_F(ChartStatisticFrameTest, EmptyPeriodSaysSoAndNamesTheUser) {
    auto chart = TwoLines();
    chart->SetSubtitle(nullptr);
    // Start and end are the same midnight. The period still covers the full day, since the times
    // of day are kept apart from the dates and run from 00:00:00 to 23:59:59.
    chart->StartDate = chart->EndDate = std::floor(UnixMsToDateTime(LocalMs(2024, 3, 1, 0, 0, 0)));
    chart->UpdateChart();
    EXPECT_EQ(chart->HintText(), "");  // the maker's download hint is for its instruments only
    TUser user;
    user.Name = "Иванов";
    chart->SetSubtitle(&user);
    EXPECT_EQ(chart->Chart().SubTitle,
              (std::vector<std::string>{"нет данных за выбранный период 01.03.2024 00:00:00 - 01.03.2024 23:59:59",
                                        "отчёт сформирован пользователем Иванов 01.01.2024 12:00:00"}));
}

// The humidity has rows only from FT0 to FT0 + 60 s, while the temperature reaches from 60 s
// before FT0 to 120 s after it. The helper lines of the humidity must span the wider range of the
// whole chart, not that of their own line.
TEST_F(ChartStatisticFrameTest, ThresholdAndExtremeLinesSpanTheDataRange) {
    auto threshold = std::make_unique<TDoubleThreshold>(FHumidity);
    threshold->Value = 42;
    threshold->Direction = TThresholdDirection::Up;
    // The parameter takes ownership of the threshold, and the chart gets at it through the
    // parameter. It is added before the build that is expected to draw it.
    FHumidity->Thresholds.push_back(std::move(threshold));
    Seed(FWarm, FHumidity, {{FT0, 0, "41"}, {FT0 + 60000, 0, "45"}});
    Seed(FCold, FTemperature, {{FT0 - 60000, 0, "5"}, {FT0 + 120000, 0, "5"}});
    auto chart = std::make_unique<TChartStatisticFrame>(true);
    chart->Attach(FTemperature);
    chart->Attach(FHumidity);
    chart->ShowThresholds = chart->ShowMinMax = chart->ShowLabels = true;
    chart->UpdateChart();
    TChartSeries& humidity = *chart->FindSeries(FHumidity);
    TChartSeries& temperature = *chart->FindSeries(FTemperature);
    // Equal values: no threshold, minimum or maximum points.
    for (auto& child : temperature.Children) EXPECT_EQ(child->Count(), 0) << child->Name;
    TChartSeries* max = humidity.Child("MaxFastLineSeries");
    TChartSeries* min = humidity.Child("MinFastLineSeries");
    // Child looks a helper line up by its name. The assertion stops the test when one is absent,
    // as the pointers are dereferenced right after.
    ASSERT_TRUE(max && min);
    // Two points are enough for a horizontal line: one at the chart's first time and one at its
    // last, both with the same value.
    EXPECT_EQ(max->Points.X, (std::vector<double>{UnixMsToDateTime(FT0 - 60000), UnixMsToDateTime(FT0 + 120000)}));
    EXPECT_EQ(Ys(*max), (std::vector<double>{45, 45}));
    EXPECT_EQ(Ys(*min), (std::vector<double>{41, 41}));
    // The threshold's line is the first child. Its value 42 lies between the minimum 41 and the
    // maximum 45, so the three helper lines cannot be mistaken for each other.
    EXPECT_EQ(Ys(*humidity.Children[0]), (std::vector<double>{42, 42}));
    EXPECT_TRUE(humidity.Children[0]->Active);
    EXPECT_EQ(humidity.Children[0]->Pen, TChartPenStyle::Dot);
    EXPECT_EQ(max->Pen, TChartPenStyle::Dash);
    EXPECT_EQ(max->Color, humidity.Color);
    // Labels: line title at its last point, extremes at their left ends with the parameter's decimals.
    EXPECT_TRUE(humidity.Label.Visible);
    EXPECT_EQ(humidity.Label.Text, "Тёплый цех/Влажность");
    // The title sits at the humidity's own last point, FT0 + 60 s, and not at the end of the chart
    // 60 s later. The extremes are labelled at the chart's left end instead.
    EXPECT_EQ(humidity.Label.X, UnixMsToDateTime(FT0 + 60000));
    EXPECT_EQ(max->Label.Text, "45.0");
    EXPECT_EQ(max->Label.X, UnixMsToDateTime(FT0 - 60000));
    EXPECT_EQ(humidity.Children[0]->Label.Text, humidity.Children[0]->Threshold->GetChartLabel());
    // Hiding the line hides its children.
    chart->ChartClickLegend(&humidity, false);
    EXPECT_FALSE(max->Active);
    EXPECT_FALSE(humidity.Children[0]->Active);
    EXPECT_FALSE(humidity.Label.Visible);
}

TEST_F(ChartStatisticFrameTest, AxisFormatsFollowDecimalsRangeAndRelativeTime) {
    auto chart = TwoLines();
    // Two optional decimals, as the temperature has; the humidity alone would need only one.
    EXPECT_EQ(chart->Chart().LeftAxis.ValueFormat, "0.##");
    struct TCase {
        int64_t Span;
        const char* Format;
    };
    // The formats by range, from stored rows.
    for (const TCase c : {TCase{15 * 86400000LL, "(dd.mm) hh:mm"}, TCase{2 * 86400000LL, "(dd) hh:mm"},
                          TCase{3600000, "hh:mm:ss"}}) {
        TChartStatisticFrame view(true);
        view.Attach(FTemperature);
        // The remainder shifts each case by some seconds: 15 days give 1 s, 2 days give 2 s and
        // one hour gives 5 s, so the cases start at 08:00:01, 08:00:02 and 08:00:05.
        const int64_t start = FT0 + (c.Span % 7) * 1000;  // distinct rows per case
        Seed(FCold, FTemperature, {{start, 0, "1"}, {start + c.Span, 0, "2"}});
        // The dates are cut to midnight because a chart's period is made of whole days plus times
        // of day. The last row falls on the end date, which is included.
        view.StartDate = std::floor(UnixMsToDateTime(start));
        view.EndDate = std::floor(UnixMsToDateTime(start + c.Span));
        view.UpdateChart();
        EXPECT_EQ(view.Chart().BottomAxis.DateTimeFormat, c.Format);
        if (c.Span == 2 * 86400000LL) {
            // In this pattern mm after hh stands for minutes, not for the month, and the seconds
            // are dropped: 08:00:02 is shown as 08:00.
            EXPECT_EQ(FormatDateTime(c.Format, UnixMsToDateTime(start)), "(01) 08:00");
            // Three days after the start lies one day past the last row. Absolute time gives no
            // label there. Relative time does, and its hours run on past 24: three days are
            // 72:00:00. The next check is 3725 s = 3600 + 2 * 60 + 5.
            EXPECT_EQ(view.BottomAxisLabel(UnixMsToDateTime(start + 3 * 86400000LL)), "");
            view.RelativeDateTime = true;
            EXPECT_EQ(view.BottomAxisLabel(UnixMsToDateTime(start + 3 * 86400000LL)), "72:00:00");
            EXPECT_EQ(view.BottomAxisLabel(UnixMsToDateTime(start + 3725000)), "01:02:05");
        }
        // Clean the device for the next case.
        FCold->Store().FDConnection().ExecSQL("DELETE FROM STATISTIC");
    }
}

TEST_F(ChartStatisticFrameTest, RelativeTimePutsTheBottomLabelsAtThePoints) {
    TChartStatisticFrame view(true);
    view.Attach(FTemperature);
    // The gaps of 7 and 43 minutes are uneven on purpose of the check: labels at even steps could
    // not fall on all three points.
    const std::vector<int64_t> times{FT0, FT0 + 7 * 60000, FT0 + 50 * 60000};
    Seed(FCold, FTemperature, {{times[0], 0, "1"}, {times[1], 0, "3"}, {times[2], 0, "2"}});
    view.StartDate = std::floor(UnixMsToDateTime(FT0));
    view.EndDate = view.StartDate + 1;
    view.UpdateChart();
    // The renderer asks for the text of every label it places (first for a measure at the minimum).
    auto render = [&] {
        std::vector<double> asked;
        // The axis callback is replaced by one that notes each position and passes it on. The
        // original must be put back before the lambda ends, because the replacement holds
        // references to its local variables.
        const auto original = view.Chart().GetAxisLabel;
        view.Chart().GetAxisLabel = [&](double x) {
            asked.push_back(x);
            return original(x);
        };
        RenderChartImage(view.Chart(), 1200, 600, "png");
        view.Chart().GetAxisLabel = original;
        // The first request only measures the width of a text at the minimum and places no label,
        // so it is removed before the comparison.
        if (!asked.empty()) asked.erase(asked.begin());
        return asked;
    };
    std::vector<double> points;
    for (int64_t t : times) points.push_back(UnixMsToDateTime(t));
    EXPECT_NE(render(), points);  // absolute time: labels at round times
    view.ToggleOption(TChartStatisticFrame::TOption::RelativeDateTime);
    EXPECT_TRUE(view.Chart().BottomAxis.LabelsAtPoints);
    // An exact comparison: the labels stand at the X values of the points themselves, not at
    // rounded positions near them. The text then counts from the first point, so the second one
    // reads 00:07:00.
    EXPECT_EQ(render(), points);
    EXPECT_EQ(view.BottomAxisLabel(points[1]), "00:07:00");
}

// One separator has to reach four places that make their own texts: the labels of the extremes,
// the label of the threshold, the mark at the marker and the numbers of the left axis. The comma
// is set before the build, since label texts are made then.
TEST_F(ChartStatisticFrameTest, LabelsAndMarksUseTheLanguagesDecimalSeparator) {
    TFormatSettings comma = FormatSettings();
    comma.DecimalSeparator = ',';
    SetFormatSettings(comma);
    auto threshold = std::make_unique<TDoubleThreshold>(FHumidity);
    threshold->Value = 42.5;
    threshold->Direction = TThresholdDirection::Up;
    FHumidity->Thresholds.push_back(std::move(threshold));
    Seed(FWarm, FHumidity, {{FT0, 0, "41"}, {FT0 + 60000, 0, "45"}, {FT0 + 120000, 0, "43.5"}});
    auto chart = std::make_unique<TChartStatisticFrame>(true);
    chart->Attach(FHumidity);
    chart->ShowMinMax = chart->ShowLabels = chart->ShowThresholds = true;
    chart->UpdateChart();
    // With the variable set to a path, the picture is also written there for looking at. Without
    // it nothing is written, and the checks are the same in both cases.
    if (const char* keep = std::getenv("VARNO_KEEP_CHART_SEPARATOR")) {
        std::ofstream(keep, std::ios::binary) << RenderChartImage(chart->Chart(), 1000, 600, "png");
    }
    TChartSeries& humidity = *chart->FindSeries(FHumidity);
    EXPECT_EQ(humidity.Child("MaxFastLineSeries")->Label.Text, "45,0");
    EXPECT_EQ(humidity.Child("MinFastLineSeries")->Label.Text, "41,0");
    TChart& c = chart->Chart();
    // The ends of the axis in pixels are normally a result of drawing. Setting them by hand gives
    // the mouse position a known meaning: 100 is the first point and 1100 the last, so moving to
    // 1100 marks the value 43.5.
    c.BottomAxis.IStartPos = 100;
    c.BottomAxis.IEndPos = 1100;
    chart->ToggleOption(TChartStatisticFrame::TOption::VerticalLine);
    chart->ChartMouseMove(1100);
    ASSERT_EQ(c.PointSeries.Count(), 1);
    EXPECT_EQ(c.PointSeries.Marks[0], "43,5");
    EXPECT_EQ(humidity.Children[0]->Label.Text, humidity.Children[0]->Threshold->GetChartLabel());
    EXPECT_NE(humidity.Children[0]->Label.Text.find("42,5"), std::string::npos) << humidity.Children[0]->Label.Text;
    // The left axis: "0.#" patterns keep their meaning, the separator is the language's.
    EXPECT_EQ(FormatFloatPattern("0.00", 14), "14,00");
    EXPECT_EQ(FormatFloatPattern("0.##", 12.5), "12,5");
    EXPECT_EQ(FormatFloatPattern("0.##", 12), "12");
    // A pattern without digits after the point rounds to a whole number and leaves no separator at
    // the end, so -3.4 becomes -3.
    EXPECT_EQ(FormatFloatPattern("0.", -3.4), "-3");
}

// In automatic mode the points come from the device's polls and not from stored rows. Each poll
// appends to the parameter's line and to the calculated view, and points older than the sliding
// window leave at the front.
TEST_F(ChartStatisticFrameTest, AutoUpdateSlidesTheWindowAndComputesViews) {
    auto chart = std::make_unique<TChartStatisticFrame>(true);
    chart->Attach(FWarm);
    auto view = std::make_unique<TStatisticDoubleViewChart>();
    view->Caption = "Удвоенная";
    // A formula knows its inputs only by short names, and this list ties each name to a
    // parameter's GUID. The view is computed from the values shown on the chart.
    view->Variables = {{"X1", FHumidity->GetGUID()}};
    view->Formula = "X1*2";
    view->Decimal = 1;
    // The plain pointer is taken before ownership moves to the chart. It serves as the key for
    // finding the view's line and is valid as long as the chart keeps the view.
    TStatisticDoubleViewChart* raw = view.get();
    chart->AddStatisticView(std::move(view));
    ASSERT_NE(chart->FindSeries(raw), nullptr);
    chart->SetAutoUpdateMode(true);
    EXPECT_FALSE(chart->UpdateEnabled());
    // Plays one finished poll: time, value and error are put on the device and parameter first,
    // and Update comes last because the chart reads them at that moment.
    auto poll = [&](int64_t t, double value, bool error = false) {
        FWarm->Poll(t);
        FWarm->LastPoll = t;
        FHumidity->Value = value;
        FHumidity->Error = error;
        chart->Update(FWarm);
    };
    TChartSeries& line = *chart->FindSeries(FHumidity);
    poll(FT0, 40);
    poll(FT0 + 3600000, 41.26);
    EXPECT_EQ(Ys(line), (std::vector<double>{40, 41.3}));
    // The view works on the rounded value: 41.3 * 2 = 82.6. From the raw 41.26 it would be 82.52,
    // shown as 82.5.
    EXPECT_EQ(Ys(*chart->FindSeries(raw)), (std::vector<double>{80, 82.6}));
    // Six hours and a second after the first poll, the first point drops off the head.
    poll(FT0 + 21601000, 42);
    // The window is 21 600 000 ms. At FT0 + 21 601 000 it starts at FT0 + 1000, so the point at
    // FT0 is dropped and the one at FT0 + 3 600 000 stays.
    EXPECT_EQ(Ys(line), (std::vector<double>{41.3, 42}));
    EXPECT_EQ(chart->FindSeries(raw)->Points.X.back(), UnixMsToDateTime(FT0 + 21601000));
    EXPECT_EQ(Ys(*chart->FindSeries(raw)).back(), 84);
    // An error adds a null point at the current time, unless nulls are skipped.
    FClock.Set(FT0 + 21602500);
    poll(FT0 + 21602000, 0, true);
    EXPECT_TRUE(line.Points.Null.back());
    // The poll says FT0 + 21602000 but the clock is half a second later, and the null point takes
    // the clock's time. The two times differ here so that the check can tell them apart.
    EXPECT_EQ(line.Points.X.back(), UnixMsToDateTime(FT0 + 21602500));
    // A device in the middle of a poll adds nothing.
    FWarm->PollInProcess = true;
    const int count = line.Count();
    chart->Update(FWarm);
    EXPECT_EQ(line.Count(), count);
    FWarm->PollInProcess = false;
    EXPECT_EQ(chart->Chart().SubTitle.size(), 1u);
    // Switching the mode empties the lines.
    chart->SetAutoUpdateMode(false);
    chart->SetAutoUpdateMode(true);
    EXPECT_EQ(line.Count(), 0);
}

// Pixels 100 to 1100 cover 100 s here, which makes 10 pixels a second and lets the expected times
// be worked out from the mouse position.
TEST_F(ChartStatisticFrameTest, MarkerFollowsTheMouseAndTheBlankKeyFixesIt) {
    Seed(FWarm, FHumidity, {{FT0, 0, "40"}, {FT0 + 100000, 0, "50"}});
    auto chart = std::make_unique<TChartStatisticFrame>(true);
    chart->Attach(FHumidity);
    chart->VerticalLine = true;
    chart->UpdateChart();
    TChart& c = chart->Chart();
    c.BottomAxis.IStartPos = 100;
    c.BottomAxis.IEndPos = 1100;
    EXPECT_NEAR(c.BottomPixelOfX(c.BottomXOfPixel(612)), 612, 1e-3);
    // Outside the axis: no marker, a blank footer, and the blank key does nothing.
    chart->ChartMouseMove(50);
    EXPECT_FALSE(c.MarkerVisible);
    EXPECT_EQ(c.FooterText, " ");
    chart->FrameKeyBlank();
    // NaN means that the marker is not pinned. The blank key had no marker to pin, as the mouse
    // was left of the axis.
    EXPECT_TRUE(std::isnan(chart->VerticalLineFixedXValue()));
    chart->ChartMouseMove(600);
    EXPECT_TRUE(c.MarkerVisible);
    ASSERT_EQ(c.PointSeries.Count(), 1);
    // Pixel 600 is 500 pixels into the axis, hence 50 s after FT0. Halfway between 40 and 50 the
    // line is interpolated to 45; the tolerance allows for the conversion from pixels to time and
    // back.
    EXPECT_NEAR(c.PointSeries.Points.Y[0], 45, 1e-6);
    EXPECT_EQ(c.PointSeries.Marks[0], "45.0");
    EXPECT_EQ(c.FooterText, "01.01.2024 08:00:50");
    chart->FrameKeyBlank();
    // The double brackets show a pinned marker. Moving the mouse to 300 afterwards leaves the
    // footer alone, but the position is remembered.
    EXPECT_EQ(c.FooterText, "[[01.01.2024 08:00:50]]");
    chart->ChartMouseMove(300);
    EXPECT_EQ(c.FooterText, "[[01.01.2024 08:00:50]]");
    chart->FrameKeyBlank();
    // Releasing the marker moves it at once to the last mouse position, with no further mouse
    // event: pixel 300 is 200 pixels in, so 20 s after FT0.
    EXPECT_EQ(c.FooterText, "01.01.2024 08:00:20");
    // Without the marker, the footer shows the comment, which the file keeps.
    chart->ToggleOption(TChartStatisticFrame::TOption::VerticalLine);
    chart->SetComment("смена 2");
    EXPECT_EQ(c.FooterText, "смена 2");
    EXPECT_FALSE(c.MarkerVisible);
    // The file is opened only after SetComment, which has already written it. An instance opened
    // earlier would still hold the old contents in memory.
    TMemIniFile saved(chart->ConfigFile());
    EXPECT_EQ(saved.ReadString("ChartStatisticFrame", "Comment", ""), "смена 2");
}

// The period starts as all of 1 January and keeps its length of a day while it moves. The step is
// the data frame of one hour: forward gives 01:00:00 to 00:59:59 of the next day, and two steps
// back from there give 23:00:00 on 31 December.
TEST_F(ChartStatisticFrameTest, PreviousAndNextMoveThePeriodByTheDataFrame) {
    auto chart = TwoLines();
    chart->SetDataFrame(3600000);
    chart->DataForward();
    // Date and time of day are separate fields, so a moment is their sum. A step across midnight
    // has to change both, as the end of the period shows here. In this pattern nn stands for
    // minutes.
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn:ss", chart->StartDate + chart->StartTime), "01.01.2024 01:00:00");
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn:ss", chart->EndDate + chart->EndTime), "02.01.2024 00:59:59");
    chart->DataBackward();
    chart->DataBackward();
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn:ss", chart->StartDate + chart->StartTime), "31.12.2023 23:00:00");
    EXPECT_EQ(chart->DataFrameText(), "Период окна просмотра: 01:00:00");
    EXPECT_EQ(chart->AutoupdateSlidingFrameText(), "Период скользящего окна: 06:00:00");
    EXPECT_EQ(chart->SaveChartPopupText(), "Размер сохраняемого графика: 1280x1024");
}

// The user may view this chart, which is listed among the user's objects, but may not edit it. The
// refused click must both throw and leave the line switched on; with the editing permission added,
// the same click works.
TEST_F(ChartStatisticFrameTest, LegendClickWithoutTheRightPutsTheLineBack) {
    auto chart = TwoLines();
    // The chart is made before the users exist, so attaching its lines is not subject to their
    // permissions.
    GUsers = std::make_unique<TUsers>();
    auto user = std::make_unique<TUser>();
    user->Logged = true;
    user->Permissions.set(size_t(TUserPermission::upViewChartStatistic));
    user->Objects.push_back(chart->GUID());
    GUsers->push_back(std::move(user));
    TChartSeries* line = chart->ParametersSeries()[0];
    EXPECT_THROW(chart->ChartClickLegend(line, false), Exception);
    EXPECT_TRUE(line->Active);
    (*GUsers)[0]->Permissions.set(size_t(TUserPermission::upEditCharts));
    chart->ChartClickLegend(line, false);
    EXPECT_FALSE(line->Active);
    // The list of users is global, so it is released here to keep its permissions away from later
    // tests.
    GUsers.reset();
}

// Covers one round trip: a chart writes its file and is destroyed, a parameter disappears and a
// colour is edited, and a second chart loads the file and saves it again.
TEST_F(ChartStatisticFrameTest, SavedFileKeepsItsKeysAndSkipsDeletedParameters) {
    TMeasuredDoubleParameter* pressure = FCold->AddDouble(FCold->Channels[0].get(), "Давление", 0);
    std::string file;
    TGUID guid;
    {
        TChartStatisticFrame chart(true);
        chart.SetCaption("Цеха");
        chart.Attach(FHumidity);
        chart.Attach(FTemperature);
        chart.Attach(pressure);
        chart.AutoreportChart().SaveAsPNG = true;
        chart.ChartClickLegend(chart.ParametersSeries()[2], false);
        file = chart.ConfigFile();
        guid = chart.GUID();
    }
    TMemIniFile saved(file);
    const std::vector<std::string> keys = saved.ReadSection("ChartStatisticFrame");
    // The order of the keys is compared too, so adding, renaming or moving a key in the settings
    // file shows up here.
    EXPECT_EQ(keys, (std::vector<std::string>{"ShowThresholds", "ShowMinMax", "ShowLabels", "SkipNulls",
                                              "RealTimeData", "AutomaticStatisticData", "ManualStatisticData",
                                              "YBoundariesAutomatic", "YBoundariesManual", "RelativeDateTime",
                                              "VerticalLine", "Comment", "ExportWidth", "ExportHeight",
                                              "YMinBoundary", "YMaxBoundary", "AutoupdateSlidingFrame",
                                              "DataFrame", "AutoUpdateMode"}));
    EXPECT_EQ(saved.ReadString("ChartStatisticFrame", "ExportWidth", ""), "1280");
    EXPECT_EQ(saved.ReadString("ChartStatisticFrame", "ExportHeight", ""), "1024");
    EXPECT_EQ(saved.ReadString("ChartStatisticFrame", "AutoupdateSlidingFrame", ""), "21600000");
    EXPECT_EQ(saved.ReadString("ChartStatisticFrame", "DataFrame", ""), "86400000");
    // Colours are stored as signed 32-bit numbers: 0xFFFF0000 is written as -65536 and 0xFF0000FF
    // as -16776961.
    EXPECT_EQ(saved.ReadString("Series0", "Color", ""), "-65536");
    EXPECT_EQ(saved.ReadString("Series1", "Color", ""), "-16776961");
    EXPECT_EQ(saved.ReadString("Series2", "Active", ""), "0");
    EXPECT_EQ(saved.ReadSection("Autoreport0").back(), "SaveAsPDF");
    EXPECT_EQ(saved.ReadString("Autoreport0", "SaveAsPNG", ""), "1");

    // The temperature is deleted meanwhile; the humidity's colour is edited by hand.
    FCold->Channels[0]->Parameters.erase(FCold->Channels[0]->Parameters.begin());
    TMemIniFile edited(file);
    // Gives the humidity the blue of the second line. A restored chart that took colours from its
    // palette again would show it red, so the check further down can tell the two apart.
    edited.WriteInteger("Series0", "Color", -16776961);
    edited.UpdateFile();
    TChartStatisticFrame restored(true);
    restored.LoadChartStatistic(file);
    EXPECT_EQ(restored.GUID(), guid);
    EXPECT_EQ(restored.Chart().Title, "Цеха");
    EXPECT_TRUE(restored.AutoreportChart().SaveAsPNG);
    // The deleted temperature leaves no hole: the pressure moves up from index 2 to index 1. Its
    // switched-off state must move with it, as the check of Active shows.
    ASSERT_EQ(restored.AttachedParameters(), (std::vector<TParameter*>{FHumidity, pressure}));
    EXPECT_EQ(restored.ParametersSeries()[0]->Color, 0xFF0000FFu);
    EXPECT_FALSE(restored.ParametersSeries()[1]->Active);
    restored.SaveChartStatistic();
    TMemIniFile again(file);
    // Saving numbers the lines anew, so the pressure is now Series1. The old Series2 has to be
    // removed, or the next load would find the pressure twice.
    EXPECT_EQ(again.ReadString("Series1", "GUID", ""), pressure->GetGUID().ToString());
    EXPECT_FALSE(again.SectionExists("Series2"));
}

// The view adds both parameters. It is followed through calculation, the settings file, the
// removal of one of its inputs and finally its own removal.
TEST_F(ChartStatisticFrameTest, CalculatedViewsSaveLoadAndFollowRemovals) {
    Seed(FWarm, FHumidity, {{FT0, 0, "40"}, {FT0 + 1000, 0, "41"}});
    Seed(FCold, FTemperature, {{FT0, 0, "5"}});
    auto chart = TwoLines();
    auto view = std::make_unique<TStatisticDoubleViewChart>();
    view->Caption = "Сумма";
    view->Variables = {{"X1", FHumidity->GetGUID()}, {"X2", FTemperature->GetGUID()}};
    view->Formula = "X1+X2";
    TStatisticDoubleViewChart* raw = view.get();
    chart->AddStatisticView(std::move(view));
    chart->UpdateChart();
    TChartSeries* line = chart->FindSeries(raw);
    ASSERT_NE(line, nullptr);
    // The view's line continues the same palette: after red and blue it gets the third colour,
    // green.
    EXPECT_EQ(line->Color, 0xFF008000u);
    // At FT0 both inputs have a row and give 40 + 5 = 45. At FT0 + 1000 only the humidity has one,
    // and a formula with an absent input gives a null.
    EXPECT_EQ(line->Points.Null, (std::vector<bool>{false, true}));
    EXPECT_EQ(Ys(*line)[0], 45);
    const std::string file = chart->ConfigFile();
    {
        TChartStatisticFrame restored(true);
        restored.LoadChartStatistic(file);
        ASSERT_EQ(restored.StatisticViews().size(), 1u);
        EXPECT_EQ(restored.StatisticViewSeries().size(), 1u);
        EXPECT_EQ(restored.StatisticViewSeries()[0]->Title, "Сумма");
    }
    // Removing a parameter recomputes the views that use it.
    TAgreeing yes;
    EXPECT_TRUE(chart->RemoveSeries(chart->FindSeries(FTemperature)));
    // Without the temperature X2 has no value at any time, so both points become null. The view
    // itself stays, and the pointer to its line is still valid until that line is removed.
    EXPECT_EQ(line->Points.Null, (std::vector<bool>{true, true}));
    // Removing the line of a view removes the view as well, and the file is rewritten: its section
    // goes, and so does Series1, since the humidity is the only line left.
    EXPECT_TRUE(chart->RemoveSeries(line));
    EXPECT_TRUE(chart->StatisticViews().empty());
    TMemIniFile saved(file);
    EXPECT_FALSE(saved.SectionExists("StatisticView0"));
    EXPECT_FALSE(saved.SectionExists("Series1"));
}

// When its last line goes, such a view does not delete itself but raises an event and leaves the
// closing to whoever handles it. That is why the chart can live on the stack here.
TEST_F(ChartStatisticFrameTest, NonPersistentViewClosesWithItsLastLine) {
    TChartStatisticFrame chart(FHumidity);
    chart.Attach(FHumidity);
    EXPECT_EQ(chart.ParametersSeries()[0]->Title, FHumidity->GetLabel());
    bool meaningless = false;
    chart.NonPersistentFrameBecameMeaninglessEvent = [&](TAttachableFrame*) { meaningless = true; };
    TAgreeing yes;
    chart.RemoveSeries(chart.ParametersSeries()[0]);
    EXPECT_TRUE(meaningless);
    // The chart has taken itself off the parameter's delegates. A remaining entry would let the
    // parameter notify a view that no longer exists.
    EXPECT_TRUE(FHumidity->VisualDelegates.empty());
}

// One edited settings file: the name shown in the test results, the text of the file, and the
// number of lines that should survive loading. $WARM and $COLD in the text stand for the GUIDs of
// the two parameters.
struct TChartHandEditCase {
    const char* Name;
    std::string Text;
    size_t Lines;
};

class ChartHandEditedFileTest : public ChartStatisticFrameTest,
                                public ::testing::WithParamInterface<TChartHandEditCase> {};

// GoogleTest finds this function through the type of its argument and prints the name in failure
// messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const TChartHandEditCase& c, std::ostream* os) { *os << c.Name; }

TEST_P(ChartHandEditedFileTest, LoadsWhatIsValidAndSkipsTheRest) {
    // The GUIDs are known only once SetUp has made the devices, while the table of cases is built
    // before that, so they are filled in here.
    std::string text = ReplaceAll(GetParam().Text, "$WARM", FHumidity->GetGUID().ToString());
    text = ReplaceAll(text, "$COLD", FTemperature->GetGUID().ToString());
    FFolder.WriteFile("edited.ini", text);
    TChartStatisticFrame chart(true);
    ASSERT_NO_THROW(chart.LoadChartStatistic(FFolder.File("edited.ini")));
    EXPECT_EQ(chart.Chart().Series.size(), GetParam().Lines);
    // Exactly one of the two modes must be on after loading. The second case switches both off in
    // its file, and the chart has to settle on one of them.
    EXPECT_NE(chart.YBoundariesAutomatic, chart.YBoundariesManual);
}

// A section that exists but is invalid is passed over, so the first case still reaches Series2. A
// section that is absent ends the list, so in the last case Series2 is not read although it is
// valid. The names become part of the test names, where GoogleTest accepts only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChartHandEditedFileTest,
    ::testing::Values(
        TChartHandEditCase{"UnknownAndMalformedIdentifiers",
                           "[StatisticView0]\nIdentifier={DEADBEEF-0000-0000-0000-000000000000}\n"
                           "[StatisticView1]\nIdentifier=nonsense\n"
                           "[StatisticView2]\nIdentifier={127518AF-F460-457A-910C-CC5BF0A4843C}\n"
                           "[Series0]\nGUID={00000000-1111-2222-3333-444444444444}\n[Series1]\nGUID=garbage\n"
                           "[Series2]\nGUID=$COLD\nColor=blue\nActive=maybe\n",
                           1},
        TChartHandEditCase{"NonNumbersAndHugeSizes",
                           "[ChartStatisticFrame]\nExportWidth=1000000000000\nExportHeight=-3\nYMinBoundary=nan\n"
                           "YBoundariesAutomatic=0\nYBoundariesManual=0\nDataFrame=x\n[Series0]\nGUID=$WARM\n",
                           1},
        TChartHandEditCase{"GapEndsTheLines", "[Series0]\nGUID=$WARM\n[Series2]\nGUID=$COLD\n", 1}),
    [](const auto& info) { return std::string(info.param.Name); });

// Three files lie in the folder, two usable and one with a malformed GUID. The broken one must
// neither stop the others from loading nor leave an empty chart behind, hence exactly two charts
// are expected.
TEST_F(ChartStatisticFrameTest, RestoreLoadsEveryChartFileAndSkipsABrokenOne) {
    const std::string folder = TChartStatisticFrame::ConfigDirectory();
    const TGUID first = TGUID::Create(), second = TGUID::Create();
    for (const TGUID& g : {first, second}) {
        TMemIniFile ini(folder + "/" + g.ToString() + ".ini");
        ini.WriteGUID("AttachableFrame", "GUID", g);
        ini.WriteString("Series0", "GUID", FHumidity->GetGUID().ToString());
        ini.UpdateFile();
    }
    FFolder.WriteFile("varnoscopia/chartstatistics/" + TGUID::Create().ToString() + ".ini",
                      "[AttachableFrame]\nGUID=not a guid\n");
    RestoreChartStatisticFrames();
    std::vector<TGUID> restored;
    // The list holds frames of any kind, so charts are picked out by type. Their order is not
    // checked, only that both GUIDs occur.
    for (TAttachableFrame* frame : TAttachableFrame::Frames())
        if (auto* chart = dynamic_cast<TChartStatisticFrame*>(frame)) {
            restored.push_back(chart->GUID());
            EXPECT_EQ(chart->AttachedParameters(), std::vector<TParameter*>{FHumidity});
        }
    EXPECT_EQ(restored.size(), 2u);
    EXPECT_NE(std::find(restored.begin(), restored.end(), first), restored.end());
    EXPECT_NE(std::find(restored.begin(), restored.end(), second), restored.end());
    // The restored charts live on in a global list. They are destroyed while the parameters they
    // are attached to still exist.
    TApplicationFrames::GetInstance().Clear();
}

TEST(ChartRendererTest, EachPixelColumnSpansTheMinimumAndMaximumOfItsPoints) {
    // 20 000 points alternating 0 and 100 over one day, a gap in the middle, and a second line
    // whose nulls are skipped.
    TChart chart;
    auto dense = std::make_unique<TChartSeries>(TChartSeriesKind::Parameter);
    dense->Color = 0xFFFF0000;
    auto skipping = std::make_unique<TChartSeries>(TChartSeriesKind::Parameter);
    skipping->Color = 0xFF0000FF;
    skipping->IgnoreNulls = true;
    for (int i = 0; i < 20000; ++i) {
        const double x = 45000 + i / 20000.0;
        // Points 9000 to 10999 are nulls, which opens a gap from x = 45000.45 to 45000.55. Outside
        // it even points are 0 and odd points 100, so neighbouring points always differ by the
        // full height.
        if (i >= 9000 && i < 11000) dense->AddNull(x);
        else dense->Add(x, i % 2 ? 100 : 0);
        // The nulls fall on points 500, 1500 and so on. Point 10500 is one of them, at x =
        // 45000.525, the position checked at the end: a line that ignores nulls must be drawn
        // straight across it.
        if (i % 1000 == 500) skipping->AddNull(x);
        else skipping->Add(x, 50);
    }
    chart.Add(std::move(dense));
    chart.Add(std::move(skipping));
    QImage image(800, 600, QImage::Format_RGB32);
    {
        QPainter painter(&image);
        RenderChart(chart, painter, image.width(), image.height());
    }
    // The plot rectangle and the conversions between values and pixels are set by drawing, so they
    // are read only after RenderChart.
    const TChart::TRect plot = chart.PlotRect;
    // Collects the rows of one pixel column that have exactly the given colour. Pixels blended
    // with the background by antialiasing do not count.
    auto column = [&](double x, QRgb colour) {
        std::vector<int> rows;
        const int px = int(chart.BottomPixelOfX(x));
        for (int y = plot.Top; y < plot.Bottom; ++y)
            if (image.pixel(px, y) == colour) rows.push_back(y);
        return rows;
    };
    // Left of the gap one column covers 0 to 100 (offsets of 20 px keep both inside the plot).
    const std::vector<int> left = column(45000.2, 0xFFFF0000);
    ASSERT_FALSE(left.empty());
    // Rows are counted from the top, so the first one found belongs to the value 100 and the last
    // one to 0.
    EXPECT_NEAR(left.front(), chart.LeftPixelOfY(100), 1.5);
    EXPECT_NEAR(left.back(), chart.LeftPixelOfY(0), 1.5);
    // Finding both ends is not enough: more than half the height must be coloured, so the column
    // is really filled between minimum and maximum.
    EXPECT_GT(int(left.size()), (plot.Bottom - plot.Top) / 2);
    // The gap stays empty; the skipping line runs through it at 50.
    EXPECT_TRUE(column(45000.5, 0xFFFF0000).empty());
    EXPECT_FALSE(column(45000.525, 0xFF0000FF).empty());
    EXPECT_EQ(chart.LegendItems.size(), 2u);
}

// --- Exports -----------------------------------------------------------------------------------

class ChartExportTest : public ChartStatisticFrameTest {
protected:
    // One row a minute from 08:00 to 11:19 for each line. The humidity climbs from 40 to 59 and
    // starts over, the temperature from 10 to 16, so the two lines keep apart on the chart.
    void SetUp() override {
        ChartStatisticFrameTest::SetUp();
        std::vector<TRow> warm, cold;
        for (int i = 0; i < 200; ++i) {
            warm.push_back({FT0 + i * 60000, 0, Format("%d", 40 + (i % 20))});
            cold.push_back({FT0 + i * 60000, 0, Format("%d", 10 + (i % 7))});
        }
        Seed(FWarm, FHumidity, warm);
        Seed(FCold, FTemperature, cold);
    }
};

// The files are checked by outside programs, identify, pdfinfo and pdfimages, which must be
// installed where the test runs. Upper and lower case extensions must choose the same format.
TEST_F(ChartExportTest, PNGJPGAndPDFAreOfTheExportSize) {
    auto chart = TwoLines();
    chart->UpdateChart();
    struct TCase {
        const char* File;
        const char* Identify;
    };
    for (const TCase c : {TCase{"x.png", "PNG 1280x1024"}, TCase{"x.jpg", "JPEG 1280x1024"},
                          TCase{"y.JPG", "JPEG 1280x1024"}}) {
        chart->SaveChart(FFolder.File(c.File));
        EXPECT_EQ(RunCommand("identify -format '%m %wx%h' '" + FFolder.File(c.File) + "'"), c.Identify) << c.File;
        if (const char* keep = std::getenv("VARNO_KEEP_CHART"))
            fs::copy_file(FFolder.File(c.File), std::string(keep) + "-" + c.File, fs::copy_options::overwrite_existing);
    }
    for (const char* name : {"x.pdf", "x.PDF"}) {
        const std::string file = FFolder.File(name);
        chart->SaveChart(file);
        if (const char* keep = std::getenv("VARNO_KEEP_CHART")) fs::copy_file(file, std::string(keep) + ".pdf", fs::copy_options::overwrite_existing);
        const std::string info = RunCommand("pdfinfo '" + file + "'");
        EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
        // One pixel of the export size becomes one point of the page. The page holds a single
        // picture of the same 1280 by 1024 pixels, so nothing is scaled.
        EXPECT_NE(info.find("Page size:       1280 x 1024 pts"), std::string::npos) << info;
        const std::vector<std::string> images = TextLines(RunCommand("pdfimages -list '" + file + "'"));
        ASSERT_EQ(images.size(), 3u) << name;  // two header lines and one image
        EXPECT_NE(images[2].find(" 1280  1024 "), std::string::npos) << images[2];
    }
    // No codec: an error and no file.
    EXPECT_THROW(chart->SaveChart(FFolder.File("x.xyz")), Exception);
    // The refusal has to come before the file is created, or an empty file would be left behind.
    EXPECT_FALSE(fs::exists(FFolder.File("x.xyz")));
    EXPECT_THROW(chart->SaveChart(FFolder.File("noextension")), Exception);
    // A hand-edited size is refused before anything is allocated.
    chart->ExportWidth = 1000000;
    EXPECT_THROW(chart->SaveChart(FFolder.File("huge.png")), Exception);
    EXPECT_FALSE(fs::exists(FFolder.File("huge.png")));
    // After the refused size the same chart must still export, so a failed attempt leaves nothing
    // behind that blocks the next one.
    chart->ExportWidth = 320;
    chart->ExportHeight = 200;
    chart->SaveChart(FFolder.File("small.png"));
    EXPECT_EQ(RunCommand("identify -format '%wx%h' '" + FFolder.File("small.png") + "'"), "320x200");
}

// The chunks of a PNG in order, each as its type and its data.
std::vector<std::pair<std::string, std::string>> PNGChunks(const std::string& png) {
    std::vector<std::pair<std::string, std::string>> chunks;
    // The first 8 bytes are the signature of a PNG. Anything else gives an empty list, which the
    // size checks of the caller turn into a failure.
    if (png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return chunks;
    // A chunk is 4 bytes of length, 4 of type, the data and 4 of checksum, so it takes 12 + size
    // bytes. The checksum is skipped, not verified.
    for (size_t at = 8; at + 12 <= png.size();) {
        // The cast to uint8_t comes first because char may be signed: the byte 0xFF would
        // otherwise widen to 0xFFFFFFFF and spoil the sum.
        const auto byte = [&](size_t i) { return uint32_t(uint8_t(png[at + i])); };
        // The length is stored with the highest byte first: 00 00 00 0D gives 13.
        const size_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        // A chunk that claims more bytes than remain ends the walk, and the complete chunks before
        // it are returned.
        if (at + 12 + size > png.size()) break;
        chunks.emplace_back(png.substr(at + 4, 4), png.substr(at + 8, size));
        at += 12 + size;
    }
    return chunks;
}

// What the chart exports were before they got a writer of their own.
std::string QtPNG(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(80);  // zlib's level 1, as the chart exports had it
    // Three bytes a pixel: the fourth byte of RGB32 carries no picture data and would only add to
    // the size being compared.
    writer.write(image.convertToFormat(QImage::Format_RGB888));
    return bytes.toStdString();
}

QImage DecodedPNG(const std::string& png) {
    // The result is brought to RGB32 so that comparing two images compares their pixels and not
    // the formats they were decoded to. Bytes that cannot be decoded leave a null image, which
    // differs from the source pictures.
    QImage image;
    image.loadFromData(reinterpret_cast<const uchar*>(png.data()), int(png.size()), "PNG");
    return image.convertToFormat(QImage::Format_RGB32);
}

// The chart's own PNG writer gives Qt's writer's picture: the same pixels, size, depth and
// density, and about as many bytes; also where the compressed rows take several blocks.
TEST_F(ChartExportTest, PNGHoldsThePixelsQtsWriterWrote) {
    auto chart = TwoLines();
    chart->UpdateChart();
    // The size equals the chart's default export size. That makes this picture directly comparable
    // with the view's own export at the end of the test.
    QImage drawn(1280, 1024, QImage::Format_RGB32);
    {
        QPainter painter(&drawn);
        RenderChart(chart->Chart(), painter, 1280, 1024);
    }
    QImage noise(700, 300, QImage::Format_RGB32);  // random pixels hardly compress
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, 0xFF000000 | QRandomGenerator::global()->generate());
    QImage dot(1, 1, QImage::Format_RGB32);
    dot.fill(0xFF123456);
    const struct {
        // MaxSizeRatio is the size allowed relative to Qt's file. The single pixel gets the widest
        // limit, since its file is nearly all fixed overhead. The last case holds the chart's
        // pixels in another input format.
        const char* Name;
        QImage Image;
        double MaxSizeRatio;
    } cases[] = {{"chart", drawn, 1.2}, {"noise", noise, 1.05}, {"dot", dot, 2.0},
                 {"converted", drawn.convertToFormat(QImage::Format_RGB888), 1.2}};
    for (const auto& c : cases) {
        const std::string own = EncodeChartPNG(c.Image), qt = QtPNG(c.Image);
        EXPECT_EQ(DecodedPNG(own), c.Image.convertToFormat(QImage::Format_RGB32)) << c.Name;
        EXPECT_EQ(DecodedPNG(own), DecodedPNG(qt)) << c.Name;
        EXPECT_LE(double(own.size()), double(qt.size()) * c.MaxSizeRatio) << c.Name;
        const auto ownChunks = PNGChunks(own), qtChunks = PNGChunks(qt);
        // The smallest file has four chunks: IHDR, pHYs, one IDAT and IEND. The first two are
        // compared with their data, which covers size, depth and density. The noise, 700 * 300 * 3
        // = 630 000 bytes of hardly compressible pixels, must need more than one IDAT.
        ASSERT_GE(ownChunks.size(), 4u) << c.Name;
        ASSERT_GE(qtChunks.size(), 4u) << c.Name;
        for (size_t i : {size_t(0), size_t(1)}) EXPECT_EQ(ownChunks[i], qtChunks[i]) << c.Name;  // IHDR, pHYs
        EXPECT_EQ(ownChunks.back().first, "IEND") << c.Name;
        if (std::string(c.Name) == "noise") EXPECT_GT(ownChunks.size(), 4u);  // more than one IDAT
    }
    // The view's export is that writer's.
    std::string png;
    chart->SaveChart(png, ".png");
    EXPECT_EQ(png, EncodeChartPNG(drawn));
}

// Pictures given out while nothing drawn changes are one picture; each change below gives the
// view's own new picture at once, and a picture asked for before it stays what it was.
TEST_F(ChartExportTest, APictureFollowsEveryChangeOfWhatItShows) {
    auto chart = TwoLines();
    chart->ExportWidth = 640;
    chart->ExportHeight = 400;
    chart->UpdateChart();
    chart->Chart().LeftAxis.ValueFormat = "0.0";  // the separator shows in every left label
    // The view's own export made at this moment, against which each picture from a maker is
    // measured.
    const auto own = [&](const char* extension) {
        std::string picture;
        chart->SaveChart(picture, extension);
        return picture;
    };
    const auto first = chart->ChartImageMaker(".png");
    const auto second = chart->ChartImageMaker(".png");
    // The second maker runs before the first, so the result must not depend on the order in which
    // makers are called.
    EXPECT_TRUE(second() == own(".png"));
    EXPECT_TRUE(first() == second());
    TFormatSettings comma = FormatSettings();
    comma.DecimalSeparator = ',';
    // The changes add up: each case starts from the chart as the previous one left it. The added
    // row lies 200 minutes after FT0, at 11:20, one minute behind the last row of the fixture and
    // still inside the period.
    const struct {
        const char* Name;
        std::function<void()> Change;
    } cases[] = {
        {"the decimal separator", [&] { SetFormatSettings(comma); }},
        {"a value comes into the period",
         [&] {
             Seed(FWarm, FHumidity, {{FT0 + 200 * 60000, 0, "99.5"}});
             chart->UpdateChart();
         }},
        {"a line is switched off", [&] { chart->Chart().Series[0]->Active = false; }},
        {"labels are shown",
         [&] {
             chart->ShowLabels = true;
             chart->PlaceLabels();
         }},
        {"the export size", [&] { chart->ExportWidth = 600; }},
    };
    for (const auto& c : cases) {
        // The maker is asked for before the change and called on both sides of it. Its second
        // result must equal the first, so it has to work from the chart and size as they were when
        // it was asked for, not from the live view.
        const auto earlierMaker = chart->ChartImageMaker(".png");
        const std::string earlier = earlierMaker();
        c.Change();
        const std::string now = chart->ChartImageMaker(".png")();
        EXPECT_TRUE(now == own(".png")) << c.Name;
        // Without this check a change that shows nowhere in the picture would pass the other two.
        EXPECT_TRUE(now != earlier) << c.Name;
        EXPECT_TRUE(earlierMaker() == earlier) << c.Name;
    }
    // Another format is another picture.
    EXPECT_TRUE(chart->ChartImageMaker(".jpg")() == own(".jpg"));
    EXPECT_TRUE(chart->ChartImageMaker(".png")() == own(".png"));
}

TEST(ChartCopyTest, ACopyIsTheSameChartUntilAnythingItCopiedDiffers) {
    TChart chart;
    auto line = std::make_unique<TChartSeries>(TChartSeriesKind::Parameter, "a");
    line->Add(1, 2);
    line->AddNull(2);
    // NaN is unequal even to itself, so a plain comparison of this field would call each copy
    // different. SameChart has to treat two NaN values as equal, and one of the changes below
    // replaces the NaN with 1.
    line->Label.Y = std::nan("");
    line->AddChild(std::make_unique<TChartSeries>(TChartSeriesKind::Max, "MaxFastLineSeries"))->Add(1, 3);
    chart.Add(std::move(line));
    chart.SubTitle = {"01.01.2024"};
    EXPECT_TRUE(SameChart(chart, *CopyChart(chart)));
    // Each entry alters one thing in a copy, from titles and axes down to the points of a child
    // line and the marker. A field that is added to the chart but left out of the copy or the
    // comparison needs an entry here to be noticed.
    const std::function<void(TChart&)> changes[] = {
        [](TChart& c) { c.Title = "x"; },
        [](TChart& c) { c.SubTitle.push_back("y"); },
        [](TChart& c) { c.FooterVisible = !c.FooterVisible; },
        [](TChart& c) { c.LeftAxis.Maximum = 7; },
        [](TChart& c) { c.BottomAxis.DateTimeFormat = "hh"; },
        [](TChart& c) { c.BottomAxis.LabelsAtPoints = true; },
        [](TChart& c) { c.Series[0]->Points.Y[0] = 2.5; },
        [](TChart& c) { c.Series[0]->Points.Null[1] = false; },
        [](TChart& c) { c.Series[0]->Add(3, 4); },
        [](TChart& c) { c.Series[0]->Color = 0xFF00FF00; },
        [](TChart& c) { c.Series[0]->Active = false; },
        [](TChart& c) { c.Series[0]->Pen = TChartPenStyle::Dash; },
        [](TChart& c) { c.Series[0]->Label.Text = "z"; },
        [](TChart& c) { c.Series[0]->Label.Y = 1; },
        [](TChart& c) { c.Series[0]->Children[0]->Points.Y[0] = 4; },
        [](TChart& c) { c.Series[0]->Children[0]->Active = false; },
        [](TChart& c) { c.PointSeries.Marks.push_back("1"); },
        [](TChart& c) { c.MarkerVisible = true; },
        [](TChart& c) { c.MarkerX = 5; },
    };
    for (size_t i = 0; i < std::size(changes); ++i) {
        // A fresh copy for each change keeps the changes from adding up. The original must stay
        // untouched: if the copy shared a series with it, the change would appear in both and
        // SameChart would still say yes.
        const auto copy = CopyChart(chart);
        changes[i](*copy);
        EXPECT_FALSE(SameChart(chart, *copy)) << i;
        // Compared in the other direction as well, since a line or text that only one of the two
        // has could be overlooked when only the first chart's contents are walked through.
        EXPECT_FALSE(SameChart(*copy, chart)) << i;
    }
}

// Pixels of Colour inside the plot, with a little room for antialiasing.
int CountColour(const QImage& image, const TChart::TRect& plot, QRgb colour) {
    // Only exact matches count, so blended edge pixels are left out. Right and Bottom are
    // exclusive bounds, and an empty rectangle gives 0.
    int count = 0;
    for (int y = plot.Top; y < plot.Bottom; ++y)
        for (int x = plot.Left; x < plot.Right; ++x)
            if (image.pixel(x, y) == colour) ++count;
    return count;
}

// Judges the exported file by its decoded pixels, first with colours from the palette and then
// with colours read from an edited settings file.
TEST_F(ChartExportTest, LinesAreDrawnInTheirColours) {
    auto chart = TwoLines();
    chart->UpdateChart();
    std::string png;
    chart->SaveChart(png, ".png");
    if (const char* keep = std::getenv("VARNO_KEEP_CHART")) WriteExportFile(keep, png);
    QImage image;
    ASSERT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(png.data()), int(png.size()), "PNG"));
    // Read after the export, whose drawing sets the rectangle.
    const TChart::TRect plot = chart->Chart().PlotRect;
    // Guards the counts below: in a rectangle that is empty or tiny, the check for no green pixels
    // would pass without meaning anything.
    EXPECT_GT(plot.Right - plot.Left, 600);
    EXPECT_GT(CountColour(image, plot, 0xFFFF0000), 100);
    EXPECT_GT(CountColour(image, plot, 0xFF0000FF), 100);
    // Green is the third colour of the palette, and with two lines nothing in the plot may use it.
    EXPECT_EQ(CountColour(image, plot, 0xFF008000), 0);

    // A file that gives the first line the second colour.
    chart->SaveChartStatistic();
    const std::string file = chart->ConfigFile();
    TMemIniFile edited(file);
    // As signed numbers, -16776961 is the blue 0xFF0000FF and -16744448 is the green 0xFF008000.
    // The humidity turns from red to blue and the temperature from blue to green, so red must
    // vanish from the plot.
    edited.WriteInteger("Series0", "Color", -16776961);
    edited.WriteInteger("Series1", "Color", -16744448);
    edited.UpdateFile();
    TChartStatisticFrame restored(true);
    restored.LoadChartStatistic(file);
    // Loading brings back lines and colours, but the points come from the stored rows only with
    // this build. Without it the plot would hold no line to count.
    restored.UpdateChart();
    restored.SaveChart(png, ".png");
    ASSERT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(png.data()), int(png.size()), "PNG"));
    EXPECT_EQ(CountColour(image, restored.Chart().PlotRect, 0xFFFF0000), 0);
    EXPECT_GT(CountColour(image, restored.Chart().PlotRect, 0xFF0000FF), 100);
    EXPECT_GT(CountColour(image, restored.Chart().PlotRect, 0xFF008000), 100);
}

}  // namespace
}  // namespace varno::test
