// The list of the installation's devices with its start-up load, autostart, save
// and lookups.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/GUIDUnit.h"
#include "core/LanguageManagerUnit.h"
#include "core/ReadOnlyListUnit.h"
#include "model/DeviceTypeUnit.h"
#include "model/DeviceUnit.h"

namespace varno {

class TChannel;
class TParameter;
class TCommunicationTerminal;
struct TCommunicationTerminalClass;

RESOURCESTRING(_RSDeviceClassNotRegistered, "тип прибора %s не поддерживается");

// English texts of the device list; safe to call more than once.
void RegisterDevicesStrings();

// The device class registry (TDeviceClassInfo, RegisterDeviceClass, FindDeviceClass) is in
// DeviceUnit.h.

// The installation's devices, kept in list order, with indexes by technical number and by GUID
// that the server threads and the polling threads read. The list changes only in one thread at
// a time (the main thread, or the start-up load before any server runs); entries are reached
// through const access, so every change goes through the members below and the indexes stay
// current.
//
// Lock order: the index lock is held for one map look-up or change and nothing else is taken
// under it but the pin lock, a leaf: a caller may hold a device's lock when it takes a device out
// of the list, and a server thread takes a device's lock only after its look-up returned.
//
// A thread other than the list's own finds a device through a pinning look-up (PinByTechNumber,
// PinByGUID):
// the device stays in memory until the pin goes, even when the list drops it meanwhile, because
// every free of a listed device waits for its pins.
class TDeviceList : public TReadOnlyList<std::unique_ptr<TDevice>> {
public:
    // A device found by a pinning look-up; empty when none was found. Move-only.
    class TPin {
    public:
        TPin() = default;
        TPin(TPin&& other) noexcept : FList(other.FList), FDevice(other.FDevice) { other.FDevice = nullptr; }
        TPin& operator=(TPin&& other) noexcept;
        TPin(const TPin&) = delete;
        TPin& operator=(const TPin&) = delete;
        ~TPin() { Release(); }
        TDevice& operator*() const { return *FDevice; }
        TDevice* operator->() const { return FDevice; }
        explicit operator bool() const { return FDevice != nullptr; }
        void Release();

    private:
        friend class TDeviceList;
        TPin(const TDeviceList* list, TDevice* device) : FList(list), FDevice(device) {}
        const TDeviceList* FList = nullptr;
        TDevice* FDevice = nullptr;
    };

    TDeviceList() = default;
    // Frees the devices in list order.
    ~TDeviceList();
    TDeviceList(const TDeviceList&) = delete;
    TDeviceList& operator=(const TDeviceList&) = delete;

    // Appends Device under its current TechNumber and GUID; a null device is ignored.
    void Append(value_type device);
    // Removes the entry and frees its device once no pin holds it.
    const_iterator Remove(const_iterator position);
    // Takes Device out of the list and hands it over; null when it is not in the list. Free it
    // through Free: a pin taken before it left the list may still hold it.
    value_type Extract(const TDevice* device);
    // Frees a device taken out of the list once no pin holds it. The caller holds no lock that a
    // pin's holder may wait for (the device's own among them).
    void Free(value_type device) const;
    // Leaves the index empty first, then frees the devices in list order, each once no pin holds it.
    void Clear();

    // Exact and case-sensitive: the first device in list order whose number is TechNumber, as
    // last pushed or re-keyed. Safe from any thread.
    TDevice* FindByTechNumber(const std::string& techNumber) const;
    // The first device in list order whose GUID is Guid, as last pushed or re-keyed. Safe from
    // any thread.
    TDevice* FindByGUID(const TGUID& guid) const;
    // FindByTechNumber that pins what it finds. Safe from any thread.
    TPin PinByTechNumber(const std::string& techNumber) const;
    // FindByGUID that pins what it finds. Safe from any thread.
    TPin PinByGUID(const TGUID& guid) const;
    // Every listed device, pinned, in list order. Safe from any thread: for a worker that walks
    // the whole list while the list's own thread may delete devices.
    std::vector<TPin> PinAll() const;
    // To call, in the thread that changed it, after a listed device's TechNumber or GUID changed.
    void KeysChanged(const TDevice& device);

private:
    struct TKey {
        std::string TechNumber;
        TGUID GUID;
        uint64_t Order = 0;
    };
    // Per key, the devices carrying it by their place in the list (push order).
    template <typename K>
    using TIndex = std::unordered_map<K, std::map<uint64_t, TDevice*>>;
    template <typename K>
    static void Index(TIndex<K>& index, const K& key, uint64_t order, TDevice* device);
    template <typename K>
    static void Unindex(TIndex<K>& index, const K& key, uint64_t order);
    template <typename K>
    static TDevice* First(const TIndex<K>& index, const K& key);
    template <typename K>
    TPin PinFirst(const TIndex<K>& index, const K& key) const;
    void Unindex(const TDevice* device);
    // In the main thread it runs queued calls meanwhile.
    void WaitUnpinned(const TDevice* device) const;

