// The device searches of the terminal settings against real peers: the serial simulator on a pty
// pair, the fake USB bus, the pushed-JSON receiver fed by socat, and a data source's clients.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

#include "core/StringsUnit.h"
#include "desktop/kit/ProgressFormUnit.h"
#include "desktop/settings/CommunicationTerminalCOMSettingsFrameUnit.h"
#include "desktop/settings/CommunicationTerminalKivInternalSettingsFrameUnit.h"
#include "desktop/settings/CommunicationTerminalSettingsFormUnit.h"
#include "desktop/settings/CommunicationTerminalSettingsFrameUnit.h"
#include "desktop/settings/TerminalSettingsWidgetsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "exchange/ExchangeLockUnit.h"
#include "exchange/relay/CommunicationTerminalVarnoPassiveJSONUnit.h"
#include "exchange/relay/VarnoPassiveJSONUDPServerUnit.h"
#include "exchange/usb/VarnoUSBProtocolUnit.h"
#include "exchange/usb/VarnoUSBUnit.h"
#include "model/ClientDataUnit.h"
#include "model/CommunicationTerminalKivInternalUnit.h"
#include "model/DeviceUnit.h"
#include "model/ModelInterfacesUnit.h"
#include "settings/ValueMarksUnit.h"
#include "tests/settings/gui/SettingsGuiTestSupport.h"
#include "tests/shell/gui/WindowInputSupport.h"
#include "tests/sim/FakeUSBBus.h"
#include "tests/sim/SocatPair.h"
#include "tests/sim/VarnoSerialSimulator.h"

// Checks how the terminal settings frames look for devices and what they do with the answer.
// NewFrame builds a frame for one terminal class and records the chosen device in Found; the tests
// queue answers in the dialog script, click a search button and read back the list, the fields and
// the messages. Searches that run in the background are followed through their progress form, so
// those tests pump events until it appears or goes away. Derived fixtures swap in the fake USB bus
// or set up the JSON receiver, and undo this before the base teardown.
extern char** environ;

namespace varno::test {
namespace {

using namespace std::chrono_literals;

// Searches open their progress form themselves, so it is looked up among the application's
// top-level widgets. The first one that exists counts, whether visible or hidden; null means that
// no search holds one.
TProgressForm* ShownProgressForm() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<TProgressForm*>(widget)) return form;
    return nullptr;
}

class DeviceSearchFramesTest : public testing::Test {
protected:
    void SetUp() override {
        GuiApplication();
        FScript = std::make_unique<TDialogScript>();
    }
    void TearDown() override {
        // A leftover entry means that a list or message the test prepared for was never opened.
        EXPECT_EQ(FScript->Pending(), 0u);
        FScript.reset();
    }
    // A communication-type frame offering one class; found devices land in Found.
    std::unique_ptr<TCommunicationTerminalSettingsFrame> NewFrame(const TCommunicationTerminalClass& terminalClass) {
        // With a single class offered, its settings frame is the visible one from the start. The
        // frame keeps the helper's address and a callback into this fixture, so it must not
        // outlive the test.
        auto frame = std::make_unique<TCommunicationTerminalSettingsFrame>();
        frame->AssignCommunicationTerminalSettingsFrameHelper(&FHelper);
        frame->AdjustAvailableCommunicationTerminals(std::vector<const TCommunicationTerminalClass*>{&terminalClass});
        frame->OnFoundDeviceSelected = [this](const std::string& name, const std::string& number) {
            Found.emplace_back(name, number);
        };
        return frame;
    }

    TTestTerminalHelper FHelper;
    std::unique_ptr<TDialogScript> FScript;
    // Name and number of each chosen device, in the order the frames reported them.
    std::vector<std::pair<std::string, std::string>> Found;
};

