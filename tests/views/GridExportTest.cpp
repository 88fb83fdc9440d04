// The grid's exports as files a user opens: text, CSV, PDF (read back with poppler's tools) and
// the web page's table.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "core/StringsUnit.h"
#include "model/UsersUnit.h"
#include "tests/views/ViewsTestSupport.h"
#include "acquisition/StatisticQueryUnit.h"
#include "model/ThresholdUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/TableExportUnit.h"

namespace varno::test {
namespace {

// Seeds device stores with known rows, shows them in a grid and compares the files the grid writes
// with exact text, or with what command-line tools read back from them. A test adds devices,
// attaches them, sets the view's options, updates the table and then saves it, so each export
// shows the state of the last update. The web tests take the view's own export first and create
// the stream afterwards, because creating the stream leaves the view without rows. The last tests
// drive streams step by step to check block sizes, early stops and column widths. The fixture
// supplies one humidity device and a common start time.
class GridExportTest : public TGridFixture {
protected:
    void SetUp() override {
        TGridFixture::SetUp();
        // The third argument is the number of decimals: with 1, a stored 41 is exported as 41.0,
        // and with 2, as in the alignment test, 12.5 becomes 12.50.
        FWarm = AddDevice("Тёплый цех", "Влажность", 1, &FHumidity);
        FT0 = LocalMs(2024, 1, 1, 8, 0, 0);
    }
    // Lines after the caption, the header and the two empty lines.
    static std::vector<std::string> TableLines(const std::string& text, size_t headerLines) {
        auto lines = TextLines(text);
        // With one header line this skips 1 + 1 + 2 = 4 lines, so element 0 is the row of column
        // headers and the data starts at 1. The text must have at least that many lines, or the
        // range would begin past its end.
        return {lines.begin() + long(1 + headerLines + 2), lines.end()};
    }
    // 50,000 humidity rows of the warm shop, 0.1 s apart from FT0.
    void SeedFiftyThousandRows() {
        // 50,000 steps of 100 ms are 5,000 s, so the rows run from 08:00 to about 09:23 and fit in
        // the one-day period the stream tests ask for.
        SeedSeries(FWarm, FHumidity, FT0, 50000, 100, "i * 0.25");
    }
    std::string PDFFile(const TGridStatisticFrame& grid, const std::string& name) {
        // The file lies in the fixture's folder, and the full path is returned because the callers
        // put it in shell commands.
        const std::string file = FFolder.File(name);
        grid.SaveGridPDF(file, nullptr);
        return file;
    }

    TPlayedDevice* FWarm = nullptr;
    TMeasuredDoubleParameter* FHumidity = nullptr;
    int64_t FT0 = 0;
};

TEST_F(GridExportTest, AnEmptyGridStillWritesCaptionPeriodAndColumnHeaders) {
    TGridStatisticFrame grid(true);
    grid.Attach(FWarm);
    grid.UpdateTable();
    std::string txt;
    grid.SaveGridTXT(txt, nullptr);
    // The text export begins with the UTF-8 byte order mark. Its three bytes are cut off before
    // splitting, or the first line would not equal the caption.
    ASSERT_EQ(txt.substr(0, 3), "\xEF\xBB\xBF");
    const auto lines = TextLines(txt.substr(3));
    // Caption, period, two empty lines and the column headers: without rows nothing follows them.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Таблица");
    EXPECT_EQ(lines[1], "нет данных за выбранный период 01.01.2024 00:00:00 - 01.01.2024 23:59:59");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "");
    // Without rows the headers alone set the widths: 10 letters plus 5 for the time, and 20 + 5 =
    // 25 for the humidity column. Widths count letters, not bytes, hence the UTF-8 padding, since
    // each Cyrillic letter takes two bytes.
    EXPECT_EQ(lines[4], "     Дата/время" + Utf8PadLeft("Тёплый цех/Влажность", 25));

