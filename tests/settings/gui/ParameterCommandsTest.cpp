// The device list window's parameter commands with the real dialogs: what OK saves and journals.
#include <QComboBox>
#include <QLineEdit>
#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QWindow>
#include <QTreeWidget>

#include "desktop/kit/AttachableFrameWidgetUnit.h"
#include "desktop/kit/DevicesTreeRunnersUnit.h"
#include "desktop/main/DevicesTreeFrameWidgetUnit.h"
#include "desktop/settings/ParameterSettingsFormUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/CalculatedDoubleParameterUnit.h"
#include "model/DeviceCalculatorUnit.h"
#include "model/DeviceVarnoProtocolUnit.h"
#include "model/DevicesUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "tests/shell/gui/GuiTestSupport.h"
#include "tests/shell/gui/WindowInputSupport.h"

namespace varno::test {
namespace {

// The fixture runs on the started main form and adds one device with one channel and one
// parameter, saved and attached to the window. A test picks the target with SetPopupComponent,
// queues its dialog answers in FScript, and only then calls the menu handler. The answers must be
// queued first, because the handler returns only after its dialogs have closed.
class ParameterCommandsTest : public TMainFormTest {
protected:
    void SetUp() override {
        TMainFormTest::SetUp();
        FFolder.WriteFile("varnoscopia/language.ini", "[LanguageManager]\nLanguage=0\n");
        StartMainForm();
        RegisterParameterSettingsDialogs();
        // A fatal failure in SetUp keeps the test body from running, so no test meets an empty
        // frame list or a null FWidget.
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
        // The raw pointer is taken before the move, which leaves the local device empty. GDevices
        // owns the device from the next line on.
        FDevice = device.get();
        GDevices->Append(std::move(device));
        auto parameter = std::make_unique<TVarnoDoubleParameter>(FDevice->Channels.front().get());
        parameter->Name = "Температура";
        parameter->Memory = 'R';
        parameter->Size = 4;
        FParameter = parameter.get();
        FDevice->Channels.front()->Parameters.push_back(std::move(parameter));
        // The channel already holds the parameter when the device is saved and attached, so the
        // tests find it both in the device's file and as an item of the window's tree.
        TDevice::SaveDevice(*FDevice);
        FDevice->InitializeDatabase();
        FWindow->Attach(FDevice);
        FWindow->SaveDevicesTree();
    }
    // A device of the window with its parameters, saved.
    template <typename T>
    T* AddWindowDevice(const std::string& name, const std::string& techNumber) {
        // This only builds the device and appends it to GDevices. Saving and attaching are left to
        // Show, called once the parameters have been added.
        auto device = TDevice::Create<T>();
        device->Name = name;
        device->TechNumber = techNumber;
        device->Channels.push_back(std::make_unique<TChannel>(device.get()));
        device->Channels.back()->Name = "Канал 1";
        T* raw = device.get();
        GDevices->Append(std::move(device));
        return raw;
    }
    // The device needs at least one channel, since front() is used unchecked. Parameters go to the
    // end of the first channel, so the order of calls is their order in the device, which the
    // variables test depends on. The name doubles as the symbol.
    template <typename T>
    static T* AddWindowParameter(TDevice& device, const std::string& name) {
        auto parameter = std::make_unique<T>(device.Channels.front().get());
        parameter->Name = name;
        parameter->Symbol = name;
        T* raw = parameter.get();
        device.Channels.front()->Parameters.push_back(std::move(parameter));
        return raw;
    }
    // Call this after the last AddWindowParameter for the device, so that the saved file and the
    // attached tree include all its parameters.
    void Show(TDevice& device) {
        TDevice::SaveDevice(device);
        device.InitializeDatabase();
        FWindow->Attach(&device);
        FWindow->SaveDevicesTree();
    }
    // Answers the selection dialog by ticking (several) or selecting (one) the parameters' nodes.
    void Choose(std::vector<TParameter*> parameters) {
        // Nothing is chosen yet: the answer waits in FScript until a dialog opens. The list is
        // captured by value because Choose has returned by then.
        FScript->Add([parameters](QDialog& d) {
            auto* tree = d.findChild<QTreeWidget*>("TreeView");
            EXPECT_NE(tree, nullptr);
            // The dialog's mode is read from the tree itself: an item that was never given a check
            // state returns an invalid value for that role. An empty tree counts as single
            // selection.
            const bool multiple = tree->topLevelItemCount() > 0 && tree->topLevelItem(0)->data(0, Qt::CheckStateRole).isValid();
            for (TParameter* p : parameters) {
                // Nodes are matched by the full name in the first column at any depth, and the
                // first match wins, so the full names of the chosen parameters must differ.
                const auto found = tree->findItems(QStr(p->GetFullName()), Qt::MatchExactly | Qt::MatchRecursive);
                // EXPECT is used because the ASSERT macros return without a value and cannot stand
                // in a lambda that returns int. A missing node is reported and the others are
                // still ticked.
                EXPECT_FALSE(found.isEmpty()) << p->GetFullName();
                if (found.isEmpty()) continue;
                if (multiple) {
                    found.front()->setCheckState(0, Qt::Checked);
                } else {
                    tree->setCurrentItem(found.front());
                    found.front()->setSelected(true);
                }
            }
            d.accept();
            return int(QDialog::Accepted);
        });
    }

