#include "settings/gui/DesktopDialogsUnit.h"

#include "shell/gui/SelectDeviceTreeElementUnit.h"

namespace varno {

void RegisterDesktopDialogs() {
    RegisterSelectDeviceTreeElementForm();
}

}  // namespace varno
