/*
 * Keeps the program's devices and runs the work done over all of them: loading their files,
 * mending shared GUIDs, opening and closing databases on worker threads, and passing polling
 * starts and stops along data sources. FItems owns the devices, while index maps under FIndexLock
 * answer look-ups by tech number and GUID. A pin, counted under FPinLock, holds off a device's
 * destruction by the list; removal therefore takes the device out of the index first and then
 * waits for its pins. LoadDevices fills GDevices before mending, and the look-up functions treat a
 * null GDevices as an empty list.
 */
#include "model/DevicesUnit.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "model/JournalDeviceWritersUnit.h"
#include "storage/JournalUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "core/UtilsUnit.h"
#include "exchange/CommunicationTerminalUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "exchange/modbus/CommunicationTerminalModbusUnit.h"
#include "model/CommunicationTerminalKivInternalUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceKivRemoteUnit.h"
#include "model/DeviceStoreUnit.h"
#include "model/ParameterUnit.h"

namespace varno {

void RegisterDevicesStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSDeviceClassNotRegistered, "the device type %s is not supported"},
        });
    });
}

// Null until LoadDeviceFiles creates it.
std::unique_ptr<TDeviceList> GDevices;

// Blocks until the last pin is given back. A pin keeps a pointer to its list, so it must not
// outlive the list.
TDeviceList::~TDeviceList() {
    Clear();
}

// Devices may share a key, so each key leads to an inner map from order number to device, and a
// duplicate is added beside the others instead of replacing them.
template <typename K>
void TDeviceList::Index(TIndex<K>& index, const K& key, uint64_t order, TDevice* device) {
    index[key].emplace(order, device);
}

// Drops the key together with its last device. First relies on this: it reads begin() of the inner
// map unchecked, so an empty one must not stay behind.
template <typename K>
void TDeviceList::Unindex(TIndex<K>& index, const K& key, uint64_t order) {
    const auto entry = index.find(key);
    if (entry == index.end()) return;
    entry->second.erase(order);
    if (entry->second.empty()) index.erase(entry);
}

// Takes the front entry of the inner map when several devices share the key. The caller must hold
// FIndexLock.
template <typename K>
TDevice* TDeviceList::First(const TIndex<K>& index, const K& key) {
    const auto entry = index.find(key);
    return entry == index.end() ? nullptr : entry->second.begin()->second;
}

// Takes ownership and ignores null. FIndexLock covers the index maps but not FItems, so other
// threads should reach devices through the index or through pins instead of walking the list.
void TDeviceList::Append(value_type device) {
    if (!device) return;
    TDevice* raw = device.get();
    FItems.push_back(std::move(device));
    std::lock_guard lock(FIndexLock);
    const uint64_t order = FNextOrder++;
    // Remembers the keys the device is filed under. Its own fields can change later, and without
    // this copy the old index entries could no longer be found.
    FKeys[raw] = {raw->TechNumber, raw->GUID, order};
    Index(FByTechNumber, raw->TechNumber, order, raw);
    Index(FByGUID, raw->GUID, order, raw);
}

// Works from the remembered keys, not the device's current ones. A device that is not indexed is
// left alone, so a second call does no harm.
void TDeviceList::Unindex(const TDevice* device) {
    std::lock_guard lock(FIndexLock);
    const auto key = FKeys.find(device);
    if (key == FKeys.end()) return;
    Unindex(FByTechNumber, key->second.TechNumber, key->second.Order);
    Unindex(FByGUID, key->second.GUID, key->second.Order);
    FKeys.erase(key);
}

TDeviceList::const_iterator TDeviceList::Remove(const_iterator position) {
    // Out of the index before the object goes, so that no thread can find it freed.
    Unindex(position->get());
    // The wait must come after the removal from the index: as long as the device could be found,
    // new pins might keep arriving and the wait might not end.
    WaitUnpinned(position->get());
    return FItems.erase(position);
}

