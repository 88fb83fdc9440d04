// The settings frames of the instrument protocol over USB (with the search for plugged-in
// instruments) and over Bluetooth LE (with the standing pairing warning): the technological
// number.
#pragma once

#include <QWidget>

#include "desktop/settings/CommunicationTerminalSettingsFrameUnit.h"
#include "desktop/settings/TerminalSettingsWidgetsUnit.h"

class QLabel;
class QLineEdit;

namespace varno {

class TCommunicationTerminalVarnoUSBSettingsFrame : public QWidget, public ICommunicationTerminalSettingsFrame {
    Q_OBJECT
public:
    explicit TCommunicationTerminalVarnoUSBSettingsFrame(QWidget* owner);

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

    QLineEdit* TechNumberEdit;
    QLabel* TechNumberExistsHintLabel;

protected:
    TCommunicationTerminalVarnoUSBSettingsFrame(QWidget* owner, const char* objectName);
    // The number of a terminal of the frame's own kind; false for other terminals.
    virtual bool OwnTechNumber(const TCommunicationTerminal& terminal, std::string*& techNumber) const;
    virtual std::vector<std::string> UsedTechNumbers(const ICommunicationTerminalSettingsFrameHelper& helper) const;
    void UpdateMarks();

    TRestrictedTexts FRestrictedTechNumbers;
    TTechNumberField FTechNumber;
};

class TCommunicationTerminalVarnoBLESettingsFrame : public TCommunicationTerminalVarnoUSBSettingsFrame {
    Q_OBJECT
public:
    explicit TCommunicationTerminalVarnoBLESettingsFrame(QWidget* owner);

    void AdjustForMultiple() override;
    bool FindDevicesProcedurePresent(const TCommunicationTerminalClass&) override { return false; }
    void FindDevices(const TFoundDeviceSelectedEvent&) override {}

    QLabel* DeviceNotPairedWarningLabel;

protected:
    bool OwnTechNumber(const TCommunicationTerminal& terminal, std::string*& techNumber) const override;
    std::vector<std::string> UsedTechNumbers(const ICommunicationTerminalSettingsFrameHelper& helper) const override;
};

void RegisterCommunicationTerminalVarnoUSBSettingsFrames();

}  // namespace varno
