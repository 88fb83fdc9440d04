// The calculated parameter of floating-point value: its formula compiled with the scopes "CCF"
// and "Self", the live values of its variables, and the variable holder ("squire") that feeds the
// same formulas from the current row of a period query.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "model/CalculatedParameterUnit.h"

namespace varno {

class TStatisticQuery;

// Its decimals are read before the formula is prepared; a value that is not finite is stored
// as it is (the calculation reports it).
class TCalculatedDoubleParameter
    : public TConcreteParameter<TCalculatedDoubleParameter,
                                TDoubleParameterLevel<TCalculatedNumericParameter, TLimitScan::WithinRange>> {
public:
    using TConcreteParameter::TConcreteParameter;
    static TGUID ParameterIdentifier() { return StringToGUID("{5932A346-B174-4A34-8358-D327EF03C359}"); }

    double FValue = 0;

    double GetValue() const override { return FValue; }
    void SetValue(double value) override { FValue = value; }
    double Value() const { return FValue; }

    // Compiles the formula with the scopes "CCF" and "Self"; the engine's error reaches the
    // caller and leaves the expression uncompiled.
    void Prepare() override;
    void CalculateValue() override;

    // V[Name] of the formula: the variable's live value, or NaN with the reason in Error and
    // ErrorString.
    double GetVariableValue(std::string_view name);

private:
    // The scope "Self": V["name"] reads a variable.
    class TSelfScope : public IFormulaScope {
    public:
        explicit TSelfScope(TCalculatedDoubleParameter& owner) : FOwner(owner) {}
        int FindIndexedMember(std::string_view name) const override;
        TFormulaValue GetIndexedValue(int member, std::string_view index) override;

    private:
        TCalculatedDoubleParameter& FOwner;
    };
    TSelfScope FSelfScope{*this};
};

// Registers TCalculatedDoubleParameter with the parameter-class registry and the unit's texts
// (once).
void RegisterCalculatedDoubleParameterClasses();

// The variables of a formula taken from the current row of a period query.
class TCalculatedDoubleParameterSquire : public IFormulaScope {
public:
    // Name → the query's field of the bound parameter's measure column (-1 when absent). Owner
    // as for TCalculatedParameterSquire. The query must outlive the use.
    void Prepare(const TCalculatedVariables& variables, const TStatisticQuery& dataset,
                 const TParameter* owner = nullptr);
    // The field's value; NaN when the name or the field is absent or the value is NULL.
    double GetVariableValue(const std::string& name) const;

    int FindIndexedMember(std::string_view name) const override;
    TFormulaValue GetIndexedValue(int member, std::string_view index) override;

    std::map<std::string, int, std::less<>> PreparedVariables;

private:
    const TStatisticQuery* FDataset = nullptr;
};

}  // namespace varno