    // Shared by look-ups: every request of every connection makes one.
    mutable std::shared_mutex FIndexLock;
    TIndex<std::string> FByTechNumber;
    TIndex<TGUID> FByGUID;
    std::unordered_map<const TDevice*, TKey> FKeys;
    uint64_t FNextOrder = 0;
    // Pins per device; taken under the index lock, so that a device out of the index gets no more.
    mutable std::mutex FPinLock;
    mutable std::condition_variable FUnpinned;
    mutable std::unordered_map<const TDevice*, size_t> FPins;
};
// The installation's devices in load order, then those added later. Created empty by the
// start-up code before LoadDevices and freed, devices first, at shutdown.
extern std::unique_ptr<TDeviceList> GDevices;

// Loads every devices/<GUID>.ini (names in sorted order) into GDevices. A file that cannot be
// loaded, or whose class is not registered, is journalled and left alone; the others load. The
// database of each loaded device opens on worker threads while the next files are read (the
// files of existing ones one after another, the rest of their opens a few at once; many new ones
// at once); it returns when every database is open. Then MendSharedGUIDs.
void LoadDevices();
// Channels and parameters that hold the GUID of another object of Devices (as mirrors made by
// earlier builds from a device of the same program did) are given new GUIDs with the same first
// group: mirrors' objects before ordinary devices' ones, later ones in the list before earlier
// ones. Their stored values follow them into renamed columns; each device changed is saved and
// each change journalled. Devices whose database is not open are left for the next start.
void MendSharedGUIDs(const TDeviceList& devices);
// Runs Work for every device of Devices on up to Workers threads at once and returns when all
// are done. For work that waits on the disk: opening or closing thousands of databases.
void ForEachDeviceAtOnce(const TDeviceList& devices, size_t workers, const std::function<void(TDevice&)>& work);
// Closes the database of every device of Devices once polling has ended. One close after another
// would checkpoint and sync each file twice, thousands of syncs in a row; instead each step runs
// on every database before the next: the logs to disk, the logs copied without syncing, the
// databases to disk, and the closes, which find nothing left to do. Only the databases' own files
// are synced: a file-system sync also wrote the shared-memory indexes, which never need the disk,
// and whatever other programs had written. A database whose log could not be synced gets the
// ordinary close with its own syncs; one whose file could not be synced keeps its log for the
// next open.
void CloseDeviceDatabases(const TDeviceList& devices);
// StartPolling of every device with Autostart and Active set, in list order.
void AutostartDevices();
// Writes the configuration file of every device, in list order.
void SaveDevices();

// GDevices->FindByGUID; nullptr without a list.
TDevice* FindDeviceByGUID(const TGUID& guid);
// GDevices->FindByTechNumber; nullptr without a list.
TDevice* FindDeviceByTechNumber(const std::string& techNumber);
// GDevices->PinByTechNumber; empty without a list.
TDeviceList::TPin PinDeviceByTechNumber(const std::string& techNumber);
// GDevices->PinByGUID; empty without a list.
TDeviceList::TPin PinDeviceByGUID(const TGUID& guid);
TChannel* FindChannelByGUID(const TGUID& guid);
TParameter* FindParameterByGUID(const TGUID& guid);

// Every device whose terminal is the internal data-source terminal reading through Source (its
// data-source GUID finds Source in GDevices), in list order.
std::vector<TDevice*> DataSourceClientDevices(const TDevice* source);
// The device whose internal data-source terminal names Source's GUID and the client Address;
// nullptr when none.
TDevice* FindDataSourceClientDevice(const TDevice* source, int32_t address);
// The first step of StartPolling: the data source that Device reads through (internal terminal)
// is started first (its StartPolling, so recursively).
void StartPollingDataSourceOf(TDevice* device);
// The first step of StopPolling: when Source is a data source, its clients are stopped first.
void StopPollingDataSourceClientsOf(TDevice* source);

// The devices whose terminal satisfies Test.
std::vector<TDevice*> DevicesWithTerminal(const std::function<bool(const TCommunicationTerminal&)>& test);
// The devices whose terminal is an instance of one of the classes Ts (or of a derived class).
template <typename... Ts>
std::vector<TDevice*> DevicesWithTerminalClasses() {
    return DevicesWithTerminal([](const TCommunicationTerminal& terminal) {
        return (... || (dynamic_cast<const Ts*>(&terminal) != nullptr));
    });
}
// The devices on the instrument-protocol, Modbus RTU and Modbus ASCII serial terminals.
std::vector<TDevice*> DevicesWithSerialTerminals();
// The devices' terminals, in the same order (an entry is null for a device without one).
std::vector<TCommunicationTerminal*> CommunicationTerminalsOfDevices(const std::vector<TDevice*>& devices);
// The distinct classes of those terminals, in order of first occurrence.
std::vector<const TCommunicationTerminalClass*> CommunicationTerminalClassesOfDevices(
    const std::vector<TDevice*>& devices);

}  // namespace varno