TEST_F(DeviceSearchFramesTest, SerialSearchFindsTheInstrumentAndTheDialogWritesItsRateAndAddress) {
    TTempFolder folder;
    // The terminal opens port A while the simulator sits on port B.
    TSocatPair pair(folder.Path());
    ASSERT_TRUE(pair.Ok());
    TVarnoSerialSimulator simulator(pair.PortB());
    simulator.SetInstrumentAddress(5);
    simulator.SetIdentification(Utf8ToCp1251("ДАФО-3 М 3 12345678 r1.02"));
    // The search has to discover this rate; the initial terminal below carries only the port.
    simulator.SetLineSpeed(pair.PortA(), 9600);
    ASSERT_TRUE(simulator.Start());

    auto initial = std::make_shared<TCommunicationTerminalVarnoCOM>();
    initial->Port = pair.PortA();
    std::shared_ptr<TCommunicationTerminal> terminal = initial;
    std::vector<std::vector<std::string>> rows;
    std::string caption;
    FScript->Add([&](QDialog& dialog) {
        auto& form = dynamic_cast<TCommunicationTerminalSettingsForm&>(dialog);
        TCommunicationTerminalSettingsFrame& frame = *form.CommunicationTerminalSettingsFrame;
        // The dialog builds its own frame, so the callback can be attached only once the form is
        // there.
        frame.OnFoundDeviceSelected = [this](const std::string& name, const std::string& number) {
            Found.emplace_back(name, number);
        };
        EXPECT_TRUE(frame.FindDevicesSpeedButton->isVisibleTo(&frame));
        // Queued ahead of the click, because the result list opens by itself when the search ends.
        FScript->Add(ChooseGridRow(0, &rows, &caption));
        frame.FindDevicesSpeedButton->click();
        // The first wait proves that a progress form came up. The second needs the list answered
        // and the form gone, since a missing form alone would also be true before the search
        // starts.
        EXPECT_TRUE(PumpUntil([&] { return ShownProgressForm() != nullptr; }, 5s));
        EXPECT_TRUE(PumpUntil([&] { return FScript->Pending() == 0 && !ShownProgressForm(); }, 60s));
        QWidget* com = frame.VisibleCommunicationTerminalSettingsFrame();
        // Looked at before OK, to show that choosing the row filled the fields themselves.
        EXPECT_EQ(StdStr(com->findChild<QComboBox*>("SpeedComboBox")->currentText()), "9600");
        EXPECT_EQ(com->findChild<QSpinBox*>("AddressSpinBox")->value(), 5);
        form.OKButton->click();
        return form.result();
    });
    ASSERT_TRUE(ShowCommunicationTerminalSettings(terminal, {&TCommunicationTerminalVarnoCOM::Class()}, &FHelper, false));
    EXPECT_EQ(caption, "Обнаруженные приборы");
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"ДАФО-3 М 3 (r1.02)", "12345678", "9600", "5"}}));
    EXPECT_EQ(Found, (std::vector<std::pair<std::string, std::string>>{{"ДАФО-3 М 3 (r1.02)", "12345678"}}));
    auto* written = dynamic_cast<TCommunicationTerminalVarnoCOM*>(terminal.get());
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->Speed, 9600u);
    EXPECT_EQ(written->Address, 5);
    // Saved as the device's file keeps it.
    TMemIniFile ini;
    // The ini object has no file name; the terminal's values go into the named section in memory.
    written->Save(ini, "CommunicationTerminal");
    EXPECT_EQ(ini.ReadString("CommunicationTerminal", "Speed", ""), "9600");
    EXPECT_EQ(ini.ReadString("CommunicationTerminal", "Address", ""), "5");
    simulator.Stop();
}

