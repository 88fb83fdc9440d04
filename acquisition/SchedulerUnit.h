// The time-driven work of both programs, run from the main thread: automatic backups and the
// views' automatic reports.
#pragma once

#include <memory>

namespace varno {

class TAutoreportDeliveries;
class TBackupThread;
class TSchedule;

class TScheduler {
public:
    TScheduler();
    // Waits for a backup it started to end, and for the report delivery in flight, which it
    // cancels.
    virtual ~TScheduler();
    TScheduler(const TScheduler&) = delete;
    TScheduler& operator=(const TScheduler&) = delete;

    // One pass: runs (or, in the desktop program while the service runs, only advances) what
    // has come due. The desktop program calls it once a second, the service after every pass
    // of its main loop.
    void RunDueTasks();

    // The backup started by the last automatic backup; null before the first.
    TBackupThread* BackupThread() const { return FBackupThread.get(); }
    // Where the reports it runs are mailed and written, off the main thread.
    TAutoreportDeliveries& ReportDeliveries() { return *FReportDeliveries; }

    // Active, with an Upcoming time that the current local time has passed.
    static bool Due(const TSchedule& schedule);

protected:
private:
    // Each false ends the pass.
    bool RunDueBackups();
    bool RunDueReports();

    std::unique_ptr<TBackupThread> FBackupThread;
    std::unique_ptr<TAutoreportDeliveries> FReportDeliveries;
};

extern std::unique_ptr<TScheduler> GScheduler;

}  // namespace varno
