#include "views/ChartStatisticFrameUnit.h"

#include "model/DeviceUnit.h"

namespace varno {

std::string TChartStatisticFrame::ConfigDirectory() {
    return SubConfigDirectory("chartstatistics");
}

void TChartStatisticFrame::SaveAttachableFrameIfPersistent() {
    if (!Persistent()) return;
    TMemIniFile ini(ConfigFile());
    SaveAttachableFrame(ini);
    ini.UpdateFile();
}

void TChartStatisticFrame::Attach(IGUIDAble*) {}

void TChartStatisticFrame::Update(IGUIDAble*) {}

void TChartStatisticFrame::Deattach(IGUIDAble* obj) {
    RemoveVisualDelegate(obj, this);
}

void TChartStatisticFrame::RemoveForever(IGUIDAble* obj) {
    RemoveVisualDelegate(obj, this);
}

}  // namespace varno
