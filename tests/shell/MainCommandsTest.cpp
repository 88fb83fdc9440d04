// The main window's rules without a window: the single-instance lock, the last journal entries
// the status bar keeps, and the new and deleted windows' files and journal entries.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "model/UsersUnit.h"
#include "shell/MainCommandsUnit.h"
#include "tests/shell/ShellTestSupport.h"
#include "views/ChartStatisticFrameUnit.h"

namespace varno::test {
namespace {

TEST(MainCommands, OneCopyOfTheProgramHoldsTheLock) {
    RegisterMainCommandsStrings();
    TTempFolder folder;
    SetSingleInstanceLockFile(folder.File("missing/lock"));
    const std::string error = TakeSingleInstanceLock();
    EXPECT_NE(error.find(_RSOnlyOneInstance()), std::string::npos) << error;

    folder.WriteFile("lock", "");
    SetSingleInstanceLockFile(folder.File("lock"));
    EXPECT_EQ(TakeSingleInstanceLock(), "");
    // Held once for the whole process.
    EXPECT_EQ(TakeSingleInstanceLock(), "");
    const int other = ::open(folder.File("lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    SetSingleInstanceLockFile("");
}

TEST(MainCommands, TheStatusBarKeepsTheLastHundredOfEachKind) {
    TLastJournalEntries last;
    for (int i = 0; i < 150; ++i) {
        const auto severity = i % 3 == 0   ? TJournalEntry::TSeverity::Warning
                              : i % 3 == 1 ? TJournalEntry::TSeverity::Error
                                           : TJournalEntry::TSeverity::Info;
        last.Add(TJournalEntry::Create(severity, Format("E%d", i)));
    }
    EXPECT_EQ(last.Events.size(), 100u);
    EXPECT_EQ(last.Events.front().Text, "E50");
    EXPECT_EQ(last.Warnings.size(), 50u);
    EXPECT_EQ(last.Errors.size(), 50u);
    EXPECT_EQ(last.Errors.back().Text, "E148");
    last.Clear();
    EXPECT_TRUE(last.Events.empty() && last.Warnings.empty() && last.Errors.empty());

    const struct {
        TJournalEntry::TSeverity Severity;
        const char* Expected;
    } cases[] = {{TJournalEntry::TSeverity::Info, "Пуск"},
                 {TJournalEntry::TSeverity::Warning, "Пуск (!)"},
                 {TJournalEntry::TSeverity::Error, "Пуск (!!!)"}};
    for (const auto& c : cases)
        EXPECT_EQ(FormatJournalEntryText(TJournalEntry::Create(c.Severity, "Пуск")), c.Expected);
}

class MainWindowCommands : public TJournalledServicesTest {
protected:
    void SetUp() override {
        TJournalledServicesTest::SetUp();
        RegisterMainCommandsStrings();
    }
};

TEST_F(MainWindowCommands, ANewWindowTakesTheFirstFreeNumberAndIsSavedAndJournalled) {
    AddWindow(_RSDevicesTree() + " #1");
    AddWindow(_RSDevicesTree() + " #3");
    EXPECT_EQ(NewFrameCaptionBase(TNewFrameKind::DevicesTree), _RSDevicesTree());
    EXPECT_EQ(NewFrameRight(TNewFrameKind::ChartStatistic), TUserPermission::upAddDeleteCharts);
    const std::string caption = ProposeFrameCaption(NewFrameCaptionBase(TNewFrameKind::DevicesTree));
    EXPECT_EQ(caption, _RSDevicesTree() + " #2");

    TAttachableFrame& chart = CreatePersistentFrame(TNewFrameKind::ChartStatistic, "Тренд");
    EXPECT_NE(dynamic_cast<TChartStatisticFrame*>(&chart), nullptr);
    EXPECT_TRUE(chart.Persistent());
    EXPECT_EQ(chart.Caption(), "Тренд");
    FrameAdded(chart);
    EXPECT_TRUE(FileExists(chart.ConfigFile()));
    ASSERT_TRUE(WaitEntries(1));
    EXPECT_EQ(FEntries[0].Source, chart.GUID());

    AssertFrameDeletable(chart);
    FrameDeleted(chart);
    EXPECT_FALSE(FileExists(chart.ConfigFile()));
    ASSERT_TRUE(WaitEntries(2));
    EXPECT_EQ(FEntries[1].Source, chart.GUID());
}

TEST_F(MainWindowCommands, TheOnlyDeviceListWindowCannotBeDeleted) {
    TDevicesTreeFrame* window = AddWindow("Цех");
    EXPECT_THROW(AssertFrameDeletable(*window), Exception);
    TDevicesTreeFrame* other = AddWindow("Склад");
    EXPECT_NO_THROW(AssertFrameDeletable(*other));
}

}  // namespace
}  // namespace varno::test