TEST_F(DeviceSearchFramesTest, ThePortListOffersLinkedPortsInNumberOrder) {
    TTempFolder folder;
    const std::string tty = folder.File("tty"), dov3 = folder.File("dov3");
    ASSERT_EQ(::mkdir(tty.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dov3.c_str(), 0700), 0);
    // Created out of order on purpose. The link targets do not exist, so the list has to work from
    // the links themselves.
    for (const char* name : {"ttyS10", "ttyUSB0", "ttyS2"})
        ASSERT_EQ(::symlink((std::string("../../devices/x/") + name).c_str(), (tty + "/" + name).c_str()), 0);
    // This target runs through platform/serial8250, and the port is expected to be missing from
    // the list.
    ASSERT_EQ(::symlink("../../devices/platform/serial8250/tty/ttyS3", (tty + "/ttyS3").c_str()), 0);
    // A directory and not a link, so it must be left out as well.
    ASSERT_EQ(::mkdir((tty + "/ttyS4").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("/dev/ttyS1", (dov3 + "/modem").c_str()), 0);
    auto frame = NewFrame(TCommunicationTerminalVarnoCOM::Class());
    QWidget* com = frame->VisibleCommunicationTerminalSettingsFrame();
    auto* comFrame = dynamic_cast<TCommunicationTerminalCOMSettingsFrame*>(com);
    ASSERT_NE(comFrame, nullptr);
    comFrame->PortRoots = {tty, dov3};
    std::vector<std::vector<std::string>> rows;
    // Rows count from 0. The expected order is modem, ttyUSB0, ttyS2, ttyS10, so row 2 is ttyS2;
    // sorting by text would have put ttyS10 before it.
    FScript->Add(ChooseGridRow(2, &rows));
    comFrame->LinuxFindCOMPortsSpeedButton->click();
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                        {"/dev/modem"}, {"/dev/ttyUSB0"}, {"/dev/ttyS2"}, {"/dev/ttyS10"}}));
    EXPECT_EQ(StdStr(comFrame->LinuxPortEdit->text()), "/dev/ttyS2");
}

TEST_F(DeviceSearchFramesTest, TheSerialSearchSaysWhenThereIsNoPortOrNoAnswer) {
    TTempFolder folder;
    auto frame = NewFrame(TCommunicationTerminalVarnoCOM::Class());
    auto* com = dynamic_cast<TCommunicationTerminalCOMSettingsFrame*>(frame->VisibleCommunicationTerminalSettingsFrame());
    ASSERT_NE(com, nullptr);
    // No port on the computer.
    com->PortRoots = {folder.File("no-tty"), folder.File("no-dov3")};
    FScript->Add(Press(QMessageBox::Ok));
    com->LinuxFindCOMPortsSpeedButton->click();
    // Stops the test here if no message came, as back() on an empty list is undefined.
    ASSERT_FALSE(FScript->Messages.empty());
    EXPECT_EQ(FScript->Messages.back(), "Последовательные порты не найдены!");
    // A port that is not there.
    com->LinuxPortEdit->setText(QStr(folder.File("ttyUSB9")));
    FScript->Add(Press(QMessageBox::Ok));
    frame->FindDevicesSpeedButton->click();
    EXPECT_EQ(FScript->Messages.back(), "Порт \"" + folder.File("ttyUSB9") + "\" не найден!");
    // A search that fails at once must still leave the frame usable.
    EXPECT_TRUE(frame->isEnabled());
    // A port where nothing answers, at one rate.
    TSocatPair pair(folder.Path());
    // The port opens, but no simulator is started on the other end, so every request goes
    // unanswered.
    ASSERT_TRUE(pair.Ok());
    com->LinuxPortEdit->setText(QStr(pair.PortA()));
    // The disabled rate box holds the search to the rate it shows, which keeps the wait for
    // silence short.
    com->SpeedComboBox->setEnabled(false);
    FScript->Add(Press(QMessageBox::Ok));
    frame->FindDevicesSpeedButton->click();
    EXPECT_TRUE(PumpUntil([&] { return FScript->Pending() == 0 && !ShownProgressForm(); }, 30s));
    EXPECT_EQ(FScript->Messages.back(), "Ни один прибор не ответил на порту " + pair.PortA() + "!");
    // Cancelled before anything answered: the message says it was cancelled, not that nothing
    // answered.
    com->SpeedComboBox->setEnabled(true);
    FScript->Add([](QDialog& box) {
        SaveShellScreenshot(box, "SerialSearchCancelledRu");
        return Press(QMessageBox::Ok)(box);
    });
    frame->FindDevicesSpeedButton->click();
    // A fatal check, because the next line uses the form without testing it.
    ASSERT_TRUE(PumpUntil([&] { return ShownProgressForm() != nullptr; }, 10s));
    // Sent to the native window and not to the widget, so the key takes the path of real keyboard
    // input.
    QTest::keyClick(ShownProgressForm()->windowHandle(), Qt::Key_Escape);
    EXPECT_TRUE(PumpUntil([&] { return FScript->Pending() == 0 && !ShownProgressForm(); }, 30s));
    EXPECT_EQ(FScript->Messages.back(),
              "Поиск приборов на порту " + pair.PortA() + " отменён, ни один прибор не найден.");
}

