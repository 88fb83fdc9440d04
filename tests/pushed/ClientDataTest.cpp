// Radio packets: value texts with the language's separator, reception time texts relative to
// today, battery and signal, test packets, names, classes and the comparers.
#include <gtest/gtest.h>

#include <cmath>

#include "core/DateTimeUnit.h"
#include "core/LanguageManagerUnit.h"
#include "model/ClientDataUnit.h"
#include "model/ModelStartupUnit.h"

namespace varno {
namespace {

class ClientDataTest : public testing::Test {
protected:
    void SetUp() override {
        RegisterModelUnits();
        RegisterClientDataStrings();
        TLanguageManager::GetInstance().SetRussianLanguage();
    }
    // Language and clock are shared by the whole process, so both are put back whatever a test has
    // set.
    void TearDown() override {
        TLanguageManager::GetInstance().SetRussianLanguage();
        SetClock(nullptr);
    }
};

TEST_F(ClientDataTest, ClimateValues) {
    TBUV4LClientData data;
    // A fresh packet has received no values, and such values leave no trace in the text, not even
    // a placeholder.
    EXPECT_EQ(data.FormatMeasures(), "");
    // One decimal is shown, so 21.46 becomes 21.5. The separator follows the language at the time
    // of formatting, not at the time the value was set.
    data.Temperature = 21.46f;
    TLanguageManager::GetInstance().SetEnglishLanguage();
    EXPECT_EQ(data.FormatMeasures(), "21.5 [T, °C]");
    TLanguageManager::GetInstance().SetRussianLanguage();
    EXPECT_EQ(data.FormatMeasures(), "21,5 [T, °C]");
    data.Humidity = 45.2f;
    data.Pressure = 748.4f;
    EXPECT_EQ(data.FormatMeasures(), "21,5 [T, °C], 45 [H, %], 748 [P, мм.рт.ст.]");
    // NaN differs from a value that is absent: it keeps its place and shows as "---", while the
    // infinite temperature below drops out with its label.
    data.Humidity = NAN;
    EXPECT_EQ(data.FormatMeasures(), "21,5 [T, °C], --- [H, %], 748 [P, мм.рт.ст.]");
    data.Temperature = INFINITY;  // not measured either way
    EXPECT_EQ(data.FormatMeasures(), "--- [H, %], 748 [P, мм.рт.ст.]");
}

TEST_F(ClientDataTest, GasValuesFollowTheClimateText) {
    TLanguageManager::GetInstance().SetEnglishLanguage();
    TBUV4LV3ClientDataZEB2 data;
    EXPECT_EQ(data.FormatMeasures(), "");
    data.CO2 = 450;
    // The gas part brings its own leading comma even when the climate text before it is empty.
    EXPECT_EQ(data.FormatMeasures(), ", 450 [CO₂, ppm]");
    data.Temperature = 20;
    data.CH4 = 1.234f;
    data.SO2 = NAN;
    // The order is fixed and not that of assignment: CH₄ comes before CO₂ although it was set
    // later. 1.234 is cut to two decimals, CO₂ has none.
    EXPECT_EQ(data.FormatMeasures(), "20.0 [T, °C], 1.23 [CH₄, %], 450 [CO₂, ppm], --- [SO₂, mg/m³]");
}

TEST_F(ClientDataTest, ReceptionTimeNamesTheDayWhenNotToday) {
    // Builds the moments from local time, so the expected texts hold in any time zone.
    const auto local = [](int y, int mo, int d, int h, int mi, int s, int ms = 0) {
        TDateTimeParts p;
        p.Year = y, p.Month = mo, p.Day = d, p.Hour = h, p.Minute = mi, p.Second = s, p.Millisecond = ms;
        return LocalToUnixMs(p);
    };
    TManualClock clock(local(2025, 11, 20, 10, 0, 0));
    SetClock(&clock);
    TBUV4LClientData data;
    // Later than the clock's 10:00 but on the same day: the calendar day decides, not which moment
    // comes first.
    data.Timestamp = local(2025, 11, 20, 14, 5, 8, 600);  // rounds to the next second
    EXPECT_EQ(data.FormatDateTime(), "14:05:09");
    // From here on the text adds just as much date as is needed: the day within the same month,
    // day and month within the same year, otherwise the full date.
    data.Timestamp = local(2025, 11, 3, 14, 5, 9);
    EXPECT_EQ(data.FormatDateTime(), "14:05:09 (03)");
    data.Timestamp = local(2025, 10, 3, 14, 5, 9);
    EXPECT_EQ(data.FormatDateTime(), "14:05:09 (03.10)");
    data.Timestamp = local(2024, 11, 3, 14, 5, 9);
    EXPECT_EQ(data.FormatDateTime(), "14:05:09 (03.11.2024)");
}

TEST_F(ClientDataTest, BatterySignalAndTestPackets) {
    TBUV4LV3ClientData data;
    data.Battery = 87;
    data.Signal = -71;
    EXPECT_EQ(data.FormatBattery(), "87 %");
    EXPECT_EQ(data.FormatSignal(), "-71 дБм");
    // Bit 15 alone marks a test packet; 0x7FFF sets the fifteen bits below it and must not count.
    data.Configs = 0x8000;
    EXPECT_TRUE(data.IsTestPacket());
    data.Configs = 0x7FFF;
    EXPECT_FALSE(data.IsTestPacket());
}

TEST_F(ClientDataTest, NamesAndDeviceClasses) {
    TLanguageManager::GetInstance().SetEnglishLanguage();
    EXPECT_EQ(TBUV4LV1V2ClientData().CommonName(), "Unknown device");
    EXPECT_EQ(TBUV4LV1V2ClientDataDAFO3M4().CommonName(), "DAFO-3 M 4");
    EXPECT_EQ(TBUV4LV3ClientDataDAFO3M41().CommonName(), "DAFO-3 M4-1");
    EXPECT_EQ(TBUV4LV3ClientDataZEB2().CommonName(), "ZEB-2");
    TLanguageManager::GetInstance().SetRussianLanguage();
    EXPECT_EQ(TBUV4LV3ClientDataZEB2().CommonName(), "ЗЕБ-2");
    EXPECT_EQ(TBUV4LV3ClientData().DeviceClassName(), nullptr);
    EXPECT_STREQ(TBUV4LV3ClientDataDAFO3M4().DeviceClassName(), "TDeviceDAFO3M4");
    EXPECT_STREQ(TBUV4LV1V2ClientDataDAFO3M41().DeviceClassName(), "TDeviceDAFO3M41");
    EXPECT_STREQ(TBUV4LV3ClientDataZEB2().DeviceClassName(), "TDeviceZEB2");
    EXPECT_EQ(TBUV4LV3ClientData().DeviceClass(), nullptr);
    // A class name may be known while no such class is registered, so callers have to expect null
    // even when DeviceClassName gives a text.
    EXPECT_EQ(TBUV4LV3ClientDataZEB2().DeviceClass(), nullptr);  // the driver is not registered here
}

TEST_F(ClientDataTest, CopiesKeepTheirClassAndValues) {
    TBUV4LV3ClientDataZEB2 data;
    data.Address = 7;
    data.CO = 1.5f;
    const auto copy = data.Clone();
    // Clone is received through a base class pointer, so the cast succeeds only if the copy was
    // made as the full derived class and the gas value was not cut off.
    const auto* zeb = dynamic_cast<const TBUV4LV3ClientDataZEB2*>(copy.get());
    ASSERT_TRUE(zeb);
    EXPECT_EQ(zeb->Address, 7);
    EXPECT_EQ(zeb->CO, 1.5f);
}

TEST_F(ClientDataTest, Comparers) {
    TBUV4LClientData a, b;
    // Negative values on purpose: compared as unsigned numbers, -5 would rank above 3 and -1 above
    // 9, and both results would be reversed.
    a.Timestamp = -5, b.Timestamp = 3;
    a.Address = 9, b.Address = -1;
    EXPECT_LT(CompareClientDataTimestamp(a, b), 0);
    EXPECT_GT(CompareClientDataAddress(a, b), 0);
    EXPECT_EQ(CompareClientDataAddress(a, a), 0);
}

}  // namespace
}  // namespace varno
