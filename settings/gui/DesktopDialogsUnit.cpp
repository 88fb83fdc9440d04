#include "settings/gui/DesktopDialogsUnit.h"

#include "settings/gui/ParameterSettingsFormUnit.h"
#include "shell/gui/SelectDeviceTreeElementUnit.h"

namespace varno {

void RegisterDesktopDialogs() {
    RegisterSelectDeviceTreeElementForm();
    RegisterParameterSettingsDialogs();
}

}  // namespace varno