// Puts the fake bus behind the USB code for the length of a test. The global bus pointer refers to
// a member of this fixture, so teardown has to reset it before the object is destroyed, and the
// known devices are cleared on both sides so that none carry over.
class USBSearchFrameTest : public DeviceSearchFramesTest {
protected:
    void SetUp() override {
        DeviceSearchFramesTest::SetUp();
        GUSBDevices.Clear();
        SetUSBBus(&FBus);
    }
    void TearDown() override {
        // These are the bus positions the tests plug instruments into. Their exchange lock files
        // are removed; unlink simply fails if one was never made. A test that plugs in elsewhere
        // needs its position added here.
        for (const std::string& name : {USBChannelName(1, 4), USBChannelName(1, 5)})
            ::unlink(ExchangeLockFilePath(name).c_str());
        GUSBDevices.Clear();
        SetUSBBus(nullptr);
        DeviceSearchFramesTest::TearDown();
    }
    TFakeUSBBus FBus;
};

TEST_F(USBSearchFrameTest, PluggedInstrumentsAreListedAndTheChosenNumberTaken) {
    auto first = FBus.Plug(1, 4, USBVendorID, 0x1000);
    // Russian text has to be converted to the instrument's code page; the second identification is
    // plain ASCII and goes as it is.
    first->SetIdentification(Utf8ToCp1251("ДАФО-3 М 3 12345678 r1.02"));
    auto second = FBus.Plug(1, 5, USBVendorID, 0x1000);
    second->SetIdentification("IVTM-7 87654321 r2.10");
    auto frame = NewFrame(TCommunicationTerminalVarnoUSB::Class());
    std::vector<std::vector<std::string>> rows;
    FScript->Add(ChooseGridRow(1, &rows));
    frame->FindDevicesSpeedButton->click();
    // The number is taken out of the identification and the version put in brackets: "IVTM-7
    // 87654321 r2.10" becomes "IVTM-7 (r2.10)" and "87654321".
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"ДАФО-3 М 3 (r1.02)", "12345678"},
                                                            {"IVTM-7 (r2.10)", "87654321"}}));
    QWidget* usb = frame->VisibleCommunicationTerminalSettingsFrame();
    EXPECT_EQ(StdStr(usb->findChild<QLineEdit*>("TechNumberEdit")->text()), "87654321");
    EXPECT_EQ(Found, (std::vector<std::pair<std::string, std::string>>{{"IVTM-7 (r2.10)", "87654321"}}));
    // The search must close each instrument it asked, the one not chosen included.
    EXPECT_EQ(first->OpenHandles(), 0);
    EXPECT_EQ(second->OpenHandles(), 0);
    EXPECT_TRUE(frame->isEnabled());
}

