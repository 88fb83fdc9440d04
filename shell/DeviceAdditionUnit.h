// What the windows that turn candidates into devices share (remote devices, devices heard by a
// data source): adding the new device to the program and to a device list window, and drawing a
// technical number no device has.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/LanguageManagerUnit.h"

namespace varno {

class TDevice;
class TDevicesTreeFrame;

RESOURCESTRING(_RSNoFreeTechNumber, "Не удалось подобрать свободный технологический номер!");

void RegisterDeviceAdditionStrings();

// Takes the device into GDevices, writes its file, journals its addition by the current user,
// attaches it to Window (when given) with its node unfolded and saves the window.
TDevice* AddDeviceToDevicesTree(std::unique_ptr<TDevice> device, TDevicesTreeFrame* window);

// A whole number from Low to High, both included; tests put a scripted one in place.
using TRandomSource = std::function<int64_t(int64_t low, int64_t high)>;
void SetRandomSource(TRandomSource source);
// An eight-digit number (10000000 to 99999999) that no device of GDevices has, drawn again
// while taken; raises after many draws find none.
std::string RandomFreeTechNumber();

}  // namespace varno
