// Any text as a formula: it compiles or raises EFormulaSyntaxError, and what compiles evaluates
// without crashing, whichever of the preparation steps it went through.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/formula/BindingExpressionUnit.h"
#include "model/formula/CommonCalculationFunctionsUnit.h"

namespace {

// LVV resolves to a number and T to a member without a value, so formulas meet both kinds of
// operand; other names give -1.
class TViewScope : public varno::IFormulaScope {
public:
    int FindMember(std::string_view name) const override { return name == "LVV" ? 0 : name == "T" ? 1 : -1; }
    varno::TFormulaValue GetMemberValue(int member) override {
        return member == 0 ? varno::TFormulaValue::Number(2.5) : varno::TFormulaValue::None("none");
    }
};

// Only a syntax error from Compile ends the run quietly. Calculate stands outside any try block,
// so an exception leaving it fails the run, while Evaluate may raise EFormulaEvaluationError.
void CompileAndRun(const std::string& text, const varno::TFormulaScopes& scopes) {
    varno::TBindingExpression e(text);
    try {
        e.Compile(scopes);
    } catch (const varno::EFormulaSyntaxError&) {
        return;
    }
    (void)e.Calculate();
    try {
        (void)e.Evaluate();
    } catch (const varno::EFormulaEvaluationError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    varno::InitializeCommonCalculationFunctionsUnit();
    // Built once and shared by all inputs. X2 is zero, which lets a formula divide by zero, and X3
    // has no value.
    static varno::TFormulaVariables variables = [] {
        varno::TFormulaVariables v;
        v.SetValue("X0", 20);
        v.SetValue("X1", 50);
        v.SetValue("X2", 0);
        v.SetNoValue("X3", "inactive");
        return v;
    }();
    static TViewScope view;
    const varno::TFormulaScopes scopes{{"CCF", varno::GCommonCalculationFunctions.get()},
                                       {"Self", &view},
                                       {"Squire", &variables}};
    const std::string raw(reinterpret_cast<const char*>(data), size);
    CompileAndRun(raw, scopes);
    if (size <= varno::CMaxFormulaLength) {
        // Runs from the inside out: "LastValidValue" first becomes "Self.LVV", which the Self
        // scope resolves to member 0, 2.5. The "Squire" passed here is also the name under which
        // the variables are listed in the scopes.
        const std::string prepared = varno::PrepareVariables(
            varno::TCommonCalculationFunctions::PrepareExpression(
                varno::ReplaceTextIgnoreCase(raw, "LastValidValue", "Self.LVV")),
            "Squire");
        CompileAndRun(prepared, scopes);
    }
    (void)varno::FormulaValueFromText(raw);
    return 0;
}
