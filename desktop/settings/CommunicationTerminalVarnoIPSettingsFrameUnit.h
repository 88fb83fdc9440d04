// The settings frame of the instrument protocol over UDP (port 1337) and Wi-Fi (port 502): the
// host, and the search for instruments by a UDP broadcast.
#pragma once

#include <QWidget>

#include "desktop/settings/CommunicationTerminalSettingsFrameUnit.h"
#include "settings/TerminalRestrictionsUnit.h"

class QLabel;
class QLineEdit;
class QSpinBox;

namespace varno {

class TCommunicationTerminalVarnoIPSettingsFrame : public QWidget, public ICommunicationTerminalSettingsFrame {
    Q_OBJECT
public:
    TCommunicationTerminalVarnoIPSettingsFrame(QWidget* owner, const TCommunicationTerminalClass& terminalClass);

    void GetSettings(const TCommunicationTerminal& terminal) override;
    void SetSettings(TCommunicationTerminal& terminal) override;
    void ApplyRestrictions(const TCommunicationTerminalClass& terminalClass,
                           const ICommunicationTerminalSettingsFrameHelper* helper) override;
    void ApplyRestrictions(const TCommunicationTerminal& terminal,
                           const ICommunicationTerminalSettingsFrameHelper* helper) override;
    void AdjustForMultiple() override;
    bool FindDevicesProcedurePresent(const TCommunicationTerminalClass& terminalClass) override;
    void FindDevices(const TFoundDeviceSelectedEvent& onFound) override;

    QLineEdit* HostEdit;
    QSpinBox* PortSpinBox;
    QLabel* HostExistsHintLabel;

private:
    bool IsUDP() const;
    void HostEditChangeTracking();

    const TCommunicationTerminalClass* FCommunicationTerminalClass;
    TRestrictedTexts FRestrictedUDPHosts;
    TRestrictedTexts FRestrictedWiFiHosts;
    bool FMultiple = false;
};

void RegisterCommunicationTerminalVarnoIPSettingsFrame();

}  // namespace varno
