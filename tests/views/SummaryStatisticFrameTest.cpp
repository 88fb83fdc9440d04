// The summary view over real device databases: chunks, report lines, threshold episodes, order,
// exports (text, PDF, HTML), its settings file, restore and the check changes it refuses.
#include <gtest/gtest.h>

#include <thread>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "acquisition/StatisticQueryUnit.h"
#include "core/FormatSettingsUnit.h"
#include "core/IniFilesUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/ThresholdUnit.h"
#include "model/UsersUnit.h"
#include "storage/JournalUnit.h"
#include "tests/views/ViewsTestSupport.h"
#include "views/MemoryTableUnit.h"
#include "views/PDFUnit.h"
#include "views/SummaryStatisticFrameUnit.h"
#include "views/TableExportUnit.h"
#include "views/ViewsStartupUnit.h"

namespace varno::test {
namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Drops the line kinds and copies every text, so it suits short reports and not the summaries of
// millions of lines further down.
std::vector<std::string> Texts(const TSummaryText& lines) {
    std::vector<std::string> out;
    for (const TSummaryLine& line : lines) out.push_back(line.Text);
    return out;
}

class SummaryStatisticFrameTest : public TGridFixture {
protected:
    void SetUp() override {
        TGridFixture::SetUp();
        RegisterViewsUnits();
        TLanguageManager::GetInstance().SetRussianLanguage();
        // The language sets the number format; the texts below use a point.
        TFormatSettings point = FormatSettings();
        point.DecimalSeparator = '.';
        SetFormatSettings(point);
        // AddDevice fills in FTemperature, so the units can be set only after it.
        FShop = AddDevice("Цех", "T", 1, &FTemperature);
        FTemperature->Units = "°C";
    }
    void TearDown() override {
        // The journal and the users are globals that some tests set; they are reset here so that
        // the next test starts without them. The call between them runs what is queued for the
        // main thread, without waiting.
        GJournal.reset();
        TThread::CheckSynchronize(0);
        GUsers.reset();
        // The frames go before the base fixture takes down what it set up, because a frame's
        // entries point to parameters.
        TApplicationFrames::GetInstance().Clear();
        TGridFixture::TearDown();
    }
    // A persistent view of Parameter over [Start, End) local times with the chunk.
    std::unique_ptr<TSummaryStatisticFrame> View(TParameter* parameter, int64_t start, int64_t end, int64_t chunk,
                                                 bool persistent = true) {
        auto view = std::make_unique<TSummaryStatisticFrame>(persistent);
        // The parameter is attached first, since the update summarizes the parameters the view has
        // at that moment.
        view->Attach(parameter);
        view->UpdateSummaryFromWebInterface(chunk, UnixMsToDateTime(start), UnixMsToDateTime(end));
        return view;
    }
    // The parameter's list owns the threshold. The returned pointer stays good when more are
    // added, because the list holds pointers and growing it does not move the objects.
    TDoubleThreshold* AddThreshold(TMeasuredDoubleParameter* parameter, double value,
                                   TThresholdSignificance significance) {
        auto threshold = std::make_unique<TDoubleThreshold>(parameter);
        threshold->Value = value;
        threshold->Direction = TThresholdDirection::Up;
        threshold->Significance = significance;
        auto* raw = threshold.get();
        parameter->Thresholds.push_back(std::move(threshold));
        return raw;
    }
    // The chunk header of the temperature: short path and short name (with its units).
    std::string Name() const { return FTemperature->GetShortPath() + FTemperature->GetShortName(); }
    TMeasuredIntegerParameter* AddIntegerDevice() {
        auto device = TDevice::Create<TPlayedDevice>();
        device->Name = "Газоанализатор";
        TMeasuredIntegerParameter* p = device->AddInteger(device->AddChannel("C"), "CO2");
        p->Units = "ppm";
        device->InitializeDatabase();
        // Taken before the device is moved into the list, which leaves the local pointer empty.
        // The device itself does not move, so this pointer and the returned parameter stay valid.
        FGas = device.get();
        GDevices->Append(std::move(device));
        return p;
    }

