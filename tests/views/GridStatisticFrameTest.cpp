// The grid view's rows (stored and live), cell texts, settings file and restore.
#include <gtest/gtest.h>

#include <filesystem>

#include "acquisition/StatisticQueryUnit.h"
#include "core/FormatSettingsUnit.h"
#include "core/IniFilesUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "tests/views/ViewsTestSupport.h"
#include "views/GridStatisticFrameUnit.h"

namespace varno::test {
namespace {

namespace fs = std::filesystem;

// Adds two devices with one measured parameter each. The grids under test attach these devices,
// read back what Seed() stored for them and are checked through Column(). The pointers are plain
// ones: they hold good just as long as the device, or the parameter in its channel, is there.
class GridStatisticFrameTest : public TGridFixture {
protected:
    void SetUp() override {
        TGridFixture::SetUp();
        // The digit is the number of decimals shown: 41.26 reads back as 41.3 with 1, and -3.5 as
        // -3.50 with 2. The last argument receives the new parameter.
        FWarm = AddDevice("Тёплый цех", "Влажность", 1, &FHumidity);
        FCold = AddDevice("Холодный цех", "Температура", 2, &FTemperature);
        // Local time, so that the expected texts start at 08:00:00 whatever zone the machine is
        // in.
        FT0 = LocalMs(2024, 1, 1, 8, 0, 0);
    }
    // Rows of the day: the warm shop at 0, +1 s, +2 s (sources 0, 1, 2), the cold shop at 0
    // (source 1, so the shared row's sources differ) and +5 s.
    void SeedDay() {
        Seed(FWarm, FHumidity, {{FT0, 0, "41.26"}, {FT0 + 1000, 1, "42.5"}, {FT0 + 2000, 2, "43"}});
        Seed(FCold, FTemperature, {{FT0, 1, "-3.5"}, {FT0 + 5000, 0, "-4"}});
    }
    // Asks for the texts as the screen does, top row first, so the result follows the current sort
    // order and filters. Column 0 holds the image index of the source, 1 the time, and the
    // parameters follow from 2 in the order of attaching.
    std::vector<std::string> Column(const TGridStatisticFrame& grid, int column) const {
        std::vector<std::string> out;
        for (int row = 0; row < grid.RowCount(); ++row) out.push_back(grid.GridGetValue(column, row));
        return out;
    }

