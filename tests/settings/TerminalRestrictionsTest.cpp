/*
 * Checks the bookkeeping of values other devices already use, the marks a device number gets from
 * it, and the parsing of address text. Both containers count occurrences: a value stays restricted
 * until it has been removed as often as it was assigned.
 */
#include <gtest/gtest.h>

#include "settings/TerminalRestrictionsUnit.h"
#include "settings/ValueMarksUnit.h"

namespace varno {
namespace {

TEST(RestrictedValuesTest, MergesRepeatedKeysAndRemovesOneOccurrence) {
    TRestrictedValues<std::string> used;
    // ttyS0 appears twice, so its lists join to 5, 7 and 5. Keeping just one of the two entries
    // would lose either 7 or the second 5.
    used.Assign({{"/dev/ttyS0", {5, 7}}, {"/dev/ttyS1", {5}}, {"/dev/ttyS0", {5}}});
    EXPECT_TRUE(used.Contains("/dev/ttyS0", 7));
    used.RemoveOnce("/dev/ttyS0", 5);
    // Another device on the port still uses 5.
    EXPECT_TRUE(used.Contains("/dev/ttyS0", 5));
    used.RemoveOnce("/dev/ttyS0", 5);
    EXPECT_FALSE(used.Contains("/dev/ttyS0", 5));
    EXPECT_TRUE(used.Contains("/dev/ttyS1", 5));
    // Removing under an unknown key does nothing and leaves no entry behind.
    used.RemoveOnce("/dev/none", 1);
    EXPECT_FALSE(used.Contains("/dev/none", 1));
    used.Clear();
    EXPECT_FALSE(used.Contains("/dev/ttyS0", 7));
}

TEST(RestrictedTextsTest, RemovesOneOccurrence) {
    TRestrictedTexts used;
    used.Assign({"12345678", "12345678", "87654321"});
    used.RemoveOnce("12345678");
    EXPECT_TRUE(used.Contains("12345678"));
    used.RemoveOnce("12345678");
    EXPECT_FALSE(used.Contains("12345678"));
}

TEST(TechNumberMarkTest, MarksLengthAndUse) {
    TRestrictedTexts used;
    used.Assign({"12345678"});
    // The hint belongs to a number in use; a wrong length changes the colour alone.
    struct TCase {
        const char* Text;
        uint32_t Color;
        bool Hint;
    } cases[] = {
        {"1234567", CValueMarkInvalid, false},
        {"12345679", CValueMarkNormal, false},
        {"12345678", CValueMarkInUse, true},
        {"", CValueMarkInvalid, false},
    };
    for (const auto& c : cases) {
        const TValueMark mark = TechNumberMark(c.Text, used);
        EXPECT_EQ(mark.Color, c.Color) << c.Text;
        EXPECT_EQ(mark.HintVisible, c.Hint) << c.Text;
    }
}

TEST(ParseAddressTextTest, OnlyWholeIntegers) {
    int32_t value = 0;
    EXPECT_TRUE(ParseAddressText("7", value));
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(ParseAddressText("65535", value));
    EXPECT_FALSE(ParseAddressText("", value));
    EXPECT_FALSE(ParseAddressText("7a", value));
    // Digits only, but too large for int32_t: refused, not cut down.
    EXPECT_FALSE(ParseAddressText("99999999999999999999", value));
}

}  // namespace
}  // namespace varno
