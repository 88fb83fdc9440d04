/*
 * Checks what the attachable view frames have in common: config folders and files, GUIDs, sizes,
 * icons, permissions, saving and loading, and the count of persistent frames. The fixture
 * registers the views' units after the model set-up, and each test then builds frames directly,
 * passing true for a persistent frame and false for one that is not. The save and load tests go
 * through an ini file object, so a frame's state travels from one instance to another by its
 * stored section.
 */
#include <gtest/gtest.h>

#include "core/ExceptionsUnit.h"
#include "core/IniFilesUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/TempFolder.h"
#include "views/ChartStatisticFrameUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/JournalFrameUnit.h"
#include "views/SummaryStatisticFrameUnit.h"
#include "views/ViewsStartupUnit.h"

namespace varno::test {
namespace {

class AttachableFrameTest : public TModelTest {
protected:
    void SetUp() override {
        TModelTest::SetUp();
        RegisterViewsUnits();
    }
    // As a member it is built before SetUp runs and outlives the test body. The expected
    // configuration folder is this path plus "/varnoscopia".
    TPortableFolder FFolder;
};

// Counts OnRename calls, so a test can tell how often a caption change or a load notifies the
// frame.
class TCountingFrame : public TJournalFrame {
public:
    using TJournalFrame::TJournalFrame;
    void OnRename() override { ++Renames; }
    int Renames = 0;
};

TEST_F(AttachableFrameTest, ViewFoldersSitUnderTheConfigurationFolder) {
    const std::string base = FFolder.Path() + "/varnoscopia";
    EXPECT_EQ(TGridStatisticFrame::ConfigDirectory(), base + "/gridstatistics");
    EXPECT_EQ(TChartStatisticFrame::ConfigDirectory(), base + "/chartstatistics");
    EXPECT_EQ(TSummaryStatisticFrame::ConfigDirectory(), base + "/summarystatistics");
    EXPECT_EQ(TJournalFrame::ConfigDirectory(), base + "/journals");
    EXPECT_EQ(TDevicesTreeFrame::ConfigDirectory(), base + "/devicestrees");
    // No chart frame has been made yet, so the folder does not depend on one existing.
    EXPECT_TRUE(DirectoryExists(base + "/chartstatistics"));
    TChartStatisticFrame chart(true);
    EXPECT_EQ(chart.ConfigFile(), base + "/chartstatistics/" + chart.GUIDString() + ".ini");
    // 38 characters are 32 hex digits, 4 hyphens and 2 braces.
    EXPECT_EQ(chart.GUIDString().size(), 38u);
}

TEST_F(AttachableFrameTest, FramesOfOneClassCoexistWithDifferentGUIDs) {
    TGridStatisticFrame a(true);
    TGridStatisticFrame b(true);
    EXPECT_NE(a.GUID(), b.GUID());
    EXPECT_EQ(a.OriginalWidth(), 320);
    EXPECT_EQ(a.OriginalHeight(), 240);
}

TEST_F(AttachableFrameTest, ClassAnswers) {
    TDevicesTreeFrame tree(true);
    TChartStatisticFrame chart(true);
    TGridStatisticFrame grid(true);
    TSummaryStatisticFrame summary(true);
    TJournalFrame journal(true);
    EXPECT_EQ(tree.GetFrameIconImageIndex(), 0);
    EXPECT_EQ(chart.GetFrameIconImageIndex(), 6);
    EXPECT_EQ(grid.GetFrameIconImageIndex(), 7);
    EXPECT_EQ(summary.GetFrameIconImageIndex(), 38);
    EXPECT_EQ(journal.GetFrameIconImageIndex(), 14);
    EXPECT_EQ(tree.GetAddDeletePermission(), TUserPermission::upAddDeleteDevicesTrees);
    EXPECT_EQ(grid.GetEditPermission(), TUserPermission::upEditGrids);
    EXPECT_EQ(summary.GetAddDeletePermission(), TUserPermission::upAddDeleteSummaries);
    EXPECT_EQ(journal.GetEditPermission(), TUserPermission::upEditJournals);
    // Starts false, so the check below proves that OnIdle itself set it.
    bool done = false;
    journal.OnIdle(done);
    EXPECT_TRUE(done);
}

TEST_F(AttachableFrameTest, SaveAndLoadTheCommonSection) {
    TCountingFrame frame(true);
    frame.SetCaption("Boiler room");
    EXPECT_EQ(frame.Renames, 1);
    frame.SetSize(800, 600);
    frame.SaveAttachableFrameIfPersistent();
    TMemIniFile ini(frame.ConfigFile());
    // Comparing whole vectors pins the order of the keys as well as their names.
    EXPECT_EQ(ini.ReadSection("AttachableFrame"), (std::vector<std::string>{"GUID", "Caption", "Width", "Height"}));

    TCountingFrame loaded(true);
    loaded.LoadAttachableFrame(ini);
    EXPECT_EQ(loaded.GUID(), frame.GUID());
    EXPECT_EQ(loaded.Caption(), "Boiler room");
    EXPECT_EQ(loaded.Width(), 800);
    EXPECT_EQ(loaded.Height(), 600);
    // Both calls come from LoadAttachableFrame: a virtual call made while the base is under
    // construction would not reach TCountingFrame.
    EXPECT_EQ(loaded.Renames, 2);
    // Loading a width of 800 leaves the original width alone.
    EXPECT_EQ(loaded.OriginalWidth(), 320);
}

TEST_F(AttachableFrameTest, FileWithoutTheSectionKeepsWhatTheFrameHad) {
    TCountingFrame frame(false);
    frame.SetCaption("Old");
    const TGUID guid = frame.GUID();
    TMemIniFile empty;
    frame.LoadAttachableFrame(empty);
    // The GUID is the exception to keeping old values: without a stored one the frame ends up with
    // a different GUID.
    EXPECT_NE(frame.GUID(), guid);
    EXPECT_EQ(frame.Caption(), "Old");
    EXPECT_EQ(frame.Width(), 320);
    TMemIniFile bad;
    bad.SetText("[AttachableFrame]\nGUID=garbage\n");
    EXPECT_THROW(frame.LoadAttachableFrame(bad), EConvertError);
}

TEST_F(AttachableFrameTest, NonPersistentFrameWritesNoFile) {
    TGridStatisticFrame frame(false);
    frame.SaveAttachableFrameIfPersistent();
    EXPECT_FALSE(FileExists(frame.ConfigFile()));
}

TEST_F(AttachableFrameTest, PersistentFramesAreCounted) {
    // Counting from a baseline keeps the test independent of persistent frames that already exist.
    const int before = TAttachableFrame::PersistentFrameCount();
    {
        TChartStatisticFrame a(true);
        TChartStatisticFrame b(false);
        TDevicesTreeFrame c(true);
        EXPECT_EQ(TAttachableFrame::PersistentFrameCount(), before + 2);
        // The user object total gives the same number, so the non-persistent chart is missing from
        // both counts.
        EXPECT_EQ(TUser::GetUserObjectsTotalCount(), before + 2);
    }
    EXPECT_EQ(TAttachableFrame::PersistentFrameCount(), before);
}

TEST_F(AttachableFrameTest, FrameTextsInEnglish) {
    UseEnglish();
    EXPECT_EQ(Format(_RSNoDataForPeriod(), "a", "b"), "no data for the selected period a - b");
    EXPECT_FALSE(TAttachableFrame::InitialSaveDialogDirectory().empty());
}

}  // namespace
}  // namespace varno::test
