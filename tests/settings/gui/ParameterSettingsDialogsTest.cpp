// The parameter settings dialog with its common, read and OPC pages, and the coefficients
// dialog, on saved devices of every terminal kind.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "desktop/settings/OPCParameterSettingsFrameUnit.h"
#include "desktop/settings/ParameterSettingsFormUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "exchange/modbus/CommunicationTerminalModbusUnit.h"
#include "model/DeviceModbusProtocolUnit.h"
#include "model/DeviceOPCUnit.h"
#include "model/DeviceVarnoProtocolUnit.h"
#include "model/ModbusDoubleParameterUnit.h"
#include "model/ModbusIntegerParameterUnit.h"
#include "model/OPCDoubleParameterUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"
#include "settings/ValueMarksUnit.h"
#include "tests/settings/gui/ParameterDialogsTestSupport.h"

namespace varno::test {
namespace {

// Drives the parameter settings dialogs as a user would and checks what they leave in the
// parameter and in the device's file. A test builds a device with AddDevice, hangs parameters on
// it with AddParameter, queues a body with Answer and then calls a Show function. That order
// matters: the Show call returns only after its dialog has closed, so the answer must already be
// waiting. A dialog opened from another one is answered from inside the outer body. The language
// and the idle handler belong to the whole program, so the tests that change them put them back.
class ParameterSettingsDialogsTest : public TParameterDialogsTest {};

// Types into a spin box as a user does, so its change signal fires.
void Type(QWidget& dialog, const char* name, const QString& text) {
    // Selecting first makes the typed keys replace the old number instead of being inserted into
    // it. interpretText then turns the text into a value at once, as Enter or a loss of focus
    // would. Child has already failed the test when the name is unknown; the null check only keeps
    // it from crashing.
    if (auto* box = Child<QAbstractSpinBox>(dialog, name)) {
        box->findChild<QLineEdit*>()->selectAll();
        QTest::keyClicks(box, text);
        box->interpretText();
    }
}

// Typed keys pass through the edit's validator one at a time, which setText would bypass, so a
// rejected letter drops out here as it does for a user.
void SetText(QWidget& dialog, const char* name, const QString& text) {
    if (auto* edit = Child<QLineEdit>(dialog, name)) {
        edit->selectAll();
        // Deleting is a step of its own because an empty text makes keyClicks send no keys, and
        // the old text would stay.
        edit->del();
        QTest::keyClicks(edit, text);
    }
}

}  // namespace

TEST_F(ParameterSettingsDialogsTest, CommonSettingsOfOneParameter) {
    auto* device = AddDevice<TDeviceVarnoProtocol, TCommunicationTerminalVarnoCOM>("Прибор");
    auto* p = AddParameter<TVarnoDoubleParameter>(*device, "Температура");
    p->Symbol = "T";
    p->Units = "°C";
    p->Decimal = 1;
    // The body captures by reference and runs inside the Show call below, while the test's locals
    // still exist.
    Answer([&](QDialog& d) {
        EXPECT_EQ(StdStr(d.windowTitle()), "Общие настройки");
        EXPECT_GE(d.width(), 400);
        EXPECT_GE(d.height(), 540);
        auto* names = Child<QComboBox>(d, "NameComboEdit");
        EXPECT_EQ(names->count(), 19);
        EXPECT_EQ(StdStr(names->itemText(4)), "Метан");
        EXPECT_EQ(Child<QComboBox>(d, "SymbolComboEdit")->itemText(4), QString::fromUtf8("CH₄"));
        EXPECT_EQ(Child<QComboBox>(d, "UnitsComboEdit")->count(), 13);
        EXPECT_EQ(Text(d, "NameComboEdit"), "Температура");
        EXPECT_EQ(Text(d, "UnitsComboEdit"), "°C");
        EXPECT_EQ(Child<QSpinBox>(d, "DecimalSpinBox")->value(), 1);
        EXPECT_TRUE(Shown(d, "UnitsComboEdit"));
        EXPECT_TRUE(Shown(d, "DecimalSpinBox"));
        EXPECT_TRUE(Enabled(d, "OKButton"));
        Grab(d, "ParameterCommonSettings");
        Child<QComboBox>(d, "NameComboEdit")->setEditText("Влажность");
        Child<QComboBox>(d, "UnitsComboEdit")->setEditText("%");
        Child<QSpinBox>(d, "DecimalSpinBox")->setValue(3);
    });
    EXPECT_TRUE(ShowParameterCommonSettings(*p));
    EXPECT_EQ(p->Name, "Влажность");
    EXPECT_EQ(p->Units, "%");
    EXPECT_EQ(p->Decimal, 3);
    // The symbol was not edited in the dialog, so OK has to leave the text it was loaded with.
    EXPECT_EQ(p->Symbol, "T");

    // Cancel drops the typed name, so the parameter keeps the one the first dialog gave it.
    Answer([&](QDialog& d) { Child<QComboBox>(d, "NameComboEdit")->setEditText("Другое"); }, false);
    EXPECT_FALSE(ShowParameterCommonSettings(*p));
    EXPECT_EQ(p->Name, "Влажность");
}

TEST_F(ParameterSettingsDialogsTest, IntegerParametersHaveNoDecimals) {
    auto* device = AddDevice<TDeviceModbusProtocol, TCommunicationTerminalModbusTCP>("Modbus");
    auto* p = AddParameter<TModbusIntegerParameter>(*device, "Счётчик");
    Answer([&](QDialog& d) {
        EXPECT_TRUE(Shown(d, "UnitsComboEdit"));
        // The label has to go together with its spin box, while the units stay available for an
        // integer.
        EXPECT_FALSE(Shown(d, "DecimalSpinBox"));
        EXPECT_FALSE(Shown(d, "DecimalLabel"));
    });
    EXPECT_TRUE(ShowParameterCommonSettings(*p));
}

// With several parameters the decimals box starts at 0 and not at a value taken from one of them.
// Pressing OK without touching it therefore overwrites: 2 and 5 both become 0, while the name and
// units of A stay as they were.
TEST_F(ParameterSettingsDialogsTest, SeveralParametersGetOnlyTheDecimalsStartingAtZero) {
    auto* device = AddDevice<TDeviceVarnoProtocol, TCommunicationTerminalVarnoCOM>("Прибор");
    auto* a = AddParameter<TVarnoDoubleParameter>(*device, "A");
    auto* b = AddParameter<TVarnoDoubleParameter>(*device, "B");
    auto* i = AddParameter<TVarnoIntegerParameter>(*device, "I");
    a->Decimal = 2;
    b->Decimal = 5;
    a->Units = "°C";
    Answer([&](QDialog& d) {
        for (const char* hidden : {"NameComboEdit", "SymbolComboEdit", "UnitsComboEdit", "DescriptionEdit",
                                   "NameLabel", "SymbolLabel", "UnitsLabel", "DescriptionLabel"})
            EXPECT_FALSE(Shown(d, hidden)) << hidden;
        EXPECT_TRUE(Shown(d, "DecimalSpinBox"));
        EXPECT_EQ(Child<QSpinBox>(d, "DecimalSpinBox")->value(), 0);
        Grab(d, "ParametersCommonSettings");
    });
    // The integer parameter in the list does not hide the decimals box; the double ones beside it
    // are enough to keep it.
    EXPECT_TRUE(ShowParametersCommonSettings({a, b, i}));
    EXPECT_EQ(a->Decimal, 0);
    EXPECT_EQ(b->Decimal, 0);
    EXPECT_EQ(a->Name, "A");
    EXPECT_EQ(a->Units, "°C");

    Answer([&](QDialog& d) { Child<QSpinBox>(d, "DecimalSpinBox")->setValue(4); }, false);
    EXPECT_FALSE(ShowParametersCommonSettings({a, b}));
    EXPECT_EQ(a->Decimal, 0);
}

TEST_F(ParameterSettingsDialogsTest, VarnoRequestExampleFollowsTheTerminal) {
    struct TCase {
        std::function<TDevice*()> Make;
        const char* Expected;
    };
    // Make is a function so that a device is created only when the loop reaches its row. UDP and
    // WiFi expect the same bytes. BLE expects no example at all, and OK must still work for it.
    const TCase cases[] = {
        {[&] { return AddDevice<TDeviceVarnoProtocol, TCommunicationTerminalVarnoCOM>("serial"); },
         "$0001RR001004AE<0x0D>"},
        {[&] { return AddDevice<TDeviceVarnoProtocol, TCommunicationTerminalVarnoUSB>("usb"); },
         "0x10 0x00 0x00 0x00 0x80 0x04 0x93 "},
        {[&] { return AddDevice<TDeviceVarnoProtocol, TCommunicationTerminalVarnoUDP>("udp"); },
         "0x10 0x00 0x00 0x00 0x04 0x00 0x80 0x00 "},
        {[&] { return AddDevice<TDeviceVarnoProtocol, TCommunicationTerminalVarnoWiFi>("wifi"); },
         "0x10 0x00 0x00 0x00 0x04 0x00 0x80 0x00 "},
        {[&] { return AddDevice<TDeviceVarnoProtocol, TCommunicationTerminalVarnoBLE>("ble"); }, ""},
    };
    for (const auto& c : cases) {
        TDevice* device = c.Make();
        auto* p = AddParameter<TVarnoDoubleParameter>(*device, "T");
        // Memory starts as F so that the R found after OK can only have come from the dialog.
        p->Memory = 'F';
        p->Size = 4;
        Answer([&](QDialog& d) {
            EXPECT_EQ(StdStr(d.windowTitle()), "Настройки вычитывания");
            // A lower-case letter is raised to upper case while it is typed.
            SetText(d, "MemoryEdit", "r");
            EXPECT_EQ(Text(d, "MemoryEdit"), "R");
            Type(d, "AddressSpinBox", "16");
            // In the serial text the address 16 appears as hexadecimal 0010 and the size 4 as 04;
            // in the byte forms the address is the leading 0x10.
            EXPECT_EQ(Text(d, "ExampleEdit"), c.Expected) << device->Name;
            if (device->Name == "serial") Grab(d, "VarnoParameterSettings");
        });
        EXPECT_TRUE(ShowParameterReadSettings(*p));
        EXPECT_EQ(p->Memory, 'R');
        EXPECT_EQ(p->Address, 16);
    }
}

TEST_F(ParameterSettingsDialogsTest, VarnoSizesMaskAndSignFollowTheClass) {
    auto* device = AddDevice<TDeviceVarnoProtocol, TCommunicationTerminalVarnoCOM>("Прибор");
    auto* d = AddParameter<TVarnoDoubleParameter>(*device, "D");
    d->Memory = 'R';
    d->Size = 4;
    Answer([&](QDialog& dialog) {
        EXPECT_FALSE(Shown(dialog, "UnsignedCheckBox"));
        EXPECT_FALSE(Shown(dialog, "MaskEdit"));
        EXPECT_EQ(Text(dialog, "PolynomialCoefficientsButton"), "0 + 1 • x");
        // A double parameter refuses size 2 and takes 8. A refused size has three effects at once:
        // the box is marked, OK is disabled and the example is emptied, so no request is shown for
        // a size that cannot be read.
        Type(dialog, "SizeSpinBox", "2");
        EXPECT_EQ(Color(dialog, "SizeSpinBox"), CValueMarkInvalid);
        EXPECT_FALSE(Enabled(dialog, "OKButton"));
        EXPECT_EQ(Text(dialog, "ExampleEdit"), "");
        Type(dialog, "SizeSpinBox", "8");
        EXPECT_EQ(Color(dialog, "SizeSpinBox"), CValueMarkNormal);
        EXPECT_TRUE(Enabled(dialog, "OKButton"));
        // The size is valid again at this point, so the empty memory field alone must be enough to
        // disable OK.
        SetText(dialog, "MemoryEdit", "");
        EXPECT_FALSE(Enabled(dialog, "OKButton"));
    }, false);
    EXPECT_FALSE(ShowParameterReadSettings(*d));
    // 8 was the last size typed, but Cancel leaves the parameter's 4.
    EXPECT_EQ(d->Size, 4);

    auto* i = AddParameter<TVarnoIntegerParameter>(*device, "I");
    i->Memory = 'R';
    i->Size = 2;
    Answer([&](QDialog& dialog) {
        EXPECT_TRUE(Shown(dialog, "UnsignedCheckBox"));
        // Sixteen F digits are 64 set bits, the mask a fresh integer parameter starts with.
        EXPECT_EQ(Text(dialog, "MaskEdit"), "FFFFFFFFFFFFFFFF");
        EXPECT_EQ(Text(dialog, "PolynomialCoefficientsButton"), "0 + 1 • x");
        Child<QCheckBox>(dialog, "UnsignedCheckBox")->setChecked(true);
        // At 8 bytes the unsigned box is cleared as well as disabled, so the tick made at size 2
        // does not survive. Going down to 1 byte makes the box available again.
        Type(dialog, "SizeSpinBox", "8");
        EXPECT_FALSE(Child<QCheckBox>(dialog, "UnsignedCheckBox")->isChecked());
        EXPECT_FALSE(Enabled(dialog, "UnsignedCheckBox"));
        Type(dialog, "SizeSpinBox", "1");
        EXPECT_TRUE(Enabled(dialog, "UnsignedCheckBox"));
        SetText(dialog, "MaskEdit", "");
        EXPECT_EQ(Color(dialog, "MaskEdit"), CValueMarkInvalid);
        EXPECT_FALSE(Enabled(dialog, "OKButton"));
        // Letters beyond F cannot be typed.
        SetText(dialog, "MaskEdit", "00fgFF");
        // The g is dropped and the f is raised to upper case, so six typed characters leave five.
        EXPECT_EQ(Text(dialog, "MaskEdit"), "00FFF");
        SetText(dialog, "MaskEdit", "00ff");
        EXPECT_EQ(Text(dialog, "MaskEdit"), "00FF");
        EXPECT_EQ(Color(dialog, "MaskEdit"), CValueMarkNormal);
        // The spin box clamps to its range, so 99 ends as 64 and OK stays enabled.
        Child<QSpinBox>(dialog, "RightShiftSpinBox")->setValue(99);
        EXPECT_EQ(Child<QSpinBox>(dialog, "RightShiftSpinBox")->value(), 64);
        EXPECT_TRUE(Enabled(dialog, "OKButton"));
    });
    EXPECT_TRUE(ShowParameterReadSettings(*i));
    EXPECT_EQ(i->Size, 1);
    auto ini = SavedFile(*device);
    const std::string section = SectionOf(*ini, *i);
    // The mask is typed in hexadecimal but stored in decimal: 00FF becomes 255.
    EXPECT_EQ(ini->ReadString(section, "Mask", ""), "255");
    EXPECT_EQ(ini->ReadInteger(section, "RightShift", 0), 64);
}

TEST_F(ParameterSettingsDialogsTest, CoefficientsDialogKeepsUpToTheHighestNonZero) {
    auto* device = AddDevice<TDeviceVarnoProtocol, TCommunicationTerminalVarnoCOM>("Прибор");
    auto* i = AddParameter<TVarnoIntegerParameter>(*device, "I");
    i->Memory = 'R';
    i->Size = 4;
    auto* d = AddParameter<TVarnoDoubleParameter>(*device, "D");
    d->Memory = 'R';
    d->Size = 4;
    d->Decimal = 2;
    Answer([&](QDialog& dialog) {
        // The inner answer is queued before the click, because the click opens the coefficients
        // dialog and comes back only once that is closed.
        Answer([&](QDialog& coefficients) {
            EXPECT_EQ(StdStr(coefficients.windowTitle()), "Коэффициенты полинома");
            EXPECT_GE(coefficients.width(), 340);
            // Coefficients of an integer parameter are whole numbers, hence no decimals; the
            // double parameter below gets six.
            EXPECT_EQ(Child<QDoubleSpinBox>(coefficients, "X0SpinBox")->decimals(), 0);
            EXPECT_EQ(Child<QDoubleSpinBox>(coefficients, "X1SpinBox")->value(), 1);
            Child<QDoubleSpinBox>(coefficients, "X0SpinBox")->setValue(-3);
            Child<QDoubleSpinBox>(coefficients, "X3SpinBox")->setValue(5);
            Grab(coefficients, "PolynomialCoefficients");
        });
        Click(dialog, "PolynomialCoefficientsButton");
        EXPECT_EQ(Text(dialog, "PolynomialCoefficientsButton"), "-3 + 1 • x + 0 • x² + 5 • x³");
    });
    EXPECT_TRUE(ShowParameterReadSettings(*i));
    // The position in the list is the power of x. The zero for x² must stay to keep 5 at x³, while
    // nothing above x³ is kept.
    EXPECT_EQ(i->PolynomialCoefficients, (std::vector<int64_t>{-3, 1, 0, 5}));

    Answer([&](QDialog& dialog) {
        // The caption is formatted with the parameter's Decimal of 2, whereas the spin boxes offer
        // six places, so 0.125 can be entered without rounding.
        EXPECT_EQ(Text(dialog, "PolynomialCoefficientsButton"), "0.00 + 1.00 • x");
        Answer([&](QDialog& coefficients) {
            EXPECT_EQ(Child<QDoubleSpinBox>(coefficients, "X0SpinBox")->decimals(), 6);
            Child<QDoubleSpinBox>(coefficients, "X2SpinBox")->setValue(0.125);
        });
        Click(dialog, "PolynomialCoefficientsButton");
        // Cancel of the second dialog leaves the coefficients as they were.
        Answer([&](QDialog& coefficients) { Child<QDoubleSpinBox>(coefficients, "X5SpinBox")->setValue(9); }, false);
        Click(dialog, "PolynomialCoefficientsButton");
    });
    EXPECT_TRUE(ShowParameterReadSettings(*d));
    // Three entries show that the cancelled 9 for x⁵ was not taken; it would have stretched the
    // list to six.
    EXPECT_EQ(d->PolynomialCoefficients, (std::vector<double>{0, 1, 0.125}));
    auto ini = SavedFile(*device);
    const std::string section = SectionOf(*ini, *i);
    EXPECT_EQ(ini->ReadString(section, "PolynomialCoefficient0", ""), "-3");
    EXPECT_EQ(ini->ReadString(section, "PolynomialCoefficient2", ""), "0");
    EXPECT_EQ(ini->ReadString(section, "PolynomialCoefficient3", ""), "5");
    // The default "none" tells a key that is absent from one stored with an empty value.
    EXPECT_EQ(ini->ReadString(section, "PolynomialCoefficient4", "none"), "none");
}

TEST_F(ParameterSettingsDialogsTest, ModbusExamplesSwapsAndRegister) {
    struct TCase {
        std::function<TDevice*()> Make;
        const char* Expected;
    };
    // The examples all ask unit 1 for two registers with function 3, since 4 bytes are two 16-bit
    // registers. RTU ends with two CRC bytes. ASCII ends with one check byte: 01 + 03 + 02 is 06,
    // and its negative is FA. TCP has no check bytes; its first six bytes end with the length of
    // the rest, 6.
    const TCase cases[] = {
        {[&] { return AddDevice<TDeviceModbusProtocol, TCommunicationTerminalModbusRTU>("rtu"); },
         "0x01 0x03 0x00 0x00 0x00 0x02 0xC4 0x0B "},
        {[&] { return AddDevice<TDeviceModbusProtocol, TCommunicationTerminalModbusASCII>("ascii"); },
         ":010300000002FA<0x0D><0x0A>"},
        {[&] { return AddDevice<TDeviceModbusProtocol, TCommunicationTerminalModbusTCP>("tcp"); },
         "0x00 0x00 0x00 0x00 0x00 0x06 0x01 0x03 0x00 0x00 0x00 0x02 "},
    };
    for (const auto& c : cases) {
        TDevice* device = c.Make();
        auto* p = AddParameter<TModbusDoubleParameter>(*device, "T");
        // Function and size start at values other than those typed, so the expected frame appears
        // only if both edits take effect.
        p->Function = 4;
        p->Size = 8;
        Answer([&](QDialog& d) {
            Type(d, "FunctionSpinBox", "3");
            Type(d, "SizeSpinBox", "4");
            EXPECT_EQ(Text(d, "PollExampleEdit"), c.Expected) << device->Name;
            // At size 4 the example shows the first four bytes of the sample number.
            EXPECT_EQ(Text(d, "ByteOrderExampleEdit"), "0x01 0x23 0x45 0x67 ");
            Child<QCheckBox>(d, "ByteSwapCheckBox")->setChecked(true);
            // Byte swap turns round each pair: 01 23 becomes 23 01, and 45 67 becomes 67 45.
            EXPECT_EQ(Text(d, "ByteOrderExampleEdit"), "0x23 0x01 0x67 0x45 ");
            // Byte swap is cleared first so that the next example shows the word swap alone, which
            // exchanges the pairs and keeps the order inside them.
            Child<QCheckBox>(d, "ByteSwapCheckBox")->setChecked(false);
            Child<QCheckBox>(d, "WordSwapCheckBox")->setChecked(true);
            EXPECT_EQ(Text(d, "ByteOrderExampleEdit"), "0x45 0x67 0x01 0x23 ");
            if (device->Name == "rtu") Grab(d, "ModbusParameterSettings");
        });
        EXPECT_TRUE(ShowParameterReadSettings(*p));
        EXPECT_EQ(p->Function, 3);
        EXPECT_TRUE(p->WordSwap);
    }
}

TEST_F(ParameterSettingsDialogsTest, ModbusSwapBoxesFollowTheSize) {
    auto* device = AddDevice<TDeviceModbusProtocol, TCommunicationTerminalModbusRTU>("rtu");
    auto* p = AddParameter<TModbusIntegerParameter>(*device, "I");
    p->Function = 3;
    p->Size = 8;
    p->DWordSwap = true;
    // Swapping double words needs 8 bytes, words 4 and bytes 2, so each smaller size typed here
    // takes one more box away.
    Answer([&](QDialog& d) {
        EXPECT_TRUE(Child<QCheckBox>(d, "DWordSwapCheckBox")->isChecked());
        EXPECT_TRUE(Shown(d, "PolynomialCoefficientsButton"));
        Type(d, "SizeSpinBox", "4");
        // The tick is removed, not just greyed, and OK then writes the cleared flag to the
        // parameter.
        EXPECT_FALSE(Child<QCheckBox>(d, "DWordSwapCheckBox")->isChecked());
        EXPECT_FALSE(Enabled(d, "DWordSwapCheckBox"));
        EXPECT_TRUE(Enabled(d, "WordSwapCheckBox"));
        Type(d, "SizeSpinBox", "2");
        EXPECT_TRUE(Enabled(d, "ByteSwapCheckBox"));
        EXPECT_FALSE(Enabled(d, "WordSwapCheckBox"));
        // Two bytes are one register, so the count in the frame is 0x00 0x01.
        EXPECT_EQ(Text(d, "PollExampleEdit"), "0x01 0x03 0x00 0x00 0x00 0x01 0x84 0x0A ");
        Type(d, "SizeSpinBox", "1");
        EXPECT_FALSE(Enabled(d, "ByteSwapCheckBox"));
        Type(d, "RegisterSpinBox", "70000");
    });
    EXPECT_TRUE(ShowParameterReadSettings(*p));
    EXPECT_FALSE(p->DWordSwap);
    auto ini = SavedFile(*device);
    // The register is kept modulo 65536: 70000 - 65536 = 4464.
    EXPECT_EQ(ini->ReadInteger(SectionOf(*ini, *p), "Register", 0), 4464);
}

TEST_F(ParameterSettingsDialogsTest, OPCPageIsReadOnlyAndCannotBeConfirmedEmpty) {
    auto* device = AddDevice<TDeviceOPC>("OPC");
    auto* p = AddParameter<TOPCDoubleParameter>(*device, "T");
    Answer([&](QDialog& d) {
        EXPECT_EQ(StdStr(d.windowTitle()), "Настройки OPC");
        for (const char* name : {"ItemIDLabel", "ItemIDEdit", "ItemPropertiesSpeedButton", "ItemIDButton",
                                 "AcceptUncertainQualityCheckBox"})
            EXPECT_FALSE(Enabled(d, name)) << name;
        EXPECT_TRUE(Shown(d, "WindowsOnlyLabel"));
        // Without an item ID there is nothing to confirm, so this dialog can only be left by
        // Cancel.
        EXPECT_FALSE(Enabled(d, "OKButton"));
        Grab(d, "OPCParameterSettings");
    }, false);
    EXPECT_FALSE(ShowParameterOPCSettings(*p));

    // An ID the parameter already has is enough to enable OK, and confirming leaves it unchanged.
    p->ItemID = "Channel1.Device1.Tag1";
    Answer([&](QDialog& d) {
        EXPECT_EQ(Text(d, "ItemIDEdit"), "Channel1.Device1.Tag1");
        EXPECT_TRUE(Enabled(d, "OKButton"));
    });
    EXPECT_TRUE(ShowParameterOPCSettings(*p));
    EXPECT_EQ(p->ItemID, "Channel1.Device1.Tag1");

    // The OPC texts stay Russian in English.
    TLanguageManager::GetInstance().SetEnglishLanguage();
    // The frame is built after the switch to English, so its caption would be English if it
    // followed the language. It stands outside a dialog and needs no queued answer.
    TOPCParameterSettingsFrame frame;
    EXPECT_EQ(StdStr(frame.WindowsOnlyLabel->text()), "Технология OPC доступна только в ОС Windows!");
    TLanguageManager::GetInstance().SetRussianLanguage();
    // Another family's class is refused.
    auto* other = AddDevice<TDeviceVarnoProtocol, TCommunicationTerminalVarnoCOM>("Прибор");
    auto* v = AddParameter<TVarnoDoubleParameter>(*other, "V");
    // Passed as the base type, so the refusal has to come from a check of the real class at run
    // time.
    EXPECT_THROW(frame.ApplyRestrictions(*static_cast<TParameter*>(v)), std::exception);
}

TEST_F(ParameterSettingsDialogsTest, EnglishCaptions) {
    // The language is set before the dialog is built and set back at the end; the manager is a
    // single instance, so later tests would otherwise see English captions.
    TLanguageManager::GetInstance().SetEnglishLanguage();
    auto* device = AddDevice<TDeviceModbusProtocol, TCommunicationTerminalModbusTCP>("Modbus");
    auto* p = AddParameter<TModbusIntegerParameter>(*device, "I");
    p->Size = 4;
    Answer([&](QDialog& d) {
        EXPECT_EQ(StdStr(d.windowTitle()), "Read settings");
        EXPECT_EQ(Text(d, "CancelButton"), "Cancel");
        EXPECT_EQ(Text(d, "DWordSwapCheckBox"), "Swap double words");
        EXPECT_EQ(Text(d, "ByteOrderExampleLabel"), "Byte order (by example of 0x0123456789ABCDEF)");
        EXPECT_EQ(Text(d, "UnsignedCheckBox"), "Unsigned value");
    }, false);
    ShowParameterReadSettings(*p);
    TLanguageManager::GetInstance().SetRussianLanguage();
}

TEST_F(ParameterSettingsDialogsTest, TheIdleHandlerComesBackAfterOKCancelAndARefusal) {
    auto* device = AddDevice<TDeviceOPC>("OPC");
    auto* p = AddParameter<TOPCDoubleParameter>(*device, "T");
    auto& application = TApplication::Instance();
    // The application object outlives the test, so its handler is kept here and restored on the
    // last line. The counting handler refers to a local variable and must not stay behind.
    const auto saved = application.OnIdle;
    int calls = 0;
    application.OnIdle = [&](bool&) { ++calls; };
    for (bool accept : {true, false}) {
        Answer([&](QDialog&) {
            // The count is reset inside the body because the dialog's event loop may already have
            // called the handler. One call by hand must then give exactly 1.
            calls = 0;
            bool done = true;
            application.OnIdle(done);
            // The dialog's own check runs after the handler it found.
            EXPECT_EQ(calls, 1);
        }, accept);
        // The result is ignored: what matters is which handler is in place once the dialog is
        // gone.
        ShowParameterOPCSettings(*p);
        calls = 0;
        bool done = true;
        application.OnIdle(done);
        EXPECT_EQ(calls, 1);
    }
    // The OPC page refuses another family's parameter before anything shows.
    auto* other = AddDevice<TDeviceVarnoProtocol, TCommunicationTerminalVarnoCOM>("Прибор");
    auto* v = AddParameter<TVarnoDoubleParameter>(*other, "V");
    // The throw must not leave the idle handler replaced, so the count is taken once more after
    // it.
    EXPECT_THROW(ShowParameterOPCSettings(*v), std::exception);
    calls = 0;
    bool done = true;
    application.OnIdle(done);
    EXPECT_EQ(calls, 1);
    // A read-settings call for neither family: an empty page, OK enabled, nothing written.
    Answer([&](QDialog& d) { EXPECT_TRUE(Enabled(d, "OKButton")); });
    EXPECT_TRUE(ShowParameterReadSettings(*p));
    EXPECT_EQ(p->ItemID, "");
    application.OnIdle = saved;
}

}  // namespace varno::test
