/*
 * Covers the text protocol spoken over a serial line: building requests, finding an answer in the
 * characters collected so far, and decoding its payload. A frame is a start character, text, a
 * two-digit hex checksum and a carriage return. Received characters are gathered in a string that
 * the scan may shorten, and the scan hands over an answer without checksum and carriage return,
 * the form the decoders expect. Large transfers are first split into blocks. The last test feeds
 * random input through scan and decoder.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/ExceptionsUnit.h"
#include "exchange/serial/VarnoSerialProtocolUnit.h"

namespace varno {
namespace {

using namespace std::string_literals;

// An answer frame as an instrument sends it.
std::string AnswerFrame(const std::string& text) { return SerialFrame(text); }

TEST(SerialFrames, RequestsCarryUpperCaseHexAndChecksum) {
    // The text reads as $, address 0001, R for read, area R, memory address 0000 and count 04. Its
    // character codes add up to 0x2AD, and the low byte gives the checksum AD.
    EXPECT_EQ(SerialFrame(SerialReadRequest(1, 'R', 0, 4)), "$0001RR000004AD\r");
    EXPECT_EQ(SerialFrame(SerialIDRequest(1)), "$0001IR80\r");
    // Four digits for the memory address and two for the count are minimum widths: 0x12345 and
    // 0x1FF are written in full rather than cut. The area letter is turned into upper case.
    EXPECT_EQ(SerialReadRequest(0xABCD, 'f', 0x12345, 0x1FF), "$ABCDRF123451FF");
    const uint8_t data[] = {0x00, 0xAB, 0x7F};
    EXPECT_EQ(SerialWriteRequest(0xFFFF, 'i', 0x40, data, 3), "$FFFFWI00400300AB7F");
    EXPECT_EQ(SerialChecksumText(""), "00");
    // 0xFF plus 0x02 is 0x101, of which the low byte, 1, remains.
    EXPECT_EQ(SerialChecksum("\xFF\x02"s), 1);
}

struct TScanCase {
    const char* Name;
    std::string Collected;
    bool Found;
    std::string Answer;
};

// Googletest finds this function by argument lookup and uses it to print a parameter, so a failure
// shows the case name instead of raw bytes.
void PrintTo(const TScanCase& c, std::ostream* os) { *os << c.Name; }

class SerialAnswerScan : public testing::TestWithParam<TScanCase> {};

TEST_P(SerialAnswerScan, FindsOnlyCompleteAnswersWithExactChecksum) {
    // The scan changes the string it is given, so it works on a copy of the parameter.
    std::string collected = GetParam().Collected, answer;
    EXPECT_EQ(ScanSerialAnswer(collected, answer), GetParam().Found);
    if (GetParam().Found) {
        EXPECT_EQ(answer, GetParam().Answer);
    }
}

// The correct checksum for "!0001RR12345678" is 2A, from a sum of 0x32A. The 2a case therefore
// fails on letter case alone and the 2B case on being one off. The function at the end supplies
// test names, which must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, SerialAnswerScan,
    testing::Values(TScanCase{"Accepted", AnswerFrame("!0001RR12345678"), true, "!0001RR12345678"},
                    TScanCase{"Refused", AnswerFrame("?0001RR"), true, "?0001RR"},
                    TScanCase{"StrayBytesBefore", "\x01\xFFzz" + AnswerFrame("!0001RR00"), true, "!0001RR00"},
                    TScanCase{"StrayCarriageReturnBefore", "ab\r" + AnswerFrame("!0001RR00"), true, "!0001RR00"},
                    TScanCase{"LowerCaseChecksum", "!0001RR123456782a\r", false, ""},
                    TScanCase{"WrongChecksum", "!0001RR123456782B\r", false, ""},
                    TScanCase{"NoCarriageReturnYet", "!0001RR123456782A", false, ""},
                    TScanCase{"NoStartCharacter", "0001RR123456782A\r", false, ""},
                    TScanCase{"OnlyChecksum", "!\r", false, ""},
                    TScanCase{"Empty", "", false, ""},
                    TScanCase{"HighBitNoise", "\x80\x81\xFE\xFF\r\x90", false, ""}),
    [](const testing::TestParamInfo<TScanCase>& info) { return std::string(info.param.Name); });

TEST(SerialAnswerScanState, MismatchKeepsTheCutFrameSoLaterCharactersCannotRepairIt) {
    std::string collected = "!0001RR123456782B\rrest", answer;
    EXPECT_FALSE(ScanSerialAnswer(collected, answer));
    // The carriage return and what followed it are cut off, but the bad frame itself stays in the
    // string.
    EXPECT_EQ(collected, "!0001RR123456782B");
    // The string now has the bad frame directly in front of a good one. Counted from the first
    // start character the sum is 0x6C8, so C8 would be needed and the good frame's 2A doesn't fit.
    // A caller has to empty the string before trying again.
    collected += AnswerFrame("!0001RR12345678");
    EXPECT_FALSE(ScanSerialAnswer(collected, answer));
}

TEST(SerialAnswerScanState, AnswerArrivingInPiecesIsTakenWhenComplete) {
    // The identification contains bytes above 0x7F, which must pass through scan and parser
    // unchanged.
    const std::string frame = AnswerFrame("!0001IR\xC8\xC2\xD2\xCC-7 12345678");
    std::string collected, answer;
    for (size_t i = 0; i + 1 < frame.size(); ++i) {
        collected += frame[i];
        ASSERT_FALSE(ScanSerialAnswer(collected, answer)) << i;
    }
    collected += frame.back();
    ASSERT_TRUE(ScanSerialAnswer(collected, answer));
    EXPECT_EQ(SerialIDFromAnswer(answer), "\xC8\xC2\xD2\xCC-7 12345678");
}

TEST(SerialAnswerScanState, OverlongFrameWithoutEndIsDropped) {
    // One character more than the limit after the start character. Dropping everything bounds the
    // memory used when a line sends data without ever ending a frame.
    std::string collected = "!" + std::string(SerialMaxAnswerLength + 1, 'A'), answer;
    EXPECT_FALSE(ScanSerialAnswer(collected, answer));
    EXPECT_TRUE(collected.empty());
}

TEST(SerialReadAnswer, DecodesExactLengthInEitherCase) {
    uint8_t buffer[4] = {};
    // Payload digits are accepted in either case, unlike the checksum, which must be upper case.
    ASSERT_TRUE(DecodeSerialReadAnswer("!0001RR12aBcDeF", buffer, 4));
    EXPECT_EQ(buffer[0], 0x12);
    EXPECT_EQ(buffer[1], 0xAB);
    EXPECT_EQ(buffer[2], 0xCD);
    EXPECT_EQ(buffer[3], 0xEF);
}

TEST(SerialReadAnswer, RejectsWrongLengthRefusalAndNonHex) {
    uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // Four bytes need exactly eight digits; six and ten are both refused, so a short or long
    // answer isn't taken as a partial success.
    EXPECT_FALSE(DecodeSerialReadAnswer("!0001RR123456", buffer, 4));
    EXPECT_FALSE(DecodeSerialReadAnswer("!0001RR1234567800", buffer, 4));
    EXPECT_FALSE(DecodeSerialReadAnswer("?0001RR12345678", buffer, 4));
    EXPECT_EQ(buffer[0], 0xEE);
    // Bytes before the bad pair are already in the buffer.
    EXPECT_FALSE(DecodeSerialReadAnswer("!0001RR12G45678", buffer, 4));
    EXPECT_EQ(buffer[0], 0x12);
    EXPECT_EQ(buffer[1], 0xEE);
    EXPECT_TRUE(DecodeSerialReadAnswer("!0001RR", buffer, 0));
}

TEST(SerialProbeAnswer, TakesTheFrameFromStartToCarriageReturn) {
    std::string id;
    EXPECT_TRUE(ParseSerialProbeAnswer("\xFF\xFF" + AnswerFrame("!FFFFIRname 12345678") + "tail", id));
    EXPECT_EQ(id, "name 12345678");
    // The string still holds the name from the call before, so the next check shows that a failure
    // clears it.
    EXPECT_FALSE(ParseSerialProbeAnswer(std::string(30, '\xFF'), id));
    EXPECT_TRUE(id.empty());
    EXPECT_FALSE(ParseSerialProbeAnswer("", id));
    // The codes of "!FFFFIRname" add up to 0x375, so the checksum would have to be 75.
    EXPECT_FALSE(ParseSerialProbeAnswer("!FFFFIRname5c\r", id));
    EXPECT_FALSE(ParseSerialProbeAnswer("!FFFFIRname", id));
    // The frame is valid but ends before any identification. The result is true with an empty
    // string, so callers can't take true to mean that a name was received.
    EXPECT_TRUE(ParseSerialProbeAnswer(AnswerFrame("!FFFF"), id));
    EXPECT_EQ(id, "");
}

TEST(SerialBlocks, SplitsIntoFullBlocksAndTheRest) {
    const auto blocks = SplitSerialBlocks(0, 130, 64);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].MemoryAddress, 0u);
    EXPECT_EQ(blocks[1].MemoryAddress, 64u);
    // MemoryAddress counts in the instrument and Offset in the caller's buffer. They agree here
    // because the transfer starts at 0; with a start of 0x100 they would differ by that amount.
    EXPECT_EQ(blocks[1].Offset, 64u);
    EXPECT_EQ(blocks[2].MemoryAddress, 128u);
    EXPECT_EQ(blocks[2].Offset, 128u);
    EXPECT_EQ(blocks[2].Count, 2u);
    // An exact multiple of the block size gives no empty block at the end.
    EXPECT_EQ(SplitSerialBlocks(0x100, 128, 64).size(), 2u);
    EXPECT_EQ(SplitSerialBlocks(0x100, 10, 64).front().MemoryAddress, 0x100u);
    EXPECT_TRUE(SplitSerialBlocks(0, 0, 64).empty());
    EXPECT_EQ(SplitSerialBlocks(0, 65535, 65535).size(), 1u);
    // With a block size of zero the split could never advance, so it is refused with an exception.
    EXPECT_THROW(SplitSerialBlocks(0, 10, 0), Exception);
}

// Whatever arrives, scanning and decoding stay inside their buffers and end.
TEST(SerialAnswerScanState, RandomBytesNeverYieldDataOutsideTheBuffer) {
    // A fixed seed makes a run repeatable, so a failing round can be reproduced.
    std::mt19937 random(12345);
    for (int round = 0; round < 2000; ++round) {
        std::string collected, answer;
        const int chunks = 1 + int(random() % 8);
        for (int c = 0; c < chunks; ++c) {
            std::string chunk(random() % 64, '\0');
            // About one character in four is drawn from those that matter to a frame, because
            // purely random bytes would seldom form a start and an end.
            for (char& ch : chunk) ch = static_cast<char>(random() % 4 == 0 ? "!?\r0A"[random() % 5] : random());
            collected += chunk;
            if (ScanSerialAnswer(collected, answer)) {
                uint8_t buffer[4];
                // The result doesn't matter here; the call is made to see that decoding any
                // accepted answer stays within the four bytes.
                DecodeSerialReadAnswer(answer, buffer, 4);
                ASSERT_TRUE(answer.front() == '!' || answer.front() == '?');
                break;
            }
            // A chunk adds at most 63 characters, so the collected text must stay bounded however
            // many chunks fail to form an answer.
            ASSERT_LE(collected.size(), SerialMaxAnswerLength + 64);
        }
    }
}

}  // namespace
}  // namespace varno