    TUser user;
    user.Name = "Ирина";
    // The line naming the user also carries the current time, so the clock is set to a known
    // moment before the header is built.
    FClock.Set(LocalMs(2024, 1, 2, 9, 30, 15));
    grid.SetComment("склад №2");
    EXPECT_EQ(grid.ExportHeader(&user),
              "нет данных за выбранный период 01.01.2024 00:00:00 - 01.01.2024 23:59:59\nсклад №2\n"
              "отчёт сформирован пользователем Ирина 02.01.2024 09:30:15");
    // Switched only after the Russian header was compared; from here on just the ending is
    // checked, where the user's line stands.
    TLanguageManager::GetInstance().SetEnglishLanguage();
    EXPECT_TRUE(EndsText("report created by user Ирина 02.01.2024 09:30:15", grid.ExportHeader(&user)));
}

TEST_F(GridExportTest, TextColumnsAreRightAlignedToTheirWidestCellPlusFive) {
    auto device = AddDevice("Цех", "T", 2, nullptr);
    // No output pointer was passed to AddDevice, so the parameter is fetched from the device's
    // first channel.
    auto* t = static_cast<TMeasuredDoubleParameter*>(device->Channels[0]->Parameters[0].get());
    Seed(device, t, {{FT0, 0, "12.5"}, {FT0 + 1000, 0, "1234567.25"}});
    TGridStatisticFrame grid(device);
    grid.Attach(device);
    // Column 0 holds the data source, column 1 the time, and the devices' columns follow from 2.
    grid.Columns()[1].Visible = false;  // the column of T alone
    grid.UpdateTable();
    std::string txt;
    grid.SaveGridTXT(txt, nullptr);
    const auto table = TableLines(txt.substr(3), 1);
    ASSERT_EQ(table.size(), 3u);
    // The widest cell, 1234567.25, has 10 characters, so the column is 10 + 5 = 15 wide: 14 blanks
    // before T, 5 before the long value and 10 before 12.50. The later value comes first because
    // the default order is newest first.
    EXPECT_EQ(table[0], std::string(14, ' ') + "T");
    EXPECT_EQ(table[1], "     1234567.25");
    EXPECT_EQ(table[2], "          12.50");
}

TEST_F(GridExportTest, CSVIsUTF16WithATabAfterEveryCellAndSourceMarks) {
    TMeasuredDoubleParameter* cold = nullptr;
    auto other = AddDevice("Холодный\tцех", "Температура", 1, &cold);
    // A row is its time, its source, and SQL expressions for the value and an optional note, which
    // is why text carries its own quotes. The line break in the first note must not split the
    // exported row.
    Seed(FWarm, FHumidity, {{FT0, 0, "41", "'строка1\nстрока2'"}, {FT0 + 1000, 1, "42"}, {FT0 + 2000, 2, "43"}});
    Seed(other, cold, {{FT0, 1, "-3"}});
    TGridStatisticFrame grid(true);
    grid.Attach(FWarm);
    grid.Attach(other);
    grid.ShowDataSource = true;
    grid.ShowErrorWarningString = true;
    grid.Ascending = true;
    grid.Descending = false;
    // Called after the source column is switched on and before the update.
    grid.AdjustTable();
    grid.UpdateTable();
    grid.Columns()[3].Visible = false;  // data source, time and the warm shop: 3 columns
    const std::string file = FFolder.File("grid.csv");
    grid.SaveGridCSV(file, nullptr);
    // The bytes ff fe mark little-endian UTF-16; iconv uses the mark to choose the byte order and
    // drops it, so the text below needs no cutting.
    EXPECT_EQ(RunCommand("od -An -tx1 -N2 '" + file + "'"), " ff fe\n");
    const std::string utf8 = RunCommand("iconv -f UTF-16 -t UTF-8 '" + file + "'");
    const auto table = TableLines(utf8, 1);
    ASSERT_EQ(table.size(), 4u);
    // Three visible columns give exactly three tabs, the last cell's included. A tab from the
    // hidden device's name or an extra cell would change the count.
    for (const auto& line : table) EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 3) << line;
    EXPECT_EQ(table[0], "\tДата/время\tТёплый цех/Влажность\t");
    // Source 0 leaves the mark empty, 1 gives AS and 2 gives MS. The note follows the value in
    // braces, its line break turned into a blank.
    EXPECT_EQ(table[1], "\t01.01.2024 08:00:00\t41.0 {строка1 строка2}\t");
    EXPECT_EQ(table[2], "AS\t01.01.2024 08:00:01\t42.0\t");
    EXPECT_EQ(table[3], "MS\t01.01.2024 08:00:02\t43.0\t");

    std::string txt;
    grid.SaveGridTXT(txt, nullptr);
    EXPECT_NE(txt.find("   RT") == std::string::npos ? txt.find("   AS") : 0, std::string::npos);
    // Hiding the source column needs AdjustTable but no new update; the rows already loaded are
    // exported again.
    grid.ShowDataSource = false;
    grid.AdjustTable();
    // Emptied so that the searches below cannot meet the marks of the first export.
    txt.clear();
    grid.SaveGridTXT(txt, nullptr);
    EXPECT_EQ(txt.find(" AS"), std::string::npos);
    EXPECT_EQ(txt.find(" MS"), std::string::npos);
}

