/*
 * Checks that applying a kind fills a measured parameter's name, symbol, units, decimals and
 * description, and that numeric class codes map to texts of their own. The texts are stored in the
 * language active at the moment of the call, so a test that compares them chooses the language
 * first. The class-code lookups are plain functions that need no parameter object.
 */
#include <gtest/gtest.h>

#include "core/ExceptionsUnit.h"
#include "model/ParameterTypeUnit.h"
#include "tests/model/ModelTestSupport.h"

namespace varno::test {
namespace {

class ParameterTypeTest : public TModelTest {};

TEST_F(ParameterTypeTest, WBGTKindTakesTheActiveLanguage) {
    TMeasuredDoubleParameter p(nullptr);
    UseEnglish();
    ApplyDoubleParameterType(&p, TDoubleParameterType::dptWBGT2);
    EXPECT_EQ(p.Name, "Temperature");
    EXPECT_EQ(p.Symbol, "T");
    EXPECT_EQ(p.Description, "TL2");
    EXPECT_EQ(p.Units, "°C");
    EXPECT_EQ(p.Decimal, 1);
    UseRussian();
    // Texts stay as they were applied.
    EXPECT_EQ(p.Description, "TL2");
    // Switching the language does not touch p, so the kind is applied again to get the Russian
    // texts.
    ApplyDoubleParameterType(&p, TDoubleParameterType::dptWBGT2);
    EXPECT_EQ(p.Name, "Температура");
    EXPECT_EQ(p.Description, "ТНС2");
    EXPECT_EQ(p.Units, "°C");
}

TEST_F(ParameterTypeTest, BatteryKinds) {
    UseEnglish();
    TMeasuredDoubleParameter volts(nullptr);
    ApplyDoubleParameterType(&volts, TDoubleParameterType::dptBatteryVoltageTwo);
    EXPECT_EQ(volts.Name, "Battery");
    EXPECT_EQ(volts.Symbol, "B");
    EXPECT_EQ(volts.Units, "V");
    EXPECT_EQ(volts.Decimal, 2);
    TMeasuredDoubleParameter percent(nullptr);
    ApplyDoubleParameterType(&percent, TDoubleParameterType::dptBatteryPercentZero);
    EXPECT_EQ(percent.Units, "%");
    EXPECT_EQ(percent.Decimal, 0);
    TMeasuredDoubleParameter pm(nullptr);
    ApplyDoubleParameterType(&pm, TDoubleParameterType::dptPM25);
    EXPECT_EQ(pm.FullName(), "Particulate matter (PM2.5), \u00B5g/m³");
    TMeasuredDoubleParameter air(nullptr);
    ApplyDoubleParameterType(&air, TDoubleParameterType::dptAirTemperature);
    EXPECT_EQ(air.ShortName(), "T (air), °C");
}

TEST_F(ParameterTypeTest, EveryDoubleKindFillsNameSymbolAndUnits) {
    // Relies on the kinds being numbered from 0 without gaps. A kind added without texts fails
    // here, and the streamed index tells which one.
    for (int i = 0; i < CDoubleParameterTypeCount; ++i) {
        TMeasuredDoubleParameter p(nullptr);
        ApplyDoubleParameterType(&p, static_cast<TDoubleParameterType>(i));
        EXPECT_FALSE(p.Name.empty()) << i;
        EXPECT_FALSE(p.Symbol.empty()) << i;
        EXPECT_FALSE(p.Units.empty()) << i;
    }
}

TEST_F(ParameterTypeTest, IntegerKinds) {
    UseEnglish();
    TMeasuredIntegerParameter p(nullptr);
    // The leftover text shows that a kind without a description clears the field instead of
    // leaving the old value.
    p.Description = "old";
    ApplyIntegerParameterType(&p, TIntegerParameterType::ipSignalDBM);
    EXPECT_EQ(p.Name, "Signal");
    EXPECT_EQ(p.Symbol, "S");
    EXPECT_EQ(p.Description, "");
    EXPECT_EQ(p.Units, "dBm");
    ApplyIntegerParameterType(&p, TIntegerParameterType::iptPressureMMHg);
    EXPECT_EQ(p.Units, "mmHg");
}

TEST_F(ParameterTypeTest, KindOfTheWrongValueKindIsRefused) {
    TMeasuredIntegerParameter integer(nullptr);
    EXPECT_THROW(ApplyDoubleParameterType(&integer, TDoubleParameterType::dptO2PercentOne), Exception);
    TMeasuredDoubleParameter dbl(nullptr);
    EXPECT_THROW(ApplyIntegerParameterType(&dbl, TIntegerParameterType::iptBatteryPercent), Exception);
    // The parameter has the right type this time, so the refusal comes from the value 26 itself.
    EXPECT_THROW(ApplyDoubleParameterType(&dbl, static_cast<TDoubleParameterType>(26)), Exception);
}

TEST_F(ParameterTypeTest, ClassCodeLookups) {
    UseEnglish();
    // A code gives a known text, an empty one (32) or a question-mark placeholder (48). Values far
    // outside the table, such as 200 and -1, also give the placeholder and do not throw.
    EXPECT_EQ(KivParameterClassName(32), "");
    EXPECT_EQ(KivParameterClassName(47), "TL2");
    EXPECT_EQ(KivParameterClassName(48), "???");
    EXPECT_EQ(KivParameterClassName(200), "???");
    EXPECT_EQ(KivParameterClassName(-1), "???");
    EXPECT_EQ(KivParameterClassSymbol(32), "");
    EXPECT_EQ(KivParameterClassSymbol(37), "V");
    EXPECT_EQ(KivParameterClassSymbol(64), "?");
    EXPECT_EQ(KivParameterClassUnits(31), "");
    EXPECT_EQ(KivParameterClassUnits(43), "?");
    EXPECT_EQ(KivParameterClassUnits(6), "°C");
    // The class-code micro sign is U+03BC; the units-of-measure one U+00B5.
    EXPECT_EQ(KivParameterClassUnits(38), "\u03BCg/m³");
    EXPECT_EQ(_RSUnitsMKGM3(), "\u00B5g/m³");
    UseRussian();
    // The class codes have their own spelling: "ТНС 2" with a space, where the dptWBGT2 kind gives
    // "ТНС2".
    EXPECT_EQ(KivParameterClassName(47), "ТНС 2");
    EXPECT_EQ(KivParameterClassSymbol(37), "B");
    EXPECT_EQ(KivParameterClassUnits(38), "мкг/м³");
}

TEST_F(ParameterTypeTest, UnitsBoxOffersThirteenUnits) {
    EXPECT_EQ(std::size(CNumericParameterUnits), 13u);
    // Entries are addresses of callable texts, so they are compared by address. Calling one gives
    // its text.
    for (const auto* units : CNumericParameterUnits) EXPECT_NE(units, &_RSUnitsMKGM3);
    UseEnglish();
    EXPECT_EQ((*CNumericParameterUnits[2])(), "mmHg");
    EXPECT_EQ((*CNumericParameterUnits[12])(), "*");
}

}  // namespace
}  // namespace varno::test
