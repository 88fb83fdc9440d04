/*
 * Checks the humidity, dew point, heat load and minimum/maximum functions against reference
 * values, calling each directly and through a compiled formula that must give the same number. The
 * formula path rewrites function names, then variables, and compiles against the CCF scope and a
 * set of X0, X1, ... variables. Further tests cover NaN arguments, name lookup, text rewriting and
 * the life of the global function object. That object is created once by a test environment, and
 * the tests rely on it existing from then on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "model/formula/BindingExpressionUnit.h"
#include "model/formula/CommonCalculationFunctionsUnit.h"

using namespace varno;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

class CommonCalculationFunctionsEnvironment : public testing::Environment {
public:
    // GoogleTest calls this before the first test runs, so test bodies can dereference the global
    // pointer without initialising it themselves.
    void SetUp() override { InitializeCommonCalculationFunctionsUnit(); }
};

// Registration happens while globals are constructed, ahead of the test run. GoogleTest takes
// ownership of the environment and deletes it, so it must not be freed here; the constant exists
// to have an initialiser that makes the call.
const testing::Environment* const CEnvironment =
    testing::AddGlobalTestEnvironment(new CommonCalculationFunctionsEnvironment);

}  // namespace

// Every function, called directly and through a formula; both must agree.
struct TFunctionCase {
    // The part before the underscore must be the exact function name, because FunctionName cuts it
    // out to choose the direct call.
    const char* Name;
    const char* Formula;  // as a user writes it
    std::vector<double> Arguments;
    double Expected;
    // Applies to the reference value only. Zero demands an exact match.
    double Tolerance;
    // Left empty when the formula's variables are also the function's arguments, in which case
    // Arguments serves both paths.
    std::vector<double> DirectArguments = {};  // when the formula does more than call the function
};

void PrintTo(const TFunctionCase& c, std::ostream* os) { *os << c.Formula; }

// Names are matched with exact case, unlike in formulas. The vector must hold at least as many
// elements as the function takes, since indexing is unchecked.
double CallDirect(const std::string& name, const std::vector<double>& a) {
    const TCommonCalculationFunctions& f = *GCommonCalculationFunctions;
    if (name == "SWVP") return f.SWVP(a[0]);
    if (name == "SWVT") return f.SWVT(a[0]);
    if (name == "RHumToDP") return f.RHumToDP(a[0], a[1]);
    if (name == "RHumToPPM") return f.RHumToPPM(a[0], a[1]);
    if (name == "RHumToGM3") return f.RHumToGM3(a[0], a[1]);
    if (name == "RHumToGKG") return f.RHumToGKG(a[0], a[1]);
    if (name == "DPToRHum") return f.DPToRHum(a[0], a[1]);
    if (name == "DPToPPM") return f.DPToPPM(a[0], a[1]);
    if (name == "DPToMGM3") return f.DPToMGM3(a[0], a[1]);
    if (name == "Min") return f.Min(a[0], a[1]);
    if (name == "Max") return f.Max(a[0], a[1]);
    if (name == "TL1") return f.TL1(a[0], a[1], a[2], a[3]);
    if (name == "TL2") return f.TL2(a[0], a[1], a[2], a[3]);
    // Records the failure without leaving the function, which FAIL cannot do here because the
    // function returns a value.
    ADD_FAILURE() << "no function " << name;
    return NaN;
}

std::string FunctionName(const char* caseName) {
    std::string name = caseName;
    // "SWVP_Plus20" gives "SWVP". Without an underscore, find returns npos and the whole name is
    // kept.
    return name.substr(0, name.find('_'));
}

// Evaluates the user's formula over X0, X1, ... bound to the arguments.
TFormulaResult CallThroughFormula(const std::string& formula, const std::vector<double>& arguments) {
    TFormulaVariables vars;
    // The position in the vector becomes the variable's name: the first argument is X0, the second
    // X1.
    for (size_t i = 0; i < arguments.size(); ++i) vars.SetValue("X" + std::to_string(i), arguments[i]);
    TBindingExpression e(PrepareVariables(TCommonCalculationFunctions::PrepareExpression(formula), "Self"));
    e.Compile({{"CCF", GCommonCalculationFunctions.get()}, {"Self", &vars}});
    // Evaluated before returning, while the local variables that the program points to are still
    // alive.
    return e.Calculate();
}

class CommonCalculationFunctionsTable : public testing::TestWithParam<TFunctionCase> {};

// Two separate demands: the direct call lies near the reference, and the formula gives exactly the
// same double as the direct call, so parsing and binding must not alter the numbers.
TEST_P(CommonCalculationFunctionsTable, GivesTheReferenceValue) {
    const auto& c = GetParam();
    const double direct =
        CallDirect(FunctionName(c.Name), c.DirectArguments.empty() ? c.Arguments : c.DirectArguments);
    EXPECT_NEAR(direct, c.Expected, c.Tolerance);
    const TFormulaResult viaFormula = CallThroughFormula(c.Formula, c.Arguments);
    // Stops here on a bad status, so the comparison below is made only on a valid value.
    ASSERT_TRUE(viaFormula.Ok()) << c.Formula;
    EXPECT_EQ(viaFormula.Value, direct);
}

// In SWVT_RoundTrip the direct call receives SWVP(20), about 23.37, and returns 20.0005, so the
// two functions are only approximate inverses. That row uses a temporary object because parameters
// are built before the environment creates the global one. TL1_WithConstantPressure binds three
// variables and writes the pressure as a literal, so its direct call needs its own list of four
// arguments. Rows with mixed case in the function name also test the rewriting.
INSTANTIATE_TEST_SUITE_P(
    Table, CommonCalculationFunctionsTable,
    testing::Values(
        TFunctionCase{"SWVP_Plus20", "SWVP(X0)", {20}, 23.3708, 0.00005},
        TFunctionCase{"SWVP_Boiling", "swvp(X0)", {100}, 1013.25, 0.002},
        TFunctionCase{"SWVP_ZeroOverIce", "SWVP(X0)", {0}, 6.1064, 0.00005},
        TFunctionCase{"SWVP_Minus10", "SWVP(X0)", {-10}, 2.5966, 0.00005},
        TFunctionCase{"SWVT_RoundTrip", "SWVT(SWVP(X0))", {20}, 20.0005, 0.00005,
                      {TCommonCalculationFunctions().SWVP(20)}},
        TFunctionCase{"SWVT_Pressure", "SWVT(X0)", {10}, 6.9832, 0.0008},
        TFunctionCase{"RHumToDP_Typical", "RHumToDP(X0, X1)", {20, 50}, 9.272, 0.0005},
        TFunctionCase{"RHumToDP_Zero", "rhumtodp(X0, X1)", {20, 0}, 0, 0},
        TFunctionCase{"RHumToPPM_Typical", "RHumToPPM(X0, X1)", {20, 50}, 11670, 0.1},
        TFunctionCase{"RHumToGM3_Typical", "RHumToGM3(X0, X1)", {20, 50}, 8.654, 0.0005},
        TFunctionCase{"RHumToGKG_Typical", "RHumToGKG(X0, X1)", {20, 50}, 7.2567, 0.0001},
        TFunctionCase{"RHumToGKG_Zero", "RHumToGKG(X0, X1)", {20, 0}, 0, 0},
        TFunctionCase{"DPToRHum_Typical", "DPToRHum(X0, X1)", {20, 10}, 52.51, 0.005},
        TFunctionCase{"DPToRHum_Zero", "DPToRHum(X0, X1)", {20, 0}, 0, 0},
        TFunctionCase{"DPToPPM_Typical", "DPToPPM(X0, X1)", {20, 10}, 12261.95, 0.01},
        TFunctionCase{"DPToMGM3_Typical", "DPToMGM3(X0, X1)", {20, 10}, 9088.0, 0.05},
        TFunctionCase{"Min_Smaller", "Min(X0, X1)", {3, -2}, -2, 0},
        TFunctionCase{"Min_Equal", "MIN(X0, X1)", {1, 1}, 1, 0},
        TFunctionCase{"Max_Larger", "Max(X0, X1)", {3, -2}, 3, 0},
        TFunctionCase{"Max_Equal", "max(X0, X1)", {-4, -4}, -4, 0},
        TFunctionCase{"TL1_Reference", "TL1(X0, X1, X2, X3)", {25, 30, 50, 1013.25}, 21.56, 0.005},
        TFunctionCase{"TL1_WithConstantPressure", "TL1(X0, X1, X2, 1013.25)", {25, 30, 50}, 21.565, 0.0005,
                      {25, 30, 50, 1013.25}},
        TFunctionCase{"TL2_Reference", "tl2(X0, X1, X2, X3)", {25, 30, 50, 1013.25}, 21.06, 0.005}),
    [](const testing::TestParamInfo<TFunctionCase>& info) { return std::string(info.param.Name); });

TEST(CommonCalculationFunctions, EqualArgumentsGiveTheSecond) {
    // Min and Max hand back B on a tie; only the sign of zero can tell.
    EXPECT_TRUE(std::signbit(GCommonCalculationFunctions->Min(0.0, -0.0)));
    // 0.0 and -0.0 compare equal, so the sign bit reveals which argument was returned: here the
    // second is +0.0 and the bit is clear.
    EXPECT_FALSE(std::signbit(GCommonCalculationFunctions->Min(-0.0, 0.0)));
    EXPECT_TRUE(std::signbit(GCommonCalculationFunctions->Max(0.0, -0.0)));
}

// Solves both index formulas for the wet bulb temperature with ta = 25 and tg = 30. For TL1 that
// is (21.565 - 9) / 0.7, for TL2 (21.065 - 6 - 2.5) / 0.7, both about 17.95. The tolerance of 1e-9
// between them leaves room for rounding only.
TEST(CommonCalculationFunctions, HeatLoadIndicesShareTheWetBulb) {
    const auto& f = *GCommonCalculationFunctions;
    // tw = (TL1 - 0.3 tg) / 0.7 = (TL2 - 0.2 tg - 0.1 ta) / 0.7 ≈ 17.95
    const double tw1 = (f.TL1(25, 30, 50, 1013.25) - 0.3 * 30) / 0.7;
    const double tw2 = (f.TL2(25, 30, 50, 1013.25) - 0.2 * 30 - 0.1 * 25) / 0.7;
    EXPECT_NEAR(tw1, 17.95, 0.005);
    EXPECT_NEAR(tw1, tw2, 1e-9);
    // The pressure enters the psychrometer term: a lower pressure gives a lower wet bulb.
    EXPECT_LT(f.TL1(25, 30, 50, 800), f.TL1(25, 30, 50, 1013.25));
}

// Each argument position of each function, in turn NaN: NaN comes back.
TEST(CommonCalculationFunctions, AnyNaNArgumentGivesNaN) {
    // The count sizes the argument vector, which CallDirect indexes without a check, so it must
    // match the function's real number of parameters.
    struct TArity {
        const char* Name;
        size_t Count;
    };
    const TArity functions[] = {{"SWVP", 1},     {"SWVT", 1},     {"RHumToDP", 2}, {"RHumToPPM", 2}, {"RHumToGM3", 2},
                                {"RHumToGKG", 2}, {"DPToRHum", 2}, {"DPToPPM", 2},  {"DPToMGM3", 2},  {"Min", 2},
                                {"Max", 2},      {"TL1", 4},      {"TL2", 4}};
    for (const auto& f : functions)
        for (size_t position = 0; position < f.Count; ++position) {
            // The other arguments get an ordinary value, so only the NaN can make the result NaN.
            std::vector<double> args(f.Count, 20.0);
            args[position] = NaN;
            EXPECT_TRUE(std::isnan(CallDirect(f.Name, args))) << f.Name << " argument " << position;
            // Zero has a rule of its own in the conversions; NaN still wins.
            std::vector<double> zeros(f.Count, 0.0);
            // Conversions such as RHumToDP return exactly 0 for a zero argument. The NaN must be
            // noticed before that shortcut is taken.
            zeros[position] = NaN;
            EXPECT_TRUE(std::isnan(CallDirect(f.Name, zeros))) << f.Name << " argument " << position;
        }
}

// A new formula function needs an entry here, in CallDirect and in the arity table of the NaN
// test.
TEST(CommonCalculationFunctions, FindFunctionKnowsEveryNameAndArity) {
    const std::pair<const char*, int> expected[] = {
        {"SWVP", 1},     {"SWVT", 1},    {"RHumToDP", 2}, {"RHumToPPM", 2}, {"RHumToGM3", 2},
        {"RHumToGKG", 2}, {"DPToRHum", 2}, {"DPToPPM", 2}, {"DPToMGM3", 2},  {"TL1", 4},
        {"TL2", 4},      {"Min", 2},     {"Max", 2}};
    for (const auto& [name, count] : expected) {
        TFormulaFunction function;
        ASSERT_TRUE(GCommonCalculationFunctions->FindFunction(name, function)) << name;
        EXPECT_EQ(function.ArgumentCount, count) << name;
        // The context is the very object that was asked, so a compiled call depends on that object
        // staying alive.
        EXPECT_EQ(function.Context, GCommonCalculationFunctions.get());
    }
    TFormulaFunction function;
    EXPECT_FALSE(GCommonCalculationFunctions->FindFunction("Sqrt", function));
    // PrepareExpression exists in C++ but is no formula function, so a formula cannot reach it.
    EXPECT_FALSE(GCommonCalculationFunctions->FindFunction("PrepareExpression", function));
    // Functions are not plain members. That is why a formula naming SWVP without parentheses is
    // rejected for having no such member.
    EXPECT_EQ(GCommonCalculationFunctions->FindMember("SWVP"), -1);
    EXPECT_EQ(GCommonCalculationFunctions->FindIndexedMember("V"), -1);
}

struct TPrepareExpressionCase {
    const char* Name;
    const char* Formula;
    const char* Expected;
};

void PrintTo(const TPrepareExpressionCase& c, std::ostream* os) { *os << c.Formula; }

class PrepareExpressionTable : public testing::TestWithParam<TPrepareExpressionCase> {};

TEST_P(PrepareExpressionTable, RewritesBareNames) {
    EXPECT_EQ(TCommonCalculationFunctions::PrepareExpression(GetParam().Formula), GetParam().Expected);
}

// Names are found in any case and written back in their registered spelling with the CCF prefix.
// Word boundaries are not considered, so TL10 becomes CCF.TL10 and Minimum becomes CCF.Minimum;
// text without a function name passes through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, PrepareExpressionTable,
    testing::Values(
        TPrepareExpressionCase{"Reference", "min(X0, X1) + swvp(X2)", "CCF.Min(X0, X1) + CCF.SWVP(X2)"},
        TPrepareExpressionCase{"EveryName",
                               "SWVP SWVT RHumToDP RHumToPPM RHumToGM3 RHumToGKG DPToRHum DPToPPM DPToMGM3 TL1 TL2 Min "
                               "Max",
                               "CCF.SWVP CCF.SWVT CCF.RHumToDP CCF.RHumToPPM CCF.RHumToGM3 CCF.RHumToGKG "
                               "CCF.DPToRHum CCF.DPToPPM CCF.DPToMGM3 CCF.TL1 CCF.TL2 CCF.Min CCF.Max"},
        TPrepareExpressionCase{"CaseIsNormalised", "rhumtodp(X0,X1)*DPTORHUM(X0,X1)",
                               "CCF.RHumToDP(X0,X1)*CCF.DPToRHum(X0,X1)"},
        TPrepareExpressionCase{"InsideLongerWords", "Minimum+TL10", "CCF.Minimum+CCF.TL10"},
        TPrepareExpressionCase{"NothingToDo", "X0*2+1.5", "X0*2+1.5"},
        TPrepareExpressionCase{"NaNUntouched", "NaN", "NaN"}),
    [](const testing::TestParamInfo<TPrepareExpressionCase>& info) { return std::string(info.param.Name); });

TEST(CommonCalculationFunctions, NamesInsideLongerWordsDoNotCompile) {
    // The rewritten text is CCF.Minimum(1, 2). The scope knows Min but not Minimum, so compiling
    // fails instead of calling a function with a similar name.
    TBindingExpression e(TCommonCalculationFunctions::PrepareExpression("Minimum(1, 2)"));
    EXPECT_THROW(e.Compile({{"CCF", GCommonCalculationFunctions.get()}}), EFormulaSyntaxError);
}

TEST(CommonCalculationFunctions, DriverFormulaOverThreeSources) {
    // The kind of formula a driver gives its derived quantity.
    const TFormulaResult r = CallThroughFormula("TL1(X0, X1, X2, 1013.25)", {25, 30, 50});
    ASSERT_TRUE(r.Ok());
    EXPECT_NEAR(r.Value, 21.56, 0.005);
}

TEST(CommonCalculationFunctions, NaNVariableMakesTheFormulaNotFinite) {
    // The NaN passes through RHumToDP and the addition. As the variable does hold a value, the
    // status is fsNotFinite and not fsNoValue.
    const TFormulaResult r = CallThroughFormula("RHumToDP(X0, X1) + 1", {20, NaN});
    EXPECT_EQ(r.Status, TFormulaStatus::fsNotFinite);
}

TEST(CommonCalculationFunctions, InitialisationIsIdempotentAndFinalisationFrees) {
    TCommonCalculationFunctions* before = GCommonCalculationFunctions.get();
    ASSERT_NE(before, nullptr);
    // A second call must keep the existing object, since compiled expressions and scope lists may
    // hold its address.
    InitializeCommonCalculationFunctionsUnit();
    EXPECT_EQ(GCommonCalculationFunctions.get(), before);
    FinalizeCommonCalculationFunctionsUnit();
    EXPECT_EQ(GCommonCalculationFunctions, nullptr);
    // Needed beyond this test: the environment's SetUp does not run again for the tests that
    // follow, and they would otherwise meet a null pointer. The new address is not compared with
    // the old one, because the allocator may hand out the same memory again.
    InitializeCommonCalculationFunctionsUnit();
    EXPECT_NE(GCommonCalculationFunctions, nullptr);
}
