/*
 * Edits the variable lists of calculated parameters, which pair a name with a parameter's GUID,
 * and builds the texts shown around them. Adding and rebinding run the rule checks before they
 * touch the list, so a violation leaves it as it was. Grid text, formula check and smart copy all
 * resolve a GUID through FindCalculationParameter, so they agree on which parameter a variable
 * means. Names survive rebinding and copying, and only the GUID behind them changes.
 */
#include "settings/CalculationSettingsUnit.h"

#include <mutex>

#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"
#include "model/DeviceUnit.h"
#include "settings/FormulaVariablesUnit.h"

namespace varno {

namespace {

// A help line lives in three places: its Russian text here, its position in CHelpLines, and its
// English text in RegisterCalculationSettingsStrings, keyed by the string's address. A new line
// needs all three, or it is not shown or has no English text.
RESOURCESTRING(_RSHelpCommon, "Общая информация о пересчёте:");
RESOURCESTRING(_RSHelpOperands,
               "Поддерживаемые операнды: константы и переменные (другие измеряемые и вычисляемые параметры).");
RESOURCESTRING(_RSHelpOperators,
               "Поддерживаемые операции и операторы: сложение (+), вычитание (-), умножение (*), деление (/).");
RESOURCESTRING(_RSHelpDecimalSeparator, "Десятичный разделитель - точка (.).");
RESOURCESTRING(_RSHelpGeneral, "Функции общего назначения:");
RESOURCESTRING(_RSHelpMin, "Min(A, B) - возвращает минимальный аргумент (возможно каскадное использование);");
RESOURCESTRING(_RSHelpMax, "Max(A, B) - возвращает максимальный аргумент (возможно каскадное использование);");
RESOURCESTRING(_RSHelpHumidity, "Функции пересчёта единиц измерения влажности:");
RESOURCESTRING(_RSHelpRHumToDP,
               "RHumToDP(°C, %) - конвертирует значение процентов относительной влажности в градусы точки росы;");
RESOURCESTRING(_RSHelpRHumToPPM,
               "RHumToPPM(°C, %) - конвертирует значение процентов относительной влажности в миллионные доли;");
RESOURCESTRING(_RSHelpRHumToGM3, "RHumToGM3(°C, %) - конвертирует значение процентов относительной влажности в "
                                 "граммы на кубический метр;");
RESOURCESTRING(_RSHelpDPToRHum, "DPToRHum(°C, °Cтр) - конвертирует значение градусов точки росы в проценты "
                                "относительной влажности;");
RESOURCESTRING(_RSHelpDPToPPM, "DPToPPM(°C, °Cтр) - конвертирует значение градусов точки росы в миллионные доли;");
RESOURCESTRING(_RSHelpDPToMGM3, "DPToMGM3(°C, °Cтр) - конвертирует значение относительной влажности в миллиграммы "
                                "на кубический метр.");
RESOURCESTRING(_RSHelpTemperature, "Функции расчёта температурных значений:");
RESOURCESTRING(_RSHelpSWVT, "SWVT(мбар) - вычисляет значение температуры, соответствующей данному давлению "
                            "(упругости) насыщенного водяного пара;");
RESOURCESTRING(_RSHelpTL1, "TL1(°Cв, °Cчс, %, гПа) - исходя из значений температуры воздуха, температуры внутри "
                           "чёрной сферы, относительной влажности и атмосферного давления вычисляет первый индекс "
                           "тепловой нагрузки среды (ТНС1);");
RESOURCESTRING(_RSHelpTL2, "TL2(°Cв, °Cчс, %, гПа) - исходя из значений температуры воздуха, температуры внутри "
                           "чёрной сферы, относительной влажности и атмосферного давления вычисляет второй индекс "
                           "тепловой нагрузки среды (ТНС2).");
RESOURCESTRING(_RSHelpPressure, "Функции расчёта значений давления:");
RESOURCESTRING(_RSHelpSWVP,
               "SWVP(°C) - вычисляет значение давления (упругости) [мбар] насыщенного водяного пара при данной "
               "температуре;");

// Null marks an empty line.
const TResourceString* const CHelpLines[] = {
    &_RSHelpCommon, &_RSHelpOperands, &_RSHelpOperators, &_RSHelpDecimalSeparator, nullptr,
    &_RSHelpGeneral, &_RSHelpMin, &_RSHelpMax, nullptr,
    &_RSHelpHumidity, &_RSHelpRHumToDP, &_RSHelpRHumToPPM, &_RSHelpRHumToGM3, &_RSHelpDPToRHum,
    &_RSHelpDPToPPM, &_RSHelpDPToMGM3, nullptr,
    &_RSHelpTemperature, &_RSHelpSWVT, &_RSHelpTL1, &_RSHelpTL2, nullptr,
    &_RSHelpPressure, &_RSHelpSWVP};

}  // namespace

// Repeated or concurrent calls register the table once; a caller that arrives during the first
// registration waits for it to finish. If registration throws, the flag stays unset and the next
// call tries again.
void RegisterCalculationSettingsStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSCalculationSelfVariable, "A calculated parameter cannot be used as a variable for itself!"},
            {&_RSCalculationHigherVariable,
             "A parameter of the same device located higher in the structure cannot be used as a variable!"},
            {&_RSCalculationVariableExists, "The parameter is already present in the list as variable %s!"},
            {&_RSCalculationParameterNotFound, "<parameter not found!>"},
            {&_RSCalculationDeleteVariable, "Delete variable %s?"},
            {&_RSCalculationHelpCaption, "Calculated parameters"},
            {&_RSHelpCommon, "General information about the calculation:"},
            {&_RSHelpOperands, "Supported operands: constants and variables (other measured and calculated parameters)."},
            {&_RSHelpOperators,
             "Supported operations and operators: addition (+), subtraction (-), multiplication (*), division (/)."},
            {&_RSHelpDecimalSeparator, "The decimal separator is a period (.)."},
            {&_RSHelpGeneral, "General purpose functions:"},
            {&_RSHelpMin, "Min(A, B) - returns the minimum argument (cascading is possible);"},
            {&_RSHelpMax, "Max(A, B) - returns the maximum argument (cascading is possible);"},
            {&_RSHelpHumidity, "Humidity units conversion functions:"},
            {&_RSHelpRHumToDP, "RHumToDP(°C, %) - converts the relative humidity percentage value to dew point;"},
            {&_RSHelpRHumToPPM,
             "RHumToPPM(°C, %) - converts relative humidity percentage values \u200B\u200Bto parts per million;"},
            {&_RSHelpRHumToGM3,
             "RHumToGM3(°C, %) - converts the relative humidity percentage value to grams per cubic meter;"},
            {&_RSHelpDPToRHum, "DPToRHum(°C, °Cdp) - converts dew point values to percent relative humidity;"},
            {&_RSHelpDPToPPM, "DPToPPM(°C, °Cdp) - converts dew point values to parts per million;"},
            {&_RSHelpDPToMGM3, "DPToMGM3(°C, °Cdp) - converts relative humidity to milligrams per cubic meter."},
            {&_RSHelpTemperature, "Temperature values calculation functions:"},
            {&_RSHelpSWVT, "SWVT(mbar) - finds the temperature value corresponding to the given pressure (elasticity) "
                           "of saturated water vapor;"},
            {&_RSHelpTL1, "TL1(°Ca, °Cbs, %, hPa) - from the values of air temperature, temperature inside the black "
                          "sphere and relative humidity, calculates the first index of heat load of the environment "
                          "(THL1);"},
            {&_RSHelpTL2, "TL2(°Ca, °Cbs, %, hPa) - from the values of air temperature, temperature inside the black "
                          "sphere and relative humidity, calculates the second index of heat load of the environment "
                          "(THL2);"},
            {&_RSHelpPressure, "Pressure values calculation functions:"},
            {&_RSHelpSWVP, "SWVP(°C) - calculates the value of pressure (elasticity) [mbar] of saturated water vapor "
                           "at a given temperature."},
        });
    });
}

