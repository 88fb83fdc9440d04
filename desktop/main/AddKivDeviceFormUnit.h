// Taking devices over from another running copy of the system: the wizard that lists the
// devices its TCP server or its exporter's broker publishes and adds one or all of them to a
// device list window, and the choice of one remote device from a LIST answer.
#pragma once

#include <string>

namespace varno {

class TDevicesTreeFrame;

void RegisterAddKivDeviceForm();
// Runs the wizard for the window; the devices are added while it is open.
void ShowAddKivDeviceForm(TDevicesTreeFrame& treeFrame);
// True and the chosen device's name and number when the user confirms one; both empty otherwise.
bool SelectRemoteDevice(const std::string& json, std::string& name, std::string& techNumber);

}  // namespace varno
