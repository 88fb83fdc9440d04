/*
 * Connects code that asks for a dialog with the forms that show it. Some forms register themselves
 * through a function of their own; others are placed as callables in the runner objects for views,
 * monitoring and the main form, or in the remote device procedure. Callers then go through these
 * slots and need not include the form headers, so this has to run before the first dialog is
 * requested.
 */
#include "settings/gui/DesktopDialogsUnit.h"

#include "acquisition/StatisticQueryUnit.h"
#include "settings/gui/CommunicationTerminalKivSettingsFramesUnit.h"
#include "settings/gui/CommunicationTerminalSettingsFormUnit.h"
#include "settings/gui/GSMSettingsFormUnit.h"
#include "settings/gui/MessengerSettingsFormUnit.h"
#include "settings/gui/NotificationsFormUnit.h"
#include "settings/gui/ParameterSettingsFormUnit.h"
#include "settings/gui/SMTPSettingsFormUnit.h"
#include "settings/gui/ServiceSettingsFormsUnit.h"
#include "shell/gui/AddDeviceFormUnit.h"
#include "shell/gui/AddKivDeviceFormUnit.h"
#include "shell/gui/DataSourceClientsFormUnit.h"
#include "shell/gui/DeviceCommonSettingsFormUnit.h"
#include "shell/gui/MainFormRunnersUnit.h"
#include "shell/gui/SelectDeviceTreeElementUnit.h"
#include "views/gui/AutoreportSettingsFormUnit.h"
#include "views/gui/MonitoringElementSettingsFormUnit.h"
#include "views/gui/MonitoringFrameWidgetUnit.h"
#include "views/gui/StatisticViewSettingsFrameUnit.h"
#include "views/gui/ViewWidgetsUnit.h"

namespace varno {

void RegisterDesktopDialogs() {
    RegisterSelectDeviceTreeElementForm();
    RegisterParameterSettingsDialogs();
    RegisterServiceSettingsForms();
    RegisterKivSettingsFrames();
    ViewDialogRunners().ShowAutoreportSettings = ShowAutoreportSettings;
    ViewDialogRunners().ShowAddStatisticView = [](const TGUID& viewClass, const std::vector<TParameter*>& parameters) {
        // The summary class gets its own wizard; any other class identifier opens the grid wizard.
        return viewClass == TStatisticDoubleViewSummary::ClassIdentifier ? ShowAddStatisticViewSummary(parameters)
                                                                          : ShowAddStatisticViewGrid(parameters);
    };
    // The slot takes a grid and the chart slot below takes a chart; both call
    // ShowStatisticViewSettings, and the argument's type decides at compile time what is called.
    ViewDialogRunners().ShowStatisticViewSettings = [](TStatisticViewGrid& view,
                                                       const std::vector<TParameter*>& parameters) {
        return ShowStatisticViewSettings(view, parameters);
    };
    ViewDialogRunners().ShowAddStatisticViewChart = ShowAddStatisticViewChart;
    ViewDialogRunners().ShowStatisticViewChartSettings = [](TStatisticViewChart& view,
                                                            const std::vector<TParameter*>& parameters) {
        return ShowStatisticViewSettings(view, parameters);
    };
    // Adapts the signatures: the slot takes the panel by reference and the dialog by pointer, so
    // the pointer passed here is not null.
    MonitoringDialogRunners().ShowMonitoringElementSettings = [](TMonitoringElement& element, TMonitoringFrame& panel) {
        return ShowMonitoringElementSettings(element, &panel);
    };
    MonitoringDialogRunners().ShowBackgroundSettings = ShowBackgroundSettings;
    RegisterCommunicationTerminalSettings();
    RegisterDeviceCommonSettingsForms();
    RegisterDataSourceClientsForm();
    RegisterAddKivDeviceForm();
    SelectRemoteDeviceProcedure() = SelectRemoteDevice;
    RegisterAddDeviceForm();
    RegisterNotificationsForm();
    // The four lambdas capture nothing and pass the caller's client on by reference, so the client
    // has to live until the dialog returns.
    MainFormRunners().ShowSMTPSettings = [](TSMTPClient& client) { return ShowSMTPSettings(client); };
    MainFormRunners().ShowGSMSettings = [](TGSMClient& client) { return ShowGSMSettings(client); };
    MainFormRunners().ShowTelegramSettings = [](TTelegramClient& client) { return ShowTelegramSettings(client); };
    MainFormRunners().ShowViberSettings = [](TViberClient& client) { return ShowViberSettings(client); };
}

}  // namespace varno
