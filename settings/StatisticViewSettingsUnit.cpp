/*
 * Holds the decisions of the calculated view editor that need no widget: finding a variable's
 * parameter, describing it, ordering variables, trying a formula and building the help text.
 * FindAvailableParameter serves both the grid text and the formula check, so a variable shown as
 * not found is also one the check treats as unbound. Sorting and checking use the same
 * case-sensitive order and should change together. The two help functions register the English
 * texts before reading a string, whereas VariableParameterText relies on a registration made
 * earlier.
 */
#include "settings/StatisticViewSettingsUnit.h"

#include <mutex>

#include "model/ParameterUnit.h"
#include "settings/FormulaVariablesUnit.h"

namespace varno {

// The help texts of calculated views; calculated parameters have texts of their own.
namespace statistic_view_help {
// The caption of the help, returned by StatisticViewHelpCaption; it is not part of the groups that
// make up the help body.
RESOURCESTRING(_RSCalculatedParameterHelp, "Вычисляемые представления");
// Heads the first help group. Each further group also starts with a heading string, and
// StatisticViewHelpText alone decides which strings belong together and in what order, not the
// order of these declarations.
RESOURCESTRING(_RSCalculationCommon, "Общая информация о пересчёте:");
RESOURCESTRING(_RSCalculationOperands,
               "Поддерживаемые операнды: константы и переменные (присутсвующие в таблице/графике параметры).");
RESOURCESTRING(_RSCalculationOperators,
               "Поддерживаемые операции и операторы: сложение (+), вычитание (-), умножение (*), деление (/).");
RESOURCESTRING(_RSCalculationDecimalSeparator, "Десятичный разделитель - точка (.).");
// The three names described below are the ones CheckStatisticViewFormula passes as SpecialNames; a
// name added or changed in one place has to follow in the other, or the help promises a variable
// that the check does not supply.
RESOURCESTRING(_RSVariablesCommon, "Специальные переменные вычисляемых представлений:");
RESOURCESTRING(_RSVariablesLastValidValue, "LastValidValue - предыдущее успешно вычисленное значение;");
// Adjacent literals join without a separator, so the space between two words has to stand inside
// one of them, here after the opening bracket's preposition.
RESOURCESTRING(_RSVariablesLastValidTimestamp,
               "LastValidTimestamp - метка времени предыдущего успешного вычисленного значения в формате UNIX (в "
               "миллисекундах);");
// Ends in a full stop because it closes the variables group, while the two entries before it end
// in semicolons; an entry added after it needs the punctuation moved, in both languages.
RESOURCESTRING(_RSVariablesTimestamp, "Timestamp - метка времени выводимой точки в формате UNIX (в миллисекундах).");
RESOURCESTRING(_RSFormulaCommon, "Функции общего назначения:");
RESOURCESTRING(_RSFormulaHelpMin, "Min(A, B) - возвращает минимальный аргумент (возможно каскадное использование);");
RESOURCESTRING(_RSFormulaHelpMax, "Max(A, B) - возвращает максимальный аргумент (возможно каскадное использование);");
RESOURCESTRING(_RSFormulaHumidity, "Функции пересчёта единиц измерения влажности:");
RESOURCESTRING(_RSFormulaHelpRHumToDP,
               "RHumToDP(°C, %) - конвертирует значение процентов относительной влажности в градусы точки росы;");
RESOURCESTRING(_RSFormulaHelpRHumToPPM,
               "RHumToPPM(°C, %) - конвертирует значение процентов относительной влажности в миллионные доли;");
RESOURCESTRING(_RSFormulaHelpRHumToGM3, "RHumToGM3(°C, %) - конвертирует значение процентов относительной влажности "
                                        "в граммы на кубический метр;");
RESOURCESTRING(_RSFormulaHelpDPToRHum, "DPToRHum(°C, °Cтр) - конвертирует значение градусов точки росы в проценты "
                                       "относительной влажности;");
RESOURCESTRING(_RSFormulaHelpDPToPPM,
               "DPToPPM(°C, °Cтр) - конвертирует значение градусов точки росы в миллионные доли;");
// The identifier ends in a small m, but the reader sees DPToMGM3 from the text; the English entry
// is tied to the identifier.
RESOURCESTRING(_RSFormulaHelpDPToMGM3m, "DPToMGM3(°C, °Cтр) - конвертирует значение относительной влажности в "
                                        "миллиграммы на кубический метр.");
RESOURCESTRING(_RSFormulaTemperatureValues, "Функции расчёта температурных значений:");
RESOURCESTRING(_RSFormulaHelpSWVT, "SWVT(мбар) - подбирает значение температуры, соответствующей данному давлению "
                                   "(упругости) насыщенного водяного пара;");
RESOURCESTRING(_RSFormulaHelpThermalLoadIndex1,
               "TL1(°Cв, °Cчс, %, гПа) - исходя из значений температуры воздуха, температуры внутри чёрной сферы и "
               "относительной влажности вычисляет первый индекс тепловой нагрузки среды (ТНС1);");
RESOURCESTRING(_RSFormulaHelpThermalLoadIndex2,
               "TL2(°Cв, °Cчс, %, гПа) - исходя из значений температуры воздуха, температуры внутри чёрной сферы и "
               "относительной влажности вычисляет второй индекс тепловой нагрузки среды (ТНС2).");
RESOURCESTRING(_RSFormulaPressureValues, "Функции расчёта значений давления:");
RESOURCESTRING(_RSFormulaHelpSWVP, "SWVP(°C) - вычисляет значение давления (упругости) [мбар] насыщенного водяного "
                                   "пара при данной температуре.");
}  // namespace statistic_view_help

using namespace statistic_view_help;

// May be called any number of times and from several threads: the help functions call it on every
// use, and calls after the first successful one add nothing.
void RegisterStatisticViewSettingsStrings() {
    static std::once_flag once;
    // Concurrent callers wait here until the first has finished adding the texts, so none goes on
    // with a half-filled table. If adding throws, the flag stays unset and the next call tries
    // again.
    std::call_once(once, [] {
        // Each entry pairs the address of a string object with its English text, so the pairing
        // does not depend on the Russian wording, which can be edited freely. The first six
        // strings are declared in the header and the others above; a new string of either place
        // needs its own entry here.
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSParameterNotFound, "<parameter not found!>"},
            {&_RSAvailableParameters, "Available parameters"},
            {&_RSDeleteVariablePrompt, "Delete variable %s?"},
            {&_RSAddStatisticView, "New calculated view wizard"},
            {&_RSFloatStatisticView, "Floating point number"},
            {&_RSStatisticViewSettings, "Calculated view settings"},
            {&_RSCalculatedParameterHelp, "Calculated views"},
            {&_RSCalculationCommon, "General information about the calculation:"},
            {&_RSCalculationOperands, "Supported operands: constants and variables (parameters present in the "
                                      "grid/chart)."},
            {&_RSCalculationOperators, "Supported operations and operators: addition (+), subtraction (-), "
                                       "multiplication (*), division (/)."},
            {&_RSCalculationDecimalSeparator, "The decimal separator is a period (.)."},
            {&_RSVariablesCommon, "Special variables of calculated views:"},
            {&_RSVariablesLastValidValue, "LastValidValue - the previous successfully calculated value;"},
            {&_RSVariablesLastValidTimestamp, "LastValidTimestamp - timestamp of the previous successful calculated "
                                              "value in UNIX format (in milliseconds);"},
            {&_RSVariablesTimestamp, "Timestamp - timestamp of the current value in UNIX format (in milliseconds)."},
            {&_RSFormulaCommon, "General purpose functions:"},
            {&_RSFormulaHelpMin, "Min(A, B) - returns the minimum argument (cascading is possible);"},
            {&_RSFormulaHelpMax, "Max(A, B) - returns the maximum argument (cascading is possible);"},
            {&_RSFormulaHumidity, "Humidity units conversion functions:"},
            {&_RSFormulaHelpRHumToDP, "RHumToDP(°C, %) - converts the relative humidity percentage value to dew "
                                      "point;"},
            {&_RSFormulaHelpRHumToPPM, "RHumToPPM(°C, %) - converts relative humidity percentage values "
                                       "\u200B\u200Bto parts per million;"},
            {&_RSFormulaHelpRHumToGM3, "RHumToGM3(°C, %) - converts the relative humidity percentage value to grams "
                                       "per cubic meter;"},
            {&_RSFormulaHelpDPToRHum, "DPToRHum(°C, °Cdp) - converts dew point values to percent relative humidity;"},
            {&_RSFormulaHelpDPToPPM, "DPToPPM(°C, °Cdp) - converts dew point values to parts per million;"},
            {&_RSFormulaHelpDPToMGM3m, "DPToMGM3(°C, °Cdp) - converts relative humidity to milligrams per cubic "
                                       "meter."},
            {&_RSFormulaTemperatureValues, "Temperature values calculation functions:"},
            {&_RSFormulaHelpSWVT, "SWVT(mbar) - finds the temperature value corresponding to the given pressure "
                                  "(elasticity) of saturated water vapor;"},
            {&_RSFormulaHelpThermalLoadIndex1,
             "TL1(°Ca, °Cbs, %, hPa) - from the values of air temperature, temperature inside the black sphere and "
             "relative humidity, calculates the first index of heat load of the environment (THL1);"},
            {&_RSFormulaHelpThermalLoadIndex2,
             "TL2(°Ca, °Cbs, %, hPa) - from the values of air temperature, temperature inside the black sphere and "
             "relative humidity, calculates the second index of heat load of the environment (THL2);"},
            {&_RSFormulaPressureValues, "Pressure values calculation functions:"},
            {&_RSFormulaHelpSWVP, "SWVP(°C) - calculates the value of pressure (elasticity) [mbar] of saturated "
                                  "water vapor at a given temperature."},
        });
    });
}

