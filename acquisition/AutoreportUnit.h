// The automatic report a view window owns: whether it runs, its schedules, where its files go
// (mail, folder) and its section of the view's settings file. Each kind of view derives its own
// report with its format flags and fills in the run. The scheduler finds the reports of the open
// windows through the lister the views fill in at start-up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/ScheduleUnit.h"
#include "core/GUIDUnit.h"
#include "core/IniFilesUnit.h"

namespace varno {

class TAttachableFrame;

class TAutoreport {
public:
    explicit TAutoreport(TAttachableFrame* frame = nullptr) : FAttachableFrame(frame) {}
    virtual ~TAutoreport() = default;
    TAutoreport(const TAutoreport&) = delete;
    TAutoreport& operator=(const TAutoreport&) = delete;

    // The view whose content is reported (not owned).
    TAttachableFrame* AttachableFrame() const { return FAttachableFrame; }

    bool Active = false;
    TScheduleList Schedules;
    bool SendViaEmail = false;
    std::vector<TGUID> EmailRecipients;
    bool SaveToFolder = false;
    std::string SaveFolder;

    // Reports the period from Schedule's Upcoming minus its Seconds up to Upcoming. A view
    // kind without a report of its own raises.
    virtual void Execute(const TSchedule& schedule);
    // The mail's addresses and body come with the report run (views/AutoreportRunUnit.h), which
    // names the window and the journal.

    // The base keys; the kinds add their format flags after them.
    virtual void SaveAutoreport(TCustomIniFile& ini, const std::string& section) const;
    // Current values are the defaults; the schedule and recipient lists start anew.
    virtual void LoadAutoreport(const TCustomIniFile& ini, const std::string& section);

private:
    TAttachableFrame* FAttachableFrame;
};

// The report of a table view (grid, journal): text, CSV and PDF files, flags after the base keys.
class TAutoreportTable : public TAutoreport {
public:
    using TAutoreport::TAutoreport;

    bool SaveAsTXT = false;
    bool SaveAsCSV = false;
    bool SaveAsPDF = false;

    void SaveAutoreport(TCustomIniFile& ini, const std::string& section) const override;
    void LoadAutoreport(const TCustomIniFile& ini, const std::string& section) override;
};

// The reports of the open view windows, in window order.
using TAutoreportsLister = std::vector<TAutoreport*> (*)();
void SetAutoreportsLister(TAutoreportsLister lister);
// What the lister gives; nothing without one.
std::vector<TAutoreport*> OpenAutoreports();

// Delivers the reports the scheduler made (mail, folder) one after another on a thread of its own,
// so that a slow or stalled mail server holds neither the main thread nor the polls that wait for
// it. The scheduler owns it; it ends before the mail client and the journal do.
class TAutoreportDeliveries {
public:
    // Runs one delivery; Cancelled is set when the program stops, and a mail in flight ends then.
    using TDelivery = std::function<void(const std::atomic<bool>& cancelled)>;
    // Deliveries that may wait behind the running one, each holding its rendered files.
    static constexpr size_t CMaxWaiting = 4;

    TAutoreportDeliveries() = default;
    // Cancels the running delivery, runs the waiting ones cancelled (each ends and journals at
    // once) and waits for the thread.
    ~TAutoreportDeliveries();
    TAutoreportDeliveries(const TAutoreportDeliveries&) = delete;
    TAutoreportDeliveries& operator=(const TAutoreportDeliveries&) = delete;

    // False, and nothing queued, when CMaxWaiting deliveries already wait.
    bool Queue(TDelivery delivery);
    // Waits until nothing waits or runs; false when TimeoutMs passed first.
    bool WaitIdle(int64_t timeoutMs);

    // The deliveries of the scheduler pass in progress on this thread; null outside one, and a
    // report run outside one delivers in its own thread.
    static TAutoreportDeliveries* Current();
    // Makes Deliveries current for its lifetime.
    class TScope {
    public:
        explicit TScope(TAutoreportDeliveries* deliveries);
        ~TScope();
        TScope(const TScope&) = delete;
        TScope& operator=(const TScope&) = delete;

    private:
        TAutoreportDeliveries* FPrevious;
    };

private:
    void Execute();

    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TDelivery> FWaiting;
    bool FRunning = false;
    bool FStopping = false;
    std::atomic<bool> FCancelled{false};
    std::thread FThread;
};

}  // namespace varno
