// The terminal settings dialog and its per-class frames: classes offered, marks of values other
// devices use, OK following the frames' checks, and what the dialog writes back.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <filesystem>

#include "desktop/settings/CommunicationTerminalCOMSettingsFrameUnit.h"
#include "desktop/settings/CommunicationTerminalSettingsFormUnit.h"
#include "desktop/settings/CommunicationTerminalSettingsFrameUnit.h"
#include "desktop/settings/CommunicationTerminalVarnoIPSettingsFrameUnit.h"
#include "desktop/settings/CommunicationTerminalVarnoUSBSettingsFrameUnit.h"
#include "desktop/settings/TerminalSettingsWidgetsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "exchange/modbus/CommunicationTerminalModbusUnit.h"
#include "exchange/relay/CommunicationTerminalVarnoPassiveJSONUnit.h"
#include "settings/ValueMarksUnit.h"
#include "tests/settings/gui/SettingsGuiTestSupport.h"

namespace varno::test {
namespace {

// Exercises the terminal settings frame on its own and inside its dialog. Dialog tests fill the
// helper with the values devices already use, then call Run, which queues a scripted answer, opens
// the dialog and reports whether it was accepted. The test's body edits the per-class frame in
// between, checking text colours, hints and the state of OK, and afterwards the test inspects the
// terminal pointer. Other tests build the frame directly and never open a dialog.
class CommunicationTerminalSettingsTest : public testing::Test {
protected:
    void SetUp() override {
        GuiApplication();
        FScript = std::make_unique<TDialogScript>();
        // A port of its own name that is a character device, as a serial port is.
        FPort = FFolder.File("ttyX");
        std::filesystem::create_symlink("/dev/null", FPort);
    }
    void TearDown() override {
        // An entry still waiting here means that a dialog the test expected never opened.
        EXPECT_EQ(FScript->Pending(), 0u);
        FScript.reset();
    }
    // Runs the dialog on Terminal; Body sees the form shown and decides OK (true) or Cancel.
    bool Run(std::shared_ptr<TCommunicationTerminal>& terminal, const std::vector<const TCommunicationTerminalClass*>& classes,
             const std::function<bool(TCommunicationTerminalSettingsForm&)>& body) {
        // The answer is queued before the dialog opens, because the call at the end returns only
        // with the dialog's outcome.
        FScript->Add([&](QDialog& dialog) {
            auto* form = dynamic_cast<TCommunicationTerminalSettingsForm*>(&dialog);
            EXPECT_NE(form, nullptr);
            // The cast to int matches the type of result() below; a lambda with a deduced return
            // type needs the same type from every return.
            if (!form) return int(QDialog::Rejected);
            const bool ok = body(*form);
            // Clicking a disabled OK does nothing and would leave the dialog open. A body that
            // asks for OK while it is disabled therefore ends in Cancel, and Run returns false.
            if (ok && form->OKButton->isEnabled()) form->OKButton->click();
            else form->CancelButton->click();
            return form->result();
        });
        return ShowCommunicationTerminalSettings(terminal, classes, &FHelper, false);
    }
    static QWidget& Frame(TCommunicationTerminalSettingsForm& form) {
        QWidget* frame = form.CommunicationTerminalSettingsFrame->VisibleCommunicationTerminalSettingsFrame();
        EXPECT_NE(frame, nullptr);
        return *frame;
    }
    // A missing label counts as not shown. isVisibleTo asks whether the label would be visible if
    // the frame were, so the answer also holds for a frame that was never put on the screen.
    static bool HintShown(QWidget& frame, const char* name) {
        auto* label = frame.findChild<QLabel*>(name);
        return label && label->isVisibleTo(&frame);
    }