// Hands ownership to the caller without waiting for pins, so holders may still be using the
// device. The caller should give it to Free, which waits, instead of destroying it directly.
// Returns null for a device that is not in the list.
TDeviceList::value_type TDeviceList::Extract(const TDevice* device) {
    const auto it = std::find_if(FItems.begin(), FItems.end(), [&](const auto& d) { return d.get() == device; });
    if (it == FItems.end()) return nullptr;
    Unindex(device);
    value_type owned = std::move(*it);
    FItems.erase(it);
    return owned;
}

// Expects a device already out of the index, as Extract leaves it, so that its pin count can only
// fall while this waits.
void TDeviceList::Free(value_type device) const {
    if (!device) return;
    WaitUnpinned(device.get());
    device.reset();
}

void TDeviceList::Clear() {
    {
        // The index is emptied in one step before the first device is destroyed, so no look-up can
        // reach a device while the loop below waits on another. The lock is released before the
        // waiting starts.
        std::lock_guard lock(FIndexLock);
        FByTechNumber.clear();
        FByGUID.clear();
        FKeys.clear();
    }
    for (auto& device : FItems) {
        WaitUnpinned(device.get());
        device.reset();
    }
    FItems.clear();
}

// Returns once the device has no entry in FPins. The thread that calls it must not itself hold a
// pin on the device, or it would wait for itself.
void TDeviceList::WaitUnpinned(const TDevice* device) const {
    std::unique_lock lock(FPinLock);
    const auto unpinned = [&] { return FPins.find(device) == FPins.end(); };
    if (!TThread::IsMainThread()) {
        FUnpinned.wait(lock, unpinned);
        return;
    }
    // A pin's holder may be handing something to the main thread.
    while (!unpinned()) {
        // FPinLock has to be free while the queued calls run, since one of them may release a pin
        // and needs that lock.
        lock.unlock();
        TThread::CheckSynchronize(0);
        lock.lock();
        // The limit of 5 ms brings the main thread back to its queue even when no pin is released;
        // the loop then tests the condition again.
        FUnpinned.wait_for(lock, std::chrono::milliseconds(5), unpinned);
    }
}

// The pin is counted while the shared index lock is still held. Unindex needs that lock
// exclusively, so either the pin is counted before the device leaves the index, and WaitUnpinned
// sees it, or the device is not found at all. Locks are taken in the order FIndexLock, then
// FPinLock; PinAll does the same. An unknown key gives an empty pin.
template <typename K>
TDeviceList::TPin TDeviceList::PinFirst(const TIndex<K>& index, const K& key) const {
    std::shared_lock lock(FIndexLock);
    TDevice* device = First(index, key);
    if (!device) return {};
    std::lock_guard pins(FPinLock);
    ++FPins[device];
    return TPin(this, device);
}

TDeviceList::TPin TDeviceList::PinByTechNumber(const std::string& techNumber) const {
    return PinFirst(FByTechNumber, techNumber);
}

TDeviceList::TPin TDeviceList::PinByGUID(const TGUID& guid) const {
    return PinFirst(FByGUID, guid);
}

std::vector<TDeviceList::TPin> TDeviceList::PinAll() const {
    // Declared ahead of the locks so that, if something below throws, the locks are let go before
    // the pins are destroyed; releasing a pin needs FPinLock.
    std::vector<TPin> pins;
    std::shared_lock lock(FIndexLock);
    std::vector<std::pair<uint64_t, TDevice*>> listed;
    listed.reserve(FKeys.size());
    // FKeys has no useful order of its own, so the order numbers are gathered to sort by the
    // sequence of appending. They are unique, so the pointers never decide the sort.
    for (const auto& [device, key] : FKeys) listed.emplace_back(key.Order, const_cast<TDevice*>(device));
    std::sort(listed.begin(), listed.end());
    pins.reserve(listed.size());
    std::lock_guard guard(FPinLock);
    for (const auto& [order, device] : listed) {
        ++FPins[device];
        pins.push_back(TPin(this, device));
    }
    return pins;
}

// Gives up the pin held so far, then takes over the other's without touching the count: one holder
// replaces another. Clearing other.FDevice stops its destructor from releasing the same pin again.
TDeviceList::TPin& TDeviceList::TPin::operator=(TPin&& other) noexcept {
    if (this != &other) {
        Release();
        FList = other.FList;
        FDevice = other.FDevice;
        other.FDevice = nullptr;
    }
    return *this;
}