TEST_F(GridExportTest, TheWebTableEscapesNamesAndNotes) {
    FWarm->Name = "Цех <b>&</b>";
    // The first row has a note but no value, so its cell must consist of the escaped note alone.
    // Both the device's name and the note contain markup that a browser would otherwise interpret.
    Seed(FWarm, FHumidity, {{FT0, 0, "NULL", "'<script>x</script>'"}, {FT0 + 1000, 2, "5"}});
    TGridStatisticFrame grid(true);
    grid.Attach(FWarm);
    grid.ShowDataSource = true;
    grid.ShowErrorWarningString = true;
    grid.AdjustTable();
    grid.UpdateTable();
    std::vector<std::string> lines;
    grid.ExportGridHTMForWebInterface(lines);
    // Eleven lines: the two data rows stand at 7 and 8, newest first, followed by the two closing
    // tags.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "<table id=\"grid\">");
    EXPECT_EQ(lines[3], "<th class=\"datasource\"></th><th>Дата/время</th><th>Цех &lt;b&gt;&amp;&lt;/b&gt;/Влажность</th>");
    EXPECT_EQ(lines[7], Format("<tr><td><img src=\"?request=image&guid=%s&list=ImageList&index=17\"/></td>"
                               "<td>01.01.2024 08:00:01</td><td>5.0</td></tr>",
                               grid.GUIDString()));
    EXPECT_EQ(lines[8], "<tr><td><img src=\"?request=image&guid=" + grid.GUIDString() +
                            "&list=ImageList&index=7\"/></td><td>01.01.2024 08:00:00</td>"
                            "<td>{&lt;script&gt;x&lt;/script&gt;}</td></tr>");
    EXPECT_EQ(lines[9], "</tbody>");
    EXPECT_EQ(lines[10], "</table>");
}

TEST_F(GridExportTest, APDFOfThreeHundredRowsRepeatsTheHeaderOnEveryA4LandscapePage) {
    std::vector<TRow> rows;
    // One row a minute: the last, i = 299, falls 4 h 59 min after 08:00, which is the 12:59:00
    // looked for in the text below.
    for (int i = 0; i < 300; ++i) rows.push_back({FT0 + i * 60000, 0, std::to_string(40 + i % 7) + ".5"});
    Seed(FWarm, FHumidity, rows);
    TGridStatisticFrame grid(true);
    grid.Attach(FWarm);
    grid.UpdateTable();
    ASSERT_EQ(grid.RowCount(), 300);
    const std::string file = PDFFile(grid, "grid.pdf");

    const std::string info = RunCommand("pdfinfo '" + file + "'");
    int pages = 0;
    // Should pdfinfo fail, the missing "Pages:" makes substr throw, so the test cannot go on with
    // a meaningless count.
    sscanf(info.substr(info.find("Pages:")).c_str(), "Pages: %d", &pages);
    EXPECT_GE(pages, 3);
    EXPECT_NE(info.find("Page size:       841.89 x 595.276 pts (A4)"), std::string::npos) << info;
    // Each page is extracted alone; in the text of the whole file, one header on the first page
    // would satisfy the search.
    for (int page = 1; page <= pages; ++page) {
        const std::string text =
            RunCommand(Format("pdftotext -layout -f %d -l %d '%s' -", page, page, file));
        EXPECT_NE(text.find("Дата/время"), std::string::npos) << page;
        EXPECT_NE(text.find("Тёплый цех/Влажность"), std::string::npos) << page;
    }
    const std::string all = RunCommand("pdftotext '" + file + "' -");
    EXPECT_NE(all.find("Таблица"), std::string::npos);
    EXPECT_NE(all.find("01.01.2024 12:59:00"), std::string::npos);
    const std::string fonts = RunCommand("pdffonts '" + file + "'");
    // The comma ends the face's name, so DejaVuSans does not match DejaVuSans-Bold or
    // DejaVuSansMono. The plus sign before it closes the tag that PDF puts in front of the name of
    // a subset font.
    for (const char* face : {"DejaVuSans,", "DejaVuSans-Bold,", "DejaVuSansMono,", "DejaVuSansMono-Bold,"}) {
        const size_t at = fonts.find(std::string("+") + face);
        ASSERT_NE(at, std::string::npos) << face << fonts;
        const std::string line = fonts.substr(at, fonts.find('\n', at) - at);
        EXPECT_NE(line.find("yes yes"), std::string::npos) << line;  // embedded, subset
    }
}

