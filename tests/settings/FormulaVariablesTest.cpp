/*
 * Checks the text side of calculated formulas: naming, finding and sorting variables, replacing
 * names in a formula, and judging whether a formula is valid. The check works by substitution:
 * functions get their internal names, special names and bound variables become numbers, and the
 * result has to evaluate to a number. Replacing whole names only is what the rest depends on,
 * since X1 is also the start of X10. The helpers give every variable a fresh GUID, and the larger
 * case lists run as parameterized tests.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "settings/FormulaVariablesUnit.h"

using namespace varno;

namespace {

// The GUIDs differ on each call, so a test that needs one has to read it from the returned list.
TCalculatedVariables Variables(const std::vector<std::string>& names) {
    TCalculatedVariables variables;
    for (const auto& name : names) variables.emplace_back(name, TGUID::Create());
    return variables;
}

std::vector<std::string> Names(const TCalculatedVariables& variables) {
    std::vector<std::string> names;
    for (const auto& v : variables) names.push_back(v.first);
    return names;
}

// The check rules of calculated views: their own names stand for numbers too.
TFormulaCheckRules ViewRules() {
    // Timestamp is 2 while the others are 1, so a result shows which name was replaced.
    return {{{"LastValidValue", "1"}, {"LastValidTimestamp", "1"}, {"Timestamp", "2"}},
            TVariablesOrder::voCaseSensitive};
}

}  // namespace

TEST(FormulaVariablesTest, NextNameStartsAtTheCountAndSkipsTakenNames) {
    EXPECT_EQ(NextVariableName({}), "X0");
    EXPECT_EQ(NextVariableName(Variables({"X0", "X1", "X2"})), "X3");
    // X0, X1, X2 with X1 removed: the count is 2, X2 is taken.
    EXPECT_EQ(NextVariableName(Variables({"X0", "X2"})), "X3");
    // X0 removed from X0, X1: the count is 1, X1 is taken.
    EXPECT_EQ(NextVariableName(Variables({"X1"})), "X2");
    // The count is 2 and X2 is free, so it is taken at once. The search looks neither at the gap
    // X0, X1 nor beyond the highest name.
    EXPECT_EQ(NextVariableName(Variables({"X5", "X7"})), "X2");
}

TEST(FormulaVariablesTest, LooksUpNamesAndGUIDs) {
    auto variables = Variables({"X0", "X1"});
    const TGUID other = TGUID::Create();
    EXPECT_TRUE(VariableNameExists(variables, "X1"));
    // Names are looked up with exact case, so x1 is not X1.
    EXPECT_FALSE(VariableNameExists(variables, "x1"));
    EXPECT_TRUE(VariableGUIDExists(variables, variables[1].second));
    EXPECT_FALSE(VariableGUIDExists(variables, other));
    EXPECT_EQ(FindVariableName(variables, variables[1].second), "X1");
    // An unknown GUID gives an empty name rather than an error.
    EXPECT_EQ(FindVariableName(variables, other), "");
}

TEST(FormulaVariablesTest, SortsNamesAsTextSoX10ComesBeforeX2) {
    auto variables = Variables({"X2", "X11", "X0", "X10", "X1"});
    // Characters are compared one by one: X10 and X2 differ at the second one, and 1 comes before
    // 2.
    SortVariables(variables, TVariablesOrder::voIgnoreCase);
    EXPECT_EQ(Names(variables), (std::vector<std::string>{"X0", "X1", "X10", "X11", "X2"}));

    auto mixed = Variables({"X2", "x1", "X0"});
    SortVariables(mixed, TVariablesOrder::voIgnoreCase);
    EXPECT_EQ(Names(mixed), (std::vector<std::string>{"X0", "x1", "X2"}));
    // With case respected every capital X comes before a small x, so x1 moves behind X2.
    SortVariables(mixed, TVariablesOrder::voCaseSensitive);
    EXPECT_EQ(Names(mixed), (std::vector<std::string>{"X0", "X2", "x1"}));
}

TEST(FormulaVariablesTest, SortKeepsThePairsTogether) {
    auto variables = Variables({"X1", "X0"});
    // The GUID is copied before sorting, because afterwards variables[0] holds the other pair.
    const TGUID first = variables[0].second;
    SortVariables(variables, TVariablesOrder::voIgnoreCase);
    EXPECT_EQ(variables[1].first, "X1");
    EXPECT_EQ(variables[1].second, first);
}

struct TReplaceCase {
    const char* Text;
    const char* Name;
    // When set, the name is found in any letter case; the rest of the text keeps its own.
    bool IgnoreCase;
    const char* Expected;
};

// GoogleTest finds this overload by its name and prints the case with it in failure messages.
void PrintTo(const TReplaceCase& c, std::ostream* os) { *os << c.Text << " / " << c.Name; }

class ReplaceWholeNameTest : public testing::TestWithParam<TReplaceCase> {};

// A name is replaced only where no letter, digit or underscore touches it. In X1_+2X1 the first X1
// is followed by an underscore and the second preceded by a digit, so nothing changes.
TEST_P(ReplaceWholeNameTest, ReplacesOnlyWholeNames) {
    const auto& c = GetParam();
    EXPECT_EQ(ReplaceWholeName(c.Text, c.Name, "1", c.IgnoreCase), c.Expected);
}

// The Timestamp case ignores letter case but still spares the end of LastValidTimestamp. An empty
// name leaves the text as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceWholeNameTest,
    testing::Values(TReplaceCase{"X1*X1", "X1", false, "1*1"},
                    TReplaceCase{"X10+X1", "X1", false, "X10+1"},
                    TReplaceCase{"AX1+X1B", "X1", false, "AX1+X1B"},
                    TReplaceCase{"X1_+2X1", "X1", false, "X1_+2X1"},
                    TReplaceCase{"CCF.MIN(X1,X1)", "X1", false, "CCF.MIN(1,1)"},
                    TReplaceCase{"x1+X1", "X1", false, "x1+1"},
                    TReplaceCase{"timestamp-LastValidTimestamp", "Timestamp", true, "1-LastValidTimestamp"},
                    TReplaceCase{"", "X1", false, ""},
                    TReplaceCase{"X1", "", false, "X1"}));

TEST(FormulaVariablesTest, BoundNamesAreThoseWhoseParameterExists) {
    auto variables = Variables({"X0", "X1", "X2"});
    const TGUID missing = variables[1].second;
    EXPECT_EQ(BoundVariableNames(variables, [&](const TGUID& g) { return g != missing; }),
              (std::vector<std::string>{"X0", "X2"}));
    // Without a function to ask, no parameter counts as existing and no name as bound.
    EXPECT_TRUE(BoundVariableNames(variables, {}).empty());
}

TEST(FormulaVariablesTest, PreparesFunctionsThenSpecialNamesThenVariables) {
    // MIN becomes CCF.Min, and each bound variable becomes 1.
    EXPECT_EQ(PrepareFormulaForCheck("MIN(X0, X1)", {"X0", "X1"}), "CCF.Min(1, 1)");
    // The special names are matched in any letter case, giving 1 for X0, 2 for TIMESTAMP and 1 for
    // lastvalidtimestamp.
    EXPECT_EQ(PrepareFormulaForCheck("X0+TIMESTAMP*lastvalidtimestamp", {"X0"}, ViewRules()), "1+2*1");
}

struct TCheckCase {
    // Also becomes part of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* Name;
    std::string Formula;
    std::vector<std::string> Bound;
    bool Valid;
    // Chooses the rules of calculated views; by default their special names are unknown and make a
    // formula invalid.
    bool ViewNames = false;
};

void PrintTo(const TCheckCase& c, std::ostream* os) { *os << c.Name; }

class CheckFormulaTest : public testing::TestWithParam<TCheckCase> {};

// Since bound variables are tried as 1, a formula can fail for that value alone: X0/(X1-1) becomes
// 1/(1-1) and is refused, although other values of X1 would give a number. X0/(TIMESTAMP-2) fails
// in the same way as 1/(2-2).
TEST_P(CheckFormulaTest, ValidExactlyWhenItCompilesAndEvaluatesToANumber) {
    const auto& c = GetParam();
    EXPECT_EQ(CheckFormula(c.Formula, c.Bound, c.ViewNames ? ViewRules() : TFormulaCheckRules{}), c.Valid);
}

// The long and the deeply nested cases are well formed and balanced, yet have to be refused; the
// check must return false for them instead of exhausting the stack or throwing.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckFormulaTest,
    testing::Values(
        TCheckCase{"Sum", "X0+X1", {"X0", "X1"}, true},
        TCheckCase{"TrailingOperator", "X0*", {"X0"}, false},
        TCheckCase{"FunctionOfVariables", "MIN(X0, X1)", {"X0", "X1"}, true},
        TCheckCase{"FunctionInAnyCase", "max(X0, min(X1, 2))", {"X0", "X1"}, true},
        TCheckCase{"HumidityFunction", "RHUMTODP(X0, X1)", {"X0", "X1"}, true},
        TCheckCase{"Constant", "2.5", {}, true},
        TCheckCase{"UnboundVariable", "X0+X2", {"X0"}, false},
        // A deleted parameter's X10 must not turn into 10 because X1 is bound.
        TCheckCase{"DeletedX10WithX1Bound", "X10+X1", {"X1"}, false},
        TCheckCase{"ZeroDivisor", "X0/(X1-1)", {"X0", "X1"}, false},
        TCheckCase{"Empty", "", {}, false},
        TCheckCase{"UnbalancedOpen", "(X0+X1", {"X0", "X1"}, false},
        TCheckCase{"UnbalancedClose", "X0+X1))", {"X0", "X1"}, false},
        TCheckCase{"MisspeltFunction", "MINN(X0, X1)", {"X0", "X1"}, false},
        TCheckCase{"WrongArgumentCount", "MIN(X0)", {"X0"}, false},
        TCheckCase{"VeryLong", std::string(99999, '1'), {}, false},
        TCheckCase{"VeryLongSum", [] {
                       // Starts with 2 characters and adds 3 at a time, so it stops at 100001
                       // characters, a sum of 33334 terms.
                       std::string s = "X0";
                       while (s.size() < 100000) s += "+X0";
                       return s;
                   }(), {"X0"}, false},
        TCheckCase{"DeepNesting", std::string(50000, '(') + "1" + std::string(50000, ')'), {}, false},
        TCheckCase{"ViewNamesInAnyCase", "lastvalidvalue+LASTVALIDTIMESTAMP+X0", {"X0"}, true, true},
        TCheckCase{"ViewNamesUnknownToParameters", "LASTVALIDVALUE+X0", {"X0"}, false},
        TCheckCase{"TimestampStandsForTwo", "X0/(TIMESTAMP-2)", {"X0"}, false, true}),
    [](const testing::TestParamInfo<TCheckCase>& info) { return std::string(info.param.Name); });
