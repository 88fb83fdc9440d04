// Frames, checksums and answer checks of Modbus RTU, ASCII and TCP, on byte tables.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "exchange/modbus/CommunicationModbusASCIIUnit.h"
#include "exchange/modbus/CommunicationModbusRTUUnit.h"
#include "exchange/modbus/CommunicationModbusTCPUnit.h"
#include "tests/modbus/LibModbusServer.h"
#include "tests/modbus/ModbusTestPeers.h"

using namespace varno;
using namespace varno::test;
using Bytes = std::vector<uint8_t>;

namespace {

// The first argument is taken by value, so a frame such as good stays unchanged when a case
// appends bytes to it.
Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The tests compare these names instead of the enum values, so a failure prints a word rather than
// a raw number. A value outside the three cases falls through to the question mark, which no table
// row expects.
const char* CheckName(TModbusAnswerCheck check) {
    switch (check) {
        case TModbusAnswerCheck::Data: return "Data";
        case TModbusAnswerCheck::Exception: return "Exception";
        case TModbusAnswerCheck::Rejected: return "Rejected";
    }
    return "?";
}

}  // namespace

// --- checksums and requests ------------------------------------------------------------------

TEST(ModbusChecksums, CRC16MatchesTheSerialLineCheckValues) {
    // With no bytes to process, the result is the starting value of the CRC register.
    EXPECT_EQ(ModbusCRC16({}), 0xFFFF);
    EXPECT_EQ(ModbusCRC16(TextBytes("123456789")), 0x4B37);
    // As a number the checksum is 0x0BC4; a frame sends the low byte first, so the same request
    // ends in C4 0B in the next test group.
    EXPECT_EQ(ModbusCRC16(Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x02}), 0x0BC4);
}

TEST(ModbusChecksums, LRCIsTheTwosComplementOfTheWrappingSum) {
    EXPECT_EQ(ModbusLRC({}), 0x00);
    // 01 + 03 + 02 sum to 0x06, and 0x100 - 0x06 is 0xFA.
    EXPECT_EQ(ModbusLRC(Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x02}), 0xFA);
    EXPECT_EQ(ModbusLRC(Bytes{0xFF, 0x02}), 0xFF);  // 0x101 wraps to 0x01
    // The sum 0x100 wraps to zero, and the complement of zero must stay zero in eight bits.
    EXPECT_EQ(ModbusLRC(Bytes{0x80, 0x80}), 0x00);
}

TEST(ModbusRequests, RTURequestCarriesItsCRCLowByteFirst) {
    EXPECT_EQ(BuildModbusRTURequest(1, 3, 0, 2), (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B}));
    const Bytes big = BuildModbusRTURequest(0xF7, 0x04, 0x1234, 0x007D);
    // The next line slices six bytes by iterator, so a shorter frame has to end the test here.
    ASSERT_EQ(big.size(), 8u);
    EXPECT_EQ(Bytes(big.begin(), big.begin() + 6), (Bytes{0xF7, 0x04, 0x12, 0x34, 0x00, 0x7D}));
    EXPECT_EQ(ModbusCRC16(big), 0);  // a frame with its own CRC appended checks to zero
}

TEST(ModbusRequests, ASCIIRequestIsSeventeenUpperCaseCharacters) {
    EXPECT_EQ(BuildModbusASCIIRequest(1, 3, 0, 2), ":010300000002FA\r\n");
    // The bytes AB 04 BE EF 00 CD add up to 0x329; the low byte 0x29 has the two's complement
    // 0xD7, written as the last two digits. Colon, twelve digits, two LRC digits and CR LF make
    // 17.
    const std::string text = BuildModbusASCIIRequest(0xAB, 0x04, 0xBEEF, 0x00CD);
    EXPECT_EQ(text.size(), 17u);
    EXPECT_EQ(text, ":AB04BEEF00CDD7\r\n");
}

TEST(ModbusRequests, TCPRequestHasTheMBAPHeaderAndLengthSix) {
    // The length field counts the bytes after itself: unit, function, two for the register and two
    // for the count, so it is 6 whatever quantity is asked for.
    EXPECT_EQ(BuildModbusTCPRequest(0, 0, 1, 3, 0x006B, 3),
              (Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x6B, 0x00, 0x03}));
    EXPECT_EQ(BuildModbusTCPRequest(0xABCD, 0x0102, 0xFF, 4, 0xFFFF, 0x7D),
              (Bytes{0xAB, 0xCD, 0x01, 0x02, 0x00, 0x06, 0xFF, 0x04, 0xFF, 0xFF, 0x00, 0x7D}));
}