void TDeviceList::TPin::Release() {
    if (!FDevice) return;
    {
        std::lock_guard lock(FList->FPinLock);
        const auto pins = FList->FPins.find(FDevice);
        // The entry goes at zero because WaitUnpinned tests whether it exists, not what it counts.
        // With two pins on a device, the first release leaves 1 and the second removes the entry.
        if (--pins->second == 0) FList->FPins.erase(pins);
    }
    // Wakes all waiters, since threads waiting for different devices share this one condition and
    // a single wake-up could reach the wrong one.
    FList->FUnpinned.notify_all();
    FDevice = nullptr;
}

TDevice* TDeviceList::FindByTechNumber(const std::string& techNumber) const {
    std::shared_lock lock(FIndexLock);
    return First(FByTechNumber, techNumber);
}

TDevice* TDeviceList::FindByGUID(const TGUID& guid) const {
    std::shared_lock lock(FIndexLock);
    return First(FByGUID, guid);
}

// Must be called after a device's TechNumber or GUID has changed; until then look-ups still go by
// the old key. The device keeps its order number, so its rank among devices sharing the new key
// follows from when it was appended, not from when it was renamed.
void TDeviceList::KeysChanged(const TDevice& device) {
    std::lock_guard lock(FIndexLock);
    const auto key = FKeys.find(&device);
    if (key == FKeys.end()) return;
    TKey& keys = key->second;
    // The parameter is const, so the pointer to store is fetched from the index through the
    // remembered keys, before those are altered.
    TDevice* raw = FByTechNumber.at(keys.TechNumber).at(keys.Order);
    if (keys.TechNumber != device.TechNumber) {
        Unindex(FByTechNumber, keys.TechNumber, keys.Order);
        keys.TechNumber = device.TechNumber;
        Index(FByTechNumber, keys.TechNumber, keys.Order, raw);
    }
    if (keys.GUID != device.GUID) {
        Unindex(FByGUID, keys.GUID, keys.Order);
        keys.GUID = device.GUID;
        Index(FByGUID, keys.GUID, keys.Order, raw);
    }
}


namespace {

void JournalUnloadedFile(const std::string& fileName, const std::string& reason,
                         TJournalEntry::TSeverity severity) {
    if (GJournal) JournalDeviceFileNotLoaded(*GJournal, fileName, reason, severity);
}

// Runs Work for each device handed to Add on up to Workers threads while the caller goes on; the
// destruction waits until every device handed over is done. Work must not throw.
class TDeviceWorkers {
public:
    // Starts no thread yet; Add starts them as devices arrive.
    TDeviceWorkers(size_t workers, std::function<void(TDevice&)> work) : FWork(std::move(work)), FWorkers(workers) {}
    ~TDeviceWorkers() {
        {
            std::lock_guard lock(FMutex);
            // Set under the mutex so that a worker between testing its condition and falling
            // asleep cannot miss the change.
            FFinished = true;
        }
        FChanged.notify_all();
        // FThreads is walked without the mutex, so no Add may still be running by now.
        for (auto& thread : FThreads) thread.join();
    }
    TDeviceWorkers(const TDeviceWorkers&) = delete;
    TDeviceWorkers& operator=(const TDeviceWorkers&) = delete;

    void Add(TDevice& device) {
        {
            std::lock_guard lock(FMutex);
            FQueue.push_back(&device);
            // One thread is started per device until the limit is reached: 3 devices with a limit
            // of 8 start 3 threads. The new thread waits for FMutex until this block ends.
            if (FThreads.size() < FWorkers) FThreads.emplace_back([this] { Run(); });
        }
        FChanged.notify_one();
    }

private:
    void Run() {
        std::unique_lock lock(FMutex);
        for (;;) {
            FChanged.wait(lock, [&] { return FFinished || !FQueue.empty(); });
            // Having woken with an empty queue means FFinished is set. The queue is tested and not
            // the flag, so devices already handed over are still worked on after the destructor
            // has begun.
            if (FQueue.empty()) return;
            TDevice* device = FQueue.front();
            FQueue.pop_front();
            // Work runs without the mutex; otherwise the workers would take turns and Add would
            // block behind them.
            lock.unlock();
            FWork(*device);
            lock.lock();
        }
    }