    // The file is read from disk again on each call, so a test sees what the command wrote and not
    // the state in memory. It is FDevice's file, whichever device the test works on.
    std::string DeviceFile() const { return FFolder.ReadFile("varnoscopia/devices/" + FDevice->GUID.ToString() + ".ini"); }

    // These four pointers own nothing. The device belongs to GDevices and the parameter to its
    // channel, so removing either one leaves the pointer here dangling.
    TDevicesTreeFrame* FWindow = nullptr;
    TDevicesTreeFrameWidget* FWidget = nullptr;
    TDevice* FDevice = nullptr;
    TVarnoDoubleParameter* FParameter = nullptr;
};

}  // namespace

TEST_F(ParameterCommandsTest, CommonSettingsAreSavedAndJournalled) {
    // This stands in for opening the context menu on the item. The handler takes no argument and
    // works on the component set here.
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
    // The target is the channel this time, as the new parameter has no item yet.
    FWidget->SetPopupComponent(FWidget->ItemOf(FDevice->Channels.front().get()));
    FScript->Add([](QDialog& d) {
        d.findChild<QComboBox*>("NameComboEdit")->setEditText(QString::fromUtf8("Влажность"));
        d.findChild<QLineEdit*>("MemoryEdit")->setText("F");
        d.findChild<QSpinBox*>("AddressSpinBox")->setValue(32);
        d.accept();
        return int(QDialog::Accepted);
    });
    FWidget->AddMeasuredParameterMenuItemClick();
    // One parameter comes from SetUp and one from the dialog. The new one is expected at the end,
    // so back() is read only after the size has been checked.
    ASSERT_EQ(FDevice->Channels.front()->Parameters.size(), 2u);
    auto* added = dynamic_cast<TVarnoDoubleParameter*>(FDevice->Channels.front()->Parameters.back().get());
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->Name, "Влажность");
    EXPECT_EQ(added->Memory, 'F');
    EXPECT_EQ(added->Address, 32);
    EXPECT_NE(DeviceFile().find("Влажность"), std::string::npos);
    EXPECT_NE(FWidget->ItemOf(added), nullptr);
}

// The keyboard alone: Enter in any field of the wizard goes to the next page, and on the last
// page finishes once the entries are valid; it never cancels, not even with the focus on Cancel.
TEST_F(ParameterCommandsTest, EnterInTheWizardsFieldsGoesOnAndFinishes) {
    FWidget->SetPopupComponent(FWidget->ItemOf(FDevice->Channels.front().get()));
    const auto page = [](QDialog& d) { return StdStr(d.findChild<QTabWidget*>("TabControl")->currentWidget()->objectName()); };
    // Keys go to the window and reach whichever widget has the focus, so the field must be focused
    // first. Ctrl+A selects the old content and the first character replaces it.
    const auto type = [](QDialog& d, const std::string& text) {
        QTest::keyClick(d.windowHandle(), Qt::Key_A, Qt::ControlModifier);
        for (char c : text) QTest::keyClick(d.windowHandle(), c);
    };
    // Capturing by reference is fine here: the dialog runs inside the menu handler's call, while
    // page and type are still in scope.
    FScript->Add([&](QDialog& d) {
        QWindow* window = d.windowHandle();
        EXPECT_EQ(page(d), "ParameterTypeTabItem");
        QTest::keyClick(window, Qt::Key_Return);
        EXPECT_EQ(page(d), "CommonSettingsTabItem");
        auto* name = d.findChild<QComboBox*>("NameComboEdit");
        ClickThroughWindow(name->lineEdit());
        EXPECT_TRUE(name->lineEdit()->hasFocus());
        type(d, "Humidity");
        SaveShellScreenshot(d, "AddParameterEnterCommonRu");
        // Cancel with the focus: Enter still goes on.
        auto* cancel = d.findChild<QPushButton*>("CancelButton");
        cancel->setFocus();
        // Key_Return is the main key and Key_Enter the one on the keypad. Qt reports them as
        // different keys, so both are tried.
        QTest::keyClick(window, Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(page(d), "SpecialSettingsTabItem");
        // A size the protocol does not have: Done is off and Enter does nothing.
        auto* size = d.findChild<QSpinBox*>("SizeSpinBox");
        ClickThroughWindow(size);
        EXPECT_TRUE(size->hasFocus());
        type(d, "2");
        EXPECT_FALSE(d.findChild<QPushButton*>("DoneButton")->isEnabled());
        QTest::keyClick(window, Qt::Key_Return);
        EXPECT_TRUE(d.isVisible());
        // Rejected is also the result a dialog starts with, so this alone shows only that it was
        // not accepted. Together with isVisible it shows that Enter neither finished nor
        // cancelled.
        EXPECT_EQ(d.result(), int(QDialog::Rejected));
        // The focus is still in the size field, so no click is needed. Ctrl+A makes the 8 replace
        // the 2, giving 8 and not 28.
        type(d, "8");
        auto* address = d.findChild<QSpinBox*>("AddressSpinBox");
        ClickThroughWindow(address);
        type(d, "32");
        QTest::keyClick(window, Qt::Key_Return);
        EXPECT_FALSE(d.isVisible());
        // Unlike the other answers, this one never calls accept: the last Enter has to close the
        // dialog by itself.
        return d.result();
    });
    FWidget->AddMeasuredParameterMenuItemClick();
    EXPECT_EQ(FScript->Pending(), 0u);
    ASSERT_EQ(FDevice->Channels.front()->Parameters.size(), 2u);
    auto* added = dynamic_cast<TVarnoDoubleParameter*>(FDevice->Channels.front()->Parameters.back().get());
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->Name, "Humidity");
    EXPECT_EQ(added->Size, 8);
    EXPECT_EQ(added->Address, 32);
    EXPECT_NE(DeviceFile().find("Humidity"), std::string::npos);
}

