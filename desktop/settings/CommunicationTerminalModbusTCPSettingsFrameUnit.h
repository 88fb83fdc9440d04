// The settings frame of the Modbus TCP terminal: host, port and unit identifier, marked together
// while another device uses that identifier on that host and port.
#pragma once

#include <QWidget>

#include "desktop/settings/CommunicationTerminalSettingsFrameUnit.h"
#include "settings/TerminalRestrictionsUnit.h"

class QLabel;
class QLineEdit;
class QSpinBox;

namespace varno {

class TCommunicationTerminalModbusTCPSettingsFrame : public QWidget, public ICommunicationTerminalSettingsFrame {
    Q_OBJECT
public:
    explicit TCommunicationTerminalModbusTCPSettingsFrame(QWidget* owner);

    void GetSettings(const TCommunicationTerminal& terminal) override;
    void SetSettings(TCommunicationTerminal& terminal) override;
    void ApplyRestrictions(const TCommunicationTerminalClass& terminalClass,
                           const ICommunicationTerminalSettingsFrameHelper* helper) override;
    void ApplyRestrictions(const TCommunicationTerminal& terminal,
                           const ICommunicationTerminalSettingsFrameHelper* helper) override;
    void AdjustForMultiple() override;

    QLineEdit* HostEdit;
    QSpinBox* PortSpinBox;
    QSpinBox* IdentifierSpinBox;
    QLabel* IdentifierExistsHintLabel;

private:
    void UpdateMarks();

    TRestrictedValues<std::string> FRestrictedIdentifiers;
    QLabel* FIdentifierLabel;
};

void RegisterCommunicationTerminalModbusTCPSettingsFrame();

}  // namespace varno