// --- RTU answers -----------------------------------------------------------------------------

namespace {

// Slave, Function and Count are what the read asked for, not what Answer contains; the mismatch
// cases live from that difference. Data is the expected output vector: register bytes for Data,
// the single code for Exception, empty for Rejected.
struct TRTUCase {
    std::string Name;
    Bytes Answer;
    uint8_t Slave;
    uint8_t Function;
    uint16_t Count;
    TModbusAnswerCheck Check;
    Bytes Data;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// a dump of the struct.
void PrintTo(const TRTUCase& c, std::ostream* os) { *os << c.Name; }

const Bytes TwoRegisters{0x12, 0x34, 0xAB, 0xCD};

std::vector<TRTUCase> RTUCases() {
    const Bytes good = RTUFrame(ReadAnswerBody(1, 3, TwoRegisters));
    Bytes badCRC = good;
    // One flipped bit in the high CRC byte is enough: the body stays valid, so only the checksum
    // can cause the rejection.
    badCRC.back() ^= 0x01;
    // The expected data size is twice the count, so a byte count of 4 passes for two registers and
    // fails for three. An answer with another function code is taken as an exception and its third
    // byte as the code, which is why the function 4 answer yields its byte count 0x04. Zero
    // registers are consistent too: a byte count of 0 matches a count of 0 and gives Data with no
    // bytes.
    return {
        {"Good", good, 1, 3, 2, TModbusAnswerCheck::Data, TwoRegisters},
        {"IllegalAddressException", RTUFrame({0x01, 0x83, 0x02}), 1, 3, 2, TModbusAnswerCheck::Exception, {0x02}},
        {"OtherFunctionTakenAsException", RTUFrame(ReadAnswerBody(1, 4, TwoRegisters)), 1, 3, 2,
         TModbusAnswerCheck::Exception, {0x04}},
        {"WrongCRC", badCRC, 1, 3, 2, TModbusAnswerCheck::Rejected, {}},
        {"WrongSlave", RTUFrame(ReadAnswerBody(2, 3, TwoRegisters)), 1, 3, 2, TModbusAnswerCheck::Rejected, {}},
        {"ByteCountOfCoilRead", RTUFrame({0x01, 0x01, 0x01, 0x05}), 1, 1, 2, TModbusAnswerCheck::Rejected, {}},
        {"ByteCountBelowRequest", RTUFrame(ReadAnswerBody(1, 3, TwoRegisters)), 1, 3, 3,
         TModbusAnswerCheck::Rejected, {}},
        {"ByteCountBeyondFrame", RTUFrame({0x01, 0x03, 0x04, 0x12, 0x34}), 1, 3, 2, TModbusAnswerCheck::Rejected,
         {}},
        {"TrailingByte", Concat(good, {0x55}), 1, 3, 2, TModbusAnswerCheck::Rejected, {}},
        // The CRC of a frame and its low CRC byte is its high CRC byte: the check cannot see a 0.
        {"TrailingZeroPassesTheCRC", Concat(good, {0x00}), 1, 3, 2, TModbusAnswerCheck::Data, TwoRegisters},
        {"ThreeBytes", {0x01, 0x03, 0x04}, 1, 3, 2, TModbusAnswerCheck::Rejected, {}},
        {"ExceptionWithoutCode", RTUFrame({0x01, 0x83}), 1, 3, 2, TModbusAnswerCheck::Rejected, {}},
        {"CRCOnly", RTUFrame({}), 1, 3, 2, TModbusAnswerCheck::Rejected, {}},
        {"OneByte", {0x01}, 1, 3, 2, TModbusAnswerCheck::Rejected, {}},
        {"Empty", {}, 1, 3, 2, TModbusAnswerCheck::Rejected, {}},
        {"ZeroRegisters", RTUFrame({0x01, 0x03, 0x00}), 1, 3, 0, TModbusAnswerCheck::Data, {}},
    };
}

class RTUAnswer : public testing::TestWithParam<TRTUCase> {};

}  // namespace

TEST_P(RTUAnswer, IsCheckedAsTheReadExpects) {
    const auto& c = GetParam();
    Bytes data{0xEE};  // stale content must not survive
    EXPECT_STREQ(CheckName(CheckModbusRTUAnswer(c.Answer, c.Slave, c.Function, c.Count, data)), CheckName(c.Check));
    // Rejected rows expect an empty vector here, so the check has to clear the output on its
    // failure paths as well.
    EXPECT_EQ(data, c.Data);
}

// The row name becomes part of the test name, so GoogleTest needs it to be unique within the table
// and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Table, RTUAnswer, testing::ValuesIn(RTUCases()),
                         [](const auto& info) { return info.param.Name; });

