// The settings frame of the Modbus TCP terminal: host, port and unit identifier, marked together
// while another device uses that identifier on that host and port.
#pragma once

#include <QWidget>

#include "desktop/settings/TerminalSettingsWidgetsUnit.h"
#include "exchange/modbus/CommunicationTerminalModbusUnit.h"
#include "settings/TerminalRestrictionsUnit.h"

class QLabel;
class QLineEdit;
class QSpinBox;

namespace varno {

class TCommunicationTerminalModbusTCPSettingsFrame : public TTerminalSettingsFrame<TCommunicationTerminalModbusTCP> {
    Q_OBJECT
public:
    explicit TCommunicationTerminalModbusTCPSettingsFrame(QWidget* owner);

    QLineEdit* HostEdit;
    QSpinBox* PortSpinBox;
    QSpinBox* IdentifierSpinBox;
    QLabel* IdentifierExistsHintLabel;

private:
    void Read(const TCommunicationTerminalModbusTCP& tcp) override;
    void Write(TCommunicationTerminalModbusTCP& tcp) override;
    void LoadRestrictions(const TCommunicationTerminalClass& terminalClass,
                          const ICommunicationTerminalSettingsFrameHelper* helper) override;
    void DropOwn(const TCommunicationTerminalModbusTCP& tcp) override;
    void UpdateMarks() override;

    TRestrictedValues<std::string> FRestrictedIdentifiers;
};

void RegisterCommunicationTerminalModbusTCPSettingsFrame();

}  // namespace varno
