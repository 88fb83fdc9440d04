#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <numeric>
#include <vector>

#include "core/IniFilesUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "exchange/ExchangeLockUnit.h"
#include "exchange/udp/VarnoUDPUnit.h"
#include "tests/sim/VarnoNetSimulator.h"

namespace varno {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
using test::TNetFault;
using TBytes = std::vector<uint8_t>;

TBytes Pattern(size_t count, uint8_t seed) {
    TBytes bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t(seed + i * 7 + (i >> 8));
    return bytes;
}

class UDPTransportTest : public testing::Test {
protected:
    // Generous for answers that come, so that a loaded machine does not cause extra tries;
    // tests about time-outs shorten it.
    void SetUp() override {
        SetUDPReceiveTimeout(1000ms);
        ASSERT_TRUE(FSim.Start());
    }
    void TearDown() override {
        SetUDPReceiveTimeout(2000ms);
        ::unlink(ExchangeLockFilePath("UDP_127.0.0.1:" + std::to_string(Port())).c_str());
    }
    uint16_t Port() const { return FSim.Port(); }

    test::TVarnoUDPSimulator FSim;
};

// The terminal with its default port against an instrument on 127.0.0.1:1337.
TEST(UDPTransportDefaultPort, TerminalReads2500BytesInBlocksOf1024) {
    test::TVarnoUDPSimulator sim("127.0.0.1", UDPInstrumentPort);
    // Another program's test may hold the port for a moment.
    bool started = sim.Start();
    for (int i = 0; i < 30 && !started; ++i) {
        std::this_thread::sleep_for(100ms);
        started = sim.Start();
    }
    ASSERT_TRUE(started) << "port 1337 on 127.0.0.1 stays taken";
    const TBytes memory = Pattern(2500, 3);
    sim.SetMemory('F', 0, memory);

    TCommunicationTerminalVarnoUDP terminal;
    terminal.Host = "127.0.0.1";
    ASSERT_EQ(terminal.Port, 1337);
    TBytes buffer(2500);
    ASSERT_TRUE(terminal.Read('F', 0, buffer.data(), 2500));
    EXPECT_EQ(buffer, memory);

    const auto requests = sim.Requests();
    ASSERT_EQ(requests.size(), 3u);
    const TBytes heads[] = {{0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x81, 0x00},
                            {0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x81, 0x00},
                            {0x00, 0x08, 0x00, 0x00, 0xC4, 0x01, 0x81, 0x00}};
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(requests[i].Bytes, heads[i]) << "block " << i;
    ::unlink(ExchangeLockFilePath("UDP_127.0.0.1:1337").c_str());
}

TEST_F(UDPTransportTest, ShortAnswerMakesTheTryFailAndTheRequestGoesAgain) {
    FSim.SetMemory('R', 0x10, {1, 2, 3, 4});
    FSim.SetFault(TNetFault::ShortAnswer, 1);
    uint8_t buffer[4] = {};
    ASSERT_TRUE(ReadVarnoNet(UDPTransport(), "127.0.0.1", Port(), 'R', 0x10, buffer, 4));
    EXPECT_EQ(TBytes(buffer, buffer + 4), (TBytes{1, 2, 3, 4}));
    const auto requests = FSim.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Bytes, requests[1].Bytes);
}

TEST_F(UDPTransportTest, ThreeTriesWithoutAnswerFail) {
    SetUDPReceiveTimeout(150ms);
    FSim.SetFault(TNetFault::Silence);
    uint8_t buffer[4] = {};
    const auto started = TClock::now();
    EXPECT_FALSE(ReadVarnoNet(UDPTransport(), "127.0.0.1", Port(), 'R', 0, buffer, 4));
    EXPECT_EQ(FSim.Requests().size(), 3u);
    EXPECT_LT(TClock::now() - started, 2s);
    // Every try short: the same.
    FSim.ClearLog();
    FSim.SetFault(TNetFault::ShortAnswer);
    EXPECT_FALSE(ReadVarnoNet(UDPTransport(), "127.0.0.1", Port(), 'R', 0, buffer, 4));
    EXPECT_EQ(FSim.Requests().size(), 3u);
}

TEST_F(UDPTransportTest, RefusedAnswerEndsTheBlockWithoutMoreTries) {
    FSim.SetFault(TNetFault::Refuse, 1);
    uint8_t buffer[4] = {};
    EXPECT_FALSE(ReadVarnoNet(UDPTransport(), "127.0.0.1", Port(), 'I', 0, buffer, 4));
    EXPECT_EQ(FSim.Requests().size(), 1u);
}

TEST_F(UDPTransportTest, AreaOtherThanFIOrRFailsWithoutADatagram) {
    uint8_t buffer[4] = {};
    for (char area : {'P', 'D', 'f', 'X'}) {
        EXPECT_FALSE(ReadVarnoNet(UDPTransport(), "127.0.0.1", Port(), area, 0, buffer, 4)) << area;
        EXPECT_FALSE(WriteVarnoNet(UDPTransport(), "127.0.0.1", Port(), area, 0, buffer, 4)) << area;
    }
    TCommunicationTerminalVarnoUDP terminal;
    terminal.Host = "127.0.0.1";
    terminal.Port = Port();
    EXPECT_FALSE(terminal.Read('P', 0, buffer, 4));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(FSim.Requests().empty());
}

