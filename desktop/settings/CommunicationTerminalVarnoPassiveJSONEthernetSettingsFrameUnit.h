// The settings frame of instruments that push JSON to the program's receiver (port 16445): the
// technological number, whether only the latest record counts, and the list of the instruments
// the receiver has heard (buffered, or by listening until the user stops it).
#pragma once

#include <QWidget>

#include "desktop/settings/CommunicationTerminalSettingsFrameUnit.h"
#include "desktop/settings/TerminalSettingsWidgetsUnit.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace varno {

class TCommunicationTerminalVarnoPassiveJSONEthernetSettingsFrame : public QWidget,
                                                                    public ICommunicationTerminalSettingsFrame {
    Q_OBJECT
public:
    explicit TCommunicationTerminalVarnoPassiveJSONEthernetSettingsFrame(QWidget* owner);

    void GetSettings(const TCommunicationTerminal& terminal) override;
    void SetSettings(TCommunicationTerminal& terminal) override;
    void ApplyRestrictions(const TCommunicationTerminalClass& terminalClass,
                           const ICommunicationTerminalSettingsFrameHelper* helper) override;
    void ApplyRestrictions(const TCommunicationTerminal& terminal,
                           const ICommunicationTerminalSettingsFrameHelper* helper) override;
    void AdjustForMultiple() override;
    bool FindDevicesProcedurePresent(const TCommunicationTerminalClass&) override { return true; }
    void FindDevices(const TFoundDeviceSelectedEvent& onFound) override;
    bool ValidateSettings() override;

    QSpinBox* PortSpinBox;
    QLineEdit* TechNumberEdit;
    QLabel* TechNumberExistsHintLabel;
    QCheckBox* KeepOnlyLastDataCheckBox;

private:
    void UpdateMarks();
    void ShowBufferedDevices(const TFoundDeviceSelectedEvent& onFound);

    TRestrictedTexts FRestrictedTechNumbers;
    TTechNumberField FTechNumber;
};

void RegisterCommunicationTerminalVarnoPassiveJSONEthernetSettingsFrame();

}  // namespace varno
