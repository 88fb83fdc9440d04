// The acknowledgement flows, CONNACK's session handling and the checks on every received packet,
// driven with byte tables through a client that records what it would send.
#include <gtest/gtest.h>

#include <ostream>

#include "core/StringsUnit.h"
#include "tests/mqtt/MQTTTestClient.h"

namespace varno {
namespace {

using test::TBytes;
using test::TDiagnosticsRecorder;
using test::TRecordingClient;

// Plays the broker's part by hand: incoming packets are handed to a recording client, and what it
// would send is read back as bytes. The fixture starts each test with an accepted CONNACK. A
// typical test queues work, flushes it, reads the identifier out of the sent packet and answers
// with an acknowledgement that carries the same identifier. Pending counts, extracted publications
// and diagnostics then show the state the exchange left behind. The tables feed malformed packets,
// and the last tests exhaust the packet identifiers and the receive limit.
TBytes Publish(uint8_t firstByte, const std::string& topic, uint16_t id, const std::string& payload) {
    TBytes body{uint8_t(topic.size() >> 8), uint8_t(topic.size())};
    body.insert(body.end(), topic.begin(), topic.end());
    if (((firstByte >> 1) & 3) != 0) {
        body.push_back(uint8_t(id >> 8));
        body.push_back(uint8_t(id));
    }
    body.insert(body.end(), payload.begin(), payload.end());
    TBytes packet{firstByte};
    const TBytes length = EncodeRemainingLength(uint32_t(body.size()));
    packet.insert(packet.end(), length.begin(), length.end());
    packet.insert(packet.end(), body.begin(), body.end());
    return packet;
}

// Builds any packet whose body is just an identifier, high byte first. The tests use it both for
// what the broker sends and for what the client is expected to send.
TBytes Ack(uint8_t firstByte, uint16_t id) {
    return {firstByte, 0x02, uint8_t(id >> 8), uint8_t(id)};
}

uint16_t IdentifierOf(const TBytes& packet) {
    TMQTTFixedHeader header = ReadFixedHeader(packet.data(), packet.size());
    size_t pos = header.HeaderSize;
    // In a PUBLISH the topic stands before the identifier, so it is read only to move pos past it.
    // A QoS 0 PUBLISH has no identifier and must not be passed here.
    if (header.PacketType == mqttPUBLISH) ReadMQTTString(packet.data(), packet.size(), pos);
    return ReadWord(packet.data(), packet.size(), pos);
}

// Returns the exception text, or an empty string when nothing was thrown, so a comparison with an
// expected text fails in that case too.
std::string ViolationOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

class SessionTest : public testing::Test {
protected:
    void SetUp() override {
        client = TRecordingClient::Make(true, diagnostics.Procedure());
        // The first argument is the session present flag, the second the return code. With 0 and 0
        // the broker accepts and reports no kept session.
        client->Connack(0, 0);
    }
    // Sends what the users queued and returns the packets.
    std::vector<TBytes> Flush() {
        // Runs one sending pass. TakeSent also empties the record, so the next call returns only
        // newer packets.
        client->SendQueuedWork();
        return client->TakeSent();
    }

