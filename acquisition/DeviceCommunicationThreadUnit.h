// The polling threads: each loops over its devices, polls those that are due, stores, exports
// and notifies under the device's lock and sleeps until the next device is due. The pool puts
// devices that share a serial port, a host or a data source into one thread, at most four
// threads for distinct channels; further devices join the least-loaded thread.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/GUIDUnit.h"
#include "core/LanguageManagerUnit.h"
#include "core/ThreadUnit.h"

namespace varno {

class TDevice;

RESOURCESTRING(_RSOpenFileLimitTooLow,
               "Допустимое число открытых файлов (%d) недостаточно для баз данных %d приборов "
               "(требуется не менее %d)!");

// English texts of the unit; safe to call more than once.
void RegisterDeviceCommunicationThreadStrings();

class TDeviceCommunicationThread : public TThread {
public:
    // Created not started; the pool starts it after its first device.
    TDeviceCommunicationThread();
    // Ends the loop and waits for it, then removes the devices still held (each gets its
    // end-of-poll handling).
    ~TDeviceCommunicationThread() override;

    // OnStartPoll of Device (a failure is journalled), then the device joins the loop.
    void AddDevice(TDevice* device);
    // The device leaves the loop, then gets OnEndPoll (a failure is journalled). A poll of it in
    // progress finishes first.
    void RemoveDevice(TDevice* device);
    bool HasDevice(const TGUID& guid) const;
    bool HasDevice(const TDevice* device) const;
    // A device on an instrument-protocol, Modbus RTU or Modbus ASCII serial terminal on Port.
    bool HasDeviceWithComPort(const std::string& port) const;
    // A device on an instrument-protocol UDP or Wi-Fi terminal or a Modbus TCP terminal to Host.
    bool HasDeviceWithHost(const std::string& host) const;
    // A device on an instrument-protocol USB terminal with that technological number.
    bool HasDeviceWithTechNumber(const std::string& techNumber) const;
    int DevicesCount() const;
    std::vector<TDevice*> Devices() const;

    // Ends the sleep at once, so that the loop looks at its devices again.
    void Wakeup() { FWakeupEvent.SetEvent(); }

    // The end-of-thread handler every polling thread gets when it starts; the desktop program
    // sets it to report a failure that ended a thread.
    static std::function<void(TThread&)> FDeviceCommunicationThreadTerminated;

protected:
    void Execute() override;
    void TerminatedSet() override { FWakeupEvent.SetEvent(); }

private:
    // A device whose poll has begun while the device before it ended its own: its lock is
    // held, and its first view update went to the main thread with that device's last one.
    struct TBegun {
        TDevice* Device = nullptr;
        // What the steps before its first view update, or that update, raised.
        std::exception_ptr Failure;
        bool Updated = false;
    };
    class TNextPoll;

    // Due test, poll, store, export and notifications of one device under its lock; NextDue
    // takes the device's next due time when it is earlier. The poll's last view update begins
    // the poll of Following (the next device of the pass) into Next when that one is due and
    // its lock is free. Begun: the device's own poll, begun that way; its lock is released.
    void ServeDevice(TDevice* device, TBegun* begun, TDevice* following, TBegun& next, int64_t& nextDue);
    void PollAndStore(TDevice* device, TBegun* begun, TDevice* following, TBegun& next);
    // Takes Device's lock without waiting (the lock of the device before it is held) and begins
    // its poll when it is still here and due.
    void TryBegin(TDevice* device, TBegun& next);
    // Waits for the device's lock; false when the device left the thread or the thread is to
    // end meanwhile (whoever holds the lock may be waiting for exactly that).
    bool LockDevice(TDevice* device);
    bool Holds(const TDevice* device) const;

    mutable std::mutex FDevicesLock;
    std::vector<TDevice*> FDevices;
    // The same devices, for the membership test each device of a pass gets twice.
    std::unordered_set<const TDevice*> FHeld;
    TEvent FWakeupEvent{false, false};
};

using TDeviceCommunicationThreadList = std::vector<std::unique_ptr<TDeviceCommunicationThread>>;

// The pool; created empty by the start-up code before the devices are loaded, its remaining
// threads freed at shutdown. Changed from the main thread only.
extern std::unique_ptr<TDeviceCommunicationThreadList> GDeviceCommunicationThreads;

constexpr int MaxDeviceCommunicationThreads = 4;

// The thread that now holds Device (an existing one, one that shares its channel, a new one or
// the least-loaded one), started when new.
TDeviceCommunicationThread* AssignDeviceToCommunicationThread(TDevice* device);
// Device leaves its thread; a thread left without devices is removed from the pool and freed.
void RemoveDeviceFromCommunicationThread(TDevice* device);
// Makes TDevice::StartPolling and StopPolling use the pool (with the devices' data sources), and
// registers the pool's texts; start-up calls it before any device polls.
void RegisterDevicePolling();
TDeviceCommunicationThread* FindCommunicationThreadOfDevice(const TDevice* device);
TDeviceCommunicationThread* FindCommunicationThreadOfDeviceGUID(const TGUID& guid);
TDeviceCommunicationThread* FindCommunicationThreadWithComPort(const std::string& port);
TDeviceCommunicationThread* FindCommunicationThreadWithHost(const std::string& host);
TDeviceCommunicationThread* EmptyCommunicationThread();
// The fewest devices, the first of them on a tie; nullptr for an empty pool.
TDeviceCommunicationThread* LeastLoadedCommunicationThread();

// Every device keeps its database open (three files in WAL mode). Raises the soft limit of open
// files to the hard limit and returns the soft limit in force afterwards.
uint64_t RaiseOpenFileLimit();
// Descriptors that DeviceCount open databases need with a reserve for everything else.
uint64_t OpenFilesNeeded(size_t deviceCount);
// Journals a warning when Limit cannot cover DeviceCount databases; true when it can.
bool CheckOpenFileLimit(size_t deviceCount, uint64_t limit);

}  // namespace varno