TEST_F(GridExportTest, ATableWiderThanA4WidensEveryPage) {
    TGridStatisticFrame grid(true);
    std::vector<TRow> rows;
    // Enough rows for a second page, so that the width is checked on more than the first.
    for (int i = 0; i < 80; ++i) rows.push_back({FT0 + i * 1000, 0, "1"});
    Seed(FWarm, FHumidity, rows);
    grid.Attach(FWarm);
    for (int i = 0; i < 12; ++i) {
        auto device = AddDevice("Прибор с очень длинным названием " + std::to_string(i), "Параметр", 1, nullptr);
        grid.Attach(device);
    }
    grid.UpdateTable();
    const std::string file = PDFFile(grid, "wide.pdf");
    // With a page range pdfinfo prints one size line for each page instead of a single one for the
    // document.
    const std::string info = RunCommand("pdfinfo -f 1 -l 10 '" + file + "'");
    // Columns: 5 + "dd.mm.yyyy hh:nn:ss" (19 + 5), then 13 headers; mono 12 pt is 7.224 pt a letter.
    size_t total = 24 + Utf8Length("Тёплый цех/Влажность") + 5;
    // A name such as "Прибор с очень длинным названием 0/Параметр" has 43 letters and takes 48
    // with the gap; those numbered 10 and 11 take 49. With 24 for the time and 25 for humidity the
    // total is 24 + 25 + 480 + 98 = 627 letters.
    for (int i = 0; i < 12; ++i) total += Utf8Length("Прибор с очень длинным названием " + std::to_string(i) + "/Параметр") + 5;
    // 627 letters × 7.224 + 48 gives about 4577.4 pt, far beyond the 841.89 pt of A4 landscape.
    const double expected = double(total) * 7.224 + 48;
    const auto lines = TextLines(info);
    int sized = 0;
    for (const auto& line : lines)
        if (line.rfind("Page ", 0) == 0 && line.find(" size:") != std::string::npos) {
            double w = 0, h = 0;
            ASSERT_EQ(sscanf(line.substr(line.find("size:") + 5).c_str(), "%lf x %lf", &w, &h), 2) << line;
            EXPECT_NEAR(w, expected, 0.5) << line;
            EXPECT_NEAR(h, 595.276, 0.01);
            ++sized;
        }
    // Without this count the test would pass if no size line matched and the loop compared
    // nothing.
    EXPECT_GE(sized, 2);
}

// Each case sets the view's options; the streamed web export must be, byte for byte, the export
// of the view updated for the same period.
struct TStreamCase {
    const char* Name;
    bool Ascending = false;
    bool ShowDataSource = false;
    bool Relative = false;
    bool Highlight = false;
    bool Notes = false;
    bool RealTime = true, Automatic = true, Manual = true;
    bool WithUser = false;
    bool HideTime = false;
    int Days = 1;  // the period: 0 a day without rows
};

