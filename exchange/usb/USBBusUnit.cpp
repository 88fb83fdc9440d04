/*
 * Lists USB devices through libusb and carries HID feature reports as control transfers. The bus
 * makes one wrapper per listed device, each with a libusb reference of its own, and opening a
 * wrapper gives a handle that owns the claimed interface until its destructor runs. The library is
 * started by the first listing, and wrappers are made only there, so it is running before any of
 * them is used. libusb errors come back as false, -1, null or an empty list, without their code.
 */
#include "exchange/usb/USBBusUnit.h"

#include <libusb.h>

#include <mutex>

namespace varno {

namespace {

constexpr uint8_t kRequestTypeOut = 0x21;  // class request to an interface, host to device
constexpr uint8_t kRequestTypeIn = 0xA1;   // class request to an interface, device to host
constexpr uint8_t kSetReport = 9;
constexpr uint8_t kGetReport = 1;
// The high byte 3 selects a feature report, the low byte is report ID 0.
constexpr uint16_t kFeatureReport0 = 0x0300;
constexpr uint8_t kClassHID = 3;

class TLibUSBHandle : public TUSBDeviceHandle {
public:
    TLibUSBHandle(libusb_device_handle* handle, int interfaceNumber) : FHandle(handle), FInterface(interfaceNumber) {}
    // The release needs the open handle, so it comes before the close; with automatic detaching
    // on, it also lets libusb give the interface back to the kernel's driver.
    ~TLibUSBHandle() override {
        libusb_release_interface(FHandle, FInterface);
        libusb_close(FHandle);
    }
    int SetFeatureReport(const uint8_t* data, size_t length, unsigned timeoutMs) override {
        const int n = libusb_control_transfer(FHandle, kRequestTypeOut, kSetReport, kFeatureReport0,
                                              uint16_t(FInterface), const_cast<uint8_t*>(data), uint16_t(length),
                                              timeoutMs);
        return n < 0 ? -1 : n;
    }
    int GetFeatureReport(uint8_t* data, size_t length, unsigned timeoutMs) override {
        const int n = libusb_control_transfer(FHandle, kRequestTypeIn, kGetReport, kFeatureReport0,
                                              uint16_t(FInterface), data, uint16_t(length), timeoutMs);
        return n < 0 ? -1 : n;
    }

private:
    libusb_device_handle* FHandle;
    int FInterface;
};

class TLibUSBDevice : public TUSBDevice {
public:
    explicit TLibUSBDevice(libusb_device* device) : FDevice(libusb_ref_device(device)) {}
    ~TLibUSBDevice() override { libusb_unref_device(FDevice); }

    uint8_t BusNumber() const override { return libusb_get_bus_number(FDevice); }
    uint8_t DeviceAddress() const override { return libusb_get_device_address(FDevice); }
    // The pointer can stand for the attachment because the reference held here keeps libusb from
    // freeing the device and using its address for another one.
    const void* Identity() const override { return FDevice; }

    bool ReadDescriptor(uint16_t& vendorId, uint16_t& productId) const override {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(FDevice, &descriptor) != 0) return false;
        vendorId = descriptor.idVendor;
        productId = descriptor.idProduct;
        return true;
    }

    int FindHIDInterface() const override {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(FDevice, &descriptor) != 0) return -1;
        for (uint8_t c = 0; c < descriptor.bNumConfigurations; ++c) {
            libusb_config_descriptor* config = nullptr;
            // A configuration that cannot be read is passed over, so a later one can still supply
            // the interface.
            if (libusb_get_config_descriptor(FDevice, c, &config) != 0 || !config) continue;
            int found = -1;
            for (int i = 0; i < config->bNumInterfaces && found < 0; ++i) {
                const libusb_interface& interface = config->interface[i];
                for (int a = 0; a < interface.num_altsetting; ++a)
                    if (interface.altsetting[a].bInterfaceClass == kClassHID) {
                        found = i;
                        break;
                    }
            }
            libusb_free_config_descriptor(config);
            if (found >= 0) return found;
        }
        return -1;
    }

    std::unique_ptr<TUSBDeviceHandle> Open(int interfaceNumber) override {
        libusb_device_handle* handle = nullptr;
        if (libusb_open(FDevice, &handle) != 0 || !handle) return nullptr;
        // A platform without driver detaching refuses this call; the result is not looked at, and
        // the claim below decides whether the device can be used.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        if (libusb_claim_interface(handle, interfaceNumber) != 0) {
            libusb_close(handle);
            return nullptr;
        }
        return std::make_unique<TLibUSBHandle>(handle, interfaceNumber);
    }

private:
    libusb_device* FDevice;
};

class TLibUSBBus : public IUSBBus {
public:
    std::vector<TUSBDevicePtr> DeviceList() override {
        std::vector<TUSBDevicePtr> devices;
        if (!Started()) return devices;
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(nullptr, &list);
        if (n < 0) return devices;
        for (ssize_t i = 0; i < n; ++i) devices.push_back(std::make_shared<TLibUSBDevice>(list[i]));
        // The 1 drops the list's reference on each device. The wrappers took their own in the loop
        // above, so this has to come after it.
        libusb_free_device_list(list, 1);
        return devices;
    }

private:
    bool Started() {
        // call_once counts a failed start as done: FStarted then stays false and every later
        // listing is empty.
        std::call_once(FOnce, [this] { FStarted = libusb_init(nullptr) == 0; });
        return FStarted;
    }
    std::once_flag FOnce;
    bool FStarted = false;
};

}  // namespace

IUSBBus& LibUSBBus() {
    // Never destroyed: devices in the instrument map may hold references until the very end.
    static TLibUSBBus* bus = new TLibUSBBus;
    return *bus;
}

}  // namespace varno
