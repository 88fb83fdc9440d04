/*
 * Supplies the views' tests with a controlled environment, filled databases and checks on streamed
 * exports. The fixture swaps process-wide state (clock, number format, device list) in SetUp and
 * puts it back in TearDown. A test usually gets a device from AddDevice, then fills its database
 * through one of the seeding methods, which write an SQL script into the fixture's folder and run
 * it through RunCommand. The export helpers drive a stream either to its end or to a refused first
 * block, and use the descriptor count to see whether its cursors were closed.
 */
#include "tests/views/ViewsTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "acquisition/StatisticQueryUnit.h"
#include "core/FormatSettingsUnit.h"
#include "core/StringsUnit.h"
#include "model/formula/CommonCalculationFunctionsUnit.h"
#include "views/GridStatisticFrameUnit.h"

namespace varno::test {

// Only standard output is collected and the exit status is dropped, so callers judge by the text.
// A caller that wants error messages too has to add 2>&1 to the command.
std::string RunCommand(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// A final line end adds no empty line, but empty lines inside are kept: "a\n\nb\n" gives "a", ""
// and "b". An empty text gives no lines.
std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void LinkPDFFonts(const std::string& folder) {
    namespace fs = std::filesystem;
    const std::pair<const char*, const char*> faces[] = {{"dejavusans.ttf", "DejaVuSans.ttf"},
                                                         {"dejavusansbd.ttf", "DejaVuSans-Bold.ttf"},
                                                         {"dejavusansmono.ttf", "DejaVuSansMono.ttf"},
                                                         {"dejavusansmonobd.ttf", "DejaVuSansMono-Bold.ttf"}};
    for (const auto& [link, face] : faces) {
        // With an error code the call does not throw, so a link that already exists is no
        // obstacle. The target is not checked either: without the fonts installed the link is made
        // but leads nowhere.
        std::error_code ignored;
        fs::create_symlink(std::string("/usr/share/fonts/truetype/dejavu/") + face, folder + "/" + link, ignored);
    }
}

void TGridFixture::SetUp() {
    RegisterDeviceTestClasses();
    InitializeCommonCalculationFunctionsUnit();
    RegisterStatisticViewClasses();
    RegisterGridStatisticFrameStrings();
    SetClock(&FClock);
    // Saved before the separator is changed, since TearDown restores exactly this copy.
    FFormatSettings = FormatSettings();
    // Numbers as the tests write them, whatever an earlier test of the program left.
    TFormatSettings point = FFormatSettings;
    point.DecimalSeparator = '.';
    SetFormatSettings(point);
    GDevices = std::make_unique<TDeviceList>();
    LinkPDFFonts(FFolder.Path());
}

void TGridFixture::TearDown() {
    // The devices are destroyed while the manual clock is still in place. The clock is then unset
    // because FClock dies with the fixture and a global pointer to it must not remain.
    GDevices.reset();
    SetClock(nullptr);
    // Switching the language switches the number format too; the tests expect the start's.
    TLanguageManager::GetInstance().SetRussianLanguage();
    SetFormatSettings(FFormatSettings);
}

TPlayedDevice* TGridFixture::AddDevice(const std::string& name, const std::string& symbol, int32_t decimal,
                                       TMeasuredDoubleParameter** parameter) {
    auto device = TDevice::Create<TPlayedDevice>();
    device->Name = name;
    TMeasuredDoubleParameter* p = device->AddDouble(device->AddChannel("C"), "P", decimal);
    p->Symbol = symbol;
    if (parameter) *parameter = p;
    // The parameter is added first because the seeding methods write to columns named after it.
    device->InitializeDatabase();
    // Taken before the move, which leaves the local pointer empty. GDevices owns the device from
    // then on, so the result is valid until TearDown.
    auto* raw = device.get();
    GDevices->Append(std::move(device));
    return raw;
}

// Each block is only a view, so its bytes are copied before the callback returns; returning true
// asks for the next one.
std::string StreamedExport(TExportStream& stream) {
    stream.Open();
    std::string bytes;
    EXPECT_TRUE(stream.Run([&](std::string_view block) {
        bytes.append(block);
        return true;
    }));
    return bytes;
}

void ExpectStopAtTheFirstRefusedBlock(TExportStream& stream, const std::string& file, size_t before) {
    stream.Open();
    // Proves that the opened stream really holds a descriptor on the file. Without this the last
    // check would pass for a stream that never opened one.
    EXPECT_GT(OpenDescriptors(file), before);
    int calls = 0;
    size_t bytes = 0;
    EXPECT_FALSE(stream.Run([&](std::string_view block) {
        ++calls;
        bytes += block.size();
        return false;
    }));
    EXPECT_EQ(calls, 1);
    EXPECT_LE(bytes, 128u * 1024);
    // SQLite keeps a closed connection's descriptor for its next one on the same file while this
    // process holds locks there: streams that free their cursors never hold more than one more.
    EXPECT_LE(OpenDescriptors(file), before + 1);
}

// Every entry of /proc/self/fd is a link to the open file's resolved path, so the file's own path
// is made canonical before comparing. Two descriptors on one file count as two, while a side file
// such as a -wal has another path and is not counted.
size_t OpenDescriptors(const std::string& file) {
    namespace fs = std::filesystem;
    size_t count = 0;
    std::error_code error;
    const fs::path target = fs::canonical(file, error);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error))
        if (fs::read_symlink(entry.path(), error) == target) ++count;
    return count;
}

