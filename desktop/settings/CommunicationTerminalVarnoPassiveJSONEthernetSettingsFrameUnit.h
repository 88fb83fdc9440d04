// The settings frame of instruments that push JSON to the program's receiver (port 16445): the
// technological number, whether only the latest record counts, and the list of the instruments
// the receiver has heard (buffered, or by listening until the user stops it).
#pragma once

#include <QWidget>

#include "desktop/settings/TerminalSettingsWidgetsUnit.h"
#include "exchange/relay/CommunicationTerminalVarnoPassiveJSONUnit.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace varno {

class TCommunicationTerminalVarnoPassiveJSONEthernetSettingsFrame
    : public TTerminalSettingsFrame<TCommunicationTerminalVarnoPassiveJSON> {
    Q_OBJECT
public:
    explicit TCommunicationTerminalVarnoPassiveJSONEthernetSettingsFrame(QWidget* owner);

    bool FindDevicesProcedurePresent(const TCommunicationTerminalClass&) override { return true; }
    void FindDevices(const TFoundDeviceSelectedEvent& onFound) override;

    QSpinBox* PortSpinBox;
    QLineEdit* TechNumberEdit;
    QLabel* TechNumberExistsHintLabel;
    QCheckBox* KeepOnlyLastDataCheckBox;

private:
    void Read(const TCommunicationTerminalVarnoPassiveJSON& json) override;
    void Write(TCommunicationTerminalVarnoPassiveJSON& json) override;
    void LoadRestrictions(const TCommunicationTerminalClass& terminalClass,
                          const ICommunicationTerminalSettingsFrameHelper* helper) override;
    void DropOwn(const TCommunicationTerminalVarnoPassiveJSON& json) override;
    void UpdateMarks() override;
    void ShowBufferedDevices(const TFoundDeviceSelectedEvent& onFound);

    TRestrictedTexts FRestrictedTechNumbers;
};

void RegisterCommunicationTerminalVarnoPassiveJSONEthernetSettingsFrame();

}  // namespace varno