// Nothing plugged in, or only an instrument that does not say who it is: a word instead of an
// empty list, and the number stays.
TEST_F(USBSearchFrameTest, NothingFoundSaysSo) {
    auto frame = NewFrame(TCommunicationTerminalVarnoUSB::Class());
    QWidget* usb = frame->VisibleCommunicationTerminalSettingsFrame();
    // Remembered so that each pass can show that an unsuccessful search leaves the field alone.
    const QString number = usb->findChild<QLineEdit*>("TechNumberEdit")->text();
    struct TCase {
        bool Plugged;
        bool English;
        std::string Message;
    };
    // The first pass has an empty bus and a Russian message. The second plugs in an instrument
    // with no identification set and expects the English one.
    for (const TCase& c : {TCase{false, false, "Ни один прибор не ответил по USB!"},
                           TCase{true, true, "No device answered over USB!"}}) {
        TFakeUSBInstrumentPtr silent;
        if (c.Plugged) silent = FBus.Plug(1, 4, USBVendorID, 0x1000);
        if (c.English) TLanguageManager::GetInstance().SetEnglishLanguage();
        // Emptied so that the comparison below proves there was exactly one message in this pass.
        FScript->Messages.clear();
        FScript->Add(Press(QMessageBox::Ok));
        frame->FindDevicesSpeedButton->click();
        EXPECT_EQ(FScript->Messages, std::vector<std::string>{c.Message});
        EXPECT_EQ(usb->findChild<QLineEdit*>("TechNumberEdit")->text(), number);
        if (silent) EXPECT_EQ(silent->OpenHandles(), 0);
        // The language manager is shared by the whole process, so Russian is restored for the next
        // pass and for other tests.
        TLanguageManager::GetInstance().SetRussianLanguage();
    }
    EXPECT_TRUE(Found.empty());
    EXPECT_TRUE(frame->isEnabled());
}

// --- pushed JSON ---------------------------------------------------------------------------------

class PassiveJSONSearchTest : public DeviceSearchFramesTest {
protected:
    void SetUp() override {
        DeviceSearchFramesTest::SetUp();
        // Comes first, as the receiver and the buffer checked next must exist before they are
        // configured.
        RegisterCommunicationTerminalVarnoPassiveJSONClasses();
        ASSERT_NE(GVarnoPassiveJSONUDPServer, nullptr);
        ASSERT_NE(GReceivedVarnoPassiveJSONs, nullptr);
        // Port 0 lets the system pick a free port, so tests do not collide; BoundPort tells which
        // one it was.
        GVarnoPassiveJSONUDPServer->SetBinding("127.0.0.1", 0);
        GReceivedVarnoPassiveJSONs->Clear();
    }
    void TearDown() override {
        GVarnoPassiveJSONUDPServer->Deactivate();
        GReceivedVarnoPassiveJSONs->Clear();
        DeviceSearchFramesTest::TearDown();
    }
};

TEST_F(PassiveJSONSearchTest, AStoppedReceiverListensUntilCancelAndListsWhatItHeard) {
    TTempFolder folder;
    // Instruments send Windows-1251.
    folder.WriteFile("record.json", Utf8ToCp1251(R"({"techNumber":"12345678","deviceName":"ДАФО-3 М 4-1","t":21.5})"));
    auto frame = NewFrame(TCommunicationTerminalVarnoPassiveJSONWiFi::Class());
    frame->FindDevicesSpeedButton->click();
    TProgressForm* progress = nullptr;
    // Waits for the receiver as well as the form, since a datagram sent before the socket is bound
    // would be lost. The assignment inside the condition keeps the form for the steps below.
    ASSERT_TRUE(PumpUntil([&] { return (progress = ShownProgressForm()) && GVarnoPassiveJSONUDPServer->Active(); }, 5s));
    EXPECT_EQ(StdStr(progress->windowTitle()), "Поиск приборов");
    const uint16_t port = GVarnoPassiveJSONUDPServer->BoundPort();
    ASSERT_TRUE(SendDatagram(folder.File("record.json"), port));
    const std::string expected = "Найдено 1 приборов (нажмите \"Отмена\" для прекращения)...";
    // The count in the label changes only after the datagram has been taken in, so this also
    // proves that it arrived.
    EXPECT_TRUE(PumpUntil([&] { return StdStr(progress->TextLabel->text()) == expected; }, 5s))
        << StdStr(progress->TextLabel->text());
    SaveScreenshot(*progress, "PassiveJSONSearchProgress");
    std::vector<std::vector<std::string>> rows;
    // Queued before Cancel is pressed, because cancelling is what ends the listening and opens the
    // list.
    FScript->Add(ChooseGridRow(0, &rows));
    ClickThroughWindow(progress->CancelButton);
    EXPECT_TRUE(PumpUntil([&] { return FScript->Pending() == 0 && !ShownProgressForm(); }, 5s));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "ДАФО-3 М 4-1");
    EXPECT_EQ(rows[0][1], "12345678");
    EXPECT_EQ(rows[0][3], "127.0.0.1");
    // The name passed on is the sender's address, not the device name shown in the first column.
    EXPECT_EQ(Found, (std::vector<std::pair<std::string, std::string>>{{"127.0.0.1", "12345678"}}));
    QWidget* json = frame->VisibleCommunicationTerminalSettingsFrame();
    EXPECT_EQ(StdStr(json->findChild<QLineEdit*>("TechNumberEdit")->text()), "12345678");
    // The search started the receiver, so it also has to stop it.
    EXPECT_FALSE(GVarnoPassiveJSONUDPServer->Active());
}

