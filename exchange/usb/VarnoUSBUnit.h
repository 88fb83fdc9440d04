// The instrument protocol over USB HID: instruments of one vendor found by their technological
// number, requests sent as feature reports and answers fetched as feature reports, busy answers,
// retries, 64-byte blocks and identification. Every exchange runs under the channel lock of the
// device's bus position and opens and closes the device itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "exchange/usb/USBBusUnit.h"

namespace varno {

// The number under which an instrument without a technological number in its identification is
// kept; a terminal configured with it gets the first known instrument.
inline constexpr const char* USBPlaceholderTechNumber = "99999999";
inline constexpr int USBAttempts = 3;

struct TUSBTimings {
    unsigned TransferTimeoutMs = 1000;
    // How long the answer is polled for after each request.
    std::chrono::milliseconds PollWindow{100};
    // Between two polls of the answer, so that a quick refusal does not spin the processor.
    std::chrono::milliseconds PollPause{1};
    // An instrument that answers busy without end is given up after this long.
    std::chrono::milliseconds BusyLimit{10000};
};
TUSBTimings USBTimings();
void SetUSBTimings(const TUSBTimings& timings);

// The bus the transport works on: libusb unless a test put another in its place (null restores).
IUSBBus& USBBus();
void SetUSBBus(IUSBBus* bus);

// Technological number to device; each entry keeps its device referenced.
class TUSBDevices {
public:
    TUSBDevicePtr Find(const std::string& techNumber) const;
    bool ContainsDevice(const TUSBDevice& device) const;
    // The first of Devices that is stored under some number, if any.
    TUSBDevicePtr FirstStored(const std::vector<TUSBDevicePtr>& devices) const;
    void Store(const std::string& techNumber, TUSBDevicePtr device);
    void Forget(const std::string& techNumber);
    void Clear();
    size_t Count() const;

private:
    mutable std::shared_mutex FLock;
    std::map<std::string, TUSBDevicePtr> FDevices;
};
extern TUSBDevices GUSBDevices;

// "USB_" + bus number (three digits at least) + ":" + device address.
std::string USBChannelName(uint8_t busNumber, uint8_t deviceAddress);

// Every attached device of the vendor that has a HID interface.
std::vector<TUSBDevicePtr> EnumerateUSBDevices();
int FindHIDInterface(const TUSBDevice& device);
// The identification text of one device (Windows-1251, NULs made blanks).
bool ReadUSBDeviceID(TUSBDevice& device, std::string& text);
// The device with the technological number, identifying devices not met yet; none when absent.
TUSBDevicePtr FindUSBDevice(const std::string& techNumber);

bool ReadUSB(TUSBDevice& device, char area, uint32_t memoryAddress, uint8_t* buffer, uint16_t count);
bool WriteUSB(TUSBDevice& device, char area, uint32_t memoryAddress, const uint8_t* buffer, uint16_t count);
// On success AnswerLength is the answer's data length; at most AnswerCapacity bytes are copied
// to AnswerData when it is given.
bool USBCommand(TUSBDevice& device, uint8_t command, const uint8_t* requestData, uint8_t requestLength,
                uint8_t* answerData, size_t answerCapacity, uint16_t& answerLength);

// --- Terminal level --------------------------------------------------------------------------
bool ReadUSBByTechNumber(const std::string& techNumber, char area, uint32_t memoryAddress, uint8_t* buffer,
                         uint16_t count);
bool WriteUSBByTechNumber(const std::string& techNumber, char area, uint32_t memoryAddress, const uint8_t* buffer,
                          uint16_t count);
// The identification text is Windows-1251.
bool IDReadUSB(const std::string& techNumber, std::string& text);

}  // namespace varno
