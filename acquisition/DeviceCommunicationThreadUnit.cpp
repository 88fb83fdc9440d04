#include "acquisition/DeviceCommunicationThreadUnit.h"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "model/JournalDeviceWritersUnit.h"
#include "model/JournalWritersUnit.h"
#include "storage/JournalUnit.h"
#include "core/DateTimeUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "exchange/modbus/CommunicationTerminalModbusUnit.h"
#include "model/CommunicationTerminalKivInternalUnit.h"
#include "exchange/remote/CommunicationTerminalKivEthernetUnit.h"
#include "exchange/remote/CommunicationTerminalKivMQTTUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"

namespace varno {

void RegisterDeviceCommunicationThreadStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSOpenFileLimitTooLow,
             "The open files limit (%d) is too low for the databases of %d devices (at least %d are needed)!"},
        });
    });
}

std::function<void(TThread&)> TDeviceCommunicationThread::FDeviceCommunicationThreadTerminated;
std::unique_ptr<TDeviceCommunicationThreadList> GDeviceCommunicationThreads;

namespace {

constexpr int64_t CNoTime = std::numeric_limits<int64_t>::max();

// The port of a serial terminal of either protocol; nullptr for any other terminal.
const std::string* ComPortOf(const TCommunicationTerminal* terminal) {
    if (auto* varno = dynamic_cast<const TCommunicationTerminalVarnoCOM*>(terminal)) return &varno->Port;
    if (auto* modbus = dynamic_cast<const TCommunicationTerminalModbusCOM*>(terminal)) return &modbus->Port;
    return nullptr;
}

// The host of a UDP, Wi-Fi or Modbus TCP terminal; nullptr for any other terminal.
const std::string* HostOf(const TCommunicationTerminal* terminal) {
    if (auto* ip = dynamic_cast<const TCommunicationTerminalVarnoIP*>(terminal)) return &ip->Host;
    if (auto* tcp = dynamic_cast<const TCommunicationTerminalModbusTCP*>(terminal)) return &tcp->Host;
    return nullptr;
}

// The host a device of another copy of the system reads from. It looks for a thread by this
// host, but only the hosts of HostOf make a thread match, so two remote devices never meet there.
const std::string* RemoteHostOf(const TCommunicationTerminal* terminal) {
    if (auto* tcp = dynamic_cast<const TCommunicationTerminalKivEthernet*>(terminal)) return &tcp->Host;
    if (auto* mqtt = dynamic_cast<const TCommunicationTerminalKivMQTT*>(terminal)) return &mqtt->Host;
    return nullptr;
}

// The moment the whole-second clock of the due test reaches Due.
int64_t WholeSecondAtOrAfter(int64_t due) {
    const int64_t rest = ((due % 1000) + 1000) % 1000;
    return rest == 0 ? due : due + (1000 - rest);
}

}  // namespace

// --- Thread ------------------------------------------------------------------------------------

TDeviceCommunicationThread::TDeviceCommunicationThread() = default;

TDeviceCommunicationThread::~TDeviceCommunicationThread() {
    Terminate();
    WaitFor();
    for (auto* device : Devices()) RemoveDevice(device);
}

void TDeviceCommunicationThread::AddDevice(TDevice* device) {
    device->FDeviceCommunicationThread.store(this);
    try {
        device->OnStartPoll();
    } catch (...) {
        if (GJournal) JournalDeviceStartPollException(*GJournal, device, CurrentExceptionText());
    }
    {
        std::lock_guard lock(FDevicesLock);
        FDevices.push_back(device);
        FHeld.insert(device);
    }
    FWakeupEvent.SetEvent();
}

void TDeviceCommunicationThread::RemoveDevice(TDevice* device) {
    {
        std::lock_guard lock(FDevicesLock);
        auto it = std::find(FDevices.begin(), FDevices.end(), device);
        if (it == FDevices.end()) return;
        FDevices.erase(it);
        FHeld.erase(device);
    }
    FWakeupEvent.SetEvent();
    // A poll in progress ends (and its row is stored) before the end-of-poll handling touches
    // the device.
    TDeviceLock lock(*device);
    device->FDeviceCommunicationThread.store(nullptr);
    try {
        device->OnEndPoll();
    } catch (...) {
        if (GJournal) JournalDeviceEndPollException(*GJournal, device, CurrentExceptionText());
    }
}

bool TDeviceCommunicationThread::Holds(const TDevice* device) const {
    std::lock_guard lock(FDevicesLock);
    return FHeld.count(device) != 0;
}

bool TDeviceCommunicationThread::HasDevice(const TDevice* device) const {
    return Holds(device);
}

