// The registry of device classes, through which a stored device is re-created by the class that
// wrote it, and the list of the installation's devices with its start-up load, autostart, save
// and lookups.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/GUIDUnit.h"
#include "core/LanguageManagerUnit.h"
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

// A device class: its class name, its type record and its virtual constructor.
struct TDeviceClassInfo {
    std::string ClassName;
    TDeviceType DeviceType;
    std::function<std::unique_ptr<TDevice>()> Create;
};
using TDeviceClass = const TDeviceClassInfo*;

// The record of a class T that has a static ClassDeviceType().
template <typename T>
TDeviceClassInfo MakeDeviceClass(const char* className) {
    return {className, T::ClassDeviceType(), []() -> std::unique_ptr<TDevice> { return TDevice::Create<T>(); }};
}

// In registration order; filled at start-up only.
extern std::vector<std::unique_ptr<TDeviceClassInfo>> GDeviceClasses;
// Appends the class; registering a class twice gives two entries.
void RegisterDeviceClass(TDeviceClassInfo deviceClass);
// The first class whose type identifier is Identifier; nullptr when none.
TDeviceClass FindDeviceClass(const TGUID& identifier);

using TDeviceList = std::vector<std::unique_ptr<TDevice>>;
// The installation's devices in load order, then those added later. Created empty by the
// start-up code before LoadDevices and freed, devices first, at shutdown.
extern std::unique_ptr<TDeviceList> GDevices;

// Loads every devices/<GUID>.ini (names in sorted order) into GDevices. A file that cannot be
// loaded, or whose class is not registered, is journalled and left alone; the others load. The
// databases of the loaded devices are opened afterwards, several at once.
void LoadDevices();
// Runs Work for every device of Devices on up to Workers threads at once and returns when all
// are done. For work that waits on the disk: opening or closing thousands of databases.
void ForEachDeviceAtOnce(const TDeviceList& devices, size_t workers, const std::function<void(TDevice&)>& work);
// StartPolling of every device with Autostart and Active set, in list order.
void AutostartDevices();
// Writes the configuration file of every device, in list order.
void SaveDevices();

TDevice* FindDeviceByGUID(const TGUID& guid);
// Exact, case-sensitive; the first in list order.
TDevice* FindDeviceByTechNumber(const std::string& techNumber);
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
