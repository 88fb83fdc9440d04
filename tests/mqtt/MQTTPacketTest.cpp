// The wire format: remaining lengths, fixed headers, strings and the packets the client writes.
#include <gtest/gtest.h>

#include <ostream>

#include "exchange/mqtt/MQTTPacketUnit.h"
#include "tests/mqtt/MQTTTestSupport.h"

namespace varno {
namespace {

using test::TBytes;

// Checks the packet functions as plain conversions, without a client or a network. Builders are
// compared with byte sequences written out by hand, and readers get complete, cut and overlong
// input. A reader either returns the value, asks for more bytes or throws EMQTTProtocolViolation,
// and the tests fix which of these applies. Tables cover the remaining length and the CONNECT
// flags, where the neighbouring values matter most.
TBytes Concat(TBytes a, const TBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Copies the bytes without a length prefix, so the caller has to write the two length bytes
// itself.
TBytes Ascii(const std::string& text) {
    return TBytes(text.begin(), text.end());
}

struct TLengthCase {
    const char* Name;
    uint32_t Value;
    TBytes Encoded;
};
void PrintTo(const TLengthCase& c, std::ostream* os) {
    *os << c.Name;
}

class RemainingLength : public testing::TestWithParam<TLengthCase> {};

// Each length byte carries seven bits, lowest group first, and its top bit says that another byte
// follows. So 128 becomes 0x80 0x01, which reads back as 0 + 1 * 128.
TEST_P(RemainingLength, EncodesAndDecodesBackToTheSameValue) {
    const TLengthCase& c = GetParam();
    EXPECT_EQ(EncodeRemainingLength(c.Value), c.Encoded);
    // Only the header is supplied, without the announced body; TryReadFixedHeader must succeed all
    // the same. 0x30 holds packet type 3 in its upper four bits.
    TBytes packet = Concat({0x30}, c.Encoded);
    TMQTTFixedHeader header;
    ASSERT_TRUE(TryReadFixedHeader(packet.data(), packet.size(), header));
    EXPECT_EQ(header.PacketType, 3);
    EXPECT_EQ(header.RemainingLength, c.Value);
    EXPECT_EQ(header.HeaderSize, 1 + c.Encoded.size());
}

// The values sit on both sides of the points where the encoding grows, 127 to 128 and 16383 to
// 16384, and end at 128^4 - 1 = 268435455.
INSTANTIATE_TEST_SUITE_P(Table, RemainingLength,
                         testing::Values(TLengthCase{"Zero", 0, {0x00}},
                                         TLengthCase{"OneByteMax", 127, {0x7F}},
                                         TLengthCase{"TwoBytesMin", 128, {0x80, 0x01}},
                                         TLengthCase{"TwoBytesMax", 16383, {0xFF, 0x7F}},
                                         TLengthCase{"ThreeBytesMin", 16384, {0x80, 0x80, 0x01}},
                                         TLengthCase{"FourBytesMax", 268435455, {0xFF, 0xFF, 0xFF, 0x7F}}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(RemainingLengthLimits, AValueNeedingAFifthByteIsRefusedBothWays) {
    try {
        // This is 128^4, the first value that four groups of seven bits cannot hold.
        EncodeRemainingLength(268435456);
        FAIL() << "no exception";
    } catch (const EMQTTProtocolViolation& e) {
        EXPECT_STREQ(e.what(), "Remaining Size Length > 4");
    }
    // The fourth length byte, 0xFF, still has its continuation bit set, and that is what breaks
    // the limit.
    const TBytes packet{0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
    TMQTTFixedHeader header;
    try {
        TryReadFixedHeader(packet.data(), packet.size(), header);
        FAIL() << "no exception";
    } catch (const EMQTTProtocolViolation& e) {
        EXPECT_STREQ(e.what(), "Remainig Size Length > 4");
    }
    // The fourth byte alone tells: no fifth byte is waited for.
    EXPECT_THROW(TryReadFixedHeader(packet.data(), 5, header), EMQTTProtocolViolation);
}

// TryReadFixedHeader returns false while the length may still continue, so that a caller can wait
// for more data. ReadFixedHeader treats the same bytes as an error.
TEST(RemainingLengthLimits, AnIncompleteHeaderAsksForMoreBytes) {
    const TBytes packet{0x30, 0x80, 0x80};
    TMQTTFixedHeader header;
    EXPECT_FALSE(TryReadFixedHeader(packet.data(), 0, header));
    EXPECT_FALSE(TryReadFixedHeader(packet.data(), 1, header));
    EXPECT_FALSE(TryReadFixedHeader(packet.data(), 3, header));
    EXPECT_THROW(ReadFixedHeader(packet.data(), 3), EMQTTProtocolViolation);
    // A whole packet is required where a handler reads one.
    const TBytes cut{0x30, 0x02, 0x00};
    // The header is complete and announces two bytes, but only one follows it.
    EXPECT_THROW(ReadFixedHeader(cut.data(), cut.size()), EMQTTProtocolViolation);
}

TEST(MQTTStrings, AreLengthPrefixedAndBoundedByTheirPacket) {
    EXPECT_EQ(EncodeMQTTString("a/b"), (TBytes{0x00, 0x03, 'a', '/', 'b'}));
    EXPECT_EQ(EncodeMQTTString(""), (TBytes{0x00, 0x00}));
    // The prefix counts bytes and not characters: this single letter takes two bytes in UTF-8.
    EXPECT_EQ(EncodeMQTTString("ж"), (TBytes{0x00, 0x02, 0xD0, 0xB6}));
    // A two-byte prefix can express at most 65535. The longest string therefore encodes to 2 +
    // 65535 = 65537 bytes.
    EXPECT_THROW(EncodeMQTTString(std::string(65536, 'x')), EMQTTProtocolViolation);
    EXPECT_EQ(EncodeMQTTString(std::string(65535, 'x')).size(), 65537u);

    // Both readers advance pos past what they read: to 5 after the string and to 7 after the word.
    // The next read finds no bytes left and throws.
    const TBytes data{0x00, 0x03, 'a', '/', 'b', 0x12, 0x34};
    size_t pos = 0;
    EXPECT_EQ(ReadMQTTString(data.data(), data.size(), pos), "a/b");
    EXPECT_EQ(ReadWord(data.data(), data.size(), pos), 0x1234);
    EXPECT_EQ(pos, data.size());
    EXPECT_THROW(ReadWord(data.data(), data.size(), pos), EMQTTProtocolViolation);
    pos = 0;
    // The prefix announces 3 bytes, so 5 are needed in all, but the reader is told that there are
    // only 4.
    EXPECT_THROW(ReadMQTTString(data.data(), 4, pos), EMQTTProtocolViolation);
    EXPECT_EQ(WordToBytes(0xABCD), (TBytes{0xAB, 0xCD}));
}

TEST(ConnectPacket, WithoutCredentialsIsTheDocumentedByteSequence) {
    const std::string id = "Kiv0011223344556677";
    // The remaining length 0x1F is 31: 10 bytes from the protocol name to the keep-alive, 2 bytes
    // of identifier length and 19 of identifier. The keep-alive 60 appears as 0x00 0x3C.
    const TBytes expected =
        Concat({0x10, 0x1F, 0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04, 0x02, 0x00, 0x3C, 0x00, 0x13}, Ascii(id));
    EXPECT_EQ(BuildConnectPacket(id, "", "", true, 60), expected);
}

struct TConnectFlagsCase {
    const char* Name;
    const char* User;
    const char* Password;
    bool Clean;
    // The user name sets 0x80, the password 0x40 and a clean session 0x02, so all three together
    // give 0xC2.
    uint8_t Flags;
    TBytes Tail;
};
void PrintTo(const TConnectFlagsCase& c, std::ostream* os) {
    *os << c.Name;
}

class ConnectFlags : public testing::TestWithParam<TConnectFlagsCase> {};

TEST_P(ConnectFlags, CarryOnlyTheCredentialsThatAreSent) {
    const auto& c = GetParam();
    const TBytes packet = BuildConnectPacket("Kiv0011223344556677", c.User, c.Password, c.Clean, 60);
    ASSERT_GT(packet.size(), 10u);
    // The flags follow 2 header bytes, 6 bytes of protocol name with its length and 1 byte of
    // protocol level.
    EXPECT_EQ(packet[9], c.Flags);
    // The credentials start after 14 bytes up to the identifier's text and the 19 bytes of the
    // identifier itself.
    const TBytes tail(packet.begin() + 14 + 19, packet.end());
    EXPECT_EQ(tail, c.Tail);
    // Holds only while the remaining length fits into one byte, that is, up to 127.
    EXPECT_EQ(packet[1], packet.size() - 2);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectFlags,
    testing::Values(
        TConnectFlagsCase{"UserOnly", "kiv", "", true, 0x82, {0x00, 0x03, 'k', 'i', 'v'}},
        TConnectFlagsCase{
            "UserAndPassword", "kiv", "pw", true, 0xC2, {0x00, 0x03, 'k', 'i', 'v', 0x00, 0x02, 'p', 'w'}},
        TConnectFlagsCase{"PasswordWithoutUserIsNotSent", "", "pw", true, 0x02, {}},
        TConnectFlagsCase{"KeptSession", "", "", false, 0x00, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(PublishPacket, QoS1WithIdentifierAndRetainFlag) {
    TMQTTPublication p;
    p.TopicName = "a/b";
    p.Payload = {0x01, 0x02, 0x03};
    p.QoS = 1;
    // 0x32 is type 3 with QoS 1 in bits 1 and 2. The length 0x0A is 2 + 3 for the topic, 2 for the
    // identifier and 3 for the payload.
    const TBytes expected{0x32, 0x0A, 0x00, 0x03, 'a', '/', 'b', 0x00, 0x05, 0x01, 0x02, 0x03};
    EXPECT_EQ(BuildPublishPacket(p, 5), expected);
    p.Retain = true;
    EXPECT_EQ(BuildPublishPacket(p, 5)[0], 0x33);
    p.QoS = 2;
    p.Duplicate = true;
    p.Retain = false;
    // The duplicate flag adds 8 and QoS 2 adds 4 to 0x30, which gives 0x3C.
    EXPECT_EQ(BuildPublishPacket(p, 5)[0], 0x3C);
}

TEST(PublishPacket, QoS0CarriesNoIdentifier) {
    TMQTTPublication p;
    p.TopicName = "t";
    p.Payload = TMQTTPublication::EncodeUTF8String("hi");
    // The identifier 77 is passed in but must not appear: the length 5 covers only the topic with
    // its prefix and two payload bytes.
    EXPECT_EQ(BuildPublishPacket(p, 77), (TBytes{0x30, 0x05, 0x00, 0x01, 't', 'h', 'i'}));
    EXPECT_EQ(p.PayloadAsString(), "hi");
}

TEST(PublishPacket, ALargePayloadTakesAThreeByteLength) {
    TMQTTPublication p;
    p.TopicName = "t";
    p.Payload.assign(20000, 0xAA);
    const TBytes packet = BuildPublishPacket(p, 0);
    TMQTTFixedHeader header;
    ASSERT_TRUE(TryReadFixedHeader(packet.data(), packet.size(), header));
    EXPECT_EQ(header.HeaderSize, 4u);
    EXPECT_EQ(header.PacketSize(), packet.size());
    // The total of 20003 lies above 16383, so the length takes three bytes and the header four.
    EXPECT_EQ(header.RemainingLength, 2u + 1 + 20000);
}

TEST(OtherPackets, SubscribeUnsubscribeAcknowledgementsPingAndDisconnect) {
    // The length 12 is 2 for the identifier, 2 + 3 + 1 for the first filter and 2 + 1 + 1 for the
    // second. Each filter is followed by its requested QoS.
    EXPECT_EQ(BuildSubscribePacket(7, {{"a/#", 2}, {"b", 0}}),
              (TBytes{0x82, 0x0C, 0x00, 0x07, 0x00, 0x03, 'a', '/', '#', 0x02, 0x00, 0x01, 'b', 0x00}));
    // An UNSUBSCRIBE carries filters only, so the 255 stored as QoS must not be written.
    EXPECT_EQ(BuildUnsubscribePacket(8, {{"a/#", 255}}),
              (TBytes{0xA2, 0x07, 0x00, 0x08, 0x00, 0x03, 'a', '/', '#'}));
    EXPECT_EQ(BuildAckPacket(mqttPUBACK, 0, 0x0102), (TBytes{0x40, 0x02, 0x01, 0x02}));
    EXPECT_EQ(BuildAckPacket(mqttPUBREC, 0, 9), (TBytes{0x50, 0x02, 0x00, 0x09}));
    // PUBREL is the one acknowledgement here with flags; the 2 goes into the low half of the first
    // byte and gives 0x62.
    EXPECT_EQ(BuildAckPacket(mqttPUBREL, 2, 9), (TBytes{0x62, 0x02, 0x00, 0x09}));
    EXPECT_EQ(BuildAckPacket(mqttPUBCOMP, 0, 9), (TBytes{0x70, 0x02, 0x00, 0x09}));
    EXPECT_EQ(BuildPingreqPacket(), (TBytes{0xC0, 0x00}));
    EXPECT_EQ(BuildDisconnectPacket(), (TBytes{0xE0, 0x00}));
}

}  // namespace
}  // namespace varno