void TGridFixture::Seed(TDevice* device, TParameter* parameter, const std::vector<TRow>& rows) {
    if (!device->Store().FDConnection().Connected()) device->InitializeDatabase();
    // The device's own connection may hold its lock for a moment (a checkpoint): wait for it.
    std::string sql = ".timeout 30000\nBEGIN;";
    // Value and Comment are pasted in as SQL, so a text has to bring its own quotes. The row's
    // time fills both date columns.
    for (const TRow& row : rows)
        sql += Format("INSERT INTO STATISTIC (InsertDateTime, DataDateTime, DataSource, [%s], [%s]) "
                      "VALUES (%d, %d, %d, %s, %s);",
                      parameter->GetMeasureFieldName(), parameter->GetCommentFieldName(), row.Time, row.Time,
                      row.Source, row.Value, row.Comment);
    sql += "COMMIT;";
    const std::string script = FFolder.File("seed.sql");
    FFolder.WriteFile("seed.sql", sql);
    // sqlite3 prints nothing when the inserts succeed, and 2>&1 brings its error messages into the
    // output, so any text at all means failure. ASSERT_EQ leaves only this method; the calling
    // test goes on.
    const std::string out = RunCommand("sqlite3 '" + device->DatabaseFile() + "' < '" + script + "' 2>&1");
    ASSERT_EQ(out, "") << sql;
}

void TGridFixture::SeedMinutes(TDevice* device, TParameter* parameter, int64_t start, int64_t minutes,
                               const std::string& value, const std::string& skip) {
    SeedSeries(device, parameter, start, minutes, 60000, value, skip);
}

void TGridFixture::SeedSeries(TDevice* device, TParameter* parameter, int64_t start, int64_t count, int64_t step,
                              const std::string& value, const std::string& skip) {
    if (!device->Store().FDConnection().Connected()) device->InitializeDatabase();
    // The recursion counts i from 0 to count - 1: with count 3 the condition i < 2 yields 0, 1, 2
    // and the times start, start + step, start + 2 * step. The row for i = 0 comes before the
    // condition is tested, so count must be at least 1. The default skip "0" makes NOT (0) true
    // and keeps every row; "i BETWEEN 10 AND 19" with 60 rows leaves 50.
    const std::string sql = Format(
        ".timeout 30000\nBEGIN;\nWITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %d)\n"
        "INSERT INTO STATISTIC (InsertDateTime, DataDateTime, DataSource, [%s]) SELECT %d + i * %d, "
        "%d + i * %d, 0, %s FROM n WHERE NOT (%s);\nCOMMIT;\n",
        count - 1, parameter->GetMeasureFieldName(), start, step, start, step, value, skip);
    FFolder.WriteFile("series.sql", sql);
    const std::string out =
        RunCommand("sqlite3 '" + device->DatabaseFile() + "' < '" + FFolder.File("series.sql") + "' 2>&1");
    ASSERT_EQ(out, "") << sql;
}

}  // namespace varno::test