TEST_F(ParameterCommandsTest, VariablesAreChosenFromTheDeviceListUnderTheOrderRules) {
    auto* a = AddWindowDevice<TDeviceCalculator>("A", "00000001");
    std::vector<TParameter*> inA;
    // The channel becomes T0, T1, T2, C3, T4, T5, and an index in inA equals the position in the
    // device. For C3, T0 to T2 lie above, T4 and T5 below.
    for (int i = 0; i < 6; ++i)
        inA.push_back(i == 3 ? static_cast<TParameter*>(AddWindowParameter<TCalculatedDoubleParameter>(*a, "C3"))
                             : AddWindowParameter<TMeasuredDoubleParameter>(*a, "T" + std::to_string(i)));
    auto* calculated = dynamic_cast<TCalculatedDoubleParameter*>(inA[3]);
    calculated->Formula = "1";
    auto* b = AddWindowDevice<TDeviceCalculator>("B", "00000002");
    auto* u = AddWindowParameter<TMeasuredDoubleParameter>(*b, "U0");
    Show(*a);
    Show(*b);
    FWidget->SetPopupComponent(FWidget->ItemOf(calculated));
    // Answers are queued from inside the running dialog because its buttons open further ones.
    // They are used in the order of opening: first the selection, then the message box when a
    // refusal is expected.
    FScript->Add([&](QDialog& d) {
        auto* grid = d.findChild<QTableWidget*>("VariablesStringGrid");
        auto* add = d.findChild<QAbstractButton*>("AddVaraibleSpeedButton");
        // Below in the same device: refused with the order message, nothing added.
        Choose({inA[5]});
        FScript->Add(Press(QMessageBox::Ok));
        add->click();
        EXPECT_EQ(FScript->Messages.back(),
                  "Параметр этого же прибора, расположенный выше по структуре, не может быть использован в качестве "
                  "переменной!");
        // Itself: the self message.
        Choose({inA[3]});
        FScript->Add(Press(QMessageBox::Ok));
        add->click();
        EXPECT_EQ(FScript->Messages.back(),
                  "Вычисляемый параметр не может быть использован в качестве переменной для самого себя!");
        EXPECT_EQ(grid->rowCount(), 0);
        // Above it, and another device's: bound as X0 and X1.
        Choose({inA[2], u});
        add->click();
        EXPECT_EQ(grid->rowCount(), 2);
        // Rebinding X0 to the parameter X1 holds is refused with X1's name.
        grid->selectRow(0);
        Choose({u});
        FScript->Add(Press(QMessageBox::Ok));
        d.findChild<QAbstractButton*>("EditVariableSpeedButton")->click();
        EXPECT_EQ(FScript->Messages.back(), "Параметр уже присутствует в списке как переменная X1!");
        // Row 0 is X0. The refused edit left it at T2, and this one moves it to T0, so the final
        // check expects X0 as T0 and X1 still as U0.
        grid->selectRow(0);
        Choose({inA[0]});
        d.findChild<QAbstractButton*>("EditVariableSpeedButton")->click();
        d.findChild<QLineEdit*>("FormulaEdit")->setText("X0+X1");
        d.accept();
        return int(QDialog::Accepted);
    });
    FWidget->CalculationSettingsMenuItemClick();
    // Variables are bound by the parameter's GUID, not by its name or position.
    EXPECT_EQ(calculated->Variables, (TCalculatedVariables{{"X0", inA[0]->GUID()}, {"X1", u->GUID()}}));
    EXPECT_EQ(calculated->Formula, "X0+X1");
    EXPECT_NE(DeviceFile().size(), 0u);
}

}  // namespace varno::test