bool TDeviceCommunicationThread::HasDevice(const TGUID& guid) const {
    std::lock_guard lock(FDevicesLock);
    return std::any_of(FDevices.begin(), FDevices.end(), [&](const TDevice* d) { return d->GUID == guid; });
}

bool TDeviceCommunicationThread::HasDeviceWithComPort(const std::string& port) const {
    std::lock_guard lock(FDevicesLock);
    return std::any_of(FDevices.begin(), FDevices.end(), [&](const TDevice* d) {
        const std::string* own = ComPortOf(d->CommunicationTerminal.get());
        return own && *own == port;
    });
}

bool TDeviceCommunicationThread::HasDeviceWithHost(const std::string& host) const {
    std::lock_guard lock(FDevicesLock);
    return std::any_of(FDevices.begin(), FDevices.end(), [&](const TDevice* d) {
        const std::string* own = HostOf(d->CommunicationTerminal.get());
        return own && *own == host;
    });
}

bool TDeviceCommunicationThread::HasDeviceWithTechNumber(const std::string& techNumber) const {
    std::lock_guard lock(FDevicesLock);
    return std::any_of(FDevices.begin(), FDevices.end(), [&](const TDevice* d) {
        auto* usb = dynamic_cast<const TCommunicationTerminalVarnoUSB*>(d->CommunicationTerminal.get());
        return usb && usb->TechNumber == techNumber;
    });
}

int TDeviceCommunicationThread::DevicesCount() const {
    std::lock_guard lock(FDevicesLock);
    return int(FDevices.size());
}

std::vector<TDevice*> TDeviceCommunicationThread::Devices() const {
    std::lock_guard lock(FDevicesLock);
    return FDevices;
}

void TDeviceCommunicationThread::Execute() {
    // The kernel keeps 15 characters of a name; the full name stays in Name().
    const std::string& name = Name();
    const std::string index = name.substr(std::min(name.size(), std::string("GDeviceCommunicationThread").size()));
    pthread_setname_np(pthread_self(), ("GDevCommThread" + index).substr(0, 15).c_str());

    std::vector<TDevice*> devices;
    while (!Terminated()) {
        devices = Devices();
        int64_t nextDue = CNoTime;
        TBegun begun;
        for (size_t i = 0; i < devices.size(); ++i) {
            TDevice* device = devices[i];
            TDevice* following = i + 1 < devices.size() ? devices[i + 1] : nullptr;
            // A begun poll ends with its row stored, also when the thread is to end or the
            // device has left it meanwhile, as a poll in progress does.
            if (begun.Device == device) {
                TBegun own = std::exchange(begun, TBegun());
                ServeDevice(device, &own, following, begun, nextDue);
                continue;
            }
            if (Terminated()) return;
            if (!Holds(device)) continue;
            ServeDevice(device, nullptr, following, begun, nextDue);
        }
        if (Terminated()) return;
        if (nextDue == CNoTime) {
            FWakeupEvent.WaitFor(-1);
        } else {
            // Due tests compare whole seconds: sleeping until a moment between two of them would
            // wake to a device that is not due yet, again and again.
            const int64_t wait = WholeSecondAtOrAfter(nextDue) - NowUnixMs();
            FWakeupEvent.WaitFor(std::max<int64_t>(wait, 0));
        }
    }
}

bool TDeviceCommunicationThread::LockDevice(TDevice* device) {
    auto& lock = device->DeviceLock();
    while (!lock.try_lock_for(std::chrono::milliseconds(50)))
        if (Terminated() || !Holds(device)) return false;
    return true;
}

namespace {
bool Due(const TDevice& device) {
    const int64_t now = NowUnixMsWholeSecond();
    return device.Pollable() ? now >= device.LastPoll + device.PollPeriod : device.LastPoll == 0;
}
}  // namespace

void TDeviceCommunicationThread::ServeDevice(TDevice* device, TBegun* begun, TDevice* following, TBegun& next,
                                             int64_t& nextDue) {
    if (!begun && !LockDevice(device)) return;
    std::lock_guard lock(device->DeviceLock(), std::adopt_lock);
    if (!begun && !Holds(device)) return;
    // Whatever escapes one device must not end the polling of the others.
    try {
        if (begun || Due(*device)) PollAndStore(device, begun, following, next);
        if (device->Pollable()) nextDue = std::min(nextDue, device->LastPoll + device->PollPeriod);
    } catch (...) {
        try {
            if (GJournal) JournalDevicePollException(*GJournal, device, CurrentExceptionText());
        } catch (...) {
        }
    }
}

