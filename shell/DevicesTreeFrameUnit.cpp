/*
 * Saves the device list window's state to its ini file when the window is persistent, and takes
 * the window off an object's views when that object is detached or removed for good.
 */
#include "shell/DevicesTreeFrameUnit.h"

#include "model/DeviceUnit.h"

namespace varno {

std::string TDevicesTreeFrame::ConfigDirectory() {
    return SubConfigDirectory("devicestrees");
}

void TDevicesTreeFrame::SaveAttachableFrameIfPersistent() {
    if (!Persistent()) return;
    TMemIniFile ini(ConfigFile());
    SaveAttachableFrame(ini);
    ini.UpdateFile();
}

void TDevicesTreeFrame::Attach(IGUIDAble*) {}

void TDevicesTreeFrame::Update(IGUIDAble*) {}

void TDevicesTreeFrame::Deattach(IGUIDAble* obj) {
    RemoveVisualDelegate(obj, this);
}

void TDevicesTreeFrame::RemoveForever(IGUIDAble* obj) {
    RemoveVisualDelegate(obj, this);
    SaveAttachableFrameIfPersistent();
}

}  // namespace varno
