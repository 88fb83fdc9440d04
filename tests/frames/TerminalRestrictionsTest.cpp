// What the terminal settings frames learn of the terminals devices already use, over every device
// of the program; and a window file that names one device twice.
#include <gtest/gtest.h>

#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "exchange/modbus/CommunicationTerminalModbusUnit.h"
#include "exchange/relay/CommunicationTerminalVarnoPassiveJSONUnit.h"
#include "exchange/remote/CommunicationTerminalKivEthernetUnit.h"
#include "exchange/remote/CommunicationTerminalKivMQTTUnit.h"
#include "model/CommunicationTerminalKivInternalUnit.h"
#include "tests/services/ServicesTestSupport.h"

namespace varno::test {
namespace {

// Each test puts devices with chosen terminals into the program, then compares the window's
// answers with ==, so grouping and order are checked along with the values.
class TerminalRestrictionsTest : public TServicesTest {
protected:
    // The device holds the terminal through a shared pointer, so the returned raw pointer stays
    // good while the device keeps that terminal. A fresh GUID tells the devices apart although
    // they share one tech number. Fields the test doesn't set keep the defaults of T.
    template <typename T>
    T* On(const std::string& name) {
        auto* device = AddDevice(TGUID::Create().ToString(), name, "10000000");
        auto terminal = std::make_shared<T>();
        device->CommunicationTerminal = terminal;
        return terminal.get();
    }
    // The window is added at the first call and reused afterwards, so several questions in one
    // test go to the same frame.
    TDevicesTreeFrame& Window() {
        if (!FWindow) FWindow = AddWindow("Цех");
        return *FWindow;
    }
    TDevicesTreeFrame* FWindow = nullptr;
};

TEST_F(TerminalRestrictionsTest, SerialAddressesAreGroupedByPort) {
    auto* a = On<TCommunicationTerminalVarnoCOM>("A");
    a->Port = "/dev/ttyUSB0";
    a->Address = 1;
    // This device is given no terminal and stands between A and B: collecting the addresses has to
    // pass over it without adding an entry.
    AddDevice(TGUID::Create().ToString(), "без интерфейса", "10000001");
    auto* b = On<TCommunicationTerminalVarnoCOM>("B");
    b->Port = "/dev/ttyUSB1";
    b->Address = 1;
    auto* c = On<TCommunicationTerminalVarnoCOM>("C");
    c->Port = "/dev/ttyUSB0";
    c->Address = 2;
    // Device C joins the entry that A opened, which gives {1, 2} for ttyUSB0. Address 1 also
    // appears under ttyUSB1, because an address is taken only on its own port.
    const TStringIntegersPairs expected{{"/dev/ttyUSB0", {1, 2}}, {"/dev/ttyUSB1", {1}}};
    EXPECT_EQ(Window().TCommunicationTerminalVarnoCOM_RestrictedAddresses(), expected);
    // Devices in no window count as well: the answers are the program's.
    TCommunicationTerminalRestrictions alone;
    EXPECT_EQ(alone.TCommunicationTerminalVarnoCOM_RestrictedAddresses(), expected);
}

TEST_F(TerminalRestrictionsTest, ModbusRTUAndASCIIShareTheirPort) {
    auto* rtu = On<TCommunicationTerminalModbusRTU>("RTU");
    rtu->Port = "/dev/ttyS0";
    rtu->SlaveID = 5;
    auto* ascii = On<TCommunicationTerminalModbusASCII>("ASCII");
    ascii->Port = "/dev/ttyS0";
    ascii->SlaveID = 5;
    auto* tcp = On<TCommunicationTerminalModbusTCP>("TCP");
    tcp->Host = "10.0.0.7";
    tcp->Port = 502;
    tcp->UnitID = 3;
    // Both slaves have ID 5 on one port and both are listed: there is one number per device, and
    // duplicates are not merged.
    EXPECT_EQ(Window().TCommunicationTerminalModbusCOM_RestrictedIdentifiers(),
              (TStringIntegersPairs{{"/dev/ttyS0", {5, 5}}}));
    // The TCP key joins host and port, so the same unit ID behind another port would fall under
    // another key.
    EXPECT_EQ(Window().TCommunicationTerminalModbusTCP_RestrictedIdentifiers(),
              (TStringIntegersPairs{{"10.0.0.7:502", {3}}}));
}

TEST_F(TerminalRestrictionsTest, ListsAndKeysOfTheOtherKinds) {
    On<TCommunicationTerminalVarnoUSB>("USB")->TechNumber = "00000011";
    // The BLE terminal has a tech number like the USB one, yet its list is expected to stay empty
    // below.
    auto* ble = On<TCommunicationTerminalVarnoBLE>("BLE");
    ble->TechNumber = "00000012";
    auto* udp = On<TCommunicationTerminalVarnoUDP>("UDP");
    // No port is set here, so the 1337 in the expected text comes from the terminal's own default;
    // the WiFi case sets 8080 to show that a given port is used.
    udp->Host = "192.168.1.5";
    auto* wifi = On<TCommunicationTerminalVarnoWiFi>("WiFi");
    wifi->Host = "192.168.1.6";
    wifi->Port = 8080;
    On<TCommunicationTerminalVarnoPassiveJSON>("JSON")->TechNumber = "00000013";
    const TGUID source = TGUID::Create();
    // Two devices with the same data source must end up in one pair, with their addresses in
    // device order: {4, 7}.
    for (int32_t address : {4, 7}) {
        auto* internal = On<TCommunicationTerminalKivInternal>("client");
        internal->DataSource = source;
        internal->ClientAddress = address;
    }
    auto* ethernet = On<TCommunicationTerminalKivEthernet>("remote");
    ethernet->Host = "kiv.local";
    ethernet->TechNumber = "00000014";

    TDevicesTreeFrame& w = Window();
    EXPECT_EQ(w.TCommunicationTerminalVarnoUSB_RestrictedTechNumbers(), std::vector<std::string>{"00000011"});
    EXPECT_TRUE(w.TCommunicationTerminalVarnoBLE_RestrictedTechNumbers().empty());
    EXPECT_EQ(w.TCommunicationTerminalVarnoUDP_RestrictedHosts(),
              std::vector<std::string>{"192.168.1.5:1337"});
    EXPECT_EQ(w.TCommunicationTerminalVarnoWiFi_RestrictedHosts(),
              std::vector<std::string>{"192.168.1.6:8080"});
    EXPECT_EQ(w.TCommunicationTerminalVarnoPassiveJSONWiFi_RestrictedTechNumbers(),
              std::vector<std::string>{"00000013"});
    EXPECT_EQ(w.TCommunicationTerminalKivInternal_RestrictedAddresses(),
              (TGUIDIntegersPairs{{source, {4, 7}}}));
    EXPECT_EQ(w.TCommunicationTerminalKivEthernet_RestrictedTechNumbers(),
              (TStringStringsPairs{{"kiv.local:15445", {"00000014"}}}));
}

TEST_F(TerminalRestrictionsTest, MQTTDevicesWithOtherCredentialsGetOtherKeys) {
    // All three devices have the same broker and tech number, and only the user differs. The two
    // "kiv" devices share a key and give two equal numbers; "guest" gets a pair of its own.
    for (const char* user : {"kiv", "kiv", "guest"}) {
        auto* mqtt = On<TCommunicationTerminalKivMQTT>("remote");
        mqtt->Host = "broker";
        mqtt->Username = user;
        mqtt->Password = "s3cret";
        mqtt->TechNumber = "00000020";
    }
    const auto pairs = Window().TCommunicationTerminalKivMQTT_RestrictedTechNumbers();
    // The size is asserted, not just expected, since the lines below index both pairs.
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].first, KivMQTTRestrictionKey("broker", 1883, "kiv", "s3cret"));
    EXPECT_EQ(pairs[0].second, (std::vector<std::string>{"00000020", "00000020"}));
    EXPECT_EQ(pairs[1].second, (std::vector<std::string>{"00000020"}));
}

