// The common settings' rules without a window: periods held in whole seconds, the poll period's
// floor, the write period as a multiple of the poll period, and the technical numbers a device
// may take.
#include <gtest/gtest.h>

#include "shell/DeviceCommonSettingsUnit.h"
#include "tests/services/ServicesTestSupport.h"

namespace varno::test {
namespace {

TEST(DeviceCommonSettingsRules, TheWritePeriodIsTheNearestMultipleOfThePollPeriod) {
    const struct {
        int64_t Poll, Write, Expected;
    } cases[] = {
        {10000, 26000, 30000}, {10000, 24000, 20000}, {10000, 5000, 10000}, {10000, 25000, 30000},
        {120000, 10000, 120000}, {3000, 3000, 3000},
        // A device that is not polled keeps the write period as entered.
        {0, 26000, 26000},
        // The edits hold less than a day.
        {50000000, 70000000, 50000000},
    };
    for (const auto& c : cases) EXPECT_EQ(AdjustWritePeriod(c.Poll, c.Write), c.Expected) << c.Poll << " " << c.Write;
}

TEST(DeviceCommonSettingsRules, ThePollPeriodNeverFallsBelowTheClassMinimum) {
    EXPECT_EQ(AdjustPollPeriod(0, 120000), 120000);
    EXPECT_EQ(AdjustPollPeriod(119000, 120000), 120000);
    EXPECT_EQ(AdjustPollPeriod(130000, 120000), 130000);
    EXPECT_EQ(AdjustPollPeriod(0, 0), 0);
    // Shown in whole seconds.
    EXPECT_EQ(AdjustPollPeriod(0, 1400), 1000);
    EXPECT_EQ(PeriodToEditSeconds(1500), 2);
    EXPECT_EQ(PeriodToEditSeconds(86'400'000 + 5000), 5);
}

class TechNumberRules : public TServicesTest {};

TEST_F(TechNumberRules, ANumberIsAcceptedWhenCompleteAndFree) {
    auto device = TDevice::Create<TServedDevice>();
    device->TechNumber = "12345678";
    GDevices->Append(std::move(device));
    EXPECT_TRUE(TechNumberAcceptable("87654321", ""));
    EXPECT_FALSE(TechNumberAcceptable("1234567", ""));
    EXPECT_FALSE(TechNumberAcceptable("12345678", ""));
    EXPECT_TRUE(TechNumberInUse("12345678", ""));
    // The edited device's own number.
    EXPECT_TRUE(TechNumberAcceptable("12345678", "12345678"));
    EXPECT_FALSE(TechNumberInUse("12345678", "12345678"));
}

}  // namespace
}  // namespace varno::test
