/*
 * Checks device parameters on their own and inside a channel: names and paths, value texts, error
 * and poll state, thresholds, database columns, and saving to INI sections, loading and copying.
 * The ParameterTest fixture supplies one device with one channel, and AddParameter hands ownership
 * of new parameters to that channel. A table of nine parameter classes drives
 * ParameterStoredKeysTest, which saves each one, loads it into a new instance, copies it with
 * Assign and compares the INI texts. Texts depend on the global language and number format, which
 * tests select where it matters and TModelTest restores.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>

#include "core/ExceptionsUnit.h"
#include "core/IniFilesUnit.h"
#include "core/PathsUnit.h"
#include "model/CalculatedDoubleParameterUnit.h"
#include "model/ModbusDoubleParameterUnit.h"
#include "model/ModbusIntegerParameterUnit.h"
#include "model/OPCDoubleParameterUnit.h"
#include "model/OPCIntegerParameterUnit.h"
#include "model/ParameterUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"
#include "model/UsersUnit.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/TempFolder.h"

namespace varno::test {
namespace {

class ParameterTest : public TModelTest {
protected:
    // The base SetUp comes first, because it registers the model's units and saves the language
    // and number format. The name and number given here appear in the expected paths below.
    void SetUp() override {
        TModelTest::SetUp();
        FDevice.Name = "Device";
        FDevice.TechNumber = "12345678";
        FChannel = FDevice.AddChannel("Channel 1");
    }
    TTestDevice FDevice;
    // Not owning: the channel belongs to FDevice, which the fixture destroys with itself.
    TChannel* FChannel = nullptr;
};

struct TNameCase {
    // Becomes part of the test name, where googletest accepts just letters, digits and
    // underscores.
    const char* Case;
    const char* Name;
    const char* Symbol;
    const char* Description;
    const char* Units;
    const char* FullName;
    const char* ShortName;
};

// googletest finds this overload through the namespace of the type. Without it a failing case
// would be printed as the raw bytes of the structure.
void PrintTo(const TNameCase& c, std::ostream* os) {
    *os << c.Case;
}

class ParameterNameTest : public ::testing::TestWithParam<TNameCase> {};

TEST_P(ParameterNameTest, FullAndShortNames) {
    const auto& c = GetParam();
    // The names need no owner, so the parameter is built without a channel.
    TMeasuredDoubleParameter p(nullptr);
    p.InitializeParameter(c.Name, c.Symbol, c.Description);
    p.Units = c.Units;
    EXPECT_EQ(p.FullName(), c.FullName);
    EXPECT_EQ(p.ShortName(), c.ShortName);
}

// The full name starts from the name and the short one from the symbol. A description follows in
// brackets, or stands bare if nothing precedes it. Units come last after a comma, which is dropped
// when they stand alone. With a symbol alone the full name is empty, since the symbol does not
// stand in for the name.
INSTANTIATE_TEST_SUITE_P(
    Table, ParameterNameTest,
    ::testing::Values(
        TNameCase{"AllThree", "Temperature", "T", "air", "", "Temperature (air)", "T (air)"},
        TNameCase{"NoDescription", "Temperature", "T", "", "", "Temperature", "T"},
        TNameCase{"SymbolOnly", "", "T", "", "", "", "T"},
        TNameCase{"DescriptionOnly", "", "", "air", "", "air", "air"},
        TNameCase{"WithUnits", "Temperature", "T", "air", "°C", "Temperature (air), °C", "T (air), °C"},
        TNameCase{"UnitsNoDescription", "Temperature", "T", "", "°C", "Temperature, °C", "T, °C"},
        TNameCase{"UnitsAlone", "", "", "", "%", "%", "%"}),
    [](const auto& info) { return std::string(info.param.Case); });

// The short path and the label mention the channel only when the device has more than one. Adding
// a second channel therefore changes the texts of a parameter that was not touched itself, while
// the full path with the device number stays the same.
TEST_F(ParameterTest, PathsAndLabelsDependOnTheChannelCount) {
    auto* p = AddParameter<TMeasuredDoubleParameter>(FChannel, "Temperature");
    p->Symbol = "T";
    EXPECT_EQ(p->FullPath(), "Device {12345678}/Channel 1/");
    EXPECT_EQ(p->ShortPath(), "Device/");
    EXPECT_EQ(p->Label(), "T");
    FDevice.AddChannel("Channel 2");
    EXPECT_EQ(p->ShortPath(), "Device/Channel 1/");
    EXPECT_EQ(p->Label(), "Channel 1/T");
    EXPECT_EQ(p->FullPath(), "Device {12345678}/Channel 1/");
}

TEST_F(ParameterTest, IndexesAndOPCName) {
    AddParameter<TMeasuredDoubleParameter>(FChannel);
    TChannel* second = FDevice.AddChannel("Channel 2");
    AddParameter<TMeasuredDoubleParameter>(second);
    auto* p = AddParameter<TMeasuredIntegerParameter>(second);
    p->Symbol = "N";
    // Both indexes count from 0. One parameter in the first channel and one earlier in the second
    // give 1 within the channel and 2 within the device. The bracketed number in OPCName is the
    // channel index.
    EXPECT_EQ(p->IndexInChannel(), 1);
    EXPECT_EQ(p->IndexInDevice(), 2);
    EXPECT_EQ(p->OPCName(), "(1) N ");
    // Without an owner there is nothing to count in, which is reported as -1.
    TMeasuredIntegerParameter orphan(nullptr);
    EXPECT_EQ(orphan.IndexInChannel(), -1);
    EXPECT_EQ(orphan.IndexInDevice(), -1);
}

TEST_F(ParameterTest, ValueTextsAndLabels) {
    // Russian settings use a decimal comma, which is what tells ValueString apart from
    // InvariantValueString with its point.
    UseRussian();
    auto* d = AddParameter<TMeasuredDoubleParameter>(FChannel);
    d->Symbol = "T";
    d->SetValue(21.456);
    d->Decimal = 1;
    EXPECT_EQ(d->ValueString(), "21,5");
    EXPECT_EQ(d->InvariantValueString(), "21.5");
    // Decimal affects the text and not the stored value. 21.456 gives 21 here; rounding the
    // earlier text 21.5 once more could have given 22.
    d->Decimal = 0;
    EXPECT_EQ(d->ValueString(), "21");
    // Without units the separating space remains at the end of the label.
    EXPECT_EQ(d->ValueLabel(), "21 ");
    d->Units = "°C";
    EXPECT_EQ(d->ValueLabel(), "21 °C");
    EXPECT_EQ(d->ValueAndShortName(), "21 [T, °C]");
    auto* i = AddParameter<TMeasuredIntegerParameter>(FChannel);
    // The number lies below the 32-bit minimum of -2147483648, so cutting the value to 32 bits
    // anywhere on the way would show up in the text.
    i->SetValue(-9000000000LL);
    EXPECT_EQ(i->ValueString(), "-9000000000");
    EXPECT_EQ(i->InvariantValueString(), "-9000000000");
}

TEST_F(ParameterTest, NonFiniteValueIsAnErrorUntilDropped) {
    UseEnglish();
    auto* d = AddParameter<TMeasuredDoubleParameter>(FChannel);
    d->SetValue(std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(d->Error);
    EXPECT_EQ(d->ErrorString, "The value is not a valid floating point value!");
    // A good value is stored but does not clear an earlier error; that takes DropErrors. Otherwise
    // a fault would vanish unseen with the next reading.
    d->SetValue(1.0);
    EXPECT_TRUE(d->Error);
    EXPECT_DOUBLE_EQ(d->Value, 1.0);
    d->DropErrors();
    d->SetValue(-std::numeric_limits<double>::infinity());
    EXPECT_TRUE(d->Error);
    // Even after an infinite value there must be some text to show.
    EXPECT_FALSE(d->ValueString().empty());
}

// A value counts as correct when the exchange is up, the device has been polled and the parameter
// is not dormant. The conditions are added one at a time, so each missing one is seen to be enough
// to fail. DropErrors also wakes a dormant parameter.
TEST_F(ParameterTest, CorrectNeedsExchangeAndAPoll) {
    auto* d = AddParameter<TMeasuredDoubleParameter>(FChannel);
    EXPECT_FALSE(d->IsCorrect());
    FDevice.ExchangeUp = true;
    EXPECT_FALSE(d->IsCorrect());
    FDevice.LastPoll = 1000;
    EXPECT_TRUE(d->IsCorrect());
    d->Dormant = true;
    EXPECT_FALSE(d->IsCorrect());
    d->DropErrors();
    EXPECT_FALSE(d->Dormant);
}

TEST_F(ParameterTest, ThresholdQueries) {
    auto* d = AddParameter<TMeasuredDoubleParameter>(FChannel);
    EXPECT_EQ(d->MostSignificantViolatedThreshold(), nullptr);
    EXPECT_FALSE(d->HasActiveThresholds());
    // Violated flags are run-time state; reach them through a poll.
    auto add = [&](TThresholdSignificance s) {
        d->Thresholds.push_back(d->CreateThreshold());
        // The cast relies on a double parameter creating double thresholds. Direction Up with the
        // limit 0 means that the value 5 set below violates each active threshold.
        auto* t = static_cast<TDoubleThreshold*>(d->Thresholds.back().get());
        t->Significance = s;
        t->Direction = TThresholdDirection::Up;
        t->Value = 0;
        return t;
    };
    add(TThresholdSignificance::Low);
    auto* firstHigh = add(TThresholdSignificance::High);
    // The second High threshold starts inactive, so the first round of Proceed does not count it
    // as violated.
    add(TThresholdSignificance::High)->Active = false;
    d->SetValue(5);
    for (auto& t : d->Thresholds) t->Proceed();
    // Now two High thresholds are violated next to the Low one. The higher significance wins, and
    // between equals the one that comes first in the list.
    d->Thresholds[2]->Active = true;
    d->Thresholds[2]->Proceed();
    EXPECT_EQ(d->MostSignificantViolatedThreshold(), firstHigh);
    // Active is a setting and says nothing about a violation, so switching one threshold off
    // changes the count from 3 to 2.
    EXPECT_EQ(d->ActiveThresholds().size(), 3u);
    d->Thresholds[0]->Active = false;
    EXPECT_EQ(d->ActiveThresholds().size(), 2u);
    EXPECT_TRUE(d->HasActiveThresholds());
    // This resets the violations and keeps the thresholds themselves, which is why the search by
    // OPC name still finds one afterwards.
    d->DropThresholds();
    EXPECT_EQ(d->MostSignificantViolatedThreshold(), nullptr);
    EXPECT_EQ(d->FindThresholdByOPCName(firstHigh->OPCName()), firstHigh);
    EXPECT_EQ(d->FindThresholdByOPCName("nothing"), nullptr);
}

// The answer is the factory function itself, compared by address. The calculated test parameter
// has no numeric kind of its own and answers null, although its CreateThreshold does return an
// object.
TEST_F(ParameterTest, ThresholdClassFollowsTheValueKind) {
    auto* d = AddParameter<TMeasuredDoubleParameter>(FChannel);
    auto* i = AddParameter<TMeasuredIntegerParameter>(FChannel);
    auto* c = AddParameter<TTestCalculatedParameter>(FChannel);
    EXPECT_EQ(d->ThresholdClass(), &TDoubleThreshold::Create);
    EXPECT_EQ(i->ThresholdClass(), &TIntegerThreshold::Create);
    EXPECT_EQ(c->ThresholdClass(), nullptr);
}

// A parameter added to a device whose table exists adds a measure column of its value's kind
// (none without a numeric value) and a comment column.
TEST_F(ParameterTest, ColumnsOfTheMeasurementTable) {
    // The folder has to exist before InitializeDatabase, so that the database file is created
    // inside it and not in a real installation.
    TPortableFolder folder;
    FDevice.InitializeDatabase();
    // The table already has columns of its own. Their number is kept so that the comparison below
    // starts at the first one added.
    const size_t fixed = TableColumns(FDevice).size();
    auto* d = AddParameter<TMeasuredDoubleParameter>(FChannel);
    auto* i = AddParameter<TMeasuredIntegerParameter>(FChannel);
    auto* c = AddParameter<TTestCalculatedParameter>(FChannel);
    const std::string g = d->GUID().ToString();
    EXPECT_EQ(d->MeasureFieldName(), g + "__measure");
    const auto data = d->CommentFieldData("O'Brien");
    EXPECT_EQ(data.first, g + "__comment");
    // The comment is returned as a finished SQL literal: enclosed in single quotes, with the quote
    // inside doubled.
    EXPECT_EQ(data.second, "'O''Brien'");
    // The list type is spelled out because the three pointers have different types and share just
    // the base class. The order of the calls is the order of the new columns.
    for (TParameter* parameter : std::initializer_list<TParameter*>{d, i, c}) parameter->AddColumns();
    const auto columns = TableColumns(FDevice);
    const std::vector<std::pair<std::string, std::string>> added(columns.begin() + ptrdiff_t(fixed),
                                                                 columns.end());
    EXPECT_EQ(added, (std::vector<std::pair<std::string, std::string>>{{d->MeasureFieldName(), "REAL"},
                                                                       {d->CommentFieldName(), "TEXT"},
                                                                       {i->MeasureFieldName(), "INT64"},
                                                                       {i->CommentFieldName(), "TEXT"},
                                                                       {c->CommentFieldName(), "TEXT"}}));
    // A column that exists already is the caller's failure.
    EXPECT_THROW(d->AddColumns(), ESQLiteError);
    // The local folder is destroyed at the end of this test, before the fixture's device. Closing
    // the store here releases the file while it still exists.
    FDevice.Store().Close();
}

TEST_F(ParameterTest, SaveAndLoadWithThresholds) {
    UseRussian();
    auto* d = AddParameter<TMeasuredDoubleParameter>(FChannel, "Temperature");
    d->InitializeParameter("Temperature", "T", "air");
    d->Units = "°C";
    d->Decimal = 2;
    // Parameters start out active, so a false that arrives in the copy must have come from the
    // file.
    d->Active = false;
    d->Thresholds.push_back(d->CreateThreshold());
    d->Thresholds.push_back(d->CreateThreshold());
    TMemIniFile ini;
    d->SaveParameter(ini, "Channel0_Parameter0");
    EXPECT_EQ(ini.ReadSection("Channel0_Parameter0"),
              (std::vector<std::string>{"Identifier", "GUID", "Name", "Symbol", "Description", "Active", "Units",
                                        "Decimal"}));
    EXPECT_EQ(ini.ReadString("Channel0_Parameter0", "Identifier", ""), "{B2461D2E-9C0B-4DF7-A53D-26F2CE6D1A42}");
    // Thresholds are saved in sections of their own, named after the parameter's section with an
    // index counted from 0; the second one is therefore Threshold1.
    EXPECT_TRUE(ini.SectionExists("Channel0_Parameter0_Threshold1"));
    TMeasuredDoubleParameter copy(FChannel);
    copy.LoadParameter(ini, "Channel0_Parameter0");
    // Loading takes over the stored GUID, so the copy has the same identity as the original.
    // Assign, in contrast, leaves the target its own.
    EXPECT_EQ(copy.GUID(), d->GUID());
    EXPECT_EQ(copy.FullName(), "Temperature (air), °C");
    EXPECT_FALSE(copy.Active);
    EXPECT_EQ(copy.Decimal, 2);
    EXPECT_EQ(copy.Thresholds.size(), 2u);
}

TEST_F(ParameterTest, LoadingKeepsCurrentValuesAndSkipsGaps) {
    TMemIniFile ini;
    // Section P has an unreadable Decimal, a threshold with a value, an empty one, and a third
    // behind a gap at index 2. Section Q holds a malformed GUID.
    ini.SetText("[P]\nDecimal=abc\n[P_Threshold0]\nValue=5\n[P_Threshold1]\n[P_Threshold3]\n[Q]\nGUID=bad\n");
    TMeasuredIntegerParameter i(FChannel);
    i.InitializeParameter("N", "n", "");
    i.Units = "pcs";
    i.LoadParameter(ini, "P");
    // Keys missing from the section leave the current settings alone, so defaults set beforehand
    // survive the loading.
    EXPECT_EQ(i.Name, "N");
    EXPECT_EQ(i.Units, "pcs");
    EXPECT_TRUE(i.Active);
    // Threshold sections are read from 0 upwards until one is missing. Sections 0 and 1 load, the
    // empty one included; the search ends at 2, so section 3 is not reached.
    ASSERT_EQ(i.Thresholds.size(), 2u);
    EXPECT_EQ(static_cast<TIntegerThreshold*>(i.Thresholds[0].get())->Value, 5);
    TMeasuredDoubleParameter d(FChannel);
    d.Decimal = 3;
    d.LoadParameter(ini, "P");
    // An unreadable number counts as a missing one and keeps the 3. An unreadable GUID throws
    // instead, because the parameter would otherwise carry an identity that is not the stored one.
    EXPECT_EQ(d.Decimal, 3);
    EXPECT_THROW(d.LoadParameter(ini, "Q"), EConvertError);
}

TEST_F(ParameterTest, AssignCopiesSettingsAndThresholdsWithNewGUIDs) {
    auto* source = AddParameter<TMeasuredDoubleParameter>(FChannel);
    source->InitializeParameter("A", "a", "d");
    source->Units = "V";
    source->Decimal = 3;
    source->Active = false;
    source->SetError("x");
    source->Thresholds.push_back(source->CreateThreshold());
    static_cast<TDoubleThreshold*>(source->Thresholds[0].get())->Value = 4.5;
    auto* target = AddParameter<TMeasuredDoubleParameter>(FChannel);
    // The target already has a threshold. Assign adds the copied ones behind it and does not
    // replace it, so the copy is found at index 1 and the total is 2.
    target->Thresholds.push_back(target->CreateThreshold());
    target->Assign(*source);
    EXPECT_EQ(target->FullName(), "A (d), V");
    EXPECT_EQ(target->Decimal, 3);
    EXPECT_FALSE(target->Active);
    // The error of the source is run-time state and is not copied with the settings.
    EXPECT_FALSE(target->Error);
    EXPECT_NE(target->GUID(), source->GUID());
    ASSERT_EQ(target->Thresholds.size(), 2u);
    EXPECT_DOUBLE_EQ(static_cast<TDoubleThreshold*>(target->Thresholds[1].get())->Value, 4.5);
    // A copied threshold gets a GUID of its own and belongs to the target, so the two parameters
    // share nothing that can be changed.
    EXPECT_NE(target->Thresholds[1]->GUID(), source->Thresholds[0]->GUID());
    EXPECT_EQ(target->Thresholds[1]->Owner(), target);
}

// Stored device files keep each class's keys in this order; what a class reads back it writes
// again unchanged, and a copy writes the same settings under its own GUID.
struct TStoredKeysCase {
    const char* Case;
    // Builds a filled parameter for the given channel without adding it there; the caller owns the
    // result and must keep the channel alive.
    std::function<std::unique_ptr<TParameter>(TChannel*)> Make;
    std::vector<std::string> Keys;
};

void PrintTo(const TStoredKeysCase& c, std::ostream* os) {
    *os << c.Case;
}

// Turns a function that sets the fields of one class into a factory for the table. The common
// settings come first, then the class's own, and one threshold last, so each case also writes a
// threshold section. fill is captured by value because the factory outlives this call.
template <typename T>
std::function<std::unique_ptr<TParameter>(TChannel*)> Filled(std::function<void(T&)> fill) {
    return [fill](TChannel* channel) {
        auto parameter = std::make_unique<T>(channel);
        parameter->InitializeParameter("Level", "L", "tank");
        parameter->Active = false;
        parameter->Units = "m";
        fill(*parameter);
        parameter->Thresholds.push_back(parameter->CreateThreshold());
        // The conversion to the base pointer is explicit, so that the lambda returns exactly the
        // type that Make promises.
        return std::unique_ptr<TParameter>(std::move(parameter));
    };
}

const std::vector<std::string> CBaseKeys{"Identifier", "GUID", "Name", "Symbol", "Description", "Active"};

std::vector<std::string> KeysAfterBase(std::vector<std::string> keys) {
    keys.insert(keys.begin(), CBaseKeys.begin(), CBaseKeys.end());
    return keys;
}

// TModelTest is already a googletest fixture, so the parameter is mixed in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ParameterStoredKeysTest : public TModelTest, public ::testing::WithParamInterface<TStoredKeysCase> {};

TEST_P(ParameterStoredKeysTest, KeysInOrderAndRoundTrip) {
    const auto& c = GetParam();
    TTestDevice device;
    TChannel* channel = device.AddChannel("C");
    const auto parameter = c.Make(channel);
    TMemIniFile ini;
    parameter->SaveParameter(ini, "P");
    // ReadSection gives the key names in file order, so a key that moved fails here just as a
    // missing one does.
    EXPECT_EQ(ini.ReadSection("P"), c.Keys);
    EXPECT_TRUE(ini.SectionExists("P_Threshold0"));

    const auto loaded = parameter->NewInstance(channel);
    loaded->LoadParameter(ini, "P");
    TMemIniFile again;
    loaded->SaveParameter(again, "P");
    // Loading restores the GUIDs too, so the complete texts can be compared, threshold sections
    // included.
    EXPECT_EQ(again.GetText(), ini.GetText());

    const auto copy = parameter->NewInstance(channel);
    copy->Assign(*parameter);
    TMemIniFile copied;
    copy->SaveParameter(copied, "P");
    // The copy was saved under its own GUID, so the original one is written over it before
    // comparing. The thresholds have new GUIDs as well, which is why just section P is compared
    // and not the whole text.
    copied.WriteGUID("P", "GUID", parameter->GUID());
    EXPECT_EQ(copied.ReadSectionValues("P"), ini.ReadSectionValues("P"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParameterStoredKeysTest,
    ::testing::Values(
        TStoredKeysCase{"MeasuredDouble", Filled<TMeasuredDoubleParameter>([](auto& p) { p.Decimal = 2; }),
                        KeysAfterBase({"Units", "Decimal"})},
        TStoredKeysCase{"MeasuredInteger", Filled<TMeasuredIntegerParameter>([](auto&) {}),
                        KeysAfterBase({"Units"})},
        TStoredKeysCase{"ModbusDouble",
                        Filled<TModbusDoubleParameter>([](auto& p) {
                            p.InitializeParameter(4, 7, 8);
                            p.WordSwap = true;
                            p.Decimal = 3;
                            // Each coefficient gets a numbered key, so three of them give
                            // PolynomialCoefficient0 to PolynomialCoefficient2.
                            p.PolynomialCoefficients = {-40, 0.5, 0.25};
                        }),
                        KeysAfterBase({"Function", "Register", "Size", "ByteSwap", "WordSwap", "DWordSwap", "Units",
                                       "Decimal", "PolynomialCoefficient0", "PolynomialCoefficient1",
                                       "PolynomialCoefficient2"})},
        TStoredKeysCase{"ModbusInteger",
                        Filled<TModbusIntegerParameter>([](auto& p) {
                            p.InitializeParameter(3, 9, 2);
                            p.Unsigned = true;
                            p.RightShift = 4;
                            p.Mask = 0xFF;
                            p.PolynomialCoefficients = {5};
                        }),
                        KeysAfterBase({"Function", "Register", "Size", "ByteSwap", "WordSwap", "DWordSwap", "Units",
                                       "Unsigned", "RightShift", "Mask", "PolynomialCoefficient0"})},
        TStoredKeysCase{"VarnoDouble",
                        Filled<TVarnoDoubleParameter>([](auto& p) {
                            p.InitializeParameter('R', 0x120, 4, true);
                            p.Fluid = true;
                            p.Decimal = 1;
                            p.PolynomialCoefficients = {1, 2};
                        }),
                        KeysAfterBase({"Fluid", "Memory", "Address", "Size", "StatisticAvailable", "Initialized",
                                       "Units", "Decimal", "PolynomialCoefficient0", "PolynomialCoefficient1"})},
        TStoredKeysCase{"VarnoInteger",
                        Filled<TVarnoIntegerParameter>([](auto& p) {
                            p.InitializeParameter(0, 0, 8, false);
                            p.Unsigned = true;
                            p.RightShift = 1;
                            p.Mask = 0x7FFF;
                            // A coefficient of zero is written like the others. Leaving it out
                            // would shift or shorten the polynomial on loading.
                            p.PolynomialCoefficients = {0, 3, 1};
                        }),
                        KeysAfterBase({"Fluid", "Memory", "Address", "Size", "StatisticAvailable", "Initialized",
                                       "Units", "Unsigned", "RightShift", "Mask", "PolynomialCoefficient0",
                                       "PolynomialCoefficient1", "PolynomialCoefficient2"})},
        TStoredKeysCase{"OPCDouble",
                        Filled<TOPCDoubleParameter>([](auto& p) {
                            p.ItemID = "Plant.Level";
                            p.AcceptUncertainQuality = true;
                            p.Decimal = 2;
                        }),
                        KeysAfterBase({"ItemID", "AcceptUncertainQuality", "Units", "Decimal"})},
        TStoredKeysCase{"OPCInteger", Filled<TOPCIntegerParameter>([](auto& p) { p.ItemID = "Plant.Count"; }),
                        KeysAfterBase({"ItemID", "AcceptUncertainQuality", "Units"})},
        TStoredKeysCase{"CalculatedDouble",
                        Filled<TCalculatedDoubleParameter>([](auto& p) {
                            // A variable is stored as a numbered pair of name and GUID, and the
                            // formula refers to it by the name. No parameter with this GUID exists
                            // in the test device, so saving and loading must work without finding
                            // it.
                            p.Variables = {{"X0", StringToGUID("{0C1F2A3B-4D5E-4F60-8172-93A4B5C6D7E8}")}};
                            p.Formula = "X0*2";
                            p.Decimal = 4;
                        }),
                        KeysAfterBase({"VariableName0", "VariableGUID0", "Formula", "Units", "Decimal"})}));

// The poll finds each family through the parameter's own answer, which must agree with its class.
TEST_P(ParameterStoredKeysTest, FamilyAgreesWithTheClass) {
    // The device is declared before the parameter and so is destroyed after it, which keeps the
    // owning channel valid for the parameter's whole life.
    TTestDevice device;
    const auto parameter = GetParam().Make(device.AddChannel("C"));
    EXPECT_EQ(parameter->AsMeasured(), dynamic_cast<TMeasuredParameter*>(parameter.get()));
    EXPECT_EQ(parameter->AsCalculated(), dynamic_cast<TCalculatedParameter*>(parameter.get()));
    // Exactly one of the two answers must be null: a parameter is either measured or calculated,
    // never both and never neither.
    EXPECT_NE(parameter->AsMeasured() == nullptr, parameter->AsCalculated() == nullptr);
}

TEST_F(ParameterTest, DeviceAndChannelListTheirFamiliesInOrder) {
    auto add = [this](std::unique_ptr<TParameter> parameter) {
        FChannel->Parameters.push_back(std::move(parameter));
        return FChannel->Parameters.back().get();
    };
    // The calculated parameter stands between two measured ones, so the expected lists show both
    // the filtering and the kept order. With a single channel, the device and the channel must
    // give equal lists.
    auto* measured = add(std::make_unique<TMeasuredDoubleParameter>(FChannel));
    auto* calculated = add(std::make_unique<TCalculatedDoubleParameter>(FChannel));
    auto* varno = add(std::make_unique<TVarnoIntegerParameter>(FChannel));
    const std::vector<TMeasuredParameter*> measuredList{measured->AsMeasured(), varno->AsMeasured()};
    const std::vector<TCalculatedParameter*> calculatedList{calculated->AsCalculated()};
    EXPECT_EQ(FDevice.MeasuredParameters(), measuredList);
    EXPECT_EQ(FChannel->MeasuredParameters(), measuredList);
    EXPECT_EQ(FDevice.CalculatedParameters(), calculatedList);
    EXPECT_EQ(FChannel->CalculatedParameters(), calculatedList);
}

TEST_F(ParameterTest, ConstructorsWithGUIDAndID) {
    const TGUID guid = TGUID::Create();
    TMeasuredDoubleParameter a(FChannel, guid);
    EXPECT_EQ(a.GUID(), guid);
    // The braces make the argument exactly a uint32_t, which selects the constructor taking an ID
    // and not the one taking a GUID. The ID ends up in D1, the first 32 bits of the new GUID.
    TMeasuredDoubleParameter b(FChannel, uint32_t{0xDEADBEEF});
    EXPECT_EQ(b.GUID().D1, 0xDEADBEEFu);
    EXPECT_TRUE(b.Active);
    TChannel c(&FDevice, uint32_t{7});
    EXPECT_EQ(c.GUID().D1, 7u);
}

TEST_F(ParameterTest, RegistryFindsRegisteredClassesOnly) {
    TParameterClass found = FindParameterClass(TMeasuredIntegerParameter::ParameterIdentifier());
    ASSERT_NE(found, nullptr);
    // The created object knows its channel but is not in the channel's list, so p alone owns it.
    auto p = found->Create(FChannel);
    EXPECT_NE(dynamic_cast<TMeasuredIntegerParameter*>(p.get()), nullptr);
    EXPECT_EQ(p->Owner(), FChannel);
    // Both an unregistered identifier and the empty GUID give null, so a caller has to check the
    // result before calling Create.
    EXPECT_EQ(FindParameterClass(StringToGUID("{10B0B361-95B9-43E6-AF47-1DB95B6EFEEE}")), nullptr);
    EXPECT_EQ(FindParameterClass(TGUID::Empty()), nullptr);
}

}  // namespace
}  // namespace varno::test
