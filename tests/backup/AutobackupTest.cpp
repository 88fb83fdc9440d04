// Automatic backups: settings file, archive numbering, rotation after a successful backup.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "acquisition/AutobackupUnit.h"
#include "acquisition/BackupUnit.h"
#include "core/DateTimeUnit.h"
#include "core/IniFilesUnit.h"
#include "core/PathsUnit.h"
#include "model/DevicesUnit.h"
#include "storage/JournalUnit.h"
#include "tests/backup/BackupTestSupport.h"

namespace varno::test {
namespace {

// Bare file names without the folder. The tests compare whole vectors, so they rely on the order
// too: archive 5 is expected before x even where x was created first.
std::vector<std::string> Files(const TAutobackup& autobackup) { return autobackup.CandidateFiles(); }

class AutobackupFolder : public ::testing::Test {
protected:
    // The content does not matter, because numbering and rotation go by file names alone.
    void Touch(const std::string& name) { Folder.WriteFile(name, "x"); }
    // Each call gives a new object on the same folder. What a rotation did is visible in the
    // files, so one object can rotate and another can list the result.
    TAutobackup Make(int32_t count) {
        TAutobackup autobackup;
        autobackup.SaveFolder = Folder.Path();
        autobackup.Count = count;
        return autobackup;
    }
    TTempFolder Folder;
};

TEST_F(AutobackupFolder, NumbersFollowTheLargestMatchingArchive) {
    auto autobackup = Make(5);
    // An empty folder starts the numbering at 1.
    EXPECT_EQ(autobackup.NextArchiveFile(), Folder.Path() + "/kiv_autobackup_1.kivzip");
    Touch("kiv_autobackup_10.kivzip");
    Touch("kiv_autobackup_3.kivzip");
    Touch("kiv_autobackup_99.kivzip.old");
    Touch("kiv_autobackup_x.kivzip");
    Touch("KIV_AUTOBACKUP_50.kivzip");
    Touch("kiv_autobackup_99999999999.kivzip");
    // The number follows the largest match and does not fill gaps: 3 and 10 give 11, compared as
    // numbers and not as text. Had the .old file or the upper-case name counted, the result would
    // be 100 or 51.
    EXPECT_EQ(autobackup.NextArchiveFile(), Folder.Path() + "/kiv_autobackup_11.kivzip");
}

struct TNumberCase {
    std::string Name;
    std::string File;
    int64_t Number;  // -1: takes no part
};

void PrintTo(const TNumberCase& c, std::ostream* os) { *os << c.Name; }

class AutobackupNames : public ::testing::TestWithParam<TNumberCase> {};

TEST_P(AutobackupNames, OnlyWholeNamesWithA32BitNumberCount) {
    const auto number = TAutobackup::ArchiveNumber(GetParam().File);
    // Widened to 64 bits so that -1 can stand for no number beside the whole accepted range.
    EXPECT_EQ(number ? int64_t(*number) : -1, GetParam().Number);
}

// The accepted range ends at 2147483647; one more is rejected, not wrapped around. Leading zeros
// are allowed and do not change the value, so two different names can carry the number 7.
INSTANTIATE_TEST_SUITE_P(
    Table, AutobackupNames,
    ::testing::Values(TNumberCase{"Plain", "kiv_autobackup_7.kivzip", 7},
                      TNumberCase{"LeadingZeros", "kiv_autobackup_007.kivzip", 7},
                      TNumberCase{"Largest32Bit", "kiv_autobackup_2147483647.kivzip", 2147483647},
                      TNumberCase{"Beyond32Bit", "kiv_autobackup_2147483648.kivzip", -1},
                      TNumberCase{"Suffix", "kiv_autobackup_7.kivzip.old", -1},
                      TNumberCase{"Letters", "kiv_autobackup_x.kivzip", -1},
                      TNumberCase{"Signed", "kiv_autobackup_-1.kivzip", -1},
                      TNumberCase{"UpperCase", "KIV_AUTOBACKUP_7.KIVZIP", -1}),
    [](const auto& info) { return info.param.Name; });

TEST_F(AutobackupFolder, RotationKeepsTheNewestCountArchives) {
    Touch("kiv_autobackup_1.kivzip");
    Touch("kiv_autobackup_2.kivzip");
    Touch("kiv_autobackup_3.kivzip");
    // Three archives against a Count of 2 leave a surplus of one, and the lowest number goes.
    Make(2).Rotate();
    EXPECT_EQ(Files(Make(2)), (std::vector<std::string>{"kiv_autobackup_2.kivzip", "kiv_autobackup_3.kivzip"}));
}

TEST_F(AutobackupFolder, NonMatchingCandidatesCountButAreNeverDeleted) {
    Touch("kiv_autobackup_x.kivzip");
    Touch("kiv_autobackup_4.kivzip");
    Touch("kiv_autobackup_5.kivzip");
    Touch("notes.txt");
    // The name with x makes three candidates, one too many, but has no number to be chosen by, so
    // archive 4 is deleted in its place. The text file is no candidate at all.
    Make(2).Rotate();
    EXPECT_EQ(Files(Make(2)), (std::vector<std::string>{"kiv_autobackup_5.kivzip", "kiv_autobackup_x.kivzip"}));
    EXPECT_TRUE(FileExists(Folder.File("notes.txt")));
    // Only unmatched names left above Count: nothing can be chosen, so nothing goes.
    Touch("kiv_autobackup_y.kivzip");
    // Three candidates against a Count of 1: archive 5 goes although it is the only numbered one,
    // and then the rotation ends with two files still left.
    Make(1).Rotate();
    EXPECT_EQ(Files(Make(1)), (std::vector<std::string>{"kiv_autobackup_x.kivzip", "kiv_autobackup_y.kivzip"}));
}

TEST_F(AutobackupFolder, ACountBelowOneStillKeepsTheNewestArchive) {
    Touch("kiv_autobackup_1.kivzip");
    Touch("kiv_autobackup_2.kivzip");
    // A Count of 0 acts like 1, so a wrong setting cannot empty the folder.
    Make(0).Rotate();
    EXPECT_EQ(Files(Make(0)), std::vector<std::string>{"kiv_autobackup_2.kivzip"});
}

// Refuses to delete one archive, as a file held by another program or a read-only medium would.
class TStubbornAutobackup : public TAutobackup {
public:
    // A bare file name; while it is empty no deletion is refused.
    std::string Refused;
    // Mutable because DeleteArchive is const and still has to record its calls.
    mutable std::vector<std::string> Tried;

protected:
    bool DeleteArchive(const std::string& path) const override {
        // Recorded before the refusal is decided, so failed attempts are listed too.
        Tried.push_back(ExtractFileName(path));
        // False tells Rotate that the file is still there.
        if (ExtractFileName(path) == Refused) return false;
        return TAutobackup::DeleteArchive(path);
    }
};

TEST_F(AutobackupFolder, AnUndeletableArchiveEndsTheRotation) {
    for (const char* name : {"kiv_autobackup_1.kivzip", "kiv_autobackup_2.kivzip", "kiv_autobackup_3.kivzip"})
        Touch(name);
    TStubbornAutobackup autobackup;
    autobackup.SaveFolder = Folder.Path();
    // Three archives and a Count of 1 make two of them surplus, so a rotation that merely skipped
    // the refused file would go on to the second.
    autobackup.Count = 1;
    autobackup.Refused = "kiv_autobackup_1.kivzip";
    autobackup.Rotate();
    // Only the oldest was tried: the first failure ends the rotation, and no newer archive is
    // deleted in place of an older one.
    EXPECT_EQ(autobackup.Tried, std::vector<std::string>{"kiv_autobackup_1.kivzip"});
    EXPECT_EQ(Files(autobackup).size(), 3u);
    // The next time the file goes, and so does every other surplus archive.
    autobackup.Refused.clear();
    // Nothing about the failure is remembered; the surplus is counted afresh from the folder, and
    // both 1 and 2 go.
    autobackup.Rotate();
    EXPECT_EQ(Files(autobackup), std::vector<std::string>{"kiv_autobackup_3.kivzip"});
}

class AutobackupSettings : public ::testing::Test {
protected:
    void SetUp() override { RegisterScheduleStrings(); }
    TPortableFolder Folder;
};

TEST_F(AutobackupSettings, SaveAndLoadRoundTrip) {
    TAutobackup saved;
    saved.Active = true;
    saved.SaveFolder = "/media/backup/kiv";
    saved.Count = 7;
    for (int i = 0; i < 2; ++i) {
        auto schedule = std::make_unique<TSchedule>();
        schedule->Active = true;
        // The two schedules differ in periodicity, so the check on index 1 after loading also
        // proves that their order is kept.
        schedule->Periodicity = i == 0 ? TSchedulePeriodicity::Daily : TSchedulePeriodicity::Weekly;
        schedule->WeekDay = 3;
        saved.Schedules.push_back(std::move(schedule));
    }
    saved.SaveAutobackup();
    EXPECT_EQ(TAutobackup::AutobackupConfigFile(), TPaths::ConfigFolder() + "/autobackup.ini");
    // Reads the file directly, so that the order of the keys is checked and not only what the
    // loader makes of them.
    const TMemIniFile ini(TAutobackup::AutobackupConfigFile());
    const auto keys = ini.ReadSection("Autobackup");
    ASSERT_FALSE(keys.empty());
    // Active opens the section, SaveFolder and Count close it, and the keys of the schedules stand
    // between them.
    EXPECT_EQ(keys.front(), "Active");
    EXPECT_EQ(keys[keys.size() - 2], "SaveFolder");
    EXPECT_EQ(keys.back(), "Count");

    // A separate object, so that every value checked below has come through the file.
    TAutobackup loaded;
    loaded.LoadAutobackup();
    EXPECT_TRUE(loaded.Active);
    EXPECT_EQ(loaded.SaveFolder, "/media/backup/kiv");
    EXPECT_EQ(loaded.Count, 7);
    ASSERT_EQ(loaded.Schedules.size(), 2u);
    EXPECT_EQ(loaded.Schedules[1]->Periodicity, TSchedulePeriodicity::Weekly);
    EXPECT_EQ(loaded.Schedules[1]->WeekDay, 3);
}

TEST_F(AutobackupSettings, SchedulesStopAtTheFirstMissingIndex) {
    TMemIniFile ini(TAutobackup::AutobackupConfigFile());
    ini.WriteBool("Autobackup", "ScheduleActive0", true);
    ini.WriteBool("Autobackup", "ScheduleActive2", true);
    // LoadAutobackup reads the file on disk, so the changes must be written out first.
    ini.UpdateFile();
    TAutobackup loaded;
    // Differs from the default of 1, which shows that a missing Count key keeps the value the
    // object already had.
    loaded.Count = 4;
    loaded.LoadAutobackup();
    // Index 1 is missing, so the entry at index 2 is never reached.
    EXPECT_EQ(loaded.Schedules.size(), 1u);
    EXPECT_FALSE(loaded.Active);
    EXPECT_EQ(loaded.Count, 4);
}

// A hand-edited autobackup.ini: what the file says, and what must be loaded from it.
struct TEditedAutobackupCase {
    const char* Name;
    const char* Text;
    bool Active;
    int32_t Count;
    size_t Schedules;
    // This and MonthDay are checked only in rows that expect a schedule; elsewhere the 1 is a
    // filler.
    int32_t WeekDay;
    int32_t MonthDay;
    // Warnings about wrong values of the file.
    size_t Journalled;
};

class AutobackupEditedFile : public ::testing::TestWithParam<TEditedAutobackupCase> {
protected:
    void SetUp() override {
        RegisterScheduleStrings();
        RegisterJournalStrings();
        // Wrong values are reported through the global journal, so it must be running before a
        // test loads anything.
        GJournal = std::make_unique<TJournal>();
        // The callback captures the fixture, so the journal has to go in TearDown, before Entries
        // is destroyed.
        GJournal->SetJournalEventCallback([this](const TJournalEntry& entry) { Entries.push_back(entry.Text); });
        GJournal->InitializeJournal();
    }
    void TearDown() override {
        GJournal.reset();
        TThread::CheckSynchronize(0);
    }
    // The warnings handed over before a marker entry queued after them.
    std::vector<std::string> Warnings() {
        // Entries arrive later than they are made, but in order. Once the marker is the last one,
        // every earlier warning has arrived too, which makes an expected count of zero provable
        // without a fixed waiting time.
        GJournal->JournalSchedulerException("marker");
        EXPECT_TRUE(PumpUntil([&] { return !Entries.empty() && Entries.back().find("marker") != std::string::npos; }));
        // Leaves out the marker. The check for an empty list keeps the end from moving before the
        // beginning if the wait has failed.
        return {Entries.begin(), Entries.end() - (Entries.empty() ? 0 : 1)};
    }
    TPortableFolder Folder;
    std::vector<std::string> Entries;
};

TEST_P(AutobackupEditedFile, LoadsWithTheCurrentValuesForWrongKeys) {
    const auto& c = GetParam();
    // The stream is a temporary, so the file is closed at the end of this statement, before it is
    // loaded. Binary mode keeps the text byte for byte.
    std::ofstream(TAutobackup::AutobackupConfigFile(), std::ios::binary) << c.Text;
    TAutobackup loaded;
    // Count and folder are preset to values unlike the defaults, so a result of 4 means that the
    // wrong or missing key was passed over.
    loaded.Count = 4;
    loaded.SaveFolder = "/kept";
    ASSERT_NO_THROW(loaded.LoadAutobackup());
    EXPECT_EQ(loaded.Active, c.Active);
    EXPECT_EQ(loaded.Count, c.Count);
    const auto warnings = Warnings();
    EXPECT_EQ(warnings.size(), c.Journalled);
    // A warning has to name the file, so that the user knows where to correct the value.
    for (const auto& text : warnings) EXPECT_NE(text.find("autobackup.ini"), std::string::npos) << text;
    ASSERT_EQ(loaded.Schedules.size(), c.Schedules);
    // Without a schedule there is no first element to look at.
    if (c.Schedules == 0) return;
    const TSchedule& schedule = *loaded.Schedules[0];
    EXPECT_EQ(schedule.WeekDay, c.WeekDay);
    EXPECT_EQ(schedule.MonthDay, c.MonthDay);
    // The texts of the dialog and the next run must come out of whatever was loaded.
    (void)DescribeSchedules(loaded.Schedules);
    (void)schedule.Description();
    const TDateTime next = schedule.Next();
    // Now is read after Next was calculated, so an occurrence due at that very moment may already
    // lie slightly back; 1.0 / 86400 of a day allows one second.
    if (!IsNoDateTime(next)) EXPECT_GE(next, NowDateTime() - 1.0 / 86400);
}

// Save configuration writes the settings whether or not automatic backups were ever set up.
TEST_F(AutobackupEditedFile, ASettingNeverMadeSavesWhatTheNextStartReadsWithoutAWarning) {
    const TAutobackup never;
    // The default has to be a Count that the loader accepts: a 0 in the file would bring a warning
    // at the next start.
    EXPECT_EQ(never.Count, 1);
    never.SaveAutobackup();
    EXPECT_EQ(TMemIniFile(TAutobackup::AutobackupConfigFile()).ReadString("Autobackup", "Count", ""), "1");
    TAutobackup loaded;
    // Set to something else first, so that the 1 below can only come from the file.
    loaded.Count = 4;
    loaded.LoadAutobackup();
    EXPECT_EQ(loaded.Count, 1);
    EXPECT_FALSE(loaded.Active);
    EXPECT_TRUE(loaded.Schedules.empty());
    EXPECT_EQ(Warnings(), std::vector<std::string>{});
}

// A missing or cut-off key brings no warning, a wrong Count exactly one, and Active=yes is read as
// false without any. A day out of range becomes 1 and is not moved to the nearest limit: month day
// 99 gives 1, not 32. The highest accepted days are 7 and 32. In the row without numbers four
// values are wrong, but only two warnings are expected.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutobackupEditedFile,
    ::testing::Values(
        TEditedAutobackupCase{"Empty", "", false, 4, 0, 1, 1, 0},
        TEditedAutobackupCase{"OtherSectionOnly", "[Backup]\nCount=9\nActive=1\n", false, 4, 0, 1, 1, 0},
        TEditedAutobackupCase{"Truncated", "[Autobackup]\nActive=1\nCou", true, 4, 0, 1, 1, 0},
        TEditedAutobackupCase{"NoNumbers", "[Autobackup]\nActive=yes\nCount=many\n", false, 4, 0, 1, 1, 1},
        TEditedAutobackupCase{"CountZero", "[Autobackup]\nCount=0\n", false, 4, 0, 1, 1, 1},
        TEditedAutobackupCase{"CountNegative", "[Autobackup]\nCount=-3\n", false, 4, 0, 1, 1, 1},
        TEditedAutobackupCase{"CountBeyond32Bits", "[Autobackup]\nCount=99999999999\n", false, 4, 0, 1, 1, 1},
        TEditedAutobackupCase{"CountGood", "[Autobackup]\nCount=2\n", false, 2, 0, 1, 1, 0},
        TEditedAutobackupCase{"WeekDayBelowRange",
                              "[Autobackup]\nActive=1\nScheduleActive0=1\nSchedulePeriodicity0=3\n"
                              "ScheduleWeekDay0=-10\nScheduleMonthDay0=0\n",
                              true, 4, 1, 1, 1, 2},
        TEditedAutobackupCase{"DaysBeyondRange",
                              "[Autobackup]\nScheduleActive0=1\nSchedulePeriodicity0=4\n"
                              "ScheduleWeekDay0=2147483647\nScheduleMonthDay0=99\n",
                              false, 4, 1, 1, 1, 2},
        TEditedAutobackupCase{"DaysNoNumbers",
                              "[Autobackup]\nScheduleActive0=1\nSchedulePeriodicity0=x\nScheduleWeekDay0=Mon\n"
                              "ScheduleMonthDay0=last\nScheduleDayTime0=noon\n",
                              false, 4, 1, 1, 1, 2},
        TEditedAutobackupCase{"DaysGood",
                              "[Autobackup]\nScheduleActive0=1\nSchedulePeriodicity0=3\nScheduleWeekDay0=7\n"
                              "ScheduleMonthDay0=32\n",
                              false, 4, 1, 7, 32, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

class AutobackupRun : public TInstallationFixture {};

TEST_F(AutobackupRun, ASuccessfulBackupRotatesAndReportsBothEnds) {
    AddDevice("Boiler room");
    GDevices->Append(TDevice::Create<TBackupTestDevice>());  // never connected: no database yet
    TTempFolder target;
    // These are no real archives; numbering and rotation look only at the names.
    for (const char* name : {"kiv_autobackup_1.kivzip", "kiv_autobackup_2.kivzip"}) target.WriteFile(name, "old");
    TAutobackup autobackup;
    autobackup.SaveFolder = target.Path();
    // The new archive makes three, so exactly the first has to go.
    autobackup.Count = 2;
    std::vector<std::string> events;
    autobackup.OnThreadStart = [&](TThread&) { events.push_back("start"); };
    // The end is reported after a failure too; only FatalException tells the two outcomes apart.
    autobackup.OnThreadEnd = [&](TThread& t) { events.push_back(t.FatalException() ? "failed" : "end"); };
    auto thread = autobackup.StartThread();
    // The file name is settled when the thread is started: one above the largest number found.
    EXPECT_EQ(thread->BackupFile(), target.Path() + "/kiv_autobackup_3.kivzip");
    EXPECT_EQ(thread->User(), nullptr);
    EXPECT_EQ(thread->ProgressForm(), nullptr);
    // The handlers write to a local vector, so the test waits for the thread before it reads the
    // events.
    thread->WaitFor();
    EXPECT_EQ(events, (std::vector<std::string>{"start", "end"}));
    EXPECT_EQ(autobackup.CandidateFiles(),
              (std::vector<std::string>{"kiv_autobackup_2.kivzip", "kiv_autobackup_3.kivzip"}));
    TBackupThread::TBackupInfo info;
    // Reading the information back proves that the new file is a usable archive and not only a
    // matching name.
    EXPECT_TRUE(TBackupThread::ExtractBackupInfo(thread->BackupFile(), info));
}

TEST_F(AutobackupRun, AFailedBackupKeepsEveryArchiveAndStillReportsTheEnd) {
    AddDevice("Boiler room");
    TTempFolder target;
    for (const char* name : {"kiv_autobackup_1.kivzip", "kiv_autobackup_2.kivzip"}) target.WriteFile(name, "old");
    // The new archive's temporary name is taken by a folder: the write fails.
    ForceDirectories(target.Path() + "/kiv_autobackup_3.kivzip.part");
    TAutobackup autobackup;
    autobackup.SaveFolder = target.Path();
    // Two archives are already one more than this Count, so a rotation after the failed backup
    // would delete one. That both remain shows that it did not take place.
    autobackup.Count = 1;
    std::vector<std::string> events;
    autobackup.OnThreadEnd = [&](TThread& t) { events.push_back(t.FatalException() ? "failed" : "end"); };
    auto thread = autobackup.StartThread();
    thread->WaitFor();
    EXPECT_EQ(events, std::vector<std::string>{"failed"});
    EXPECT_EQ(autobackup.CandidateFiles().size(), 2u);
}

}  // namespace
}  // namespace varno::test