// Linear scan in list order: the first match wins if a GUID occurs twice, and null entries are
// skipped. The result is one of the caller's own pointers, so nothing is to be freed and it is
// valid just as long as the parameter itself.
TParameter* FindAvailableParameter(const std::vector<TParameter*>& available, const TGUID& guid) {
    for (TParameter* parameter : available)
        if (parameter && parameter->GUID() == guid) return parameter;
    // Also the answer for an empty list.
    return nullptr;
}

// Looks the parameter up anew on each call, so the text follows the current list: once a parameter
// has left it, the same GUID yields the not-found text.
std::string VariableParameterText(const std::vector<TParameter*>& available, const TGUID& guid) {
    const TParameter* parameter = FindAvailableParameter(available, guid);
    // Path and name are joined with nothing between them, so a separator has to come from the
    // path: "A/" and "T" give "A/T", but "A" and "T" give "AT".
    return parameter ? parameter->GetShortPath() + parameter->ShortName() : _RSParameterNotFound();
}

// Sorts the caller's list in place. The order has to stay equal to rules.Order in
// CheckStatisticViewFormula, so that the editor and the check treat names alike.
void SortStatisticViewVariables(TCalculatedVariables& variables) {
    SortVariables(variables, TVariablesOrder::voCaseSensitive);
}

