// The worker thread against a scripted broker: exact bytes on the wire, refused and silent
// brokers, broken connections, the keep-alive, the retry rhythm, sharing and ending clients.
#include <gtest/gtest.h>

#include <ostream>

#include "core/StringsUnit.h"
#include "tests/mqtt/MQTTEnvironment.h"
#include "tests/mqtt/MQTTTestSupport.h"

namespace varno {
namespace {

using test::TBytes;
using test::TDiagnosticsRecorder;
using test::TFakeBroker;
using Level = TMQTTClient::TDiagnosticLevel;

// Runs real clients against a scripted broker on the loopback address; each test plays the
// broker's side by hand, accepting, reading CONNECT, answering with CONNACK and then exchanging
// packets. The client works on its own thread, so tests wait for a condition with a time limit
// before they check what the worker did. The diagnostics recorder serves both as a signal to wait
// for and as the record to compare. A client created with false as first argument connects by
// itself, one created with true waits for Start or StartInTestMode. The lifetime and registry
// tests count threads, entries and users instead of bytes.
const TBytes kConnackAccepted{0x20, 0x02, 0x00, 0x00};
const TBytes kDisconnect{0xE0, 0x00};

TBytes Ascii(const std::string& text) {
    return TBytes(text.begin(), text.end());
}

TBytes Concat(std::initializer_list<TBytes> parts) {
    TBytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A client on the scripted broker, connected and past CONNACK.
struct TConnected {
    // Plays the broker's side of the handshake and returns once the client has seen CONNACK, so a
    // test can send packets at once. It throws on failure because gtest's ASSERT macros cannot be
    // used in a constructor; gtest reports the exception as a failed test.
    explicit TConnected(TFakeBroker& broker, const std::string& user = "", const std::string& password = "") {
        client = TMQTTClient::Create(false, "127.0.0.1", broker.Port(), false, user, password, true,
                                     diagnostics.Procedure());
        if (!broker.Accept(3000)) throw std::runtime_error("no connection");
        connect = broker.ReadPacket(3000);
        broker.Send(kConnackAccepted);
        if (!test::WaitUntil([&] { return client->MQTTConnected(); }, 3000))
            throw std::runtime_error("no CONNACK");
    }
    // Declared before client, so it is destroyed after it: the recorder still exists while the
    // client goes away and its worker reports the last steps.
    TDiagnosticsRecorder diagnostics;
    std::shared_ptr<TMQTTClient> client;
    TBytes connect;
};

struct TConnectCase {
    const char* Name;
    const char* User;
    const char* Password;
    // The connect flags byte expected in the packet for this choice of credentials.
    uint8_t Flags;
};
void PrintTo(const TConnectCase& c, std::ostream* os) {
    *os << c.Name;
}

class ConnectOnTheWire : public testing::TestWithParam<TConnectCase> {};

TEST_P(ConnectOnTheWire, IsByteExact) {
    const auto& c = GetParam();
    TFakeBroker broker;
    auto client = TMQTTClient::Create(false, "127.0.0.1", broker.Port(), false, c.User, c.Password, true, {});
    ASSERT_TRUE(broker.Accept(3000));
    const TBytes packet = broker.ReadPacket(3000);
    // The identifier differs from client to client, so it is read from the client and the expected
    // packet is built around it.
    const std::string id = client->MQTTClientID();
    const std::string user = c.User;
    const std::string password = c.Password;
    TBytes payload = Concat({{0x00, uint8_t(id.size())}, Ascii(id)});
    if (!user.empty()) payload = Concat({payload, {0x00, uint8_t(user.size())}, Ascii(user)});
    // A password is sent only together with a user name. Each field has a two-byte length in
    // front, whose high byte is zero for these short texts.
    if (!user.empty() && !password.empty())
        payload = Concat({payload, {0x00, uint8_t(password.size())}, Ascii(password)});
    // The protocol name with its length, protocol level 4, the flags, and the keep-alive of 60
    // seconds as 0x00 0x3C.
    const TBytes variable{0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04, c.Flags, 0x00, 0x3C};
    // One length byte is enough while the rest stays below 128 bytes. Without credentials it is 10
    // + 2 + 19 = 31; "kiv" adds 5 and "s3cret" adds 8, which gives 44.
    const TBytes expected = Concat({{0x10, uint8_t(variable.size() + payload.size())}, variable, payload});
    EXPECT_EQ(packet, expected);
}

// 0x02 is the clean-session flag, 0x80 announces a user name and 0x40 a password: 0x02 + 0x80 =
// 0x82, and with the password 0xC2.
INSTANTIATE_TEST_SUITE_P(Table, ConnectOnTheWire,
                         testing::Values(TConnectCase{"NoCredentials", "", "", 0x02},
                                         TConnectCase{"UserOnly", "kiv", "", 0x82},
                                         TConnectCase{"UserAndPassword", "kiv", "s3cret", 0xC2}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Worker, ConnectsSendsQueuedWorkAndReportsEveryStep) {
    TFakeBroker broker;
    TDiagnosticsRecorder diagnostics;
    // Created without starting, so that both requests below are already queued when the connection
    // comes up and must go out in the order they were made.
    auto client =
        TMQTTClient::Create(true, "127.0.0.1", broker.Port(), false, "", "", true, diagnostics.Procedure());
    client->Subscribe("VARNO/+/full", 2);
    client->Publish("VARNO/00000001/full", StringToUTF8Bytes("{}"), 0, true);
    client->Start();
    ASSERT_TRUE(broker.Accept(3000));
    ASSERT_EQ(broker.ReadPacket(3000)[0], 0x10);
    // CONNACK in two pieces: the client waits for all four bytes.
    broker.Send({0x20, 0x02});
    // The pause lets the first half arrive alone; without it both halves could reach the client in
    // a single read and the waiting would not be exercised.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    broker.Send({0x00, 0x00});
    const TBytes subscribe = broker.ReadPacket(3000);
    ASSERT_FALSE(subscribe.empty());
    // The client picks the packet identifier, so it is taken from bytes 2 and 3, high byte first
    // (0x01 0x02 gives 258), and the packet is rebuilt with it. Every other byte is thereby
    // compared exactly.
    EXPECT_EQ(subscribe,
              BuildSubscribePacket(uint16_t((subscribe[2] << 8) | subscribe[3]), {{"VARNO/+/full", 2}}));
    const TBytes publish = broker.ReadPacket(3000);
    // 0x31 is PUBLISH with QoS 0 and the retain flag. The topic has 19 bytes (0x13), so the length
    // is 2 + 19 + 2 = 23 (0x17); QoS 0 carries no packet identifier.
    EXPECT_EQ(publish, (Concat({{0x31, 0x17, 0x00, 0x13}, Ascii("VARNO/00000001/full"), Ascii("{}")})));
    // SUBACK has to repeat the identifier of the SUBSCRIBE, since an unknown one makes the client
    // close the connection. The last byte is the granted QoS.
    broker.Send({0x90, 0x03, subscribe[2], subscribe[3], 0x02});
    broker.Send({0x30, 0x05, 0x00, 0x01, 'x', 'h', 'i'});
    // The publication was sent after the SUBACK on the same connection, so once it is there the
    // SUBACK has been handled too.
    ASSERT_TRUE(test::WaitUntil([&] { return client->PeekPublications("x") == 1; }, 3000));
    EXPECT_TRUE(client->TCPConnected());
    // Dropping the last reference ends the worker, which says goodbye with DISCONNECT. The texts
    // below are compared without waiting, so they match only if the worker's last report was made
    // before reset returned.
    client.reset();
    EXPECT_EQ(broker.ReadPacket(3000), kDisconnect);
    const std::vector<std::string> expected{
        "Resolving host IP-address...",
        "Establishing a TCP-connection...",
        "TCP-connection established",
        "Connecting to MQTT-broker...",
        "CONNACK received(Connection accepted)",
        Format("Sending SUBSCRIBE #%d...", (subscribe[2] << 8) | subscribe[3]),
        "Sending PUBLISH...",
        Format("SUBACK received #%d", (subscribe[2] << 8) | subscribe[3]),
        "PUBLISH received",
        "Disconnecting from MQTT-broker...",
        "Closing TCP-connection...",
        "TCP-connection closed"};
    EXPECT_EQ(diagnostics.Texts(), expected);
    EXPECT_EQ(diagnostics.CountLevel(Level::Error), 0);
}

TEST(Worker, RejectedConnectionInTestModeReportsTheCodeAndEnds) {
    TFakeBroker broker;
    TDiagnosticsRecorder diagnostics;
    // The recorder's procedure is needed to create the client, but it has to ask that client for
    // its code. The pointer is therefore filled in afterwards, before the worker starts and can
    // report anything.
    std::atomic<TMQTTClient*> watched{nullptr};
    auto client = TMQTTClient::Create(true, "127.0.0.1", broker.Port(), false, "kiv", "wrong", true,
                                      diagnostics.Procedure(&watched));
    watched = client.get();
    client->StartInTestMode();
    ASSERT_TRUE(broker.Accept(3000));
    broker.ReadPacket(3000);
    broker.Send({0x20, 0x02, 0x00, 0x04});
    ASSERT_TRUE(test::WaitUntil([&] { return client->Finished(); }, 3000));
    const auto entries = diagnostics.Entries();
    auto at =
        std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.Level == Level::Error; });
    ASSERT_NE(at, entries.end());
    EXPECT_EQ(at->Text, "MQTT Connection Rejected: Connection rejected for bad username or password");
    // The code must already be set when the error is reported. It is back to 255 once the
    // connection has ended, as checked below, so the recorded entry is the place to see the 4.
    EXPECT_EQ(at->ConnackCode, 4);
    ASSERT_NE(at, entries.begin());
    EXPECT_EQ((at - 1)->Text, "CONNACK received(Connection rejected for bad username or password)");
    EXPECT_EQ(diagnostics.CountLevel(Level::Error), 1);
    EXPECT_EQ(client->MQTTConnackReturnCode(), 255);
    EXPECT_FALSE(client->MQTTConnected());
    EXPECT_TRUE(broker.WaitClientClosed(3000));
}

TEST(Worker, RejectedConnectionOutsideTestModeIsRetriedWithANewIdentifierWhenTheIdWasRefused) {
    TFakeBroker broker;
    TDiagnosticsRecorder diagnostics;
    auto client =
        TMQTTClient::Create(false, "127.0.0.1", broker.Port(), false, "", "", true, diagnostics.Procedure());
    ASSERT_TRUE(broker.Accept(3000));
    const TBytes first = broker.ReadPacket(3000);
    // Return code 2 refuses the client identifier, so repeating the same one would be refused
    // again.
    broker.Send({0x20, 0x02, 0x00, 0x02});
    ASSERT_TRUE(broker.Accept(3000));
    const TBytes second = broker.ReadPacket(3000);
    ASSERT_EQ(first.size(), second.size());
    EXPECT_NE(first, second);
    // Without credentials the identifier is the last field of CONNECT, so the final 19 bytes are
    // compared with the identifier the client now reports. Its fixed length is also why both
    // packets have the same size.
    EXPECT_EQ(TBytes(second.end() - 19, second.end()), Ascii(client->MQTTClientID()));
    EXPECT_EQ(diagnostics.Count("MQTT Connection Rejected: Connection rejected for rejected client ID"), 1);
}

TEST(Worker, ABrokerThatNeverAnswersConnectIsLeftAndTriedAgain) {
    // Only the CONNACK wait is changed, to 300 ms, so the silent broker is given up quickly. The
    // scope is set before the client is created and lasts to the end of the test.
    test::TTimingsScope timings([] {
        auto t = test::QuickTimings();
        t.ConnackTimeoutMs = 300;
        return t;
    }());
    TFakeBroker broker;
    TDiagnosticsRecorder diagnostics;
    auto client =
        TMQTTClient::Create(false, "127.0.0.1", broker.Port(), false, "", "", true, diagnostics.Procedure());
    ASSERT_TRUE(broker.Accept(3000));
    const TBytes first = broker.ReadPacket(3000);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0], 0x10);
    EXPECT_TRUE(broker.WaitClientClosed(3000));
    EXPECT_TRUE(diagnostics.WaitFor("No CONNACK Received", 3000));
    // On a loaded machine the 300 ms of a later connection may run out too before the answer
    // arrives: answer every new connection until one holds (each wait bounded).
    for (int attempt = 0; attempt < 10 && !client->MQTTConnected(); ++attempt) {
        ASSERT_TRUE(broker.Accept(5000));
        const TBytes connect = broker.ReadPacket(3000);
        // Empty means that no whole packet came or the client had already given up this
        // connection, so the next one is tried.
        if (connect.empty()) continue;
        EXPECT_EQ(connect[0], 0x10);
        broker.Send(kConnackAccepted);
        // The result is not checked here; the loop condition looks at the same state and ends the
        // attempts.
        test::WaitUntil([&] { return client->MQTTConnected(); }, 2000);
    }
    EXPECT_TRUE(client->MQTTConnected());
}