TEST(RTUAnswerLength, IsKnownFromTheHeaderAlone) {
    // Zero means the length cannot be told yet. For a normal answer that lasts until the third
    // byte, the byte count, has arrived.
    EXPECT_EQ(ModbusRTUAnswerLength(Bytes{}, 3), 0u);
    EXPECT_EQ(ModbusRTUAnswerLength(Bytes{0x01}, 3), 0u);
    EXPECT_EQ(ModbusRTUAnswerLength(Bytes{0x01, 0x03}, 3), 0u);
    // A function byte other than the requested one announces an exception frame of fixed size:
    // slave, function, code and two CRC bytes. Two bytes are therefore enough to know the 5.
    EXPECT_EQ(ModbusRTUAnswerLength(Bytes{0x01, 0x83}, 3), 5u);
    // Slave, function and byte count, then 0x14 = 20 data bytes and two CRC bytes: 3 + 20 + 2 =
    // 25.
    EXPECT_EQ(ModbusRTUAnswerLength(Bytes{0x01, 0x03, 0x14}, 3), 25u);
    EXPECT_EQ(ModbusRTUAnswerLength(Bytes{0x01, 0x03, 0xFA}, 3), 255u);
    // The sum for 0xFF would be 3 + 255 + 2 = 260; the test expects the bound
    // ModbusRTUMaxAnswerSize.
    EXPECT_EQ(ModbusRTUAnswerLength(Bytes{0x01, 0x03, 0xFF}, 3), ModbusRTUMaxAnswerSize);
}

TEST(RTUAnswerLength, LongAnswerIsCompleteOnlyWithItsLastByte) {
    // 125 registers: more than two bytes arrive long before the frame is whole.
    const Bytes frame = RTUFrame(ReadAnswerBody(1, 3, TestRegisterBytes(0, 125)));
    ASSERT_EQ(frame.size(), 255u);
    // Tries the 255 proper prefixes, from empty to one byte short, since a serial read can stop
    // after any of them.
    for (size_t n = 0; n < frame.size(); ++n)
        EXPECT_FALSE(IsModbusRTUAnswerComplete(std::span(frame).first(n), 3)) << n;
    EXPECT_TRUE(IsModbusRTUAnswerComplete(frame, 3));
    EXPECT_TRUE(IsModbusRTUAnswerComplete(RTUFrame({0x01, 0x83, 0x02}), 3));
}

// --- ASCII answers ---------------------------------------------------------------------------