TEST_F(PassiveJSONSearchTest, ARunningReceiverShowsItsBufferAtOnce) {
    TVarnoPassiveJSONDeviceData data;
    data.DeviceName = "ДАФО";
    data.IP = "10.0.0.8";
    data.Timestamp = 1700000000;
    // Placed in the buffer directly, so no datagram is needed and the row can come from nowhere
    // else.
    GReceivedVarnoPassiveJSONs->Add("87654321", data, 1700000000000);
    ASSERT_TRUE(GVarnoPassiveJSONUDPServer->Activate());
    auto frame = NewFrame(TCommunicationTerminalVarnoPassiveJSONWiFi::Class());
    std::vector<std::vector<std::string>> rows;
    // Row -1 leaves the list without a choice, so Found must stay empty.
    FScript->Add(ChooseGridRow(-1, &rows));
    frame->FindDevicesSpeedButton->click();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1], "87654321");
    EXPECT_EQ(rows[0][3], "10.0.0.8");
    EXPECT_TRUE(Found.empty());
    EXPECT_EQ(ShownProgressForm(), nullptr);
    // Gives back the hold taken by Activate above.
    GVarnoPassiveJSONUDPServer->Release();
}

// --- data source ---------------------------------------------------------------------------------

class TPlainDevice : public TDevice {
public:
    bool ReadDevice() override { return true; }
    std::vector<TDeviceAlias> DeviceAliases() const override { return {}; }
    TDeviceType DeviceType() const override { return {}; }
};

// A client record with a fixed name and reading, so that rows differ by address alone. Clone
// copies the whole record, address and timestamp included.
struct TTestClientData : TClientData {
    std::string FormatMeasures() const override { return "20.0 °C"; }
    std::string CommonName() const override { return "Датчик"; }
    std::shared_ptr<TClientData> Clone() const override { return std::make_shared<TTestClientData>(*this); }
};

// A device that is also a data source. It hands out one record per address in OnAir, in the order
// given, and its other queries report nothing, so both the rows and their sorting can be checked.
class TTestDataSource : public TPlainDevice, public IDataSource {
public:
    std::vector<int32_t> OnAir;
    int32_t ClientDataCount(int32_t) override { return 0; }
    std::vector<std::shared_ptr<const TClientData>> ExtractClientData(int32_t) override { return {}; }
    bool PeekClientData(int32_t, std::shared_ptr<const TClientData>&) override { return false; }
    bool ReadDevicesOnAir(std::vector<std::shared_ptr<const TClientData>>& devicesOnAir) override {
        for (int32_t address : OnAir) {
            auto data = std::make_shared<TTestClientData>();
            data->Address = address;
            data->Timestamp = 1700000000000;
            devicesOnAir.push_back(data);
        }
        return true;
    }
};