TEST_F(GridExportTest, TheStreamedWebExportIsTheViewsExportByteForByte) {
    TMeasuredDoubleParameter* cold = nullptr;
    auto* coldShop = AddDevice("Холодный цех", "Температура", 2, &cold);
    // Covers the cells a stream could write differently: a value that needs rounding, a time with
    // a fraction of a second, a missing value with a note containing a tab, and an empty note. The
    // two shops share some times and not others, so some rows have an empty cell.
    Seed(FWarm, FHumidity,
         {{FT0, 0, "41.26", "'обрыв'"}, {FT0 + 1000, 1, "42.5"}, {FT0 + 2000, 2, "43"},
          {FT0 + 3725400, 0, "NULL", "'a' || char(9) || 'b'"}, {FT0 + 7200000, 2, "44.75", "''"}});
    Seed(coldShop, cold, {{FT0, 1, "-3.5"}, {FT0 + 5000, 0, "-4"}, {FT0 + 7200000, 2, "NULL", "'нет связи'"}});
    // Against the threshold of 42.5 the humidity has one value below it, 41.26, one exactly on it,
    // and two above it, 43 and 44.75. The parameter takes ownership of the threshold.
    auto threshold = std::make_unique<TDoubleThreshold>(FHumidity);
    threshold->Value = 42.5;
    threshold->Direction = TThresholdDirection::Up;
    threshold->Significance = TThresholdSignificance::Medium;
    FHumidity->Thresholds.push_back(std::move(threshold));
    TUser user;
    user.Name = "Ирина";
    // The options are given by position and nearly all are bool, so reordering or inserting a
    // field in TStreamCase would silently change what these cases test.
    const TStreamCase cases[] = {
        {"newest first"},
        {"oldest first", true},
        {"sources and relative times", false, true, true},
        {"oldest first relative", true, true, true},
        {"thresholds and notes", false, true, false, true, true},
        {"real time only", false, true, false, false, false, true, false, false},
        {"automatic and manual", true, true, false, false, true, false, true, true},
        {"nothing passes", false, false, false, false, false, false, false, false},
        {"with a user", false, false, false, false, false, true, true, true, true},
        {"time column hidden", false, true, false, true, true, true, true, true, false, true},
        {"an empty period", false, true, true, false, false, true, true, true, true, false, 0},
    };
    for (const TStreamCase& c : cases)
        for (const bool csv : {true, false}) {
            SCOPED_TRACE(std::string(c.Name) + (csv ? " CSV" : " TXT"));
            TGridStatisticFrame grid(true);
            grid.SetCaption("Сетка");
            grid.Attach(FWarm);
            grid.Attach(coldShop);
            grid.Ascending = c.Ascending;
            grid.Descending = !c.Ascending;
            grid.ShowDataSource = c.ShowDataSource;
            grid.AdjustTable();
            grid.RelativeDateTime = c.Relative;
            grid.HighlightThresholds = c.Highlight;
            grid.ShowErrorWarningString = c.Notes;
            grid.ManualStatisticData = c.Manual;
            grid.AutomaticStatisticData = c.Automatic;
            grid.ManualStatisticData = c.Manual;
            grid.Comment = "склад №2";
            grid.Columns()[1].Visible = !c.HideTime;
            // The empty case moves the whole day to 3 January; all rows are seeded on the 1st. Its
            // period is still one day long, as 1 in TDateTime is a day.
            const TDateTime start = UnixMsToDateTime(LocalMs(2024, 1, c.Days == 0 ? 3 : 1, 0, 0, 0));
            const TDateTime end = start + 1;
            // Without a user the header has no line about who made the report.
            const TUser* by = c.WithUser ? &user : nullptr;
            // The view is updated and exported before the stream is created, because
            // WebExportStream empties the view and nothing would be left to compare with.
            grid.UpdateGridFromWebInterface(start, end);
            std::string expected;
            if (csv) grid.SaveGridCSV(expected, by);
            else grid.SaveGridTXT(expected, by);
            const auto stream = grid.WebExportStream(csv, by, start, end);
            ASSERT_TRUE(stream);
            // The view keeps the period but no rows, and asks for an update.
            EXPECT_DOUBLE_EQ(grid.StartDate + grid.StartTime, start);
            EXPECT_EQ(grid.RowCount(), 0);
            EXPECT_TRUE(grid.UpdateGlow());
            // Compares the complete output, so a difference at the border of two blocks shows as
            // well.
            EXPECT_EQ(StreamedExport(*stream), expected);
        }
}

// Calculated columns read from the period on the stream's own thread: each case sets the view's
// options, and the streamed export is the export of the view updated for the same period, byte
// for byte. The formulas add two devices' values, keep a running sum and the time since the last
// valid row (both depend on every row before, over more rows than a block), read a parameter the
// grid does not show, and do not compile.
struct TCalculatedCase {
    const char* Name;
    bool Ascending = false;
    bool RunningColumns = true;  // the columns whose rows depend on the rows before them
    bool Relative = false;
    bool Manual = true;
    bool PDF = false;
};

