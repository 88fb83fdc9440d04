// The formula functions for humidity and heat-load quantities that every formula reaches under
// the scope name "CCF", and the rewriting of bare function names into calls on that scope.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "model/formula/BindingExpressionUnit.h"

namespace varno {

// Temperatures in °C, pressures in hPa, relative humidity in %. Every function returns NaN when
// an argument is NaN, before computing anything.
class TCommonCalculationFunctions : public IFormulaScope {
public:
    double SWVP(double t) const;
    double SWVT(double e) const;
    double RHumToDP(double t, double rh) const;
    double RHumToPPM(double t, double rh) const;
    double RHumToGM3(double t, double rh) const;
    // Mixing ratio, g of water per kg of dry air, at normal pressure (1013.25 hPa).
    double RHumToGKG(double t, double rh) const;
    double DPToRHum(double t, double dewPoint) const;
    double DPToPPM(double t, double dewPoint) const;
    // Absolute humidity in mg/m³, as the name says: 1000 times the g/m³ of the conversion.
    double DPToMGM3(double t, double dewPoint) const;
    // B when the two are equal.
    double Min(double a, double b) const;
    // B when the two are equal.
    double Max(double a, double b) const;
    // ta: air, tg: black sphere (°C), rh (%), p (hPa).
    double TL1(double ta, double tg, double rh, double p) const;
    double TL2(double ta, double tg, double rh, double p) const;

    // Each function name, matched ignoring case wherever it occurs, becomes "CCF." + the name.
    static std::string PrepareExpression(std::string_view formula);

    bool FindFunction(std::string_view name, TFormulaFunction& function) const override;
};

// The single instance; created by InitializeCommonCalculationFunctionsUnit, freed by the finalisation.
extern std::unique_ptr<TCommonCalculationFunctions> GCommonCalculationFunctions;

// Creates GCommonCalculationFunctions (once) and registers the engine's English texts.
void InitializeCommonCalculationFunctionsUnit();
void FinalizeCommonCalculationFunctionsUnit();

}  // namespace varno