// Works in two steps: the variables are first reduced to the names whose parameter is available,
// then the formula is tried with those names and the special ones. A variable without a parameter
// is thus not reported here by itself; its name is simply missing from the list given to
// CheckFormula.
bool CheckStatisticViewFormula(const std::string& formula, const TCalculatedVariables& variables,
                               const std::vector<TParameter*>& available) {
    TFormulaCheckRules rules;
    // The trial values differ on purpose-relevant terms: 1 / (Timestamp - LastValidTimestamp)
    // becomes 1 / (2 - 1) = 1, while equal timestamps would divide by zero and turn down a usable
    // formula. For the same reason none of the three is 0.
    rules.SpecialNames = {{"LastValidValue", "1"}, {"LastValidTimestamp", "1"}, {"Timestamp", "2"}};
    rules.Order = TVariablesOrder::voCaseSensitive;
    // The predicate is asked with the GUID of a variable's parameter and answers whether it is in
    // the available list. It captures that list by reference, which is fine as long as it is not
    // kept beyond this function.
    const std::vector<std::string> bound = BoundVariableNames(
        variables, [&](const TGUID& guid) { return FindAvailableParameter(available, guid) != nullptr; });
    return CheckFormula(formula, bound, rules);
}

// Builds the text afresh on each call, so a change of language shows the next time the help is
// opened.
std::string StatisticViewHelpText() {
    // Has to come before the strings are read below, as otherwise a first call in English could
    // find no English texts.
    RegisterStatisticViewSettingsStrings();
    // Holds pointers to the string objects and not their texts; the text is fetched when the
    // object is called in the loop. The first pointer of each group is its heading, and the order
    // here is the order on screen.
    const std::vector<std::vector<const TResourceString*>> groups = {
        {&_RSCalculationCommon, &_RSCalculationOperands, &_RSCalculationOperators, &_RSCalculationDecimalSeparator},
        {&_RSVariablesCommon, &_RSVariablesLastValidValue, &_RSVariablesLastValidTimestamp, &_RSVariablesTimestamp},
        {&_RSFormulaCommon, &_RSFormulaHelpMin, &_RSFormulaHelpMax},
        {&_RSFormulaHumidity, &_RSFormulaHelpRHumToDP, &_RSFormulaHelpRHumToPPM, &_RSFormulaHelpRHumToGM3,
         &_RSFormulaHelpDPToRHum, &_RSFormulaHelpDPToPPM, &_RSFormulaHelpDPToMGM3m},
        {&_RSFormulaTemperatureValues, &_RSFormulaHelpSWVT, &_RSFormulaHelpThermalLoadIndex1,
         &_RSFormulaHelpThermalLoadIndex2},
        {&_RSFormulaPressureValues, &_RSFormulaHelpSWVP},
    };
    std::string text;
    for (const auto& group : groups) {
        // The parentheses matter: the pointer is dereferenced first and the string object then
        // called for its text.
        for (const TResourceString* line : group) text += (*line)() + "\n";
        // A blank line closes each group, the last one too, so the general functions give heading,
        // Min, Max and an empty line, and the whole text ends in two line breaks.
        text += "\n";
    }
    return text;
}

// Registers the strings itself, so caption and text can be asked for in either order.
std::string StatisticViewHelpCaption() {
    RegisterStatisticViewSettingsStrings();
    return _RSCalculatedParameterHelp();
}

}  // namespace varno