    // These pointers own nothing: the devices and parameters belong to the lists they were added
    // to. FGas stays null until AddIntegerDevice() is called.
    TPlayedDevice* FShop = nullptr;
    TPlayedDevice* FGas = nullptr;
    TMeasuredDoubleParameter* FTemperature = nullptr;
};

TEST_F(SummaryStatisticFrameTest, OneDayOfMinutesGivesCountExtremesAverageAndThresholdEpisodes) {
    const int64_t start = LocalMs(2024, 6, 1, 0, 0, 0);
    TDoubleThreshold* threshold = AddThreshold(FTemperature, 23, TThresholdSignificance::Medium);
    std::vector<TRow> rows;
    for (int minute = 0; minute < 1440; ++minute) {
        std::string value = "21.1";
        // Two runs above 23: 39 and 34 rows, 40 and 35 minutes from the row before to the recovery.
        if ((minute >= 100 && minute < 139) || (minute >= 500 && minute < 534)) value = "23.5";
        // Minute 120 lies inside the first run, so it sets the maximum without starting a third
        // episode. Minute 900 is outside both runs and sets the minimum.
        if (minute == 120) value = "24.3";
        if (minute == 900) value = "18.9";
        rows.push_back({start + minute * 60000LL, 0, value});
    }
    Seed(FShop, FTemperature, rows);
    auto view = View(FTemperature, start, LocalMs(2024, 6, 2, 0, 0, 0), 86400000);
    // The sum is 72 x 23.5 + 24.3 + 18.9 + 1366 x 21.1 = 30557.8, and divided by 1440 it gives
    // 21.22, shown as 21.2. The episodes last 40 + 35 minutes, which is 01:15:00. The range ends a
    // second before the period's exclusive end. One empty line closes the block and another the
    // report.
    EXPECT_EQ(Texts(view->Lines()),
              (std::vector<std::string>{Name(), "01.06.2024 00:00:00 - 01.06.2024 23:59:59", "---",
                                        "Успешных измерений: 1440", "Максимум: 24.3 °C", "Минимум: 18.9 °C",
                                        "Среднее: 21.2 °C", threshold->SummaryDescription() + ": 2 (01:15:00)", "",
                                        ""}));
    EXPECT_EQ(view->Lines()[0].Kind, TSummaryLineKind::ChunkHeader);
    EXPECT_EQ(view->Lines()[3].Kind, TSummaryLineKind::ChunkData);
    // Factors off: their lines go; a switched-off significance hides its threshold.
    view->SetFactor(TSummaryStatisticFrame::TFactor::Maximum, false);
    view->SetFactor(TSummaryStatisticFrame::TFactor::MediumThresholds, false);
    // Changing a factor leaves the shown lines behind the settings; the two calls after this check
    // summarize again and show the result.
    EXPECT_TRUE(view->UpdateGlow());
    view->SummarizeMemoryTable();
    view->ShowSummary();
    EXPECT_EQ(view->Lines().size(), 8u);
    EXPECT_EQ(view->Lines()[4].Text, "Минимум: 18.9 °C");
}

// The web's summary read on another thread and summarized after is the one the view makes in one
// step; a view whose lines changed between the steps reads its own rows again.
TEST_F(SummaryStatisticFrameTest, RowsReadOnAnotherThreadGiveTheSameSummary) {
    const int64_t start = LocalMs(2024, 6, 1, 0, 0, 0);
    AddThreshold(FTemperature, 23, TThresholdSignificance::Medium);
    std::vector<TRow> rows;
    // Each 50 minutes start with seven rows of 23.5, above the threshold. The others stay at 22.9
    // or below: minute 8 gives 20 + 2 and 8, so 22.8. Some runs start right at an hour, such as
    // the one at minute 300, so an episode also begins with the first row of its chunk.
    for (int minute = 0; minute < 1440; ++minute)
        rows.push_back({start + minute * 60000LL, 0, minute % 50 < 7 ? "23.5" : Format("%d.%d", 20 + minute % 3, minute % 10)});
    Seed(FShop, FTemperature, rows);
    const TDateTime from = UnixMsToDateTime(start), to = UnixMsToDateTime(LocalMs(2024, 6, 2, 0, 0, 0));
    const auto whole = View(FTemperature, start, LocalMs(2024, 6, 2, 0, 0, 0), 3600000);
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "a line added between the steps" : "as it was");
        TSummaryStatisticFrame view(true);
        view.Attach(FTemperature);
        // The reader is made on this thread, and only the reading itself runs on the other one.
        const auto read = view.SummaryRowsReader(3600000, from, to);
        std::unique_ptr<TMemoryTable> table;
        std::thread reader([&] { table = read(); });
        // The table is first looked at after the join, so it needs no lock.
        reader.join();
        ASSERT_TRUE(table);
        EXPECT_EQ(table->TotalCount(), 1440u);
        TMeasuredDoubleParameter* other = nullptr;
        if (changed) {
            AddDevice("Склад", "H", 1, &other);
            // The new line joins after the reader was made, so the table just read has no rows for
            // it.
            view.Attach(other);
        }
        view.UpdateSummaryFromWebInterface(std::move(table));
        if (!changed) {
            EXPECT_EQ(Texts(view.Lines()), Texts(whole->Lines()));
        } else {
            const auto both = Texts(view.Lines());
            const auto one = Texts(whole->Lines());
            ASSERT_GE(both.size(), one.size());
            // The added parameter's lines come after those of the temperature, so only as many
            // lines as the reference has are compared.
            EXPECT_EQ(std::vector<std::string>(both.begin(), both.begin() + long(one.size())), one);
        }
    }
}

