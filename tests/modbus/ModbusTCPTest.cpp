// Modbus TCP reads on 127.0.0.1: against libmodbus as the server, and against a scripted server
// that answers with other transactions, units and protocols, late, in pieces or not at all.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "exchange/ExchangeLockUnit.h"
#include "exchange/modbus/CommunicationModbusTCPUnit.h"
#include "tests/modbus/LibModbusServer.h"
#include "tests/modbus/ModbusTestPeers.h"

using namespace varno;
using namespace varno::test;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The identifier is the first two bytes of the frame, high byte first: 00 0A is 10.
uint16_t Transaction(const Bytes& request) { return static_cast<uint16_t>(request[0] << 8 | request[1]); }

// The answer a correct server gives to a read request.
Bytes GoodAnswer(const Bytes& request) {
    // The header takes bytes 0 to 6: transaction, protocol and length with two bytes each, then
    // the unit. The function is byte 7, so the first register is in bytes 8 and 9 and the count in
    // 10 and 11.
    const unsigned first = request[8] << 8 | request[9];
    const unsigned count = request[10] << 8 | request[11];
    return MBAPFrame(Transaction(request), 0, ReadAnswerBody(request[6], request[7], TestRegisterBytes(first, count)));
}

TPeerChunk Now(Bytes bytes) { return TPeerChunk{std::move(bytes), 0ms, false}; }

// The connect timeout is fixed at one second. Tests that expect no answer pass a shorter read
// timeout to finish sooner.
std::unique_ptr<TModbusTCPClient> ConnectTo(uint16_t port, uint32_t readTimeoutMs = 1000) {
    return ModbusTCPConnect("127.0.0.1", port, 1000, readTimeoutMs);
}

}  // namespace

// --- libmodbus as the server -----------------------------------------------------------------

TEST(ModbusTCPLibModbus, RegistersReadBackOverAHeldConnection) {
    TLibModbusTCPServer server;
    auto client = ConnectTo(server.Port());
    ASSERT_NE(client, nullptr);
    // The last start, 90, ends at register 99. All three reads use one connection, so each must
    // leave nothing behind for the next.
    for (uint16_t first : {0, 17, 90}) {
        Bytes data;
        EXPECT_TRUE(ModbusTCPRead(*client, 1, 3, first, 10, data)) << first;
        EXPECT_EQ(data, TestRegisterBytes(first, 10));
    }
    // Takes the pointer itself and leaves it null, so a closed client can't be used by mistake.
    ModbusTCPDisconnect(client);
    EXPECT_EQ(client, nullptr);
}

TEST(ModbusTCPLibModbus, IllegalAddressGivesTheExceptionCode) {
    TLibModbusTCPServer server;
    auto client = ConnectTo(server.Port());
    ASSERT_NE(client, nullptr);
    Bytes data;
    // 0x006B is 107, beyond the last register. The server refuses with code 2, which comes back
    // alone in data.
    EXPECT_FALSE(ModbusTCPRead(*client, 1, 3, 0x006B, 3, data));
    EXPECT_EQ(data, Bytes{0x02});
    // The connection stays usable after an exception.
    EXPECT_TRUE(ModbusTCPRead(*client, 1, 3, 0, 1, data));
    EXPECT_EQ(data, TestRegisterBytes(0, 1));
}

TEST(ModbusTCPLibModbus, ReadOnceConnectsReadsAndDisconnects) {
    TLibModbusTCPServer server;
    Bytes data;
    EXPECT_TRUE(ModbusTCPReadOnce("127.0.0.1", server.Port(), 1, 3, 20, 5, data));
    EXPECT_EQ(data, TestRegisterBytes(20, 5));
    // Registers 98 to 102 cross the end of the map: one register too many refuses the whole read,
    // and no partial data is returned.
    EXPECT_FALSE(ModbusTCPReadOnce("127.0.0.1", server.Port(), 1, 3, 98, 5, data));
    EXPECT_EQ(data, Bytes{0x02});
}

