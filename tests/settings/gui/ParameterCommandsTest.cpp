// The device list window's parameter commands with the real dialogs: what OK saves and journals.
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/DeviceVarnoProtocolUnit.h"
#include "model/DevicesUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "settings/gui/ParameterSettingsFormUnit.h"
#include "shell/gui/AttachableFrameWidgetUnit.h"
#include "shell/gui/DevicesTreeFrameWidgetUnit.h"
#include "shell/gui/DevicesTreeRunnersUnit.h"
#include "tests/shell/gui/GuiTestSupport.h"

namespace varno::test {
namespace {

class ParameterCommandsTest : public TMainFormTest {
protected:
    void SetUp() override {
        TMainFormTest::SetUp();
        FFolder.WriteFile("varnoscopia/language.ini", "[LanguageManager]\nLanguage=0\n");
        StartMainForm();
        RegisterParameterSettingsDialogs();
        ASSERT_FALSE(DevicesTreeFrames().empty());
        FWindow = DevicesTreeFrames().front();
        FWidget = dynamic_cast<TDevicesTreeFrameWidget*>(AttachableFrameWidget(*FWindow));
        ASSERT_NE(FWidget, nullptr);
        auto device = TDevice::Create<TDeviceVarnoProtocol>();
        device->Name = "Прибор";
        device->TechNumber = "00012345";
        device->CommunicationTerminal = std::make_shared<TCommunicationTerminalVarnoCOM>();
        device->Channels.push_back(std::make_unique<TChannel>(device.get()));
        device->Channels.back()->Name = "Канал 1";
        FDevice = device.get();
        GDevices->push_back(std::move(device));
        auto parameter = std::make_unique<TVarnoDoubleParameter>(FDevice->Channels.front().get());
        parameter->Name = "Температура";
        parameter->Memory = 'R';
        parameter->Size = 4;
        FParameter = parameter.get();
        FDevice->Channels.front()->Parameters.push_back(std::move(parameter));
        TDevice::SaveDevice(*FDevice);
        FDevice->InitializeDatabase();
        FWindow->Attach(FDevice);
        FWindow->SaveDevicesTree();
    }
    void TearDown() override {
        DevicesTreeRunners() = {};
        TMainFormTest::TearDown();
    }
    std::string DeviceFile() const { return FFolder.ReadFile("varnoscopia/devices/" + FDevice->GUID.ToString() + ".ini"); }

    TDevicesTreeFrame* FWindow = nullptr;
    TDevicesTreeFrameWidget* FWidget = nullptr;
    TDevice* FDevice = nullptr;
    TVarnoDoubleParameter* FParameter = nullptr;
};

}  // namespace

TEST_F(ParameterCommandsTest, CommonSettingsAreSavedAndJournalled) {
    FWidget->SetPopupComponent(FWidget->ItemOf(FParameter));
    FScript->Add([](QDialog& d) {
        d.findChild<QComboBox*>("NameComboEdit")->setEditText(QString::fromUtf8("Точка росы"));
        d.findChild<QComboBox*>("SymbolComboEdit")->setEditText("Td");
        d.accept();
        return int(QDialog::Accepted);
    });
    FWidget->CommonParameterSettingsMenuItemClick();
    EXPECT_EQ(FParameter->Name, "Точка росы");
    EXPECT_NE(DeviceFile().find("Точка росы"), std::string::npos);
    // The journal names the parameter by its path: device, channel, symbol.
    EXPECT_TRUE(WaitForJournalText("Изменены общие настройки параметра \"Прибор {00012345}/Канал 1/Td\""));
}

TEST_F(ParameterCommandsTest, AnAddedParameterJoinsTheChannelAndTheFile) {
    FWidget->SetPopupComponent(FWidget->ItemOf(FDevice->Channels.front().get()));
    FScript->Add([](QDialog& d) {
        d.findChild<QComboBox*>("NameComboEdit")->setEditText(QString::fromUtf8("Влажность"));
        d.findChild<QLineEdit*>("MemoryEdit")->setText("F");
        d.findChild<QSpinBox*>("AddressSpinBox")->setValue(32);
        d.accept();
        return int(QDialog::Accepted);
    });
    FWidget->AddMeasuredParameterMenuItemClick();
    ASSERT_EQ(FDevice->Channels.front()->Parameters.size(), 2u);
    auto* added = dynamic_cast<TVarnoDoubleParameter*>(FDevice->Channels.front()->Parameters.back().get());
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->Name, "Влажность");
    EXPECT_EQ(added->Memory, 'F');
    EXPECT_EQ(added->Address, 32);
    EXPECT_NE(DeviceFile().find("Влажность"), std::string::npos);
    EXPECT_NE(FWidget->ItemOf(added), nullptr);
}

}  // namespace varno::test
