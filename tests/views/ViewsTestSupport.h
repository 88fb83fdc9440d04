// The views' tests: devices with real databases in a portable folder, rows seeded with the
// sqlite3 program, the DejaVu faces beside the "executable", and the command-line PDF tools.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/DateTimeUnit.h"
#include "core/FormatSettingsUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "tests/model/DeviceTestSupport.h"
#include "tests/support/TempFolder.h"
#include "views/TableExportUnit.h"

namespace varno::test {

// Standard output of a command run through the shell.
std::string RunCommand(const std::string& command);
// Lines of a text without their line ends.
std::vector<std::string> TextLines(const std::string& text);
// The open descriptors of this process on File (database cursors' connections among them).
size_t OpenDescriptors(const std::string& file);
// Links the four PDF faces into Folder under the names the exports look for.
void LinkPDFFonts(const std::string& folder);
// The bytes a streamed export writes, every block taken.
std::string StreamedExport(TExportStream& stream);
// Opens Stream and refuses its first block: it must stop there, having written at most two
// blocks' worth, and close its cursors on File. Before: the descriptors on File before the stream.
void ExpectStopAtTheFirstRefusedBlock(TExportStream& stream, const std::string& file, size_t before);

// A portable installation with GDevices, a manual clock at Now and the grid's classes.
class TGridFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A device with one channel and one double parameter whose short name is Symbol.
    TPlayedDevice* AddDevice(const std::string& name, const std::string& symbol, int32_t decimal,
                             TMeasuredDoubleParameter** parameter);
    // Inserts rows (time, data source, measure or NULL) into the device's database with sqlite3.
    struct TRow {
        int64_t Time;
        int Source;
        std::string Value;  // SQL literal
        std::string Comment = "NULL";
    };
    void Seed(TDevice* device, TParameter* parameter, const std::vector<TRow>& rows);
    // One row a minute from Start for Minutes minutes, in one transaction: the measure is the SQL
    // expression Value of the minute's number i (NULL for none), and the minutes where Skip (an
    // SQL condition on i) holds have no row.
    void SeedMinutes(TDevice* device, TParameter* parameter, int64_t start, int64_t minutes, const std::string& value,
                     const std::string& skip = "0");
    // The same with Count rows Step milliseconds apart.
    void SeedSeries(TDevice* device, TParameter* parameter, int64_t start, int64_t count, int64_t step,
                    const std::string& value, const std::string& skip = "0");
    std::string Folder() const { return FFolder.Path(); }

    TPortableFolder FFolder;
    TManualClock FClock{LocalMs(2024, 1, 1, 12, 0, 0)};
    TFormatSettings FFormatSettings;
};

}  // namespace varno::test
