// The settings frames of the remote-copy terminals: a device mirrored from another copy over its
// TCP server, or from the retained publications of a broker. Each offers the other copy's
// device list and fills in the chosen device's technological number.
#pragma once

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "desktop/settings/TerminalSettingsWidgetsUnit.h"
#include "exchange/remote/CommunicationTerminalKivEthernetUnit.h"
#include "exchange/remote/CommunicationTerminalKivMQTTUnit.h"
#include "settings/ServiceSettingsUnit.h"

class QLabel;
class QLineEdit;
class QSpinBox;
class QToolButton;

namespace varno {

class TMQTTBrokerSettingsFrame;

// The broker frame's own texts; other units have their own of the same names.
namespace KivMQTTSettingsFrameUnit {
RESOURCESTRING(_RSDeviceName, "Прибор");
RESOURCESTRING(_RSTechNumber, "Технологический номер");
RESOURCESTRING(_RSDataDateime, "Время данных");
RESOURCESTRING(_RSFoundDevices, "Обнаруженные приборы");
// A list the user cancelled, worded as the serial search's.
RESOURCESTRING(_RSFoundDevicesListCancelled, "Обнаруженные приборы (поиск отменён)");
RESOURCESTRING(_RSDevicesOnMQTTBroker, "Приборы на MQTT-брокере");
}  // namespace KivMQTTSettingsFrameUnit

void RegisterKivSettingsFramesStrings();

// The device picker over another copy's list (its "data" value as JSON): true with the chosen
// device's name and number. Filled at start-up by the unit that owns the picker.
using TSelectRemoteDeviceProcedure =
    std::function<bool(const std::string& devicesJSON, std::string& deviceName, std::string& techNumber)>;
TSelectRemoteDeviceProcedure& SelectRemoteDeviceProcedure();

// Reads another copy's LIST answer into what its caller keeps, or raises the caller's error.
using TDevicesListCheck = std::function<std::string(const std::string& answer)>;
// One LIST request to the host and port of Settings (with their time-outs) on a worker thread,
// behind a progress window over Owner, captioned with the host and showing Label, with Cancel;
// the program's events and main-thread queue keep running. False on Cancel (the request then
// ends by its own time-outs). Raises LinkError when the exchange fails and what Check raises;
// Data is what Check returns.
bool RequestDevicesList(QWidget* owner, const std::string& label, const TCommunicationTerminalKivEthernet& settings,
                        const TResourceString& linkError, const TDevicesListCheck& check, std::string& data);
// The other copy's device list ("data" of its LIST answer, serialised), fetched behind a progress
// window over Owner's window (the main window when none). Raises the frame's connection, list or
// JSON error, or EAbort on Cancel.
std::string RetrieveDevicesListJSONString(const TCommunicationTerminalKivEthernet& settings, QWidget* owner = nullptr);

class TCommunicationTerminalKivEthernetSettingsFrame
    : public TTerminalSettingsFrame<TCommunicationTerminalKivEthernet> {
    Q_OBJECT
public:
    explicit TCommunicationTerminalKivEthernetSettingsFrame(QWidget* owner);

    // Also keeps the host for the next new frame.
    void SetSettings(TCommunicationTerminal& terminal) override;
    bool ValidateSettings() override;

    void DevicesListSpeedButtonClick();

    QLabel* HostLabel = nullptr;
    QLineEdit* HostEdit = nullptr;
    QToolButton* DevicesListSpeedButton = nullptr;
    QLabel* PortLabel = nullptr;
    QSpinBox* PortSpinBox = nullptr;
    QLabel* RemoteTechNumberLabel = nullptr;
    QLineEdit* RemoteTechNumberEdit = nullptr;
    QLabel* TechNumberExistsHintLabel = nullptr;

    std::string FDeviceName;
    TRestrictedTechNumbers FRestrictedTechNumbers;
    std::function<void()> FHostEnteredProcedure;

private:
    void Read(const TCommunicationTerminalKivEthernet& kiv) override;
    void Write(TCommunicationTerminalKivEthernet& kiv) override;
    void LoadRestrictions(const TCommunicationTerminalClass& terminalClass,
                          const ICommunicationTerminalSettingsFrameHelper* helper) override;
    void DropOwn(const TCommunicationTerminalKivEthernet& kiv) override;
    void UpdateMarks() override;
};

class TCommunicationTerminalKivMQTTSettingsFrame : public TTerminalSettingsFrame<TCommunicationTerminalKivMQTT> {
    Q_OBJECT
public:
    explicit TCommunicationTerminalKivMQTTSettingsFrame(QWidget* owner);

    // Also keeps the broker for the next new frame.
    void SetSettings(TCommunicationTerminal& terminal) override;
    void AdjustForMultiple() override;
    bool ValidateSettings() override;

    void DevicesListSpeedButtonClick();
    // The retained device publications of the broker shown, collected in the background; then
    // Callback on the main thread with what was collected, also after Cancel (Cancelled set). A
    // broker that does not take the connection within the client's connect time-out ends it with
    // a message instead.
    void RetrieveDevicesJSONStrings(std::function<void(const std::vector<std::string>& texts, bool cancelled)> callback);
    // Offers the rows of the texts, under a title that says when the list was cancelled; a chosen
    // row fills the name and the number. A cancelled list without rows says so instead.
    void DevicesRetrieved(const std::vector<std::string>& texts, bool cancelled = false);

    TMQTTBrokerSettingsFrame* MQTTBrokerSettingsFrame = nullptr;
    QWidget* TechNumberLayout = nullptr;
    QLabel* TechNumberLabel = nullptr;
    QLineEdit* TechNumberEdit = nullptr;
    QToolButton* DevicesListSpeedButton = nullptr;
    QLabel* TechNumberExistsHintLabel = nullptr;
    QLabel* TopicFilterLabel = nullptr;
    QLineEdit* TopicFilterEdit = nullptr;

    std::string FDeviceName;
    TRestrictedTechNumbers FRestrictedTechNumbers;
    std::function<void()> FHostEnteredProcedure;

private:
    void Read(const TCommunicationTerminalKivMQTT& kiv) override;
    void Write(TCommunicationTerminalKivMQTT& kiv) override;
    void LoadRestrictions(const TCommunicationTerminalClass& terminalClass,
                          const ICommunicationTerminalSettingsFrameHelper* helper) override;
    void DropOwn(const TCommunicationTerminalKivMQTT& kiv) override;
    void UpdateMarks() override;
};

// The name of the remote device picked from the other copy's list in Frame, one of the two
// frames above; empty for any other frame or when nothing was picked.
std::string PickedRemoteDeviceName(const QWidget* frame);

// Registers both frames with their terminal classes.
void RegisterKivSettingsFrames();

}  // namespace varno
