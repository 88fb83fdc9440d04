#include "settings/gui/DesktopDialogsUnit.h"

#include "settings/gui/ParameterSettingsFormUnit.h"
#include "shell/gui/SelectDeviceTreeElementUnit.h"
#include "views/gui/AutoreportSettingsFormUnit.h"
#include "views/gui/MonitoringElementSettingsFormUnit.h"
#include "views/gui/MonitoringFrameWidgetUnit.h"
#include "views/gui/ViewWidgetsUnit.h"

namespace varno {

void RegisterDesktopDialogs() {
    RegisterSelectDeviceTreeElementForm();
    RegisterParameterSettingsDialogs();
    ViewDialogRunners().ShowAutoreportSettings = ShowAutoreportSettings;
    MonitoringDialogRunners().ShowMonitoringElementSettings = [](TMonitoringElement& element, TMonitoringFrame& panel) {
        return ShowMonitoringElementSettings(element, &panel);
    };
    MonitoringDialogRunners().ShowBackgroundSettings = ShowBackgroundSettings;
}

}  // namespace varno
