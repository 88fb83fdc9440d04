// What the calculated view editor decides without a widget: the formula check of views (the
// special names LastValidValue, LastValidTimestamp and Timestamp besides the bound variables),
// the variables grid's order and texts, and the help text.
#pragma once

#include <string>
#include <vector>

#include "core/LanguageManagerUnit.h"
#include "model/CalculatedParameterUnit.h"

namespace varno {

class TParameter;

RESOURCESTRING(_RSParameterNotFound, "<параметр не найден!>");
RESOURCESTRING(_RSAvailableParameters, "Доступные параметры");
RESOURCESTRING(_RSDeleteVariablePrompt, "Удалить переменную %s?");
RESOURCESTRING(_RSAddStatisticView, "Добавление нового вычисляемого представления");
RESOURCESTRING(_RSFloatStatisticView, "Число с плавающей точкой");
RESOURCESTRING(_RSStatisticViewSettings, "Настройки вычисляемого представления");

void RegisterStatisticViewSettingsStrings();

// The parameter among Available with that GUID; nullptr when none.
TParameter* FindAvailableParameter(const std::vector<TParameter*>& available, const TGUID& guid);
// The grid's text of a variable's parameter: short path and short name, or "<параметр не найден!>".
std::string VariableParameterText(const std::vector<TParameter*>& available, const TGUID& guid);
// Sorted by name character by character (X10 before X2).
void SortStatisticViewVariables(TCalculatedVariables& variables);
// The formula compiles and evaluates once to a finite number with LastValidValue and
// LastValidTimestamp at 1, Timestamp at 2 (any case) and every variable of an available
// parameter at 1; a variable of a missing parameter fails it.
bool CheckStatisticViewFormula(const std::string& formula, const TCalculatedVariables& variables,
                               const std::vector<TParameter*>& available);
// The help memo's caption and text, in the current language.
std::string StatisticViewHelpCaption();
std::string StatisticViewHelpText();

}  // namespace varno
