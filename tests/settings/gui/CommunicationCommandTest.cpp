// The device list window's communication command with the real dialog: a serial search picks the
// instrument, and OK saves the new terminal into the device's file.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

#include "core/IniFilesUnit.h"
#include "core/StringsUnit.h"
#include "desktop/kit/AttachableFrameWidgetUnit.h"
#include "desktop/kit/ProgressFormUnit.h"
#include "desktop/main/DevicesTreeFrameWidgetUnit.h"
#include "desktop/settings/CommunicationTerminalSettingsFormUnit.h"
#include "desktop/settings/CommunicationTerminalSettingsFrameUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/DeviceVarnoProtocolUnit.h"
#include "model/DevicesUnit.h"
#include "tests/settings/gui/SettingsGuiTestSupport.h"
#include "tests/sim/SocatPair.h"
#include "tests/sim/VarnoSerialSimulator.h"

namespace varno::test {
namespace {

using namespace std::chrono_literals;

// Runs the device list window's communication command from menu click to saved file. The fixture
// starts the main form and keeps its first device tree window with the widget behind it. The test
// appends a device whose port is one end of a socat pair, with a simulated instrument on the other
// end, and queues a dialog handler before it triggers the command. The handler searches, picks the
// found row and presses OK, after which the device's file is read back.
class CommunicationCommandTest : public TMainFormTest {
protected:
    void SetUp() override {
        TMainFormTest::SetUp();
        FFolder.WriteFile("varnoscopia/language.ini", "[LanguageManager]\nLanguage=0\n");
        StartMainForm();
        ASSERT_FALSE(DevicesTreeFrames().empty());
        FWindow = DevicesTreeFrames().front();
        // The cast gives null for another widget type, and the fatal check then keeps the test
        // body from running.
        FWidget = dynamic_cast<TDevicesTreeFrameWidget*>(AttachableFrameWidget(*FWindow));
        ASSERT_NE(FWidget, nullptr);
    }

    TDevicesTreeFrame* FWindow = nullptr;
    TDevicesTreeFrameWidget* FWidget = nullptr;
};

TEST_F(CommunicationCommandTest, TheFoundInstrumentsRateAndAddressAreSavedWithTheDevice) {
    TTempFolder lines;
    TSocatPair pair(lines.Path());
    ASSERT_TRUE(pair.Ok());
    TVarnoSerialSimulator simulator(pair.PortB());
    simulator.SetInstrumentAddress(5);
    simulator.SetIdentification(Utf8ToCp1251("ДАФО-3 М 3 12345678 r1.02"));
    simulator.SetLineSpeed(pair.PortA(), 9600);
    ASSERT_TRUE(simulator.Start());

    auto device = TDevice::Create<TDeviceVarnoProtocol>();
    device->Name = "Прибор";
    device->TechNumber = "12345678";
    device->PollPeriod = 3600000;
    auto terminal = std::make_shared<TCommunicationTerminalVarnoCOM>();
    terminal->Port = pair.PortA();
    device->CommunicationTerminal = terminal;
    // Taken before the move below empties the smart pointer; the rest of the test reaches the
    // device through it.
    TDevice* raw = device.get();
    GDevices->Append(std::move(device));
    TDevice::SaveDevice(*raw);
    raw->InitializeDatabase();
    FWindow->Attach(raw);
    FWindow->SaveDevicesTree();

    std::vector<std::vector<std::string>> rows;
    FScript->Add([&](QDialog& dialog) {
        auto& form = dynamic_cast<TCommunicationTerminalSettingsForm&>(dialog);
        TCommunicationTerminalSettingsFrame& frame = *form.CommunicationTerminalSettingsFrame;
        // Queued before the click, so the answer is ready when the result list opens.
        FScript->Add(ChooseGridRow(0, &rows));
        frame.FindDevicesSpeedButton->click();
        EXPECT_TRUE(PumpUntil([&] { return FScript->Pending() == 0; }, 60s));
        // A click on a disabled button does nothing, so OK has to wait until the search has given
        // the frame back.
        EXPECT_TRUE(PumpUntil([&] { return frame.isEnabled() && form.OKButton->isEnabled(); }, 5s));
        form.OKButton->click();
        return form.result();
    });
    FWidget->SetPopupComponent(FWidget->ItemOf(raw));
    FWidget->CommunicationTerminalMenuItemClick();
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"ДАФО-3 М 3 (r1.02)", "12345678", "9600", "5"}}));

    // Read from the file, so the checks see what was saved and not the object in memory.
    TMemIniFile ini(raw->ConfigFile());
    EXPECT_EQ(ini.ReadString("CommunicationTerminal", "Speed", ""), "9600");
    EXPECT_EQ(ini.ReadString("CommunicationTerminal", "Address", ""), "5");
    EXPECT_EQ(ini.ReadString("CommunicationTerminal", "Port", ""), pair.PortA());
    simulator.Stop();
}

}  // namespace
}  // namespace varno::test