    // Declared before client so that it is destroyed after it: the client was given a procedure of
    // this recorder.
    TDiagnosticsRecorder diagnostics;
    std::shared_ptr<TRecordingClient> client;
};

TEST_F(SessionTest, AcceptedConnackConnects) {
    EXPECT_TRUE(client->MQTTConnected());
    EXPECT_EQ(client->MQTTConnackReturnCode(), 0);
    EXPECT_EQ(diagnostics.Count("CONNACK received(Connection accepted)", true), 1);
}

// The broker may grant less than was asked. The client must store the granted QoS and use that one
// when it subscribes again.
TEST_F(SessionTest, SubackGrantsLowerQoSWhichIsRequestedAgainAfterReconnection) {
    client->Subscribe("VARNO/+/full", 2);
    const auto sent = Flush();
    ASSERT_EQ(sent.size(), 1u);
    const uint16_t id = IdentifierOf(sent[0]);
    EXPECT_EQ(sent[0], BuildSubscribePacket(id, {{"VARNO/+/full", 2}}));
    EXPECT_EQ(diagnostics.Count(Format("Sending SUBSCRIBE #%d...", id), true), 1);

    // The length 3 covers the identifier and one return code; the code 0x01 grants QoS 1 where 2
    // was requested.
    client->Receive({0x90, 0x03, uint8_t(id >> 8), uint8_t(id), 0x01});
    EXPECT_EQ(client->AcknowledgedSubscriptions(), (std::vector<TMQTTSubscription>{{"VARNO/+/full", 1}}));
    EXPECT_EQ(diagnostics.Count(Format("SUBACK received #%d", id), true), 1);

    client->Connack(0, 0);  // a new connection: the broker kept nothing
    const auto again = Flush();
    ASSERT_EQ(again.size(), 1u);
    // The expected packet is built with the identifier found in the sent one, so this compares
    // filter and QoS only. The next check requires the identifier to be new.
    EXPECT_EQ(again[0], BuildSubscribePacket(IdentifierOf(again[0]), {{"VARNO/+/full", 1}}));
    EXPECT_NE(IdentifierOf(again[0]), id);
}

TEST_F(SessionTest, AllQueuedSubscriptionsGoInOnePacketAndRefusedOnesAreDropped) {
    client->Subscribe("a", 0);
    client->Subscribe("b", 1);
    client->Subscribe("c", 2);
    const auto sent = Flush();
    ASSERT_EQ(sent.size(), 1u);
    const uint16_t id = IdentifierOf(sent[0]);
    // The codes answer the filters in the order in which they were sent: a gets QoS 0, b is
    // refused with 0x80 and c gets QoS 2.
    client->Receive({0x90, 0x05, uint8_t(id >> 8), uint8_t(id), 0x00, 0x80, 0x02});
    EXPECT_EQ(client->AcknowledgedSubscriptions(), (std::vector<TMQTTSubscription>{{"a", 0}, {"c", 2}}));
    // The refused filter must not stay behind as waiting work, or the client would ask for it
    // again.
    EXPECT_TRUE(client->NothingPending());
}

// The filter stays in the acknowledged list until the UNSUBACK arrives, so the exchange has to be
// completed before the list is checked.
TEST_F(SessionTest, UnsubackForgetsTheSubscription) {
    client->Subscribe("a/#", 1);
    uint16_t id = IdentifierOf(Flush()[0]);
    client->Receive({0x90, 0x03, uint8_t(id >> 8), uint8_t(id), 0x01});
    client->Unsubscribe("a/#");
    const auto sent = Flush();
    ASSERT_EQ(sent.size(), 1u);
    id = IdentifierOf(sent[0]);
    EXPECT_EQ(sent[0], BuildUnsubscribePacket(id, {{"a/#", 255}}));
    client->Receive(Ack(0xB0, id));
    EXPECT_TRUE(client->AcknowledgedSubscriptions().empty());
    EXPECT_EQ(diagnostics.Count(Format("UNSUBACK received #%d", id), true), 1);
    EXPECT_TRUE(client->NothingPending());
}

// A QoS 2 publication is held back under its identifier and released to the user by PUBREL. A
// repetition before that gets another PUBREC but adds no second copy.
TEST_F(SessionTest, IncomingQoS2IsDeliveredOnceWhenPubrelArrives) {
    client->Receive(Publish(0x34, "VARNO/1/full", 5, "doc"));
    EXPECT_EQ(client->TakeSent(), (std::vector<TBytes>{Ack(0x50, 5)}));
    EXPECT_EQ(client->PeekPublications("#"), 0);
    // 0x3C is the earlier first byte 0x34 with the duplicate flag 0x08 added.
    client->Receive(Publish(0x3C, "VARNO/1/full", 5, "doc"));  // repeated, DUP set
    EXPECT_EQ(client->TakeSent(), (std::vector<TBytes>{Ack(0x50, 5)}));
    EXPECT_EQ(client->PeekPublications("#"), 0);
    // PUBREL delivers the message, is answered with PUBCOMP and frees the identifier, as the
    // pending count at the end confirms.
    client->Receive(Ack(0x62, 5));
    EXPECT_EQ(client->TakeSent(), (std::vector<TBytes>{Ack(0x70, 5)}));
    EXPECT_EQ(client->PeekPublications("VARNO/+/full"), 1);
    const auto got = client->ExtractPublications("VARNO/+/full");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].PayloadAsString(), "doc");
    EXPECT_EQ(got[0].QoS, 2);
    EXPECT_EQ(diagnostics.Count("PUBLISH received #5", true), 2);
    EXPECT_EQ(diagnostics.Count("Sending PUBREC #5...", true), 2);
    // This one text has no English version.
    EXPECT_EQ(diagnostics.Count("Получен PUBREL #5", true), 1);
    EXPECT_EQ(diagnostics.Count("Sending PUBCOMP #5...", true), 1);
    EXPECT_EQ(client->PendingIncomingCount(), 0u);
}