TEST_F(SummaryStatisticFrameTest, IntegersKeepSixtyFourBitsAndAverageWithoutDecimals) {
    TMeasuredIntegerParameter* gas = AddIntegerDevice();
    const int64_t t = LocalMs(2024, 1, 1, 8, 0, 0);
    // The average is 5 / 3 = 1.67 and is shown as 2, so it is rounded; cutting off the fraction
    // would give 1.
    Seed(FGas, gas, {{t, 0, "1"}, {t + 1000, 0, "2"}, {t + 2000, 0, "2"}});
    auto view = View(gas, LocalMs(2024, 1, 1, 0, 0, 0), LocalMs(2024, 1, 1, 23, 59, 59), 0);
    ASSERT_GE(view->Lines().size(), 7u);
    EXPECT_EQ(view->Lines()[3].Text, "Успешных измерений: 3");
    EXPECT_EQ(view->Lines()[4].Text, "Максимум: 2 ppm");
    EXPECT_EQ(view->Lines()[5].Text, "Минимум: 1 ppm");
    EXPECT_EQ(view->Lines()[6].Text, "Среднее: 2 ppm");
    // 5000000000 is above 4294967295, the largest unsigned 32-bit number, so a narrower type
    // anywhere on the way would change it.
    Seed(FGas, gas, {{t + 3000, 0, "5000000000"}});
    // Updates the same view over the same period, and the row just added falls inside it.
    view->UpdateButtonClick();
    EXPECT_EQ(view->Lines()[4].Text, "Максимум: 5000000000 ppm");
}

TEST_F(SummaryStatisticFrameTest, ChunkRangesRelativeTimesAndOrder) {
    const int64_t day = LocalMs(2024, 1, 1, 0, 0, 0);
    // Chunk 0 over 00:00:00 - 23:59:59: one chunk ending 23:59:58; the row at the end is nowhere.
    Seed(FShop, FTemperature, {{day + 3600000, 0, "1"}, {LocalMs(2024, 1, 1, 23, 59, 59), 0, "2"}});
    auto whole = View(FTemperature, day, LocalMs(2024, 1, 1, 23, 59, 59), 0);
    EXPECT_EQ(whole->Lines()[1].Text, "01.01.2024 00:00:00 - 01.01.2024 23:59:58");
    EXPECT_EQ(whole->Lines()[3].Text, "Успешных измерений: 1");
    EXPECT_EQ(whole->TimeChunkText(), "Весь период");

    // 48 hours in 24-hour chunks, relative: the second chunk reads 24:00:00 - 47:59:59 and comes
    // first when descending.
    auto two = View(FTemperature, day, day + 2 * 86400000LL, 86400000);
    // Relative times take effect in the lines after the rows are summarized again, whereas
    // SetAscending() reorders them with no such call.
    two->SetRelativeDateTime(true);
    two->SummarizeMemoryTable();
    two->SetAscending(false);
    ASSERT_GE(two->Lines().size(), 2u);
    // Hours count on from the start of the period and do not wrap at 24.
    EXPECT_EQ(two->Lines()[1].Text, "24:00:00 - 47:59:59");
    EXPECT_EQ(two->Lines()[0].Text, Name());
    two->SetAscending(true);
    EXPECT_EQ(two->Lines()[1].Text, "00:00:00 - 23:59:59");
    // There is one summary for each attached parameter, and the chunks are inside it.
    EXPECT_EQ(two->Summary().size(), 1u);
    EXPECT_EQ(two->Summary()[0]->ChunkCount(), 2u);
    // The second day has no rows.
    EXPECT_EQ(two->Summary()[0]->ChunkLines(1).back().Text, "Данные за этот период отсутствуют или не валидны!");
    EXPECT_EQ(two->Lines()[0].Text, Name());
    // Descending: the newest chunk's lines first, each chunk's in its own order.
    two->SetAscending(false);
    // This period runs to the end of the second day, so the row at 23:59:59 that the first view
    // left out now counts: two rows, and an average of (1 + 2) / 2 = 1.5.
    EXPECT_EQ(Texts(two->Lines()),
              (std::vector<std::string>{Name(), "24:00:00 - 47:59:59", "---",
                                        "Данные за этот период отсутствуют или не валидны!", "", Name(),
                                        "00:00:00 - 23:59:59", "---", "Успешных измерений: 2", "Максимум: 2.0 °C",
                                        "Минимум: 1.0 °C", "Среднее: 1.5 °C", "", ""}));
}

TEST_F(SummaryStatisticFrameTest, ViolationTimeRunsFromTheRowBeforeAndFromTheNullToTheRecovery) {
    AddThreshold(FTemperature, 10, TThresholdSignificance::High);
    const int64_t t = LocalMs(2024, 1, 1, 1, 0, 0);
    // Normal, violating (A), null (B), normal (C): 1 minute to A, 1 minute from B to C.
    Seed(FShop, FTemperature, {{t, 0, "5"}, {t + 60000, 0, "15"}, {t + 120000, 0, "NULL"}, {t + 180000, 0, "5"}});
    auto view = View(FTemperature, LocalMs(2024, 1, 1, 0, 0, 0), LocalMs(2024, 1, 2, 0, 0, 0), 0);
    ASSERT_FALSE(view->Lines().empty());
    EXPECT_NE(view->Lines()[7].Text.find(": 1 (00:02:00)"), std::string::npos) << view->Lines()[7].Text;
    // Four rows were stored, and the null is not a measurement.
    EXPECT_EQ(view->Lines()[3].Text, "Успешных измерений: 3");
}