namespace {

// Complete and Check are the verdicts of two separate functions. A text can be complete as a line
// and still be rejected for its content; the rows that are not complete are expected to be
// rejected too.
struct TASCIICase {
    std::string Name;
    std::string Text;
    bool Complete;
    TModbusAnswerCheck Check;
    Bytes Data;
};
void PrintTo(const TASCIICase& c, std::ostream* os) { *os << c.Name; }

std::string AsString(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::vector<TASCIICase> ASCIICases() {
    const std::string good = AsString(ASCIIFrame(ReadAnswerBody(1, 3, TwoRegisters)));
    std::string badLRC = good;
    // The third character from the end is the last LRC digit, in front of CR LF. It is replaced by
    // another hex digit, here A by 0, so the line still counts as complete and only the checksum
    // is wrong.
    badLRC[badLRC.size() - 3] = badLRC[badLRC.size() - 3] == '0' ? '1' : '0';
    // Completeness covers the form alone: a colon first, hex digits, CR LF at the very end and no
    // fewer than the eight digits of an exception answer. Pairing is left to the check, so 15
    // digits are complete but rejected. ShortAfterLRC has a correct LRC, yet its byte count of 4
    // promises data that the text does not hold.
    return {
        {"Good", good, true, TModbusAnswerCheck::Data, TwoRegisters},
        {"LowerCaseHex", AsString(ASCIIFrame(ReadAnswerBody(1, 3, TwoRegisters), true)), true,
         TModbusAnswerCheck::Data, TwoRegisters},
        {"Exception", AsString(ASCIIFrame({0x01, 0x83, 0x02})), true, TModbusAnswerCheck::Exception, {0x02}},
        {"WrongLRC", badLRC, true, TModbusAnswerCheck::Rejected, {}},
        {"OddDigitCount", ":010304123ABCD00\r\n", true, TModbusAnswerCheck::Rejected, {}},
        {"WrongSlave", AsString(ASCIIFrame(ReadAnswerBody(9, 3, TwoRegisters))), true, TModbusAnswerCheck::Rejected,
         {}},
        {"ByteCountBelowRequest", AsString(ASCIIFrame(ReadAnswerBody(1, 3, {0x12, 0x34}))), true,
         TModbusAnswerCheck::Rejected, {}},
        {"ShortAfterLRC", AsString(ASCIIFrame({0x01, 0x03, 0x04})), true, TModbusAnswerCheck::Rejected, {}},
        {"SevenDigits", ":0183027\r\n", false, TModbusAnswerCheck::Rejected, {}},
        {"TextBeforeColon", "x" + good, false, TModbusAnswerCheck::Rejected, {}},
        {"NoLineFeed", good.substr(0, good.size() - 1), false, TModbusAnswerCheck::Rejected, {}},
        {"TextAfterLineFeed", good + "\n", false, TModbusAnswerCheck::Rejected, {}},
        {"NotHex", ":01830G7A\r\n", false, TModbusAnswerCheck::Rejected, {}},
        {"Empty", "", false, TModbusAnswerCheck::Rejected, {}},
    };
}

class ASCIIAnswer : public testing::TestWithParam<TASCIICase> {};

}  // namespace

TEST_P(ASCIIAnswer, IsCompleteAndCheckedAsTheReadExpects) {
    const auto& c = GetParam();
    EXPECT_EQ(IsModbusASCIIAnswerComplete(c.Text), c.Complete);
    Bytes data{0xEE};
    // Slave 1, function 3 and two registers are fixed for the whole table, so rows vary only the
    // text.
    EXPECT_STREQ(CheckName(CheckModbusASCIIAnswer(c.Text, 1, 3, 2, data)), CheckName(c.Check));
    EXPECT_EQ(data, c.Data);
}

INSTANTIATE_TEST_SUITE_P(Table, ASCIIAnswer, testing::ValuesIn(ASCIICases()),
                         [](const auto& info) { return info.param.Name; });

// --- TCP answers -----------------------------------------------------------------------------

namespace {

struct TTCPCase {
    std::string Name;
    Bytes Answer;
    TModbusTCPAnswerState State;  // with transaction 5
    TModbusAnswerCheck Check;     // unit 1, function 3
    Bytes Data;
};
void PrintTo(const TTCPCase& c, std::ostream* os) { *os << c.Name; }

const char* StateName(TModbusTCPAnswerState state) {
    switch (state) {
        case TModbusTCPAnswerState::Incomplete: return "Incomplete";
        case TModbusTCPAnswerState::Complete: return "Complete";
        case TModbusTCPAnswerState::Rejected: return "Rejected";
    }
    return "?";
}

std::vector<TTCPCase> TCPCases() {
    using S = TModbusTCPAnswerState;
    using C = TModbusAnswerCheck;
    const Bytes good = MBAPFrame(5, 0, ReadAnswerBody(1, 3, TwoRegisters));
    Bytes longLength = good;
    // Byte 4 is the high byte of the length field, so setting it adds 256 to the announced length
    // while the frame keeps its 13 bytes. The state must be Rejected, not Incomplete, or a reader
    // would wait for bytes that cannot belong to an answer.
    longLength[4] = 0x01;  // 0x010A: beyond any PDU
    // Framing looks at transaction, protocol and length; unit, function and byte count belong to
    // the check. That is why OtherUnit and LengthTwo are Complete but Rejected. The check takes no
    // register count, so one register passes as Data whatever was asked, and the caller has to
    // compare the size itself.
    return {
        {"Good", good, S::Complete, C::Data, TwoRegisters},
        {"IllegalAddressException", {0x00, 0x05, 0x00, 0x00, 0x00, 0x03, 0x01, 0x83, 0x02}, S::Complete, C::Exception,
         {0x02}},
        {"ProtocolOne", MBAPFrame(5, 1, ReadAnswerBody(1, 3, TwoRegisters)), S::Rejected, C::Rejected, {}},
        {"OtherTransaction", MBAPFrame(4, 0, ReadAnswerBody(1, 3, TwoRegisters)), S::Rejected, C::Rejected, {}},
        {"OtherUnit", MBAPFrame(5, 0, ReadAnswerBody(2, 3, TwoRegisters)), S::Complete, C::Rejected, {}},
        {"ShorterThanLength", Bytes(good.begin(), good.end() - 1), S::Incomplete, C::Rejected, {}},
        {"HeaderOnly", Bytes(good.begin(), good.begin() + 6), S::Incomplete, C::Rejected, {}},
        {"FiveBytes", Bytes(good.begin(), good.begin() + 5), S::Incomplete, C::Rejected, {}},
        {"LengthBeyondLargestPDU", longLength, S::Rejected, C::Rejected, {}},
        {"LengthTwo", MBAPFrame(5, 0, {0x01, 0x03}), S::Complete, C::Rejected, {}},
        {"ByteCountBeyondLength", MBAPFrame(5, 0, {0x01, 0x03, 0x06, 0x12, 0x34, 0xAB, 0xCD}), S::Complete,
         C::Rejected, {}},
        {"ByteCountNotComparedWithCount", MBAPFrame(5, 0, ReadAnswerBody(1, 3, {0x12, 0x34})), S::Complete, C::Data,
         {0x12, 0x34}},
        {"BytesAfterTheFrameIgnored", Concat(good, {0x00, 0x05}), S::Complete, C::Data, TwoRegisters},
        {"Empty", {}, S::Incomplete, C::Rejected, {}},
    };
}

class TCPAnswer : public testing::TestWithParam<TTCPCase> {};

}  // namespace

TEST_P(TCPAnswer, IsFramedAndCheckedAsTheReadExpects) {
    const auto& c = GetParam();
    EXPECT_STREQ(StateName(ModbusTCPAnswerState(c.Answer, 5)), StateName(c.State));
    Bytes data{0xEE};
    EXPECT_STREQ(CheckName(CheckModbusTCPAnswer(c.Answer, 5, 1, 3, data)), CheckName(c.Check));
    EXPECT_EQ(data, c.Data);
}

INSTANTIATE_TEST_SUITE_P(Table, TCPAnswer, testing::ValuesIn(TCPCases()),
                         [](const auto& info) { return info.param.Name; });

// --- arbitrary input -------------------------------------------------------------------------

TEST(ModbusAnswerParsers, ArbitraryBytesGiveBoundedResults) {
    // The fixed seed gives the same inputs on each run, so a failing round can be repeated.
    std::mt19937 random(20261214);
    // Declared outside the loop so that each parser call starts with the leftovers of the one
    // before and has to replace them.
    Bytes data;
    for (int round = 0; round < 20000; ++round) {
        Bytes input(random() % 300);
        // About a quarter of the bytes are drawn from 0 to 3, which makes plausible slaves,
        // functions and byte counts far more frequent than uniform bytes would.
        for (auto& b : input) b = static_cast<uint8_t>(random() % 4 == 0 ? random() % 4 : random());
        // Without a leading colon nearly every input would fail the ASCII parser at its first
        // character.
        if (!input.empty() && round % 3 == 0) input[0] = ':';
        const uint8_t function = static_cast<uint8_t>(random() % 5);
        // Counts run up to 129, past the 125 registers that one read can carry.
        const uint16_t count = static_cast<uint16_t>(random() % 130);

        // The expected slave is taken from the input itself, so a wrong slave cannot hide the
        // later checks. An empty input has no first byte and uses 0.
        const auto rtu = CheckModbusRTUAnswer(input, input.empty() ? 0 : input[0], function, count, data);
        EXPECT_LE(data.size(), ModbusMaxByteCount);
        if (rtu == TModbusAnswerCheck::Data) {
            EXPECT_EQ(data.size(), 2u * count);
        }
        if (rtu == TModbusAnswerCheck::Exception) {
            EXPECT_EQ(data.size(), 1u);
        }
        EXPECT_LE(ModbusRTUAnswerLength(input, function), ModbusRTUMaxAnswerSize);

        const std::string text(input.begin(), input.end());
        const auto ascii = CheckModbusASCIIAnswer(text, 1, function, count, data);
        if (ascii == TModbusAnswerCheck::Data) {
            EXPECT_EQ(data.size(), 2u * count);
        }
        if (ascii == TModbusAnswerCheck::Rejected) {
            EXPECT_TRUE(data.empty());
        }

        // The transaction is built from the first two input bytes, high byte first, so the
        // transaction comparison passes and the parser gets to the rest of the header.
        const uint16_t transaction = input.size() >= 2 ? static_cast<uint16_t>(input[0] << 8 | input[1]) : 0;
        const auto tcp = CheckModbusTCPAnswer(input, transaction, 1, function, data);
        EXPECT_LE(data.size(), ModbusMaxByteCount);
        if (tcp == TModbusAnswerCheck::Rejected) {
            EXPECT_TRUE(data.empty());
        }
    }
}
