/*
 * Checks the humidity conversions against fixed numbers: saturation vapour pressure over water and
 * ice, its inverse, the wet-bulb solver, and the general conversion with its thin wrappers. Two
 * parameterised suites feed tables of cases through a single assertion each, while the plain tests
 * cover relations between functions, such as a round trip or an equation solved and put back.
 * Results are long double and are narrowed to double for the tolerance checks, because EXPECT_NEAR
 * takes doubles.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "model/formula/HumidityConversionUnit.h"

using namespace varno;

struct TPressureCase {
    const char* Name;
    long double T;
    long double Expected;  // hPa
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to describe a case, so
// it has to stay in the namespace of the struct.
void PrintTo(const TPressureCase& c, std::ostream* os) { *os << static_cast<double>(c.T) << " °C"; }

class SaturationVapourPressureTable : public testing::TestWithParam<TPressureCase> {};

TEST_P(SaturationVapourPressureTable, MatchesTheReferenceValues) {
    // The table gives four decimals, so 0.00005 is half a unit of the last digit: 23.37084 passes
    // for 23.3708, 23.3709 does not.
    EXPECT_NEAR(static_cast<double>(SaturationVapourPressure(GetParam().T)),
                static_cast<double>(GetParam().Expected), 0.00005);
}

INSTANTIATE_TEST_SUITE_P(Table, SaturationVapourPressureTable,
                         testing::Values(TPressureCase{"Plus20", 20, 23.3708L},
                                         TPressureCase{"ZeroOverIce", 0, 6.1064L},
                                         TPressureCase{"Minus10", -10, 2.5966L},
                                         TPressureCase{"Boiling", 100, 1013.2513L}),
                         [](const testing::TestParamInfo<TPressureCase>& info) {
                             // These names become part of the test names, which may hold only
                             // letters, digits and underscores and must be unique; hence "Minus10"
                             // and not "-10".
                             return std::string(info.param.Name);
                         });

TEST(HumidityConversion, WaterAboveZeroIceAtAndBelow) {
    // The two branches meet near, not exactly at, 0 °C; the split is on t > 0.
    EXPECT_NEAR(static_cast<double>(SaturationVapourPressure(0.01L)), 6.1114, 0.0001);
    EXPECT_NEAR(static_cast<double>(SaturationVapourPressure(-0.01L)), 6.1013, 0.0001);
    EXPECT_LT(SaturationVapourPressure(-50), SaturationVapourPressure(-10));
}

TEST(HumidityConversion, SaturationTemperatureIsTheBisectedInverse) {
    // The round trip is not exact. This line pins the leftover offset at about 0.0005 °C, and the
    // next ones only bound it by 0.0008 °C, so a change in when the search stops shows up here
    // first.
    EXPECT_NEAR(static_cast<double>(SaturationTemperature(SaturationVapourPressure(20))), 20.0005, 0.00005);
    EXPECT_NEAR(static_cast<double>(SaturationTemperature(SaturationVapourPressure(20))), 20, 0.0008);
    EXPECT_NEAR(static_cast<double>(SaturationTemperature(SaturationVapourPressure(-30))), -30, 0.0008);
    // Outside [-100, 100] °C the result ends near the limits.
    EXPECT_NEAR(static_cast<double>(SaturationTemperature(1e6L)), 100, 0.001);
    EXPECT_NEAR(static_cast<double>(SaturationTemperature(1e-9L)), -100, 0.001);
}

TEST(HumidityConversion, WetBulbSolvesThePsychrometerEquation) {
    // The right-hand side of the psychrometer equation for 25 °C and 50 %: the vapour pressure
    // plus 0.000662 * 1013.25 * 25 = 16.769 hPa. Moving the wet-bulb terms to the other side
    // leaves one unknown.
    const long double x = SaturationVapourPressure(25) * 50 / 100 + 0.000662L * 1013.25L * 25;
    const long double tw = WetBulbTemperature(x);
    EXPECT_NEAR(static_cast<double>(tw), 17.95, 0.005);
    // Puts the solution back into the left-hand side; 0.6707715 is 0.000662 * 1013.25, so both
    // sides must use the same pressure and coefficient.
    EXPECT_NEAR(static_cast<double>(SaturationVapourPressure(tw) + 0.6707715L * tw), static_cast<double>(x), 0.001);
}

// A Tolerance of 0 demands the exact value, which suits cases where the input or zero is handed
// back unchanged.
struct TConversionCase {
    const char* Name;
    THumidityKind From, To;
    long double T, Value, Expected, Tolerance;
};

void PrintTo(const TConversionCase& c, std::ostream* os) { *os << c.Name; }

class ConvertHumidityTable : public testing::TestWithParam<TConversionCase> {};

TEST_P(ConvertHumidityTable, Converts) {
    const auto& c = GetParam();
    EXPECT_NEAR(static_cast<double>(ConvertHumidity(c.From, c.To, c.T, c.Value)), static_cast<double>(c.Expected),
                static_cast<double>(c.Tolerance));
}

// Columns are from, to, temperature, value, expected, tolerance. Half of the 23.3708 hPa at 20 °C
// is 11.6854 hPa, and 11.6854 / (1013 - 11.6854) * 1e6 gives the 11670.06 of the RelativeToPPM
// row.
INSTANTIATE_TEST_SUITE_P(
    Table, ConvertHumidityTable,
    testing::Values(
        TConversionCase{"RelativeToDewPoint", hkRelativeHumidity, hkDewPoint, 20, 50, 9.272L, 0.0005L},
        TConversionCase{"RelativeToPPM", hkRelativeHumidity, hkVolumeFractionPPM, 20, 50, 11670.06L, 0.01L},
        TConversionCase{"RelativeToGM3", hkRelativeHumidity, hkAbsoluteHumidity, 20, 50, 8.6544L, 0.0001L},
        TConversionCase{"RelativeToRelative", hkRelativeHumidity, hkRelativeHumidity, 20, 50, 50, 0},
        TConversionCase{"DewPointToRelative", hkDewPoint, hkRelativeHumidity, 20, 10, 52.5052L, 0.0001L},
        TConversionCase{"DewPointToDewPoint", hkDewPoint, hkDewPoint, 20, 10, 10, 0},
        TConversionCase{"DewPointToPPM", hkDewPoint, hkVolumeFractionPPM, 20, 10, 12261.95L, 0.01L},
        TConversionCase{"DewPointToGM3", hkDewPoint, hkAbsoluteHumidity, 20, 10, 9.0880L, 0.0001L},
        TConversionCase{"FrostPoint", hkRelativeHumidity, hkDewPoint, -10, 80, -12.4886L, 0.0005L},
        // A value of exactly zero converts to zero, whatever it means.
        TConversionCase{"ZeroRelativeToDewPoint", hkRelativeHumidity, hkDewPoint, 20, 0, 0, 0},
        TConversionCase{"ZeroDewPointToRelative", hkDewPoint, hkRelativeHumidity, 20, 0, 0, 0},
        TConversionCase{"ZeroPPMToRelative", hkVolumeFractionPPM, hkRelativeHumidity, 20, 0, 0, 0},
        // Pairs the module does not convert hand the value back.
        TConversionCase{"PPMToRelative", hkVolumeFractionPPM, hkRelativeHumidity, 20, 1234, 1234, 0},
        TConversionCase{"GM3ToDewPoint", hkAbsoluteHumidity, hkDewPoint, 20, 8.5L, 8.5L, 0}),
    [](const testing::TestParamInfo<TConversionCase>& info) { return std::string(info.param.Name); });

TEST(HumidityConversion, WrappersAreTheFixedPairs) {
    // Exact equality on purpose: a wrapper has to run the same calculation, not one that merely
    // comes close. The temperature goes first, then the value.
    EXPECT_EQ(RelativeHumidityToDewPoint(20, 50), ConvertHumidity(hkRelativeHumidity, hkDewPoint, 20, 50));
    EXPECT_EQ(RelativeHumidityToPPM(20, 50), ConvertHumidity(hkRelativeHumidity, hkVolumeFractionPPM, 20, 50));
    EXPECT_EQ(RelativeHumidityToGM3(20, 50), ConvertHumidity(hkRelativeHumidity, hkAbsoluteHumidity, 20, 50));
    EXPECT_EQ(DewPointToRelativeHumidity(20, 10), ConvertHumidity(hkDewPoint, hkRelativeHumidity, 20, 10));
}
