#include "views/JournalFrameUnit.h"

namespace varno {

std::string TJournalFrame::ConfigDirectory() {
    return SubConfigDirectory("journals");
}

void TJournalFrame::SaveAttachableFrameIfPersistent() {
    if (!Persistent()) return;
    TMemIniFile ini(ConfigFile());
    SaveAttachableFrame(ini);
    ini.UpdateFile();
}

}  // namespace varno