// At QoS 1 nothing is remembered about the identifier, so a repeated packet is acknowledged and
// delivered again. Users of QoS 1 have to expect duplicates.
TEST_F(SessionTest, IncomingQoS1IsAcknowledgedAndDeliveredEachTime) {
    client->Receive(Publish(0x32, "t", 9, "x"));
    client->Receive(Publish(0x3A, "t", 9, "x"));
    EXPECT_EQ(client->TakeSent(), (std::vector<TBytes>{Ack(0x40, 9), Ack(0x40, 9)}));
    EXPECT_EQ(client->ExtractPublications("t").size(), 2u);
    EXPECT_EQ(diagnostics.Count("Sending PUBACK #9...", true), 2);
}

TEST_F(SessionTest, ExtractReturnsOldestFirstAndRetainedSeparately) {
    client->Receive(Publish(0x30, "a/1", 0, "first"));
    client->Receive(Publish(0x30, "b", 0, "other"));
    client->Receive(Publish(0x31, "a/2", 0, "second-retained"));
    client->Receive(Publish(0x30, "a/3", 0, "third"));
    // The count covers a/1, a/2 and a/3, the retained one included, and takes nothing out.
    EXPECT_EQ(client->PeekPublications("a/+"), 3);
    // Removes only the retained match; the two ordinary ones stay for the next call and keep their
    // order of arrival.
    const auto retained = client->ExtractRetainedPublications("a/#");
    ASSERT_EQ(retained.size(), 1u);
    EXPECT_EQ(retained[0].PayloadAsString(), "second-retained");
    EXPECT_TRUE(retained[0].Retain);
    const auto got = client->ExtractPublications("a/+");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].PayloadAsString(), "first");
    EXPECT_EQ(got[1].PayloadAsString(), "third");
    EXPECT_TRUE(client->ExtractPublications("a/+").empty());
    // Only the publication to "b", which neither filter matched, is left.
    EXPECT_EQ(client->PeekPublications("#"), 1);
    EXPECT_EQ(diagnostics.Count("PUBLISH received", true), 4);
}

TEST_F(SessionTest, OutgoingQoS1AndQoS2Flows) {
    client->Publish("t/1", StringToUTF8Bytes("one"), 1, false);
    client->Publish("t/2", StringToUTF8Bytes("two"), 2, true);
    client->Publish("t/0", StringToUTF8Bytes("zero"), 0, false);
    const auto sent = Flush();
    ASSERT_EQ(sent.size(), 3u);
    const uint16_t id1 = IdentifierOf(sent[0]);
    const uint16_t id2 = IdentifierOf(sent[1]);
    EXPECT_EQ(sent[0][0], 0x32);
    // 0x35 is 0x30 with 4 for QoS 2 and 1 for the retain flag.
    EXPECT_EQ(sent[1][0], 0x35);
    EXPECT_EQ(sent[2][0], 0x30);
    // Three packets were sent, but the QoS 0 one expects no answer and is not tracked.
    EXPECT_EQ(client->PendingOutgoingCount(), 2u);
    EXPECT_EQ(diagnostics.Count("Sending PUBLISH...", true), 1);
    EXPECT_EQ(diagnostics.Count(Format("Sending PUBLISH #%d...", id2), true), 1);

    // PUBACK completes the QoS 1 publication. PUBREC only moves the QoS 2 one on to its second
    // half, so one entry remains until PUBCOMP.
    client->Receive(Ack(0x40, id1));
    client->Receive(Ack(0x50, id2));
    EXPECT_EQ(client->TakeSent(), (std::vector<TBytes>{Ack(0x62, id2)}));
    EXPECT_EQ(client->PendingOutgoingCount(), 1u);
    client->Receive(Ack(0x70, id2));
    EXPECT_EQ(client->PendingOutgoingCount(), 0u);
    EXPECT_TRUE(client->NothingPending());
    EXPECT_EQ(diagnostics.Count(Format("PUBACK received #%d", id1), true), 1);
    EXPECT_EQ(diagnostics.Count(Format("PUBREC received #%d", id2), true), 1);
    EXPECT_EQ(diagnostics.Count(Format("Sending PUBREL #%d...", id2), true), 1);
    EXPECT_EQ(diagnostics.Count(Format("PUBCOMP received #%d", id2), true), 1);
}

