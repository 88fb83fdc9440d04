// The settings frames of the instrument protocol over USB (with the search for plugged-in
// instruments) and over Bluetooth LE (with the standing pairing warning): the technological
// number.
#pragma once

#include "desktop/settings/TerminalSettingsWidgetsUnit.h"

class QLabel;
class QLineEdit;

namespace varno {

class TCommunicationTerminalVarnoUSBSettingsFrame : public TTerminalSettingsFrameBase {
    Q_OBJECT
public:
    explicit TCommunicationTerminalVarnoUSBSettingsFrame(QWidget* owner);

    void GetSettings(const TCommunicationTerminal& terminal) override;
    void SetSettings(TCommunicationTerminal& terminal) override;
    bool FindDevicesProcedurePresent(const TCommunicationTerminalClass&) override { return true; }
    void FindDevices(const TFoundDeviceSelectedEvent& onFound) override;

    QLineEdit* TechNumberEdit;
    QLabel* TechNumberExistsHintLabel;

protected:
    TCommunicationTerminalVarnoUSBSettingsFrame(QWidget* owner, const char* objectName);
    // The number of a terminal of the frame's own kind; false for other terminals.
    virtual bool OwnTechNumber(const TCommunicationTerminal& terminal, std::string*& techNumber) const;
    virtual std::vector<std::string> UsedTechNumbers(const ICommunicationTerminalSettingsFrameHelper& helper) const;

private:
    void LoadRestrictions(const TCommunicationTerminalClass& terminalClass,
                          const ICommunicationTerminalSettingsFrameHelper* helper) override;
    void DropOwnRestriction(const TCommunicationTerminal& terminal) override;
    void UpdateMarks() override;

    TRestrictedTexts FRestrictedTechNumbers;
};

class TCommunicationTerminalVarnoBLESettingsFrame : public TCommunicationTerminalVarnoUSBSettingsFrame {
    Q_OBJECT
public:
    explicit TCommunicationTerminalVarnoBLESettingsFrame(QWidget* owner);

    bool FindDevicesProcedurePresent(const TCommunicationTerminalClass&) override { return false; }
    void FindDevices(const TFoundDeviceSelectedEvent&) override {}

    QLabel* DeviceNotPairedWarningLabel;

protected:
    bool OwnTechNumber(const TCommunicationTerminal& terminal, std::string*& techNumber) const override;
    std::vector<std::string> UsedTechNumbers(const ICommunicationTerminalSettingsFrameHelper& helper) const override;
};

void RegisterCommunicationTerminalVarnoUSBSettingsFrames();

}  // namespace varno
