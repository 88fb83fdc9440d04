// A USB bus without hardware: instruments of the family that answer feature reports from a
// memory map, with a script of misbehaviour (busy, refusal, damaged or short answers), a log
// of every request report and counters of opens and identifications.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "exchange/usb/USBBusUnit.h"
#include "tests/sim/VarnoInstrumentMemory.h"

namespace varno::test {

enum class TFakeUSBAnswer {
    Ok,
    Busy,         // status 254
    Refuse,       // status 1
    BadChecksum,  // checksum off by one (only meaningful with checksum)
    Short,        // one byte less than asked for
    FewerData,    // a read answer that claims one data byte less than asked for
};

class TFakeUSBInstrument : public TUSBDevice, public std::enable_shared_from_this<TFakeUSBInstrument> {
public:
    TFakeUSBInstrument(uint8_t bus, uint8_t address, uint16_t vendorId, uint16_t productId);

    uint8_t BusNumber() const override { return FBus; }
    uint8_t DeviceAddress() const override { return FAddress; }
    const void* Identity() const override { return this; }
    bool ReadDescriptor(uint16_t& vendorId, uint16_t& productId) const override;
    int FindHIDInterface() const override { return FHIDInterface; }
    std::unique_ptr<TUSBDeviceHandle> Open(int interfaceNumber) override;

    void SetHIDInterface(int number) { FHIDInterface = number; }
    void SetOpenRefused(bool refused) { FOpenRefused = refused; }
    void SetIdentification(const std::string& bytes);
    // Answers from Memory (identification, areas, hooks, page check, log) instead of the
    // instrument's own map.
    void AttachMemory(TVarnoInstrumentMemoryPtr memory);
    void SetMemory(uint8_t command, uint32_t address, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> Memory(uint8_t command, uint32_t address, size_t count) const;
    // Answers to the next GET_REPORT calls, in order; Ok once the script is used up.
    void Script(std::vector<TFakeUSBAnswer> answers);
    void ScriptForever(TFakeUSBAnswer answer);

    std::vector<std::vector<uint8_t>> Requests() const;
    int Gets() const;
    int Opens() const;
    int Identifications() const;
    int OpenHandles() const;
    int ClaimedInterface() const;
    void ClearLog();

    // Used by the handle.
    int Set(const uint8_t* data, size_t length);
    int Get(uint8_t* data, size_t length);
    void Closed();

private:
    std::vector<uint8_t> BuildAnswer(size_t length, TFakeUSBAnswer how);

    uint8_t FBus, FAddress;
    uint16_t FVendorId, FProductId;
    int FHIDInterface = 0;
    bool FOpenRefused = false;
    mutable std::mutex FLock;
    std::string FIdentification;
    TVarnoInstrumentMemoryPtr FAttached;
    // The attached memory's answer to the last request: read data, or a refusal.
    std::vector<uint8_t> FAttachedData;
    bool FAttachedRefused = false;
    std::map<uint8_t, std::map<uint32_t, uint8_t>> FMemory;
    std::deque<TFakeUSBAnswer> FScript;
    bool FForever = false;
    TFakeUSBAnswer FForeverAnswer = TFakeUSBAnswer::Ok;
    std::vector<uint8_t> FLastRequest;
    std::vector<std::vector<uint8_t>> FRequests;
    int FGets = 0, FOpens = 0, FIdentifications = 0, FOpenHandles = 0, FClaimed = -1;
};

using TFakeUSBInstrumentPtr = std::shared_ptr<TFakeUSBInstrument>;

class TFakeUSBBus : public IUSBBus {
public:
    TFakeUSBInstrumentPtr Plug(uint8_t bus, uint8_t address, uint16_t vendorId, uint16_t productId);
    void Unplug(const TFakeUSBInstrumentPtr& device);
    std::vector<TUSBDevicePtr> DeviceList() override;
    int Enumerations() const;

private:
    mutable std::mutex FLock;
    std::vector<TFakeUSBInstrumentPtr> FDevices;
    int FEnumerations = 0;
};

}  // namespace varno::test
