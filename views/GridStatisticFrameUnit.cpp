#include "views/GridStatisticFrameUnit.h"

#include "model/DeviceUnit.h"

namespace varno {

std::string TGridStatisticFrame::ConfigDirectory() {
    return SubConfigDirectory("gridstatistics");
}

void TGridStatisticFrame::SaveAttachableFrameIfPersistent() {
    if (!Persistent()) return;
    TMemIniFile ini(ConfigFile());
    SaveAttachableFrame(ini);
    ini.UpdateFile();
}

void TGridStatisticFrame::Attach(IGUIDAble*) {}

void TGridStatisticFrame::Update(IGUIDAble*) {}

void TGridStatisticFrame::Deattach(IGUIDAble* obj) {
    RemoveVisualDelegate(obj, this);
}

void TGridStatisticFrame::RemoveForever(IGUIDAble* obj) {
    RemoveVisualDelegate(obj, this);
    SaveAttachableFrameIfPersistent();
}

}  // namespace varno
