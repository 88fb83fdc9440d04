// The calculated views and object lists of the grid, summary and chart settings files, read past
// what a hand edit broke.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "acquisition/StatisticQueryUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/GUIDUnit.h"
#include "core/IniFilesUnit.h"
#include "views/StatisticViewFileUnit.h"

namespace varno::test {
namespace {

// Feeds hand-written ini text to the loaders of statistic views and stored objects and checks
// which entries survive, and in what order. Sections carry a number after their prefix, and
// reading goes on from 0 until a number is absent. A view is made by the class registered for its
// identifier, so the view tests call RegisterViewClasses() before they load anything.
const std::string CChart = "{A73EF8BB-09A4-4FF5-B362-B4424D7435AC}";
const std::string CGrid = "{0D2FE77B-A89D-4EC3-8C1B-40D84458037F}";
const std::string CSummary = "{127518AF-F460-457A-910C-CC5BF0A4843C}";
// Registered in this test program alone, for the class below that throws while loading.
const std::string CBroken = "{5C0FFEE5-0000-4000-8000-00000000B0DE}";

// A chart kind whose settings never load.
class TBrokenChartView : public TStatisticDoubleViewChart {
public:
    TGUID StatisticViewIdentifier() const override { return StringToGUID(CBroken); }
    // The base class loads first, so the exception comes from a view that is already partly
    // filled, and the loader has to drop it.
    void LoadStatisticView(const TCustomIniFile& ini, const std::string& section) override {
        TStatisticDoubleViewChart::LoadStatisticView(ini, section);
        throw Exception("cannot load " + section);
    }
};

void RegisterViewClasses() {
    RegisterStatisticViewClasses();
    // The initializer of a static local runs once per process, so the broken kind is registered
    // once although several tests call this function.
    static const bool registered = [] {
        RegisterStatisticViewClass(
            {StringToGUID(CBroken),
             [] { return std::unique_ptr<TStatisticView>(std::make_unique<TBrokenChartView>()); }});
        return true;
    }();
    (void)registered;
}

TEST(StatisticViewFileTest, ViewsThatCannotBeMadeOrLoadedAreSkippedAndTheOthersKeepTheirOrder) {
    RegisterViewClasses();
    TMemIniFile ini;
    // Section 0 has an unknown identifier, 1 a malformed one, 2 throws while loading and 3 is not
    // a chart. Each is skipped without ending the walk. Section 6 is absent, so 7 is not reached
    // and only 4 and 5 are left.
    ini.SetText(
        "[StatisticView0]\nIdentifier={DEADBEEF-0000-0000-0000-000000000000}\n"
        "[StatisticView1]\nIdentifier=nonsense\n"
        "[StatisticView2]\nIdentifier=" + CBroken + "\nCaption=broken\n"
        "[StatisticView3]\nIdentifier=" + CGrid + "\nCaption=grid kind\n"
        "[StatisticView4]\nIdentifier=" + CChart + "\nCaption=first\n"
        "[StatisticView5]\nIdentifier=" + CChart + "\nCaption=second\nDecimal=4\n"
        "[StatisticView7]\nIdentifier=" + CChart + "\nCaption=after the gap\n");
    std::vector<std::unique_ptr<TStatisticViewChart>> views;
    LoadStatisticViews(ini, views);
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0]->Caption, "first");
    EXPECT_EQ(views[1]->Caption, "second");
    // Proves the type before the unchecked cast on the next line relies on it.
    ASSERT_NE(dynamic_cast<TStatisticDoubleViewChart*>(views[1].get()), nullptr);
    EXPECT_EQ(static_cast<TStatisticDoubleViewChart&>(*views[1]).Decimal, 4);
}

TEST(StatisticViewFileTest, AcceptChoosesAmongViewsOfOneKindAndSavingKeepsTheirOrder) {
    RegisterViewClasses();
    TMemIniFile ini;
    ini.SetText("[StatisticView0]\nIdentifier=" + CSummary + "\nCaption=summary\n" +
                "[StatisticView1]\nIdentifier=" + CGrid + "\nCaption=grid\n" +
                "[StatisticView2]\nIdentifier=" + CChart + "\nCaption=chart\n");
    std::vector<std::unique_ptr<TStatisticViewGrid>> grid, summary;
    // A summary view also loads into a list of grid views, so the list's type does not separate
    // the two kinds; the cast in the predicate does. The chart in section 2 is dropped by the type
    // itself.
    LoadStatisticViews(ini, grid, [](const TStatisticViewGrid& view) {
        return dynamic_cast<const TStatisticDoubleViewSummary*>(&view) == nullptr;
    });
    LoadStatisticViews(ini, summary, [](const TStatisticViewGrid& view) {
        return dynamic_cast<const TStatisticDoubleViewSummary*>(&view) != nullptr;
    });
    ASSERT_EQ(grid.size(), 1u);
    EXPECT_EQ(grid[0]->Caption, "grid");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0]->Caption, "summary");

    // Without Accept every view of the kind loads, and saves back under sections in list order.
    std::vector<std::unique_ptr<TStatisticViewGrid>> both;
    LoadStatisticViews(ini, both);
    ASSERT_EQ(both.size(), 2u);
    TMemIniFile saved;
    // Sections are numbered by position in the list: the summary gets 0 and the grid 1. The chart
    // was never in the list, so there is no section 2.
    SaveStatisticViews(saved, both);
    EXPECT_EQ(saved.ReadString("StatisticView0", "Identifier", ""), CSummary);
    EXPECT_EQ(saved.ReadString("StatisticView0", "Caption", ""), "summary");
    EXPECT_EQ(saved.ReadString("StatisticView1", "Identifier", ""), CGrid);
    EXPECT_EQ(saved.ReadString("StatisticView1", "Caption", ""), "grid");
    EXPECT_FALSE(saved.SectionExists("StatisticView2"));
}

TEST(StatisticViewFileTest, StoredObjectsEndAtTheFirstGap) {
    TMemIniFile ini;
    // Series4 is absent, which ends the walk before Series5. Series2 has no GUID but its section
    // exists, so it counts as present. Column0 has another prefix and is not visited.
    ini.SetText("[Series0]\nGUID={11111111-1111-1111-1111-111111111111}\n"
                "[Series1]\nGUID=garbage\n"
                "[Series2]\nActive=0\n"
                "[Series3]\nGUID={22222222-2222-2222-2222-222222222222}\n"
                "[Series5]\nGUID={33333333-3333-3333-3333-333333333333}\n"
                "[Column0]\nGUID={44444444-4444-4444-4444-444444444444}\n");
    std::vector<std::pair<std::string, TGUID>> seen;
    ForEachStoredObject(ini, "Series", [&](const std::string& section, const TGUID& guid) {
        seen.emplace_back(section, guid);
    });
    // A missing or malformed GUID reads as the empty one, which names no object.
    const std::vector<std::pair<std::string, TGUID>> expected{
        {"Series0", StringToGUID("{11111111-1111-1111-1111-111111111111}")},
        {"Series1", TGUID{}},
        {"Series2", TGUID{}},
        {"Series3", StringToGUID("{22222222-2222-2222-2222-222222222222}")}};
    // Comparing the whole list fixes the order and the number of calls as well as their arguments.
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace varno::test
