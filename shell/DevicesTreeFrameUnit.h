// The device list window as far as the model and the journal need it: its class, folder and
// rights, and its part as a view of devices, channels and parameters. The tree itself arrives
// with the shell.
#pragma once

#include "model/ModelInterfacesUnit.h"
#include "shell/AttachableFrameUnit.h"

namespace varno {

class TDevicesTreeFrame : public TAttachableFrame, public IVisualDelegate {
public:
    explicit TDevicesTreeFrame(bool aPersistent) : TAttachableFrame(aPersistent) {}

    // <views' folder>/devicestrees, created when missing.
    static std::string ConfigDirectory();
    std::string ClassConfigDirectory() const override { return ConfigDirectory(); }
    int GetFrameIconImageIndex() const override { return 0; }
    TUserPermission GetAddDeletePermission() const override { return TUserPermission::upAddDeleteDevicesTrees; }
    TUserPermission GetEditPermission() const override { return TUserPermission::upEditDevicesTrees; }
    void SaveAttachableFrameIfPersistent() override;

    void Attach(IGUIDAble* obj) override;
    void Update(IGUIDAble* obj) override;
    void Deattach(IGUIDAble* obj) override;
    void RemoveForever(IGUIDAble* obj) override;
};

}  // namespace varno