// Compares addresses, not GUIDs, so Candidate must be the very object held in Calculated. Null
// entries never match, and an empty list lets every candidate pass.
void CheckSelfRule(const std::vector<TCalculatedParameter*>& calculated, const TParameter& candidate) {
    for (const TCalculatedParameter* c : calculated)
        if (c == &candidate) throw Exception(_RSCalculationSelfVariable());
}

// The calculated parameter with the lowest index in a device sets the bound for the whole
// selection: with parameters 3 and 7 being edited, candidate 5 is refused because of 3, while
// candidate 2 passes. An equal index passes here and is left to the self rule. Parameters of other
// devices, or without a device, are not restricted.
void CheckOrderRule(const std::vector<TCalculatedParameter*>& calculated, const TParameter& candidate) {
    for (const TCalculatedParameter* c : calculated)
        if (c && c->OwnerDevice() && c->OwnerDevice() == candidate.OwnerDevice() &&
            candidate.IndexInDevice() > c->IndexInDevice())
            throw Exception(_RSCalculationHigherVariable());
}

void AddCalculationVariables(TCalculatedVariables& variables, const std::vector<TCalculatedParameter*>& calculated,
                             const std::vector<TParameter*>& chosen) {
    // Both rules run over the whole choice before anything is added, in separate passes, so a self
    // violation anywhere in the choice is reported ahead of an order violation that comes earlier
    // in it.
    for (const TParameter* p : chosen)
        if (p) CheckSelfRule(calculated, *p);
    for (const TParameter* p : chosen)
        if (p) CheckOrderRule(calculated, *p);
    for (const TParameter* p : chosen) {
        // The test looks at the list as it grows, so a parameter chosen twice is bound once, and
        // one already bound keeps its old name without an error.
        if (!p || VariableGUIDExists(variables, p->GUID())) continue;
        // The name is worked out from the list that already holds the variables added in earlier
        // rounds, so it must be asked for anew each time rather than once before the loop.
        variables.emplace_back(NextVariableName(variables), p->GUID());
    }
}