TEST(ModbusTCPLibModbus, ServerDownFailsCleanly) {
    uint16_t port;
    // Declared outside the block so that the client outlives the server, which is destroyed at the
    // closing brace while the connection is still held.
    std::unique_ptr<TModbusTCPClient> held;
    {
        TLibModbusTCPServer server;
        port = server.Port();
        held = ConnectTo(port);
        ASSERT_NE(held, nullptr);
    }
    const auto start = Clock::now();
    Bytes data{0xEE};
    // The held connection was closed by the server: no answer, no signal.
    EXPECT_FALSE(ModbusTCPRead(*held, 1, 3, 0, 2, data));
    EXPECT_TRUE(data.empty());
    EXPECT_FALSE(ModbusTCPRead(*held, 1, 3, 0, 2, data));
    // Nobody listens on the port any more, so a new connection fails as well.
    EXPECT_EQ(ConnectTo(port), nullptr);
    data = {0xEE};
    EXPECT_FALSE(ModbusTCPReadOnce("127.0.0.1", port, 1, 3, 0, 2, data));
    EXPECT_TRUE(data.empty());
    // Covers two reads on the held client, a connect and a one-shot read. One read timeout alone
    // is 1000 ms, so none of them may have waited for it.
    EXPECT_LT(MsSince(start), 1000);
}

TEST(ModbusTCPConnect, HostsThatCannotBeReachedGiveNoClient) {
    EXPECT_EQ(ModbusTCPConnect("", 502, 300, 300), nullptr);
    // The top-level name "invalid" is reserved and never resolves, so the result doesn't depend on
    // the network the test runs in.
    EXPECT_EQ(ModbusTCPConnect("name.that.does.not.resolve.invalid", 502, 300, 300), nullptr);
    std::unique_ptr<TModbusTCPClient> none;
    ModbusTCPDisconnect(none);  // nothing to do
    EXPECT_EQ(none, nullptr);
}

// --- scripted server -------------------------------------------------------------------------

TEST(ModbusTCPScripted, TransactionIdentifiersFollowEachOtherAndWrap) {
    TScriptedTCPPeer peer([](const Bytes& r, int) { return std::vector{Now(GoodAnswer(r))}; });
    auto client = ConnectTo(peer.Port());
    ASSERT_NE(client, nullptr);
    // The counter is not tied to a client, so a test that checks identifiers sets it first. The
    // value set is the one the next request carries: 65534, 65535, then 0 after the 16-bit wrap,
    // which leaves 1.
    SetModbusTCPTransactionIdentifier(65534);
    Bytes data;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ModbusTCPRead(*client, 1, 3, 0, 2, data));
    EXPECT_EQ(ModbusTCPTransactionIdentifier(), 1);
    const auto requests = peer.ReceivedRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(Transaction(requests[0]), 65534);
    EXPECT_EQ(Transaction(requests[1]), 65535);
    EXPECT_EQ(Transaction(requests[2]), 0);
    // The length field, 6, counts what follows it: unit, function, first register and count.
    EXPECT_EQ(requests[2], (Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x02}));
}

// A request that got no answer still uses up its identifier. If it were used again, a late answer
// to the failed request could pass for the answer to the next one.
TEST(ModbusTCPScripted, FailedExchangesAdvanceTheCounterToo) {
    TScriptedTCPPeer peer([](const Bytes&, int) { return std::vector<TPeerChunk>{}; });
    auto client = ConnectTo(peer.Port(), 50);
    ASSERT_NE(client, nullptr);
    SetModbusTCPTransactionIdentifier(10);
    Bytes data;
    EXPECT_FALSE(ModbusTCPRead(*client, 1, 3, 0, 2, data));
    EXPECT_EQ(ModbusTCPTransactionIdentifier(), 11);
}

namespace {

// Result and Data are what the read must return and leave behind. With a false Result, Data holds
// the exception code, or nothing if the answer was rejected.
struct TTCPFault {
    const char* Name;
    std::function<Bytes(const Bytes& request)> Answer;
    bool Result;
    Bytes Data;
};

}  // namespace

