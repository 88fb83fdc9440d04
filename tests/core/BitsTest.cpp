/*
 * Checks reading and writing runs of bits in a byte buffer, and the tests and hex conversion for
 * byte strings. Bits count from the lowest bit of the first byte, and a run includes both its
 * ends.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/BitsUnit.h"
#include "core/ExceptionsUnit.h"

using namespace varno;

TEST(Bits, GetAcrossByteBorders) {
    const uint8_t buf[2] = {0x34, 0x12};
    // The two bytes read as 0x1234, and bits 4 to 11 are its middle digits.
    EXPECT_EQ(GetBits(buf, 4, 11), 0x23u);
    EXPECT_EQ(GetBitRange(buf, 0, 7), 0x34);
    EXPECT_EQ(GetBits(buf, 0, 15), 0x1234u);
    // A run whose end lies before its start is empty and reads as 0.
    EXPECT_EQ(GetBits(buf, 11, 4), 0u);
    EXPECT_TRUE(GetBit(buf, 2));
    EXPECT_FALSE(GetBit(buf, 0));
    EXPECT_EQ(GetBitRangeOfValue(0xA5000000u, 28, 31), 0xA);
}

TEST(Bits, SetAcrossByteBorders) {
    uint8_t buf[2] = {0, 0};
    // Bits 6 and 7 fill the top of the first byte, 8 and 9 the bottom of the second.
    SetBits(buf, 6, 9, 0xF);
    EXPECT_EQ(buf[0], 0xC0);
    EXPECT_EQ(buf[1], 0x03);
    // Reversed ends write nothing.
    SetBits(buf, 9, 6, 0);
    EXPECT_EQ(buf[0], 0xC0);
    SetBit(buf, 7, 0);
    EXPECT_EQ(buf[0], 0x40);
    SetBitRange(buf, 0, 3, 0xFF);  // only the run's four bits change
    EXPECT_EQ(buf[0], 0x4F);
    uint32_t v = 0xFF;
    ClearBits(v, 0x0F);
    EXPECT_EQ(v, 0xF0u);
}

TEST(Bits, OutsideTheBufferOrTooLongRaises) {
    uint8_t buf[2] = {0, 0};
    EXPECT_THROW(GetBit(buf, 16), ERangeError);
    EXPECT_THROW(SetBits(buf, 10, 17, 1), ERangeError);
    std::vector<uint8_t> big(8, 0xFF);
    // Bits 0 to 32 are 33 bits, one more than the result can hold, though the buffer has 64.
    EXPECT_THROW(GetBits(big, 0, 32), ERangeError);
    EXPECT_EQ(GetBits(big, 0, 31), 0xFFFFFFFFu);
}

TEST(ByteStrings, TestsAndHexConversion) {
    // An empty string fails both tests.
    EXPECT_FALSE(TAnsiStringRecordHelper::ConsistsOfDigits(""));
    EXPECT_FALSE(TAnsiStringRecordHelper::ConsistsOfDigits("1234567a"));
    EXPECT_TRUE(TAnsiStringRecordHelper::ConsistsOfDigits("12345678"));
    EXPECT_TRUE(TAnsiStringRecordHelper::ConsistsOfChar(std::string(3, '\xFF'), '\xFF'));
    EXPECT_FALSE(TAnsiStringRecordHelper::ConsistsOfChar("", 'a'));
    EXPECT_EQ(TAnsiStringRecordHelper::ToBinary("0aFF"), std::string("\x0A\xFF", 2));
    try {
        TAnsiStringRecordHelper::ToBinary("ABC");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "TAnsiStringRecordHelper.ToBinary: string length is not even");
    }
    EXPECT_THROW(TAnsiStringRecordHelper::ToBinary("0G"), EConvertError);
}
