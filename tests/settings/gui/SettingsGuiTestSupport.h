// What the settings dialog tests share: a device list stand-in that answers which values other
// devices use, the grid selection dialog answered by a script, and screenshots of frames.
#pragma once

#include <QDialog>
#include <QTableWidget>

#include <functional>
#include <string>
#include <vector>

#include "frames/CommunicationTerminalSettingsFrameHelperUnit.h"
#include "tests/shell/gui/GuiTestSupport.h"

namespace varno::test {

class TTestTerminalHelper : public ICommunicationTerminalSettingsFrameHelper {
public:
    TStringIntegersPairs VarnoCOMAddresses, ModbusCOMIdentifiers, ModbusTCPIdentifiers;
    std::vector<std::string> USBTechNumbers, UDPHosts, WiFiHosts, PassiveJSONTechNumbers;
    TGUIDIntegersPairs KivInternalAddresses;

    TStringIntegersPairs TCommunicationTerminalVarnoCOM_RestrictedAddresses() const override { return VarnoCOMAddresses; }
    std::vector<std::string> TCommunicationTerminalVarnoUSB_RestrictedTechNumbers() const override { return USBTechNumbers; }
    std::vector<std::string> TCommunicationTerminalVarnoUDP_RestrictedHosts() const override { return UDPHosts; }
    std::vector<std::string> TCommunicationTerminalVarnoWiFi_RestrictedHosts() const override { return WiFiHosts; }
    std::vector<std::string> TCommunicationTerminalVarnoBLE_RestrictedTechNumbers() const override { return {}; }
    TStringIntegersPairs TCommunicationTerminalModbusCOM_RestrictedIdentifiers() const override {
        return ModbusCOMIdentifiers;
    }
    TStringIntegersPairs TCommunicationTerminalModbusTCP_RestrictedIdentifiers() const override {
        return ModbusTCPIdentifiers;
    }
    TGUIDIntegersPairs TCommunicationTerminalKivInternal_RestrictedAddresses() const override {
        return KivInternalAddresses;
    }
    TStringStringsPairs TCommunicationTerminalKivEthernet_RestrictedTechNumbers() const override { return {}; }
    TStringStringsPairs TCommunicationTerminalKivMQTT_RestrictedTechNumbers() const override { return {}; }
    std::vector<std::string> TCommunicationTerminalVarnoPassiveJSONWiFi_RestrictedTechNumbers() const override {
        return PassiveJSONTechNumbers;
    }
};

// Answers a grid selection dialog: Rows receives its cells (and Caption its title), then Row is
// chosen (-1: Cancel).
TDialogScript::TAnswer ChooseGridRow(int row, std::vector<std::vector<std::string>>* rows = nullptr,
                                     std::string* caption = nullptr);

// Saves a picture of the widget under the suite's screenshot folder.
void SaveScreenshot(QWidget& widget, const std::string& name);

// The ARGB text colour of a control found by name below Root.
uint32_t ControlTextColor(QWidget& root, const char* name);

}  // namespace varno::test
