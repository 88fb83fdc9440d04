#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "exchange/ExchangeLockUnit.h"
#include "exchange/wifi/VarnoWiFiUnit.h"
#include "tests/sim/VarnoNetSimulator.h"

namespace varno {
namespace {

using namespace std::chrono_literals;
using test::TNetFault;
using TBytes = std::vector<uint8_t>;
using TPauses = std::vector<int64_t>;

TBytes Pattern(size_t count, uint8_t seed) {
    TBytes bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t(seed + i * 5 + (i >> 7));
    return bytes;
}

TBytes Head(uint32_t address, uint16_t length, uint16_t command) {
    return {uint8_t(address), uint8_t(address >> 8), uint8_t(address >> 16), uint8_t(address >> 24),
            uint8_t(length),  uint8_t(length >> 8),  uint8_t(command),       uint8_t(command >> 8)};
}

// The pauses keep their real lengths but are only recorded, so the suite does not wait them out;
// the waits for a peer are short.
class WiFiTransportTest : public testing::Test {
protected:
    void SetUp() override {
        TWiFiTimings timings;
        timings.ConnectTimeout = 500ms;
        timings.ReadTimeout = 1000ms;  // tests about time-outs shorten it
        SetWiFiTimings(timings);
        SetWiFiSleep([this](std::chrono::milliseconds pause) { FPauses.push_back(pause.count()); });
        ASSERT_TRUE(FSim.Start());
    }
    void TearDown() override {
        GWiFiClients.Clear();
        ::unlink(ExchangeLockFilePath("WiFi_127.0.0.1:" + std::to_string(Port())).c_str());
        SetWiFiSleep(nullptr);
        SetWiFiTimings(TWiFiTimings{});
    }
    uint16_t Port() const { return FSim.Port(); }
    TCommunicationTerminalVarnoWiFi Terminal() const {
        TCommunicationTerminalVarnoWiFi terminal;
        terminal.Host = "127.0.0.1";
        terminal.Port = Port();
        return terminal;
    }

