/*
 * Supplies the functions that formulas call for humidity and heat-load values, and links their
 * names to code. PrepareExpression puts the scope prefix before known names, and FindFunction
 * turns a name into an argument count, an entry and a context pointer. Calling the entry unpacks
 * an argument array and lands in the matching method of the single instance, so both steps depend
 * on the one table CFunctions. The humidity and heat methods screen out NaN, compute in long
 * double through the conversion unit and narrow to double at the end.
 */
#include "model/formula/CommonCalculationFunctionsUnit.h"

#include <array>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "core/StringsUnit.h"
#include "model/formula/HumidityConversionUnit.h"

namespace varno {

std::unique_ptr<TCommonCalculationFunctions> GCommonCalculationFunctions;

// An existing instance is kept on a second call, so context pointers already handed out by
// FindFunction stay valid.
void InitializeCommonCalculationFunctionsUnit() {
    RegisterBindingExpressionStrings();
    if (!GCommonCalculationFunctions) GCommonCalculationFunctions = std::make_unique<TCommonCalculationFunctions>();
}

// Function records filled by FindFunction hold the instance as a bare context pointer, so none may
// be called after this.
void FinalizeCommonCalculationFunctionsUnit() { GCommonCalculationFunctions.reset(); }

namespace {

constexpr double CNaN = std::numeric_limits<double>::quiet_NaN();

// Needed because comparisons with NaN are false: without this check Min(NaN, 3) would give 3, and
// the bisection behind SWVT would walk down to about -100.
bool AnyNaN(std::initializer_list<double> values) {
    for (double v : values)
        if (std::isnan(v)) return true;
    return false;
}

// Wet-bulb temperature from air temperature, relative humidity and pressure (psychrometer).
long double WetBulb(double ta, double rh, double p) {
    // The psychrometer equation e = E(tw) - A·p·(ta - tw) is rearranged to bring tw to one side.
    // With p = 1013.25 the factor is 0.000662 · 1013.25 = 0.6707715, the one WetBulbTemperature
    // applies to tw, so at 100 % humidity the result is ta itself within the solver's tolerance.
    const long double e = SaturationVapourPressure(ta) * rh / 100.0L;
    return WetBulbTemperature(e + 0.000662L * p * ta);
}

using TCCF = TCommonCalculationFunctions;

// Valid only for a pointer that was a TCommonCalculationFunctions when it became void, which is
// what FindFunction stores.
const TCCF& Self(const void* context) { return *static_cast<const TCCF*>(context); }

struct TFunctionEntry {
    const char* Name;
    // Must cover the highest index that Entry reads, since the entry receives no array length to
    // check.
    int ArgumentCount;
    TFormulaFunctionEntry Entry;
};

// In the order in which PrepareExpression rewrites the names.
const std::array<TFunctionEntry, 13> CFunctions{{
    {"SWVP", 1, [](const void* c, const double* a) { return Self(c).SWVP(a[0]); }},
    {"SWVT", 1, [](const void* c, const double* a) { return Self(c).SWVT(a[0]); }},
    {"RHumToDP", 2, [](const void* c, const double* a) { return Self(c).RHumToDP(a[0], a[1]); }},
    {"RHumToPPM", 2, [](const void* c, const double* a) { return Self(c).RHumToPPM(a[0], a[1]); }},
    {"RHumToGM3", 2, [](const void* c, const double* a) { return Self(c).RHumToGM3(a[0], a[1]); }},
    {"RHumToGKG", 2, [](const void* c, const double* a) { return Self(c).RHumToGKG(a[0], a[1]); }},
    {"DPToRHum", 2, [](const void* c, const double* a) { return Self(c).DPToRHum(a[0], a[1]); }},
    {"DPToPPM", 2, [](const void* c, const double* a) { return Self(c).DPToPPM(a[0], a[1]); }},
    {"DPToMGM3", 2, [](const void* c, const double* a) { return Self(c).DPToMGM3(a[0], a[1]); }},
    {"TL1", 4, [](const void* c, const double* a) { return Self(c).TL1(a[0], a[1], a[2], a[3]); }},
    {"TL2", 4, [](const void* c, const double* a) { return Self(c).TL2(a[0], a[1], a[2], a[3]); }},
    {"Min", 2, [](const void* c, const double* a) { return Self(c).Min(a[0], a[1]); }},
    {"Max", 2, [](const void* c, const double* a) { return Self(c).Max(a[0], a[1]); }},
}};

}  // namespace

double TCCF::SWVP(double t) const {
    if (AnyNaN({t})) return CNaN;
    return static_cast<double>(SaturationVapourPressure(t));
}

double TCCF::SWVT(double e) const {
    if (AnyNaN({e})) return CNaN;
    return static_cast<double>(SaturationTemperature(e));
}

double TCCF::RHumToDP(double t, double rh) const {
    if (AnyNaN({t, rh})) return CNaN;
    return static_cast<double>(RelativeHumidityToDewPoint(t, rh));
}

double TCCF::RHumToPPM(double t, double rh) const {
    if (AnyNaN({t, rh})) return CNaN;
    return static_cast<double>(RelativeHumidityToPPM(t, rh));
}

double TCCF::RHumToGM3(double t, double rh) const {
    if (AnyNaN({t, rh})) return CNaN;
    return static_cast<double>(RelativeHumidityToGM3(t, rh));
}

double TCCF::RHumToGKG(double t, double rh) const {
    if (AnyNaN({t, rh})) return CNaN;
    if (rh == 0) return 0;
    const long double e = SaturationVapourPressure(t) * rh / 100.0L;
    // The vapour pressure e must stay below 1013.25 hPa, where the divisor reaches zero. For e =
    // 10 this gives 6219.8 / 1003.25, about 6.2 g/kg.
    return static_cast<double>(621.98L * e / (1013.25L - e));
}

double TCCF::DPToRHum(double t, double dewPoint) const {
    if (AnyNaN({t, dewPoint})) return CNaN;
    return static_cast<double>(DewPointToRelativeHumidity(t, dewPoint));
}

double TCCF::DPToPPM(double t, double dewPoint) const {
    if (AnyNaN({t, dewPoint})) return CNaN;
    return static_cast<double>(ConvertHumidity(hkDewPoint, hkVolumeFractionPPM, t, dewPoint));
}

double TCCF::DPToMGM3(double t, double dewPoint) const {
    if (AnyNaN({t, dewPoint})) return CNaN;
    return static_cast<double>(ConvertHumidity(hkDewPoint, hkAbsoluteHumidity, t, dewPoint) * 1000.0L);
}

double TCCF::Min(double a, double b) const {
    if (AnyNaN({a, b})) return CNaN;
    return a < b ? a : b;
}

double TCCF::Max(double a, double b) const {
    if (AnyNaN({a, b})) return CNaN;
    return a > b ? a : b;
}

double TCCF::TL1(double ta, double tg, double rh, double p) const {
    if (AnyNaN({ta, tg, rh, p})) return CNaN;
    // The weights add up to 1: a wet bulb of 20 and a sphere of 30 give 14 + 9 = 23.
    return static_cast<double>(0.7L * WetBulb(ta, rh, p) + 0.3L * tg);
}

double TCCF::TL2(double ta, double tg, double rh, double p) const {
    if (AnyNaN({ta, tg, rh, p})) return CNaN;
    // Part of the sphere's weight moves to the air: wet bulb 20, sphere 30 and air 25 give 14 + 6
    // + 2.5 = 22.5.
    return static_cast<double>(0.7L * WetBulb(ta, rh, p) + 0.2L * tg + 0.1L * ta);
}

std::string TCCF::PrepareExpression(std::string_view formula) {
    std::string text(formula);
    // Each pass works on the result of the one before, which requires that no name occurs inside
    // another or in the prefix. The table's spelling replaces the typed one, so min(1, 2) becomes
    // CCF.Min(1, 2). Running this on its own output would add the prefix twice.
    for (const auto& f : CFunctions) text = ReplaceTextIgnoreCase(text, f.Name, std::string("CCF.") + f.Name);
    return text;
}

bool TCCF::FindFunction(std::string_view name, TFormulaFunction& function) const {
    for (const auto& f : CFunctions)
        if (SameText(name, f.Name)) {
            // Written only on a match, so a failed lookup leaves the caller's record as it was.
            function = {f.ArgumentCount, f.Entry, this};
            return true;
        }
    return false;
}

}  // namespace varno