    std::function<void(TDevice&)> FWork;
    size_t FWorkers;
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::deque<TDevice*> FQueue;
    std::vector<std::thread> FThreads;
    bool FFinished = false;
};
}  // namespace

namespace {

void LoadDeviceFiles();

// A channel or parameter to be given a new GUID.
struct TGUIDMend {
    // Channel is set in both cases; a null Parameter means that the channel itself is to be
    // mended.
    TChannel* Channel = nullptr;
    TParameter* Parameter = nullptr;
    TGUID Old;
    TGUID New;
    void Apply(const TGUID& guid) const {
        if (Parameter)
            Parameter->ChangeGUID(guid);
        else
            Channel->ChangeGUID(guid);
    }
    std::string Element() const {
        return Parameter ? Format("%s/%s", Channel->Name, Parameter->ShortName()) : Channel->Name;
    }
};

// Gives a device's mends their GUIDs: the columns first, then the objects, then the file. A
// failure puts back what was done, so the stored values stay under the names the file gives.
void ApplyGUIDMends(TDevice& device, const std::vector<TGUIDMend>& mends) {
    // Held over the columns, the objects and the file, including the way back after a failure.
    TDeviceLock lock(device);
    std::vector<const TGUIDMend*> renamed;
    try {
        for (const auto& mend : mends) {
            device.Store().RenameObjectColumns(mend.Old, mend.New);
            // Noted only once the renaming has succeeded, so the undo below touches just the
            // columns that really changed.
            renamed.push_back(&mend);
        }
        for (const auto& mend : mends) mend.Apply(mend.New);
        TDevice::SaveDevice(device);
    } catch (const std::exception& e) {
        // Covers mends not yet applied too; for those, Old is the GUID they still have.
        for (const auto& mend : mends) mend.Apply(mend.Old);
        for (const TGUIDMend* mend : renamed) {
            // Each column is put back on its own, so one that fails does not keep the rest from
            // being restored.
            try {
                device.Store().RenameObjectColumns(mend->New, mend->Old);
            } catch (const std::exception&) {
            }
        }
        if (GJournal) JournalDeviceDatabaseException(*GJournal, &device, e.what());
        return;
    }
    // Reached only after the file was saved, so the journal does not report a change that was
    // undone.
    if (GJournal)
        for (const auto& mend : mends)
            JournalObjectGUIDChanged(*GJournal, &device, mend.Element(), mend.Old.ToString(), mend.New.ToString());
}

}  // namespace

void MendSharedGUIDs(const TDeviceList& devices) {
    std::unordered_set<TGUID> taken;
    // Device GUIDs are claimed before any channel or parameter, so an object that collides with a
    // device is the one to change.
    for (const auto& device : devices) taken.insert(device->GUID);
    // A mirror of another device takes its objects' first groups from there: the objects of
    // ordinary devices keep their GUIDs, and those of mirrors give way.
    std::vector<TDevice*> order;
    for (const auto& device : devices)
        if (!dynamic_cast<const TDeviceKivRemote*>(device.get())) order.push_back(device.get());
    for (const auto& device : devices)
        if (dynamic_cast<const TDeviceKivRemote*>(device.get())) order.push_back(device.get());
    for (TDevice* device : order) {
        std::vector<TGUIDMend> mends;
        // The first group stays: a mirror matches its source's objects by it.
        auto claim = [&](TChannel* channel, TParameter* parameter, const TGUID& guid) {
            // The first object to claim a GUID keeps it, and a later one with the same GUID goes
            // on to get a fresh one.
            if (taken.insert(guid).second) return;
            TGUID fresh;
            // Repeats until the GUID is new to the whole list, and the insertion claims it at
            // once. If two channels share a GUID, the second gets one with the same D1 and a
            // different remainder.
            do fresh = TGUID::CreateWithFirstGroup(guid.D1);
            while (!taken.insert(fresh).second);
            mends.push_back({channel, parameter, guid, fresh});
        };
        for (const auto& channel : device->Channels) {
            claim(channel.get(), nullptr, channel->GUID());
            for (const auto& parameter : channel->Parameters) claim(channel.get(), parameter.get(), parameter->GUID());
        }
        if (mends.empty()) continue;
        // Without its database the stored values could not follow: the next start tries again.
        if (!device->Store().Connected()) continue;
        ApplyGUIDMends(*device, mends);
    }
}

