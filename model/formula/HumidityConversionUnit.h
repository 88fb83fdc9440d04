// Saturation vapour pressure (WMO, Goff 1957), its inverse, a wet-bulb solver and conversions
// between humidity measures. Arithmetic runs in extended precision; callers round to double.
#pragma once

namespace varno {

enum THumidityKind : int {
    hkRelativeHumidity = 0,  // %
    hkDewPoint = 1,          // °C
    hkVolumeFractionPPM = 2,  // ppm
    hkAbsoluteHumidity = 3,  // g/m³
};

// Over water above 0 °C, over ice at and below; hPa.
long double SaturationVapourPressure(long double t);
// Bisection on [-100, 100] °C; values outside the range end near its limits.
long double SaturationTemperature(long double e);
// Bisection for x = E(tw) + 0.6707715 · tw (psychrometer term at normal pressure).
long double WetBulbTemperature(long double x);
// A value of exactly 0 converts to 0 whatever the kinds; unsupported pairs return the value.
long double ConvertHumidity(THumidityKind fromKind, THumidityKind toKind, long double t, long double value);

long double RelativeHumidityToDewPoint(long double t, long double rh);
long double RelativeHumidityToPPM(long double t, long double rh);
long double RelativeHumidityToGM3(long double t, long double rh);
long double DewPointToRelativeHumidity(long double t, long double dewPoint);

}  // namespace varno
