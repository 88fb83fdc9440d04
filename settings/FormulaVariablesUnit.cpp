/*
 * Names, finds, sorts and substitutes the variables of a formula, and test-runs the result. For a
 * check, BoundVariableNames selects the names whose parameter still exists, PrepareFormulaForCheck
 * puts numbers in their place, and CheckFormula compiles and evaluates the text. Substitution
 * looks at neighbouring characters and knows nothing of the expression grammar. The variable list
 * belongs to the caller; the formula functions are a shared global, created on first need.
 */
#include "settings/FormulaVariablesUnit.h"

#include <algorithm>

#include "model/formula/BindingExpressionUnit.h"
#include "model/formula/CommonCalculationFunctionsUnit.h"

namespace varno {

namespace {

// ASCII only: the bytes of a Cyrillic letter in UTF-8 count as a boundary, so a name beside one is
// still whole.
bool IsNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameText(std::string_view a, std::string_view b, bool ignoreCase) {
    if (a.size() != b.size()) return false;
    if (!ignoreCase) return a == b;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

int CompareBytes(std::string_view a, std::string_view b, bool ignoreCase) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Unsigned, so bytes above 0x7F sort after ASCII whether or not char is signed on the
        // platform.
        const auto ca = static_cast<unsigned char>(ignoreCase ? LowerAscii(a[i]) : a[i]);
        const auto cb = static_cast<unsigned char>(ignoreCase ? LowerAscii(b[i]) : b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    // When one name begins the other, the shorter goes first: X1 before X10.
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace

std::string VariableName(int index) { return "X" + std::to_string(index); }

bool VariableNameExists(const TCalculatedVariables& variables, std::string_view name) {
    return std::any_of(variables.begin(), variables.end(), [&](const auto& v) { return v.first == name; });
}

bool VariableGUIDExists(const TCalculatedVariables& variables, const TGUID& guid) {
    return std::any_of(variables.begin(), variables.end(), [&](const auto& v) { return v.second == guid; });
}

std::string FindVariableName(const TCalculatedVariables& variables, const TGUID& guid) {
    for (const auto& v : variables)
        if (v.second == guid) return v.first;
    return {};
}

std::string NextVariableName(const TCalculatedVariables& variables) {
    // Counting starts at the list size, so lower gaps are not refilled: with X0 and X2 the size is
    // 2, X2 is taken and the result is X3, although X1 is free.
    int n = static_cast<int>(variables.size());
    while (VariableNameExists(variables, VariableName(n))) ++n;
    return VariableName(n);
}

int CompareVariableNames(std::string_view a, std::string_view b, TVariablesOrder order) {
    if (order == TVariablesOrder::voIgnoreCase) {
        // Names equal but for case still get a fixed order.
        if (int r = CompareBytes(a, b, true)) return r;
    }
    // Breaks ties left by the pass above: x1 and X1 are equal there, and here X (0x58) goes before
    // x (0x78).
    return CompareBytes(a, b, false);
}

void SortVariables(TCalculatedVariables& variables, TVariablesOrder order) {
    std::stable_sort(variables.begin(), variables.end(), [order](const auto& a, const auto& b) {
        return CompareVariableNames(a.first, b.first, order) < 0;
    });
}

std::string ReplaceWholeName(std::string_view text, std::string_view name, std::string_view replacement,
                             bool ignoreCase) {
    // An empty name could match without moving i, and the loop would never end.
    if (name.empty()) return std::string(text);
    std::string result;
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // The length test comes first to keep the later reads inside the text. Replacing X1 by 1
        // in "X1+X10" gives "1+X10": the first match is followed by +, the second by the digit 0.
        if (i + name.size() <= text.size() && SameText(text.substr(i, name.size()), name, ignoreCase) &&
            (i == 0 || !IsNameCharacter(text[i - 1])) &&
            (i + name.size() == text.size() || !IsNameCharacter(text[i + name.size()]))) {
            result.append(replacement);
            // Skips the match in the source text, so the inserted replacement is not searched
            // again in this call.
            i += name.size();
        } else {
            result.push_back(text[i]);
            ++i;
        }
    }
    return result;
}

std::vector<std::string> BoundVariableNames(const TCalculatedVariables& variables,
                                            const std::function<bool(const TGUID&)>& parameterExists) {
    std::vector<std::string> names;
    for (const auto& v : variables)
        if (parameterExists && parameterExists(v.second)) names.push_back(v.first);
    return names;
}

std::string PrepareFormulaForCheck(std::string_view formula, const std::vector<std::string>& boundNames,
                                   const TFormulaCheckRules& rules) {
    std::string text = TCommonCalculationFunctions::PrepareExpression(formula);
    // Special names go before variables, so one that is also a variable's name takes the special
    // text. Each pass scans what earlier passes inserted.
    for (const auto& special : rules.SpecialNames) text = ReplaceWholeName(text, special.Name, special.Text, true);
    for (const auto& name : boundNames) text = ReplaceWholeName(text, name, "1", false);
    return text;
}

bool CheckFormula(std::string_view formula, const std::vector<std::string>& boundNames,
                  const TFormulaCheckRules& rules) {
    // Preparing, compiling and calculating all sit inside the try, so a standard exception from
    // any of them means a failed check.
    try {
        if (!GCommonCalculationFunctions) InitializeCommonCalculationFunctionsUnit();
        TBindingExpression expression(PrepareFormulaForCheck(formula, boundNames, rules));
        expression.Compile({{"CCF", GCommonCalculationFunctions.get()}});
        return expression.Calculate().Ok();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace varno