// Mending follows loading because a clash shows only once all devices are listed. LoadDeviceFiles
// also returns only after its workers have finished, so the databases have been through their
// opening when MendSharedGUIDs asks whether they are connected.
void LoadDevices() {
    LoadDeviceFiles();
    MendSharedGUIDs(*GDevices);
}

namespace {
void LoadDeviceFiles() {
    if (!GDevices) GDevices = std::make_unique<TDeviceList>();
    const std::string folder = TDevice::DevicesConfigDirectory();
    std::vector<std::string> names;
    std::error_code error;
    // With the error code passed in, a folder that cannot be opened gives an empty loop instead of
    // an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code typeError;
        if (!entry.is_regular_file(typeError)) continue;
        const std::string name = entry.path().filename().string();
        if (IsGUIDIniFile(folder, name)) names.push_back(name);
    }
    // Directory order is unspecified; sorting makes the order of the list, and so which of several
    // devices with one key was appended first, the same at each start.
    std::sort(names.begin(), names.end());
    // The databases open on workers while the files are still read. SQLite opens a file under its
    // one lock of the process, walking a list of every file it holds open: the files of existing
    // databases are opened one after another on one thread, where that walk runs fastest, and
    // the rest of each open runs at once on a few workers. A new database waits on the disk for
    // its first sync instead, so many are created at once.
    const auto initialize = [](TDevice& device) { device.InitializeDatabaseJournalled(); };
    TDeviceWorkers created(32, initialize);
    TDeviceWorkers opened(8, initialize);
    // Destroyed first: its last hand-over to Opened comes before Opened waits for its work.
    TDeviceWorkers existing(1, [&opened](TDevice& device) {
        device.Store().OpenAhead();
        opened.Add(device);
    });
    // A broken file must not cost the devices listed after it: each file fails alone.
    for (const auto& name : names) {
        const std::string file = JoinPath(folder, name);
        try {
            if (auto device = TDevice::LoadDeviceFile(file)) {
                // The reference is taken before the pointer moves into the list; the object itself
                // stays where it is.
                TDevice& loaded = *device;
                GDevices->Append(std::move(device));
                // If the existence check itself fails, it yields false and the device goes to the
                // pool for new databases.
                std::error_code missing;
                (std::filesystem::exists(loaded.DatabaseFile(), missing) ? existing : created).Add(loaded);
            } else {
                TMemIniFile ini(file);
                // No device and no exception means an unsupported type, so the file is read again
                // just to name its identifier in the journal.
                const std::string identifier = ini.ReadString("Device", "Identifier", "");
                JournalUnloadedFile(file, Format(_RSDeviceClassNotRegistered(), identifier),
                                    TJournalEntry::TSeverity::Warning);
            }
        } catch (const std::exception& e) {
            JournalUnloadedFile(file, e.what(), TJournalEntry::TSeverity::Error);
        }
    }
}

}  // namespace

// Returns only when the work is done for every device, because the pool's destructor joins its
// threads.
void ForEachDeviceAtOnce(const TDeviceList& devices, size_t workers, const std::function<void(TDevice&)>& work) {
    TDeviceWorkers pool(workers, work);
    for (const auto& device : devices) pool.Add(*device);
}

