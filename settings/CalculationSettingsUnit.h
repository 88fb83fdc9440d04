// The rules of the calculation settings of calculated parameters that need no widget: which
// parameters may become variables, adding and rebinding variables, the grid's texts, the
// formula check against the parameters that still exist, a copy's variables moved to the target
// device, and the help text.
#pragma once

#include <string>
#include <vector>

#include "core/LanguageManagerUnit.h"
#include "model/CalculatedParameterUnit.h"

namespace varno {

class TDevice;

RESOURCESTRING(_RSCalculationSelfVariable,
               "Вычисляемый параметр не может быть использован в качестве переменной для самого себя!");
RESOURCESTRING(_RSCalculationHigherVariable,
               "Параметр этого же прибора, расположенный выше по структуре, не может быть использован в "
               "качестве переменной!");
RESOURCESTRING(_RSCalculationVariableExists, "Параметр уже присутствует в списке как переменная %s!");
RESOURCESTRING(_RSCalculationParameterNotFound, "<параметр не найден!>");
RESOURCESTRING(_RSCalculationDeleteVariable, "Удалить переменную %s?");
RESOURCESTRING(_RSCalculationHelpCaption, "Вычисляемые (пересчётные) параметры");

void RegisterCalculationSettingsStrings();

// Raises the self rule's error when Candidate is one of Calculated.
void CheckSelfRule(const std::vector<TCalculatedParameter*>& calculated, const TParameter& candidate);
// Raises the order rule's error when Candidate lies in the device of one of Calculated after it.
void CheckOrderRule(const std::vector<TCalculatedParameter*>& calculated, const TParameter& candidate);

// Binds every chosen parameter not bound yet to the next free name, in the order chosen. The
// self rule for all, then the order rule for all; the first violation raises and adds nothing.
void AddCalculationVariables(TCalculatedVariables& variables, const std::vector<TCalculatedParameter*>& calculated,
                             const std::vector<TParameter*>& chosen);
// Binds the variable at Index to Chosen: the order and self rules, then a parameter that another
// variable holds raises with that variable's name.
void RebindCalculationVariable(TCalculatedVariables& variables, size_t index,
                               const std::vector<TCalculatedParameter*>& calculated, TParameter& chosen);

// The parameter of a variable: Context's own device first, then every listed device.
TParameter* FindCalculationParameter(const TParameter* context, const TGUID& guid);
// Column "Параметр" of the grid: short path and short name, or the not-found text.
std::string CalculationVariableText(const TParameter* context, const TGUID& guid);
// Names of the variables whose parameter exists; Context as above.
std::vector<std::string> BoundCalculationVariableNames(const TParameter* context,
                                                      const TCalculatedVariables& variables);
// The formula check of calculated parameters over Variables.
bool CheckCalculationFormula(const TParameter* context, const TCalculatedVariables& variables,
                             const std::string& formula);

// Source's variables for a copy in TargetDevice: those bound into Source's own device move to the
// target device's parameter at the same index when the target has enough parameters for all of
// them; the others stay.
TCalculatedVariables SmartCopyVariables(const TCalculatedParameter& source, const TDevice& targetDevice);

// The help window's lines, in the current language.
std::vector<std::string> CalculationHelpLines();

}  // namespace varno