TEST_F(GridExportTest, CalculatedColumnsStreamedAreTheViewsOwnExport) {
    TMeasuredDoubleParameter* cold = nullptr;
    auto* coldShop = AddDevice("Холодный цех", "Температура", 2, &cold);
    TMeasuredDoubleParameter* hidden = nullptr;
    AddDevice("Склад", "Давление", 1, &hidden);
    // Two full blocks and a part of a third, so the running values have to be carried over block
    // borders. The count follows the constant and grows if the block is enlarged.
    const int64_t minutes = 2 * int64_t(TGridExportStream::CViewBlockRows) + 500;
    // Every seventh value is missing, so the last valid row is not simply the previous row, and a
    // running formula that mixed them up would give other numbers.
    SeedMinutes(FWarm, FHumidity, FT0, minutes, "CASE WHEN i % 7 = 3 THEN NULL ELSE i * 0.25 END", "i % 11 = 5");
    std::vector<TRow> rows;
    // One row every 7 minutes, its source cycling through 0, 1 and 2. The rows with i % 3 == 2 are
    // shifted by 30 s, so they fall between the humidity's minutes and make grid rows of their
    // own; these are also the ones with source 2. Values run from -20.5 to 19.5, and every fifth
    // is missing.
    for (int i = 0; i < 400; ++i)
        rows.push_back({FT0 + int64_t(i) * 7 * 60000 + (i % 3 == 2 ? 30000 : 0), i % 3,
                        i % 5 == 2 ? "NULL" : Format("%d.5", i % 40 - 20)});
    Seed(coldShop, cold, rows);
    // Builds a calculated column. Each variable ties a name in the formula to a parameter's GUID,
    // and the grid takes ownership of the result, so every grid in the loop needs fresh ones.
    const auto view = [&](const std::string& caption, const std::string& formula, int decimal,
                          std::vector<std::pair<std::string, TGUID>> variables) {
        auto made = std::make_unique<TStatisticDoubleViewGrid>();
        made->Caption = caption;
        made->Formula = formula;
        made->Decimal = decimal;
        made->Variables = std::move(variables);
        return made;
    };
    const TDateTime start = UnixMsToDateTime(LocalMs(2024, 1, 1, 0, 0, 0));
    // Three days from midnight leave 3,840 minutes after 08:00. At one row a minute, 2 × block +
    // 500 rows fit only while a block has at most 1,670 rows; a larger one needs a longer period
    // here.
    const TDateTime end = start + 3;
    const TCalculatedCase cases[] = {
        {"newest first"},
        {"oldest first", true},
        {"newest first without running columns", false, false},
        {"newest first relative, manual excluded", false, true, true, false},
        {"oldest first relative, manual excluded", true, true, true, false},
        {"PDF newest first", false, true, false, true, true},
        {"PDF oldest first", true, true, false, true, true},
    };
    for (const TCalculatedCase& c : cases)
        for (const int format : c.PDF ? std::vector<int>{2} : std::vector<int>{0, 1}) {
            SCOPED_TRACE(std::string(c.Name) + (format == 0 ? " TXT" : format == 1 ? " CSV" : ""));
            TGridStatisticFrame grid(true);
            grid.SetCaption("Расчёт");
            grid.Attach(FWarm);
            grid.Attach(coldShop);
            const TGUID x1 = FHumidity->GetGUID(), x2 = cold->GetGUID();
            grid.AddStatisticView(view("Сумма двух цехов, единиц", "X1 + X2", 2, {{"X1", x1}, {"X2", x2}}));
            grid.AddStatisticView(view("Нарастающий итог влажности", "LastValidValue + X1", 1, {{"X1", x1}}));
            // The timestamps are in milliseconds, hence the division. X2 * 0 leaves the number as
            // it is but makes the column depend on the cold shop's value.
            grid.AddStatisticView(
                view("Секунд с прошлого значения", "(Timestamp - LastValidTimestamp) / 1000 + X2 * 0", 0, {{"X2", x2}}));
            // This parameter's device is not attached to the grid and has no rows seeded, so the
            // column is computed from a source outside the view and stays empty.
            grid.AddStatisticView(view("Давление склада, единиц", "X3 + 1", 1, {{"X3", hidden->GetGUID()}}));
            grid.AddStatisticView(view("Формула с ошибкой, единиц", "X1 *", 1, {{"X1", x1}}));
            // After source, time and the two shops in columns 0 to 3, the formulas take 4 to 8; 5
            // and 6 are the running sum and the elapsed seconds. Adding a device or a formula
            // before them shifts these indices.
            grid.Columns()[5].Visible = grid.Columns()[6].Visible = c.RunningColumns;
            grid.Ascending = c.Ascending;
            grid.Descending = !c.Ascending;
            grid.RelativeDateTime = c.Relative;
            grid.ManualStatisticData = c.Manual;
            grid.UpdateGridFromWebInterface(start, end);
            // Makes sure the view really loaded the period; two empty exports would be equal too.
            ASSERT_GT(grid.RowCount(), int(minutes / 2));
            std::string expected;
            if (format == 0) grid.SaveGridTXT(expected, nullptr);
            else if (format == 1) grid.SaveGridCSV(expected, nullptr);
            else grid.SaveGridPDF(expected, nullptr);
            // The first minute's sum of both shops is there, and the empty cells of the formulas
            // that give nothing end every line.
            if (format == 0) {
                // In the first minute humidity is 0 and the cold shop -20.5, so the sum with two
                // decimals is -20.50.
                EXPECT_NE(expected.find(" -20.50 "), std::string::npos);
                EXPECT_NE(expected.find("     \n"), std::string::npos);
            }
            // A PDF has no flag of its own here: the stream is created as for text, and PDF() is
            // called on it instead of stepping through blocks.
            const auto stream = grid.WebExportStream(format == 1, nullptr, start, end);
            ASSERT_TRUE(stream);
            EXPECT_EQ(grid.RowCount(), 0);
            const std::string streamed = format == 2 ? stream->PDF() : StreamedExport(*stream);
            // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not the whole
            // exports, which may be binary.
            EXPECT_TRUE(streamed == expected) << streamed.size() << " " << expected.size();
            if (format == 2) {
                FFolder.WriteFile("stream.pdf", streamed);
                const std::string text = RunCommand("pdftotext -layout '" + FFolder.File("stream.pdf") + "' - 2>/dev/null");
                EXPECT_NE(text.find("Нарастающий итог"), std::string::npos);
            }
        }
}

