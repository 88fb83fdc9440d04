// The rules a formula editor applies to its variable list and formula without any widget: names
// "X%d", the grid's order, and the check that a formula compiles and evaluates once with every
// bound variable standing for 1. Calculated parameters and calculated views share them; each
// passes its own check rules.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/GUIDUnit.h"
#include "model/CalculatedParameterUnit.h"

namespace varno {

// How the variables grid orders names: ignoring letter case, or character by character.
// Both put X10 before X2.
enum class TVariablesOrder { voIgnoreCase, voCaseSensitive };

// A name a formula may use besides its variables and the number that stands for it in the check.
struct TFormulaCheckName {
    std::string Name;
    std::string Text;
};

struct TFormulaCheckRules {
    // Replaced first, in this order, wherever they stand as whole names, ignoring letter case.
    std::vector<TFormulaCheckName> SpecialNames;
    TVariablesOrder Order = TVariablesOrder::voIgnoreCase;
};

// "X0", "X1", ...
std::string VariableName(int index);
bool VariableNameExists(const TCalculatedVariables& variables, std::string_view name);
bool VariableGUIDExists(const TCalculatedVariables& variables, const TGUID& guid);
// The name of the variable bound to Guid; empty when none is.
std::string FindVariableName(const TCalculatedVariables& variables, const TGUID& guid);
// "X"n with n from the number of variables upwards, the first name no variable has.
std::string NextVariableName(const TCalculatedVariables& variables);

// Negative, zero or positive as A sorts before, with or after B.
int CompareVariableNames(std::string_view a, std::string_view b, TVariablesOrder order);
// Stable: equal names keep their order.
void SortVariables(TCalculatedVariables& variables, TVariablesOrder order);

// Every occurrence of Name that stands as a whole name: neither it nor the text around it
// continues a name or a number, so with X1 bound "X10" and "AX1" stay as they are.
std::string ReplaceWholeName(std::string_view text, std::string_view name, std::string_view replacement,
                             bool ignoreCase);

// The names of the variables whose parameter still exists, in list order.
std::vector<std::string> BoundVariableNames(const TCalculatedVariables& variables,
                                            const std::function<bool(const TGUID&)>& parameterExists);

// The formula functions rewritten for the "CCF" scope, then the special names, then every bound
// name replaced by "1" (case-sensitive); unbound names stay and fail the check.
std::string PrepareFormulaForCheck(std::string_view formula, const std::vector<std::string>& boundNames,
                                   const TFormulaCheckRules& rules = {});
// The prepared formula compiles with the formula functions under "CCF" and evaluates once to a
// finite number (a zero divisor fails). Never raises.
bool CheckFormula(std::string_view formula, const std::vector<std::string>& boundNames,
                  const TFormulaCheckRules& rules = {});

}  // namespace varno
