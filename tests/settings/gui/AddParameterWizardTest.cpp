// The add-parameter wizard: value types per family, the special page, navigation, and copies.
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include "desktop/settings/AddParameterFormUnit.h"
#include "desktop/settings/ParameterCommonSettingsFrameUnit.h"
#include "desktop/settings/VarnoParameterSettingsFrameUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "exchange/modbus/CommunicationTerminalModbusUnit.h"
#include "model/CalculatedDoubleParameterUnit.h"
#include "model/DeviceCalculatorUnit.h"
#include "model/DeviceModbusProtocolUnit.h"
#include "model/DeviceOPCUnit.h"
#include "model/DeviceVarnoProtocolUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "model/ModbusIntegerParameterUnit.h"
#include "model/OPCDoubleParameterUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"
#include "tests/settings/gui/ParameterDialogsTestSupport.h"

namespace varno::test {
namespace {

// Helpers for walking the wizard. The tests register what to do through Answer before they call a
// Show function, since the dialog is already open by the time that function could return.
class AddParameterWizardTest : public TParameterDialogsTest {
protected:
    static QWidget* Page(QDialog& d) { return Child<QTabWidget>(d, "TabControl")->currentWidget(); }
    // Pages are told apart by object name, so the checks do not depend on their captions.
    static std::string PageName(QDialog& d) { return StdStr(Page(d)->objectName()); }
    static std::vector<std::string> Types(QDialog& d) {
        std::vector<std::string> types;
        auto* combo = Child<QComboBox>(d, "ParameterTypesComboBox");
        for (int i = 0; i < combo->count(); ++i) types.push_back(StdStr(combo->itemText(i)));
        return types;
    }
    static void Next(QDialog& d) { Click(d, "ForwardButton"); }
    static void Back(QDialog& d) { Click(d, "BackwardButton"); }
};

}  // namespace

TEST_F(AddParameterWizardTest, NewVarnoParameterThroughTheThreePages) {
    auto* device = AddDevice<TDeviceVarnoProtocol, TCommunicationTerminalVarnoCOM>("Прибор");
    TChannel& channel = *device->Channels.front();
    Answer([&](QDialog& d) {
        EXPECT_EQ(StdStr(d.windowTitle()), "Добавление нового измеряемого параметра");
        EXPECT_GE(d.width(), 480);
        EXPECT_EQ(PageName(d), "ParameterTypeTabItem");
        EXPECT_EQ(Types(d), (std::vector<std::string>{"Число с плавающей точкой", "Целое число"}));
        // The buttons depend on the page: the first has no way back, and the last shows Done in
        // place of Forward.
        EXPECT_FALSE(Shown(d, "BackwardButton"));
        EXPECT_TRUE(Shown(d, "ForwardButton"));
        EXPECT_FALSE(Shown(d, "DoneButton"));
        EXPECT_TRUE(Enabled(d, "ForwardButton"));
        Grab(d, "AddParameterType");
        Next(d);
        EXPECT_EQ(PageName(d), "CommonSettingsTabItem");
        EXPECT_TRUE(Shown(d, "BackwardButton"));
        EXPECT_TRUE(Shown(d, "DecimalSpinBox"));
        Child<QComboBox>(d, "NameComboEdit")->setEditText("Давление");
        Child<QSpinBox>(d, "DecimalSpinBox")->setValue(3);
        // The decimals redraw the special page's polynomial at once.
        EXPECT_EQ(Text(d, "PolynomialCoefficientsButton"), "0.000 + 1.000 • x");
        Grab(d, "AddParameterCommon");
        Next(d);
        EXPECT_EQ(PageName(d), "SpecialSettingsTabItem");
        EXPECT_FALSE(Shown(d, "ForwardButton"));
        EXPECT_TRUE(Shown(d, "DoneButton"));
        // Read before size and address are changed, so this is the request for the default values.
        EXPECT_EQ(Text(d, "ExampleEdit"), "$0001RR000004AD<0x0D>");
        // Done follows the input at once: 2 is no valid size for a floating point value and locks
        // the button, 8 frees it again.
        Child<QSpinBox>(d, "SizeSpinBox")->setValue(2);
        EXPECT_FALSE(Enabled(d, "DoneButton"));
        Child<QSpinBox>(d, "SizeSpinBox")->setValue(8);
        EXPECT_TRUE(Enabled(d, "DoneButton"));
        Child<QSpinBox>(d, "AddressSpinBox")->setValue(100);
        Grab(d, "AddParameterSpecial");
    });
    // The caller receives ownership of the new parameter. It already names the channel as its
    // owner, but is not in the channel's list, which stays empty as checked below; adding it is
    // the caller's part.
    auto added = ShowAddVarnoParameter(channel);
    ASSERT_NE(added, nullptr);
    auto* p = dynamic_cast<TVarnoDoubleParameter*>(added.get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Owner(), &channel);
    EXPECT_EQ(p->Name, "Давление");
    EXPECT_EQ(p->Decimal, 3);
    EXPECT_EQ(p->Size, 8);
    EXPECT_EQ(p->Address, 100);
    EXPECT_EQ(p->Memory, 'R');
    EXPECT_TRUE(channel.Parameters.empty());

    // The second argument false closes the dialog without accepting it, and the result is then
    // nullptr.
    Answer({}, false);
    EXPECT_EQ(ShowAddVarnoParameter(channel), nullptr);
}

TEST_F(AddParameterWizardTest, SwitchingTheTypeReplacesTheSpecialPageAndKeepsTheCommonTexts) {
    auto* device = AddDevice<TDeviceModbusProtocol, TCommunicationTerminalModbusRTU>("Modbus");
    Answer([&](QDialog& d) {
        Next(d);
        Child<QComboBox>(d, "NameComboEdit")->setEditText("Расход");
        Next(d);
        // A mark on the old special page. If the page were reused after the type changes, 77 would
        // still be there instead of 0.
        Child<QSpinBox>(d, "RegisterSpinBox")->setValue(77);
        // QPointer turns null when its widget is deleted, so it can prove that the old page is
        // gone; a plain pointer would be left dangling.
        QPointer<QWidget> before = Child<QWidget>(d, "ModbusParameterSettingsFrame");
        EXPECT_FALSE(Shown(d, "MaskEdit"));
        Back(d);
        // Two steps back, from the special page over the common one to the type page, where the
        // second entry selects the integer type.
        Back(d);
        Child<QComboBox>(d, "ParameterTypesComboBox")->setCurrentIndex(1);
        Next(d);
        // The common page outlives the change of type and keeps the name, but hides the decimals,
        // which an integer does not have.
        EXPECT_EQ(Text(d, "NameComboEdit"), "Расход");
        EXPECT_FALSE(Shown(d, "DecimalSpinBox"));
        Next(d);
        EXPECT_TRUE(before.isNull());
        EXPECT_EQ(Child<QSpinBox>(d, "RegisterSpinBox")->value(), 0);
        // The mask belongs to integers; for the floating point type it was hidden above.
        EXPECT_TRUE(Shown(d, "MaskEdit"));
        Child<QSpinBox>(d, "SizeSpinBox")->setValue(2);
        EXPECT_TRUE(Enabled(d, "DoneButton"));
    });
    auto added = ShowAddModbusParameter(*device->Channels.front());
    // The cast checks that the class of the result follows the type chosen last, not the one the
    // wizard opened with.
    auto* p = dynamic_cast<TModbusIntegerParameter*>(added.get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Name, "Расход");
    EXPECT_EQ(p->Size, 2);
}

TEST_F(AddParameterWizardTest, CalculatedOffersFloatingPointOnlyAndOPCCanNeverBeFinished) {
    auto* calculator = AddDevice<TDeviceCalculator>("Вычислитель");
    Answer([&](QDialog& d) {
        EXPECT_EQ(StdStr(d.windowTitle()), "Добавление нового вычисляемого параметра");
        EXPECT_EQ(Types(d), (std::vector<std::string>{"Число с плавающей точкой"}));
        Next(d);
        Next(d);
        // An empty formula blocks Done, and a constant expression without variables is enough to
        // free it.
        EXPECT_FALSE(Enabled(d, "DoneButton"));
        Child<QLineEdit>(d, "FormulaEdit")->setText("1+2");
        EXPECT_TRUE(Enabled(d, "DoneButton"));
    });
    auto calculated = ShowAddCalculatedParameter(*calculator->Channels.front());
    auto* c = dynamic_cast<TCalculatedDoubleParameter*>(calculated.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Formula, "1+2");

    auto* opc = AddDevice<TDeviceOPC>("OPC");
    Answer([&](QDialog& d) {
        EXPECT_EQ(StdStr(d.windowTitle()), "Добавление нового OPC-параметра");
        Next(d);
        Next(d);
        // The item ID field is locked as well, so nothing on this page can enable Done. The dialog
        // can only be cancelled, which is why the answer below passes false and nullptr comes
        // back.
        EXPECT_FALSE(Enabled(d, "DoneButton"));
        EXPECT_FALSE(Enabled(d, "ItemIDEdit"));
        Grab(d, "AddOPCParameter");
    }, false);
    EXPECT_EQ(ShowAddOPCParameter(*opc->Channels.front()), nullptr);
}

TEST_F(AddParameterWizardTest, ACopyOpensOnTheSpecialPage) {
    auto* device = AddDevice<TDeviceVarnoProtocol, TCommunicationTerminalVarnoUSB>("USB");
    auto* source = AddParameter<TVarnoIntegerParameter>(*device, "Источник");
    source->Memory = 'F';
    source->Address = 16;
    source->Size = 2;
    source->Mask = 0xFF;
    source->Unsigned = true;
    // A copy skips the type page and opens on the last one, with the source's values filled in and
    // therefore ready to finish.
    Answer([&](QDialog& d) {
        EXPECT_EQ(StdStr(d.windowTitle()), "Копирование измеряемого параметра");
        EXPECT_EQ(PageName(d), "SpecialSettingsTabItem");
        EXPECT_TRUE(Shown(d, "MaskEdit"));
        // The mask is shown as 16 hexadecimal digits, the full 64 bits, so 0xFF is padded with
        // zeros.
        EXPECT_EQ(Text(d, "MaskEdit"), "00000000000000FF");
        // With the USB terminal the example is a row of bytes, not the text line of the COM
        // terminal. It begins with address 16 as four bytes, lowest first.
        EXPECT_EQ(Text(d, "ExampleEdit"), "0x10 0x00 0x00 0x00 0x81 0x02 0x92 ");
        EXPECT_TRUE(Enabled(d, "DoneButton"));
        Back(d);
        EXPECT_EQ(PageName(d), "CommonSettingsTabItem");
        // The common page is the first one here: the type cannot be changed, because the copy
        // keeps that of its source.
        EXPECT_FALSE(Shown(d, "BackwardButton"));
        EXPECT_EQ(Text(d, "NameComboEdit"), "Источник");
        Child<QComboBox>(d, "NameComboEdit")->setEditText("Копия");
    });
    auto copy = ShowCopyVarnoParameter(*source, *device->Channels.front());
    auto* p = dynamic_cast<TVarnoIntegerParameter*>(copy.get());
    ASSERT_NE(p, nullptr);
    // The copy needs an identity of its own, as other parameters refer to one by GUID. Renaming it
    // must not touch the source either.
    EXPECT_NE(p->GUID(), source->GUID());
    EXPECT_EQ(p->Name, "Копия");
    EXPECT_EQ(p->Mask, 0xFFu);
    EXPECT_TRUE(p->Unsigned);
    EXPECT_EQ(p->Size, 2);
    EXPECT_EQ(source->Name, "Источник");
}

TEST_F(AddParameterWizardTest, ACalculationPastedIntoATwinDeviceUsesTheTwinsParameters) {
    auto* a = AddDevice<TDeviceCalculator>("A");
    auto* b = AddDevice<TDeviceCalculator>("B");
    // Both devices get parameters with the same names in the same places, which lets a reference
    // into A find its partner in B.
    std::vector<TParameter*> inA, inB;
    for (int i = 0; i < 3; ++i) {
        inA.push_back(AddParameter<TMeasuredDoubleParameter>(*a, "T" + std::to_string(i)));
        inB.push_back(AddParameter<TMeasuredDoubleParameter>(*b, "T" + std::to_string(i)));
    }
    auto* other = AddDevice<TDeviceCalculator>("Other");
    // Lives in a third device, outside the one being copied from, so its reference has to stay as
    // it is.
    auto* external = AddParameter<TMeasuredDoubleParameter>(*other, "E");
    auto* source = AddParameter<TCalculatedDoubleParameter>(*a, "C");
    // X1 points to the third parameter, not the second, so matching by the variable's position
    // would give a wrong result.
    source->Variables = {{"X0", inA[0]->GUID()}, {"X1", inA[2]->GUID()}, {"X2", external->GUID()}};
    source->Formula = "X0+X1+X2";
    Answer([&](QDialog& d) {
        EXPECT_EQ(StdStr(d.windowTitle()), "Копирование вычисляемого параметра");
        EXPECT_EQ(PageName(d), "SpecialSettingsTabItem");
        EXPECT_EQ(Text(d, "FormulaEdit"), "X0+X1+X2");
        EXPECT_TRUE(Enabled(d, "DoneButton"));
    });
    // The target channel belongs to B. X0 and X1 therefore move to B's T0 and T2, X2 keeps its
    // GUID, and the formula stays the same because it uses only the variable names.
    auto copy = ShowCopyCalculatedParameter(*source, *b->Channels.front());
    auto* c = dynamic_cast<TCalculatedDoubleParameter*>(copy.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Variables, (TCalculatedVariables{{"X0", inB[0]->GUID()}, {"X1", inB[2]->GUID()}, {"X2", external->GUID()}}));
    EXPECT_EQ(c->Formula, "X0+X1+X2");
}

}  // namespace varno::test