// A stream whose formula depends on the rows before, newest first, passes over the period before
// its first row: a stop ends that pass too.
TEST_F(GridExportTest, AStopEndsThePassOverThePeriodBeforeTheFirstRow) {
    SeedMinutes(FWarm, FHumidity, FT0, 3000, "i * 0.25");
    TGridStatisticFrame grid(true);
    grid.Attach(FWarm);
    auto view = std::make_unique<TStatisticDoubleViewGrid>();
    view->Caption = "Итог";
    view->Formula = "LastValidValue + X1";
    view->Variables = {{"X1", FHumidity->GetGUID()}};
    grid.AddStatisticView(std::move(view));
    const TDateTime start = UnixMsToDateTime(LocalMs(2024, 1, 1, 0, 0, 0));
    // Already set before the first step, so the exception has to come from the reading that
    // precedes the first block. Declared before the stream, which watches it by address, so it
    // outlives it.
    std::atomic<bool> stop{true};
    auto stream = grid.WebExportStream(true, nullptr, start, start + 3);
    ASSERT_TRUE(stream);
    stream->StopWhen(&stop);
    std::string block;
    bool last = false;
    EXPECT_THROW(stream->Step(block, last), EReadStopped);
    stop = false;
    // A new stream over the same period with the flag cleared delivers its block, which shows that
    // the stop alone caused the exception above.
    stream = grid.WebExportStream(true, nullptr, start, start + 3);
    stream->StopWhen(&stop);
    EXPECT_NO_THROW(stream->Step(block, last));
    EXPECT_FALSE(block.empty());
}

TEST_F(GridExportTest, AStreamStopsAtTheFirstRefusedBlockAndClosesItsCursors) {
    // A fatal failure inside a helper returns only from that helper; this wrapper ends the test as
    // well, so it never runs on a half-filled store.
    ASSERT_NO_FATAL_FAILURE(SeedFiftyThousandRows());
    // Counted once, before any stream exists, so descriptors left open by one round cannot slip
    // into the baseline of the next.
    const size_t before = OpenDescriptors(FWarm->DatabaseFile());
    // Each format runs twice, so a round also follows earlier streams of both kinds.
    for (const bool csv : {true, false, true, false}) {
        TGridStatisticFrame grid(true);
        grid.Attach(FWarm);
        const TDateTime start = UnixMsToDateTime(LocalMs(2024, 1, 1, 0, 0, 0));
        auto stream = grid.WebExportStream(csv, nullptr, start, start + 1);
        ASSERT_TRUE(stream);
        ExpectStopAtTheFirstRefusedBlock(*stream, FWarm->DatabaseFile(), before);
    }
}

