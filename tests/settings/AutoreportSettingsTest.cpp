// The automatic report settings rules without a window: which entries let OK through, the
// folder's colour, and the format flags of each kind of report.
#include <gtest/gtest.h>

#include <filesystem>

#include "settings/AutoreportSettingsUnit.h"
#include "views/ChartStatisticFrameUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/JournalFrameUnit.h"
#include "views/SummaryStatisticFrameUnit.h"

namespace varno::test {
namespace {

namespace fs = std::filesystem;

TEST(AutoreportSettingsRulesTest, OKNeedsAFormatAndADestinationWhileActive) {
    // The system's temporary folder stands for a folder that exists, in contrast to
    // /no/such/folder.
    const std::string existing = fs::temp_directory_path().string();
    struct TCase {
        const char* Name;
        TAutoreportSettingsEntries Entries;
        bool OK;
        uint32_t Color;
    };
    // The six flags are, in order: active, kind has formats, a format chosen, list wanted, list
    // has a checked entry, folder wanted. An inactive report lets OK through whatever else is
    // wrong, yet its missing folder is still red (0xFFFF0000). An active one needs a format,
    // unless its kind has none, and a destination that is complete: "list unchecked" fails because
    // the list is wanted but nothing in it is checked. A folder that is not wanted stays black
    // even when it does not exist.
    const TCase cases[] = {
        {"inactive", {false, true, false, false, false, true, "/no/such/folder"}, true, 0xFFFF0000},
        {"no destination", {true, true, true, false, false, false, ""}, false, 0xFF000000},
        {"list unchecked", {true, true, true, true, false, false, ""}, false, 0xFF000000},
        {"list checked", {true, true, true, true, true, false, ""}, true, 0xFF000000},
        {"no format", {true, true, false, true, true, false, ""}, false, 0xFF000000},
        {"kind without formats", {true, false, false, true, true, false, ""}, true, 0xFF000000},
        {"existing folder", {true, true, true, false, false, true, existing}, true, 0xFF000000},
        {"empty folder", {true, true, true, false, false, true, ""}, false, 0xFFFF0000},
        {"folder unchecked", {true, true, true, false, false, false, "/no/such/folder"}, false, 0xFF000000},
    };
    for (const TCase& c : cases) {
        const TAutoreportSettingsControls controls = AutoreportSettingsControls(c.Entries);
        EXPECT_EQ(controls.OKEnabled, c.OK) << c.Name;
        EXPECT_EQ(controls.FolderColor, c.Color) << c.Name;
        EXPECT_EQ(controls.SettingsEnabled, c.Entries.Active) << c.Name;
    }
}

TEST(AutoreportSettingsRulesTest, EachKindHasItsFramesFormats) {
    TAutoreportChart chart;
    TAutoreportGrid grid;
    TAutoreportSummary summary;
    TAutoreportJournal journal;
    TAutoreport other;
    // Joins the captions in list order with a space after each, so a change of order fails as
    // surely as a missing format.
    const auto names = [](TAutoreport& report) {
        std::string out;
        for (const TAutoreportFormat& f : AutoreportFormats(report)) out += std::string(f.Caption) + " ";
        return out;
    };
    EXPECT_EQ(names(chart), "JPG PNG PDF ");
    EXPECT_EQ(names(grid), "TXT CSV PDF ");
    EXPECT_EQ(names(summary), "TXT PDF ");
    EXPECT_EQ(names(journal), "TXT CSV PDF ");
    EXPECT_EQ(names(other), "");
    EXPECT_EQ(AutoreportSettingsFrameClass(journal), "TJournalAutoreportSettingsFrame");
    EXPECT_EQ(AutoreportSettingsFrameClass(other), "");
    // The flags are the report's own.
    *AutoreportFormats(chart)[1].Flag = true;
    // Entry 1 of a chart is PNG. The write went through the pointer of a temporary list and still
    // reached the report.
    EXPECT_TRUE(chart.SaveAsPNG);
}

}  // namespace
}  // namespace varno::test
