#include "model/CalculatedDoubleParameterUnit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "model/DeviceStoreUnit.h"
#include "core/FormatSettingsUnit.h"
#include "core/StringsUnit.h"
#include "model/formula/CommonCalculationFunctionsUnit.h"

namespace varno {

namespace {
constexpr double CNaN = std::numeric_limits<double>::quiet_NaN();

// "%.*f"; a value that is not finite shows as the run-time writes it.
std::string FixedText(double value, int32_t decimals, char separator) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    return FloatToStrF(value, std::clamp(decimals, 0, 18), separator);
}
TFormulaScopes CCFScope() {
    TFormulaScopes scopes;
    if (GCommonCalculationFunctions) scopes.emplace_back("CCF", GCommonCalculationFunctions.get());
    return scopes;
}
}  // namespace

// --- TCalculatedDoubleParameter ------------------------------------------------------------------

TDoubleThreshold* TCalculatedDoubleParameter::GetLimitingThreshold(TThresholdDirection direction,
                                                                   TThresholdSignificance significance) const {
    // The scan starts beyond every value; of equal limits the first in list order wins.
    constexpr double highest = std::numeric_limits<double>::max();
    TDoubleThreshold* result = nullptr;
    double best = direction == TThresholdDirection::Up ? highest : -highest;
    for (const auto& threshold : Thresholds) {
        auto* t = dynamic_cast<TDoubleThreshold*>(threshold.get());
        if (!t || !t->Active || t->Direction != direction || t->Significance != significance) continue;
        if (direction == TThresholdDirection::Up ? t->Value < best : t->Value > best) {
            best = t->Value;
            result = t;
        }
    }
    return result;
}

std::string TCalculatedDoubleParameter::GetInvariantValueString() const {
    return FixedText(FValue, Decimal, '.');
}

std::string TCalculatedDoubleParameter::GetValueString() const {
    return FixedText(FValue, Decimal, DecimalSeparator());
}

void TCalculatedDoubleParameter::SaveParameter(TCustomIniFile& ini, const std::string& section) const {
    TCalculatedNumericParameter::SaveParameter(ini, section);
    ini.WriteInteger(section, "Decimal", Decimal);
}

void TCalculatedDoubleParameter::LoadParameter(const TCustomIniFile& ini, const std::string& section) {
    Decimal = ini.ReadInteger(section, "Decimal", Decimal);
    TCalculatedNumericParameter::LoadParameter(ini, section);
}

void TCalculatedDoubleParameter::Assign(const TParameter& source) {
    TCalculatedNumericParameter::Assign(source);
    if (auto* dbl = dynamic_cast<const TCalculatedDoubleParameter*>(&source)) Decimal = dbl->Decimal;
}

void TCalculatedDoubleParameter::Prepare() {
    TCalculatedNumericParameter::Prepare();
    BindingExpression.SetSource(
        PrepareVariables(TCommonCalculationFunctions::PrepareExpression(Formula), "Self"));
    TFormulaScopes scopes = CCFScope();
    scopes.emplace_back("Self", &FSelfScope);
    BindingExpression.Compile(scopes);
}

void TCalculatedDoubleParameter::CalculateValue() {
    if (!BindingExpression.Compiled()) {
        Error = true;
        if (ErrorString.empty()) ErrorString = _RSFormulaCalculationError();
        return;
    }
    // The scopes always give a number, so the only statuses left are finite or not.
    FValue = BindingExpression.Calculate().Value;
    Error = !std::isfinite(FValue);
    if (Error && ErrorString.empty()) ErrorString = _RSFormulaCalculationError();
}

double TCalculatedDoubleParameter::GetVariableValue(std::string_view name) {
    const auto it = PreparedVariables.find(name);
    if (it == PreparedVariables.end()) {
        SetError(_RSVariableNotFound());
        return CNaN;
    }
    const TParameter* parameter = it->second;
    if (!parameter->IsActive()) {
        SetError(_RSVariableInactive());
        return CNaN;
    }
    if (!parameter->IsExchangeUp()) {
        SetError(_RSVariableDeviceNotPolling());
        return CNaN;
    }
    if (parameter->IsError()) {
        SetError(_RSVariableError());
        return CNaN;
    }
    Error = false;
    if (auto* d = dynamic_cast<const IDoubleParameter*>(parameter)) return d->GetValue();
    if (auto* n = dynamic_cast<const IIntegerParameter*>(parameter)) return double(n->GetValue());
    return CNaN;
}

int TCalculatedDoubleParameter::TSelfScope::FindIndexedMember(std::string_view name) const {
    return SameText(name, "V") ? 0 : -1;
}

TFormulaValue TCalculatedDoubleParameter::TSelfScope::GetIndexedValue(int, std::string_view index) {
    // NaN is a number to the engine: the evaluation goes on, and the reason stays in ErrorString.
    return TFormulaValue::Number(FOwner.GetVariableValue(index));
}

void RegisterCalculatedDoubleParameterClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterCalculatedParameterStrings();
        RegisterParameterClass(MakeParameterClass<TCalculatedDoubleParameter>("TCalculatedDoubleParameter"));
    });
}

// --- TCalculatedDoubleParameterSquire ----------------------------------------------------------

void TCalculatedDoubleParameterSquire::Prepare(const TCalculatedVariables& variables, const TStatisticQuery& dataset,
                                               const TParameter* owner) {
    PreparedVariables.clear();
    FDataset = &dataset;
    for (const auto& [name, guid] : variables) {
        const TParameter* parameter = FindVariableParameter(owner, guid);
        if (!parameter) continue;
        if (!PreparedVariables.emplace(name, dataset.FieldIndex(parameter->MeasureFieldName())).second)
            throw Exception(Format("Duplicates not allowed: %s", name));
    }
}

double TCalculatedDoubleParameterSquire::GetVariableValue(const std::string& name) const {
    const auto it = PreparedVariables.find(name);
    if (it == PreparedVariables.end() || it->second < 0 || !FDataset || FDataset->Eof() ||
        FDataset->IsNull(it->second))
        return CNaN;
    return FDataset->AsDouble(it->second);
}

int TCalculatedDoubleParameterSquire::FindIndexedMember(std::string_view name) const {
    return SameText(name, "V") ? 0 : -1;
}

TFormulaValue TCalculatedDoubleParameterSquire::GetIndexedValue(int, std::string_view index) {
    return TFormulaValue::Number(GetVariableValue(std::string(index)));
}

}  // namespace varno