TEST_F(SummaryStatisticFrameTest, BadChunksAndPeriodsGiveNothingOrTheirChunksAndNeverHang) {
    const int64_t day = LocalMs(2024, 1, 1, 0, 0, 0);
    Seed(FShop, FTemperature, {{day + 1000, 0, "1"}});
    // Chunk is in milliseconds and Chunks is the number of chunks expected from it.
    struct TCase {
        int64_t Chunk;
        int64_t Start;
        int64_t End;
        uint64_t Chunks;
    };
    // 2^62 milliseconds is far longer than the day, so it gives one chunk, just as zero and a
    // negative length do. The reversed period gives no chunks and no lines.
    const TCase cases[] = {
        {-1, day, day + 86400000, 1},            // negative: the whole period
        {0, day, day + 86400000, 1},
        {1, day, day + 86400000, 86400000},      // one a millisecond: held as its one row
        {int64_t(1) << 62, day, day + 86400000, 1},
        {86400000, day + 86400000, day, 0},      // ends before it starts
    };
    for (const TCase& c : cases) {
        TSummaryStatisticFrame view(true);
        view.Attach(FTemperature);
        view.UpdateSummaryFromWebInterface(c.Chunk, UnixMsToDateTime(c.Start), UnixMsToDateTime(c.End));
        // A period without chunks may leave no summary at all, so the list is checked before its
        // first element is read.
        const uint64_t chunks = view.Summary().empty() ? 0 : view.Summary()[0]->ChunkCount();
        EXPECT_EQ(chunks, c.Chunks) << c.Chunk;
        if (chunks == 0) {
            EXPECT_TRUE(view.Lines().empty()) << c.Chunk;
        }
    }
    // The millisecond chunks: only the one with a row keeps its aggregates; every other is its
    // range and the empty-chunk line, five lines with the empty one after them.
    TSummaryStatisticFrame fine(true);
    fine.Attach(FTemperature);
    fine.UpdateSummaryFromWebInterface(1, UnixMsToDateTime(day), UnixMsToDateTime(day + 86400000));
    EXPECT_EQ(fine.Summary()[0]->CountedChunks(), 1u);
    // The counted chunk's block is eight lines: header, range, separator, count, three values and
    // the empty line.
    EXPECT_EQ(fine.Lines().size(), 86400000u * 5 + 3 + 1);
    // The row is at millisecond 1000, and the thousand chunks before it take 5000 lines. The end
    // shown is one second before the chunk's exclusive end: 00:00:01.001 becomes 00:00:00.001,
    // which prints as 00:00:00.
    EXPECT_EQ(fine.Lines()[5000 + 1].Text, "01.01.2024 00:00:01 - 01.01.2024 00:00:00");
    EXPECT_EQ(fine.Lines()[5000 + 3].Text, "Успешных измерений: 1");
    EXPECT_EQ(fine.Lines()[5000 + 7].Text, "");
    // The eight lines from 5000 end at 5007, so the next chunk's header is at 5008.
    EXPECT_EQ(fine.Lines()[5008].Text, Name());
    EXPECT_EQ(fine.Lines()[5008 + 3].Text, "Данные за этот период отсутствуют или не валидны!");
    // Counted from the end: the report's empty line, the block's empty line, then the text of the
    // last chunk.
    EXPECT_EQ(fine.Lines()[fine.Lines().size() - 3].Text, "Данные за этот период отсутствуют или не валидны!");
}

