// Taking devices over from another running copy of the system: the wizard that lists the
// devices its TCP server or its exporter's broker publishes and adds one or all of them to a
// device list window, and the choice of one remote device from a LIST answer.
#pragma once

#include <atomic>
#include <functional>
#include <string>

class QWidget;

namespace varno {

class TDevicesTreeFrame;

void RegisterAddKivDeviceForm();
// Runs the wizard for the window; the devices are added while it is open.
void ShowAddKivDeviceForm(TDevicesTreeFrame& treeFrame);
// True and the chosen device's name and number when the user confirms one; both empty otherwise.
bool SelectRemoteDevice(const std::string& json, std::string& name, std::string& techNumber);

// Runs Work on a worker thread behind a progress window with Cancel while the program's events
// and main-thread queue keep running. False when the user cancelled (the work then ends on its
// own); an exception of the work is raised again here.
bool RunBehindProgress(QWidget* owner, const std::string& caption, const std::string& label,
                       const std::function<void(const std::atomic<bool>& cancelled)>& work);

}  // namespace varno