TEST_F(DeviceSearchFramesTest, DataSourceClientsAreListedByAddressAndUsedAddressesMarked) {
    TTestDataSource source;
    source.GUID = TGUID::Create();
    source.Name = "Приёмник";
    source.TechNumber = "55555555";
    // Out of order on purpose: the list must show 2, 5, 7.
    source.OnAir = {7, 2, 5};
    TGUID other = TGUID::Create();
    // Addresses in use are kept per source: 3 and 4 under this one, 6 under another.
    FHelper.KivInternalAddresses = {{source.GUID, {3, 4}}, {other, {6}}};
    auto frame = NewFrame(TCommunicationTerminalKivInternal::Class());
    auto* internal = dynamic_cast<TCommunicationTerminalKivInternalSettingsFrame*>(
        frame->VisibleCommunicationTerminalSettingsFrame());
    ASSERT_NE(internal, nullptr);
    // Until a source is attached the settings are invalid and there is nothing to ask for clients.
    EXPECT_FALSE(frame->ValidateSettings());
    EXPECT_FALSE(internal->DevicesOnAirSpeedButton->isEnabled());

    // Editing the client at 4 of this source: its own address is not marked, another one's is.
    TCommunicationTerminalKivInternal own;
    own.DataSource = source.GUID;
    own.ClientAddress = 4;
    // Tells the frame which terminal is being edited, so that its own address 4 is not taken for
    // another device's.
    frame->ApplyRestrictions(own);
    internal->AttachDataSource(&source);
    EXPECT_EQ(StdStr(internal->DataSourceButton->text()), "Приёмник {55555555}");
    EXPECT_TRUE(frame->ValidateSettings());
    internal->ClientAddressSpinBox->setValue(4);
    EXPECT_EQ(TextColor(internal->ClientAddressSpinBox), CValueMarkNormal);
    internal->ClientAddressSpinBox->setValue(3);
    EXPECT_EQ(TextColor(internal->ClientAddressSpinBox), CValueMarkInUse);
    EXPECT_TRUE(internal->AddressRestrictedHintLabel->isVisibleTo(internal));
    EXPECT_EQ(StdStr(internal->AddressRestrictedHintLabel->text()), "Прибор с таким адресом уже присутствует в списке!");
    // Address 6 is used, but under the other source, so it does not count here.
    internal->ClientAddressSpinBox->setValue(6);
    EXPECT_EQ(TextColor(internal->ClientAddressSpinBox), CValueMarkNormal);
    frame->resize(380, 300);
    SaveScreenshot(*frame, "CommunicationTerminalKivInternalSettingsFrame");

    std::vector<std::vector<std::string>> rows;
    std::string caption;
    // Row 1 of the sorted list is address 5, which must replace the 6 left in the field.
    FScript->Add(ChooseGridRow(1, &rows, &caption));
    internal->DevicesOnAirSpeedButton->click();
    EXPECT_EQ(caption, "Приборы источника данных");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][1], "2");
    EXPECT_EQ(rows[1][1], "5");
    EXPECT_EQ(rows[2][1], "7");
    EXPECT_EQ(rows[0][0], "Датчик");
    EXPECT_EQ(internal->ClientAddressSpinBox->value(), 5);

    std::shared_ptr<TCommunicationTerminal> written;
    // The pointer starts out null, so the frame has to create the terminal it fills.
    frame->SetSettings(written);
    auto* terminal = dynamic_cast<TCommunicationTerminalKivInternal*>(written.get());
    ASSERT_NE(terminal, nullptr);
    EXPECT_EQ(terminal->DataSource, source.GUID);
    EXPECT_EQ(terminal->ClientAddress, 5);

    // A device that is no data source.
    TPlainDevice plain;
    plain.Name = "Термометр";
    // Attaching replaces the earlier source. The settings become invalid, yet the button still
    // answers, with a message in place of a list.
    internal->AttachDataSource(&plain);
    EXPECT_FALSE(frame->ValidateSettings());
    FScript->Add(Press(QMessageBox::Ok));
    internal->DevicesOnAirSpeedButton->click();
    ASSERT_FALSE(FScript->Messages.empty());
    EXPECT_EQ(FScript->Messages.back(), "Выбранный прибор не является источником данных!");
}

}  // namespace
}  // namespace varno::test
