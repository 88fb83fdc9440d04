#include "acquisition/SchedulerUnit.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "acquisition/AutobackupUnit.h"
#include "acquisition/BackupUnit.h"
#include "storage/JournalUnit.h"
#include "model/ScheduleUnit.h"
#include "core/DateTimeUnit.h"
#include "acquisition/AutoreportUnit.h"
#include "core/KivDaemonUtilityUnit.h"

namespace varno {

std::unique_ptr<TScheduler> GScheduler;

namespace {

// Whole milliseconds of wall time, so that "later than" does not hinge on rounding.
int64_t WallMs(TDateTime value) { return static_cast<int64_t>(std::llround(value * kMsPerDay)); }

void JournalFailure(const std::exception& e) {
    if (GJournal) GJournal->JournalSchedulerException(e.what());
}

// Runs the due task of a schedule and advances the schedule whatever became of it, so that a
// failing task is not retried on every tick. False when the scheduler stops for this tick: the
// daemon runs the tasks, or the task failed (journalled).
bool RunScheduled(TSchedule& schedule, const std::function<void()>& task) {
    if (StandDownForDaemon()) {
        schedule.SetNextUpcoming();
        return false;
    }
    try {
        task();
    } catch (const std::exception& e) {
        schedule.SetNextUpcoming();
        JournalFailure(e);
        return false;
    }
    schedule.SetNextUpcoming();
    return true;
}

}  // namespace

TScheduler::TScheduler() : FReportDeliveries(std::make_unique<TAutoreportDeliveries>()) {}

TScheduler::~TScheduler() = default;

bool TScheduler::Due(const TSchedule& schedule) {
    if (!schedule.Active || IsNoDateTime(schedule.Upcoming)) return false;
    return WallMs(NowDateTime()) > WallMs(schedule.Upcoming);
}

void TScheduler::RunDueTasks() {
    if (!RunDueBackups()) return;
    RunDueReports();
}

bool TScheduler::RunDueBackups() {
    if (!GAutobackup || !GAutobackup->Active) return true;
    for (auto& schedule : GAutobackup->Schedules) {
        if (!schedule || !Due(*schedule)) continue;
        // The next due backup waits until the running one has ended.
        if (FBackupThread && !FBackupThread->Finished()) continue;
        const bool started = RunScheduled(*schedule, [this] {
            FBackupThread.reset();
            FBackupThread = GAutobackup->StartThread();
        });
        if (!started) return false;
    }
    return true;
}

bool TScheduler::RunDueReports() {
    // A copy: a report may open or close windows while it runs.
    const std::vector<TAutoreport*> reports = OpenAutoreports();
    // The reports render here and are delivered by the scheduler's own thread.
    const TAutoreportDeliveries::TScope deliveries(FReportDeliveries.get());
    for (TAutoreport* report : reports) {
        if (!report || !report->Active) continue;
        for (auto& schedule : report->Schedules) {
            if (!schedule || !Due(*schedule)) continue;
            if (!RunScheduled(*schedule, [&] { report->Execute(*schedule); })) return false;
        }
    }
    return true;
}

}  // namespace varno