// A year in one-minute chunks over a device file of a year of one-minute rows: computed, shown
// and saved as text, its lines those of the same chunks summarized alone.
TEST_F(SummaryStatisticFrameTest, AYearInOneMinuteChunksIsComputedAndSaved) {
    const int64_t start = LocalMs(2023, 1, 1, 0, 0, 0);
    constexpr int64_t CMinutes = 525600;
    TDoubleThreshold* threshold = AddThreshold(FTemperature, 90, TThresholdSignificance::High);
    // Value (i mod 1000) / 10 at minute i; every 10 000th minute from the 7th has no row, and
    // every 5 000th from the 3rd a NULL.
    SeedMinutes(FShop, FTemperature, start, CMinutes, "CASE WHEN i % 5000 = 3 THEN NULL ELSE (i % 1000) / 10.0 END",
                "i % 10000 = 7");

    auto view = View(FTemperature, start, start + CMinutes * 60000, 60000);
    ASSERT_EQ(view->Summary().size(), 1u);
    EXPECT_EQ(view->Summary()[0]->ChunkCount(), uint64_t(CMinutes));
    const std::string description = threshold->SummaryDescription();
    // A counted chunk: header, range, separator, count, three values, the threshold; then one
    // empty line. Chunks without a counted value: four lines and the empty one.
    const auto chunkLines = [&](int64_t minute) {
        std::vector<std::string> lines;
        for (const TSummaryLine& line : view->Summary()[0]->ChunkLines(uint64_t(minute))) lines.push_back(line.Text);
        return lines;
    };
    // A one-minute chunk shows its end one second before the next chunk starts, hence the 59000
    // milliseconds.
    const auto range = [&](int64_t minute) {
        return FormatDateTime("dd.mm.yyyy hh:nn:ss", start + minute * 60000) + " - " +
               FormatDateTime("dd.mm.yyyy hh:nn:ss", start + minute * 60000 + 59000);
    };
    EXPECT_EQ(chunkLines(0), (std::vector<std::string>{Name(), "01.01.2023 00:00:00 - 01.01.2023 00:00:59", "---",
                                                       "Успешных измерений: 1", "Максимум: 0.0 °C",
                                                       "Минимум: 0.0 °C", "Среднее: 0.0 °C",
                                                       description + ": не зафиксировано"}));
    // 123456 mod 1000 is 456, so the value is 45.6, below the threshold of 90.
    EXPECT_EQ(chunkLines(123456), (std::vector<std::string>{Name(), range(123456), "---", "Успешных измерений: 1",
                                                            "Максимум: 45.6 °C", "Минимум: 45.6 °C",
                                                            "Среднее: 45.6 °C", description + ": не зафиксировано"}));
    // Above 90: an episode that starts at the chunk's first row, no time in it.
    EXPECT_EQ(chunkLines(950).back(), description + ": 1");
    EXPECT_EQ(chunkLines(10007), (std::vector<std::string>{Name(), range(10007), "---",
                                                           "Данные за этот период отсутствуют или не валидны!"}));
    // This minute has a row, but it holds a null; its text is the same as that of a minute with no
    // row.
    EXPECT_EQ(chunkLines(5003).back(), "Данные за этот период отсутствуют или не валидны!");
    // 7 + 10000k stays below 525600 for k from 0 to 52, which is 53 minutes, and 3 + 5000k for k
    // from 0 to 105, which is 106. No minute is in both sets, so the sum counts each one once.
    const size_t empty = 53 + 106;  // minutes 7, 10 007, …; 3, 5 003, …
    EXPECT_EQ(view->Summary()[0]->CountedChunks(), size_t(CMinutes) - empty);
    // 525441 counted chunks of nine lines, 159 of five and the closing empty line make 4729765
    // lines.
    ASSERT_EQ(view->Lines().size(), size_t((CMinutes - empty) * 9 + empty * 5 + 1));
    // Minutes 0-2 and 4-6 counted (nine lines each), 3 and 7 not (five): minute 8 from line 64.
    EXPECT_EQ(view->Lines()[27 + 3].Text, "Данные за этот период отсутствуют или не валидны!");
    EXPECT_EQ(view->Lines()[59 + 3].Text, "Данные за этот период отсутствуют или не валидны!");
    EXPECT_EQ(view->Lines()[64 + 4].Text, "Максимум: 0.8 °C");

    // The text export, written as it is made; the web download's stream writes the same bytes.
    const std::string file = Folder() + "/year.txt";
    view->SaveSummaryTXT(file, nullptr);
    std::string text(fs::file_size(file), '\0');
    std::ifstream(file, std::ios::binary).read(text.data(), std::streamsize(text.size()));
    // The text has five head lines before the report, and every line ends with a newline.
    ASSERT_EQ(size_t(std::count(text.begin(), text.end(), '\n')), 5 + view->Lines().size());
    // Line N of the text.
    std::vector<size_t> starts{0};
    // Each entry is where a line starts. The last one is the end of the text, which the helper
    // below needs in order to find where the last line stops.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) starts.push_back(at + 1);
    const auto line = [&](size_t n) { return text.substr(starts[n], starts[n + 1] - starts[n] - 1); };
    // The file starts with the UTF-8 byte order mark, ahead of the caption.
    EXPECT_EQ(line(0), "\xEF\xBB\xBFСводка");
    EXPECT_EQ(line(5), Name());
    EXPECT_EQ(line(5 + 59 + 3), "Данные за этот период отсутствуют или не валидны!");
    EXPECT_EQ(line(5 + 64 + 4), "Максимум: 0.8 °C");
    // The last entry of the list is the end of the text and not a line, so the last line's index
    // is two less than the size.
    const size_t last = starts.size() - 2;
    // The last two lines are empty, and the threshold's line stands before them. The last minute,
    // 525599, holds 59.9, so nothing is recorded.
    EXPECT_EQ(line(last - 2), description + ": не зафиксировано");
    // The nine-line block starts at last - 9 with its header, so its range is at last - 8.
    EXPECT_EQ(line(last - 8), range(CMinutes - 1));
    size_t offset = 0;
    bool same = true;
    // Blocks are compared where they fall in the file's text and are not collected. After a
    // mismatch the comparison is skipped, so a stream longer than the file cannot make compare()
    // start past the end and throw.
    ASSERT_TRUE(view->SummaryTXTStream(nullptr)->Run([&](std::string_view bytes) {
        same = same && text.compare(offset, bytes.size(), bytes) == 0;
        offset += bytes.size();
        return true;
    }));
    EXPECT_TRUE(same);
    // A stream that stopped early would match as far as it went; the total length catches that.
    EXPECT_EQ(offset, text.size());
}

