/*
 * Checks how parameters are bound to the variables of a calculated parameter, how formulas are
 * checked against those bindings, and how bindings are copied to another device. The fixture
 * builds two devices in which a parameter's position matters, because a calculated parameter may
 * use only those that stand before it in its own device. Refusals arrive as exceptions, which
 * ErrorOf turns into text so that a refusal and a success are compared in the same way. Variables
 * are pairs of a name and a GUID, so the tests compare GUIDs rather than pointers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ExceptionsUnit.h"
#include "model/CalculatedDoubleParameterUnit.h"
#include "model/DeviceCalculatorUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "settings/CalculationSettingsUnit.h"
#include "tests/settings/SettingsTestSupport.h"

using namespace varno;
using namespace varno::test;

namespace {

// Device A: T0, T1, T2, C3 (calculated), T4, T5; device B: U0, U1.
class CalculationSettingsTest : public TSettingsTest {
protected:
    // The base fixture is set up first, since the devices are added through its helpers.
    void SetUp() override {
        TSettingsTest::SetUp();
        FA = AddDevice<TDeviceCalculator>("A");
        for (int i = 0; i < 6; ++i) {
            // The calculated parameter sits at index 3, which leaves A(0) to A(2) before it and
            // A(4) and A(5) after it for the order rule.
            if (i == 3)
                FCalculated = AddParameter<TCalculatedDoubleParameter>(*FA, "C3");
            else
                AddParameter<TMeasuredDoubleParameter>(*FA, "T" + std::to_string(i));
        }
        FB = AddDevice<TDeviceCalculator>("B");
        AddParameter<TMeasuredDoubleParameter>(*FB, "U0");
        AddParameter<TMeasuredDoubleParameter>(*FB, "U1");
    }
    TParameter* A(int i) const { return FA->Parameters()[i]; }
    TParameter* B(int i) const { return FB->Parameters()[i]; }

    // Returns the message of the exception that body throws, or an empty string when it throws
    // none. Exceptions not derived from std::exception pass through.
    static std::string ErrorOf(const std::function<void()>& body) {
        try {
            body();
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

    // Plain pointers to what SetUp added; this class does not delete them.
    TDevice* FA = nullptr;
    TDevice* FB = nullptr;
    TCalculatedDoubleParameter* FCalculated = nullptr;
};

}  // namespace

TEST_F(CalculationSettingsTest, BindingRules) {
    TCalculatedVariables variables;
    const std::vector<TCalculatedParameter*> self{FCalculated};
    // A(5) stands after C3 (index 3) in the same device and is refused by the order rule; A(3) is
    // C3 itself.
    EXPECT_EQ(ErrorOf([&] { AddCalculationVariables(variables, self, {A(5)}); }), _RSCalculationHigherVariable());
    EXPECT_EQ(ErrorOf([&] { AddCalculationVariables(variables, self, {A(3)}); }), _RSCalculationSelfVariable());
    // The self rule is checked for every choice before the order rule.
    EXPECT_EQ(ErrorOf([&] { AddCalculationVariables(variables, self, {A(5), A(3)}); }), _RSCalculationSelfVariable());
    EXPECT_TRUE(variables.empty());
    // B(1) belongs to another device, so its position is not held against C3. The new names follow
    // the order of the choices: X0 for A(2), X1 for B(1).
    EXPECT_EQ(ErrorOf([&] { AddCalculationVariables(variables, self, {A(2), B(1)}); }), "");
    ASSERT_EQ(variables.size(), 2u);
    EXPECT_EQ(variables[0], (TCalculatedVariable{"X0", A(2)->GUID()}));
    EXPECT_EQ(variables[1], (TCalculatedVariable{"X1", B(1)->GUID()}));
    // Already bound: nothing added, nothing said.
    EXPECT_EQ(ErrorOf([&] { AddCalculationVariables(variables, self, {A(2)}); }), "");
    EXPECT_EQ(variables.size(), 2u);
}

TEST_F(CalculationSettingsTest, EverySelectedParameterCountsAsItself) {
    auto* other = AddParameter<TCalculatedDoubleParameter>(*FB, "C2");
    TCalculatedVariables variables;
    const std::vector<TCalculatedParameter*> both{FCalculated, other};
    // C2 is refused although it is not C3, because it is among the selected parameters. A choice
    // has to suit the whole selection.
    EXPECT_EQ(ErrorOf([&] { AddCalculationVariables(variables, both, {other}); }), _RSCalculationSelfVariable());
    // B's U1 lies before C2 of B; B's C2 may not take a later parameter of B.
    EXPECT_EQ(ErrorOf([&] { AddCalculationVariables(variables, both, {B(1)}); }), "");
}

TEST_F(CalculationSettingsTest, Rebinding) {
    TCalculatedVariables variables;
    const std::vector<TCalculatedParameter*> self{FCalculated};
    AddCalculationVariables(variables, self, {A(0), A(1)});
    // X1 already holds A(1), so X0 may not take it too, and the message names the variable that
    // has it.
    EXPECT_EQ(ErrorOf([&] { RebindCalculationVariable(variables, 0, self, *A(1)); }),
              "Параметр уже присутствует в списке как переменная X1!");
    EXPECT_EQ(ErrorOf([&] { RebindCalculationVariable(variables, 0, self, *A(4)); }), _RSCalculationHigherVariable());
    // Choosing the parameter that the variable already holds is no duplicate and is accepted in
    // silence.
    EXPECT_EQ(ErrorOf([&] { RebindCalculationVariable(variables, 1, self, *A(1)); }), "");
    EXPECT_EQ(ErrorOf([&] { RebindCalculationVariable(variables, 0, self, *B(0)); }), "");
    // Rebinding changes the GUID only; the name X0 stays, so formulas that use it keep their text.
    EXPECT_EQ(variables[0], (TCalculatedVariable{"X0", B(0)->GUID()}));
}

TEST_F(CalculationSettingsTest, GridTextAndFormulaCheckFollowTheParametersThatExist) {
    // X1 gets a fresh GUID that belongs to no parameter, as if its parameter had been deleted.
    TCalculatedVariables variables{{"X0", A(0)->GUID()}, {"X1", TGUID::Create()}};
    EXPECT_EQ(CalculationVariableText(FCalculated, variables[0].second), A(0)->ShortPath() + A(0)->ShortName());
    EXPECT_EQ(CalculationVariableText(FCalculated, variables[1].second), "<параметр не найден!>");
    // The lost X1 does no harm while the formula does not use it; X0+X1 on the next line fails
    // because of it.
    EXPECT_TRUE(CheckCalculationFormula(FCalculated, variables, "X0*2"));
    EXPECT_FALSE(CheckCalculationFormula(FCalculated, variables, "X0+X1"));
    EXPECT_FALSE(CheckCalculationFormula(FCalculated, variables, "X0*"));
    EXPECT_TRUE(CheckCalculationFormula(FCalculated, {{"X0", A(0)->GUID()}, {"X1", A(1)->GUID()}}, "MIN(X0, X1)"));
}

TEST_F(CalculationSettingsTest, CopyBindsTheTargetDevicesParametersAtTheSamePositions) {
    // Two bindings to the parameter's own device at positions 0 and 2, and one to device B.
    FCalculated->Variables = {{"X0", A(0)->GUID()}, {"X1", A(2)->GUID()}, {"X2", B(1)->GUID()}};
    auto* twin = AddDevice<TDeviceCalculator>("A twin");
    for (int i = 0; i < 6; ++i) AddParameter<TMeasuredDoubleParameter>(*twin, "T" + std::to_string(i));
    const auto copied = SmartCopyVariables(*FCalculated, *twin);
    ASSERT_EQ(copied.size(), 3u);
    EXPECT_EQ(copied[0], (TCalculatedVariable{"X0", twin->Parameters()[0]->GUID()}));
    EXPECT_EQ(copied[1], (TCalculatedVariable{"X1", twin->Parameters()[2]->GUID()}));
    // A binding to a third device has no counterpart in the twin and keeps its GUID.
    EXPECT_EQ(copied[2], (TCalculatedVariable{"X2", B(1)->GUID()}));

    // Too few parameters for one of the own bindings: nothing moves.
    auto* small = AddDevice<TDeviceCalculator>("small");
    AddParameter<TMeasuredDoubleParameter>(*small, "T0");
    // Position 0 exists in the small device but position 2 does not, so even X0 stays with A(0):
    // the own bindings move together or not at all.
    EXPECT_EQ(SmartCopyVariables(*FCalculated, *small), FCalculated->Variables);
    // Into its own device everything stays.
    EXPECT_EQ(SmartCopyVariables(*FCalculated, *FA), FCalculated->Variables);
}

TEST_F(CalculationSettingsTest, HelpLines) {
    const auto lines = CalculationHelpLines();
    // The lines are checked by index, so a line inserted in the help text shifts every index after
    // it here.
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(lines[0], "Общая информация о пересчёте:");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[18].substr(0, 4), "SWVT");
    EXPECT_NE(lines[19].find("относительной влажности и атмосферного давления вычисляет первый"), std::string::npos);
    EXPECT_NE(lines[20].find("относительной влажности и атмосферного давления вычисляет второй"), std::string::npos);
    EXPECT_EQ(lines[23].substr(0, 4), "SWVP");
}
