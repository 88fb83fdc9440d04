// The summary view as far as the model, the journal and the scheduler need it: its class, settings
// folder and rights, and its part as a view of devices, channels and parameters.
#pragma once

#include <memory>

#include "model/ModelInterfacesUnit.h"
#include "acquisition/AutoreportUnit.h"
#include "frames/AttachableFrameUnit.h"

namespace varno {

class TSummaryStatisticFrame : public TAttachableFrame, public IVisualDelegate {
public:
    explicit TSummaryStatisticFrame(bool aPersistent)
        : TAttachableFrame(aPersistent), FAutoreportSummary(std::make_unique<TAutoreport>()) {}

    TAutoreport& Autoreport() const { return *FAutoreportSummary; }

    // <views' folder>/summarystatistics, created when missing.
    static std::string ConfigDirectory();
    std::string ClassConfigDirectory() const override { return ConfigDirectory(); }
    int GetFrameIconImageIndex() const override { return 38; }
    TUserPermission GetAddDeletePermission() const override { return TUserPermission::upAddDeleteSummaries; }
    TUserPermission GetEditPermission() const override { return TUserPermission::upEditSummaries; }
    void SaveAttachableFrameIfPersistent() override;

    void Attach(IGUIDAble* obj) override;
    void Update(IGUIDAble* obj) override;
    void Deattach(IGUIDAble* obj) override;
    void RemoveForever(IGUIDAble* obj) override;

protected:
    // Each view kind puts its own report here.
    std::unique_ptr<TAutoreport> FAutoreportSummary;
};

}  // namespace varno