void TDeviceCommunicationThread::TryBegin(TDevice* device, TBegun& next) {
    if (Terminated() || !Holds(device)) return;
    auto& lock = device->DeviceLock();
    // Never waits here: whoever holds this lock may be waiting for the one this thread holds.
    if (!lock.try_lock()) return;
    try {
        if (Holds(device) && Due(*device)) {
            next.Device = device;
            next.Failure = device->BeginPoll();
            return;
        }
    } catch (...) {
    }
    next = TBegun();
    lock.unlock();
}

// The last view update of a poll begins the next device's poll and updates that device's views
// in the same main-thread call.
class TDeviceCommunicationThread::TNextPoll final : public TDevice::IPollCompanion {
public:
    TNextPoll(TDeviceCommunicationThread& thread, TDevice* following, TBegun& next)
        : FThread(thread), FFollowing(following), FNext(next) {}
    void Prepare() override { FThread.TryBegin(FFollowing, FNext); }
    void InMainThread() noexcept override {
        if (!FNext.Device || FNext.Failure) return;
        FNext.Updated = true;
        try {
            FNext.Device->UpdateVisualDelegates();
        } catch (...) {
            FNext.Failure = std::current_exception();
        }
    }

private:
    TDeviceCommunicationThread& FThread;
    TDevice* FFollowing;
    TBegun& FNext;
};

void TDeviceCommunicationThread::PollAndStore(TDevice* device, TBegun* begun, TDevice* following, TBegun& next) {
    // Sets the device into error and shows it; a view that fails here is journalled only.
    auto fail = [device](const std::string& message,
                         void (*writer)(TJournal&, const TDevice*, const std::string&)) {
        device->Panic(message);
        if (GJournal) writer(*GJournal, device, message);
        try {
            device->SynchronizedUpdateVisualDelegates();
        } catch (...) {
            if (GJournal) JournalDevicePollException(*GJournal, device, CurrentExceptionText());
        }
    };
    // Only a poll read and stored whole lets a data source forget what its client took.
    bool whole = true;
    try {
        std::exception_ptr failure;
        if (!begun)
            failure = device->UpdateViewsAtPollStart(device->BeginPoll());
        else if (begun->Updated)
            failure = begun->Failure;
        else  // The device before it ended its poll early: the first update goes on its own.
            failure = device->UpdateViewsAtPollStart(begun->Failure);
        TNextPoll companion(*this, following, next);
        device->FinishPoll(failure, following ? &companion : nullptr);
    } catch (...) {
        whole = false;
        fail(CurrentExceptionText(), &JournalDevicePollException);
    }
    // The store decides whether the poll is stored: a failure there is a store failure, not the
    // end of the thread.
    try {
        device->Store().StorePoll();
    } catch (...) {
        whole = false;
        fail(CurrentExceptionText(), &JournalDeviceDatabaseException);
    }
    try {
        if (whole) device->PollStored();
    } catch (...) {
        if (GJournal) JournalDevicePollException(*GJournal, device, CurrentExceptionText());
    }
    try {
        device->ProceedDataExport();
    } catch (...) {
        if (GJournal) JournalDeviceDataExportException(*GJournal, device, CurrentExceptionText());
    }
    try {
        device->ProceedNotifications();
    } catch (...) {
        if (GJournal) JournalDeviceNotificationsException(*GJournal, device, CurrentExceptionText());
    }
}

// --- Pool --------------------------------------------------------------------------------------

namespace {
TDeviceCommunicationThreadList& Pool() {
    if (!GDeviceCommunicationThreads) GDeviceCommunicationThreads = std::make_unique<TDeviceCommunicationThreadList>();
    return *GDeviceCommunicationThreads;
}

template <typename Test>
TDeviceCommunicationThread* FirstThread(Test test) {
    if (!GDeviceCommunicationThreads) return nullptr;
    for (const auto& thread : *GDeviceCommunicationThreads)
        if (test(*thread)) return thread.get();
    return nullptr;
}

TDeviceCommunicationThread* NewThread() {
    auto& pool = Pool();
    pool.push_back(std::make_unique<TDeviceCommunicationThread>());
    return pool.back().get();
}
}  // namespace

TDeviceCommunicationThread* FindCommunicationThreadOfDevice(const TDevice* device) {
    return FirstThread([&](const TDeviceCommunicationThread& t) { return t.HasDevice(device); });
}

TDeviceCommunicationThread* FindCommunicationThreadOfDeviceGUID(const TGUID& guid) {
    return FirstThread([&](const TDeviceCommunicationThread& t) { return t.HasDevice(guid); });
}

TDeviceCommunicationThread* FindCommunicationThreadWithComPort(const std::string& port) {
    return FirstThread([&](const TDeviceCommunicationThread& t) { return t.HasDeviceWithComPort(port); });
}