    TTempFolder FFolder;
    std::string FPort;
    // Holds the values in use by devices, the edited one included. Tests fill it before the dialog
    // opens, and it is handed over by address.
    TTestTerminalHelper FHelper;
    std::unique_ptr<TDialogScript> FScript;
};

TEST_F(CommunicationTerminalSettingsTest, OffersTheAllowedClassesAndTheSearchOnlyWhereOneExists) {
    TCommunicationTerminalSettingsFrame frame;
    std::vector<const TCommunicationTerminalClass*> changes;
    frame.OnCommunicationTerminalChanged = [&](const TCommunicationTerminalClass* c) { changes.push_back(c); };
    frame.AdjustAvailableCommunicationTerminals(std::vector<const TCommunicationTerminalClass*>{
        &TCommunicationTerminalVarnoCOM::Class(), &TCommunicationTerminalModbusRTU::Class(),
         &TCommunicationTerminalVarnoUSB::Class(), &TCommunicationTerminalVarnoBLE::Class(),
         &TCommunicationTerminal::Class()});
    ASSERT_EQ(frame.CommunicationTerminalComboBox->count(), 5);
    // What a class shows when it is picked and nothing has been typed: Index is its position in
    // the list above, Search the search button, Valid the frame's own check.
    struct TCase {
        int Index;
        bool Search;
        bool Valid;
    } cases[] = {{0, true, false}, {1, false, false}, {2, true, true}, {3, false, true}, {4, false, false}};
    // Validity and search are independent. The serial class at 0 can search but is not valid yet,
    // Bluetooth at 3 is valid without a search, and the base class at 4 has neither.
    for (const auto& c : cases) {
        frame.CommunicationTerminalComboBox->setCurrentIndex(c.Index);
        EXPECT_EQ(frame.FindDevicesSpeedButton->isVisibleTo(&frame), c.Search) << c.Index;
        EXPECT_EQ(frame.ValidateSettings(), c.Valid) << c.Index;
        int shown = 0;
        for (const auto& [terminalClass, perClass] : frame.CommunicationTerminalSettingsFrames())
            if (perClass && perClass->isVisibleTo(&frame)) ++shown;
        // The base class has no settings frame, so index 4 must show none. Elsewhere exactly one
        // may show, which also catches the previous class's frame staying visible after a switch.
        EXPECT_EQ(shown, c.Index == 4 ? 0 : 1) << c.Index;
    }
    // The Modbus serial class shows the line's framing, the instrument protocol does not.
    frame.CommunicationTerminalComboBox->setCurrentIndex(1);
    auto* modbus = frame.VisibleCommunicationTerminalSettingsFrame();
    EXPECT_TRUE(modbus->findChild<QComboBox*>("ParityComboBox")->isVisibleTo(modbus));
    frame.CommunicationTerminalComboBox->setCurrentIndex(0);
    auto* varno = frame.VisibleCommunicationTerminalSettingsFrame();
    EXPECT_FALSE(varno->findChild<QComboBox*>("ParityComboBox")->isVisibleTo(varno));
    // The last switch went back to index 0, so the latest notification must name that class.
    EXPECT_EQ(changes.back(), &TCommunicationTerminalVarnoCOM::Class());

    std::shared_ptr<TCommunicationTerminal> none;
    frame.CommunicationTerminalComboBox->setCurrentIndex(4);
    // The pointer is null on entry; SetSettings has to create an object of the selected class,
    // here the base class.
    frame.SetSettings(none);
    EXPECT_EQ(&none->ClassType(), &TCommunicationTerminal::Class());

    // With no classes there is no selection: the class pointer is null and the settings do not
    // validate.
    TCommunicationTerminalSettingsFrame empty;
    empty.AdjustAvailableCommunicationTerminals(std::vector<const TCommunicationTerminalClass*>{});
    EXPECT_FALSE(empty.ValidateSettings());
    EXPECT_EQ(empty.SelectedCommunicationTerminalClass(), nullptr);
}

TEST_F(CommunicationTerminalSettingsTest, AnAddressAnotherDeviceUsesOnThePortIsMarkedNotRefused) {
    // Both addresses are listed for the port, 5 being the edited terminal's own. So 5 must stay
    // normal although it is in the list, while 7 gets the in-use colour and the hint.
    FHelper.VarnoCOMAddresses = {{FPort, {5, 7}}};
    auto own = std::make_shared<TCommunicationTerminalVarnoCOM>();
    own->Port = FPort;
    own->Speed = 9600;
    own->Address = 5;
    std::shared_ptr<TCommunicationTerminal> terminal = own;
    const bool ok = Run(terminal, {&TCommunicationTerminalVarnoCOM::Class()}, [&](TCommunicationTerminalSettingsForm& form) {
        QWidget& frame = Frame(form);
        auto* address = frame.findChild<QSpinBox*>("AddressSpinBox");
        EXPECT_EQ(address->value(), 5);
        EXPECT_EQ(TextColor(address), CValueMarkNormal);
        EXPECT_FALSE(HintShown(frame, "AddressExistsHintLabel"));
        EXPECT_TRUE(form.OKButton->isEnabled());
        address->setValue(7);
        EXPECT_EQ(TextColor(address), CValueMarkInUse);
        EXPECT_TRUE(HintShown(frame, "AddressExistsHintLabel"));
        EXPECT_EQ(StdStr(frame.findChild<QLabel*>("AddressExistsHintLabel")->text()),
                  "Прибор с таким адресом уже существует на выбранном порту");
        // A used address is a warning only, so OK stays enabled, unlike with the missing port
        // further down.
        EXPECT_TRUE(form.OKButton->isEnabled());
        SaveScreenshot(form, "CommunicationTerminalCOMSettingsFrame");
        // A port that does not exist is red and blocks OK.
        auto* port = frame.findChild<QLineEdit*>("LinuxPortEdit");
        port->setText(QStr(FPort + "-none"));
        EXPECT_EQ(TextColor(port), CValueMarkInvalid);
        EXPECT_FALSE(form.OKButton->isEnabled());
        // The valid port is put back because Run would otherwise find OK disabled, press Cancel
        // and fail the check after it.
        port->setText(QStr(FPort));
        return true;
    });
    ASSERT_TRUE(ok);
    auto* written = dynamic_cast<TCommunicationTerminalVarnoCOM*>(terminal.get());
    ASSERT_NE(written, nullptr);
    // The dialog puts a new object into the pointer and does not edit the old one. The own pointer
    // keeps the old object alive, so its address cannot be reused and the comparison is sound.
    EXPECT_NE(written, own.get());
    EXPECT_EQ(written->Port, FPort);
    EXPECT_EQ(written->Speed, 9600u);
    EXPECT_EQ(written->Address, 7);
}

TEST_F(CommunicationTerminalSettingsTest, ModbusSerialFramingIsWrittenBack) {
    FHelper.ModbusCOMIdentifiers = {{FPort, {3}}};
    auto own = std::make_shared<TCommunicationTerminalModbusASCII>();
    own->Port = FPort;
    own->Speed = 19200;
    own->SlaveID = 3;
    own->Parity = TModbusParity::Odd;
    own->DataBits = TModbusDataBits::Seven;
    own->StopBits = TModbusStopBits::Two;
    std::shared_ptr<TCommunicationTerminal> terminal = own;
    // Two classes are offered and the body never picks one, so the dialog has to select the ASCII
    // class from the terminal it was given. The cast after the call fails if it does not.
    ASSERT_TRUE(Run(terminal, {&TCommunicationTerminalModbusRTU::Class(), &TCommunicationTerminalModbusASCII::Class()},
                    [&](TCommunicationTerminalSettingsForm& form) {
                        QWidget& frame = Frame(form);
                        auto* address = frame.findChild<QSpinBox*>("AddressSpinBox");
                        // Its own identifier is not another device's.
                        EXPECT_EQ(TextColor(address), CValueMarkNormal);
                        // Odd parity sits at index 2 of the list.
                        EXPECT_EQ(frame.findChild<QComboBox*>("ParityComboBox")->currentIndex(), 2);
                        // Stop bits and address are the two values edited; parity, data bits and
                        // rate must come through the dialog unchanged.
                        frame.findChild<QSpinBox*>("StopBitsSpinBox")->setValue(1);
                        // A spin box clamps a value beyond its maximum, so reading back 65535
                        // proves that the range reaches that far.
                        address->setValue(65535);
                        return true;
                    }));
    auto* written = dynamic_cast<TCommunicationTerminalModbusASCII*>(terminal.get());
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->Parity, TModbusParity::Odd);
    EXPECT_EQ(written->DataBits, TModbusDataBits::Seven);
    EXPECT_EQ(written->StopBits, TModbusStopBits::One);
    EXPECT_EQ(written->SlaveID, 65535);
    EXPECT_EQ(written->Speed, 19200u);
}

TEST_F(CommunicationTerminalSettingsTest, AShortTechnologicalNumberIsRedAndBlocksOK) {
    // The first number is the edited terminal's own and stays normal; the second belongs to
    // another device.
    FHelper.USBTechNumbers = {"12345678", "87654321"};
    auto own = std::make_shared<TCommunicationTerminalVarnoUSB>();
    own->TechNumber = "12345678";
    std::shared_ptr<TCommunicationTerminal> terminal = own;
    // The body returns false, so the dialog ends in Cancel and Run must report false.
    EXPECT_FALSE(Run(terminal, {&TCommunicationTerminalVarnoUSB::Class()}, [&](TCommunicationTerminalSettingsForm& form) {
        QWidget& frame = Frame(form);
        auto* edit = frame.findChild<QLineEdit*>("TechNumberEdit");
        EXPECT_EQ(TextColor(edit), CValueMarkNormal);
        // Seven digits, one short of the eight a number needs.
        edit->setText("1234567");
        EXPECT_EQ(TextColor(edit), CValueMarkInvalid);
        EXPECT_FALSE(form.OKButton->isEnabled());
        edit->setText("87654321");
        EXPECT_EQ(TextColor(edit), CValueMarkInUse);
        EXPECT_TRUE(HintShown(frame, "TechNumberExistsHintLabel"));
        EXPECT_TRUE(form.OKButton->isEnabled());
        // Only digits, at most eight.
        edit->clear();
        // Typed as key presses, so the edit's input rules apply to each character: the letter a is
        // dropped, 1 to 8 are taken, and the final 9 and 0 no longer fit.
        QTest::keyClicks(edit, "12a34567890");
        EXPECT_EQ(StdStr(edit->text()), "12345678");
        SaveScreenshot(form, "CommunicationTerminalVarnoUSBSettingsFrame");
        return false;
    }));
    // After Cancel the pointer still holds the very object passed in, even though the fields were
    // changed.
    EXPECT_EQ(terminal.get(), own.get());
}

TEST_F(CommunicationTerminalSettingsTest, ModbusTCPMarksHostPortAndIdentifierTogether) {
    // The same host and port appear twice with different identifiers. Identifier 1 is the edited
    // terminal's own, so only 2 can cause a mark.
    FHelper.ModbusTCPIdentifiers = {{"192.168.0.10:502", {1}}, {"192.168.0.10:502", {2}}};
    auto own = std::make_shared<TCommunicationTerminalModbusTCP>();
    own->Host = "192.168.0.10";
    own->Port = 502;
    own->UnitID = 1;
    std::shared_ptr<TCommunicationTerminal> terminal = own;
    ASSERT_TRUE(Run(terminal, {&TCommunicationTerminalModbusTCP::Class()}, [&](TCommunicationTerminalSettingsForm& form) {
        QWidget& frame = Frame(form);
        // Reads the three colours afresh at each call, since host, port and identifier must change
        // colour as a group.
        const auto colours = [&] {
            return std::vector<uint32_t>{ControlTextColor(frame, "HostEdit"), ControlTextColor(frame, "PortSpinBox"),
                                         ControlTextColor(frame, "IdentifierSpinBox")};
        };
        EXPECT_EQ(colours(), std::vector<uint32_t>(3, CValueMarkNormal));
        frame.findChild<QSpinBox*>("IdentifierSpinBox")->setValue(2);
        EXPECT_EQ(colours(), std::vector<uint32_t>(3, CValueMarkInUse));
        EXPECT_TRUE(HintShown(frame, "IdentifierExistsHintLabel"));
        EXPECT_TRUE(form.OKButton->isEnabled());
        SaveScreenshot(form, "CommunicationTerminalModbusTCPSettingsFrame");
        frame.findChild<QSpinBox*>("PortSpinBox")->setValue(503);
        EXPECT_EQ(colours(), std::vector<uint32_t>(3, CValueMarkNormal));
        EXPECT_FALSE(HintShown(frame, "IdentifierExistsHintLabel"));
        return true;
    }));
    auto* written = dynamic_cast<TCommunicationTerminalModbusTCP*>(terminal.get());
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->Host, "192.168.0.10");
    EXPECT_EQ(written->Port, 503);
    EXPECT_EQ(written->UnitID, 2);
}