TEST(Worker, EndingAClientInterruptsItsWaitForConnack) {
    test::TTimingsScope timings(TMQTTClient::TTimings{});  // 10 s for CONNACK
    TFakeBroker broker;
    TDiagnosticsRecorder diagnostics;
    auto client =
        TMQTTClient::Create(false, "127.0.0.1", broker.Port(), false, "", "", true, diagnostics.Procedure());
    ASSERT_TRUE(broker.Accept(3000));
    ASSERT_FALSE(broker.ReadPacket(3000).empty());
    const int64_t started = test::SteadyNowMs();
    client.reset();
    // With the default wait of 10 s still running, ending in under a second shows that the wait
    // was cut short. A client ended on purpose must not report an error either.
    EXPECT_LT(test::SteadyNowMs() - started, 1000);
    EXPECT_EQ(diagnostics.CountLevel(Level::Error), 0);
}

TEST(Worker, AConnectionResetMidPacketIsReportedAndReconnected) {
    TFakeBroker broker;
    TConnected c(broker);
    // The length 0x0A is 2 + 1 + 7, so the whole packet has 12 bytes. The first five hold the
    // header and the topic; the payload is missing entirely.
    const TBytes publish = Concat({{0x30, 0x0A, 0x00, 0x01}, Ascii("t"), Ascii("payload")});
    broker.Send(TBytes(publish.begin(), publish.begin() + 5));
    // Gives the client time to read the fragment, because a reset may discard bytes that still
    // wait in the receive buffer.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    broker.ResetClient();
    ASSERT_TRUE(c.diagnostics.WaitFor("Connection reset by peer", 3000));
    ASSERT_TRUE(broker.Accept(3000));
    ASSERT_EQ(broker.ReadPacket(3000)[0], 0x10);
    broker.Send(kConnackAccepted);
    // Nothing of the cut packet survives into the new connection.
    broker.Send(Concat({{0x30, 0x04, 0x00, 0x01}, Ascii("t"), Ascii("z")}));
    ASSERT_TRUE(test::WaitUntil([&] { return c.client->PeekPublications("t") == 1; }, 3000));
    EXPECT_EQ(c.client->ExtractPublications("t")[0].PayloadAsString(), "z");
}

