/*
 * Computes a floating-point value from a formula, over live parameters or over the current row of
 * a query. Prepare must come first: it binds the names and compiles the text. CalculateValue then
 * evaluates it, and each V["name"] comes back through the Self scope to GetVariableValue, which
 * gives NaN and a reason when a variable cannot be read. The squire answers the same V from query
 * fields that it resolves once and reads again for each row.
 */
#include "model/CalculatedDoubleParameterUnit.h"

#include <cmath>
#include <limits>

#include "model/DeviceStoreUnit.h"
#include "core/StringsUnit.h"
#include "model/formula/CommonCalculationFunctionsUnit.h"

namespace varno {

namespace {
constexpr double CNaN = std::numeric_limits<double>::quiet_NaN();

TFormulaScopes CCFScope() {
    TFormulaScopes scopes;
    if (GCommonCalculationFunctions) scopes.emplace_back("CCF", GCommonCalculationFunctions.get());
    return scopes;
}
}  // namespace

// --- TCalculatedDoubleParameter ------------------------------------------------------------------

void TCalculatedDoubleParameter::Prepare() {
    // The base step fills PreparedVariables, the only place where GetVariableValue looks a name
    // up.
    TCalculatedNumericParameter::Prepare();
    BindingExpression.SetSource(
        PrepareVariables(TCommonCalculationFunctions::PrepareExpression(Formula), "Self"));
    TFormulaScopes scopes = CCFScope();
    scopes.emplace_back("Self", &FSelfScope);
    BindingExpression.Compile(scopes);
}

void TCalculatedDoubleParameter::CalculateValue() {
    // FValue keeps its last number here, so readers must check Error before using it.
    if (!BindingExpression.Compiled()) {
        Error = true;
        if (ErrorString.empty()) ErrorString = _RSFormulaCalculationError();
        return;
    }
    // The scopes always give a number, so the only statuses left are finite or not.
    FValue = BindingExpression.Calculate().Value;
    // The result alone decides: NaN from an unreadable variable or infinity from an overflow is an
    // error. A reason already stored by a variable wins over the general text.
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
    // Clears the flag an earlier variable may have set. That failure is not lost, since its NaN is
    // still in the evaluation and CalculateValue sets Error again from the result.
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
    RegisterCalculatedParameterStrings();
    RegisterParameterClassOnce<TCalculatedDoubleParameter>("TCalculatedDoubleParameter");
}

// --- TCalculatedDoubleParameterSquire ----------------------------------------------------------

void TCalculatedDoubleParameterSquire::Prepare(const TCalculatedVariables& variables, const TStatisticQuery& dataset,
                                               const TParameter* owner) {
    PreparedVariables.clear();
    FDataset = &dataset;
    for (const auto& [name, guid] : variables) {
        const TParameter* parameter = FindVariableParameter(owner, guid);
        if (!parameter) continue;
        // An absent column is stored as -1, so a repeated name raises even when its column is
        // missing.
        if (!PreparedVariables.emplace(name, dataset.FieldIndex(parameter->MeasureFieldName())).second)
            throw Exception(Format("Duplicates not allowed: %s", name));
    }
}

double TCalculatedDoubleParameterSquire::GetVariableValue(const std::string& name) const {
    const auto it = PreparedVariables.find(name);
    // The order matters: the field index and the query are checked before IsNull touches the row.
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