// The streamed text stops at the first block its reader refuses, and the file of a failed save
// stays as it was.
TEST_F(SummaryStatisticFrameTest, AStreamedExportStopsWhenRefusedAndAFailedSaveLeavesTheFile) {
    const int64_t day = LocalMs(2024, 1, 1, 0, 0, 0);
    Seed(FShop, FTemperature, {{day + 1000, 0, "1"}});
    // One-second chunks give 86400 blocks, so the whole text is far larger than the limit checked
    // below.
    auto view = View(FTemperature, day, day + 86400000, 1000);
    size_t blocks = 0, bytes = 0;
    // Run() reports the refusal by returning false.
    EXPECT_FALSE(view->SummaryTXTStream(nullptr)->Run([&](std::string_view block) {
        ++blocks;
        bytes += block.size();
        return false;
    }));
    // The sink is not called again once it has refused a block.
    EXPECT_EQ(blocks, 1u);
    EXPECT_LT(bytes, 200u * 1024);
    const std::string file = Folder() + "/kept.txt";
    // The unnamed stream closes at the end of the statement, so the text is in the file before the
    // export starts.
    std::ofstream(file) << "before";
    // The writer fails after handing over some data, and that data must not reach the existing
    // file.
    EXPECT_THROW(WriteExportFileStreamed(file, [](const TExportTextSink::TWrite& write) {
                     write("partial");
                     throw Exception("failed");
                 }),
                 Exception);
    EXPECT_EQ(ReadBytes(file), "before");
    // Only an entry ending in .tmp can fail here, since any other extension is compared with
    // itself. The failed export must leave no temporary file behind.
    for (const auto& entry : fs::directory_iterator(Folder()))
        EXPECT_EQ(entry.path().extension(), entry.path().extension() == ".tmp" ? ".none" : entry.path().extension());
}

TEST_F(SummaryStatisticFrameTest, TextAndHTMLExports) {
    const int64_t day = LocalMs(2024, 1, 1, 0, 0, 0);
    // Units that look like a tag show whether the HTML export escapes text that comes from
    // settings.
    FTemperature->Units = "<b>";
    Seed(FShop, FTemperature, {{day + 1000, 0, "1"}});
    // The chunk of 36 hours is longer than the one-day period.
    auto view = View(FTemperature, day, day + 86400000, 36 * 3600000LL);
    view->SetCaption("Сводка цеха");
    std::string txt;
    view->SaveSummaryTXT(txt, nullptr);
    std::vector<std::string> lines = TextLines(txt);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "\xEF\xBB\xBFСводка цеха");
    // The head gives the period with its full end, unlike the range of a chunk, which stops a
    // second earlier.
    EXPECT_EQ(lines[1], "01.01.2024 00:00:00 - 02.01.2024 00:00:00");
    // The length is written in hours even past 24, with no day part.
    EXPECT_EQ(lines[2], "разбивка данных: 36:00:00");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], Name());
    TUser user;
    user.Name = "Оператор";
    txt.clear();
    view->UpdateSummaryFromWebInterface(0, UnixMsToDateTime(day), UnixMsToDateTime(day + 86400000));
    view->SaveSummaryTXT(txt, &user);
    lines = TextLines(txt);
    EXPECT_EQ(lines[2], "разбивка данных: весь период");
    // Only the start of the line is compared, up to the user's name and the space after it.
    EXPECT_EQ(lines[3].rfind("отчёт сформирован пользователем Оператор ", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4], "");

    view->SetComment("Смена & <1>");
    std::vector<std::string> html;
    view->ExportSummaryHTMForWebInterface(html);
    ASSERT_GE(html.size(), 6u);
    EXPECT_EQ(html[0], "<div id=\"summary\">");
    EXPECT_EQ(html[1], "<span class=\"comment\">Смена &amp; &lt;1&gt;</span>");
    EXPECT_EQ(html[2], "<br>");
    EXPECT_EQ(html[3], "");
    EXPECT_EQ(html[4], "<br>");
    EXPECT_EQ(html[5], "<span class=\"chunk-header\">Цех/T, &lt;b&gt;</span>");
    EXPECT_NE(std::find(html.begin(), html.end(), "<span class=\"chunk-data\">Максимум: 1.0 &lt;b&gt;</span>"), html.end());
    EXPECT_EQ(html.back(), "</div>");
}