// An index past the end is ignored silently, before any rule is checked. The order rule comes
// first here, unlike in AddCalculationVariables, which decides the message when both are broken:
// with parameters 3 and 7 of one device being edited, choosing 7 raises the order error because of
// 3, not the self error.
void RebindCalculationVariable(TCalculatedVariables& variables, size_t index,
                               const std::vector<TCalculatedParameter*>& calculated, TParameter& chosen) {
    if (index >= variables.size()) return;
    CheckOrderRule(calculated, chosen);
    CheckSelfRule(calculated, chosen);
    // An empty name means that no variable holds the parameter yet. Choosing the parameter this
    // variable already has is allowed and changes nothing.
    const std::string holder = FindVariableName(variables, chosen.GUID());
    if (!holder.empty() && holder != variables[index].first)
        throw Exception(Format(_RSCalculationVariableExists(), holder));
    // The name stays, so a formula that uses it now reads the new parameter without being edited.
    variables[index].second = chosen.GUID();
}

TParameter* FindCalculationParameter(const TParameter* context, const TGUID& guid) {
    return FindVariableParameter(context, guid);
}

// The path and the name are joined with no separator added here. A GUID that no longer resolves
// gives the not-found text instead of an error, so a variable whose parameter was deleted can
// still be listed.
std::string CalculationVariableText(const TParameter* context, const TGUID& guid) {
    if (const TParameter* p = FindCalculationParameter(context, guid)) return p->ShortPath() + p->ShortName();
    return _RSCalculationParameterNotFound();
}

// A variable is left out, not removed: the list itself is unchanged, and the name comes back once
// its GUID resolves again.
std::vector<std::string> BoundCalculationVariableNames(const TParameter* context,
                                                      const TCalculatedVariables& variables) {
    return BoundVariableNames(variables,
                              [context](const TGUID& g) { return FindCalculationParameter(context, g) != nullptr; });
}

// Only names with an existing parameter are passed on, so a formula that uses a variable whose
// parameter is gone is checked as if that name were not defined.
bool CheckCalculationFormula(const TParameter* context, const TCalculatedVariables& variables,
                             const std::string& formula) {
    return CheckFormula(formula, BoundCalculationVariableNames(context, variables));
}

// Moving is all or nothing, so a copy never mixes moved and unmoved variables of the source's own
// device. Take variables bound to indexes 1 and 4 of that device: a target with 5 parameters gets
// its own 1 and 4, while a target with 3 has no index 4, so both keep their old GUIDs.
TCalculatedVariables SmartCopyVariables(const TCalculatedParameter& source, const TDevice& targetDevice) {
    const TDevice* sourceDevice = source.OwnerDevice();
    const auto targetParameters = targetDevice.Parameters();
    // Gives -1 for a variable that must not move: its parameter is not found, it belongs to
    // another device, or the source has no device.
    const auto ownIndex = [&](const TGUID& guid) -> int {
        const TParameter* v = FindCalculationParameter(&source, guid);
        return v && sourceDevice && v->OwnerDevice() == sourceDevice ? v->IndexInDevice() : -1;
    };
    // This pass only decides, and a single index beyond the target's parameters settles it for
    // all. Variables with -1 have no say.
    bool remap = true;
    for (const auto& [name, guid] : source.Variables) {
        const int index = ownIndex(guid);
        if (index >= 0 && index >= static_cast<int>(targetParameters.size())) {
            remap = false;
            break;
        }
    }
    TCalculatedVariables result;
    for (const auto& [name, guid] : source.Variables) {
        const int index = ownIndex(guid);
        // Matching is by position alone. The index is within range here because the first pass
        // cleared remap otherwise, so dropping that pass would let this read past the end. Names
        // and their order are kept, so the source's formula fits the copy unchanged.
        result.emplace_back(name, remap && index >= 0 ? targetParameters[index]->GUID() : guid);
    }
    return result;
}

// Each string is resolved during the call, so the lines must be fetched again after a language
// change. A null entry becomes an empty string and keeps its place as a gap between sections.
std::vector<std::string> CalculationHelpLines() {
    std::vector<std::string> lines;
    for (const TResourceString* line : CHelpLines) lines.push_back(line ? (*line)() : std::string());
    return lines;
}

}  // namespace varno
