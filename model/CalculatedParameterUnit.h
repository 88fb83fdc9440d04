// The base of parameters whose value is computed from a formula over other parameters, of this
// device or of any other, and the variable holder ("squire") that feeds the same formulas from a
// downloaded row's literals instead of live values.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/GUIDUnit.h"
#include "core/LanguageManagerUnit.h"
#include "model/ModelInterfacesUnit.h"
#include "model/NumericParameterUnit.h"
#include "model/ParameterUnit.h"
#include "model/formula/BindingExpressionUnit.h"

namespace varno {

RESOURCESTRING(_RSVariableNotFound, "Переменная формулы не найдена!");
RESOURCESTRING(_RSVariableInactive, "Переменная формулы неактивна!");
RESOURCESTRING(_RSVariableDeviceNotPolling, "Переменная формулы не опрашивается!");
RESOURCESTRING(_RSVariableError, "Ошибка переменной формулы!");
// The calculated parameter's own "Calculation error!"; core's _RSCalculationError is another text.
RESOURCESTRING(_RSFormulaCalculationError, "Ошибка вычисления!");

// English texts of the unit; also creates the formula functions. Safe to call more than once.
void RegisterCalculatedParameterStrings();

// (variable name, GUID of the bound parameter)
using TCalculatedVariable = std::pair<std::string, TGUID>;
using TCalculatedVariables = std::vector<TCalculatedVariable>;

// The parameter a variable is bound to: the own device first, then every device of the list;
// nullptr when none has it.
TParameter* FindVariableParameter(const TParameter* owner, const TGUID& guid);

class TCalculatedParameter : public TParameter {
public:
    using TParameter::TParameter;
    // The load ends by preparing the formula.
    static constexpr bool CLevelsLoadFirst = true;

    TCalculatedParameter* AsCalculated() override { return this; }

    // The compiled formula; "NaN" until Prepare.
    TBindingExpression BindingExpression;
    TCalculatedVariables Variables;
    // The variables whose parameter exists, filled by Prepare.
    std::map<std::string, TParameter*, std::less<>> PreparedVariables;
    std::string Formula;

    bool GetFixed() const override { return false; }
    bool GetDeletable() const override { return true; }
    void SaveParameter(TCustomIniFile& ini, const std::string& section) const override;
    // Reads the variables and the formula, then prepares. A formula that does not compile is
    // kept and reported at every calculation rather than failing the whole device file.
    void LoadParameter(const TCustomIniFile& ini, const std::string& section) override;
    // Variables into Source's own device are rebound to this parameter's channel or device.
    void Assign(const TParameter& source) override;

    // Looks the variables up. A name used twice raises.
    virtual void Prepare();
    // After every poll; the classes that hold a value compute it here.
    virtual void CalculateValue() {}

    using TParameter::InitializeParameter;
    // Binds X0, X1, ... to Sources in order, stores Formula and prepares.
    void InitializeParameter(const std::vector<TParameter*>& sources, const std::string& formula);

    // Some variable names no parameter or one of another device.
    bool HasExternalVariables() const;
    // Formula with each bound variable's name, where it stands as a whole name, replaced by its
    // parameter's GUID text.
    std::string GetResolvedFormula() const;
};

// Its units are read before the formula is prepared.
using TCalculatedNumericParameter = TNumericParameterLevel<TCalculatedParameter>;

// One stored or downloaded row as (column name, SQL literal) pairs.
using TCalculatedFieldPairs = std::vector<std::pair<std::string, std::string>>;

// The variables of a formula taken from the literals of one row.
class TCalculatedParameterSquire : public IFormulaScope {
public:
    // Name → the literal of the bound parameter's measure column, found in Pairs1 and then in
    // Pairs2. A name found twice raises. Owner, when given, is the parameter whose variables
    // these are: its own device is searched first.
    void Prepare(const TCalculatedVariables& variables, const TCalculatedFieldPairs& pairs1,
                 const TCalculatedFieldPairs& pairs2 = {}, const TParameter* owner = nullptr);
    // The stored text, or "NULL".
    std::string GetVariableValue(const std::string& name) const;

    int FindIndexedMember(std::string_view name) const override;
    TFormulaValue GetIndexedValue(int member, std::string_view index) override;

    std::map<std::string, std::string, std::less<>> PreparedVariables;
};

// The formula of Parameter rewritten for a squire: formula functions on "CCF", variables as
// Squire.V["..."].
std::string PrepareSquireExpression(const TCalculatedParameter& parameter);

// After Copy.Assign(Source) has copied every channel: binds the variables that point into
// Source's other channels to Copy's parameter at the same device index, including channels that
// did not exist yet when the calculated parameter was copied.
void RebindCalculatedVariablesOfCopy(TDevice& copy, const TDevice& source);

// The poll cycle's steps: Prepare, and CalculateValue, of every calculated parameter of Device in
// the order of its parameters.
void PrepareCalculatedParameters(const TDevice& device);
void CalculateCalculatedParameters(const TDevice& device);

}  // namespace varno