// Without a kept session the broker knows nothing of the old exchange, so the publication goes out
// as a new one.
TEST_F(SessionTest, ANewConnectionSendsUnacknowledgedPublicationsAgain) {
    client->Publish("t", StringToUTF8Bytes("x"), 1, false);
    const uint16_t first = IdentifierOf(Flush()[0]);
    client->Connack(0, 0);
    const auto again = Flush();
    ASSERT_EQ(again.size(), 1u);
    // The first byte has no duplicate flag, and the identifier below differs from the first.
    EXPECT_EQ(again[0][0], 0x32);
    EXPECT_NE(IdentifierOf(again[0]), first);
    // The entry is replaced and not doubled: one publication is pending before and after the
    // reconnection.
    EXPECT_EQ(client->PendingOutgoingCount(), 1u);
}

// With a kept session both sides remember the exchange, so each publication continues from the
// step it had reached, under its old identifier.
TEST(SessionResume, AKeptSessionResendsWithDuplicateFlagAndSameIdentifiers) {
    auto client = TRecordingClient::Make(false);
    client->Connack(0, 0);
    client->Publish("t/1", StringToUTF8Bytes("1"), 1, false);
    client->Publish("t/2", StringToUTF8Bytes("2"), 2, false);
    client->Subscribe("s", 1);
    client->SendQueuedWork();
    auto sent = client->TakeSent();
    ASSERT_EQ(sent.size(), 3u);
    // The subscription was queued last but is sent first, ahead of the publications.
    const uint16_t subscribeId = IdentifierOf(sent[0]);
    const uint16_t id1 = IdentifierOf(sent[1]);
    const uint16_t id2 = IdentifierOf(sent[2]);
    // Takes the second publication past PUBREC. The PUBREL sent in reply is thrown away below, so
    // that only the packets of the resumption are looked at.
    client->Receive(Ack(0x50, id2));
    client->TakeSent();

    client->Connack(1, 0);  // session present
    // There is no SendQueuedWork call in between: the resending is done while the CONNACK is
    // handled.
    sent = client->TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0][0], 0x3A);  // DUP + QoS 1
    EXPECT_EQ(IdentifierOf(sent[0]), id1);
    // The broker has already confirmed this message with PUBREC, so PUBREL is repeated and not the
    // PUBLISH.
    EXPECT_EQ(sent[1], Ack(0x62, id2));
    client->SendQueuedWork();
    sent = client->TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0], 0x82);
    // The unanswered subscription is not resumed like a publication but queued again, so it goes
    // out in the next pass with a new identifier.
    EXPECT_NE(IdentifierOf(sent[0]), subscribeId);
}

// Return code 2 still raises the error, but by then the client has replaced its identifier, so a
// later attempt does not offer the refused one again.
TEST(SessionConnack, RejectedClientIdentifierIsReplaced) {
    auto client = TRecordingClient::Make();
    const std::string before = client->MQTTClientID();
    EXPECT_EQ(ViolationOf([&] { client->Connack(0, 2); }),
              "MQTT Connection Rejected: Connection rejected for rejected client ID");
    EXPECT_NE(client->MQTTClientID(), before);
    EXPECT_EQ(client->MQTTConnackReturnCode(), 2);
    EXPECT_FALSE(client->MQTTConnected());
}