    test::TVarnoWiFiSimulator FSim;
    TPauses FPauses;
};

TEST_F(WiFiTransportTest, ReadOf300BytesGoesOutIn128128And44OnOneConnectionForTwoPolls) {
    const TBytes memory = Pattern(0x300, 1);
    FSim.SetMemory('F', 0, memory);
    auto terminal = Terminal();
    TBytes buffer(300);
    ASSERT_TRUE(terminal.Read('F', 0, buffer.data(), 300));
    EXPECT_EQ(buffer, TBytes(memory.begin(), memory.begin() + 300));
    // Connect, then per block the answer wait (count + 100 ms) and the pause after full blocks,
    // and the pause after the whole transfer.
    EXPECT_EQ(FPauses, (TPauses{500, 228, 500, 228, 500, 144, 500}));

    FPauses.clear();
    TBytes second(300);
    ASSERT_TRUE(terminal.Read('F', 0x100, second.data(), 300));
    EXPECT_EQ(second, TBytes(memory.begin() + 0x100, memory.begin() + 0x100 + 300));
    EXPECT_EQ(FPauses, (TPauses{228, 500, 228, 500, 144, 500}));

    const auto requests = FSim.Requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[0].Bytes, Head(0x000, 128, 0x81));
    EXPECT_EQ(requests[1].Bytes, Head(0x080, 128, 0x81));
    EXPECT_EQ(requests[2].Bytes, Head(0x100, 44, 0x81));
    EXPECT_EQ(requests[3].Bytes, Head(0x100, 128, 0x81));
    EXPECT_EQ(FSim.Connections(), 1);
    EXPECT_EQ(GWiFiClients.Get("127.0.0.1", Port()).Connections(), 1);
}

TEST_F(WiFiTransportTest, DroppedConnectionIsReopenedByTheNextOperation) {
    FSim.SetMemory('R', 0, {9, 8, 7, 6});
    uint8_t buffer[4] = {};
    ASSERT_TRUE(ReadVarnoNet(WiFiTransport(), "127.0.0.1", Port(), 'R', 0, buffer, 4));
    FSim.DropConnection();
    std::this_thread::sleep_for(20ms);
    FPauses.clear();
    ASSERT_TRUE(ReadVarnoNet(WiFiTransport(), "127.0.0.1", Port(), 'R', 0, buffer, 4));
    EXPECT_EQ(TBytes(buffer, buffer + 4), (TBytes{9, 8, 7, 6}));
    EXPECT_EQ(FSim.Connections(), 2);
    // Reopened before the request went out: one request per poll, no failed block.
    EXPECT_EQ(FSim.Requests().size(), 2u);
    EXPECT_EQ(FPauses, (TPauses{500, 104, 500}));
}

TEST_F(WiFiTransportTest, ConnectionDroppedAfterStaleBytesIsReopenedBeforeTheRequest) {
    FSim.SetMemory('R', 0, {1, 2});
    uint8_t buffer[2] = {};
    ASSERT_TRUE(ReadVarnoNet(WiFiTransport(), "127.0.0.1", Port(), 'R', 0, buffer, 2));
    FSim.SendUnasked({0, 0, 0, 0, 7, 7});
    FSim.DropConnection();
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(ReadVarnoNet(WiFiTransport(), "127.0.0.1", Port(), 'R', 0, buffer, 2));
    EXPECT_EQ(TBytes(buffer, buffer + 2), (TBytes{1, 2}));
    EXPECT_EQ(FSim.Requests().size(), 2u);  // no request was lost on the dead connection
    EXPECT_EQ(FSim.Connections(), 2);
}

TEST_F(WiFiTransportTest, StaleAnswerOnTheKeptConnectionIsDiscarded) {
    FSim.SetMemory('F', 0, Pattern(8, 0x10));
    FSim.SetMemory('F', 0x100, Pattern(8, 0x80));
    FSim.SetFault(TNetFault::Duplicate, 1);
    uint8_t buffer[8] = {};
    ASSERT_TRUE(ReadVarnoNet(WiFiTransport(), "127.0.0.1", Port(), 'F', 0, buffer, 8));
    EXPECT_EQ(TBytes(buffer, buffer + 8), Pattern(8, 0x10));
    // The late copy of the first answer and some noise are waiting when the next poll starts.
    std::this_thread::sleep_for(60ms);
    FSim.SendUnasked({0, 0xEE, 0xEE, 0xEE, 1, 1, 1, 1});
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(ReadVarnoNet(WiFiTransport(), "127.0.0.1", Port(), 'F', 0x100, buffer, 8));
    EXPECT_EQ(TBytes(buffer, buffer + 8), Pattern(8, 0x80));
    EXPECT_EQ(FSim.Connections(), 1);
}

TEST_F(WiFiTransportTest, BytesBeyondAnOverlongAnswerNeverReachTheNextRequest) {
    FSim.SetMemory('F', 0, Pattern(300, 0x20));
    FSim.SetFault(TNetFault::Overlong, 1);
    TBytes buffer(300);
    ASSERT_TRUE(ReadVarnoNet(WiFiTransport(), "127.0.0.1", Port(), 'F', 0, buffer.data(), 300));
    EXPECT_EQ(buffer, Pattern(300, 0x20));
    EXPECT_EQ(FSim.Requests().size(), 3u);
    EXPECT_EQ(FSim.Connections(), 1);
}

TEST_F(WiFiTransportTest, FailedWriteBlockIsWrittenAgainAfterReconnection) {
    FSim.SetFault(TNetFault::DropConnection, 1);
    const TBytes data = Pattern(10, 3);
    ASSERT_TRUE(WriteVarnoNet(WiFiTransport(), "127.0.0.1", Port(), 'I', 0x40, data.data(), 10));
    EXPECT_EQ(FSim.Memory('I', 0x40, 10), data);
    const auto requests = FSim.Requests();
    ASSERT_EQ(requests.size(), 2u);
    TBytes expected = Head(0x40, 10, 0x02);
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(requests[0].Bytes, expected);
    EXPECT_EQ(requests[1].Bytes, expected);
    EXPECT_EQ(FSim.Connections(), 2);
}

TEST_F(WiFiTransportTest, ShortAnswerFailsTheBlockWhichIsReadOnceMore) {
    TWiFiTimings timings = WiFiTimings();
    timings.ReadTimeout = 150ms;
    SetWiFiTimings(timings);
    FSim.SetMemory('F', 0, {1, 2, 3, 4});
    FSim.SetFault(TNetFault::ShortAnswer, 1);
    uint8_t buffer[4] = {};
    ASSERT_TRUE(ReadVarnoNet(WiFiTransport(), "127.0.0.1", Port(), 'F', 0, buffer, 4));
    EXPECT_EQ(TBytes(buffer, buffer + 4), (TBytes{1, 2, 3, 4}));
    EXPECT_EQ(FSim.Requests().size(), 2u);
    // A second failure ends the operation.
    FSim.SetFault(TNetFault::Silence, 2);
    EXPECT_FALSE(ReadVarnoNet(WiFiTransport(), "127.0.0.1", Port(), 'F', 0, buffer, 4));
    EXPECT_EQ(FSim.Requests().size(), 4u);
}

TEST_F(WiFiTransportTest, AreaOtherThanFIOrRTouchesNeitherPoolNorNetwork) {
    uint8_t buffer[4] = {};
    auto terminal = Terminal();
    EXPECT_FALSE(terminal.Read('P', 0, buffer, 4));
    EXPECT_FALSE(ReadVarnoNet(WiFiTransport(), "127.0.0.1", Port(), 'D', 0, buffer, 4));
    EXPECT_FALSE(WriteVarnoNet(WiFiTransport(), "127.0.0.1", Port(), 'X', 0, buffer, 4));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(FSim.Connections(), 0);
    EXPECT_TRUE(FPauses.empty());
}

TEST_F(WiFiTransportTest, IdentificationThroughTheTerminal) {
    FSim.SetIdentification(std::string("Meter-2 87654321 r3.01\0", 23));
    auto terminal = Terminal();
    TRawByteString id;
    ASSERT_TRUE(terminal.IDRead(id));
    EXPECT_EQ(id.CodePage, 0);
    EXPECT_EQ(id.Bytes, "Meter-2 87654321 r3.01 ");
    ASSERT_FALSE(FSim.Requests().empty());
    EXPECT_EQ(FSim.Requests().back().Bytes, Head(0, 0, 0x8F));
    // Refused: false and empty text.
    FSim.SetFault(TNetFault::Refuse, 1);
    EXPECT_FALSE(terminal.IDRead(id));
    EXPECT_TRUE(id.Bytes.empty());
}

TEST_F(WiFiTransportTest, UnreachableInstrumentFailsAfterTwoConnectionAttempts) {
    // A port nobody listens on: the connection is refused at once.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    socklen_t length = sizeof local;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length);
    const uint16_t closedPort = ntohs(local.sin_port);
    ::close(probe);
    uint8_t buffer[4] = {};
    EXPECT_FALSE(ReadVarnoNet(WiFiTransport(), "127.0.0.1", closedPort, 'F', 0, buffer, 4));
    EXPECT_TRUE(FPauses.empty());  // no connection, no request
    ::unlink(ExchangeLockFilePath("WiFi_127.0.0.1:" + std::to_string(closedPort)).c_str());
}

TEST_F(WiFiTransportTest, TwoThreadsOnOneInstrumentTakeTurnsOnOneConnection) {
    const TBytes memory = Pattern(0x400, 7);
    FSim.SetMemory('F', 0, memory);
    std::mutex pausesLock;
    SetWiFiSleep([&](std::chrono::milliseconds) { std::lock_guard guard(pausesLock); });
    std::atomic<int> wrong{0};
    auto poll = [&](uint32_t base) {
        for (int i = 0; i < 5; ++i) {
            TBytes buffer(200);
            const uint32_t address = base + uint32_t(i) * 16;
            if (!ReadVarnoNet(WiFiTransport(), "127.0.0.1", Port(), 'F', address, buffer.data(), 200) ||
                buffer != TBytes(memory.begin() + address, memory.begin() + address + 200))
                ++wrong;
        }
    };
    std::thread a(poll, 0), b(poll, 0x200);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(FSim.Connections(), 1);
    EXPECT_EQ(FSim.Requests().size(), 20u);
}

TEST_F(WiFiTransportTest, CountZeroTransfersNothing) {
    uint8_t buffer[1] = {};
    EXPECT_FALSE(ReadVarnoNet(WiFiTransport(), "127.0.0.1", Port(), 'F', 0, buffer, 0));
    EXPECT_TRUE(FSim.Requests().empty());
}

}  // namespace
}  // namespace varno