TEST_F(TerminalRestrictionsTest, AWindowFileNamingADeviceTwiceShowsItOnce) {
    auto* device = AddDevice("{D0000001-0000-4000-8000-000000000001}", "Котёл", "00012345");
    device->AddChannel("Канал 1");
    // The second device section writes the GUID with a small "d", so duplicates have to be found
    // by GUID value and not by text. The two node sections also name this one device, with
    // opposite Expanded values.
    FFolder.WriteFile("tree.ini",
                      "[AttachableFrame]\nGUID={E0000001-0000-4000-8000-000000000001}\nCaption=Склад\n"
                      "[Device0]\nGUID={D0000001-0000-4000-8000-000000000001}\n"
                      "[Device1]\nGUID={d0000001-0000-4000-8000-000000000001}\n"
                      "[Node0]\nGUID={D0000001-0000-4000-8000-000000000001}\nExpanded=1\n"
                      "[Node1]\nGUID={D0000001-0000-4000-8000-000000000001}\nExpanded=0\n");
    TDevicesTreeFrame window(true);
    window.LoadDevicesTree(FFolder.File("tree.ini"));
    ASSERT_EQ(window.AllDevicesNode().Count(), 1);
    EXPECT_EQ(window.AllDevicesNode().Items(0)->Count(), 1);
    // The window must also be registered with the device only once, which the node count alone
    // would not show.
    EXPECT_EQ(std::count(device->VisualDelegates.begin(), device->VisualDelegates.end(), &window), 1);
}

}  // namespace
}  // namespace varno::test
