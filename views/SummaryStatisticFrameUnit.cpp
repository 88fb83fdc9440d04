#include "views/SummaryStatisticFrameUnit.h"

#include "model/DeviceUnit.h"

namespace varno {

std::string TSummaryStatisticFrame::ConfigDirectory() {
    return SubConfigDirectory("summarystatistics");
}

void TSummaryStatisticFrame::SaveAttachableFrameIfPersistent() {
    if (!Persistent()) return;
    TMemIniFile ini(ConfigFile());
    SaveAttachableFrame(ini);
    ini.UpdateFile();
}

void TSummaryStatisticFrame::Attach(IGUIDAble*) {}

void TSummaryStatisticFrame::Update(IGUIDAble*) {}

void TSummaryStatisticFrame::Deattach(IGUIDAble* obj) {
    RemoveVisualDelegate(obj, this);
}

void TSummaryStatisticFrame::RemoveForever(IGUIDAble* obj) {
    RemoveVisualDelegate(obj, this);
}

}  // namespace varno
