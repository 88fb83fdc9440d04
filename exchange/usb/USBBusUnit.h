// The little of a USB bus that the instrument transport needs, as an interface of our own:
// devices with their bus position and descriptor, the HID interface, and HID feature reports
// over the control endpoint. The program uses the libusb-1.0 implementation; tests put a fake
// bus in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace varno {

// An opened device with its interface claimed; the destructor releases the interface and
// closes the device.
class TUSBDeviceHandle {
public:
    virtual ~TUSBDeviceHandle() = default;
    // SET_REPORT of a feature report, report ID 0; the bytes transferred, or -1.
    virtual int SetFeatureReport(const uint8_t* data, size_t length, unsigned timeoutMs) = 0;
    // GET_REPORT of a feature report, report ID 0, for Length bytes; the bytes transferred, or -1.
    virtual int GetFeatureReport(uint8_t* data, size_t length, unsigned timeoutMs) = 0;
};

// One attached device. Holding the object holds a reference on the device.
class TUSBDevice {
public:
    virtual ~TUSBDevice() = default;
    virtual uint8_t BusNumber() const = 0;
    virtual uint8_t DeviceAddress() const = 0;
    // The same physical attachment; a device unplugged and plugged again is another one.
    virtual const void* Identity() const = 0;
    // False when the device descriptor cannot be read.
    virtual bool ReadDescriptor(uint16_t& vendorId, uint16_t& productId) const = 0;
    // The first interface, over all configurations in order, with an alternate setting of
    // class 3 (HID); -1 when there is none.
    virtual int FindHIDInterface() const = 0;
    // Opens the device, lets the kernel's driver be detached automatically and claims the
    // interface; none when any of that is refused.
    virtual std::unique_ptr<TUSBDeviceHandle> Open(int interfaceNumber) = 0;
};

using TUSBDevicePtr = std::shared_ptr<TUSBDevice>;

class IUSBBus {
public:
    virtual ~IUSBBus() = default;
    // Every attached device; empty when the bus cannot be read.
    virtual std::vector<TUSBDevicePtr> DeviceList() = 0;
};

// The libusb-1.0 bus with the library's default context, started on first use.
IUSBBus& LibUSBBus();

}  // namespace varno
