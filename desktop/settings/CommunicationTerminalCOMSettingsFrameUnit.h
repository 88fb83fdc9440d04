// The settings frame of the serial-port terminals: the instrument protocol (with the search for
// instruments on a port) and Modbus RTU and ASCII (with parity, data and stop bits).
#pragma once

#include "desktop/settings/TerminalSettingsWidgetsUnit.h"
#include "settings/SerialPortsUnit.h"
#include "settings/TerminalRestrictionsUnit.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QToolButton;

namespace varno {

RESOURCESTRING(_RSParityNone, "Отсутствует");
RESOURCESTRING(_RSParityEven, "Чётное количество");
RESOURCESTRING(_RSParityOdd, "Нечётное количество");

class TCommunicationTerminalCOMSettingsFrame : public TTerminalSettingsFrameBase {
    Q_OBJECT
public:
    TCommunicationTerminalCOMSettingsFrame(QWidget* owner, const TCommunicationTerminalClass& terminalClass);

    void GetSettings(const TCommunicationTerminal& terminal) override;
    void SetSettings(TCommunicationTerminal& terminal) override;
    bool FindDevicesProcedurePresent(const TCommunicationTerminalClass& terminalClass) override;
    void FindDevices(const TFoundDeviceSelectedEvent& onFound) override;
    bool ValidateSettings() override;

    // Where the port list is looked for (tests use folders of their own).
    TSerialPortRoots PortRoots;

    QLineEdit* LinuxPortEdit;
    QToolButton* LinuxFindCOMPortsSpeedButton;
    QComboBox* SpeedComboBox;
    QSpinBox* AddressSpinBox;
    QComboBox* ParityComboBox;
    QSpinBox* DataBitsSpinBox;
    QSpinBox* StopBitsSpinBox;
    QLabel* AddressExistsHintLabel;

private:
    bool IsModbusClass() const;
    void ShowModbusControls(bool visible);
    void LoadRestrictions(const TCommunicationTerminalClass& terminalClass,
                          const ICommunicationTerminalSettingsFrameHelper* helper) override;
    void DropOwnRestriction(const TCommunicationTerminal& terminal) override;
    void UpdateMarks() override;
    void LinuxPortEditChangeTracking();
    void LinuxFindCOMPortsSpeedButtonClick();
    uint32_t SelectedSpeed() const;

    const TCommunicationTerminalClass* FCommunicationTerminalClass;
    TRestrictedValues<std::string> FRestrictedVarnoAddresses;
    TRestrictedValues<std::string> FRestrictedModbusIdentifiers;
    std::vector<QWidget*> FModbusControls;
};

void RegisterCommunicationTerminalCOMSettingsFrame();

}  // namespace varno
