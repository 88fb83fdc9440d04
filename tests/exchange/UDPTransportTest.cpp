#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <numeric>
#include <thread>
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

// The product i * 7 repeats every 256 bytes as a uint8_t, so i >> 8 is added to make the blocks
// differ. With seed 3, byte 0 is 3 and byte 1024 is 3 + 0 + 4 = 7; without the addition, blocks of
// 1024 would be equal and a mix-up would go unnoticed.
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
    // The lock file carries host and port in its name, so it is removed here for the port of this
    // test's simulator.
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
    // Tries again for up to 30 x 100 ms, about three seconds, because this test cannot move to
    // another port.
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
    // A head is the address in four bytes and the count in two, both with the low byte first, then
    // the command and a zero. 2500 bytes make 1024 + 1024 + 452: the addresses 0x400 and 0x800
    // appear as 00 04 and 00 08, and the last count, 0x1C4, as C4 01.
    const TBytes heads[] = {{0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x81, 0x00},
                            {0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x81, 0x00},
                            {0x00, 0x08, 0x00, 0x00, 0xC4, 0x01, 0x81, 0x00}};
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(requests[i].Bytes, heads[i]) << "block " << i;
    ::unlink(ExchangeLockFilePath("UDP_127.0.0.1:1337").c_str());
}

// The fault is set for one request only, so the second try gets a full answer. Both datagrams must
// be equal: a repeated try starts the block again and does not go on behind the short answer.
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

// Three time-outs of 150 ms take about 450 ms, well below the limit. A short answer costs a try
// just as silence does, so both end after three requests.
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

// Only the first request is refused. A second try would succeed, so the failure together with the
// count of one shows that a refusal is final.
TEST_F(UDPTransportTest, RefusedAnswerEndsTheBlockWithoutMoreTries) {
    FSim.SetFault(TNetFault::Refuse, 1);
    uint8_t buffer[4] = {};
    EXPECT_FALSE(ReadVarnoNet(UDPTransport(), "127.0.0.1", Port(), 'I', 0, buffer, 4));
    EXPECT_EQ(FSim.Requests().size(), 1u);
}

// The area is compared exactly: a small f fails here, although the serial read accepts it. The
// pause gives the simulator time to log a datagram sent by mistake before the log is checked for
// being empty.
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

// The data follows the head in the same datagram. 1030 bytes are split into 1024 + 6, so the
// second block goes to 0x200 + 0x400 = 0x600. The command byte is 0x01 where a read of the same
// area has 0x81.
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
    // The data reaches the simulator either way; the write counts as done only if the answer
    // accepts it.
    FSim.SetFault(TNetFault::Refuse, 1);
    EXPECT_FALSE(WriteVarnoNet(UDPTransport(), "127.0.0.1", Port(), 'F', 0, data.data(), 4));
}

// Zero bytes is reported as failure and not as an empty success, as in the serial read.
TEST_F(UDPTransportTest, CountZeroTransfersNothing) {
    uint8_t buffer[1] = {};
    EXPECT_FALSE(ReadVarnoNet(UDPTransport(), "127.0.0.1", Port(), 'F', 0, buffer, 0));
    EXPECT_FALSE(WriteVarnoNet(UDPTransport(), "127.0.0.1", Port(), 'F', 0, buffer, 0));
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(FSim.Requests().empty());
}

// The foreign datagram arrives first. It must be passed over without costing a try, hence exactly
// one request and the data of the real instrument.
TEST_F(UDPTransportTest, ForgedAnswerFromAnotherPortIsNeverTaken) {
    FSim.SetMemory('F', 0, {1, 2, 3, 4});
    FSim.SetFault(TNetFault::ForgedFirst);
    uint8_t buffer[4] = {};
    ASSERT_TRUE(ReadVarnoNet(UDPTransport(), "127.0.0.1", Port(), 'F', 0, buffer, 4));
    EXPECT_EQ(TBytes(buffer, buffer + 4), (TBytes{1, 2, 3, 4}));
    EXPECT_EQ(FSim.Requests().size(), 1u);
}

// Bytes beyond those asked for must neither spoil the result nor make it fail. The identification
// is cut by the length given in the answer, so nothing of the surplus gets into the text.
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

