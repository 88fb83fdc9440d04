#include "settings/gui/DesktopDialogsUnit.h"

#include "settings/gui/ParameterSettingsFormUnit.h"
#include "shell/gui/SelectDeviceTreeElementUnit.h"
#include "views/gui/AutoreportSettingsFormUnit.h"
#include "views/gui/ViewWidgetsUnit.h"

namespace varno {

void RegisterDesktopDialogs() {
    RegisterSelectDeviceTreeElementForm();
    RegisterParameterSettingsDialogs();
    ViewDialogRunners().ShowAutoreportSettings = ShowAutoreportSettings;
}

}  // namespace varno