namespace {
void EachDeviceAtOnce(const std::vector<TDevice*>& devices, size_t workers, const std::function<void(TDevice&)>& work) {
    TDeviceWorkers pool(workers, work);
    for (TDevice* device : devices) pool.Add(*device);
}

// The devices of Devices for which Work returns true, run as ForEachDeviceAtOnce runs it.
std::vector<TDevice*> DevicesAtOnceWhere(const std::vector<TDevice*>& devices, size_t workers,
                                         const std::function<bool(TDevice&)>& work) {
    // Guards the result, which several workers append to. Devices therefore come in the order
    // their work finished, not in list order.
    std::mutex lock;
    std::vector<TDevice*> result;
    EachDeviceAtOnce(devices, workers, [&](TDevice& device) {
        if (!work(device)) return;
        std::lock_guard guard(lock);
        result.push_back(&device);
    });
    return result;
}
}  // namespace

void CloseDeviceDatabases(const TDeviceList& devices) {
    // The work waits on the disk, not the processor: more at once than there are cores. A step
    // waits for the one before on every database, so that its syncs reach the disk together and
    // share the disk's cache flushes.
    constexpr size_t CWorkers = 32;
    std::vector<TDevice*> open;
    for (const auto& device : devices)
        if (device->Store().Connected()) open.push_back(device.get());
    // Each of these calls returns only after its pool has finished, which makes it the barrier
    // between one step and the next. Databases for which SyncLog gives false skip the two steps
    // that follow.
    const std::vector<TDevice*> logged =
        DevicesAtOnceWhere(open, CWorkers, [](TDevice& device) { return device.Store().SyncLog(); });
    EachDeviceAtOnce(logged, CWorkers, [](TDevice& device) { device.Store().CheckpointWithoutSync(); });
    EachDeviceAtOnce(logged, CWorkers, [](TDevice& device) { device.Store().SyncFile(); });
    // Goes over the full list, so databases that skipped the earlier steps are closed too.
    ForEachDeviceAtOnce(devices, CWorkers, [](TDevice& device) { device.Store().Close(); });
}

void AutostartDevices() {
    if (!GDevices) return;
    for (const auto& device : *GDevices)
        if (device->Autostart && device->Active) device->StartPolling();
}

void SaveDevices() {
    if (!GDevices) return;
    for (const auto& device : *GDevices) TDevice::SaveDevice(*device);
}

// The pointer is not pinned, so the caller must know that the device cannot be removed meanwhile;
// PinDeviceByGUID is the choice where that is uncertain.
TDevice* FindDeviceByGUID(const TGUID& guid) {
    return GDevices ? GDevices->FindByGUID(guid) : nullptr;
}

TDevice* FindDeviceByTechNumber(const std::string& techNumber) {
    return GDevices ? GDevices->FindByTechNumber(techNumber) : nullptr;
}

TDeviceList::TPin PinDeviceByTechNumber(const std::string& techNumber) {
    return GDevices ? GDevices->PinByTechNumber(techNumber) : TDeviceList::TPin();
}

TDeviceList::TPin PinDeviceByGUID(const TGUID& guid) {
    return GDevices ? GDevices->PinByGUID(guid) : TDeviceList::TPin();
}

// Channels and parameters have no index, so this walks the devices in list order and returns the
// first match.
TChannel* FindChannelByGUID(const TGUID& guid) {
    if (GDevices)
        for (const auto& device : *GDevices)
            for (const auto& channel : device->Channels)
                if (channel->GUID() == guid) return channel.get();
    return nullptr;
}

TParameter* FindParameterByGUID(const TGUID& guid) {
    if (GDevices)
        for (const auto& device : *GDevices)
            for (const auto& channel : device->Channels)
                for (const auto& parameter : channel->Parameters)
                    if (parameter->GUID() == guid) return parameter.get();
    return nullptr;
}

namespace {
const TCommunicationTerminalKivInternal* KivInternalTerminal(const TDevice& device) {
    return dynamic_cast<const TCommunicationTerminalKivInternal*>(device.CommunicationTerminal.get());
}
}  // namespace

std::vector<TDevice*> DataSourceClientDevices(const TDevice* source) {
    std::vector<TDevice*> result;
    if (!GDevices || !source) return result;
    for (const auto& device : *GDevices) {
        const auto* terminal = KivInternalTerminal(*device);
        // Compares the device found, not the GUID: if two devices share a GUID, only the one the
        // look-up returns is credited with clients.
        if (terminal && FindDeviceByGUID(terminal->DataSource) == source) result.push_back(device.get());
    }
    return result;
}

