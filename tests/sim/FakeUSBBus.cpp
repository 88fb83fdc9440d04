/*
 * Plays USB instruments in memory so that client code can be tested without hardware. The bus
 * hands out shared pointers to its instruments, and an opened handle forwards feature reports to
 * Set and Get of its instrument. Set logs the request, applies a write and remembers the request;
 * Get builds the answer from the remembered request, bent by the next scripted misbehaviour, so a
 * Get must follow the Set it belongs to. Bytes come from the instrument's own map or from an
 * attached memory. FLock guards the logs, the script and the map.
 */
#include "tests/sim/FakeUSBBus.h"

#include <algorithm>
#include <cstring>

namespace varno::test {

namespace {

// Sums modulo 256 from a start of 255, which equals the plain sum less one: 02 10 20 (hex) gives
// 255 + 50 = 305, cut to 49.
uint8_t Checksum(const uint8_t* bytes, size_t length) {
    unsigned sum = 255;
    for (size_t i = 0; i < length; ++i) sum += bytes[i];
    return uint8_t(sum);
}

// The handle shares ownership, so an instrument stays alive after Unplug for as long as a handle
// is open. Its destructor is what lowers the open count.
class TFakeHandle : public TUSBDeviceHandle {
public:
    explicit TFakeHandle(std::shared_ptr<TFakeUSBInstrument> device) : FDevice(std::move(device)) {}
    ~TFakeHandle() override { FDevice->Closed(); }
    int SetFeatureReport(const uint8_t* data, size_t length, unsigned) override { return FDevice->Set(data, length); }
    int GetFeatureReport(uint8_t* data, size_t length, unsigned) override { return FDevice->Get(data, length); }

private:
    std::shared_ptr<TFakeUSBInstrument> FDevice;
};

}  // namespace

TFakeUSBInstrument::TFakeUSBInstrument(uint8_t bus, uint8_t address, uint16_t vendorId, uint16_t productId)
    : FBus(bus), FAddress(address), FVendorId(vendorId), FProductId(productId) {}

bool TFakeUSBInstrument::ReadDescriptor(uint16_t& vendorId, uint16_t& productId) const {
    vendorId = FVendorId;
    productId = FProductId;
    return true;
}

std::unique_ptr<TUSBDeviceHandle> TFakeUSBInstrument::Open(int interfaceNumber) {
    std::lock_guard guard(FLock);
    // Refused attempts count as opens too, but leave the open handles and the claimed interface as
    // they were.
    ++FOpens;
    if (FOpenRefused) return nullptr;
    ++FOpenHandles;
    FClaimed = interfaceNumber;
    return std::make_unique<TFakeHandle>(shared_from_this());
}

void TFakeUSBInstrument::Closed() {
    std::lock_guard guard(FLock);
    --FOpenHandles;
}

void TFakeUSBInstrument::AttachMemory(TVarnoInstrumentMemoryPtr memory) {
    std::lock_guard guard(FLock);
    FAttached = std::move(memory);
}

void TFakeUSBInstrument::SetIdentification(const std::string& bytes) {
    std::lock_guard guard(FLock);
    FIdentification = bytes;
}

void TFakeUSBInstrument::SetMemory(uint8_t command, uint32_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard guard(FLock);
    // BuildAnswer looks under the command with its high bit set, so bytes meant to be read by a
    // client belong under 0x81, not 0x01.
    for (size_t i = 0; i < bytes.size(); ++i) FMemory[command][uint32_t(address + i)] = bytes[i];
}

std::vector<uint8_t> TFakeUSBInstrument::Memory(uint8_t command, uint32_t address, size_t count) const {
    std::lock_guard guard(FLock);
    std::vector<uint8_t> bytes(count, 0);
    const auto it = FMemory.find(command);
    if (it == FMemory.end()) return bytes;
    for (size_t i = 0; i < count; ++i) {
        const auto b = it->second.find(uint32_t(address + i));
        if (b != it->second.end()) bytes[i] = b->second;
    }
    return bytes;
}

void TFakeUSBInstrument::Script(std::vector<TFakeUSBAnswer> answers) {
    std::lock_guard guard(FLock);
    FScript.assign(answers.begin(), answers.end());
    FForever = false;
}

void TFakeUSBInstrument::ScriptForever(TFakeUSBAnswer answer) {
    std::lock_guard guard(FLock);
    FScript.clear();
    FForever = true;
    FForeverAnswer = answer;
}

std::vector<std::vector<uint8_t>> TFakeUSBInstrument::Requests() const {
    std::lock_guard guard(FLock);
    return FRequests;
}
int TFakeUSBInstrument::Gets() const {
    std::lock_guard guard(FLock);
    return FGets;
}
int TFakeUSBInstrument::Opens() const {
    std::lock_guard guard(FLock);
    return FOpens;
}
int TFakeUSBInstrument::Identifications() const {
    std::lock_guard guard(FLock);
    return FIdentifications;
}
int TFakeUSBInstrument::OpenHandles() const {
    std::lock_guard guard(FLock);
    return FOpenHandles;
}
int TFakeUSBInstrument::ClaimedInterface() const {
    std::lock_guard guard(FLock);
    return FClaimed;
}
void TFakeUSBInstrument::ClearLog() {
    std::lock_guard guard(FLock);
    FRequests.clear();
    // The open handles stay, since they describe the present and not the log: reset to 0, the
    // count would go negative when a handle closes.
    FGets = FOpens = FIdentifications = 0;
}

int TFakeUSBInstrument::Set(const uint8_t* data, size_t length) {
    std::lock_guard guard(FLock);
    FLastRequest.assign(data, data + length);
    FRequests.push_back(FLastRequest);
    // A write stores its data at once, as the instrument would on an accepted request.
    if (length >= 7) {
        // Four address bytes come first, low byte first (34 12 00 00 is 0x1234), then the command,
        // the data count and the data.
        const uint8_t command = data[4];
        const uint8_t n = data[5];
        if (command == 0x8F) ++FIdentifications;
        // A request of seven bytes has no room for data, so it is a read even when the command's
        // high bit is clear.
        const bool read = (command & 0x80) || length == 7u;
        const uint32_t at = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                            uint32_t(data[3]) << 24;
        if (FAttached && command != 0x8F) {
            const uint8_t code = command & 0x7F;
            const char area = code == 0 ? 'R' : code == 1 ? 'F' : code == 2 ? 'I' : code == 3 ? 'P' : code == 4 ? 'D' : char(code);
            // The attached memory is asked here and not in Get, so repeated Gets after a busy
            // status return the same data without a second read or write.
            FAttachedData.clear();
            if (read)
                FAttachedRefused = !FAttached->Read("usb", area, at, n, FAttachedData);
            else
                FAttachedRefused = !FAttached->Write("usb", area, at,
                                                     std::span<const uint8_t>(data + 6, std::min<size_t>(n, length - 6)));
            return int(length);
        }
        if (!read && command != 0x8F && length >= 7u + n) {
            const uint32_t address = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                                     uint32_t(data[3]) << 24;
            // Stored under the read command, so what is written with 0x01 is read back with 0x81.
            // A write shorter than its count claims changes nothing.
            for (uint8_t i = 0; i < n; ++i) FMemory[uint8_t(command | 0x80)][address + i] = data[6 + i];
        }
    }
    return int(length);
}

// Lays out status, data count, data and, for product ids from 0x1000, a checksum. The caller holds
// FLock. The remembered request is left as it is, so it can be answered many times.
std::vector<uint8_t> TFakeUSBInstrument::BuildAnswer(size_t length, TFakeUSBAnswer how) {
    std::vector<uint8_t> answer(length, 0);
    if (FLastRequest.size() < 7 || length < 2) return answer;
    const bool checksum = FProductId >= 0x1000;
    const uint32_t address = uint32_t(FLastRequest[0]) | uint32_t(FLastRequest[1]) << 8 |
                             uint32_t(FLastRequest[2]) << 16 | uint32_t(FLastRequest[3]) << 24;
    const uint8_t command = FLastRequest[4];
    const uint8_t n = FLastRequest[5];
    std::vector<uint8_t> data;
    // Without data the checksum follows the count: a count of 0 gives 255 at index 2.
    size_t checksumAt = 2;
    if (command == 0x8F) {
        const std::string& id = FAttached ? FAttached->Identification : FIdentification;
        data.assign(id.begin(), id.end());
        checksumAt = 2 + data.size();
    } else if (FAttached) {
        if (how == TFakeUSBAnswer::Ok && FAttachedRefused) how = TFakeUSBAnswer::Refuse;
        if ((command & 0x80) || FLastRequest.size() == 7u) {
            data = FAttachedData;
            checksumAt = 2 + n;
        }
    } else if ((command & 0x80) || FLastRequest.size() == 7u) {
        const auto& memory = FMemory[uint8_t(command | 0x80)];
        for (uint8_t i = 0; i < n; ++i) {
            const auto b = memory.find(address + i);
            data.push_back(b == memory.end() ? 0 : b->second);
        }
        // The place follows from the count asked for: four data bytes fill 2 to 5, and the
        // checksum at 6 covers bytes 1 to 5. FewerData then leaves a count of 3 and a zero in byte
        // 5, with a checksum that still matches.
        checksumAt = 2 + n;
        if (how == TFakeUSBAnswer::FewerData && !data.empty()) data.pop_back();
    }
    answer[0] = how == TFakeUSBAnswer::Busy ? 0xFE : how == TFakeUSBAnswer::Refuse ? 1 : 0;
    answer[1] = uint8_t(data.size());
    if (!data.empty()) std::memcpy(answer.data() + 2, data.data(), std::min(data.size(), length - 2));
    if (checksum && checksumAt < length) {
        answer[checksumAt] = Checksum(answer.data() + 1, checksumAt - 1);
        if (how == TFakeUSBAnswer::BadChecksum) ++answer[checksumAt];
    }
    return answer;
}

int TFakeUSBInstrument::Get(uint8_t* data, size_t length) {
    std::lock_guard guard(FLock);
    ++FGets;
    TFakeUSBAnswer how = TFakeUSBAnswer::Ok;
    if (!FScript.empty()) {
        how = FScript.front();
        FScript.pop_front();
    } else if (FForever) {
        how = FForeverAnswer;
    }
    const auto answer = BuildAnswer(length, how);
    std::memcpy(data, answer.data(), length);
    // A short answer still fills the whole buffer; the returned length is the sole sign of it.
    return how == TFakeUSBAnswer::Short ? int(length) - 1 : int(length);
}

TFakeUSBInstrumentPtr TFakeUSBBus::Plug(uint8_t bus, uint8_t address, uint16_t vendorId, uint16_t productId) {
    auto device = std::make_shared<TFakeUSBInstrument>(bus, address, vendorId, productId);
    std::lock_guard guard(FLock);
    FDevices.push_back(device);
    return device;
}

void TFakeUSBBus::Unplug(const TFakeUSBInstrumentPtr& device) {
    std::lock_guard guard(FLock);
    FDevices.erase(std::remove(FDevices.begin(), FDevices.end(), device), FDevices.end());
}

std::vector<TUSBDevicePtr> TFakeUSBBus::DeviceList() {
    std::lock_guard guard(FLock);
    ++FEnumerations;
    return {FDevices.begin(), FDevices.end()};
}

int TFakeUSBBus::Enumerations() const {
    std::lock_guard guard(FLock);
    return FEnumerations;
}

}  // namespace varno::test