TEST(ModbusTCPScripted, AnswersAreCheckedAgainstTheRequest) {
    // Each request asks unit 1 for two registers, and each entry departs from the good answer in
    // one respect. A byte count of 8 with four bytes behind it is rejected. One register instead
    // of two is accepted, because its byte count agrees with its data: a caller that needs all
    // registers has to check the size of data.
    const TTCPFault faults[] = {
        {"exception 2", [](const Bytes& r) { return MBAPFrame(Transaction(r), 0, {r[6], 0x83, 0x02}); }, false,
         {0x02}},
        {"protocol 1",
         [](const Bytes& r) { return MBAPFrame(Transaction(r), 1, ReadAnswerBody(r[6], r[7], {0, 1, 0, 2})); }, false,
         {}},
        {"other transaction",
         [](const Bytes& r) {
             return MBAPFrame(Transaction(r) + 1, 0, ReadAnswerBody(r[6], r[7], {0, 1, 0, 2}));
         },
         false, {}},
        {"other unit", [](const Bytes& r) { return MBAPFrame(Transaction(r), 0, ReadAnswerBody(9, r[7], {0, 1, 0, 2})); },
         false, {}},
        {"byte count beyond the frame",
         [](const Bytes& r) { return MBAPFrame(Transaction(r), 0, {r[6], r[7], 0x08, 0, 1, 0, 2}); }, false, {}},
        {"fewer registers than asked",
         [](const Bytes& r) { return MBAPFrame(Transaction(r), 0, ReadAnswerBody(r[6], r[7], {0, 1})); }, true,
         {0, 1}},
    };
    for (const auto& fault : faults) {
        TScriptedTCPPeer peer([&](const Bytes& r, int) { return std::vector{Now(fault.Answer(r))}; });
        auto client = ConnectTo(peer.Port());
        ASSERT_NE(client, nullptr);
        Bytes data{0xEE};
        const auto start = Clock::now();
        EXPECT_EQ(ModbusTCPRead(*client, 1, 3, 0, 2, data), fault.Result) << fault.Name;
        EXPECT_EQ(data, fault.Data) << fault.Name;
        // The client's read timeout is 1000 ms, so an answer within 500 shows that the frame was
        // judged on arrival.
        EXPECT_LT(MsSince(start), 500) << fault.Name << ": rejected without waiting for the time-out";
        // Unlike the serial reads, a TCP read does not repeat its request after a bad answer.
        EXPECT_EQ(peer.Requests(), 1) << fault.Name << ": no second attempt";
    }
}

TEST(ModbusTCPScripted, AnswerInTwoSegmentsIsJoined) {
    TScriptedTCPPeer peer([](const Bytes& r, int) {
        const Bytes frame = GoodAnswer(r);
        // The cuts fall at awkward places: the first piece ends before the length field, and the
        // second holds length, unit, function, byte count and a single register. The reader can't
        // know the frame's size until the second piece is there.
        return std::vector<TPeerChunk>{{Bytes(frame.begin(), frame.begin() + 4), 0ms},
                                       {Bytes(frame.begin() + 4, frame.begin() + 11), 40ms},
                                       {Bytes(frame.begin() + 11, frame.end()), 40ms}};
    });
    auto client = ConnectTo(peer.Port());
    ASSERT_NE(client, nullptr);
    Bytes data;
    EXPECT_TRUE(ModbusTCPRead(*client, 1, 3, 10, 50, data));
    EXPECT_EQ(data, TestRegisterBytes(10, 50));
}

TEST(ModbusTCPScripted, SilentOrShortAnswersFailAfterTheReadTimeout) {
    const std::vector<std::pair<const char*, TPeerScript>> servers = {
        {"silent", [](const Bytes&, int) { return std::vector<TPeerChunk>{}; }},
        {"short",
         [](const Bytes& r, int) {
             const Bytes frame = GoodAnswer(r);
             // The answer for two registers has 13 bytes and 12 are sent, while the length field
             // still promises the last one. The reader has to wait for it and may not hand out the
             // part it has.
             return std::vector{Now(Bytes(frame.begin(), frame.end() - 1))};
         }},
    };
    for (const auto& [name, script] : servers) {
        TScriptedTCPPeer peer(script);
        auto client = ConnectTo(peer.Port(), 200);
        ASSERT_NE(client, nullptr);
        Bytes data{0xEE};
        const auto start = Clock::now();
        EXPECT_FALSE(ModbusTCPRead(*client, 1, 3, 0, 2, data)) << name;
        const auto elapsed = MsSince(start);
        EXPECT_TRUE(data.empty()) << name;
        // 180 leaves slack below the timeout of 200 ms given to the client.
        EXPECT_GE(elapsed, 180) << name;
        EXPECT_LT(elapsed, 1000) << name;
    }
}