// A text export of a million rows, each row's cells made as it is asked for: it counts the rows
// read, and the last ones are longer than any before.
class TMillionRows : public TExportStream {
public:
    static constexpr int CRows = 1000000;
    TMillionRows() {
        FCSV = false;
        FCaption = "Миллион";
        FColumnHeaders = {"№", "Значение"};
    }
    // Rows read in all, a rewound reading's again.
    int Read = 0;

protected:
    void OpenRows() override { FAt = 0; }
    // Goes back to the first row but leaves Read alone, so reading the same rows twice shows up in
    // the count.
    void Rewind() override { FAt = 0; }
    bool NextRow(std::vector<std::string>& cells) override {
        // The end is reported without touching the cells or Read, so after a full pass Read equals
        // CRows.
        if (FAt == CRows) return false;
        ++FAt;
        ++Read;
        // FAt is already increased, so rows are numbered from 1, and the long text stands in the
        // last ten, 999,991 to 1,000,000. Widths measured on the first rows cannot foresee it.
        cells = {std::to_string(FAt), FAt > CRows - 10 ? "очень длинное последнее значение" : "1,5"};
        return true;
    }
    int FAt = 0;
    std::string Header(bool hasRows) const override { return hasRows ? "за период" : "нет данных"; }
    void CloseRows() override {}
};

// The first block goes out once the first rows are read, never after a pass over the whole
// period; the widths are those of the headers and the rows measured, and a longer cell further
// on keeps one blank before it.
TEST_F(GridExportTest, AStreamedTextExportSendsItsFirstBlockBeforeReadingThePeriod) {
    TMillionRows stream;
    std::string first;
    bool last = false;
    stream.Step(first, last);
    ASSERT_FALSE(last);
    // The rows measured, and those of one block.
    EXPECT_LT(stream.Read, TMillionRows::CRows / 100);
    const auto lines = TextLines(first.substr(3));
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Миллион");
    EXPECT_EQ(lines[1], "за период");
    // The widths are 1 + 5 = 6 and 8 + 5 = 13, taken from the headers. The number column stays at
    // 6 only while the rows measured have one-digit numbers; a measured row 10 would make it 7.
    EXPECT_EQ(lines[4], "     №     Значение");
    EXPECT_EQ(lines[5], "     1          1,5");
    std::string rest;
    for (std::string block; !last;) {
        stream.Step(block, last);
        rest += block;
    }
    // An exact count: the rows read for measuring are not read a second time for writing.
    EXPECT_EQ(stream.Read, TMillionRows::CRows);
    // Six digits fill the column of 6, so the number gets a single blank and pushes the rest of
    // its line one place to the right, while 1,5 keeps its own width of 13.
    EXPECT_NE(rest.find("\n 999990          1,5\n"), std::string::npos);
    EXPECT_NE(rest.find("\n 999991 очень длинное последнее значение\n"), std::string::npos);
}

// A stream whose server stops ends its reading at its next rows, whatever is left of the period:
// a block under way, a PDF being drawn, and a real store's rows.
TEST_F(GridExportTest, AStreamsReadingEndsOnceItsServerStops) {
    std::atomic<bool> stop{false};
    {
        TMillionRows stream;
        stream.StopWhen(&stop);
        std::string block;
        bool last = false;
        stream.Step(block, last);
        // Raised between two steps; the stream must notice it through the address it was given
        // earlier.
        stop = true;
        EXPECT_THROW(
            while (!last) stream.Step(block, last), EReadStopped);
        EXPECT_LT(stream.Read, TMillionRows::CRows / 10);
        // Here the flag is set before drawing starts, so at most one row may be read before the
        // exception.
        TMillionRows pdf;
        pdf.StopWhen(&stop);
        EXPECT_THROW(pdf.PDF(), EReadStopped);
        EXPECT_LE(pdf.Read, 1);
    }
    ASSERT_NO_FATAL_FAILURE(SeedFiftyThousandRows());
    for (const bool csv : {true, false}) {
        // The flag is shared by all rounds and is left set by the one before, so it is cleared
        // before a new stream is created.
        stop = false;
        TGridStatisticFrame grid(true);
        grid.Attach(FWarm);
        const TDateTime start = UnixMsToDateTime(LocalMs(2024, 1, 1, 0, 0, 0));
        auto stream = grid.WebExportStream(csv, nullptr, start, start + 1);
        ASSERT_TRUE(stream);
        stream->StopWhen(&stop);
        std::string block;
        bool last = false;
        stream->Step(block, last);
        EXPECT_FALSE(block.empty());
        stop = true;
        // This needs rows left after the first block: were that block the last, the loop would not
        // run and nothing would be thrown. The 50,000 seeded rows provide them.
        EXPECT_THROW(
            while (!last) stream->Step(block, last), EReadStopped);
    }
}

}  // namespace
}  // namespace varno::test