TDevice* FindDataSourceClientDevice(const TDevice* source, int32_t address) {
    if (!GDevices || !source) return nullptr;
    for (const auto& device : *GDevices) {
        const auto* terminal = KivInternalTerminal(*device);
        if (terminal && terminal->DataSource == source->GUID && terminal->ClientAddress == address)
            return device.get();
    }
    return nullptr;
}

namespace {
// The devices whose start or stop is under way in this thread: two devices configured to read
// through each other must not recurse without end.
class TChainGuard {
public:
    explicit TChainGuard(TDevice* device) {
        // A device already in the chain is not entered again, and the guard then leaves the chain
        // as it was.
        FEntered = std::find(Chain().begin(), Chain().end(), device) == Chain().end();
        if (FEntered) Chain().push_back(device);
    }
    ~TChainGuard() {
        // Guards are local variables and end in reverse order, so the last element is the one this
        // guard added.
        if (FEntered) Chain().pop_back();
    }
    bool Entered() const { return FEntered; }

private:
    static std::vector<TDevice*>& Chain() {
        // One chain per thread, shared by starts and stops, so work in one thread does not block
        // the same device in another.
        thread_local std::vector<TDevice*> chain;
        return chain;
    }
    bool FEntered = false;
};
}  // namespace

// Does nothing for a null device or one whose terminal is of another kind. Suppose A reads through
// B and B through A: A enters the chain and starts B, B enters and starts A, and if that leads
// back here for A, the guard ends the round.
void StartPollingDataSourceOf(TDevice* device) {
    const auto* terminal = device ? KivInternalTerminal(*device) : nullptr;
    if (!terminal) return;
    TChainGuard guard(device);
    if (!guard.Entered()) return;
    TDevice* source = FindDeviceByGUID(terminal->DataSource);
    // A device set up as its own source is not started a second time from here.
    if (source && source != device) source->StartPolling();
}

void StopPollingDataSourceClientsOf(TDevice* source) {
    // A null source fails this cast too, so the code below has a real device.
    if (!dynamic_cast<IDataSource*>(source)) return;
    TChainGuard guard(source);
    if (!guard.Entered()) return;
    // DataSourceClientDevices returns a separate vector, so GDevices is not being iterated while
    // the clients stop.
    for (TDevice* client : DataSourceClientDevices(source))
        if (client != source) client->StopPolling();
}

std::vector<TDevice*> DevicesWithTerminal(const std::function<bool(const TCommunicationTerminal&)>& test) {
    std::vector<TDevice*> result;
    if (GDevices)
        for (const auto& device : *GDevices)
            if (device->CommunicationTerminal && test(*device->CommunicationTerminal)) result.push_back(device.get());
    return result;
}

std::vector<TDevice*> DevicesWithSerialTerminals() {
    return DevicesWithTerminalClasses<TCommunicationTerminalVarnoCOM, TCommunicationTerminalModbusRTU,
                                      TCommunicationTerminalModbusASCII>();
}

std::vector<TCommunicationTerminal*> CommunicationTerminalsOfDevices(const std::vector<TDevice*>& devices) {
    std::vector<TCommunicationTerminal*> result;
    // A device without a terminal contributes a null, which keeps the result aligned with the
    // devices by position.
    for (auto* device : devices) result.push_back(device->CommunicationTerminal.get());
    return result;
}

std::vector<const TCommunicationTerminalClass*> CommunicationTerminalClassesOfDevices(
    const std::vector<TDevice*>& devices) {
    std::vector<const TCommunicationTerminalClass*> result;
    for (auto* terminal : CommunicationTerminalsOfDevices(devices)) {
        if (!terminal) continue;
        const TCommunicationTerminalClass* terminalClass = &terminal->ClassType();
        // Classes are compared by address and kept in order of first appearance: terminals of
        // classes A, none, A, B give A, B.
        if (std::find(result.begin(), result.end(), terminalClass) == result.end()) result.push_back(terminalClass);
    }
    return result;
}

}  // namespace varno
