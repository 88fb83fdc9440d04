// The settings frame of the instrument protocol over UDP (port 1337) and Wi-Fi (port 502): the
// host, and the search for instruments by a UDP broadcast.
#pragma once

#include <QWidget>

#include "desktop/settings/TerminalSettingsWidgetsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "settings/TerminalRestrictionsUnit.h"

class QLabel;
class QLineEdit;
class QSpinBox;

namespace varno {

class TCommunicationTerminalVarnoIPSettingsFrame : public TTerminalSettingsFrame<TCommunicationTerminalVarnoIP> {
    Q_OBJECT
public:
    TCommunicationTerminalVarnoIPSettingsFrame(QWidget* owner, const TCommunicationTerminalClass& terminalClass);

    void AdjustForMultiple() override;
    bool FindDevicesProcedurePresent(const TCommunicationTerminalClass& terminalClass) override;
    void FindDevices(const TFoundDeviceSelectedEvent& onFound) override;

    QLineEdit* HostEdit;
    // Disabled for the user; its value is set from code and still goes into the key that
    // UpdateMarks looks up.
    QSpinBox* PortSpinBox;
    QLabel* HostExistsHintLabel;

private:
    bool IsUDP() const;
    void Read(const TCommunicationTerminalVarnoIP& ip) override;
    void Write(TCommunicationTerminalVarnoIP& ip) override;
    void LoadRestrictions(const TCommunicationTerminalClass& terminalClass,
                          const ICommunicationTerminalSettingsFrameHelper* helper) override;
    // Has to follow LoadRestrictions, which refills the list from scratch.
    void DropOwn(const TCommunicationTerminalVarnoIP& ip) override;
    void UpdateMarks() override;

    // Not owned; compared by address to tell UDP from Wi-Fi.
    const TCommunicationTerminalClass* FCommunicationTerminalClass;
    // Holds host:port keys. The two kinds have separate lists, so an address used by a Wi-Fi
    // terminal is not reported as taken in a UDP frame.
    TRestrictedTexts FRestrictedUDPHosts;
    TRestrictedTexts FRestrictedWiFiHosts;
    // Set by AdjustForMultiple and not reset afterwards; from then on UpdateMarks leaves the
    // colour and the hint alone.
    bool FMultiple = false;
};

void RegisterCommunicationTerminalVarnoIPSettingsFrame();

}  // namespace varno
