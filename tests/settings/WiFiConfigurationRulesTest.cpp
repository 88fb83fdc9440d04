/*
 * Checks the rules that carry WiFi settings between the configuration block, its record and the
 * dialog's view. Reading goes from block to record to view, and writing goes back the same way.
 * Writing is the stricter side: it shortens texts, replaces the port and refuses a bad server
 * address with an exception.
 */
#include <gtest/gtest.h>

#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"
#include "drivers/wireless/WiFiConfigurationUnit.h"
#include "settings/WiFiConfigurationRulesUnit.h"

namespace varno {
namespace {

TEST(WiFiConfigurationRulesTest, ServerAddressMustBeExactlyDotted) {
    std::array<uint8_t, 4> address{};
    EXPECT_TRUE(ParseServerIP("192.168.1.5", address));
    // The bytes are stored last octet first: 192 is 0xC0 and stands at the end. FormatServerIP
    // turns them round again.
    EXPECT_EQ(address, (std::array<uint8_t, 4>{0x05, 0x01, 0xA8, 0xC0}));
    // Nothing is trimmed or repaired: padded zeros, an octet over 255, a leading space and a
    // trailing dot are all refused.
    for (const char* bad : {"192.168.1", "192.168.001.5", "192.168.1.256", "", "a.b.c.d", " 192.168.1.5",
                            "192.168.1.5.", "1234567890123456789"})
        EXPECT_FALSE(ParseServerIP(bad, address)) << bad;
    EXPECT_EQ(FormatServerIP({0x05, 0x01, 0xA8, 0xC0}), "192.168.1.5");
}

TEST(WiFiConfigurationRulesTest, PeriodsFollowTheRecordPeriod) {
    struct TCase {
        int Statistic, Send, ExpectedStatistic, ExpectedSend;
    } cases[] = {
        {30, 30, 60, 60},            // at least a minute
        {60, 40, 60, 60},            // not shorter than the record period
        {60, 200, 60, 180},          // 3.33 multiples: 3
        {60, 210, 60, 240},          // 3.5: the even multiple
        {60, 150, 60, 120},          // 2.5: the even multiple
        {300, 1200, 300, 1200},      // already a multiple
        {86399, 86399, 65535, 65535},  // the instrument keeps 16 bits
        {60, 86399, 60, 86340},      // never past 23:59:59
    };
    // The send period is fitted to the already adjusted record period, so the order matters. In
    // the last case 86399 / 60 rounds to 1440, but 86400 lies past the end of the day, so 1439 *
    // 60 = 86340 is used.
    for (const auto& c : cases) {
        const int statistic = AdjustStatisticPeriod(c.Statistic);
        EXPECT_EQ(statistic, c.ExpectedStatistic);
        EXPECT_EQ(AdjustSendPeriod(c.Send, statistic), c.ExpectedSend) << c.Statistic << " " << c.Send;
    }
}

TEST(WiFiConfigurationRulesTest, RecordToViewAndBack) {
    std::array<uint8_t, CWiFiConfigurationBlockSize> block{};
    TVarnoPassiveJSONWiFiConfiguration configuration = WiFiConfigurationFromBlock(block);
    // The explicit length keeps the zero byte inside the string; the view has to stop there and
    // drop the junk.
    configuration.AccessPoint = Utf8ToCp1251("Сеть") + std::string("\0junk", 5);
    configuration.APPassword = std::string(40, 'p');  // no zero byte at all
    configuration.ServerIP = {0x05, 0x01, 0xA8, 0xC0};
    configuration.ServerPort = 1234;
    configuration.StatisticPeriod = 300;
    configuration.SendMultiplier = 4;
    configuration.WiFiActive = true;
    TWiFiConfigurationView view = WiFiConfigurationToView(configuration);
    EXPECT_EQ(view.AccessPoint, "Сеть");
    // Without a zero byte the text ends at the field's 32 bytes.
    EXPECT_EQ(view.Password, std::string(32, 'p'));
    EXPECT_EQ(view.Server, "192.168.1.5");
    EXPECT_EQ(view.StatisticPeriod, 300);
    // The record holds a multiplier, the view the product: 4 * 300 = 1200.
    EXPECT_EQ(view.SendPeriod, 1200);

    view.AccessPoint = std::string(31, 'a');
    WiFiConfigurationFromView(view, configuration);
    // The port is not carried over from the record: 1234 becomes 16445.
    EXPECT_EQ(configuration.ServerPort, 16445);
    EXPECT_EQ(configuration.StatisticPeriod, 300);
    EXPECT_EQ(configuration.SendMultiplier, 4);
    EXPECT_EQ(configuration.AccessPoint, std::string(31, 'a'));
    // Written texts are cut to 31 bytes, which leaves the 32nd for the closing zero checked in the
    // block below.
    EXPECT_EQ(configuration.APPassword, std::string(31, 'p'));
    WiFiConfigurationToBlock(configuration, block);
    EXPECT_EQ(block[26 + 30], 'a');
    EXPECT_EQ(block[26 + 31], 0);

    view.Server = "192.168.1";
    EXPECT_THROW(WiFiConfigurationFromView(view, configuration), Exception);
}

TEST(WiFiConfigurationRulesTest, TextsOutsideTheCodePageAreRefused) {
    std::string bytes;
    EXPECT_TRUE(WiFiTextToRecord("Точка-1", bytes));
    EXPECT_EQ(bytes, Utf8ToCp1251("Точка-1"));
    // A character that code page 1251 lacks refuses the whole text, while one that is merely too
    // long is shortened to 31 bytes.
    EXPECT_FALSE(WiFiTextToRecord("Wi-Fi 中", bytes));
    EXPECT_TRUE(WiFiTextToRecord(std::string(40, 'x'), bytes));
    EXPECT_EQ(bytes.size(), 31u);
}

}  // namespace
}  // namespace varno