TEST(Worker, ALargePublicationWithinTheLimitArrivesWhole) {
    TFakeBroker broker;
    TConnected c(broker);
    TMQTTPublication big;
    big.TopicName = "big";
    // 3 MiB is below the limit of 16777216 bytes and large enough to need all four length bytes
    // and many reads from the socket.
    big.Payload.resize(3 * 1024 * 1024);
    // The bytes differ from their neighbours and repeat after 256, for example 9 * 31 = 279
    // becomes 23, so lost or shifted pieces show up in the comparison.
    for (size_t i = 0; i < big.Payload.size(); ++i) big.Payload[i] = uint8_t(i * 31);
    broker.Send(BuildPublishPacket(big, 0));
    ASSERT_TRUE(test::WaitUntil([&] { return c.client->PeekPublications("big") == 1; }, 5000));
    EXPECT_EQ(c.client->ExtractPublications("big")[0].Payload, big.Payload);
    EXPECT_TRUE(c.client->MQTTConnected());
}

struct TBrokenInputCase {
    const char* Name;
    TBytes Bytes;
    // Part of the reported text is enough, as the recorder looks for it inside its entries.
    const char* Error;
};
void PrintTo(const TBrokenInputCase& c, std::ostream* os) {
    *os << c.Name;
}

class BrokenInput : public testing::TestWithParam<TBrokenInputCase> {};

