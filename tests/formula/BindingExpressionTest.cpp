/*
 * Runs formula text through its whole life: prepare the text, compile it against a list of named
 * scopes, then evaluate. Calculate hands back a status, a value and, for a missing value, a name
 * and reason; Evaluate returns the bare number and throws when the formula is uncompiled or a
 * value is missing. Scopes are passed as raw pointers and read again at each evaluation, so they
 * must outlive the compiled expression. Two pieces of state are shared between tests: the current
 * language, which decides the message texts, and the global function object, which must be
 * initialised before its pointer is put into a scope list.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "core/LanguageManagerUnit.h"
#include "model/formula/BindingExpressionUnit.h"
#include "model/formula/CommonCalculationFunctionsUnit.h"

using namespace varno;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Scope guard for tests that compare English texts. The destructor sets Russian outright instead
// of restoring the earlier language, so an inner guard would end English for an outer one too.
struct TEnglish {
    TEnglish() {
        RegisterBindingExpressionStrings();
        TLanguageManager::GetInstance().SetEnglishLanguage();
    }
    ~TEnglish() { TLanguageManager::GetInstance().SetRussianLanguage(); }
};

// A scope with plain members, like a statistic view's LVV, LVT and T.
class TMemberScope : public IFormulaScope {
public:
    // Public so that a test can change it between two evaluations of the same compiled program.
    double LVV = 0;
    // Counts value reads, which lets a test prove how often an evaluation asks the scope.
    int Reads = 0;
    int FindMember(std::string_view name) const override {
        // Returns an id that GetMemberValue later receives back; -1 means no such member. Three
        // spellings are accepted, so this scope does not depend on the case in which the compiler
        // hands the name over.
        if (name == "LVV" || name == "lvv" || name == "Lvv") return 7;
        return -1;
    }
    TFormulaValue GetMemberValue(int member) override {
        ++Reads;
        return member == 7 ? TFormulaValue::Number(LVV) : TFormulaValue::None("bad member");
    }
};

// Compiles and evaluates in one step. Exceptions from either step reach the caller, while infinity
// and NaN come back as plain return values.
double Eval(const std::string& source, const TFormulaScopes& scopes = {}) {
    TBindingExpression e(source);
    e.Compile(scopes);
    return e.Evaluate();
}

}  // namespace

// --- Arithmetic ----------------------------------------------------------------------------

struct TArithmeticCase {
    const char* Name;
    const char* Source;
    double Expected;
};

// Found by GoogleTest through argument-dependent lookup and used to print the parameter; without
// it the struct would be shown as raw bytes.
void PrintTo(const TArithmeticCase& c, std::ostream* os) { *os << c.Source; }

class BindingExpressionArithmetic : public testing::TestWithParam<TArithmeticCase> {};

TEST_P(BindingExpressionArithmetic, EvaluatesAsWritten) {
    const auto& c = GetParam();
    // Compares within 4 units in the last place, so decimal literals need not round identically on
    // both sides.
    EXPECT_DOUBLE_EQ(Eval(c.Source), c.Expected) << c.Source;
}

// TenOperations checks precedence and grouping together: ((1+2)*3-4)/5 is 1, then 1+42-4+9-5 gives
// 43. The last two rows show that a literal too small for a double becomes 0 without an error,
// unlike one that is too large, which the table of rejected texts covers.
INSTANTIATE_TEST_SUITE_P(
    Table, BindingExpressionArithmetic,
    testing::Values(TArithmeticCase{"Integer", "42", 42}, TArithmeticCase{"Decimal", "2.5", 2.5},
                    TArithmeticCase{"LeadingPoint", ".5", 0.5}, TArithmeticCase{"TrailingPoint", "3.", 3},
                    TArithmeticCase{"Exponent", "1.5e3", 1500}, TArithmeticCase{"NegativeExponent", "25E-1", 2.5},
                    TArithmeticCase{"ProductBeforeSum", "2+3*4", 14}, TArithmeticCase{"Parentheses", "(2+3)*4", 20},
                    TArithmeticCase{"LeftAssociativeMinus", "10-4-3", 3},
                    TArithmeticCase{"LeftAssociativeDivide", "64/4/2", 8},
                    TArithmeticCase{"UnaryMinus", "-3*-2", 6}, TArithmeticCase{"UnaryPlus", "+3", 3},
                    TArithmeticCase{"DoubleMinus", "- -5", 5}, TArithmeticCase{"MinusParenthesis", "-(1+2)", -3},
                    TArithmeticCase{"Blanks", " \t1 +\r\n 2 ", 3},
                    TArithmeticCase{"TenOperations", "((1+2)*3-4)/5+6*7-8/2+9-(10*0.5)", 43},
                    TArithmeticCase{"Underflow", "1e-400", 0}, TArithmeticCase{"TinyFraction", "0.000e-99999", 0}),
    [](const testing::TestParamInfo<TArithmeticCase>& info) { return std::string(info.param.Name); });

// A default expression is ready to evaluate without a call to Compile. Its NaN is reported by
// status only: Calculate says fsNotFinite, yet Evaluate returns the NaN and does not throw. The
// word is recognised in lower case as well.
TEST(BindingExpression, DefaultIsCompiledNaN) {
    TBindingExpression e;
    EXPECT_EQ(e.Source(), "NaN");
    ASSERT_TRUE(e.Compiled());
    EXPECT_TRUE(std::isnan(e.Evaluate()));
    EXPECT_EQ(e.Calculate().Status, TFormulaStatus::fsNotFinite);
    EXPECT_TRUE(std::isnan(Eval("nan + 1")));
}

TEST(BindingExpression, SetSourceDropsTheProgram) {
    TBindingExpression e("1+1");
    EXPECT_FALSE(e.Compiled());
    // Calculate reports the missing program as a status, whereas Evaluate throws for the same
    // state.
    EXPECT_EQ(e.Calculate().Status, TFormulaStatus::fsNotCompiled);
    EXPECT_THROW(e.Evaluate(), EFormulaEvaluationError);
    e.Compile();
    EXPECT_EQ(e.Evaluate(), 2);
    // New text invalidates the compiled program at once, so the old result 2 cannot be returned
    // for the text "2*2".
    e.SetSource("2*2");
    EXPECT_FALSE(e.Compiled());
    e.Compile();
    EXPECT_EQ(e.Evaluate(), 4);
}

TEST(BindingExpression, FailedCompileLeavesItUncompiled) {
    TBindingExpression e("1+1");
    e.Compile();
    // A working program exists before this point. Neither SetSource nor the failed Compile may
    // leave it usable, or "1+" would still evaluate to 2.
    e.SetSource("1+");
    EXPECT_THROW(e.Compile(), EFormulaSyntaxError);
    EXPECT_FALSE(e.Compiled());
    try {
        e.Evaluate();
        // Reached only when nothing was thrown; FAIL also leaves the test function.
        FAIL();
    } catch (const EFormulaEvaluationError& error) {
        EXPECT_EQ(error.Status(), TFormulaStatus::fsNotCompiled);
    }
}

TEST(BindingExpression, DivisionByZeroIsNotAnException) {
    // The divisor is an expression that comes to 0, so a check for a literal zero would not be
    // enough to pass.
    TBindingExpression e("1/(2-2)");
    e.Compile();
    const TFormulaResult r = e.Calculate();
    EXPECT_EQ(r.Status, TFormulaStatus::fsDivisionByZero);
    EXPECT_TRUE(std::isinf(r.Value));
    EXPECT_TRUE(std::isinf(e.Evaluate()));

    // The quotient here is NaN, not infinity, but the status still names the division as the cause
    // and not just a result that is not finite.
    TBindingExpression zeroByZero("0/0");
    zeroByZero.Compile();
    EXPECT_EQ(zeroByZero.Calculate().Status, TFormulaStatus::fsDivisionByZero);
    EXPECT_TRUE(std::isnan(zeroByZero.Evaluate()));

    // A division by zero that the rest of the formula absorbs leaves a valid result.
    TBindingExpression absorbed("CCF.Min(1/0, 5)");
    // Must run before the next statement, which takes the raw pointer out of the global holder.
    InitializeCommonCalculationFunctionsUnit();
    absorbed.Compile({{"CCF", GCommonCalculationFunctions.get()}});
    EXPECT_TRUE(absorbed.Calculate().Ok());
    EXPECT_EQ(absorbed.Evaluate(), 5);
}

TEST(BindingExpression, OverflowIsNotFinite) {
    // Both literals fit a double; only the product, 1e309, exceeds the maximum of about 1.8e308
    // and turns into infinity. With no division involved the status is fsNotFinite.
    TBindingExpression e("1e308*10");
    e.Compile();
    EXPECT_EQ(e.Calculate().Status, TFormulaStatus::fsNotFinite);
}

// --- Variables and scopes ------------------------------------------------------------------

TEST(BindingExpression, IndexedMemberReadsVariablesAtEveryEvaluation) {
    TFormulaVariables vars;
    vars.SetValue("X0", 2);
    vars.SetValue("X1", 3);
    // Both quote styles are accepted around the index.
    TBindingExpression e(R"(Self.V["X0"] * Self.V['X1'] + 1)");
    e.Compile({{"Self", &vars}});
    EXPECT_EQ(e.Evaluate(), 7);
    // No recompile follows: the program looks X1 up again, so 2*3+1 = 7 becomes 2*10+1 = 21.
    vars.SetValue("X1", 10);
    EXPECT_EQ(e.Evaluate(), 21);
}

TEST(BindingExpression, UnknownVariableGivesNoValueWithItsName) {
    TFormulaVariables vars;
    vars.SetValue("X0", 2);
    // The index is a dictionary key: written in lower case it is another name.
    TBindingExpression e(R"(Self.V["x0"] * 2)");
    // Compiling succeeds although the key is absent, because variables may be added or removed
    // later. The lack shows up only at evaluation.
    e.Compile({{"Self", &vars}});
    const TFormulaResult r = e.Calculate();
    EXPECT_EQ(r.Status, TFormulaStatus::fsNoValue);
    // For an indexed member the reported name is the index alone, without scope or member; a plain
    // member is reported as "Self.LVV".
    EXPECT_EQ(r.Name, "x0");
    EXPECT_FALSE(r.Reason.empty());
    try {
        e.Evaluate();
        FAIL();
    } catch (const EFormulaEvaluationError& error) {
        EXPECT_EQ(error.Status(), TFormulaStatus::fsNoValue);
        EXPECT_EQ(error.Name(), "x0");
    }
}

TEST(BindingExpression, NoValueCarriesTheHoldersReason) {
    TEnglish english;
    TFormulaVariables vars;
    // The variable is known but holds a reason in place of a number, and that reason must reach
    // the user unchanged.
    vars.SetNoValue("X1", "Variable inactive!");
    TBindingExpression e(R"(Squire.V["X1"])");
    e.Compile({{"Squire", &vars}});
    const TFormulaResult r = e.Calculate();
    EXPECT_EQ(r.Status, TFormulaStatus::fsNoValue);
    EXPECT_EQ(r.Reason, "Variable inactive!");
    try {
        e.Evaluate();
        FAIL();
    } catch (const EFormulaEvaluationError& error) {
        EXPECT_STREQ(error.what(), "No value of \"X1\": Variable inactive!");
    }
    // Once the entry is gone the holder supplies a different reason, and the program compiled
    // earlier picks it up without a new Compile.
    vars.Remove("X1");
    EXPECT_EQ(e.Calculate().Reason, "Variable \"X1\" not found!");
}

TEST(BindingExpression, NaNVariableIsAValueNotAnError) {
    TFormulaVariables vars;
    // A stored NaN counts as a present value. It flows through the addition and ends as
    // fsNotFinite, which keeps it apart from fsNoValue for a missing variable.
    vars.SetValue("X0", NaN);
    TBindingExpression e(R"(Self.V["X0"] + 1)");
    e.Compile({{"Self", &vars}});
    const TFormulaResult r = e.Calculate();
    EXPECT_EQ(r.Status, TFormulaStatus::fsNotFinite);
    EXPECT_TRUE(std::isnan(r.Value));
}

TEST(BindingExpression, ScopeAndMemberNamesIgnoreCase) {
    TMemberScope view;
    view.LVV = 4;
    TFormulaVariables vars;
    vars.SetValue("X1", 10);
    // The scope names differ in case from the formulas below: 4*2 gives 8 and 10-4 gives 6.
    const TFormulaScopes scopes{{"Self", &view}, {"Squire", &vars}};
    EXPECT_EQ(Eval("self.LVV * 2", scopes), 8);
    EXPECT_EQ(Eval(R"(SQUIRE.v["X1"] - Self.LVV)", scopes), 6);
    // One read for each of the two evaluations, so compiling resolves the member without asking
    // for its value.
    EXPECT_EQ(view.Reads, 2);
}

// "S" and "s" are the same name when case is ignored, so the order in the list decides and the
// later entry is hidden.
TEST(BindingExpression, FirstScopeOfTheNameWins) {
    TFormulaVariables a, b;
    a.SetValue("X0", 1);
    b.SetValue("X0", 2);
    EXPECT_EQ(Eval(R"(S.V["X0"])", {{"S", &a}, {"s", &b}}), 1);
}

TEST(BindingExpression, MemberWithoutValueIsReported) {
    class TEmpty : public TMemberScope {
        // FindMember is inherited and still succeeds, so the formula compiles and the failure
        // arises during evaluation. Being private here does not matter, as the call is made
        // through the IFormulaScope interface.
        TFormulaValue GetMemberValue(int) override { return TFormulaValue::None("gone"); }
    } scope;
    TBindingExpression e("Self.LVV + 1");
    e.Compile({{"Self", &scope}});
    const TFormulaResult r = e.Calculate();
    EXPECT_EQ(r.Status, TFormulaStatus::fsNoValue);
    EXPECT_EQ(r.Name, "Self.LVV");
    EXPECT_EQ(r.Reason, "gone");
}

TEST(BindingExpression, DeepStackSpillsOverTheLocalBuffer) {
    // Forty pending operands: each "1+(" leaves one on the stack.
    std::string source;
    // Forty ones wait on the stack and the innermost one is added last, giving 41. The depth of 40
    // stays below the nesting limit of 100.
    for (int i = 0; i < 40; ++i) source += "1+(";
    source += "1";
    source += std::string(40, ')');
    EXPECT_EQ(Eval(source), 41);
}

TEST(BindingExpression, CompiledProgramMoves) {
    TBindingExpression a("6*7");
    a.Compile();
    // The target must evaluate without another Compile, so the program has to travel with the
    // source text.
    TBindingExpression b = std::move(a);
    EXPECT_EQ(b.Evaluate(), 42);
}

// --- Rejected text -------------------------------------------------------------------------

struct TSyntaxCase {
    const char* Name;
    // A std::string and not a pointer, because some rows build their text at run time.
    std::string Source;
    // Compared in full, so a change to a message's wording must be made here as well.
    const char* Message;  // English, as the user sees it
    // Counted in characters from 1. The rows for empty and overlong text use 0, as no single
    // character is to blame.
    size_t Position;
};

// Prints the name and not the source, since some sources run to tens of thousands of characters.
void PrintTo(const TSyntaxCase& c, std::ostream* os) { *os << c.Name; }

class BindingExpressionRejects : public testing::TestWithParam<TSyntaxCase> {};

TEST_P(BindingExpressionRejects, WithAClearMessage) {
    // Has to be alive while Compile throws and the message is compared, as the expected texts are
    // English.
    TEnglish english;
    InitializeCommonCalculationFunctionsUnit();
    TFormulaVariables vars;
    const auto& c = GetParam();
    TBindingExpression e(c.Source);
    try {
        // Both scopes are real, so a row that fails on a name does so because of its text and not
        // for want of a scope.
        e.Compile({{"CCF", GCommonCalculationFunctions.get()}, {"Self", &vars}});
        FAIL() << "compiled: " << c.Source;
    } catch (const EFormulaSyntaxError& error) {
        EXPECT_STREQ(error.what(), c.Message);
        EXPECT_EQ(error.Position(), c.Position);
    }
    EXPECT_FALSE(e.Compiled());
}

// An unexpected end is placed one past the last character: "1+" gives 3. Argument count errors
// point at the function name, so "CCF.Min(1)" gives 5. DeepNesting fails at the 101st parenthesis,
// position 101; in DeepCalls each "CCF.SWVP(" has 9 characters, so the 101st call opens at 101*9 =
// 909. A broken byte is shown as the UTF-8 replacement character. TooLong would also be a literal
// out of range, so its message shows that the length is checked first.
INSTANTIATE_TEST_SUITE_P(
    Table, BindingExpressionRejects,
    testing::Values(
        TSyntaxCase{"Empty", "", "The formula is empty!", 0},
        TSyntaxCase{"OnlyBlanks", "  \n", "The formula is empty!", 0},
        TSyntaxCase{"DanglingOperator", "1+", "Unexpected end of the formula!", 3},
        TSyntaxCase{"UnclosedParenthesis", "(1+2", "Unexpected end of the formula!", 5},
        TSyntaxCase{"ExtraClosingParenthesis", "(1+2))", "Unexpected \")\" at position 6!", 6},
        TSyntaxCase{"EmptyParentheses", "()", "Unexpected \")\" at position 2!", 2},
        TSyntaxCase{"TwoNumbers", "1 2", "Unexpected \"2\" at position 3!", 3},
        TSyntaxCase{"DoubleOperator", "2**3", "Unexpected \"*\" at position 3!", 3},
        TSyntaxCase{"Comparison", "1<2", "Unexpected \"<\" at position 2!", 2},
        TSyntaxCase{"Cyrillic", "1+ж", "Unexpected \"ж\" at position 3!", 3},
        TSyntaxCase{"BrokenUtf8", "1+\xff", "Unexpected \"\xEF\xBF\xBD\" at position 3!", 3},
        TSyntaxCase{"TextAsValue", "'abc'+1", "Unexpected \"abc\" at position 1!", 1},
        TSyntaxCase{"UnterminatedText", "Self.V[\"X0]", "Unterminated text at position 8!", 8},
        TSyntaxCase{"BareVariable", "X0*2", "Unknown name \"X0\" at position 1!", 1},
        TSyntaxCase{"UnknownScope", "File.Read(1)", "Unknown name \"File\" at position 1!", 1},
        TSyntaxCase{"UnknownFunction", "CCF.System(1)", "\"CCF\" has no member \"System\" (position 5)!", 5},
        TSyntaxCase{"DoubledScope", "CCF.CCF.Min(1,2)", "\"CCF\" has no member \"CCF\" (position 5)!", 5},
        TSyntaxCase{"FunctionWithoutCall", "CCF.SWVP", "\"CCF\" has no member \"SWVP\" (position 5)!", 5},
        TSyntaxCase{"UnknownIndexedMember", "Self.W[\"X0\"]", "\"Self\" has no member \"W\" (position 6)!", 6},
        TSyntaxCase{"IndexNotText", "Self.V[0]", "\"\"\" expected at position 8!", 8},
        TSyntaxCase{"IndexUnclosed", "Self.V[\"X0\"", "Unexpected end of the formula!", 12},
        TSyntaxCase{"MemberMissing", "CCF.(1)", "\"name\" expected at position 5!", 5},
        TSyntaxCase{"TooFewArguments", "CCF.Min(1)", "Function \"Min\" takes 2 arguments, 1 given (position 5)!", 5},
        TSyntaxCase{"TooManyArguments", "CCF.SWVP(1, 2)",
                    "Function \"SWVP\" takes 1 arguments, 2 given (position 5)!", 5},
        TSyntaxCase{"NoArguments", "CCF.TL1()", "Function \"TL1\" takes 4 arguments, 0 given (position 5)!", 5},
        TSyntaxCase{"TrailingComma", "CCF.Min(1,)", "Unexpected \")\" at position 11!", 11},
        TSyntaxCase{"CommaOutsideCall", "1,2", "Unexpected \",\" at position 2!", 2},
        TSyntaxCase{"DecimalComma", "1,5*2", "Unexpected \",\" at position 2!", 2},
        TSyntaxCase{"HugeLiteral", "2*1e400", "The number \"1e400\" at position 3 is out of range!", 3},
        TSyntaxCase{"LongHugeLiteral", "9" + std::string(400, '9'),
                    "The number \"999999999999999999999999…\" at position 1 is out of range!", 1},
        TSyntaxCase{"DeepNesting", std::string(10000, '(') + "1" + std::string(10000, ')'),
                    "The formula is nested deeper than 100 levels (position 101)!", 101},
        TSyntaxCase{"DeepCalls", [] {
                        std::string s;
                        // 200 levels, well past the limit, so the error must come from the opening
                        // calls before any closing parenthesis is read.
                        for (int i = 0; i < 200; ++i) s += "CCF.SWVP(";
                        return s + "1" + std::string(200, ')');
                    }(),
                    "The formula is nested deeper than 100 levels (position 909)!", 909},
        TSyntaxCase{"TooLong", std::string(CMaxFormulaLength + 1, '1'),
                    "The formula is longer than 65536 characters!", 0}),
    [](const testing::TestParamInfo<TSyntaxCase>& info) { return std::string(info.param.Name); });

// Exactly 100 levels still pass; the 101st is the first to be refused. The 10001 signs are an odd
// number, so the result is -1, and their count shows that signs do not use up the nesting
// allowance.
TEST(BindingExpression, NestingUpToTheLimitCompiles) {
    const int depth = CMaxFormulaNesting;
    EXPECT_EQ(Eval(std::string(depth, '(') + "1" + std::string(depth, ')')), 1);
    // A run of signs is not nesting.
    EXPECT_EQ(Eval(std::string(10001, '-') + "1"), -1);
}

// Holds no language guard and relies on Russian being current, which is why TEnglish must set it
// back when a test ends.
TEST(BindingExpression, RussianMessagesByDefault) {
    TBindingExpression e("1+");
    try {
        e.Compile();
        FAIL();
    } catch (const EFormulaSyntaxError& error) {
        EXPECT_STREQ(error.what(), "Неожиданный конец формулы!");
    }
}

TEST(BindingExpression, PositionsCountCharacters) {
    // Cyrillic letters are two bytes each; the position counts them once.
    TBindingExpression e("ёж");
    try {
        e.Compile();
        FAIL();
    } catch (const EFormulaSyntaxError& error) {
        EXPECT_EQ(error.Position(), 1u);
    }
    // The quoted text is refused as a value where it starts, at 1, before the stray number after
    // it matters.
    TBindingExpression f("'жжж' 1");
    try {
        f.Compile();
        FAIL();
    } catch (const EFormulaSyntaxError& error) {
        EXPECT_EQ(error.Position(), 1u);
    }
    TFormulaVariables vars;
    // The end is reported at 16: 15 characters, trailing blank included, plus one. Counting bytes
    // would give 18, because the two Cyrillic letters take two bytes each.
    TBindingExpression g("Self.V[\"ёж\"] + ");
    try {
        g.Compile({{"Self", &vars}});
        FAIL();
    } catch (const EFormulaSyntaxError& error) {
        EXPECT_EQ(error.Position(), 16u);
    }
}

// --- Text preparation ----------------------------------------------------------------------

struct TPrepareCase {
    const char* Name;
    const char* Source;
    const char* Expected;
};

void PrintTo(const TPrepareCase& c, std::ostream* os) { *os << c.Source; }

class PrepareVariablesTable : public testing::TestWithParam<TPrepareCase> {};

TEST_P(PrepareVariablesTable, WrapsEveryMatch) {
    EXPECT_EQ(PrepareVariables(GetParam().Source, "Self"), GetParam().Expected);
}

// The search looks for X or x followed by digits and ignores word boundaries, so MAX1 has its tail
// wrapped. An X without digits stays as it is. The case is kept inside the index, which matters
// because the variable lookup respects it.
INSTANTIATE_TEST_SUITE_P(
    Table, PrepareVariablesTable,
    testing::Values(TPrepareCase{"Simple", "X0*2", R"(Self.V["X0"]*2)"},
                    TPrepareCase{"LowerCaseKeptAsWritten", "x0 * 2", R"(Self.V["x0"] * 2)"},
                    TPrepareCase{"ManyDigits", "X12+X3", R"(Self.V["X12"]+Self.V["X3"])"},
                    TPrepareCase{"InsideAWord", "MAX1", R"(MASelf.V["X1"])"},
                    TPrepareCase{"XWithoutDigits", "X + Xa", "X + Xa"},
                    TPrepareCase{"AtTheEnd", "2*X", "2*X"}, TPrepareCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<TPrepareCase>& info) { return std::string(info.param.Name); });

TEST(PrepareText, ReplaceIgnoresCaseOverTheWholeText) {
    // Matches in any case are replaced, while the replacement goes in exactly as given.
    EXPECT_EQ(ReplaceTextIgnoreCase("lastvalidvalue+LASTVALIDVALUE", "LastValidValue", "Self.LVV"),
              "Self.LVV+Self.LVV");
    // Matches are taken from the left and do not overlap: the first two letters become "b" and the
    // third remains.
    EXPECT_EQ(ReplaceTextIgnoreCase("aaa", "aa", "b"), "ba");
    // An empty search text leaves the input alone; it would otherwise match at every position
    // without advancing.
    EXPECT_EQ(ReplaceTextIgnoreCase("abc", "", "x"), "abc");
    // Only ASCII letters are folded, so the lower-case Cyrillic letter does not match its capital.
    EXPECT_EQ(ReplaceTextIgnoreCase("ёЖ", "ж", "x"), "ёЖ");
}

// The whole text must be a number with a decimal point. A decimal comma, the word NULL, quoted
// text and empty text all yield no value, not 0 and not an exception.
TEST(PrepareText, FormulaValueFromText) {
    EXPECT_TRUE(FormulaValueFromText("12.50").HasValue);
    EXPECT_EQ(FormulaValueFromText("-12.50").Value, -12.5);
    EXPECT_FALSE(FormulaValueFromText("NULL").HasValue);
    EXPECT_FALSE(FormulaValueFromText("12,5").HasValue);
    EXPECT_FALSE(FormulaValueFromText("'Ошибка'").HasValue);
    EXPECT_FALSE(FormulaValueFromText("").HasValue);
}

// The preparation steps of calculated parameters, stored rows and views, end to end.
TEST(BindingExpression, PreparedFormulaOverFunctionsAndVariables) {
    InitializeCommonCalculationFunctionsUnit();
    TFormulaVariables vars;
    vars.SetValue("X0", 3);
    vars.SetValue("X1", 5);
    vars.SetValue("X2", 100);
    // Function names are rewritten first and variables second, so the text gains the CCF prefix
    // before the indexed members are inserted.
    const std::string text =
        PrepareVariables(TCommonCalculationFunctions::PrepareExpression("min(X0, X1) + swvp(X2)"), "Squire");
    EXPECT_EQ(text, R"(CCF.Min(Squire.V["X0"], Squire.V["X1"]) + CCF.SWVP(Squire.V["X2"]))");
    TBindingExpression e(text);
    e.Compile({{"CCF", GCommonCalculationFunctions.get()}, {"Squire", &vars}});
    // min(3, 5) contributes 3, and the saturation pressure at 100 degrees contributes about
    // 1013.25.
    EXPECT_NEAR(e.Evaluate(), 3 + 1013.25, 0.01);
}

TEST(BindingExpression, LowerCaseVariableIsNotFoundAfterPreparation) {
    InitializeCommonCalculationFunctionsUnit();
    TFormulaVariables vars;
    vars.SetValue("X0", 3);
    // Preparation wraps x0 without raising its case, so the formula compiles but looks for a key
    // that differs from the stored "X0".
    TBindingExpression e(PrepareVariables(TCommonCalculationFunctions::PrepareExpression("x0*2"), "Self"));
    e.Compile({{"CCF", GCommonCalculationFunctions.get()}, {"Self", &vars}});
    const TFormulaResult r = e.Calculate();
    EXPECT_EQ(r.Status, TFormulaStatus::fsNoValue);
    EXPECT_EQ(r.Name, "x0");
}

TEST(BindingExpression, ViewFormulaWithLastValidValue) {
    // X1-LastValidValue over rows 10, NaN, 13 gives 10, invalid, 3.
    InitializeCommonCalculationFunctionsUnit();
    TMemberScope view;
    TFormulaVariables rows;
    std::string text = TCommonCalculationFunctions::PrepareExpression("X1-LastValidValue");
    // After this and the next step the text reads Rows.V["X1"]-Self.LVV, with the row value and
    // the remembered value coming from two different scopes.
    text = ReplaceTextIgnoreCase(text, "LastValidValue", "Self.LVV");
    text = PrepareVariables(text, "Rows");
    TBindingExpression e(text);
    e.Compile({{"CCF", GCommonCalculationFunctions.get()}, {"Self", &view}, {"Rows", &rows}});
    double results[3];
    bool valid[3];
    const double inputs[3] = {10, NaN, 13};
    for (int i = 0; i < 3; ++i) {
        // LVV starts at 0. Row one gives 10-0 = 10 and stores 10; row two is NaN and stores
        // nothing; row three gives 13-10 = 3.
        rows.SetValue("X1", inputs[i]);
        const TFormulaResult r = e.Calculate();
        valid[i] = r.Ok();
        results[i] = r.Value;
        // Only a valid result is carried forward. Storing the NaN of the second row would make
        // each later row invalid too.
        if (valid[i]) view.LVV = r.Value;
    }
    EXPECT_TRUE(valid[0]);
    EXPECT_EQ(results[0], 10);
    EXPECT_FALSE(valid[1]);
    EXPECT_TRUE(valid[2]);
    EXPECT_EQ(results[2], 3);
}

TEST(BindingExpression, EnglishTextsAreRegistered) {
    TEnglish english;
    EXPECT_EQ(_RSFormulaNotCompiled(), "The formula is not compiled!");
    EXPECT_EQ(_RSFormulaValueIsNull(), "No value!");
    // The text functions follow the current language at the time of the call, so the same function
    // now returns the Russian text.
    TLanguageManager::GetInstance().SetRussianLanguage();
    EXPECT_EQ(_RSFormulaNotCompiled(), "Формула не скомпилирована!");
}