// The first request times out at 150 ms and goes again, and its answer follows at about 200 ms, so
// a second answer to block one may still arrive while block two is waiting. Byte 0 of block one is
// 1 and byte 0 of block two is 5, so a wrong copy shows in the comparison.
TEST_F(UDPTransportTest, LateAnswerOfAnEarlierTryIsNotTakenForTheNextBlock) {
    // Block one: the first answer comes too late and the request goes again; both answers
    // arrive. Block two must still get its own data, not the late copy of block one's.
    const TBytes memory = Pattern(2048, 1);
    FSim.SetMemory('F', 0, memory);
    SetUDPReceiveTimeout(150ms);
    FSim.SetAnswerDelay(200ms);  // beyond the time-out
    // Without this change of the delay each try would time out. The thread is joined before the
    // ASSERT because destroying a joinable std::thread ends the program.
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

// The length 23 is given explicitly to include the closing NUL. It becomes a blank and stays at
// the end of the text, unlike in the search results. The terminal reports code page 0, where the
// serial one reports 1251.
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

// An identification of 1000 characters is accepted but cut to 255. A length of 1025 is over the
// 1024 an answer may have, so the call fails and clears the text left by the call before.
TEST_F(UDPTransportTest, LongIdentificationStaysWithinItsBuffer) {
    FSim.SetIdentification(std::string(1000, 'x'));
    std::string id;
    ASSERT_TRUE(IDReadVarnoNet(UDPTransport(), "127.0.0.1", Port(), id));
    EXPECT_EQ(id, std::string(255, 'x'));
    FSim.SetIdentification(std::string(1025, 'x'));
    EXPECT_FALSE(IDReadVarnoNet(UDPTransport(), "127.0.0.1", Port(), id));
    EXPECT_TRUE(id.empty());
}

// --- Commands --------------------------------------------------------------------------------

TEST_F(UDPTransportTest, CommandSendsItsDataAfterTheHeadAndTakesTheAnswersData) {
    // The length works in both directions: on the call it is the number of request bytes,
    // afterwards the length of the answer. The three bytes 7, 8, 9 are sent after a head with
    // length 03 00 and are then overwritten by the five answer bytes; the sixth byte stays 0.
    FSim.SetCommandAnswer(0x90, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5});
    uint8_t data[16] = {7, 8, 9};
    uint16_t length = 3;
    ASSERT_TRUE(CommandUDP("127.0.0.1", Port(), 0x90, data, sizeof data, length));
    EXPECT_EQ(length, 5);
    EXPECT_EQ(TBytes(data, data + 6), (TBytes{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0}));
    auto requests = FSim.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Bytes, (TBytes{0, 0, 0, 0, 3, 0, 0x90, 0, 7, 8, 9}));

    // No request data and no buffer: the answer's length alone.
    FSim.ClearLog();
    length = 0;
    ASSERT_TRUE(CommandUDP("127.0.0.1", Port(), 0x90, nullptr, 0, length));
    EXPECT_EQ(length, 5);
    requests = FSim.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Bytes, (TBytes{0, 0, 0, 0, 0, 0, 0x90, 0}));

    // An empty answer leaves the buffer as it was.
    FSim.SetCommandAnswer(0x91, {});
    uint8_t untouched[4] = {1, 2, 3, 4};
    length = 0;
    ASSERT_TRUE(CommandUDP("127.0.0.1", Port(), 0x91, untouched, sizeof untouched, length));
    EXPECT_EQ(length, 0);
    EXPECT_EQ(TBytes(untouched, untouched + 4), (TBytes{1, 2, 3, 4}));
}

// The length reports the full 1024 although only 8 bytes were stored, so a caller must limit it to
// the buffer's size before using it as a count. The last four bytes of the buffer are not offered
// to the call and must keep their 0xCC.
TEST_F(UDPTransportTest, CommandAnswerLongerThanTheBufferIsCutToIt) {
    FSim.SetCommandAnswer(0x90, Pattern(1024, 2));
    TBytes buffer(12, 0xCC);
    uint16_t length = 0;
    ASSERT_TRUE(CommandUDP("127.0.0.1", Port(), 0x90, buffer.data(), 8, length));
    EXPECT_EQ(length, 1024);
    const TBytes expected = Pattern(1024, 2);
    EXPECT_EQ(TBytes(buffer.begin(), buffer.begin() + 8), TBytes(expected.begin(), expected.begin() + 8));
    EXPECT_EQ(TBytes(buffer.begin() + 8, buffer.end()), TBytes(4, 0xCC));
}