TDeviceCommunicationThread* FindCommunicationThreadWithHost(const std::string& host) {
    return FirstThread([&](const TDeviceCommunicationThread& t) { return t.HasDeviceWithHost(host); });
}

TDeviceCommunicationThread* EmptyCommunicationThread() {
    return FirstThread([](const TDeviceCommunicationThread& t) { return t.DevicesCount() == 0; });
}

TDeviceCommunicationThread* LeastLoadedCommunicationThread() {
    if (!GDeviceCommunicationThreads) return nullptr;
    TDeviceCommunicationThread* result = nullptr;
    int fewest = 0;
    for (const auto& thread : *GDeviceCommunicationThreads) {
        const int count = thread->DevicesCount();
        if (!result || count < fewest) {
            result = thread.get();
            fewest = count;
        }
    }
    return result;
}

TDeviceCommunicationThread* AssignDeviceToCommunicationThread(TDevice* device) {
    if (auto* holder = FindCommunicationThreadOfDevice(device)) return holder;
    auto& pool = Pool();
    TDeviceCommunicationThread* thread = nullptr;
    if (pool.empty()) {
        thread = NewThread();
    } else if (auto* empty = EmptyCommunicationThread()) {
        thread = empty;
    } else {
        const TCommunicationTerminal* terminal = device->CommunicationTerminal.get();
        if (const std::string* port = ComPortOf(terminal))
            thread = FindCommunicationThreadWithComPort(*port);
        else if (const std::string* host = HostOf(terminal))
            thread = FindCommunicationThreadWithHost(*host);
        else if (const std::string* remoteHost = RemoteHostOf(terminal))
            thread = FindCommunicationThreadWithHost(*remoteHost);
        else if (auto* internal = dynamic_cast<const TCommunicationTerminalKivInternal*>(terminal))
            thread = FindCommunicationThreadOfDeviceGUID(internal->DataSource);
        if (!thread)
            thread = int(pool.size()) < MaxDeviceCommunicationThreads ? NewThread() : LeastLoadedCommunicationThread();
    }
    thread->AddDevice(device);
    if (!thread->Started()) {
        const auto index = std::find_if(pool.begin(), pool.end(), [&](const auto& t) { return t.get() == thread; });
        thread->SetName(Format("GDeviceCommunicationThread%d", int(index - pool.begin())));
        thread->OnTerminate = TDeviceCommunicationThread::FDeviceCommunicationThreadTerminated;
        thread->Start();
    }
    return thread;
}

void RemoveDeviceFromCommunicationThread(TDevice* device) {
    TDeviceCommunicationThread* thread = FindCommunicationThreadOfDevice(device);
    if (!thread) return;
    thread->RemoveDevice(device);
    if (thread->DevicesCount() > 0) return;
    auto& pool = Pool();
    auto it = std::find_if(pool.begin(), pool.end(), [&](const auto& t) { return t.get() == thread; });
    if (it == pool.end()) return;
    // Out of the pool first: freeing waits for the loop and meanwhile runs queued main-thread
    // calls, which may look at the pool.
    std::unique_ptr<TDeviceCommunicationThread> owned = std::move(*it);
    pool.erase(it);
    owned.reset();
}

void RegisterDevicePolling() {
    RegisterDeviceCommunicationThreadStrings();
    TDevicePollingHooks hooks;
    hooks.Start = [](TDevice& device) {
        StartPollingDataSourceOf(&device);
        AssignDeviceToCommunicationThread(&device);
    };
    hooks.Stop = [](TDevice& device) {
        StopPollingDataSourceClientsOf(&device);
        RemoveDeviceFromCommunicationThread(&device);
    };
    hooks.Remove = [](TDevice& device) { RemoveDeviceFromCommunicationThread(&device); };
    SetDevicePollingHooks(std::move(hooks));
}

// --- Open files ----------------------------------------------------------------------------------

uint64_t RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<uint64_t>::max() : uint64_t(limit.rlim_cur);
}

uint64_t OpenFilesNeeded(size_t deviceCount) {
    // Database, WAL and shared-memory files per device, and room for the journal, terminals,
    // sockets of the servers and the program's own files.
    return uint64_t(deviceCount) * 3 + 256;
}

bool CheckOpenFileLimit(size_t deviceCount, uint64_t limit) {
    const uint64_t needed = OpenFilesNeeded(deviceCount);
    if (limit >= needed) return true;
    if (GJournal)
        AddCommonEntry(
            *GJournal,
            Format(_RSOpenFileLimitTooLow(), int64_t(limit), int64_t(deviceCount), int64_t(needed)),
            TJournalEntry::TSeverity::Warning, nullptr);
    return false;
}

}  // namespace varno
