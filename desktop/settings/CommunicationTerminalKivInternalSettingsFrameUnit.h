// The settings frame of a device that takes the packets of one client of another device acting
// as a data source (a radio receiver): the data source, the client address and whether only the
// latest data counts; a button lists the clients the source hears.
#pragma once

#include <QPointer>
#include <QWidget>

#include "core/GUIDUnit.h"
#include "desktop/settings/CommunicationTerminalSettingsFrameUnit.h"
#include "settings/TerminalRestrictionsUnit.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace varno {

class TDevice;

class TCommunicationTerminalKivInternalSettingsFrame : public QWidget, public ICommunicationTerminalSettingsFrame {
    Q_OBJECT
public:
    explicit TCommunicationTerminalKivInternalSettingsFrame(QWidget* owner);

    void GetSettings(const TCommunicationTerminal& terminal) override;
    void SetSettings(TCommunicationTerminal& terminal) override;
    void ApplyRestrictions(const TCommunicationTerminalClass& terminalClass,
                           const ICommunicationTerminalSettingsFrameHelper* helper) override;
    void ApplyRestrictions(const TCommunicationTerminal& terminal,
                           const ICommunicationTerminalSettingsFrameHelper* helper) override;
    void AdjustForMultiple() override;
    void OnIdle(QObject* sender, bool& done) override;
    bool ValidateSettings() override;

    // The device the button shows (what choosing it in the selection dialog does); nullptr empties it.
    void AttachDataSource(TDevice* device);
    TDevice* AttachedDataSource() const { return FDataSource; }

    QPushButton* DataSourceButton;
    QToolButton* DevicesOnAirSpeedButton;
    QSpinBox* ClientAddressSpinBox;
    QCheckBox* KeepOnlyLastDataCheckBox;
    QLabel* AddressRestrictedHintLabel;

private:
    void DataSourceButtonClick();
    void DevicesOnAirSpeedButtonClick();
    void UpdateMarks();

    TRestrictedValues<TGUID> FRestrictedAddresses;
    // The button's attached object: a device of the program's list, looked up again by GUID.
    TDevice* FDataSource = nullptr;
    QLabel* FClientAddressLabel;
};

void RegisterCommunicationTerminalKivInternalSettingsFrame();

}  // namespace varno
