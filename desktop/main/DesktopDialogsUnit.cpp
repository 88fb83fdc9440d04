/*
 * Connects the callers of dialogs to the functions that show them, through tables of replaceable
 * runners. Some units install their own entries through a Register function; the others are
 * assigned here directly. A caller then goes through its table and needs no knowledge of the
 * dialog's unit, so the tables must be filled before a command uses them.
 */
#include "desktop/main/DesktopDialogsUnit.h"

#include "acquisition/StatisticQueryUnit.h"
#include "desktop/kit/MainFormRunnersUnit.h"
#include "desktop/main/AddDeviceFormUnit.h"
#include "desktop/main/AddKivDeviceFormUnit.h"
#include "desktop/main/DataSourceClientsFormUnit.h"
#include "desktop/main/DeviceCommonSettingsFormUnit.h"
#include "desktop/settings/CommunicationTerminalKivSettingsFramesUnit.h"
#include "desktop/settings/CommunicationTerminalSettingsFormUnit.h"
#include "desktop/settings/GSMSettingsFormUnit.h"
#include "desktop/settings/MessengerSettingsFormUnit.h"
#include "desktop/settings/NotificationsFormUnit.h"
#include "desktop/settings/ParameterSettingsFormUnit.h"
#include "desktop/settings/SMTPSettingsFormUnit.h"
#include "desktop/settings/ServiceSettingsFormsUnit.h"
#include "desktop/views/AutoreportSettingsFormUnit.h"
#include "desktop/views/MonitoringElementSettingsFormUnit.h"
#include "desktop/views/MonitoringFrameWidgetUnit.h"
#include "desktop/views/SelectDeviceTreeElementUnit.h"
#include "desktop/views/StatisticViewSettingsFrameUnit.h"
#include "desktop/views/ViewWidgetsUnit.h"

namespace varno {

void RegisterDesktopDialogs() {
    RegisterSelectDeviceTreeElementForm();
    RegisterParameterSettingsDialogs();
    RegisterServiceSettingsForms();
    RegisterKivSettingsFrames();
    ViewDialogRunners().ShowAutoreportSettings = ShowAutoreportSettings;
    // One runner serves two dialogs: the summary class identifier opens the summary dialog, and
    // any other identifier falls through to the grid dialog.
    ViewDialogRunners().ShowAddStatisticView = [](const TGUID& viewClass, const std::vector<TParameter*>& parameters) {
        return viewClass == TStatisticDoubleViewSummary::ClassIdentifier ? ShowAddStatisticViewSummary(parameters)
                                                                          : ShowAddStatisticViewGrid(parameters);
    };
    // The lambda fixes the view type as the grid; the chart entry below calls the same function
    // name with a chart.
    ViewDialogRunners().ShowStatisticViewSettings = [](TStatisticViewGrid& view,
                                                       const std::vector<TParameter*>& parameters) {
        return ShowStatisticViewSettings(view, parameters);
    };
    ViewDialogRunners().ShowAddStatisticViewChart = ShowAddStatisticViewChart;
    ViewDialogRunners().ShowStatisticViewChartSettings = [](TStatisticViewChart& view,
                                                            const std::vector<TParameter*>& parameters) {
        return ShowStatisticViewSettings(view, parameters);
    };
    // The runner passes the panel by reference while the dialog function takes a pointer, so the
    // lambda adapts it and the pointer is not null here.
    MonitoringDialogRunners().ShowMonitoringElementSettings = [](TMonitoringElement& element, TMonitoringFrame& panel) {
        return ShowMonitoringElementSettings(element, &panel);
    };
    MonitoringDialogRunners().ShowBackgroundSettings = ShowBackgroundSettings;
    RegisterCommunicationTerminalSettings();
    RegisterDeviceCommonSettingsForms();
    RegisterDataSourceClientsForm();
    RegisterAddKivDeviceForm();
    // The accessor returns the stored procedure itself, so this assignment replaces what later
    // calls will use.
    SelectRemoteDeviceProcedure() = SelectRemoteDevice;
    RegisterAddDeviceForm();
    RegisterNotificationsForm();
    MainFormRunners().ShowSMTPSettings = ShowSMTPSettings;
    MainFormRunners().ShowGSMSettings = ShowGSMSettings;
    MainFormRunners().ShowTelegramSettings = ShowTelegramSettings;
    MainFormRunners().ShowViberSettings = ShowViberSettings;
}

}  // namespace varno
