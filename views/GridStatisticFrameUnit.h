// The grid view as far as the model, the journal and the scheduler need it: its class, settings
// folder and rights, and its part as a view of devices, channels and parameters.
#pragma once

#include <memory>

#include "model/ModelInterfacesUnit.h"
#include "acquisition/AutoreportUnit.h"
#include "frames/AttachableFrameUnit.h"

namespace varno {

class TGridStatisticFrame : public TAttachableFrame, public IVisualDelegate {
public:
    explicit TGridStatisticFrame(bool aPersistent)
        : TAttachableFrame(aPersistent), FAutoreportGrid(std::make_unique<TAutoreport>()) {}

    TAutoreport& Autoreport() const { return *FAutoreportGrid; }

    // <views' folder>/gridstatistics, created when missing.
    static std::string ConfigDirectory();
    std::string ClassConfigDirectory() const override { return ConfigDirectory(); }
    int GetFrameIconImageIndex() const override { return 7; }
    TUserPermission GetAddDeletePermission() const override { return TUserPermission::upAddDeleteGrids; }
    TUserPermission GetEditPermission() const override { return TUserPermission::upEditGrids; }
    void SaveAttachableFrameIfPersistent() override;

    void Attach(IGUIDAble* obj) override;
    void Update(IGUIDAble* obj) override;
    void Deattach(IGUIDAble* obj) override;
    void RemoveForever(IGUIDAble* obj) override;

protected:
    // Each view kind puts its own report here.
    std::unique_ptr<TAutoreport> FAutoreportGrid;
};

}  // namespace varno