    TPlayedDevice* FWarm = nullptr;
    TPlayedDevice* FCold = nullptr;
    TMeasuredDoubleParameter* FHumidity = nullptr;
    TMeasuredDoubleParameter* FTemperature = nullptr;
    int64_t FT0 = 0;
};

// Five stored readings make four rows, because both devices have one at FT0 and rows are joined on
// the exact time. The other three rows have a value from one device and an empty cell for the
// other.
TEST_F(GridStatisticFrameTest, RowsOfTwoDevicesMeetOnlyAtTheSameMillisecond) {
    SeedDay();
    TGridStatisticFrame grid(true);
    grid.Attach(FWarm);
    grid.Attach(FCold);
    // The devices are attached but the table has not been read since, which is what the glow
    // signals.
    EXPECT_TRUE(grid.UpdateGlow());
    grid.SetAscending(true);
    grid.UpdateTable();
    ASSERT_EQ(grid.RowCount(), 4);
    EXPECT_EQ(Column(grid, 1), (std::vector<std::string>{"01.01.2024 08:00:00", "01.01.2024 08:00:01",
                                                          "01.01.2024 08:00:02", "01.01.2024 08:00:05"}));
    EXPECT_EQ(Column(grid, 2), (std::vector<std::string>{"41.3", "42.5", "43.0", ""}));
    EXPECT_EQ(Column(grid, 3), (std::vector<std::string>{"-3.50", "", "", "-4.00"}));
    // The shared row's sources differ: no image; the others show their own.
    EXPECT_EQ(Column(grid, 0), (std::vector<std::string>{"-1", "6", "17", "7"}));
    // A grid that can mix devices puts the device's name before the parameter's. A grid made for
    // one device shows the parameter's name alone.
    EXPECT_EQ(grid.Columns()[2].Header, "Тёплый цех/Влажность");
    // The start is the time of the first reading, 08:00, and not midnight of that day.
    EXPECT_EQ(grid.StartDateTime(), FT0);

    // Newest first by default order; data types filter rows out.
    grid.SetAscending(false);
    EXPECT_EQ(grid.GridGetValue(1, 0), "01.01.2024 08:00:05");
    // The flags stand for sources 0, 1 and 2 in that order. Switching off source 1 takes away the
    // +1 s row with image 6. This setter and SetAscending() take effect at once, with no
    // UpdateTable() in between.
    grid.SetDataTypes(true, false, true);
    EXPECT_EQ(Column(grid, 0), (std::vector<std::string>{"7", "17", "-1"}));
    // The hint explains an empty table; three rows are still shown here.
    EXPECT_EQ(grid.HintText(), "");
    grid.SetDataTypes(false, false, false);
    EXPECT_EQ(grid.RowCount(), 1);  // only the merged row: its source is no type
    EXPECT_EQ(grid.HintText(), "");
}

// An empty table has two possible reasons, and the hint must tell them apart: rows were read but
// the type filter hides them, or the period holds no rows.
TEST_F(GridStatisticFrameTest, HiddenRowsAndEmptyPeriodsExplainThemselves) {
    Seed(FWarm, FHumidity, {{FT0, 0, "41"}});
    TGridStatisticFrame grid(true);
    grid.Attach(FWarm);
    // The one reading has source 0, the type switched off here.
    grid.SetDataTypes(false, true, true);
    grid.UpdateTable();
    EXPECT_EQ(grid.RowCount(), 0);
    EXPECT_EQ(grid.HintText(), _RSAdjustOptionsHint());
    // The whole part of a TDateTime is the day, so floor() drops the time and both ends name the
    // same day. The dates are plain fields: the table follows them at the next UpdateTable().
    grid.StartDate = grid.EndDate = std::floor(UnixMsToDateTime(LocalMs(2023, 5, 5, 0, 0, 0)));
    grid.UpdateTable();
    // Nothing stored at all: the download hint is for the maker's instruments only.
    EXPECT_EQ(grid.HintText(), "");
}

TEST_F(GridStatisticFrameTest, CellTextsRelativeTimesNotesAndThresholds) {
    // Value and note are SQL literals, hence the quotes inside the strings and the bare NULL. The
    // second reading comes 3725400 ms after the first, that is 1 h 2 min 5.4 s, and the third
    // 108000000 ms after it, that is 30 h.
    Seed(FWarm, FHumidity,
         {{FT0, 0, "50", "'обрыв'"}, {FT0 + 3725400, 0, "80"}, {FT0 + 108000000, 0, "NULL", "'нет связи'"}});
    // With the limit at 75 and the direction Up, 80 crosses it and 50 does not. The parameter
    // takes ownership of the threshold.
    auto threshold = std::make_unique<TDoubleThreshold>(FHumidity);
    threshold->Value = 75;
    threshold->Direction = TThresholdDirection::Up;
    threshold->Significance = TThresholdSignificance::Medium;
    FHumidity->Thresholds.push_back(std::move(threshold));
    TGridStatisticFrame grid(FWarm);
    grid.Attach(FWarm);
    // The third reading falls on 2 January at 14:00, so the period has to reach past the first
    // day.
    grid.EndDate = grid.StartDate + 3;
    // Set as fields and not through SetAscending(), so both flags have to be changed together,
    // before the table is read.
    grid.Ascending = true;
    grid.Descending = false;
    grid.UpdateTable();
    ASSERT_EQ(grid.RowCount(), 3);
    EXPECT_EQ(grid.Columns()[2].Header, "Влажность");
    EXPECT_EQ(Column(grid, 2), (std::vector<std::string>{"50.0", "80.0", ""}));
    // These options change the texts of rows already read: cells are built when they are asked
    // for, so no UpdateTable() is needed.
    grid.RelativeDateTime = true;
    grid.HighlightThresholds = true;
    grid.ShowErrorWarningString = true;
    // Relative times count from the first row, and the hours run on past 24 instead of wrapping
    // into days.
    EXPECT_EQ(Column(grid, 1), (std::vector<std::string>{"00:00:00", "01:02:05", "30:00:00"}));
    // A note follows the value in braces and stands alone when the value is NULL. The medium
    // threshold adds (!!) to the 80.
    EXPECT_EQ(Column(grid, 2), (std::vector<std::string>{"50.0 {обрыв}", "80.0 (!!)", "{нет связи}"}));
    // The program's decimal separator.
    const TFormatSettings saved = FormatSettings();
    // The settings are shared by the whole process, so the test changes a copy and keeps the
    // original to put back.
    TFormatSettings comma = saved;
    comma.DecimalSeparator = ',';
    SetFormatSettings(comma);
    EXPECT_EQ(grid.GridGetValue(2, 1), "80,0 (!!)");
    // Without this, later tests in the same process would read decimal commas.
    SetFormatSettings(saved);
}

// In this mode rows come from polls handed to Update() and not from stored readings. The window is
// measured back from the newest poll.
TEST_F(GridStatisticFrameTest, AutoUpdateKeepsASlidingWindowOfPolls) {
    TGridStatisticFrame grid(FWarm);
    grid.Attach(FWarm);
    grid.SetAutoUpdateMode(true);
    EXPECT_FALSE(grid.UpdateEnabled());
    // Update() is given just the device, so time, value and error must be in place before it is
    // called. An empty error text means a good poll.
    auto poll = [&](int64_t t, double value, const std::string& error = {}) {
        FWarm->Poll(t);
        FWarm->LastPoll = t;
        FHumidity->Value = value;
        FHumidity->Error = !error.empty();
        FHumidity->ErrorString = error;
        grid.Update(FWarm);
    };
    poll(FT0, 40);
    poll(FT0 + 3600000, 41);
    poll(FT0 + 3600000, 42);  // the same time edits its row
    // Three polls make two rows: 42 replaced 41 in the row of 09:00.
    EXPECT_EQ(grid.RowCount(), 2);
    // A device in the middle of a poll, or never polled, adds nothing.
    FWarm->PollInProcess = true;
    grid.Update(FWarm);
    FWarm->PollInProcess = false;
    EXPECT_EQ(grid.RowCount(), 2);
    // This poll is at 15:00, so a window of 6 h begins at 09:00.
    poll(FT0 + 7 * 3600000, 43, "нет ответа");
    // T0 is older than T - 6 h and goes; T0 + 1 h sits on the cutoff and stays.
    ASSERT_EQ(grid.RowCount(), 2);
    EXPECT_EQ(grid.GridGetValue(1, 0), "01.01.2024 15:00:00");
    EXPECT_EQ(grid.GridGetValue(1, 1), "01.01.2024 09:00:00");
    EXPECT_EQ(grid.GridGetValue(2, 1), "42.0");
    // A failed poll shows no value, although 43 was set together with the error.
    EXPECT_EQ(grid.GridGetValue(2, 0), "");
    grid.ShowErrorWarningString = true;
    EXPECT_EQ(grid.GridGetValue(2, 0), "{нет ответа}");
    EXPECT_EQ(grid.AutoupdateSlidingFrameText(), "Период скользящего окна: 06:00:00");
    // Leaving the mode leaves the table empty until the next update.
    grid.SetAutoUpdateMode(false);
    EXPECT_EQ(grid.RowCount(), 0);
}

// The formula refers to the value before it in time, so the order of computing matters. Oldest
// first gives 10 - 0 = 10, nothing for the NULL, then 13 - 10 = 3. Computed in screen order, 13
// would come out as 13 and 10 as -3.
TEST_F(GridStatisticFrameTest, CalculatedViewsRunInTimeOrder) {
    Seed(FWarm, FHumidity, {{FT0, 0, "10"}, {FT0 + 1000, 0, "NULL"}, {FT0 + 2000, 0, "13"}});
    TGridStatisticFrame grid(true);
    grid.Attach(FWarm);
    auto view = std::make_unique<TStatisticDoubleViewGrid>();
    view->Caption = "Δ";
    view->Formula = "X1-LastValidValue";
    // The formula's X1 is bound to a parameter by its GUID.
    view->Variables = {{"X1", FHumidity->GetGUID()}};
    view->Decimal = 1;
    grid.AddStatisticView(std::move(view));
    grid.UpdateTable();  // newest first on screen, computed oldest first
    ASSERT_EQ(grid.RowCount(), 3);
    // The view's column comes after the image, the time and the one parameter.
    EXPECT_EQ(grid.Columns()[3].Header, "Δ");
    EXPECT_EQ(Column(grid, 3), (std::vector<std::string>{"3.0", "", "10.0"}));
}

// Schedules and recipients are lists, so their keys carry the item's index, as in ScheduleActive0.
// The flags left off are written too, which is why SaveAsTXT is among the keys.
TEST_F(GridStatisticFrameTest, TheAutomaticReportKeepsItsKeysInOrderAndLoadsIntoNewLists) {
    TGridStatisticFrame grid(true);
    TAutoreportGrid& report = grid.AutoreportGrid();
    EXPECT_EQ(report.AttachableFrame(), &grid);
    report.Active = true;
    report.Schedules.push_back(std::make_unique<TSchedule>());
    report.Schedules[0]->Active = true;
    report.SendViaEmail = true;
    const TGUID list = TGUID::Create();
    report.EmailRecipients = {list};
    report.SaveToFolder = true;
    report.SaveFolder = "/srv/отчёты";
    report.SaveAsPDF = true;
    TMemIniFile ini;
    report.SaveAutoreport(ini, "Autoreport0");
    EXPECT_EQ(ini.ReadSection("Autoreport0"),
              (std::vector<std::string>{"Active", "ScheduleActive0", "SchedulePeriodicity0", "ScheduleWeekDay0",
                                        "ScheduleMonthDay0", "ScheduleDayTime0", "SendViaEmail", "EmailRecipients0",
                                        "SaveToFolder", "SaveFolder", "SaveAsTXT", "SaveAsCSV", "SaveAsPDF"}));
    // Loading twice does not pile up schedules or lists.
    TAutoreportGrid loaded(&grid);
    loaded.LoadAutoreport(ini, "Autoreport0");
    loaded.LoadAutoreport(ini, "Autoreport0");
    EXPECT_TRUE(loaded.Active);
    EXPECT_EQ(loaded.Schedules.size(), 1u);
    EXPECT_EQ(loaded.EmailRecipients, std::vector<TGUID>{list});
    EXPECT_EQ(loaded.SaveFolder, "/srv/отчёты");
    EXPECT_TRUE(loaded.SaveAsPDF);
    EXPECT_FALSE(loaded.SaveAsTXT);
}

// The whole list is compared, so a key that is added, renamed or moved fails here.
TEST_F(GridStatisticFrameTest, ItsSectionKeepsItsKeysInTheirOrder) {
    TGridStatisticFrame grid(true);
    grid.SaveGridStatistic();
    // Opened anew from the path, so the check reads what reached the disk.
    TMemIniFile saved(grid.ConfigFile());
    EXPECT_EQ(saved.ReadSection("GridStatisticFrame"),
              (std::vector<std::string>{"AutoUpdateMode", "ShowDataSource", "HighlightThresholds",
                                        "ShowErrorWarningString", "RelativeDateTime", "RealTimeData",
                                        "AutomaticStatisticData", "ManualStatisticData", "Ascending", "Descending",
                                        "Comment", "AutoResizeColumns", "AutoupdateSlidingFrame"}));
}

// A saved column whose parameter no longer exists must drop out, and the ones behind it move up,
// both in the grid and in the file written next.
TEST_F(GridStatisticFrameTest, SavedFilesRestoreTheirColumnsWithoutGaps) {
    // The second parameter of the cold shop's channel, so it stays there when the first is
    // deleted.
    TMeasuredDoubleParameter* pressure = FCold->AddDouble(FCold->Channels[0].get(), "Давление", 0);
    std::string file;
    TGUID guid;
    {
        TGridStatisticFrame grid(true);
        grid.SetCaption("Цеха");
        grid.Attach(FWarm);
        grid.Attach(FCold);
        // Index 3 is the temperature and 4 the pressure, after the image, the time and the
        // humidity.
        grid.Columns()[3].Width = 77;
        grid.Columns()[4].Visible = false;
        grid.AutoreportGrid().SaveAsCSV = true;
        grid.AutoreportGrid().Active = true;
        grid.SetComment("смена 2");
        // Path and GUID are copied out because the grid ends with this block. There is no call of
        // SaveGridStatistic(): the persistent grid has to write its own file.
        file = grid.ConfigFile();
        guid = grid.GUID();
    }
    TMemIniFile saved(file);
    for (const char* section : {"AttachableFrame", "GridStatisticFrame", "DataDateTimeColumn", "Column0", "Column1",
                                "Column2", "Autoreport0"})
        EXPECT_TRUE(saved.SectionExists(section)) << section;
    EXPECT_EQ(saved.ReadString("Column1", "GUID", ""), FTemperature->GetGUID().ToString());
    EXPECT_EQ(saved.ReadString("Autoreport0", "SaveAsCSV", ""), "1");
    // 21600000 ms are the 6 hours of the sliding window.
    EXPECT_EQ(saved.ReadString("GridStatisticFrame", "AutoupdateSlidingFrame", ""), "21600000");

    // The temperature is deleted meanwhile.
    FCold->Channels[0]->Parameters.erase(FCold->Channels[0]->Parameters.begin());
    // The channel owned the erased parameter, so FTemperature must not be used from here on.
    TGridStatisticFrame restored(true);
    restored.LoadGridStatistic(file);
    EXPECT_EQ(restored.GUID(), guid);
    EXPECT_EQ(restored.Caption(), "Цеха");
    EXPECT_EQ(restored.Comment, "смена 2");
    EXPECT_TRUE(restored.AutoreportGrid().Active);
    EXPECT_TRUE(restored.AutoreportGrid().SaveAsCSV);
    ASSERT_EQ(restored.AttachedParameters(), (std::vector<TParameter*>{FHumidity, pressure}));
    // The pressure moved from index 4 to 3 and took its hidden state along.
    EXPECT_FALSE(restored.Columns()[3].Visible);
    // Saving must also remove the old Column2, or the next load would meet the pressure twice.
    restored.SaveGridStatistic();
    TMemIniFile again(file);
    EXPECT_TRUE(again.SectionExists("Column1"));
    EXPECT_FALSE(again.SectionExists("Column2"));
    EXPECT_EQ(again.ReadString("Column1", "GUID", ""), pressure->GetGUID().ToString());
}

// Text is an ini file with the placeholders $WARM, $COLD and $VIEW. Columns counts the parameters
// that must be attached after loading it, without the image and time columns.
struct THandEditCase {
    const char* Name;
    std::string Text;
    size_t Columns;
};

class GridHandEditedFileTest : public GridStatisticFrameTest, public ::testing::WithParamInterface<THandEditCase> {};

// GoogleTest finds this by the argument's namespace and prints the short name in place of the
// case's contents.
void PrintTo(const THandEditCase& c, std::ostream* os) { *os << c.Name; }

TEST_P(GridHandEditedFileTest, LoadsWhatIsValidAndSkipsTheRest) {
    std::string text = GetParam().Text;
    // The GUIDs belong to the parameters made in SetUp(), so they cannot be written into the cases
    // themselves.
    text = ReplaceAll(text, "$WARM", FHumidity->GetGUID().ToString());
    text = ReplaceAll(text, "$COLD", FTemperature->GetGUID().ToString());
    text = ReplaceAll(text, "$VIEW", "{0F0F0F0F-1234-4321-8888-999999999999}");
    FFolder.WriteFile("edited.ini", text);
    TGridStatisticFrame grid(true);
    ASSERT_NO_THROW(grid.LoadGridStatistic(FFolder.File("edited.ini")));
    EXPECT_EQ(grid.AttachedParameters().size(), GetParam().Columns);
    // A summary view's section is not the grid's: it neither loads nor makes a column.
    EXPECT_TRUE(grid.StatisticViews().empty());
    EXPECT_EQ(grid.Columns().size(), 2 + GetParam().Columns);
    // Neither "soon" nor -5 may get through: a window of no length would keep no history.
    EXPECT_GT(grid.AutoupdateSlidingFrame, 0);
    // One order must win, even from a file that sets both flags.
    EXPECT_NE(grid.Ascending, grid.Descending);
}

// Places 2999 sections with unknown GUIDs between two good ones. Both parameters must be found, so
// an unknown identifier does not end the reading.
std::string ManyColumns() {
    std::string text = "[Column0]\nGUID=$WARM\n";
    for (int i = 1; i < 3000; ++i) text += Format("[Column%d]\nGUID={%08X-0000-4000-8000-000000000000}\nWidth=x\n", i, i);
    return text + "[Column3000]\nGUID=$COLD\n";
}

// Bad values cost just themselves: a column with Width=nan still loads with its valid GUID. A
// missing number does end the list, so in the last case Column2 is not reached. The last argument
// names the tests.
INSTANTIATE_TEST_SUITE_P(
    Cases, GridHandEditedFileTest,
    ::testing::Values(
        THandEditCase{"UnknownAndMalformedIdentifiers",
                      "[Column0]\nGUID={00000000-1111-2222-3333-444444444444}\n[Column1]\nGUID=garbage\n"
                      "[Column2]\nGUID=$COLD\n[StatisticView0]\nIdentifier={DEADBEEF-0000-0000-0000-000000000000}\n"
                      "[StatisticView1]\nIdentifier=nonsense\n"
                      "[StatisticView2]\nIdentifier={127518AF-F460-457A-910C-CC5BF0A4843C}\nGUID=$VIEW\n"
                      "[Column3]\nGUID=$VIEW\n",
                      1},
        THandEditCase{"NonNumbers",
                      "[GridStatisticFrame]\nAutoupdateSlidingFrame=soon\nAscending=yes\nDescending=1\n"
                      "[DataDateTimeColumn]\nWidth=wide\n[Column0]\nGUID=$WARM\nWidth=nan\nVisible=maybe\n"
                      "[Autoreport0]\nScheduleActive0=1\nSchedulePeriodicity0=99\nEmailRecipients0=bad\n",
                      1},
        THandEditCase{"NegativeSlidingFrameAndBothSortOrders",
                      "[GridStatisticFrame]\nAutoupdateSlidingFrame=-5\nAscending=1\nDescending=1\n", 0},
        THandEditCase{"ThousandsOfColumnSections", ManyColumns(), 2},
        THandEditCase{"GapEndsTheColumns", "[Column0]\nGUID=$WARM\n[Column2]\nGUID=$COLD\n", 1}),
    [](const auto& info) { return std::string(info.param.Name); });

// The folder holds four files, and two frames must come out. One of the others has a GUID as its
// name but a malformed one inside, and the last has a name that is no GUID.
TEST_F(GridStatisticFrameTest, RestoreLoadsEveryGridFileAndSkipsABrokenOne) {
    const std::string folder = TGridStatisticFrame::ConfigDirectory();
    const TGUID first = TGUID::Create(), second = TGUID::Create();
    for (const TGUID& g : {first, second}) {
        TMemIniFile ini(folder + "/" + g.ToString() + ".ini");
        ini.WriteGUID("AttachableFrame", "GUID", g);
        ini.WriteString("Column0", "GUID", FHumidity->GetGUID().ToString());
        // TMemIniFile keeps changes in memory until this call, and the restore reads from disk.
        ini.UpdateFile();
    }
    FFolder.WriteFile("varnoscopia/gridstatistics/" + TGUID::Create().ToString() + ".ini",
                      "[AttachableFrame]\nGUID=not a guid\n");
    FFolder.WriteFile("varnoscopia/gridstatistics/notes.ini", "[AttachableFrame]\n");
    RestoreGridStatisticFrames();
    std::vector<TGUID> restored;
    for (TAttachableFrame* frame : TAttachableFrame::Frames())
        if (auto* grid = dynamic_cast<TGridStatisticFrame*>(frame)) {
            restored.push_back(grid->GUID());
            EXPECT_EQ(grid->AttachedParameters(), std::vector<TParameter*>{FHumidity});
        }
    EXPECT_EQ(restored.size(), 2u);
    // Looked up and not compared by position, as files of a folder come in no fixed order.
    EXPECT_NE(std::find(restored.begin(), restored.end(), first), restored.end());
    EXPECT_NE(std::find(restored.begin(), restored.end(), second), restored.end());
    // The restored frames outlive the call that made them, so they are removed before the fixture
    // takes its devices down.
    TApplicationFrames::GetInstance().Clear();
}

// Such a view is identified by its user and its object, so the path is built from both GUIDs, and
// without a user there is no path.
TEST_F(GridStatisticFrameTest, NonPersistentViewsKeepOneFilePerUserAndObject) {
    TGridStatisticFrame grid(FWarm);
    EXPECT_EQ(grid.NonPersistentFrameConfigFile(nullptr), "");
    TUser user;
    const std::string file = grid.NonPersistentFrameConfigFile(&user);
    EXPECT_EQ(file, TGridStatisticFrame::ConfigDirectory() + "/" + user.GUID().ToString() + "/" +
                        FWarm->GetGUID().ToString() + ".ini");
    // Asking for the path has already made the user's folder.
    EXPECT_TRUE(fs::is_directory(ExtractFilePath(file)));
    // Without a logged user nothing is written.
    grid.Attach(FWarm);
    grid.SaveGridStatistic();
    EXPECT_FALSE(fs::exists(file));
    // Removing the only column closes a non-persistent view.
    bool meaningless = false;
    grid.NonPersistentFrameBecameMeaninglessEvent = [&](TAttachableFrame*) { meaningless = true; };
    grid.Deattach(FWarm);
    EXPECT_TRUE(meaningless);
    // The parameter must not go on calling a view that dropped it.
    EXPECT_TRUE(FHumidity->VisualDelegates.empty());
}

}  // namespace
}  // namespace varno::test
