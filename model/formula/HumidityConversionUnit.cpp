/*
 * Converts between humidity measures by way of one common quantity, the vapour pressure in hPa.
 * SaturationVapourPressure maps a temperature to that pressure, and Bisect inverts it numerically,
 * since the formula has no simple inverse. ConvertHumidity first derives the pressure from the
 * source kind and then expresses it in the target kind; the four named functions at the end only
 * fix the two kinds.
 */
#include "model/formula/HumidityConversionUnit.h"

#include <cmath>

namespace varno {

namespace {

constexpr long double CTriplePoint = 273.16L;
constexpr long double CLn10 = 2.302585092994045684017991454684364208L;

// 10^x; expl is several times cheaper than powl, and the solvers call this 18 times per result.
long double Exp10(long double x) { return std::exp(x * CLn10); }

// Both solvers share this bisection: the last midpoint once the bracket is under 0.001 °C wide.
template <typename TTest>
long double Bisect(TTest isAtOrAbove) {
    // The test must hold at low temperatures and fail at high ones, with one change between. The
    // 200 °C bracket halves on each pass, and 200 / 2^18 = 0.00076 is the first width under 0.001,
    // hence 18 passes. If the test fails throughout, the result is about -99.9992.
    long double low = -100.0L;
    long double high = 100.0L;
    long double mid;
    do {
        mid = (low + high) / 2.0L;
        if (isAtOrAbove(mid))
            low = mid;
        else
            high = mid;
    } while (std::fabs(high - low) >= 0.001L);
    // The last midpoint has become one end of the final bracket, so it lies within that width of
    // the crossing.
    return mid;
}

}  // namespace

long double SaturationVapourPressure(long double t) {
    // The formulas need kelvin. At t = 0.01, T equals the triple point and every term but 0.78614
    // vanishes, which leaves 10^0.78614, about 6.11 hPa.
    const long double T = t + 273.15L;
    long double lg;
    if (t > 0) {
        lg = 10.79574L * (1.0L - CTriplePoint / T) - 5.028L * std::log10(T / CTriplePoint) +
             1.50475e-4L * (1.0L - Exp10(-8.2969L * (T / CTriplePoint - 1.0L))) +
             4.2873e-4L * (Exp10(4.76955L * (1.0L - CTriplePoint / T)) - 1.0L) + 0.78614L;
    } else {
        lg = -9.09685L * (CTriplePoint / T - 1.0L) - 3.56654L * std::log10(CTriplePoint / T) +
             0.87682L * (1.0L - T / CTriplePoint) + 0.78614L;
    }
    return Exp10(lg);
}

long double SaturationTemperature(long double e) {
    return Bisect([e](long double mid) { return e >= SaturationVapourPressure(mid); });
}

long double WetBulbTemperature(long double x) {
    // Both summands rise with mid, which gives Bisect the single crossing it relies on.
    return Bisect([x](long double mid) { return x >= SaturationVapourPressure(mid) + 0.6707715L * mid; });
}

long double ConvertHumidity(THumidityKind fromKind, THumidityKind toKind, long double t, long double value) {
    if (value == 0) return 0;
    long double e;
    switch (fromKind) {
        case hkRelativeHumidity:
            e = SaturationVapourPressure(t) * value / 100.0L;
            switch (toKind) {
                case hkRelativeHumidity: return value;
                case hkDewPoint: return SaturationTemperature(e);
                // For e = 10 hPa this is 10,000,000 / 1003, about 9970 ppm; e has to stay below
                // 1013.
                case hkVolumeFractionPPM: return e * 1000000.0L / (1013.0L - e);
                case hkAbsoluteHumidity: return e * 217.0L / (t + 273.0L);
            }
            break;
        case hkDewPoint:
            // The dew point alone fixes the vapour pressure; t matters only for the relative and
            // absolute targets below.
            e = SaturationVapourPressure(value);
            switch (toKind) {
                // Not clamped: a dew point equal to t gives 100, and one above t gives more.
                case hkRelativeHumidity: return e / SaturationVapourPressure(t) * 100.0L;
                case hkDewPoint: return value;
                case hkVolumeFractionPPM: return e * 1000000.0L / (1013.0L - e);
                // For e = 10 hPa and t = 20 this is 2170 / 293, about 7.4 g/m³.
                case hkAbsoluteHumidity: return e * 217.0L / (t + 273.0L);
            }
            break;
        default:
            break;
    }
    return value;
}

long double RelativeHumidityToDewPoint(long double t, long double rh) {
    return ConvertHumidity(hkRelativeHumidity, hkDewPoint, t, rh);
}

long double RelativeHumidityToPPM(long double t, long double rh) {
    return ConvertHumidity(hkRelativeHumidity, hkVolumeFractionPPM, t, rh);
}

long double RelativeHumidityToGM3(long double t, long double rh) {
    return ConvertHumidity(hkRelativeHumidity, hkAbsoluteHumidity, t, rh);
}

long double DewPointToRelativeHumidity(long double t, long double dewPoint) {
    return ConvertHumidity(hkDewPoint, hkRelativeHumidity, t, dewPoint);
}

}  // namespace varno
