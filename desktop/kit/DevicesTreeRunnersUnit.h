// The dialogs that the device list window opens but other parts of the desktop build (device
// wizards, device and parameter settings, tree selections, terminal settings). Each unit that
// builds one fills its entry at start-up; a menu item or button whose entry is empty stays
// hidden. Tests fill entries with scripted dialogs. Every entry runs modally in the main thread:
// true (or an object) means OK, false (or nullptr) means Cancel.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace varno {

class TDevice;
class TChannel;
class TParameter;
class TMeasuredParameter;
class TCommunicationTerminal;
class TDevicesTreeFrame;
class ICommunicationTerminalSettingsFrameHelper;

struct TDevicesTreeRunners {
    using THelper = ICommunicationTerminalSettingsFrameHelper;
    template <typename T>
    using TAcceptance = std::function<bool(const std::vector<T*>& choice)>;

    // Wizards: a new device (not yet listed anywhere), or nullptr.
    std::function<std::unique_ptr<TDevice>(THelper& helper)> ShowAddDeviceForm;
    std::function<std::unique_ptr<TDevice>(const TDevice& source, THelper& helper)> ShowCopyDeviceForm;
    // Adds the chosen remote devices to the window itself.
    std::function<void(TDevicesTreeFrame& window)> ShowAddKivDeviceForm;

    // One device; the dialog writes into the device on OK.
    std::function<bool(TDevice& device, bool keepOwnTechNumber)> ShowDeviceCommonSettings;
    std::function<bool(TDevice& device)> ShowDeviceNotificationsSettings;
    std::function<bool(TDevice& device)> ShowDeviceDataExportSettings;
    // A new terminal for the device (the device is not changed), or nullptr.
    // ClassNames: the terminal classes the device's type allows.
    std::function<std::shared_ptr<TCommunicationTerminal>(
        const TDevice& device, const std::vector<std::string>& classNames, THelper& helper)>
        ShowCommunicationTerminalSettings;

    // Choices from the window; OK is offered only while Acceptance holds for the choice.
    std::function<bool(TDevicesTreeFrame& window, const TAcceptance<TDevice>& acceptance,
                       std::vector<TDevice*>& choice)>
        SelectDevices;
    std::function<bool(TDevicesTreeFrame& window, const TAcceptance<TParameter>& acceptance,
                       std::vector<TParameter*>& choice)>
        SelectParameters;
    std::function<bool(TDevicesTreeFrame& window, const TAcceptance<TParameter>& acceptance,
                       std::vector<TParameter*>& choice)>
        SelectCalculatedParameters;

    // Group settings over a choice.
    std::function<bool(const std::vector<TDevice*>& devices)> ShowDevicesCommonSettings;
    std::function<bool(const std::vector<TDevice*>& devices)> ShowDevicesNotificationsSettings;
    std::function<bool(const std::vector<TDevice*>& devices)> ShowDevicesDataExportSettings;
    std::function<bool(const std::vector<TParameter*>& parameters)> ShowParametersCommonSettings;
    std::function<bool(const std::vector<TParameter*>& parameters)> ShowParametersThresholdsSettings;
    std::function<bool(const std::vector<TParameter*>& parameters)> ShowParametersCalculationSettings;

    // One parameter; the dialog writes into it on OK.
    std::function<bool(TParameter& parameter)> ShowParameterCommonSettings;
    std::function<bool(TParameter& parameter)> ShowParameterThresholdsSettings;
    std::function<bool(TParameter& parameter)> ShowParameterCalculationSettings;
    std::function<bool(TMeasuredParameter& parameter)> ShowParameterReadSettings;
    std::function<bool(TMeasuredParameter& parameter)> ShowParameterOPCSettings;

    // New parameters of Channel (not yet in its list), or nullptr.
    using TAddParameter = std::function<std::unique_ptr<TParameter>(TChannel& channel)>;
    TAddParameter ShowAddVarnoParameter, ShowAddModbusParameter, ShowAddOPCParameter,
        ShowAddCalculatedParameter;
    // Copies of Source for Channel, pre-filled from it.
    using TCopyParameter =
        std::function<std::unique_ptr<TParameter>(const TParameter& source, TChannel& channel)>;
    TCopyParameter ShowCopyVarnoParameter, ShowCopyModbusParameter, ShowCopyOPCParameter,
        ShowCopyCalculatedParameter;
};

// The one table of the program.
TDevicesTreeRunners& DevicesTreeRunners();

}  // namespace varno
