// The settings frame of a device that takes the packets of one client of another device acting
// as a data source (a radio receiver): the data source, the client address and whether only the
// latest data counts; a button lists the clients the source hears.
#pragma once

#include <QWidget>

#include "core/GUIDUnit.h"
#include "desktop/settings/TerminalSettingsWidgetsUnit.h"
#include "model/CommunicationTerminalKivInternalUnit.h"
#include "settings/TerminalRestrictionsUnit.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace varno {

class TDevice;

class TCommunicationTerminalKivInternalSettingsFrame
    : public TTerminalSettingsFrame<TCommunicationTerminalKivInternal> {
    Q_OBJECT
public:
    explicit TCommunicationTerminalKivInternalSettingsFrame(QWidget* owner);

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
    void Read(const TCommunicationTerminalKivInternal& internal) override;
    void Write(TCommunicationTerminalKivInternal& internal) override;
    void LoadRestrictions(const TCommunicationTerminalClass& terminalClass,
                          const ICommunicationTerminalSettingsFrameHelper* helper) override;
    void DropOwn(const TCommunicationTerminalKivInternal& internal) override;
    void UpdateMarks() override;
    void DataSourceButtonClick();
    void DevicesOnAirSpeedButtonClick();

    TRestrictedValues<TGUID> FRestrictedAddresses;
    // The button's attached object: a device of the program's list, looked up again by GUID.
    TDevice* FDataSource = nullptr;
};

void RegisterCommunicationTerminalKivInternalSettingsFrame();

}  // namespace varno