TEST_F(CommunicationTerminalSettingsTest, IPFramesHaveTheirFixedPortsAndMarkUsedHosts) {
    // Hosts are listed together with their port, while the host field below takes the bare
    // address; the class's fixed port completes the match.
    FHelper.UDPHosts = {"10.0.0.5:1337"};
    FHelper.WiFiHosts = {"10.0.0.6:502"};
    TCommunicationTerminalSettingsFrame frame;
    // No dialog is involved here, so the test connects the helper itself.
    frame.AssignCommunicationTerminalSettingsFrameHelper(&FHelper);
    frame.AdjustAvailableCommunicationTerminals(std::vector<const TCommunicationTerminalClass*>{
        &TCommunicationTerminalVarnoUDP::Class(), &TCommunicationTerminalVarnoWiFi::Class()});
    struct TCase {
        int Index;
        int Port;
        const char* UsedHost;
    } cases[] = {{0, 1337, "10.0.0.5"}, {1, 502, "10.0.0.6"}};
    for (const auto& c : cases) {
        frame.CommunicationTerminalComboBox->setCurrentIndex(c.Index);
        QWidget* ip = frame.VisibleCommunicationTerminalSettingsFrame();
        auto* port = ip->findChild<QSpinBox*>("PortSpinBox");
        EXPECT_EQ(port->value(), c.Port);
        // The port is displayed but cannot be edited.
        EXPECT_FALSE(port->isEnabled());
        auto* host = ip->findChild<QLineEdit*>("HostEdit");
        host->setText(c.UsedHost);
        EXPECT_EQ(TextColor(host), CValueMarkInUse);
        // An address that is not in the list clears the mark again, so the colour follows the text
        // on each change.
        host->setText("10.0.0.9");
        EXPECT_EQ(TextColor(host), CValueMarkNormal);
        EXPECT_TRUE(frame.FindDevicesSpeedButton->isVisibleTo(&frame));
    }
    // With several devices no host is marked.
    frame.AdjustForMultiple();
    QWidget* ip = frame.VisibleCommunicationTerminalSettingsFrame();
    // The Wi-Fi class from the last pass is still selected, and this is the host that was marked
    // for it a moment ago.
    ip->findChild<QLineEdit*>("HostEdit")->setText("10.0.0.6");
    EXPECT_EQ(ControlTextColor(*ip, "HostEdit"), CValueMarkNormal);
    frame.resize(380, 300);
    SaveScreenshot(frame, "CommunicationTerminalVarnoIPSettingsFrame");
}