TEST_F(SummaryStatisticFrameTest, PDFHasBoldChunkHeadersOnEveryPortraitPageAndAFailureLeavesTheFileAlone) {
    const int64_t day = LocalMs(2024, 1, 1, 0, 0, 0);
    std::vector<TRow> rows;
    for (int hour = 0; hour < 24 * 10; ++hour) rows.push_back({day + hour * 3600000LL, 0, std::to_string(hour % 7)});
    Seed(FShop, FTemperature, rows);
    // Ten days in chunks of 12 hours give 20 blocks, enough to go past one page.
    auto view = View(FTemperature, day, day + 10 * 86400000LL, 3600000 * 12);
    const std::string pdf = Folder() + "/summary.pdf";
    view->SaveSummaryPDF(pdf, nullptr);
    const std::string info = RunCommand("pdfinfo '" + pdf + "'");
    EXPECT_NE(info.find("595.276 x 841.89 pts (A4)"), std::string::npos) << info;
    // The label is stripped so that only the number is left. If pdfinfo printed no page count,
    // stoi would throw and the test would fail.
    const int pages = std::stoi(RunCommand("pdfinfo '" + pdf + "' | sed -n 's/^Pages: *//p'"));
    EXPECT_GE(pages, 2);
    const std::string text = RunCommand("pdftotext -layout '" + pdf + "' - 2>/dev/null");
    // Each day's first chunk runs from midnight to 11:59:59, so finding all ten shows that the
    // text goes through the whole period.
    for (int d = 1; d <= 10; ++d)
        EXPECT_NE(text.find(Format("%.02d.01.2024 00:00:00 - %.02d.01.2024 11:59:59", d, d)), std::string::npos) << d;
    const std::string lastPage = RunCommand(Format("pdftotext -f %d -l %d '%s' - 2>/dev/null", pages, pages, pdf));
    EXPECT_NE(lastPage.find(Name()), std::string::npos);
    const std::string fonts = RunCommand("pdffonts '" + pdf + "'");
    EXPECT_NE(fonts.find("DejaVuSans-Bold"), std::string::npos) << fonts;
    // The regular face is searched with its style, because its bare name is also the beginning of
    // the bold one's.
    EXPECT_NE(fonts.find("DejaVuSans,Book"), std::string::npos) << fonts;
    // pdftoppm pads page numbers to the width of the page count, so the first page is page-1 or
    // page-01. The picture is a by-product that no check depends on.
    RunCommand("pdftoppm -r 40 -png -f 1 -l 1 '" + pdf + "' '" + Folder() + "/page' && cp '" + Folder() +
               "/page-01.png' /tmp/vw-summary-page1.png 2>/dev/null || cp '" + Folder() + "/page-1.png' /tmp/vw-summary-page1.png");

    // Without fonts, beside the program or the system's, the export fails and the file stays as
    // it was.
    for (const char* face : {"dejavusans.ttf", "dejavusansbd.ttf"}) fs::remove(Folder() + "/" + face);
    const TPDFSystemFonts system;
    SetPDFSystemFonts({.Folders = {}, .AskFontconfig = false});
    const std::string before = ReadBytes(pdf);
    EXPECT_THROW(view->SaveSummaryPDF(pdf, nullptr), std::exception);
    EXPECT_EQ(ReadBytes(pdf), before);
    // The checks above are EXPECT ones, which do not end the test, so the settings are put back
    // even if one of them fails.
    SetPDFSystemFonts(system);
}

TEST_F(SummaryStatisticFrameTest, SaveAndLoadKeepEveryKeyAndRenumberEntries) {
    TMeasuredIntegerParameter* gas = AddIntegerDevice();
    TSummaryStatisticFrame view(true);
    view.Attach(FTemperature);
    view.Attach(gas);
    // One flag for each entry, in the order of attachment: the temperature stays checked and the
    // gas does not.
    view.SetEntriesChecked({true, false});
    view.SetTimeChunk(0);
    view.SetFactor(TSummaryStatisticFrame::TFactor::Average, false);
    view.SetAscending(false);
    view.SetComment("к");
    view.SaveSummaryStatistic();
    const std::string ini = ReadBytes(view.ConfigFile());
    // Keys that this test sets are compared with their values, most others by name alone. The
    // sliding frame of 86400000 milliseconds is one day.
    for (const char* key : {"AutoUpdateMode=", "TimeChunk=0", "SummaryFactorMinimum=", "SummaryFactorMaximum=",
                            "SummaryFactorAverage=0", "SummaryFactorLowSignificanceThresholds=",
                            "SummaryFactorMediumSignificanceThresholds=", "SummaryFactorHighSignificanceThresholds=",
                            "RelativeDateTime=", "RealTimeData=", "AutomaticStatisticData=", "ManualStatisticData=",
                            "Ascending=0", "Descending=1", "Comment=к", "AutoupdateSlidingFrame=86400000",
                            "[ListBoxItem0]", "[ListBoxItem1]", "[Autoreport0]", "SaveAsTXT=", "SaveAsPDF="})
        EXPECT_NE(ini.find(key), std::string::npos) << key << "\n" << ini;
    // A deleted parameter leaves no gap in the next save.
    std::string edited = ini;
    const std::string gasGUID = gas->GetGUID().ToString();
    // No device has the new GUID, so entry 1 now looks like a parameter that was deleted.
    edited.replace(edited.find(gasGUID), gasGUID.size(), "{11111111-2222-4333-8444-555555555555}");
    const std::string file = Folder() + "/edited.ini";
    // Entry 2 names the gas parameter again and entry 3 has no usable GUID. Of the four entries, 0
    // and 2 can be loaded.
    std::ofstream(file, std::ios::binary) << edited << "[ListBoxItem2]\nGUID=" << gasGUID << "\nChecked=0\n"
                                          << "[ListBoxItem3]\nGUID=not a guid\n";
    TSummaryStatisticFrame loaded(true);
    loaded.LoadSummaryStatistic(file);
    EXPECT_EQ(loaded.TimeChunkText(), "Весь период");
    EXPECT_FALSE(loaded.SummaryFactorAverage);
    EXPECT_TRUE(loaded.Descending);
    ASSERT_EQ(loaded.Entries().size(), 2u);
    EXPECT_EQ(loaded.Entries()[0].Parameter, FTemperature);
    // This is the former entry 2: it moved up into the place of the deleted one and kept its own
    // check mark.
    EXPECT_FALSE(loaded.Entries()[1].Checked);
    loaded.SaveSummaryStatistic();
    const std::string again = ReadBytes(loaded.ConfigFile());
    // The next save numbers the two entries 0 and 1, so no section 2 is written.
    EXPECT_NE(again.find("[ListBoxItem1]"), std::string::npos);
    EXPECT_EQ(again.find("[ListBoxItem2]"), std::string::npos);
}

