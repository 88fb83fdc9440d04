// The scheduler's pass over the automatic backups, on an injected clock: when a backup runs,
// and what the desktop program does while the service runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/AutobackupUnit.h"
#include "acquisition/BackupUnit.h"
#include "acquisition/SchedulerUnit.h"
#include "core/DateTimeUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/ThreadUnit.h"
#include "acquisition/AutoreportUnit.h"
#include "core/KivDaemonUtilityUnit.h"
#include "views/ChartStatisticFrameUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/JournalFrameUnit.h"
#include "views/ViewsStartupUnit.h"
#include "tests/backup/BackupTestSupport.h"
#include "tests/support/ServiceStandIn.h"

namespace varno::test {
namespace {

// The journal and backup threads read the time too.
class TSharedClock : public IClock {
public:
    int64_t NowUnixMs() const override { return FNow.load(); }
    void Set(int64_t unixMs) { FNow.store(unixMs); }

private:
    std::atomic<int64_t> FNow{0};
};

// Gives a moment on 2 March 2026, or on another day of that month, as Unix milliseconds. The
// conversion goes through the local zone, so the wall times written in the tests hold only once
// SetUp has switched the zone to UTC.
int64_t LocalMs(int h, int mi, int s, int ms = 0, int day = 2) {
    TDateTimeParts p;
    p.Year = 2026;
    p.Month = 3;
    p.Day = day;
    p.Hour = h;
    p.Minute = mi;
    p.Second = s;
    p.Millisecond = ms;
    return LocalToUnixMs(p);
}

std::string Text(TDateTime dt) { return IsNoDateTime(dt) ? "none" : FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", dt); }

class SchedulerTest : public TInstallationFixture {
protected:
    void SetUp() override {
        // Copied into a string at once, because setenv below may invalidate the pointer that
        // getenv returned. An empty FOldTZ stands for a variable that was not set, and TearDown
        // then removes it again.
        if (const char* tz = std::getenv("TZ")) FOldTZ = tz;
        // Wall time and Unix time agree, whatever zone the machine is in.
        setenv("TZ", "UTC", 1);
        tzset();
        FClock.Set(LocalMs(9, 0, 0));
        // Installed before the base SetUp, with the time already at 09:00, so that whatever the
        // base starts reads the test's time and not the machine's.
        SetClock(&FClock);
        TInstallationFixture::SetUp();
        RegisterScheduleStrings();
        AddDevice("Boiler room");
        GAutobackup = std::make_unique<TAutobackup>();
        GAutobackup->Active = true;
        GAutobackup->SaveFolder = FTarget.Path();
        GAutobackup->Count = 10;
        SetRunningAsDaemon(false);
    }
    void TearDown() override {
        // GAutobackup goes while the installation and the clock are still there. The clock is
        // uninstalled only after the base TearDown, and it has to be uninstalled, since FClock
        // dies with the fixture.
        GAutobackup.reset();
        TInstallationFixture::TearDown();
        SetRunningAsDaemon(false);
        SetClock(nullptr);
        if (FOldTZ.empty()) unsetenv("TZ");
        else setenv("TZ", FOldTZ.c_str(), 1);
        tzset();
    }

    // A daily schedule at Hour:00, activated at the current time.
    TSchedule& AddDaily(int hour) {
        auto schedule = std::make_unique<TSchedule>();
        schedule->Active = true;
        schedule->Periodicity = TSchedulePeriodicity::Daily;
        schedule->DayTime = EncodeTime(hour, 0, 0);
        // Works from the current clock, so a test sets the time before it adds the schedule: at
        // 09:00, hour 10 gives 10:00 the same day.
        schedule->SetNextUpcoming();
        GAutobackup->Schedules.push_back(std::move(schedule));
        // The reference is to the schedule itself, not to its slot in the list, so it stays good
        // when a test adds a second one.
        return *GAutobackup->Schedules.back();
    }
    void WritePIDFile() { FService = std::make_unique<TServiceStandIn>(DaemonPIDFile()); }

    TSharedClock FClock;
    TTempFolder FTarget;
    std::unique_ptr<TServiceStandIn> FService;
    std::string FOldTZ;
};

TEST_F(SchedulerTest, ADueBackupRunsOnceItsTimeHasPassedAndNotBefore) {
    TSchedule& schedule = AddDaily(10);
    ASSERT_EQ(Text(schedule.Upcoming), "2026-03-02 10:00:00.000");
    TScheduler scheduler;

    FClock.Set(LocalMs(9, 59, 59, 999));
    scheduler.RunDueTasks();
    // At the very moment it is not yet due: only a later time is.
    FClock.Set(LocalMs(10, 0, 0));
    scheduler.RunDueTasks();
    EXPECT_EQ(scheduler.BackupThread(), nullptr);
    EXPECT_EQ(Text(schedule.Upcoming), "2026-03-02 10:00:00.000");

    FClock.Set(LocalMs(10, 0, 0, 1));
    scheduler.RunDueTasks();
    ASSERT_NE(scheduler.BackupThread(), nullptr);
    EXPECT_EQ(scheduler.BackupThread()->BackupFile(), FTarget.Path() + "/kiv_autobackup_1.kivzip");
    EXPECT_EQ(Text(schedule.Upcoming), "2026-03-03 10:00:00.000");
    scheduler.BackupThread()->WaitFor();
    EXPECT_FALSE(scheduler.BackupThread()->FatalException());
    EXPECT_EQ(GAutobackup->CandidateFiles(), std::vector<std::string>{"kiv_autobackup_1.kivzip"});

    // Advanced: the next pass the same day starts nothing new.
    TBackupThread* first = scheduler.BackupThread();
    FClock.Set(LocalMs(10, 0, 5));
    scheduler.RunDueTasks();
    EXPECT_EQ(scheduler.BackupThread(), first);
}

TEST_F(SchedulerTest, ANewBackupWaitsForTheRunningOneAndStartsAfterIt) {
    TSchedule& first = AddDaily(10);
    TSchedule& second = AddDaily(10);
    TScheduler scheduler;
    FClock.Set(LocalMs(10, 0, 1));
    scheduler.RunDueTasks();
    ASSERT_NE(scheduler.BackupThread(), nullptr);
    EXPECT_EQ(Text(first.Upcoming), "2026-03-03 10:00:00.000");
    // Without this wait the next pass could meet a backup still running, and the outcome would
    // depend on timing.
    scheduler.BackupThread()->WaitFor();

    // The first backup has ended: the second schedule, still due, gets its own.
    scheduler.RunDueTasks();
    ASSERT_NE(scheduler.BackupThread(), nullptr);
    EXPECT_EQ(Text(second.Upcoming), "2026-03-03 10:00:00.000");
    scheduler.BackupThread()->WaitFor();
    EXPECT_EQ(GAutobackup->CandidateFiles(),
              (std::vector<std::string>{"kiv_autobackup_1.kivzip", "kiv_autobackup_2.kivzip"}));
}

// At 12:00 both schedules are overdue. The first pass moves only the 10:00 one to the next day,
// the second moves the 11:00 one, and the third finds nothing due; none of them starts a thread.
TEST_F(SchedulerTest, WhileTheServiceRunsTheDesktopProgramOnlyAdvancesOneScheduleAPass) {
    TSchedule& first = AddDaily(10);
    TSchedule& second = AddDaily(11);
    WritePIDFile();
    TScheduler scheduler;
    FClock.Set(LocalMs(12, 0, 0));

    scheduler.RunDueTasks();
    EXPECT_EQ(Text(first.Upcoming), "2026-03-03 10:00:00.000");
    EXPECT_EQ(Text(second.Upcoming), "2026-03-02 11:00:00.000");
    scheduler.RunDueTasks();
    EXPECT_EQ(Text(second.Upcoming), "2026-03-03 11:00:00.000");
    scheduler.RunDueTasks();

    EXPECT_EQ(scheduler.BackupThread(), nullptr);
    EXPECT_TRUE(GAutobackup->CandidateFiles().empty());
}

// The PID file is present just as in the desktop case; the daemon flag alone turns the pass from
// advancing into running.
TEST_F(SchedulerTest, TheServiceRunsDueBackupsDespiteItsOwnPIDFile) {
    TSchedule& schedule = AddDaily(10);
    WritePIDFile();
    SetRunningAsDaemon(true);
    TScheduler scheduler;
    // Half an hour late the backup still runs, and the next time is 10:00 the next day, counted
    // from the schedule and not from the late run.
    FClock.Set(LocalMs(10, 30, 0));
    scheduler.RunDueTasks();
    ASSERT_NE(scheduler.BackupThread(), nullptr);
    EXPECT_EQ(Text(schedule.Upcoming), "2026-03-03 10:00:00.000");
    scheduler.BackupThread()->WaitFor();
    EXPECT_EQ(GAutobackup->CandidateFiles(), std::vector<std::string>{"kiv_autobackup_1.kivzip"});
}

TEST_F(SchedulerTest, AFailedStartIsAdvancedJournalledAndEndsThePass) {
    TSchedule& first = AddDaily(10);
    TSchedule& second = AddDaily(10);
    int starts = 0;
    // Fails the first start only: the counter goes up before the throw, so the second call gets
    // through. The callback refers to a local of this test while GAutobackup lives until TearDown,
    // so no backup may start after the body ends.
    GAutobackup->OnThreadStart = [&](TThread&) {
        if (++starts == 1) throw Exception("backup medium missing");
    };
    TScheduler scheduler;
    FClock.Set(LocalMs(10, 0, 1));
    scheduler.RunDueTasks();
    EXPECT_EQ(scheduler.BackupThread(), nullptr);
    // The failed schedule moves on all the same, so it is not tried again at the next pass. The
    // second keeps its time because the exception ended the pass before its turn.
    EXPECT_EQ(Text(first.Upcoming), "2026-03-03 10:00:00.000");
    EXPECT_EQ(Text(second.Upcoming), "2026-03-02 10:00:00.000");
    EXPECT_TRUE(WaitJournalContaining("backup medium missing"));

    // The rest waits for the next pass.
    scheduler.RunDueTasks();
    ASSERT_NE(scheduler.BackupThread(), nullptr);
    EXPECT_EQ(Text(second.Upcoming), "2026-03-03 10:00:00.000");
    scheduler.BackupThread()->WaitFor();
    EXPECT_EQ(starts, 2);
}

TEST_F(SchedulerTest, NothingRunsWhileAutomaticBackupsAreOff) {
    TSchedule& schedule = AddDaily(10);
    GAutobackup->Active = false;
    TScheduler scheduler;
    FClock.Set(LocalMs(11, 0, 0));
    scheduler.RunDueTasks();
    EXPECT_EQ(scheduler.BackupThread(), nullptr);
    // Unlike the desktop program beside a running service, a switched-off backup does not advance
    // its schedules: this one stays overdue at 10:00.
    EXPECT_EQ(Text(schedule.Upcoming), "2026-03-02 10:00:00.000");
}

TEST_F(SchedulerTest, OnlyActiveSchedulesWithAnUpcomingTimeAreEverDue) {
    // Due is static and judges one schedule against the clock, here 11:00. Each step changes one
    // thing: no time, a time an hour past, then the same time on an inactive schedule.
    FClock.Set(LocalMs(11, 0, 0));
    TSchedule schedule;
    schedule.Active = true;
    schedule.Upcoming = NoDateTime();
    EXPECT_FALSE(TScheduler::Due(schedule));
    schedule.Upcoming = UnixMsToDateTime(LocalMs(10, 0, 0));
    EXPECT_TRUE(TScheduler::Due(schedule));
    schedule.Active = false;
    EXPECT_FALSE(TScheduler::Due(schedule));
}

// A report of the view's kind that records what it was asked to cover, or fails when told to.
template <typename Base>
class TRecordingReportOf : public Base {
public:
    // The log is kept by reference and shared by the windows of a test, so it shows the order of
    // their runs.
    TRecordingReportOf(std::string name, std::vector<std::string>& log) : FName(std::move(name)), FLog(log) {}
    std::string Failure;

    void Execute(const TSchedule& schedule) override {
        // Logged before the throw, so a failing run leaves its entry too. The time is the due one,
        // as the schedule advances only after the report has run.
        FLog.push_back(FName + " " + Text(schedule.Upcoming) + " " + std::to_string(schedule.Seconds()));
        if (!Failure.empty()) throw Exception(Failure);
    }

private:
    std::string FName;
    std::vector<std::string>& FLog;
};

// View windows whose report records its runs.
#define VARNO_REPORTING_FRAME(Name, Base, Member, ReportBase)                         \
    class Name : public Base {                                                       \
    public:                                                                          \
        Name(const std::string& name, std::vector<std::string>& log) : Base(false) {     \
            auto report = std::make_unique<TRecordingReportOf<ReportBase>>(name, log); \
            Report = report.get();                                                   \
            Member = std::move(report);                                              \
        }                                                                            \
        TRecordingReportOf<ReportBase>* Report;                                      \
    };
// Moving the owning pointer does not move the report, so Report stays valid for as long as the
// base holds it. Tests use it to reach the recorder without a cast from the base's member type.
VARNO_REPORTING_FRAME(TReportingGrid, TGridStatisticFrame, FAutoreportGrid, TAutoreportGrid)
VARNO_REPORTING_FRAME(TReportingChart, TChartStatisticFrame, FAutoreportChart, TAutoreportChart)
VARNO_REPORTING_FRAME(TReportingJournal, TJournalFrame, FAutoreportJournal, TAutoreportJournal)
#undef VARNO_REPORTING_FRAME

class SchedulerReportTest : public SchedulerTest {
protected:
    void SetUp() override {
        SchedulerTest::SetUp();
        RegisterViewsUnits();
        // Backups are switched off, which leaves a pass nothing but reports. From 09:30 the next
        // hourly time is 10:00.
        GAutobackup->Active = false;
        FClock.Set(LocalMs(9, 30, 0));
    }
    // An hourly schedule on the hour, activated at the current time.
    static void AddHourly(TAutoreport& report) {
        auto schedule = std::make_unique<TSchedule>();
        schedule->Active = true;
        schedule->Periodicity = TSchedulePeriodicity::Hourly;
        schedule->SetNextUpcoming();
        report.Schedules.push_back(std::move(schedule));
    }
    std::vector<std::string> FLog;
};

TEST_F(SchedulerReportTest, DueReportsRunInWindowOrderForTheirPeriodAndAdvance) {
    TReportingGrid grid("grid", FLog);
    TReportingChart chart("chart", FLog);
    TReportingJournal journal("journal", FLog);
    TReportingChart idle("idle", FLog);
    for (TAutoreport* report : {(TAutoreport*)grid.Report, (TAutoreport*)chart.Report, (TAutoreport*)journal.Report,
                                (TAutoreport*)idle.Report}) {
        report->Active = true;
        AddHourly(*report);
    }
    // A second hourly schedule on the same report, so the grid has to run twice in one pass.
    AddHourly(*grid.Report);
    // Switched off after it got an active schedule: its silence then comes from the report's own
    // flag.
    idle.Report->Active = false;
    TScheduler scheduler;

    FClock.Set(LocalMs(10, 0, 0));
    scheduler.RunDueTasks();
    EXPECT_TRUE(FLog.empty());
    FClock.Set(LocalMs(10, 0, 2));
    scheduler.RunDueTasks();
    // Windows come in the order of their creation, with the grid's two schedules together. Each
    // entry has the due time, not the clock's 10:00:02, and 3600 seconds, the length of an hourly
    // period.
    EXPECT_EQ(FLog, (std::vector<std::string>{"grid 2026-03-02 10:00:00.000 3600",
                                              "grid 2026-03-02 10:00:00.000 3600",
                                              "chart 2026-03-02 10:00:00.000 3600",
                                              "journal 2026-03-02 10:00:00.000 3600"}));
    EXPECT_EQ(Text(chart.Report->Schedules[0]->Upcoming), "2026-03-02 11:00:00.000");
    scheduler.RunDueTasks();
    EXPECT_EQ(FLog.size(), 4u);
}

TEST_F(SchedulerReportTest, AFailingReportIsAdvancedJournalledAndTheRestWaitForTheNextPass) {
    TReportingGrid failing("failing", FLog);
    TReportingGrid next("next", FLog);
    for (auto* report : {failing.Report, next.Report}) {
        report->Active = true;
        AddHourly(*report);
    }
    failing.Report->Failure = "printer on fire";
    TScheduler scheduler;
    FClock.Set(LocalMs(10, 0, 1));
    scheduler.RunDueTasks();
    // One entry only: the exception ended the pass before the second window, although a report was
    // due there too.
    EXPECT_EQ(FLog, std::vector<std::string>{"failing 2026-03-02 10:00:00.000 3600"});
    EXPECT_EQ(Text(failing.Report->Schedules[0]->Upcoming), "2026-03-02 11:00:00.000");
    EXPECT_TRUE(WaitJournalContaining("printer on fire"));
    // Failure is still set, but that report now waits for 11:00, so only the other one runs.
    scheduler.RunDueTasks();
    EXPECT_EQ(FLog.back(), "next 2026-03-02 10:00:00.000 3600");
    EXPECT_EQ(FLog.size(), 2u);
}

TEST_F(SchedulerReportTest, WhileTheServiceRunsTheDesktopProgramNeverRunsAReport) {
    TReportingGrid grid("grid", FLog);
    grid.Report->Active = true;
    AddHourly(*grid.Report);
    AddHourly(*grid.Report);
    WritePIDFile();
    TScheduler scheduler;
    FClock.Set(LocalMs(10, 0, 1));
    scheduler.RunDueTasks();
    EXPECT_EQ(Text(grid.Report->Schedules[0]->Upcoming), "2026-03-02 11:00:00.000");
    EXPECT_EQ(Text(grid.Report->Schedules[1]->Upcoming), "2026-03-02 10:00:00.000");
    scheduler.RunDueTasks();
    EXPECT_EQ(Text(grid.Report->Schedules[1]->Upcoming), "2026-03-02 11:00:00.000");
    EXPECT_TRUE(FLog.empty());

    // The scheduler and the PID file stay as they were. As the service, it runs both schedules in
    // a single pass at 11:00:01, which gives the two entries.
    SetRunningAsDaemon(true);
    FClock.Set(LocalMs(11, 0, 1));
    scheduler.RunDueTasks();
    EXPECT_EQ(FLog.size(), 2u);
}

}  // namespace
}  // namespace varno::test