TEST_F(CommunicationTerminalSettingsTest, BluetoothAlwaysWarnsOfPairingAndHasNoSearch) {
    TCommunicationTerminalSettingsFrame frame;
    frame.AdjustAvailableCommunicationTerminals(std::vector<const TCommunicationTerminalClass*>{
        &TCommunicationTerminalVarnoBLE::Class()});
    QWidget* ble = frame.VisibleCommunicationTerminalSettingsFrame();
    ASSERT_NE(ble, nullptr);
    // Shown at once, with no number entered and no check made.
    EXPECT_TRUE(HintShown(*ble, "DeviceNotPairedWarningLabel"));
    EXPECT_FALSE(frame.FindDevicesSpeedButton->isVisibleTo(&frame));
    frame.resize(380, 300);
    SaveScreenshot(frame, "CommunicationTerminalVarnoBLESettingsFrame");
    frame.AdjustForMultiple();
    // For several devices the warning disappears along with the number field, as one number cannot
    // belong to them all.
    EXPECT_FALSE(HintShown(*ble, "DeviceNotPairedWarningLabel"));
    EXPECT_FALSE(ble->findChild<QLineEdit*>("TechNumberEdit")->isVisibleTo(ble));
}

TEST_F(CommunicationTerminalSettingsTest, PushedJSONShowsItsPortAndMarksOtherDevicesNumbers) {
    FHelper.PassiveJSONTechNumbers = {"12345678", "11112222"};
    auto own = std::make_shared<TCommunicationTerminalVarnoPassiveJSONWiFi>();
    own->TechNumber = "12345678";
    // No control is touched for this flag; it must survive the trip through the dialog by itself.
    own->KeepOnlyLastData = true;
    std::shared_ptr<TCommunicationTerminal> terminal = own;
    ASSERT_TRUE(Run(terminal, {&TCommunicationTerminalVarnoPassiveJSONWiFi::Class()},
                    [&](TCommunicationTerminalSettingsForm& form) {
                        QWidget& frame = Frame(form);
                        // The terminal above was given no port, so the frame supplies this number.
                        EXPECT_EQ(frame.findChild<QSpinBox*>("PortSpinBox")->value(), 16445);
                        EXPECT_EQ(ControlTextColor(frame, "TechNumberEdit"), CValueMarkNormal);
                        // The number of another device is marked but still accepted, and it is
                        // written back after OK.
                        frame.findChild<QLineEdit*>("TechNumberEdit")->setText("11112222");
                        EXPECT_EQ(ControlTextColor(frame, "TechNumberEdit"), CValueMarkInUse);
                        SaveScreenshot(form, "CommunicationTerminalVarnoPassiveJSONEthernetSettingsFrame");
                        return true;
                    }));
    auto* written = dynamic_cast<TCommunicationTerminalVarnoPassiveJSONWiFi*>(terminal.get());
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->TechNumber, "11112222");
    EXPECT_TRUE(written->KeepOnlyLastData);
}

}  // namespace
}  // namespace varno::test
