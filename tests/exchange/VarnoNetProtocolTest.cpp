#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "exchange/udp/VarnoNetProtocolUnit.h"

namespace varno {
namespace {

using TBytes = std::vector<uint8_t>;

TEST(VarnoNetProtocol, RequestHeadIsLittleEndian) {
    EXPECT_EQ(VarnoNetRequest(0x00000400, 1024, 0x81), (TBytes{0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x81, 0x00}));
    const TBytes data{0xAA, 0xBB};
    EXPECT_EQ(VarnoNetRequest(0x12345678, 2, 2, data.data(), data.size()),
              (TBytes{0x78, 0x56, 0x34, 0x12, 0x02, 0x00, 0x02, 0x00, 0xAA, 0xBB}));
    EXPECT_EQ(VarnoNetRequest(0, 0, VarnoNetIdentificationCommand), (TBytes{0, 0, 0, 0, 0, 0, 0x8F, 0}));
    const TBytes request = VarnoNetRequest(0x0102, 300, 0x80);
    const auto head = ParseVarnoNetHead(request.data(), request.size());
    ASSERT_TRUE(head);
    EXPECT_EQ(head->MemoryAddress, 0x0102u);
    EXPECT_EQ(head->Length, 300);
    EXPECT_EQ(head->Command, 0x80);
    EXPECT_FALSE(ParseVarnoNetHead(request.data(), 7));
}

TEST(VarnoNetProtocol, OnlyAreasFIAndRHaveCodes) {
    EXPECT_EQ(VarnoNetAreaCode('R'), 0);
    EXPECT_EQ(VarnoNetAreaCode('F'), 1);
    EXPECT_EQ(VarnoNetAreaCode('I'), 2);
    for (char area : {'P', 'D', 'f', 'X', '\0'}) EXPECT_EQ(VarnoNetAreaCode(area), -1) << area;
}

struct TAnswerCase {
    const char* Name;
    TBytes Answer;
    bool Read;   // read answer of 3 bytes; otherwise a write answer
    bool Accepted;
};
void PrintTo(const TAnswerCase& c, std::ostream* os) { *os << c.Name; }

class VarnoNetAnswerTable : public testing::TestWithParam<TAnswerCase> {};

TEST_P(VarnoNetAnswerTable, Acceptance) {
    const TAnswerCase& c = GetParam();
    uint8_t out[3] = {0x55, 0x55, 0x55};
    if (c.Read) {
        EXPECT_EQ(ParseVarnoNetReadAnswer(c.Answer.data(), c.Answer.size(), out, 3), c.Accepted);
        if (c.Accepted) {
            EXPECT_EQ(TBytes(out, out + 3), TBytes(c.Answer.begin() + 4, c.Answer.begin() + 7));
        }
    } else {
        EXPECT_EQ(ParseVarnoNetWriteAnswer(c.Answer.data(), c.Answer.size()), c.Accepted);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, VarnoNetAnswerTable,
    testing::Values(TAnswerCase{"ReadExactlyCountPlus4", {0, 9, 9, 9, 1, 2, 3}, true, true},
                    TAnswerCase{"ReadLongerIsTaken", {0, 0, 0, 0, 1, 2, 3, 4, 5}, true, true},
                    TAnswerCase{"ReadCountPlus3Fails", {0, 0, 0, 0, 1, 2}, true, false},
                    TAnswerCase{"ReadNonZeroStatus", {1, 0, 0, 0, 1, 2, 3}, true, false},
                    TAnswerCase{"ReadEmpty", {}, true, false},
                    TAnswerCase{"WriteFourBytes", {0, 0, 0, 0}, false, true},
                    TAnswerCase{"WriteThreeBytes", {0, 0, 0}, false, false},
                    TAnswerCase{"WriteRefused", {2, 0, 0, 0}, false, false}),
    [](const auto& info) { return std::string(info.param.Name); });

TBytes CommandAnswer(uint8_t status, uint16_t m, size_t dataBytes) {
    TBytes answer{status, 0, 0, 0, uint8_t(m), uint8_t(m >> 8), 0, 0};
    for (size_t i = 0; i < dataBytes; ++i) answer.push_back(uint8_t('a' + i % 26));
    return answer;
}

TEST(VarnoNetProtocol, UDPCommandAnswerNeedsItsDataAndAtMost1024) {
    uint8_t out[8] = {};
    uint16_t m = 99;
    const TBytes ok = CommandAnswer(0, 5, 5);
    ASSERT_TRUE(ParseUDPCommandAnswer(ok.data(), ok.size(), out, sizeof out, m));
    EXPECT_EQ(m, 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), "abcde");

    // A length that claims more than arrived is not taken from beyond the datagram.
    const TBytes claimsMore = CommandAnswer(0, 20, 5);
    EXPECT_FALSE(ParseUDPCommandAnswer(claimsMore.data(), claimsMore.size(), out, sizeof out, m));
    const TBytes tooLong = CommandAnswer(0, 1025, 1025);
    EXPECT_FALSE(ParseUDPCommandAnswer(tooLong.data(), tooLong.size(), nullptr, 0, m));
    const TBytes limit = CommandAnswer(0, 1024, 1024);
    EXPECT_TRUE(ParseUDPCommandAnswer(limit.data(), limit.size(), out, sizeof out, m));
    EXPECT_EQ(m, 1024);  // only 8 bytes were copied: the buffer's capacity
    const TBytes refused = CommandAnswer(3, 0, 0);
    EXPECT_FALSE(ParseUDPCommandAnswer(refused.data(), refused.size(), nullptr, 0, m));
    // A status-only answer of four bytes is a command without answer data.
    const TBytes statusOnly{0, 0, 0, 0};
    ASSERT_TRUE(ParseUDPCommandAnswer(statusOnly.data(), statusOnly.size(), nullptr, 0, m));
    EXPECT_EQ(m, 0);
    const TBytes three{0, 0, 0};
    EXPECT_FALSE(ParseUDPCommandAnswer(three.data(), three.size(), nullptr, 0, m));
}

TEST(VarnoNetProtocol, WiFiCommandAnswerNeedsSixBytesAndItsData) {
    uint8_t out[4] = {};
    uint16_t m = 0;
    const TBytes ok = CommandAnswer(0, 3, 3);
    ASSERT_TRUE(ParseWiFiCommandAnswer(ok.data(), ok.size(), out, sizeof out, m));
    EXPECT_EQ(m, 3);
    const TBytes partial = CommandAnswer(0, 4, 3);
    EXPECT_FALSE(ParseWiFiCommandAnswer(partial.data(), partial.size(), out, sizeof out, m));
    const TBytes five{0, 0, 0, 0, 0};
    EXPECT_FALSE(ParseWiFiCommandAnswer(five.data(), five.size(), out, sizeof out, m));
    const TBytes big = CommandAnswer(0, 2000, 2000);
    ASSERT_TRUE(ParseWiFiCommandAnswer(big.data(), big.size(), out, sizeof out, m));
    EXPECT_EQ(m, 2000);
}

TEST(VarnoNetProtocol, IdentificationTextMakesNulsBlankAndStopsAt255) {
    const TBytes data{'M', 0, 'X', 0};
    EXPECT_EQ(VarnoNetIdentificationText(data.data(), data.size()), "M X ");
    const TBytes longer(400, 'z');
    EXPECT_EQ(VarnoNetIdentificationText(longer.data(), longer.size()).size(), 255u);
}

TBytes SearchAnswer(const std::string& data, uint8_t status = 0, uint16_t length = 0) {
    TBytes answer{status, 0, 0, 0, uint8_t(length), uint8_t(length >> 8), 0, 0};
    answer.insert(answer.end(), data.begin(), data.end());
    return answer;
}

struct TSearchCase {
    const char* Name;
    TBytes Datagram;
    std::optional<std::string> Expected;
};
void PrintTo(const TSearchCase& c, std::ostream* os) { *os << c.Name; }

class UDPSearchAnswerTable : public testing::TestWithParam<TSearchCase> {};

TEST_P(UDPSearchAnswerTable, Identification) {
    const TSearchCase& c = GetParam();
    EXPECT_EQ(ParseUDPSearchAnswer(c.Datagram.data(), c.Datagram.size()), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UDPSearchAnswerTable,
    testing::Values(
        TSearchCase{"ThreeStrings", SearchAnswer(std::string("A\0B\0C\0", 6)), "A B C"},
        TSearchCase{"OneString", SearchAnswer(std::string("Meter 12345678\0", 15)), "Meter 12345678"},
        TSearchCase{"NoNul", SearchAnswer("Meter"), ""},
        TSearchCase{"FourthStringIgnored", SearchAnswer(std::string("A\0B\0C\0D\0", 8)), "A B C"},
        TSearchCase{"UnterminatedTail", SearchAnswer(std::string("A\0tail", 6)), "A"},
        TSearchCase{"HeadOnly", SearchAnswer(""), ""},
        TSearchCase{"SixBytes", TBytes{0, 0, 0, 0, 0, 0}, ""},
        TSearchCase{"FiveBytes", TBytes{0, 0, 0, 0, 0}, std::nullopt},
        TSearchCase{"NonZeroStatus", SearchAnswer(std::string("A\0", 2), 1), std::nullopt},
        TSearchCase{"LengthBeyondDatagramPlus8", SearchAnswer(std::string("A\0", 2), 0, 19), std::nullopt},
        TSearchCase{"LengthAtDatagramPlus8", SearchAnswer(std::string("A\0", 2), 0, 18), "A"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace varno
