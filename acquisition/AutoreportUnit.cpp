/*
 * Stores the settings of automatic reports, gives access to the reports of open views, and runs
 * report deliveries on a background thread. Saving and loading go through the base class first,
 * then through the table of format flags. Deliveries travel from Queue through FWaiting to
 * Execute, which runs them one at a time; FLock guards the queue and its state, and FChanged wakes
 * both the worker and WaitIdle. The current delivery queue is kept per thread and set by TScope.
 */
#include "acquisition/AutoreportUnit.h"

#include <pthread.h>

#include <chrono>
#include <utility>

#include "core/ExceptionsUnit.h"

namespace varno {

namespace {
constexpr const char* CSchedulePrefix = "Schedule";
constexpr const char* CEmailRecipientsKey = "EmailRecipients";
}  // namespace

void TAutoreport::Execute(const TSchedule&) { throw Exception("Abstract Error"); }

void TAutoreport::SaveAutoreport(TCustomIniFile& ini, const std::string& section) const {
    ini.WriteBool(section, "Active", Active);
    for (size_t i = 0; i < Schedules.size(); ++i)
        if (Schedules[i]) Schedules[i]->SaveSchedule(ini, section, CSchedulePrefix, int(i));
    ini.WriteBool(section, "SendViaEmail", SendViaEmail);
    for (size_t i = 0; i < EmailRecipients.size(); ++i)
        ini.WriteGUID(section, CEmailRecipientsKey + std::to_string(i), EmailRecipients[i]);
    ini.WriteBool(section, "SaveToFolder", SaveToFolder);
    ini.WriteString(section, "SaveFolder", SaveFolder);
}

void TAutoreport::LoadAutoreport(const TCustomIniFile& ini, const std::string& section) {
    Active = ini.ReadBool(section, "Active", Active);
    Schedules.clear();
    LoadSchedules(Schedules, ini, section, CSchedulePrefix);
    SendViaEmail = ini.ReadBool(section, "SendViaEmail", SendViaEmail);
    EmailRecipients.clear();
    // The numbering must have no gap: with EmailRecipients0, 1 and 3 the loop ends at 2 and never
    // reads 3.
    for (int i = 0; ini.ValueExists(section, CEmailRecipientsKey + std::to_string(i)); ++i) {
        // A hand-edited entry that is no GUID names no list; the others still load.
        try {
            EmailRecipients.push_back(ini.ReadGUID(section, CEmailRecipientsKey + std::to_string(i), TGUID{}));
        } catch (const std::exception&) {
        }
    }
    SaveToFolder = ini.ReadBool(section, "SaveToFolder", SaveToFolder);
    SaveFolder = ini.ReadString(section, "SaveFolder", SaveFolder);
}

namespace {

TAutoreportsLister AutoreportsLister = nullptr;

}  // namespace

void SetAutoreportsLister(TAutoreportsLister lister) {
    AutoreportsLister = lister;
}

std::vector<TAutoreport*> OpenAutoreports() {
    return AutoreportsLister ? AutoreportsLister() : std::vector<TAutoreport*>{};
}

namespace {
// The formats a table report is saved in, by key, in the order they stand in the file.
constexpr std::pair<const char*, bool TAutoreportTable::*> kTableFormats[] = {
    {"SaveAsTXT", &TAutoreportTable::SaveAsTXT},
    {"SaveAsCSV", &TAutoreportTable::SaveAsCSV},
    {"SaveAsPDF", &TAutoreportTable::SaveAsPDF},
};
}  // namespace

void TAutoreportTable::SaveAutoreport(TCustomIniFile& ini, const std::string& section) const {
    TAutoreport::SaveAutoreport(ini, section);
    for (const auto& [key, format] : kTableFormats) ini.WriteBool(section, key, this->*format);
}

void TAutoreportTable::LoadAutoreport(const TCustomIniFile& ini, const std::string& section) {
    TAutoreport::LoadAutoreport(ini, section);
    // A missing key leaves the flag as it was.
    for (const auto& [key, format] : kTableFormats) this->*format = ini.ReadBool(section, key, this->*format);
}

// --- Deliveries ------------------------------------------------------------------------------------

namespace {

thread_local TAutoreportDeliveries* CurrentDeliveries = nullptr;

}  // namespace

TAutoreportDeliveries::~TAutoreportDeliveries() {
    {
        // The flags change under the lock; otherwise the worker could test them just before, miss
        // the notification and then sleep for good.
        std::lock_guard lock(FLock);
        FStopping = true;
        FCancelled = true;
    }
    FChanged.notify_all();
    if (FThread.joinable()) FThread.join();
}

bool TAutoreportDeliveries::Queue(TDelivery delivery) {
    {
        std::lock_guard lock(FLock);
        // The running delivery has left the queue and is not counted, so up to five can be held at
        // once: one running and four waiting.
        if (FStopping || FWaiting.size() >= CMaxWaiting) return false;
        FWaiting.push_back(std::move(delivery));
        // The thread is made on the first delivery and under the lock, so two callers cannot both
        // start one.
        if (!FThread.joinable()) FThread = std::thread([this] { Execute(); });
    }
    FChanged.notify_all();
    return true;
}

bool TAutoreportDeliveries::WaitIdle(int64_t timeoutMs) {
    std::unique_lock lock(FLock);
    // A delivery being run is no longer in FWaiting, hence the second test.
    return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return FWaiting.empty() && !FRunning; });
}

void TAutoreportDeliveries::Execute() {
    pthread_setname_np(pthread_self(), "AutoreportSend");
    std::unique_lock lock(FLock);
    for (;;) {
        FChanged.wait(lock, [this] { return FStopping || !FWaiting.empty(); });
        // What waits at the stop still runs, cancelled: it ends at once and journals why.
        if (FWaiting.empty()) return;
        TDelivery delivery = std::move(FWaiting.front());
        FWaiting.pop_front();
        // Set in the same hold of the lock as the removal, so WaitIdle cannot see an empty queue
        // and no run while this delivery has yet to start.
        FRunning = true;
        lock.unlock();
        try {
            delivery(FCancelled);
        } catch (...) {
            // A delivery journals its own failures.
        }
        // Frees what the delivery captured while the lock is open and before the queue can report
        // itself idle.
        delivery = nullptr;
        lock.lock();
        FRunning = false;
        FChanged.notify_all();
    }
}

TAutoreportDeliveries* TAutoreportDeliveries::Current() { return CurrentDeliveries; }

// Remembers the earlier value, so scopes nest; they must end in reverse order, on the thread that
// opened them.
TAutoreportDeliveries::TScope::TScope(TAutoreportDeliveries* deliveries) : FPrevious(CurrentDeliveries) {
    CurrentDeliveries = deliveries;
}

TAutoreportDeliveries::TScope::~TScope() { CurrentDeliveries = FPrevious; }

}  // namespace varno