TEST_F(UDPTransportTest, CommandRefusedOverlongOrUnansweredFails) {
    // Status and Length are what the simulated answer states in its head; the data itself is two
    // bytes in each case. Requests is the number of tries expected.
    struct TCase {
        const char* Name;
        uint8_t Status;
        uint16_t Length;
        TNetFault Fault;
        size_t Requests;
    };
    // Shortened for the silent case, which waits through three time-outs.
    SetUDPReceiveTimeout(150ms);
    // A bad status or a stated length over 1024 is a complete answer and ends the command after
    // one request. A datagram too short to be an answer, or none at all, is worth another try, up
    // to three. The data buffer must stay untouched in all four cases.
    for (const TCase& c : {TCase{"status 1", 1, 2, TNetFault::None, 1},
                           TCase{"length over 1024", 0, 1025, TNetFault::None, 1},
                           TCase{"three answers of 3 bytes", 0, 2, TNetFault::ShortAnswer, 3},
                           TCase{"silence", 0, 2, TNetFault::Silence, 3}}) {
        SCOPED_TRACE(c.Name);
        FSim.ClearLog();
        FSim.SetCommandAnswer(0x92, {0x11, 0x22}, c.Status, c.Length);
        FSim.SetFault(c.Fault);
        uint8_t data[4] = {0x55, 0x55, 0x55, 0x55};
        uint16_t length = 0;
        EXPECT_FALSE(CommandUDP("127.0.0.1", Port(), 0x92, data, sizeof data, length));
        EXPECT_EQ(FSim.Requests().size(), c.Requests);
        EXPECT_EQ(TBytes(data, data + 4), (TBytes{0x55, 0x55, 0x55, 0x55}));
        FSim.SetFault(TNetFault::None);
    }
}

TEST_F(UDPTransportTest, CommandRunsUnderTheChannelLock) {
    FSim.SetCommandAnswer(0x90, {1});
    // Long enough to look at the lock while the command waits, and below the time-out of 1000 ms
    // so that the first try still succeeds.
    FSim.SetAnswerDelay(300ms);
    const std::string path = ExchangeLockFilePath("UDP_127.0.0.1:" + std::to_string(Port()));
    bool ok = false;
    std::thread command([&] {
        uint16_t length = 0;
        ok = CommandUDP("127.0.0.1", Port(), 0x90, nullptr, 0, length);
    });
    // While the instrument holds its answer, the channel's mutex is taken.
    const auto deadline = TClock::now() + 5s;
    while (FSim.Requests().empty() && TClock::now() < deadline) std::this_thread::yield();
    ASSERT_FALSE(FSim.Requests().empty());
    std::mutex* channel = nullptr;
    {
        // Monitor guards the map and not the exchange, so it is held only for the lookup. The
        // command's own lock is the mutex stored under the lock file's path.
        std::lock_guard monitor(GExchangeMutexes.Monitor);
        const auto item = GExchangeMutexes.Items.find(path);
        if (item != GExchangeMutexes.Items.end()) channel = item->second.get();
    }
    ASSERT_NE(channel, nullptr);
    // The mutex belongs to the command's thread, so an attempt from this one must fail. If it
    // succeeds after all, it is released at once so that the mutex does not stay locked. After the
    // join the same attempt must succeed.
    const bool freeDuringCommand = channel->try_lock();
    if (freeDuringCommand) channel->unlock();
    command.join();
    EXPECT_FALSE(freeDuringCommand);
    EXPECT_TRUE(ok);
    ASSERT_TRUE(channel->try_lock());
    channel->unlock();
}

// The top-level name "invalid" is reserved and never resolves, so the result does not depend on
// the network. Both failures must come back as false and not as an exception. The lock files are
// named after the host as given, so they are removed for both names.
TEST_F(UDPTransportTest, UnresolvableHostFailsQuietly) {
    uint8_t buffer[4] = {};
    EXPECT_FALSE(ReadVarnoNet(UDPTransport(), "", Port(), 'F', 0, buffer, 4));
    EXPECT_FALSE(ReadVarnoNet(UDPTransport(), "no-such-host.invalid", Port(), 'F', 0, buffer, 4));
    for (const char* host : {"", "no-such-host.invalid"})
        ::unlink(ExchangeLockFilePath("UDP_" + std::string(host) + ":" + std::to_string(Port())).c_str());
}

}  // namespace
}  // namespace varno