TEST_F(UDPTransportTest, WriteSendsHeadAndDataAndNeedsAcceptance) {
    const TBytes data = Pattern(1030, 9);
    ASSERT_TRUE(WriteVarnoNet(UDPTransport(), "127.0.0.1", Port(), 'F', 0x200, data.data(), uint16_t(data.size())));
    EXPECT_EQ(FSim.Memory('F', 0x200, data.size()), data);
    const auto requests = FSim.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Bytes.size(), 8u + 1024);
    EXPECT_EQ(TBytes(requests[0].Bytes.begin(), requests[0].Bytes.begin() + 8),
              (TBytes{0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 0x01, 0x00}));
    EXPECT_EQ(TBytes(requests[1].Bytes.begin(), requests[1].Bytes.begin() + 8),
              (TBytes{0x00, 0x06, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00}));
    FSim.SetFault(TNetFault::Refuse, 1);
    EXPECT_FALSE(WriteVarnoNet(UDPTransport(), "127.0.0.1", Port(), 'F', 0, data.data(), 4));
}

TEST_F(UDPTransportTest, CountZeroTransfersNothing) {
    uint8_t buffer[1] = {};
    EXPECT_FALSE(ReadVarnoNet(UDPTransport(), "127.0.0.1", Port(), 'F', 0, buffer, 0));
    EXPECT_FALSE(WriteVarnoNet(UDPTransport(), "127.0.0.1", Port(), 'F', 0, buffer, 0));
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(FSim.Requests().empty());
}

TEST_F(UDPTransportTest, ForgedAnswerFromAnotherPortIsNeverTaken) {
    FSim.SetMemory('F', 0, {1, 2, 3, 4});
    FSim.SetFault(TNetFault::ForgedFirst);
    uint8_t buffer[4] = {};
    ASSERT_TRUE(ReadVarnoNet(UDPTransport(), "127.0.0.1", Port(), 'F', 0, buffer, 4));
    EXPECT_EQ(TBytes(buffer, buffer + 4), (TBytes{1, 2, 3, 4}));
    EXPECT_EQ(FSim.Requests().size(), 1u);
}

TEST_F(UDPTransportTest, OverlongAnswersAreCutToTheReceiveBuffer) {
    const TBytes memory = Pattern(1024, 5);
    FSim.SetMemory('R', 0, memory);
    FSim.SetFault(TNetFault::Overlong);
    TBytes buffer(1024);
    ASSERT_TRUE(ReadVarnoNet(UDPTransport(), "127.0.0.1", Port(), 'R', 0, buffer.data(), 1024));
    EXPECT_EQ(buffer, memory);
    FSim.SetIdentification("Meter");
    std::string id;
    ASSERT_TRUE(IDReadVarnoNet(UDPTransport(), "127.0.0.1", Port(), id));
    EXPECT_EQ(id, "Meter");
}

TEST_F(UDPTransportTest, LateAnswerOfAnEarlierTryIsNotTakenForTheNextBlock) {
    // Block one: the first answer comes too late and the request goes again; both answers
    // arrive. Block two must still get its own data, not the late copy of block one's.
    const TBytes memory = Pattern(2048, 1);
    FSim.SetMemory('F', 0, memory);
    SetUDPReceiveTimeout(150ms);
    FSim.SetAnswerDelay(200ms);  // beyond the time-out
    std::thread relax([&] {
        std::this_thread::sleep_for(250ms);
        FSim.SetAnswerDelay(0ms);
    });
    TBytes buffer(2048);
    const bool ok = ReadVarnoNet(UDPTransport(), "127.0.0.1", Port(), 'F', 0, buffer.data(), 2048);
    relax.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(buffer, memory);
}

TEST_F(UDPTransportTest, IdentificationIsTheCommandAnswerWithNulsMadeBlank) {
    const std::string text("Meter-1 12345678 r2.15\0", 23);
    FSim.SetIdentification(text);
    std::string id;
    ASSERT_TRUE(IDReadVarnoNet(UDPTransport(), "127.0.0.1", Port(), id));
    EXPECT_EQ(id, "Meter-1 12345678 r2.15 ");
    const auto requests = FSim.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Bytes, (TBytes{0, 0, 0, 0, 0, 0, 0x8F, 0}));

    TCommunicationTerminalVarnoUDP terminal;
    terminal.Host = "127.0.0.1";
    terminal.Port = Port();
    TRawByteString raw;
    ASSERT_TRUE(terminal.IDRead(raw));
    EXPECT_EQ(raw.CodePage, 0);
    EXPECT_EQ(raw.Bytes, "Meter-1 12345678 r2.15 ");
}

TEST_F(UDPTransportTest, LongIdentificationStaysWithinItsBuffer) {
    FSim.SetIdentification(std::string(1000, 'x'));
    std::string id;
    ASSERT_TRUE(IDReadVarnoNet(UDPTransport(), "127.0.0.1", Port(), id));
    EXPECT_EQ(id, std::string(255, 'x'));
    FSim.SetIdentification(std::string(1025, 'x'));
    EXPECT_FALSE(IDReadVarnoNet(UDPTransport(), "127.0.0.1", Port(), id));
    EXPECT_TRUE(id.empty());
}

TEST_F(UDPTransportTest, UnresolvableHostFailsQuietly) {
    uint8_t buffer[4] = {};
    EXPECT_FALSE(ReadVarnoNet(UDPTransport(), "", Port(), 'F', 0, buffer, 4));
    EXPECT_FALSE(ReadVarnoNet(UDPTransport(), "no-such-host.invalid", Port(), 'F', 0, buffer, 4));
    for (const char* host : {"", "no-such-host.invalid"})
        ::unlink(ExchangeLockFilePath("UDP_" + std::string(host) + ":" + std::to_string(Port())).c_str());
}

}  // namespace
}  // namespace varno
