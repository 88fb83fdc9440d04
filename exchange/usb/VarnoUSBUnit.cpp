/*
 * Finds instruments by number and runs memory blocks and commands on them as request and answer
 * reports. A lookup lists the attached devices, takes a known one from the shared map, or asks
 * unknown ones for their identification and stores them. Reads, writes and commands all pass
 * through WithOpenDevice, which locks and opens the device, and then ReportExchange, which sends,
 * polls and retries. The map has its own lock, and the channel lock is held per operation, not
 * from the lookup through to the transfer that follows it.
 */
#include "exchange/usb/VarnoUSBUnit.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "core/DeviceIDUnit.h"
#include "core/LockedValueUnit.h"
#include "core/StringsUnit.h"
#include "exchange/ExchangeLockUnit.h"
#include "exchange/serial/VarnoSerialProtocolUnit.h"
#include "exchange/usb/VarnoUSBProtocolUnit.h"

namespace varno {

TUSBDevices GUSBDevices;

namespace {

using TClock = std::chrono::steady_clock;

TLockedValue<TUSBTimings> GTimings;
// Null stands for the libusb bus. The pointer is not owned, so a bus put here must outlive its
// use.
std::atomic<IUSBBus*> GBus{nullptr};

constexpr size_t kIdentificationBuffer = 256;

// One report exchange: up to 3 attempts, each a request and up to a poll window of answer
// fetches. Busy answers give their attempt back.
bool ReportExchange(TUSBDeviceHandle& handle, const std::vector<uint8_t>& request, TUSBExchangeKind kind,
                    uint8_t count, bool checksum, std::vector<uint8_t>& answer) {
    // One copy serves the whole exchange, so timings set meanwhile take effect with the next one.
    const TUSBTimings t = USBTimings();
    const size_t answerLength = USBAnswerLength(kind, count, checksum);
    const auto started = TClock::now();
    int attempts = 0;
    do {
        ++attempts;
        // In a do-while, continue goes to the condition, so a request that was not sent in full
        // still uses up its attempt.
        if (handle.SetFeatureReport(request.data(), request.size(), t.TransferTimeoutMs) < int(request.size()))
            continue;
        const auto pollStart = TClock::now();
        for (;;) {
            answer.assign(answerLength, 0);
            // A failed or short fetch is not judged; like a refusal, it is fetched again after the
            // pause until the poll window is over.
            if (handle.GetFeatureReport(answer.data(), answer.size(), t.TransferTimeoutMs) == int(answerLength)) {
                const TUSBAnswerState state = CheckUSBAnswer(kind, answer.data(), answer.size(), count, checksum);
                if (state == TUSBAnswerState::Accepted) return true;
                // Leaves the polling only: the request is sent again if attempts remain.
                if (state == TUSBAnswerState::Damaged) break;
                if (state == TUSBAnswerState::Busy) --attempts;
            }
            if (TClock::now() - pollStart > t.PollWindow) break;
            if (t.PollPause.count() > 0) std::this_thread::sleep_for(t.PollPause);
        }
        // Busy answers lower the attempt count, so that count alone could not end the loop. The
        // limit is tested only between attempts, and one begun just before it still runs to its
        // end.
        if (TClock::now() - started > t.BusyLimit) return false;
    } while (attempts < USBAttempts);
    return false;
}

// Lock the bus position, read the descriptor, find the HID interface, open and claim it, run
// the exchanges, release and close; the lock goes also when the body throws.
template <typename TBody>
bool WithOpenDevice(TUSBDevice& device, TBody body) {
    // Declared before the handle and so destroyed after it: the device is released and closed
    // while the channel is still locked.
    TExchangeLockGuard lock(USBChannelName(device.BusNumber(), device.DeviceAddress()));
    uint16_t vendorId = 0, productId = 0;
    if (!device.ReadDescriptor(vendorId, productId)) return false;
    const int interfaceNumber = FindHIDInterface(device);
    if (interfaceNumber < 0) return false;
    std::unique_ptr<TUSBDeviceHandle> handle = device.Open(interfaceNumber);
    if (!handle) return false;
    return body(*handle, USBAnswersCarryChecksum(productId));
}

}  // namespace

TUSBTimings USBTimings() { return GTimings.Get(); }

void SetUSBTimings(const TUSBTimings& timings) { GTimings.Set(timings); }

IUSBBus& USBBus() {
    IUSBBus* bus = GBus.load();
    return bus ? *bus : LibUSBBus();
}

void SetUSBBus(IUSBBus* bus) { GBus.store(bus); }

// --- The map of known instruments ------------------------------------------------------------

TUSBDevicePtr TUSBDevices::Find(const std::string& techNumber) const {
    std::shared_lock guard(FLock);
    // The result is a shared pointer of its own, so the device stays usable for the caller even if
    // the entry is forgotten meanwhile.
    const auto it = FDevices.find(techNumber);
    return it == FDevices.end() ? nullptr : it->second;
}

bool TUSBDevices::ContainsDevice(const TUSBDevice& device) const {
    std::shared_lock guard(FLock);
    return std::any_of(FDevices.begin(), FDevices.end(),
                       [&](const auto& entry) { return entry.second->Identity() == device.Identity(); });
}

TUSBDevicePtr TUSBDevices::FirstStored(const std::vector<TUSBDevicePtr>& devices) const {
    std::shared_lock guard(FLock);
    // The order of the given list decides, not the order of the numbers in the map; the stored
    // object is returned, not the one from the list.
    for (const TUSBDevicePtr& device : devices)
        for (const auto& entry : FDevices)
            if (entry.second->Identity() == device->Identity()) return entry.second;
    return nullptr;
}

void TUSBDevices::Store(const std::string& techNumber, TUSBDevicePtr device) {
    std::unique_lock guard(FLock);
    // A number already present gets the new device, and the map's reference to the former one is
    // dropped.
    FDevices[techNumber] = std::move(device);
}

void TUSBDevices::Forget(const std::string& techNumber) {
    std::unique_lock guard(FLock);
    FDevices.erase(techNumber);
}

void TUSBDevices::Clear() {
    std::unique_lock guard(FLock);
    FDevices.clear();
}

size_t TUSBDevices::Count() const {
    std::shared_lock guard(FLock);
    return FDevices.size();
}

// --- Devices ---------------------------------------------------------------------------------

std::string USBChannelName(uint8_t busNumber, uint8_t deviceAddress) {
    // Bus 1 with address 5 gives "USB_001:5".
    return Format("USB_%.3d:%d", int(busNumber), int(deviceAddress));
}

int FindHIDInterface(const TUSBDevice& device) { return device.FindHIDInterface(); }

std::vector<TUSBDevicePtr> EnumerateUSBDevices() {
    std::vector<TUSBDevicePtr> found;
    for (TUSBDevicePtr& device : USBBus().DeviceList()) {
        uint16_t vendorId = 0, productId = 0;
        // Only descriptors are read here; no device is opened and no channel lock is taken.
        if (!device->ReadDescriptor(vendorId, productId) || vendorId != USBVendorID) continue;
        if (FindHIDInterface(*device) < 0) continue;
        found.push_back(std::move(device));
    }
    return found;
}

bool ReadUSBDeviceID(TUSBDevice& device, std::string& text) {
    text.clear();
    uint8_t answer[kIdentificationBuffer] = {};
    uint16_t length = 0;
    if (!USBCommand(device, USBIdentificationCommand, nullptr, 0, answer, sizeof answer, length)) return false;
    // An accepted answer without data counts as a failure, so a true result comes with a text that
    // is not empty.
    if (length == 0) return false;
    text.assign(reinterpret_cast<const char*>(answer), std::min<size_t>(length, sizeof answer));
    std::replace(text.begin(), text.end(), '\0', ' ');
    return true;
}

TUSBDevicePtr FindUSBDevice(const std::string& techNumber) {
    const bool placeholder = techNumber == USBPlaceholderTechNumber;
    TUSBDevicePtr stored = GUSBDevices.Find(techNumber);
    const std::vector<TUSBDevicePtr> devices = EnumerateUSBDevices();
    // With nothing attached the lookup ends here, and a stored entry stays in the map.
    if (devices.empty()) return nullptr;
    // The placeholder accepts any known instrument that is attached, whatever number it is stored
    // under.
    if (placeholder)
        if (TUSBDevicePtr first = GUSBDevices.FirstStored(devices)) return first;
    if (stored) {
        for (const TUSBDevicePtr& device : devices)
            if (device->Identity() == stored->Identity()) return stored;
        // The stored attachment is gone. The instrument may have been plugged in again as a new
        // device, which the loop below then identifies.
        GUSBDevices.Forget(techNumber);
    }
    // Each device identified on the way is stored, even if it is not the one sought. Looking for
    // 555 with new devices 111 and 555 stores both, and a later lookup of 111 needs no
    // identification. A device that gives no identification is not stored and is asked again next
    // time.
    for (const TUSBDevicePtr& device : devices) {
        if (GUSBDevices.ContainsDevice(*device)) continue;
        std::string id;
        if (!ReadUSBDeviceID(*device, id)) continue;
        std::string number = ExtractTechNumberFromID(Cp1251ToUtf8(id));
        if (number.empty()) number = USBPlaceholderTechNumber;
        GUSBDevices.Store(number, device);
        if (number == techNumber || placeholder) return device;
    }
    return nullptr;
}

namespace {

// The blocks of a read (Out null, answers copied to In) or a write (Out sent, In null) through
// one opened device; false at the first block that fails.
bool ExchangeUSBBlocks(TUSBDevice& device, uint8_t command, TUSBExchangeKind kind, uint32_t memoryAddress,
                       uint16_t count, const uint8_t* out, uint8_t* in) {
    const auto blocks = SplitSerialBlocks(memoryAddress, count, USBBlockSize);
    // Without blocks the device is not even opened, and the call fails.
    if (blocks.empty()) return false;
    // All blocks share one lock and one opening, so no other holder of this channel lock comes
    // between them. When a block fails, the blocks before it stay written, or stay in the caller's
    // buffer.
    return WithOpenDevice(device, [&](TUSBDeviceHandle& handle, bool checksum) {
        std::vector<uint8_t> answer;
        for (const TSerialBlock& b : blocks) {
            // The count has to fit the one-byte length field, which blocks of at most 64 bytes do.
            // A full write block makes a report of 6 + 64 + 1 = 71 bytes.
            const uint8_t n = uint8_t(b.Count);
            const auto request = out ? USBRequest(b.MemoryAddress, command, n, out + b.Offset, n)
                                     : USBRequest(b.MemoryAddress, command, n);
            if (!ReportExchange(handle, request, kind, n, checksum, answer)) return false;
            if (in) CopyUSBAnswerData(answer.data(), answer.size(), in + b.Offset, n);
        }
        return true;
    });
}

}  // namespace

bool ReadUSB(TUSBDevice& device, char area, uint32_t memoryAddress, uint8_t* buffer, uint16_t count) {
    return ExchangeUSBBlocks(device, USBReadCommand(area), TUSBExchangeKind::Read, memoryAddress, count,
                             nullptr, buffer);
}

bool WriteUSB(TUSBDevice& device, char area, uint32_t memoryAddress, const uint8_t* buffer, uint16_t count) {
    return ExchangeUSBBlocks(device, USBWriteCommand(area), TUSBExchangeKind::Write, memoryAddress, count,
                             buffer, nullptr);
}

bool USBCommand(TUSBDevice& device, uint8_t command, const uint8_t* requestData, uint8_t requestLength,
                uint8_t* answerData, size_t answerCapacity, uint16_t& answerLength) {
    return WithOpenDevice(device, [&](TUSBDeviceHandle& handle, bool checksum) {
        std::vector<uint8_t> answer;
        // Commands carry memory address 0. With null data, requestLength still goes out in the
        // length byte, but no data bytes follow.
        const auto request = USBRequest(0, command, requestLength, requestData, requestData ? requestLength : 0);
        if (!ReportExchange(handle, request, TUSBExchangeKind::Command, 0, checksum, answer)) return false;
        // Set only on success, and it can be larger than answerCapacity.
        answerLength = CopyUSBAnswerData(answer.data(), answer.size(), answerData, answerCapacity);
        return true;
    });
}

bool ReadUSBByTechNumber(const std::string& techNumber, char area, uint32_t memoryAddress, uint8_t* buffer,
                         uint16_t count) {
    // Each call lists the bus again, so an unplugged instrument is noticed here; the local pointer
    // keeps the device referenced during the transfer.
    const TUSBDevicePtr device = FindUSBDevice(techNumber);
    return device && ReadUSB(*device, area, memoryAddress, buffer, count);
}

bool WriteUSBByTechNumber(const std::string& techNumber, char area, uint32_t memoryAddress, const uint8_t* buffer,
                          uint16_t count) {
    const TUSBDevicePtr device = FindUSBDevice(techNumber);
    return device && WriteUSB(*device, area, memoryAddress, buffer, count);
}

bool IDReadUSB(const std::string& techNumber, std::string& text) {
    text.clear();
    const TUSBDevicePtr device = FindUSBDevice(techNumber);
    return device && ReadUSBDeviceID(*device, text);
}

}  // namespace varno