TEST_P(BrokenInput, IsReportedTheConnectionClosedWithDisconnectAndOpenedAgain) {
    TFakeBroker broker;
    TConnected c(broker);
    broker.Send(GetParam().Bytes);
    // The DISCONNECT is read before the close is checked: the client must still send it on the
    // connection whose input it rejects. After that it has to come back by itself with a new
    // CONNECT.
    EXPECT_EQ(broker.ReadPacket(3000), kDisconnect);
    EXPECT_TRUE(broker.WaitClientClosed(3000));
    EXPECT_TRUE(c.diagnostics.WaitFor(GetParam().Error, 3000));
    ASSERT_TRUE(broker.Accept(3000));
    EXPECT_EQ(broker.ReadPacket(3000)[0], 0x10);
}

// The packet type is the upper half of the first byte, so 0xF0 gives 15. 0xFF 0xFF 0xFF 0x7F
// encodes 268435455, the largest MQTT length; with 0xFF as fourth byte the length would go on into
// a fifth. The truncated packet announces a topic of 5 bytes, but its length of 2 is used up by
// the topic's own length field.
INSTANTIATE_TEST_SUITE_P(
    Table, BrokenInput,
    testing::Values(
        TBrokenInputCase{"UnknownType", {0xF0, 0x00}, "Invalid MQTT Command Received: 15"},
        TBrokenInputCase{"UnknownSuback", {0x90, 0x03, 0x12, 0x34, 0x00}, "SUBACK Packet Identifier Unknown"},
        // Only the header of a huge packet is sent: the client must not wait for the rest.
        TBrokenInputCase{"HugePublish", {0x30, 0xFF, 0xFF, 0xFF, 0x7F}, "Exceeds Limit 16777216"},
        TBrokenInputCase{
            "LengthOfFiveBytes", {0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, "Remainig Size Length > 4"},
        TBrokenInputCase{"TruncatedTopic", {0x30, 0x02, 0x00, 0x05}, "Malformed Packet"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Worker, KeepAliveSendsPingreqAfterMoreThanTheIntervalOfSilence) {
    test::TAtomicClock clock(1700000000000);
    // Installed before the client exists, so its worker reads this clock from the start. The clock
    // and the restoring object are declared before the client and thus outlive it; the other way
    // round, the worker could read a clock that is gone.
    SetClock(&clock);
    struct TRestore {
        ~TRestore() { SetClock(nullptr); }
    } restore;
    TFakeBroker broker;
    TConnected c(broker);
    // Exactly 60 s is not yet more than the interval, so nothing may be sent; the further second
    // makes 61 s and triggers the PINGREQ.
    clock.Advance(60 * 1000);
    EXPECT_TRUE(broker.ReadPacket(200).empty());
    clock.Advance(1000);
    EXPECT_EQ(broker.ReadPacket(3000), (TBytes{0xC0, 0x00}));
    broker.Send({0xD0, 0x00});
    EXPECT_TRUE(c.diagnostics.WaitFor("PINGRESP received", 3000));
    EXPECT_EQ(c.diagnostics.Count("Sendnig PINGREQ...", true), 1);
    // A requested ping goes out on the next pass, whatever the time.
    c.client->Ping();
    EXPECT_EQ(broker.ReadPacket(3000), (TBytes{0xC0, 0x00}));
    // No answer to a ping does not end the connection.
    EXPECT_TRUE(broker.ReadPacket(200).empty());
    EXPECT_TRUE(c.client->MQTTConnected());
}

// Error diagnostics while the broker's port is closed, and the connection once it opens.
void CheckRetryRhythm(int passMs, int retryMs, int errors) {
    auto timings = test::QuickTimings();
    timings.PassIntervalMs = passMs;
    timings.RetryDelayMs = retryMs;
    test::TTimingsScope scope(timings);
    // Nothing listens on this port, so each attempt is refused at once and the time between errors
    // comes from the worker's own waits.
    const uint16_t port = test::FreeLoopbackPort();
    TDiagnosticsRecorder diagnostics;
    auto client = TMQTTClient::Create(false, "127.0.0.1", port, false, "", "", true, diagnostics.Procedure());
    // The limit grows with the rhythm: 220 ms for 4 errors gives 880 + 3000 = 3880 ms, and 1100 ms
    // for 3 errors gives 6300 ms.
    ASSERT_TRUE(diagnostics.WaitUntil(
        [&](const auto& entries) {
            return std::count_if(entries.begin(), entries.end(),
                                 [](const auto& e) { return e.Level == Level::Error; }) >= errors;
        },
        (passMs + retryMs) * errors + 3000));
    std::vector<int64_t> times;
    for (const auto& e : diagnostics.Entries())
        if (e.Level == Level::Error) times.push_back(e.AtMs);
    // Starts at the second error, as a gap needs two. For 20 + 200 ms the gap must lie between 210
    // and 1440 ms; the 10 ms below allow for rounding of the times.
    for (size_t i = 1; i < times.size(); ++i) {
        const int64_t gap = times[i] - times[i - 1];
        EXPECT_GE(gap, passMs + retryMs - 10) << i;
        // Generous above: a loaded machine (parallel test runs) may delay a pass.
        EXPECT_LE(gap, (passMs + retryMs) * 2 + 1000) << i;
    }
    // At least, not exactly, because the worker keeps running and may have begun another attempt
    // since the entries were counted.
    EXPECT_GE(diagnostics.Count("Establishing a TCP-connection...", true), errors);
    EXPECT_GE(diagnostics.Count("Connection refused"), errors);

    // Opens the very port that refused until now. The client is not told; its next regular attempt
    // has to find the broker.
    TFakeBroker broker(port);
    ASSERT_TRUE(broker.Accept(passMs + retryMs + 3000));
    ASSERT_EQ(broker.ReadPacket(3000)[0], 0x10);
    broker.Send(kConnackAccepted);
    EXPECT_TRUE(test::WaitUntil([&] { return client->MQTTConnected(); }, 3000));
}

TEST(WorkerRhythm, ClosedPortIsRetriedEveryPassPlusRetryDelay) {
    CheckRetryRhythm(20, 200, 4);
}

TEST(WorkerRhythm, ClosedPortIsRetriedAboutEvery1100MsWithTheDefaults) {
    CheckRetryRhythm(100, 1000, 3);
}

TEST(WorkerLifetime, ThreadsEndWithTheirClients) {
    const int baseline = test::ThreadCount();
    const uint16_t closed = test::FreeLoopbackPort();
    {
        std::vector<std::shared_ptr<TMQTTClient>> clients;
        for (int i = 0; i < 5; ++i)
            clients.push_back(TMQTTClient::Create(false, "127.0.0.1", closed, false, "", "", true, {}));
        EXPECT_EQ(test::ThreadCount(), baseline + 5);
        // Clients 0 and 2 are to end while 1, 3 and 4 go on, hence baseline + 3 below. Erasing
        // element 2 leaves the index of client 1 unchanged, so it can still be reached for
        // Terminate.
        clients[0]->Abandon(false);
        clients[1]->Publish("t", {}, 1, false);
        clients[1]->Abandon(true);  // work queued, broker away: it keeps trying until told to stop
        clients[2]->Abandon(true);  // nothing queued: it ends at once
        clients.erase(clients.begin() + 2);
        EXPECT_TRUE(test::WaitForThreadCount(baseline + 3, 3000));
        // Needed because this client still has work queued for a closed port and would go on
        // trying. Clients 3 and 4 end when the vector releases them at the end of the block.
        clients[1]->Terminate();
    }
    EXPECT_TRUE(test::WaitForThreadCount(baseline, 3000));
    // A never-started client has no thread to end.
    auto idle = TMQTTClient::Create(true, "127.0.0.1", closed, false, "", "", true, {});
    idle->Abandon(true);
    EXPECT_EQ(test::ThreadCount(), baseline);
}

TEST(WorkerLifetime, AnAbandonedClientSendsItsQueuedWorkThenLeaves) {
    const int baseline = test::ThreadCount();
    TFakeBroker broker;
    {
        TConnected c(broker);
        c.client->Publish("last/words", StringToUTF8Bytes("bye"), 1, false);
        // The block then drops the test's reference, so the queued message goes out only if
        // abandoning keeps the client alive until its work is done.
        c.client->Abandon(true);
    }
    const TBytes publish = broker.ReadPacket(3000);
    ASSERT_FALSE(publish.empty());
    EXPECT_EQ(publish[0], 0x32);
    // The first byte 0x32 above is PUBLISH with QoS 1, yet the broker sends no PUBACK. The client
    // leaves once the message is sent and does not wait for the acknowledgement.
    EXPECT_EQ(broker.ReadPacket(3000), kDisconnect);
    EXPECT_TRUE(broker.WaitClientClosed(3000));
    EXPECT_TRUE(test::WaitForThreadCount(baseline, 3000));
}

// At shutdown every abandoned client's thread ends and is joined, also one that still tries to
// deliver its queued work to a broker that is away.
TEST(WorkerLifetime, ShutdownEndsAndJoinsEveryAbandonedClient) {
    // Clears abandoned clients left by earlier tests, so that the count of 1 and the thread
    // baseline below refer to this client alone.
    TMQTTClient::StopAbandonedClients(0);
    const int baseline = test::ThreadCount();
    {
        auto client = TMQTTClient::Create(false, "127.0.0.1", test::FreeLoopbackPort(), false, "", "", true, {});
        client->Publish("t", {}, 1, false);
        client->Abandon(true);
    }
    EXPECT_EQ(TMQTTClient::AbandonedClientCount(), 1u);
    EXPECT_EQ(test::ThreadCount(), baseline + 1);
    TMQTTClient::StopAbandonedClients(100);
    EXPECT_EQ(TMQTTClient::AbandonedClientCount(), 0u);
    // Checked without waiting: the count is right only if the thread has already been joined when
    // StopAbandonedClients returns.
    EXPECT_EQ(test::ThreadCount(), baseline);
}

TEST(WorkerLifetime, TestModeEndsAtTheFirstError) {
    TDiagnosticsRecorder diagnostics;
    auto client = TMQTTClient::Create(true, "127.0.0.1", test::FreeLoopbackPort(), false, "", "", true,
                                      diagnostics.Procedure());
    client->StartInTestMode();
    EXPECT_TRUE(test::WaitUntil([&] { return client->Finished(); }, 3000));
    // A closed port gives an error on each attempt, so exactly one error shows that no second
    // attempt was made.
    EXPECT_EQ(diagnostics.CountLevel(Level::Error), 1);
    EXPECT_TRUE(client->TestMode());
}

TEST(Registry, EqualSettingsShareOneClientUntilTheLastUserLeaves) {
    const uint16_t port = test::FreeLoopbackPort();
    // The registry is shared by the whole process, so the test compares with the count it found
    // rather than with zero.
    const size_t before = GMQTTClients().Count();
    auto a = AcquireMQTTClient("127.0.0.1", port, false, "u", "p", true, {});
    auto b = AcquireMQTTClient("127.0.0.1", port, false, "u", "p", true, {});
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->UseCount(), 2);
    EXPECT_EQ(GMQTTClients().Count(), before + 1);
    EXPECT_EQ(GMQTTClients().Find(a->MQTTFingerprint()), a);

    auto otherPassword = AcquireMQTTClient("127.0.0.1", port, false, "u", "q", true, {});
    auto otherPort = AcquireMQTTClient("127.0.0.1", uint16_t(port + 1), false, "u", "p", true, {});
    auto otherTLS = AcquireMQTTClient("127.0.0.1", port, true, "u", "p", true, {});
    EXPECT_NE(otherPassword, a);
    EXPECT_NE(otherPort, a);
    EXPECT_NE(otherTLS, a);
    // a and b share one entry, and a different password, port or TLS setting each adds its own: 1
    // + 3 = 4.
    EXPECT_EQ(GMQTTClients().Count(), before + 4);
    for (auto* c : {otherPassword.get(), otherPort.get(), otherTLS.get()}) ReleaseMQTTClient(c);

    ReleaseMQTTClient(a);
    EXPECT_EQ(a->UseCount(), 1);
    // One user is left, so the client must keep running. The second release removes it from the
    // registry and ends it, while a and b still hold the object and can be asked about it.
    EXPECT_FALSE(a->Finished());
    ReleaseMQTTClient(b);
    EXPECT_EQ(GMQTTClients().Count(), before);
    EXPECT_TRUE(test::WaitUntil([&] { return a->Finished(); }, 3000));
    // Releasing once more does nothing.
    ReleaseMQTTClient(a);
    EXPECT_EQ(a->UseCount(), 0);
}

TEST(Registry, AClientThatLeftIsNotTheOneAReturningUserGets) {
    const uint16_t port = test::FreeLoopbackPort();
    auto first = AcquireMQTTClient("127.0.0.1", port, false, "", "", true, {});
    ReleaseMQTTClient(first);
    auto second = AcquireMQTTClient("127.0.0.1", port, false, "", "", true, {});
    // Both have the same fingerprint, so a release that looked up the entry by settings alone
    // would hit the new client. The old pointer must be recognised as no longer registered, which
    // leaves the new count at 1.
    EXPECT_NE(first, second);
    ReleaseMQTTClient(first);  // the old one must not lower the new one's count
    EXPECT_EQ(second->UseCount(), 1);
    ReleaseMQTTClient(second);
}

}  // namespace
}  // namespace varno