struct TConnackCase {
    const char* Name;
    // The whole packet as received, so that a case can also spoil the flags and the length.
    TBytes Packet;
    const char* Error;
};
void PrintTo(const TConnackCase& c, std::ostream* os) {
    *os << c.Name;
}

class ConnackChecks : public testing::TestWithParam<TConnackCase> {};

TEST_P(ConnackChecks, RefuseTheConnection) {
    // The clean session asked for here matters to the last case of the table: a session present
    // flag of 1 is a violation only then, while a client that keeps its session accepts it.
    auto client = TRecordingClient::Make(true);
    const TBytes& p = GetParam().Packet;
    try {
        client->ConnackBytes(p);
        FAIL() << "accepted";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), GetParam().Error);
    }
    EXPECT_FALSE(client->MQTTConnected());
}

// Each case spoils one field of the valid packet 0x20 0x02 0x00 0x00: the flags in the first byte,
// the length, the acknowledge flags or the return code. An unknown code is shown as a number in
// the text.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnackChecks,
    testing::Values(
        TConnackCase{"ReservedFlags", {0x21, 0x02, 0x00, 0x00}, "Invalid CONNACK Reserved Field"},
        TConnackCase{"RemainingSize", {0x20, 0x03, 0x00, 0x00}, "Invalid CONNACK Remaining Size"},
        TConnackCase{"BadCredentials",
                     {0x20, 0x02, 0x00, 0x04},
                     "MQTT Connection Rejected: Connection rejected for bad username or password"},
        TConnackCase{"UnknownCode",
                     {0x20, 0x02, 0x00, 0x09},
                     "MQTT Connection Rejected: Unknown MQTT-broker error code: 9"},
        TConnackCase{"AcknowledgeFlags", {0x20, 0x02, 0x02, 0x00}, "Invalid CONNACK Acknowledge Flags"},
        TConnackCase{"SessionPresentForCleanSession", {0x20, 0x02, 0x01, 0x00}, "MQTT-3.2.2-1 Violation"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Received bytes that break a rule; each must raise its own text and leave nothing buffered.
struct TBadPacketCase {
    const char* Name;
    TBytes Bytes;
    const char* Error;
};
void PrintTo(const TBadPacketCase& c, std::ostream* os) {
    *os << c.Name;
}

// Builds on SessionTest, so the client is connected but has nothing in flight. That is why
// identifier 1 is unknown in the cases below.
class BadPackets : public SessionTest, public testing::WithParamInterface<TBadPacketCase> {};

TEST_P(BadPackets, RaiseTheirViolation) {
    // A case that raises nothing gives an empty text and fails here as well.
    EXPECT_EQ(ViolationOf([&] { client->Receive(GetParam().Bytes); }), GetParam().Error);
    // The buffer was dropped with the packet: a good packet is handled at once afterwards.
    client->Receive(Publish(0x30, "ok", 0, "fine"));
    EXPECT_EQ(client->PeekPublications("ok"), 1);
}

// The length bytes give 1 + 0 + 0 + 8 * 128^3 = 16777217. No body follows, so the refusal must
// come from the header alone.
const TBytes kOversizedPublishHeader{0x30, 0x81, 0x80, 0x80, 0x08};  // 16 MiB + 1, header only

// Most cases break one rule; those with two faults fix which check speaks first. A PUBACK with an
// oversized length is judged by its own flags and size rules, before the general limit and without
// waiting for its body. The topic and identifier cases announce more than their packet holds and
// must stop at its Remaining Length.
INSTANTIATE_TEST_SUITE_P(
    Table, BadPackets,
    testing::Values(
        TBadPacketCase{"PubackSize", {0x40, 0x03, 0x00, 0x01, 0x00}, "Invalid PUBACK Remaining Size"},
        TBadPacketCase{"PubackFlags", {0x41, 0x02, 0x00, 0x01}, "Invalid PUBACK Reserved Field"},
        TBadPacketCase{"PubackUnknown", {0x40, 0x02, 0x00, 0x01}, "PUBACK Packet Identifier Unknown"},
        TBadPacketCase{"PubrecFlags", {0x58, 0x02, 0x00, 0x01}, "Invalid PUBREC Reserved"},
        TBadPacketCase{"PubrecSize", {0x50, 0x00}, "Invalid PUBREC Remaining Size"},
        TBadPacketCase{"PubrecUnknown", {0x50, 0x02, 0x00, 0x01}, "PUBREC Packet Identifier Unknown"},
        TBadPacketCase{"PubrelFlags", {0x60, 0x02, 0x00, 0x01}, "MQTT-3.6.1-1 Violation"},
        TBadPacketCase{"PubrelSize", {0x62, 0x01, 0x00}, "Invalid PUBREL Remaining Size"},
        TBadPacketCase{"PubrelUnknown", {0x62, 0x02, 0x00, 0x01}, "PUBREL Packet Identifier Unknown"},
        TBadPacketCase{"PubcompFlags", {0x71, 0x02, 0x00, 0x01}, "Invalid PUBCOMP Reserved Field"},
        TBadPacketCase{"PubcompSize", {0x70, 0x04, 0x00, 0x01, 0x00, 0x00}, "Invalid PUBCOMP Remaining Size"},
        TBadPacketCase{"PubcompUnknown", {0x70, 0x02, 0x00, 0x01}, "PUBCOMP Packet Identifier Unknown"},
        TBadPacketCase{"SubackFlags", {0x91, 0x03, 0x00, 0x01, 0x00}, "Invalid SUBACK Reserved Field"},
        TBadPacketCase{"SubackUnknown", {0x90, 0x03, 0x00, 0x01, 0x00}, "SUBACK Packet Identifier Unknown"},
        TBadPacketCase{
            "SubackTooShort", {0x90, 0x01, 0x00}, "Malformed Packet: a field runs past the Remaining Length"},
        TBadPacketCase{"UnsubackFlags", {0xB2, 0x02, 0x00, 0x01}, "Invalid UNSUBACK Reserved Field"},
        TBadPacketCase{"UnsubackSize", {0xB0, 0x03, 0x00, 0x01, 0x00}, "Invalid UNSUBACK Remaining Size"},
        TBadPacketCase{"UnsubackUnknown", {0xB0, 0x02, 0x00, 0x01}, "UNSUBACK Packet Identifier Unknown"},
        TBadPacketCase{"PingrespSize", {0xD0, 0x01, 0x00}, "Invalid PINGRESP Remaining Size"},
        TBadPacketCase{"PingrespFlags", {0xD1, 0x00}, "Invalid PINGRESP Reserved Field"},
        // Flags are judged before the length.
        TBadPacketCase{"PubackFlagsAndSize", {0x41, 0x03, 0x00, 0x01, 0x00}, "Invalid PUBACK Reserved Field"},
        TBadPacketCase{"PubackFlagsNoIdentifier", {0x42, 0x00}, "Invalid PUBACK Reserved Field"},
        TBadPacketCase{"PubrecFlagsAndSize", {0x51, 0x00}, "Invalid PUBREC Reserved"},
        TBadPacketCase{"PubrelFlagsAndSize", {0x60, 0x01, 0x00}, "MQTT-3.6.1-1 Violation"},
        TBadPacketCase{"PubcompFlagsAndSize", {0x71, 0x04, 0x00, 0x01, 0x00, 0x00}, "Invalid PUBCOMP Reserved Field"},
        TBadPacketCase{"UnsubackFlagsAndSize", {0xB1, 0x03, 0x00, 0x01, 0x00}, "Invalid UNSUBACK Reserved Field"},
        TBadPacketCase{"PingrespFlagsAndSize", {0xD1, 0x01, 0x00}, "Invalid PINGRESP Reserved Field"},
        TBadPacketCase{"PubackHugeSizeAndFlags", {0x41, 0x81, 0x80, 0x80, 0x08}, "Invalid PUBACK Reserved Field"},
        TBadPacketCase{"PubackHugeSize", {0x40, 0x81, 0x80, 0x80, 0x08}, "Invalid PUBACK Remaining Size"},
        TBadPacketCase{"ConnackOutOfTurn", {0x20, 0x02, 0x00, 0x00}, "Invalid MQTT Command Received: 2"},
        TBadPacketCase{"ClientOnlyType", {0xC0, 0x00}, "Invalid MQTT Command Received: 12"},
        TBadPacketCase{"ReservedType", {0xF0, 0x00}, "Invalid MQTT Command Received: 15"},
        TBadPacketCase{"PublishQoS3", {0x36, 0x05, 0x00, 0x01, 't', 0x00, 0x01}, "MQTT-3.3.1-4 Violation"},
        TBadPacketCase{"PublishQoS0Duplicate", {0x38, 0x03, 0x00, 0x01, 't'}, "MQTT-3.3.1-2 Violation"},
        TBadPacketCase{"PublishWildcardTopic", {0x30, 0x03, 0x00, 0x01, '#'}, "MQTT-3.3.2-2 Violation"},
        TBadPacketCase{"PublishEmptyTopic", {0x30, 0x02, 0x00, 0x00}, "MQTT-4.7.3-1 Violation"},
        TBadPacketCase{"PublishTopicPastEnd",
                       {0x30, 0x03, 0x00, 0x09, 't', 0x30, 0x03, 0x00, 0x01, 'u'},
                       "Malformed Packet: a field runs past the Remaining Length"},
        TBadPacketCase{"PublishIdentifierPastEnd",
                       {0x32, 0x04, 0x00, 0x01, 't', 0x00},
                       "Malformed Packet: a field runs past the Remaining Length"},
        TBadPacketCase{"PublishTooLarge", kOversizedPublishHeader,
                       "Remaining Size 16777217 Exceeds Limit 16777216"},
        TBadPacketCase{"FiveLengthBytes", {0x30, 0xFF, 0xFF, 0xFF, 0xFF}, "Remainig Size Length > 4"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The received-packet diagnostic comes before any check of the packet.
TEST_F(SessionTest, AcknowledgementDiagnosticPrecedesItsChecks) {
    // Drops the texts recorded while the fixture connected, so only those of the two packets below
    // are counted.
    diagnostics.Clear();
    // The packet has the wrong size, yet its identifier 7 must already have been reported when the
    // error is raised.
    EXPECT_EQ(ViolationOf([&] { client->Receive({0x40, 0x03, 0x00, 0x07, 0x00}); }), "Invalid PUBACK Remaining Size");
    EXPECT_EQ(diagnostics.Count("PUBACK received #7"), 1);
    EXPECT_EQ(ViolationOf([&] { client->Receive({0xB0, 0x03, 0x00, 0x08, 0x00}); }),
              "Invalid UNSUBACK Remaining Size");
    EXPECT_EQ(diagnostics.Count("UNSUBACK received #8"), 1);
}

TEST_F(SessionTest, SubackCodesBeyondTheBatchOrUnknownCodesAreViolations) {
    client->Subscribe("a", 1);
    uint16_t id = IdentifierOf(Flush()[0]);
    EXPECT_EQ(ViolationOf([&] {
                  // One filter was sent, but two return codes come back, so the second has no
                  // subscription to belong to.
                  client->Receive({0x90, 0x04, uint8_t(id >> 8), uint8_t(id), 0x01, 0x01});
              }),
              "MQTT-3.9.3-1 Violation");
    client->Subscribe("b", 1);
    id = IdentifierOf(Flush()[0]);
    EXPECT_EQ(ViolationOf([&] {
                  // A return code can be 0, 1, 2 or 0x80 for a refusal; 0x03 is none of these.
                  client->Receive({0x90, 0x03, uint8_t(id >> 8), uint8_t(id), 0x03});
              }),
              "MQTT-3.9.3-2 Violation");
}

// The stream may be cut anywhere, even inside a header. The client has to collect bytes until a
// packet is complete and must not deliver a part of it.
TEST_F(SessionTest, PacketsSplitAcrossReadsAreCompletedFirst) {
    const TBytes first = Publish(0x30, "a", 0, "payload-1");
    // 300 payload bytes push the remaining length above 127, so the two-byte length is split
    // between reads too.
    const TBytes second = Publish(0x30, "a", 0, std::string(300, 'z'));
    TBytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    for (size_t i = 0; i < both.size(); ++i) {
        client->Receive({both[i]});
        // The first packet has 14 bytes: 2 of header, 3 for the topic and 9 of payload. Nothing
        // may appear for i from 0 to 12, and the byte at i = 13 completes it.
        if (i + 1 < first.size()) {
            ASSERT_EQ(client->PeekPublications("a"), 0) << i;
        }
    }
    const auto got = client->ExtractPublications("a");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].PayloadAsString(), "payload-1");
    EXPECT_EQ(got[1].Payload.size(), 300u);
}

TEST_F(SessionTest, AfterAllIdentifiersTheCounterStartsAgainAtOne) {
    // QoS 0 packets carry no identifier, but each still advances the counter. 65535 of them
    // therefore run through the whole range without leaving anything in flight.
    for (int i = 0; i < 65535; ++i) client->Publish("t", {}, 0, false);
    EXPECT_EQ(Flush().size(), 65535u);
    client->Subscribe("s", 0);
    const auto sent = Flush();
    ASSERT_EQ(sent.size(), 1u);
    // The counter goes from 65535 to 1 and leaves out 0, which MQTT does not allow as a packet
    // identifier.
    EXPECT_EQ(IdentifierOf(sent[0]), 1);
}

// Identifier 1 stays in use because its PUBACK never comes. The 65534 QoS 0 packets use up 2 to
// 65535, so the counter returns to 1, has to pass over it and gives 2.
TEST_F(SessionTest, IdentifiersStillInFlightAreSkipped) {
    client->Publish("t", {}, 1, false);
    EXPECT_EQ(IdentifierOf(Flush()[0]), 1);
    for (int i = 0; i < 65534; ++i) client->Publish("t", {}, 0, false);
    Flush();
    client->Subscribe("s", 0);
    EXPECT_EQ(IdentifierOf(Flush()[0]), 2);
}

TEST_F(SessionTest, WhenEveryIdentifierIsInFlightTheRestWaitsForTheNextPass) {
    // One publication more than there are identifiers, and each of them keeps its own until it is
    // acknowledged.
    for (int i = 0; i < 65536; ++i) client->Publish("t", {}, 1, false);
    EXPECT_EQ(Flush().size(), 65535u);
    EXPECT_EQ(client->PendingOutgoingCount(), 65535u);
    // With no identifier free, a pass must end without sending and keep the last publication
    // queued.
    EXPECT_TRUE(Flush().empty());
    // The acknowledgement frees 700, the only free number, so the search has to go through the
    // range until it finds it.
    client->Receive(Ack(0x40, 700));
    const auto sent = Flush();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(IdentifierOf(sent[0]), 700);
}

TEST_F(SessionTest, UntakenPublicationsAreBoundedKeepingTheNewest) {
    // The limit is ten times what one publication counts for: 1000 payload bytes, 1 byte of topic
    // and a fixed 64. Exactly ten fit.
    client->SetMaxAcceptedBytes(10 * (1000 + 64 + 1));
    for (int i = 0; i < 25; ++i)
        client->Receive(Publish(0x30, "t", 0, Format("%02d", i) + std::string(998, 'x')));
    const auto got = client->ExtractPublications("t");
    // Of the 25 received, numbered 00 to 24, the oldest 15 give way, so 15 to 24 remain in their
    // order.
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(got.front().PayloadAsString().substr(0, 2), "15");
    EXPECT_EQ(got.back().PayloadAsString().substr(0, 2), "24");
    // Fifteen publications were dropped, but the user gets a single warning and not one for each.
    EXPECT_EQ(diagnostics.CountLevel(TMQTTClient::TDiagnosticLevel::Warning), 1);
}

}  // namespace
}  // namespace varno