TEST(ModbusTCPScripted, ReadOnceGivesUpOnASilentServerAfterThreeSeconds) {
    TScriptedTCPPeer peer([](const Bytes&, int) { return std::vector<TPeerChunk>{}; });
    Bytes data{0xEE};
    const auto start = Clock::now();
    // The one-shot read takes no timeout argument, so its own limit of three seconds applies; 2900
    // leaves a little slack.
    EXPECT_FALSE(ModbusTCPReadOnce("127.0.0.1", peer.Port(), 1, 3, 0, 2, data));
    const auto elapsed = MsSince(start);
    EXPECT_TRUE(data.empty());
    EXPECT_GE(elapsed, 2900);
    EXPECT_LT(elapsed, 4500);
}

TEST(ModbusTCPScripted, LateAnswerDoesNotShiftTheNextReads) {
    // The first answer comes after its read has given up; the next read must not take it.
    TScriptedTCPPeer peer([](const Bytes& r, int index) {
        // Only the first answer is delayed, by 300 ms against a read timeout of 100, so it arrives
        // on a connection whose reader has already given up.
        return std::vector{TPeerChunk{GoodAnswer(r), index == 0 ? 300ms : 0ms, false}};
    });
    auto client = ConnectTo(peer.Port(), 100);
    ASSERT_NE(client, nullptr);
    Bytes data;
    EXPECT_FALSE(ModbusTCPRead(*client, 1, 3, 0, 2, data));
    // Waits until the late answer has been sent, so that it is ahead of the answers to the reads
    // below. Without this step the reads could finish before it and prove nothing.
    ASSERT_TRUE(peer.WaitAnswered(1, 2s));
    // The late answer holds registers from 0 on, and none of these reads starts there, so data
    // taken from it would fail the comparison.
    for (uint16_t first : {1, 2, 3}) {
        EXPECT_TRUE(ModbusTCPRead(*client, 1, 3, first, 2, data)) << first;
        EXPECT_EQ(data, TestRegisterBytes(first, 2));
    }
}

TEST(ModbusTCPScripted, ConnectionClosedByTheServerFails) {
    // The chunk has no bytes and its last field set, which makes the server close the connection
    // in place of answering.
    TScriptedTCPPeer peer([](const Bytes&, int) { return std::vector{TPeerChunk{{}, 0ms, true}}; });
    auto client = ConnectTo(peer.Port());
    ASSERT_NE(client, nullptr);
    Bytes data{0xEE};
    const auto start = Clock::now();
    EXPECT_FALSE(ModbusTCPRead(*client, 1, 3, 0, 2, data));
    EXPECT_TRUE(data.empty());
    // Writing to the closed connection raises no SIGPIPE and fails as well.
    EXPECT_FALSE(ModbusTCPRead(*client, 1, 3, 0, 2, data));
    // Both reads together stay below one read timeout of 1000 ms, so the close is noticed at once
    // and not waited out.
    EXPECT_LT(MsSince(start), 900);
}

TEST(ModbusTCPScripted, ReadOnceWaitsForTheChannelLock) {
    TScriptedTCPPeer peer([](const Bytes& r, int) { return std::vector{Now(GoodAnswer(r))}; });
    // Must match the name the one-shot read locks for this host and port. With another name the
    // two locks would not meet, and the read would finish during the wait below.
    const std::string channel = "TCP_127.0.0.1:" + std::to_string(peer.Port());
    // Held through a pointer so that the lock can be released in the middle of the test.
    auto lock = std::make_unique<TExchangeLockGuard>(channel);
    // The async policy forces a thread of its own. A deferred call would not start until get(),
    // and wait_for would report deferred instead of a timeout.
    auto read = std::async(std::launch::async, [&] {
        Bytes data;
        return ModbusTCPReadOnce("127.0.0.1", peer.Port(), 1, 3, 0, 2, data) && data == TestRegisterBytes(0, 2);
    });
    EXPECT_EQ(read.wait_for(200ms), std::future_status::timeout);
    // No connection yet means that the lock is taken before connecting, so a waiting read does not
    // occupy the server.
    EXPECT_EQ(peer.Connections(), 0);
    lock.reset();
    ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(read.get());
    EXPECT_EQ(peer.Connections(), 1);
}