TEST_F(SummaryStatisticFrameTest, ItsSectionKeepsItsKeysInTheirOrder) {
    TSummaryStatisticFrame view(true);
    view.SaveSummaryStatistic();
    TMemIniFile saved(view.ConfigFile());
    // The whole list is compared, so a key that is added, lost or moved fails the test.
    EXPECT_EQ(saved.ReadSection("SummaryStatisticFrame"),
              (std::vector<std::string>{"AutoUpdateMode", "TimeChunk", "SummaryFactorMinimum", "SummaryFactorMaximum",
                                        "SummaryFactorAverage", "SummaryFactorLowSignificanceThresholds",
                                        "SummaryFactorMediumSignificanceThresholds",
                                        "SummaryFactorHighSignificanceThresholds", "RelativeDateTime", "RealTimeData",
                                        "AutomaticStatisticData", "ManualStatisticData", "Ascending", "Descending",
                                        "Comment", "AutoupdateSlidingFrame"}));
}

TEST_F(SummaryStatisticFrameTest, AUserWithoutTheRightGetsTheCheckMarkBack) {
    GUsers = std::make_unique<TUsers>();
    auto user = std::make_unique<TUser>();
    user->Name = "Гость";
    user->Logged = true;
    user->AllObjects = true;
    // The one permission given is for viewing. The user is logged in and may see all objects, so
    // the missing right is what stops the change.
    user->Permissions.set(size_t(TUserPermission::upViewSummaryStatistic));
    GUsers->push_back(std::move(user));
    TSummaryStatisticFrame view(true);
    view.Attach(FTemperature);
    EXPECT_THROW(view.SetEntriesChecked({false}), std::exception);
    // The entry must still be checked after the exception, as the refused change is not kept.
    EXPECT_TRUE(view.Entries()[0].Checked);
    // In auto-update mode any change is undone silently.
    GUsers.reset();
    view.SetAutoUpdateMode(true);
    view.SetEntriesChecked({false});
    EXPECT_TRUE(view.Entries()[0].Checked);
}

TEST_F(SummaryStatisticFrameTest, RestoreSkipsABrokenFileWithAnErrorEntry) {
    GJournal = std::make_unique<TJournal>();
    std::vector<std::string> errors;
    // The callback is set before the journal starts, and it keeps the texts of error entries
    // alone.
    GJournal->SetJournalEventCallback([&](const TJournalEntry& entry) {
        if (entry.Severity == TJournalEntry::TSeverity::Error) errors.push_back(entry.Text);
    });
    GJournal->InitializeJournal();
    {
        // The frame is destroyed at the end of this block and only its settings file stays, so the
        // frame found later must come from the restore.
        TSummaryStatisticFrame good(true);
        good.Attach(FTemperature);
        good.SetCaption("Хорошая");
        good.SaveSummaryStatistic();
    }
    // The file's name is a well-formed GUID while the one inside is not, so the file is picked up
    // and then fails to load.
    std::ofstream(TSummaryStatisticFrame::ConfigDirectory() + "/{22222222-2222-4333-8444-555555555555}.ini")
        << "[AttachableFrame]\nGUID=broken\n";
    RestoreSummaryStatisticFrames();
    int restored = 0;
    for (TAttachableFrame* frame : TAttachableFrame::Frames())
        if (auto* summary = dynamic_cast<TSummaryStatisticFrame*>(frame); summary && summary->Caption() == "Хорошая") {
            ++restored;
            EXPECT_EQ(summary->Entries().size(), 1u);
        }
    EXPECT_EQ(restored, 1);
    // The entry reaches the callback through the main thread's queue, so the queue is served until
    // it arrives, for at most 200 x 10 ms = 2 seconds.
    for (int i = 0; i < 200 && errors.empty(); ++i) TThread::CheckSynchronize(10);
    ASSERT_EQ(errors.size(), 1u);
    // The error has to name the file, so that a reader of the journal can tell which view was
    // skipped.
    EXPECT_NE(errors[0].find("{22222222-2222-4333-8444-555555555555}"), std::string::npos) << errors[0];
}

}  // namespace
}  // namespace varno::test
