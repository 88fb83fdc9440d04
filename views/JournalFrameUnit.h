// The journal view as far as the model, the journal and the scheduler need it: its class, settings
// folder and rights.
#pragma once

#include <memory>

#include "model/ModelInterfacesUnit.h"
#include "acquisition/AutoreportUnit.h"
#include "frames/AttachableFrameUnit.h"

namespace varno {

class TJournalFrame : public TAttachableFrame {
public:
    explicit TJournalFrame(bool aPersistent)
        : TAttachableFrame(aPersistent), FAutoreportJournal(std::make_unique<TAutoreport>()) {}

    TAutoreport& Autoreport() const { return *FAutoreportJournal; }

    // <views' folder>/journals, created when missing.
    static std::string ConfigDirectory();
    std::string ClassConfigDirectory() const override { return ConfigDirectory(); }
    int GetFrameIconImageIndex() const override { return 14; }
    TUserPermission GetAddDeletePermission() const override { return TUserPermission::upAddDeleteJournals; }
    TUserPermission GetEditPermission() const override { return TUserPermission::upEditJournals; }
    void SaveAttachableFrameIfPersistent() override;

protected:
    // The journal report puts itself here.
    std::unique_ptr<TAutoreport> FAutoreportJournal;
};

}  // namespace varno
