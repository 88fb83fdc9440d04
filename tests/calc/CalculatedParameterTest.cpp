/*
 * Follows a calculated parameter from binding its variables to the value, error text, settings and
 * copies that come of it. The fixture builds a source emulator with the values 21.5, 4 and 7, and
 * a calculator whose channel takes the formulas. A formula calls its sources X0, X1 and so on,
 * while the parameter keeps them by GUID. Prepare looks the GUIDs up and compiles the formula;
 * CalculateValue then reads the sources and their state afresh. Tests that change a formula and
 * then calculate therefore prepare in between.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "core/IniFilesUnit.h"
#include "tests/calc/CalcTestSupport.h"

namespace varno::test {
namespace {

class CalculatedParameterTest : public TCalcTest {
protected:
    void SetUp() override {
        TCalcTest::SetUp();
        FSource = AddDevice<TTestEmulator>("Source");
        TChannel* channel = AddChannel(*FSource, "In");
        FA = AddParameter<TMeasuredDoubleParameter>(channel, "A");
        FB = AddParameter<TMeasuredDoubleParameter>(channel, "B");
        FN = AddParameter<TMeasuredIntegerParameter>(channel, "N");
        FA->Value = 21.5;
        FB->Value = 4;
        FN->Value = 7;
        FCalculator = AddDevice<TTestCalculator>("Calc");
        FOut = AddChannel(*FCalculator, "Out");
    }

    // The device list owns everything these point to, so they are good until TearDown frees it.
    TTestEmulator* FSource = nullptr;
    TMeasuredDoubleParameter* FA = nullptr;
    TMeasuredDoubleParameter* FB = nullptr;
    TMeasuredIntegerParameter* FN = nullptr;
    TTestCalculator* FCalculator = nullptr;
    TChannel* FOut = nullptr;
};

TEST_F(CalculatedParameterTest, InitializeParameterBindsXNamesToTheSourcesInOrder) {
    auto* c = AddCalculated(FOut, "C", {FA, FB, FN}, "TL1(X0, X1, X2, 1013.25)");
    ASSERT_EQ(c->Variables.size(), 3u);
    EXPECT_EQ(c->Variables[0], (TCalculatedVariable{"X0", FA->GUID()}));
    EXPECT_EQ(c->Variables[1], (TCalculatedVariable{"X1", FB->GUID()}));
    EXPECT_EQ(c->Variables[2], (TCalculatedVariable{"X2", FN->GUID()}));
    // The formula stays as typed, while the compiled source has each X name turned into a lookup
    // by name and the function reached through CCF. The position in the list gives the number: FB,
    // the second source, is X1.
    EXPECT_EQ(c->Formula, "TL1(X0, X1, X2, 1013.25)");
    EXPECT_EQ(c->PreparedVariables.size(), 3u);
    EXPECT_EQ(c->PreparedVariables.at("X1"), FB);
    EXPECT_TRUE(c->BindingExpression.Compiled());
    EXPECT_EQ(c->BindingExpression.Source(), "CCF.TL1(Self.V[\"X0\"], Self.V[\"X1\"], Self.V[\"X2\"], 1013.25)");
}

TEST_F(CalculatedParameterTest, ANewParameterHoldsTheCompiledNaNAndIsFreeToEdit) {
    TCalculatedDoubleParameter c(FOut);
    // A parameter without a formula still has something compiled to evaluate, the constant NaN.
    EXPECT_TRUE(c.BindingExpression.Compiled());
    EXPECT_EQ(c.BindingExpression.Source(), "NaN");
    EXPECT_TRUE(c.Formula.empty());
    EXPECT_TRUE(c.Variables.empty());
    EXPECT_FALSE(c.Fixed());
    EXPECT_TRUE(c.Deletable());
    EXPECT_EQ(c.ThresholdClass(), &TDoubleThreshold::Create);
    EXPECT_NE(dynamic_cast<TDoubleThreshold*>(c.CreateThreshold().get()), nullptr);
}

TEST_F(CalculatedParameterTest, NamesCarryTheUnitsAndValuesTheDecimals) {
    auto* c = AddCalculated(FOut, "Dew point", {FA}, "X0", 1);
    c->Symbol = "Td";
    c->Units = "°C";
    EXPECT_EQ(c->FullName(), "Dew point, °C");
    EXPECT_EQ(c->ShortName(), "Td, °C");
    c->Name.clear();
    EXPECT_EQ(c->FullName(), "°C");
    c->Units.clear();
    EXPECT_EQ(c->ShortName(), "Td");
    c->SetValue(-3.14159);
    // One decimal turns -3.14159 into -3.1. The invariant text keeps the point, whereas
    // ValueString follows the format settings and shows a comma under the Russian ones.
    EXPECT_EQ(c->InvariantValueString(), "-3.1");
    SetFormatSettings(RussianFormatSettings());
    EXPECT_EQ(c->ValueString(), "-3,1");
    EXPECT_EQ(c->InvariantValueString(), "-3.1");
}

TEST_F(CalculatedParameterTest, SettingsRoundTripThroughTheDeviceFileSection) {
    auto* c = AddCalculated(FOut, "C", {FA, FN}, "X0 + X1", 3);
    c->Units = "%";
    TMemIniFile ini;
    c->SaveParameter(ini, "Channel0_Parameter0");
    EXPECT_EQ(ini.ReadString("Channel0_Parameter0", "Identifier", ""), "{5932A346-B174-4A34-8358-D327EF03C359}");
    EXPECT_EQ(ini.ReadString("Channel0_Parameter0", "VariableName0", ""), "X0");
    EXPECT_EQ(ini.ReadString("Channel0_Parameter0", "VariableGUID1", ""), FN->GUID().ToString());
    // Two variables take the numbers 0 and 1. The first number that is missing ends the list on
    // loading, so nothing may be left under 2.
    EXPECT_FALSE(ini.ValueExists("Channel0_Parameter0", "VariableName2"));
    EXPECT_EQ(ini.ReadString("Channel0_Parameter0", "Formula", ""), "X0 + X1");
    EXPECT_EQ(ini.ReadString("Channel0_Parameter0", "Units", ""), "%");
    EXPECT_EQ(ini.ReadInteger("Channel0_Parameter0", "Decimal", 0), 3);

    TParameterClass kind = FindParameterClass(TCalculatedDoubleParameter::ParameterIdentifier());
    ASSERT_NE(kind, nullptr);
    auto loaded = kind->Create(FOut);
    loaded->LoadParameter(ini, "Channel0_Parameter0");
    auto* copy = dynamic_cast<TCalculatedDoubleParameter*>(loaded.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GUID(), c->GUID());
    EXPECT_EQ(copy->Variables, c->Variables);
    EXPECT_EQ(copy->Formula, "X0 + X1");
    EXPECT_EQ(copy->Units, "%");
    EXPECT_EQ(copy->Decimal, 3);
    // Loading prepares: the variables are bound and the formula compiled.
    EXPECT_EQ(copy->PreparedVariables.size(), 2u);
    copy->CalculateValue();
    EXPECT_FALSE(copy->Error);
    EXPECT_DOUBLE_EQ(copy->Value(), 28.5);
}

TEST_F(CalculatedParameterTest, LoadingStopsAtTheFirstMissingVariableIndexAndKeepsABrokenFormula) {
    TMemIniFile ini;
    ini.WriteString("P", "VariableName0", "X0");
    ini.WriteString("P", "VariableGUID0", FA->GUID().ToString());
    ini.WriteString("P", "VariableName2", "X2");  // after a gap: not read
    ini.WriteString("P", "Formula", "X0 * (");
    TCalculatedDoubleParameter c(FOut);
    // Loading swallows the compile error that a direct Prepare would raise, so a bad formula does
    // not stop a parameter from loading; the fault shows up as an error when the value is
    // calculated.
    EXPECT_NO_THROW(c.LoadParameter(ini, "P"));
    ASSERT_EQ(c.Variables.size(), 1u);
    EXPECT_FALSE(c.BindingExpression.Compiled());
    c.CalculateValue();
    EXPECT_TRUE(c.Error);
    EXPECT_EQ(c.ErrorString, "Calculation error!");
}

TEST_F(CalculatedParameterTest, AFormulaThatDoesNotCompileRaisesAtPrepareAndFailsEveryCalculation) {
    auto* c = AddCalculated(FOut, "C", {FA}, "X0");
    c->CalculateValue();
    EXPECT_DOUBLE_EQ(c->Value(), 21.5);
    c->Formula = "X0 +* 2";
    // The throw comes from Prepare, not from the assignment. It leaves no working formula behind:
    // the calculation below fails instead of using the old X0.
    EXPECT_THROW(c->Prepare(), EFormulaSyntaxError);
    c->DropErrors();
    c->CalculateValue();
    EXPECT_TRUE(c->Error);
    EXPECT_EQ(c->ErrorString, "Calculation error!");
    EXPECT_DOUBLE_EQ(c->Value(), 21.5);  // the old contents stay
}

TEST_F(CalculatedParameterTest, AVariableNameUsedTwiceRaisesAtPrepare) {
    auto* c = AddCalculated(FOut, "C", {FA}, "X0");
    c->Variables.emplace_back("X0", FB->GUID());
    // X0 would then mean both A and B. A name may stand for one parameter only.
    EXPECT_THROW(c->Prepare(), Exception);
}

// --- Live values -------------------------------------------------------------------------------

enum class TSourceState { Fine, Inactive, ChannelInactive, Stopped, InError, DeviceInError };

struct TLiveCase {
    const char* Name;
    const char* Formula;
    TSourceState State;
    double Value;           // NaN: no value expected
    const char* ErrorText;  // empty: no error
};

// googletest finds this by the argument's type and uses it in failure messages; without it the row
// would be printed as raw bytes.
void PrintTo(const TLiveCase& c, std::ostream* os) { *os << c.Name << ": " << c.Formula; }

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

class LiveCalculationTest : public CalculatedParameterTest, public ::testing::WithParamInterface<TLiveCase> {};

TEST_P(LiveCalculationTest, ValueAndErrorText) {
    const TLiveCase& c = GetParam();
    switch (c.State) {
        case TSourceState::Fine: break;
        case TSourceState::Inactive: FA->Active = false; break;
        case TSourceState::ChannelInactive: FA->Owner()->Active = false; break;
        case TSourceState::Stopped: FSource->ExchangeUp = false; break;
        case TSourceState::InError: FA->SetError("broken"); break;
        case TSourceState::DeviceInError: FSource->Error = true; break;
    }
    TMeasuredDoubleParameter stray(nullptr);  // in no device: its GUID finds nothing
    auto* p = AddCalculated(FOut, "C", {FA, FB, FN, &stray}, c.Formula);
    p->CalculateValue();
    if (std::isnan(c.Value)) {
        // Infinity passes as well, since dividing 21.5 by zero need not end in NaN.
        EXPECT_TRUE(std::isnan(p->Value()) || std::isinf(p->Value())) << p->Value();
    } else {
        // The tolerance fits the humidity row, whose expected 9.272 is given to three decimals.
        EXPECT_NEAR(p->Value(), c.Value, 1e-3);
    }
    EXPECT_EQ(p->Error, *c.ErrorText != 0);
    EXPECT_EQ(p->ErrorString, c.ErrorText);
}

// X0 is 21.5, X1 is 4 and X2 is 7. Integer sources divide as real numbers, 7 / 2 giving 3.5, and
// Functions gives 4 + 2. Function names work in lower and upper case, variable names do not.
// InError marks A alone, while DeviceInError marks the device and so reaches X1, whose parameter
// has no error of its own.
const TLiveCase CLiveCases[] = {
    {"Double", "X0*2", TSourceState::Fine, 43, ""},
    {"Integer", "X2 / 2", TSourceState::Fine, 3.5, ""},
    {"Functions", "min(X0, X1) + MAX(1, 2)", TSourceState::Fine, 6, ""},
    {"Humidity", "RHumToDP(20, 50)", TSourceState::Fine, 9.272, ""},
    {"LowerCaseName", "x0*2", TSourceState::Fine, NaN, "Variable not found!"},
    {"UnboundName", "X7 + 1", TSourceState::Fine, NaN, "Variable not found!"},
    {"NoParameter", "X3 + 1", TSourceState::Fine, NaN, "Variable not found!"},
    {"Inactive", "X0 + 1", TSourceState::Inactive, NaN, "Variable inactive!"},
    {"ChannelInactive", "X0 + 1", TSourceState::ChannelInactive, NaN, "Variable inactive!"},
    {"Stopped", "X0 + 1", TSourceState::Stopped, NaN, "Variable is not polling!"},
    {"InError", "X0 + 1", TSourceState::InError, NaN, "Variable error!"},
    {"DeviceInError", "X1 + 1", TSourceState::DeviceInError, NaN, "Variable error!"},
    {"DivisionByZero", "X0 / (X1 - 4)", TSourceState::Fine, NaN, "Calculation error!"},
    {"ZeroByZero", "0 / 0", TSourceState::Fine, NaN, "Calculation error!"},
    // A later variable that reads fine clears the flag, not the text: the result decides.
    {"EarlierProblemStays", "X3 + X0", TSourceState::Fine, NaN, "Variable not found!"},
    {"LaterProblemWins", "X0 + X3", TSourceState::Fine, NaN, "Variable not found!"},
};

// The row's name becomes the end of the test's name, so it has to be unique and should be made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, LiveCalculationTest, ::testing::ValuesIn(CLiveCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(CalculatedParameterTest, TheNextCalculationAfterDroppedErrorsRecovers) {
    auto* c = AddCalculated(FOut, "C", {FA}, "X0 * 2");
    FSource->ExchangeUp = false;
    c->CalculateValue();
    EXPECT_EQ(c->ErrorString, "Variable is not polling!");
    // No new Prepare is needed: the source's state is read at each calculation, so the value
    // returns once polling does.
    FSource->ExchangeUp = true;
    c->DropErrors();  // the poll cycle drops the texts before every poll
    c->CalculateValue();
    EXPECT_FALSE(c->Error);
    EXPECT_EQ(c->ErrorString, "");
    EXPECT_DOUBLE_EQ(c->Value(), 43);
}

TEST_F(CalculatedParameterTest, TextsFollowTheLanguage) {
    TLanguageManager::GetInstance().SetRussianLanguage();
    auto* c = AddCalculated(FOut, "C", {FA}, "X0 / 0");
    c->CalculateValue();
    EXPECT_EQ(c->ErrorString, "Ошибка вычисления!");
    // The formula still divides by zero, but a source that is not polling takes precedence over
    // the calculation error.
    FSource->ExchangeUp = false;
    c->DropErrors();
    c->CalculateValue();
    EXPECT_EQ(c->ErrorString, "Переменная формулы не опрашивается!");
}

TEST_F(CalculatedParameterTest, CalculatingADeviceComputesItsParametersInOrder) {
    auto* first = AddCalculated(FOut, "First", {FA}, "X0 + 1");
    TChannel* second = AddChannel(*FCalculator, "Second");
    auto* chained = AddCalculated(second, "Chained", {first}, "X0 * 10");
    // First belongs to the calculator itself, so for Chained the calculator is a source that has
    // to be polling.
    FCalculator->ExchangeUp = true;
    CalculateCalculatedParameters(*FCalculator);
    EXPECT_DOUBLE_EQ(first->Value(), 22.5);
    // First is computed before the channel that uses it: 21.5 + 1 = 22.5, then 22.5 * 10 = 225. In
    // the other order Chained would work from an old First.
    EXPECT_DOUBLE_EQ(chained->Value(), 225);
}

TEST_F(CalculatedParameterTest, PreparingADevicePreparesEveryParameterEvenAfterABrokenOne) {
    auto* broken = AddCalculated(FOut, "Broken", {FA}, "X0");
    auto* fine = AddCalculated(FOut, "Fine", {FA}, "X0");
    broken->Formula = "(";
    fine->Formula = "X0 * 3";
    // The error is raised only after the remaining parameters have been prepared.
    EXPECT_THROW(PrepareCalculatedParameters(*FCalculator), EFormulaSyntaxError);
    EXPECT_FALSE(broken->BindingExpression.Compiled());
    // The 64.5 below is 21.5 * 3, so the new formula was compiled even though the one before it
    // failed; the old X0 would give 21.5.
    fine->CalculateValue();
    EXPECT_DOUBLE_EQ(fine->Value(), 64.5);
}

// --- Structure -----------------------------------------------------------------------------------

TEST_F(CalculatedParameterTest, ExternalVariablesAreThoseOfOtherDevicesOrOfNone) {
    auto* none = AddCalculated(FOut, "None", {}, "1 + 1");
    EXPECT_FALSE(none->HasExternalVariables());
    auto* own = AddParameter<TMeasuredDoubleParameter>(FOut, "Own");
    auto* internal = AddCalculated(FOut, "Internal", {own, none}, "X0 + X1");
    EXPECT_FALSE(internal->HasExternalVariables());
    auto* external = AddCalculated(FOut, "External", {own, FA}, "X0 + X1");
    EXPECT_TRUE(external->HasExternalVariables());
    // A GUID that belongs to no parameter counts as external, and the answer follows the list at
    // once, without Prepare.
    internal->Variables.emplace_back("X2", TGUID::Create());
    EXPECT_TRUE(internal->HasExternalVariables());
}

TEST_F(CalculatedParameterTest, ResolvedFormulaNamesTheBoundParametersByGUID) {
    std::vector<TParameter*> sources;
    // Eleven sources give X0 to X10, so X1 is also the beginning of X10. Replacing plain text
    // would turn X10 into the GUID of P1 followed by a 0.
    for (int i = 0; i < 11; ++i) sources.push_back(AddParameter<TMeasuredDoubleParameter>(FOut, Format("P%d", i)));
    auto* c = AddCalculated(FOut, "C", sources, "X1 + X10 * X1");
    c->Variables.emplace_back("X12", TGUID::Create());  // bound to nothing: stays a name
    // X11 has no variable at all and X12 has one that leads nowhere; both keep their names.
    c->Formula += " - X11 / X12";
    const std::string g1 = sources[1]->GUID().ToString();
    const std::string g10 = sources[10]->GUID().ToString();
    EXPECT_EQ(c->GetResolvedFormula(), g1 + " + " + g10 + " * " + g1 + " - X11 / X12");
}

TEST_F(CalculatedParameterTest, AssignCopiesTheSettingsAndKeepsVariablesOfOtherDevices) {
    auto* c = AddCalculated(FOut, "C", {FA}, "X0 * 2", 4);
    c->Units = "u";
    TChannel* other = AddChannel(*FCalculator, "Other");
    TCalculatedDoubleParameter copy(other);
    copy.Assign(*c);
    EXPECT_EQ(copy.Name, "C");
    EXPECT_EQ(copy.Units, "u");
    EXPECT_EQ(copy.Decimal, 4);
    EXPECT_EQ(copy.Formula, "X0 * 2");
    EXPECT_EQ(copy.Variables, c->Variables);
}

TEST_F(CalculatedParameterTest, ACopiedChannelComputesFromItsOwnParameters) {
    TChannel* source = AddChannel(*FCalculator, "Source");
    auto* m0 = AddParameter<TMeasuredDoubleParameter>(source, "M0");
    auto* m1 = AddParameter<TMeasuredDoubleParameter>(source, "M1");
    // The sources are given in reverse, so X0 is M1 and X1 is M0. In the copy X0 must then follow
    // the second parameter and X1 the first, which a match by variable number would get wrong. A
    // lies outside the channel and keeps its GUID.
    AddCalculated(source, "C", {m1, m0, FA}, "X0 + X1 + X2");
    TChannel* target = AddChannel(*FCalculator, "Target");
    target->Assign(*source);
    ASSERT_EQ(target->Parameters.size(), 3u);
    auto* copy = dynamic_cast<TCalculatedDoubleParameter*>(target->Parameters[2].get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Variables[0].second, target->Parameters[1]->GUID());
    EXPECT_EQ(copy->Variables[1].second, target->Parameters[0]->GUID());
    EXPECT_EQ(copy->Variables[2].second, FA->GUID());
}

TEST_F(CalculatedParameterTest, ACopiedDeviceComputesFromItsOwnParameterAtTheSameDeviceIndex) {
    // The variable is the third parameter of the device's second channel; the formula sits in
    // the third channel.
    auto* original = AddDevice<TTestCalculator>("Original");
    AddParameter<TMeasuredDoubleParameter>(AddChannel(*original, "One"), "A0");
    TChannel* two = AddChannel(*original, "Two");
    AddParameter<TMeasuredDoubleParameter>(two, "B0");
    AddParameter<TMeasuredDoubleParameter>(two, "B1");
    auto* b2 = AddParameter<TMeasuredDoubleParameter>(two, "B2");
    AddCalculated(AddChannel(*original, "Three"), "C", {b2, FA}, "X0 + X1");

    auto copy = TDevice::Create<TTestCalculator>();
    copy->Assign(*original);
    ASSERT_EQ(copy->Channels.size(), 3u);
    auto* calculated = dynamic_cast<TCalculatedDoubleParameter*>(copy->Channels[2]->Parameters[0].get());
    ASSERT_NE(calculated, nullptr);
    // Channel 1, parameter 2 is the place of B2 in the copied device. The unequal numbers show up
    // a mix-up of the two indexes, or a search in the formula's own channel. Assign alone is
    // enough here, because channel Two comes before the formula's channel.
    EXPECT_EQ(calculated->Variables[0].second, copy->Channels[1]->Parameters[2]->GUID());
    EXPECT_EQ(calculated->Variables[1].second, FA->GUID());
}

TEST_F(CalculatedParameterTest, ACopiedDeviceRebindsVariablesIntoChannelsCopiedAfterTheFormula) {
    // The formula sits in the first channel; the variable is the third parameter of the second.
    auto* original = AddDevice<TTestCalculator>("Original");
    TChannel* one = AddChannel(*original, "One");
    TChannel* two = AddChannel(*original, "Two");
    AddParameter<TMeasuredDoubleParameter>(two, "B0");
    AddParameter<TMeasuredDoubleParameter>(two, "B1");
    auto* b2 = AddParameter<TMeasuredDoubleParameter>(two, "B2");
    auto* a0 = AddParameter<TMeasuredDoubleParameter>(one, "A0");
    AddCalculated(one, "C", {b2, a0, FA}, "X0 + X1 + X2");

    auto copy = TDevice::Create<TTestCalculator>();
    copy->Assign(*original);
    // The formula's channel comes first, so its copy is made before B2 has a counterpart; this
    // second step, after the whole Assign, points the variable at it.
    RebindCalculatedVariablesOfCopy(*copy, *original);
    ASSERT_EQ(copy->Channels.size(), 2u);
    auto* calculated = dynamic_cast<TCalculatedDoubleParameter*>(copy->Channels[0]->Parameters[1].get());
    ASSERT_NE(calculated, nullptr);
    EXPECT_EQ(calculated->Variables[0].second, copy->Channels[1]->Parameters[2]->GUID());
    EXPECT_EQ(calculated->Variables[1].second, copy->Channels[0]->Parameters[0]->GUID());
    EXPECT_EQ(calculated->Variables[2].second, FA->GUID());
}

// --- Squires -------------------------------------------------------------------------------------

TEST_F(CalculatedParameterTest, TheTextSquireGivesTheRowsLiteralsOrNULL) {
    TCalculatedVariables variables{{"X0", FA->GUID()}, {"X1", FB->GUID()}, {"X2", TGUID::Create()}};
    TCalculatedParameterSquire squire;
    // Takes one or two rows as pairs of field name and literal. X0 comes from the first and X1
    // from the second, while the column named other belongs to no variable and is passed over.
    squire.Prepare(variables, {{FA->MeasureFieldName(), "1.5"}, {"other", "9"}}, {{FB->MeasureFieldName(), "2"}});
    EXPECT_EQ(squire.GetVariableValue("X0"), "1.5");
    EXPECT_EQ(squire.GetVariableValue("X1"), "2");
    EXPECT_EQ(squire.GetVariableValue("X2"), "NULL");
    // A new Prepare forgets the old rows, so the earlier 2 for X1 is gone.
    squire.Prepare(variables, {{FA->MeasureFieldName(), "1.5"}});  // a row without X1's column
    EXPECT_EQ(squire.GetVariableValue("X1"), "NULL");
    // A field present in both rows raises instead of one row winning silently.
    EXPECT_THROW(squire.Prepare(variables, {{FA->MeasureFieldName(), "1"}}, {{FA->MeasureFieldName(), "2"}}),
                 Exception);
}

}  // namespace
}  // namespace varno::test
