/*
 * Runs the serial exchange against a simulated instrument over a socat pty pair and checks the
 * bytes on the wire as well as the results. The fixture gives the code under test end A and the
 * simulator end B; a test sets memory, a fault or an answer delay in the simulator, calls the
 * exchange, then compares the returned data with the simulator's log. The serial pause and the
 * probe wait are settings outside the fixture, so a test that changes one must leave the usual
 * value behind. The tests at the end put two threads, two processes or two ports side by side to
 * check the channel lock.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/ExceptionsUnit.h"
#include "core/IniFilesUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "exchange/ExchangeLockUnit.h"
#include "exchange/serial/VarnoSerialProtocolUnit.h"
#include "exchange/serial/VarnoSerialUnit.h"
#include "tests/sim/SocatPair.h"
#include "tests/sim/VarnoSerialSimulator.h"
#include "tests/support/TempFolder.h"

namespace varno {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
using test::TSerialFault;

// The instrument's memory in area R from address 0. Tests that read other data beside it look at
// the last byte, 0x78, to tell whose answer they got.
const std::vector<uint8_t> kData{0x12, 0x34, 0x56, 0x78};

// A pty pair with the simulated instrument (address 1) on end B; the code under test uses end A.
class SerialTransportTest : public testing::Test {
protected:
    // The pause is fixed first because the time limits below are computed from it. Memory is
    // filled before Start so that the simulator's thread never serves a half-prepared instrument.
    // A failed ASSERT here makes gtest skip the test body but still run TearDown.
    void SetUp() override {
        SetSerialPause(25ms);
        FPair = std::make_unique<test::TSocatPair>(FFolder.Path());
        ASSERT_TRUE(FPair->Ok()) << "socat did not make the pty pair";
        FSim = std::make_unique<test::TVarnoSerialSimulator>(FPair->PortB());
        FSim->SetMemory('R', 0, kData);
        ASSERT_TRUE(FSim->Start());
    }
    // The simulator goes before the pair because it works on the pair's end B. The lock file's
    // name is derived from the port path, so it has to be removed while FPair still exists. The
    // pause is set again because a test may have changed it.
    void TearDown() override {
        FSim.reset();
        if (FPair) {
            ::unlink(ExchangeLockFilePath(FPair->PortA()).c_str());
            FPair.reset();
        }
        SetSerialPause(25ms);
    }
    const std::string& Port() const { return FPair->PortA(); }
    // The simulator logs a request when its thread has read it, which a loaded machine may do
    // after the call under test returned: the count once at least Expected arrived (bounded).
    size_t LoggedRequests(size_t expected) const {
        // Only the waiting is bounded, not the count: with Expected 3, a fourth request already
        // logged is returned as 4 and fails the caller's comparison. At the deadline the smaller
        // count is returned, which fails it too.
        const auto deadline = TClock::now() + 10s;
        while (FSim->Requests().size() < expected && TClock::now() < deadline) std::this_thread::sleep_for(5ms);
        return FSim->Requests().size();
    }

    // Declared first so that it is destroyed last: the pair's links live in this folder.
    test::TTempFolder FFolder;
    std::unique_ptr<test::TSocatPair> FPair;
    std::unique_ptr<test::TVarnoSerialSimulator> FSim;
};

// The request is the start mark, address 0001, R for read, area R, start 0000, count 04 and a
// checksum. The checksum is the low byte of the sum of the characters before it: they add up to
// 0x2AD, hence AD. The answer has the mark "!" and two hex digits for each byte, and its
// characters add up to 0x32A, hence 2A.
TEST_F(SerialTransportTest, ReadSendsTheExactFrameAndDecodesTheAnswer) {
    uint8_t buffer[4] = {};
    ASSERT_TRUE(ReadCOM(Port(), 115200, 1, 'R', 0, buffer, 4, 64));
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), kData);
    const auto log = FSim->Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].Text, "$0001RR000004AD");
    EXPECT_EQ(log[1].Text, "!0001RR123456782A");
}

// The mark, four address digits and two command letters take seven characters, so the text begins
// with the eighth. IDReadCOM hands out the raw bytes, while the terminal adds code page 1251,
// which turns C8 C2 D2 CC into the four Cyrillic letters expected below.
TEST_F(SerialTransportTest, IdentificationIsWindows1251FromTheEighthCharacter) {
    std::string id;
    ASSERT_TRUE(IDReadCOM(Port(), 115200, 1, id));
    EXPECT_EQ(FSim->Requests(), std::vector<std::string>{"$0001IR80"});
    EXPECT_EQ(id, "\xC8\xC2\xD2\xCC-7 \xCC 5-\xC4 12345678 r1.05");

    TCommunicationTerminalVarnoCOM com;
    com.Port = Port();
    TRawByteString raw;
    ASSERT_TRUE(com.IDRead(raw));
    EXPECT_EQ(raw.CodePage, 1251);
    EXPECT_EQ(raw.ToUtf8(), "ИВТМ-7 М 5-Д 12345678 r1.05");
}

// With blocks of 64, 130 bytes go out as 64 + 64 + 2: starts 0000, 0040 and 0080, counts 40, 40
// and 02. The area is passed as a small f and must appear as F in the frame. The first 13
// characters are the frame up to the count, without data or checksum.
TEST_F(SerialTransportTest, LongReadGoesOutInBlocks) {
    std::vector<uint8_t> memory(130);
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = uint8_t(i * 7 + 1);
    FSim->SetMemory('F', 0, memory);
    std::vector<uint8_t> buffer(130);
    ASSERT_TRUE(ReadCOM(Port(), 115200, 1, 'f', 0, buffer.data(), 130, 64));
    EXPECT_EQ(buffer, memory);
    const auto requests = FSim->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].substr(0, 13), "$0001RF000040");
    EXPECT_EQ(requests[1].substr(0, 13), "$0001RF004040");
    EXPECT_EQ(requests[2].substr(0, 13), "$0001RF008002");
}

// The 70 bytes are split into 64 + 6, so the second block starts at 0x10 + 0x40 = 0x50. Comparing
// the simulator's memory checks the data; comparing the frame heads checks the split.
TEST_F(SerialTransportTest, WriteStoresEveryBlock) {
    std::vector<uint8_t> data(70);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0xF0 - i);
    ASSERT_TRUE(WriteCOM(Port(), 115200, 1, 'I', 0x10, data.data(), 70, 64));
    EXPECT_EQ(FSim->Memory('I', 0x10, 70), data);
    EXPECT_TRUE(test::RequestsInOrder(FSim->Requests(), {"$0001WI001040", "$0001WI005006"}, 13))
        << testing::PrintToString(FSim->Requests());
}

// The class is created from its name in the section, so the classes have to be registered before
// loading. The one byte written at address 2 must replace 0x56 and leave its neighbours alone.
TEST_F(SerialTransportTest, TerminalLoadedFromASectionReadsThroughThePort) {
    RegisterCommunicationTerminalVarnoClasses();
    TMemIniFile ini;
    ini.WriteString("CommunicationTerminal", "Terminal", "TCommunicationTerminalVarnoCOM");
    ini.WriteString("CommunicationTerminal", "Port", Port());
    ini.WriteInteger("CommunicationTerminal", "Speed", 9600);
    auto terminal = TCommunicationTerminal::LoadCommunicationTerminal(ini, "CommunicationTerminal");
    auto* varno = dynamic_cast<ICommunicationTerminalVarno*>(terminal.get());
    ASSERT_NE(varno, nullptr);
    uint8_t buffer[4] = {};
    ASSERT_TRUE(varno->Read('R', 0, buffer, 4));
    EXPECT_EQ(buffer[3], 0x78);
    const uint8_t one = 0x5A;
    ASSERT_TRUE(varno->Write('R', 2, &one, 1));
    EXPECT_EQ(FSim->Memory('R', 0, 4), (std::vector<uint8_t>{0x12, 0x34, 0x5A, 0x78}));
}

// The instrument has address 1, so a request to address 2 goes unanswered and is sent three times.
// The 0xEE filling shows that a failed read leaves the buffer's start as it was.
TEST_F(SerialTransportTest, OtherInstrumentAddressGetsNoAnswer) {
    uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_FALSE(ReadCOM(Port(), 115200, 2, 'R', 0, buffer, 4, 64));
    EXPECT_EQ(LoggedRequests(3), 3u);
    EXPECT_EQ(buffer[0], 0xEE);
}

// A speed that is not supported must fail before anything is sent. The descriptor starts as 5 to
// prove that a failed open sets it to -1, and closing that -1 must do no harm. The short sleep
// gives the simulator's thread time to log a request that was sent by mistake.
TEST_F(SerialTransportTest, UnsupportedSpeedOrMissingPortFailsWithoutTraffic) {
    uint8_t buffer[4] = {};
    EXPECT_FALSE(ReadCOM(Port(), 128000, 1, 'R', 0, buffer, 4, 64));
    std::string id;
    EXPECT_FALSE(IDReadCOM(Port(), 128000, 1, id));
    EXPECT_FALSE(ReadCOM(FFolder.File("nothing"), 115200, 1, 'R', 0, buffer, 4, 64));
    ::unlink(ExchangeLockFilePath(FFolder.File("nothing")).c_str());
    int64_t descriptor = 5;
    EXPECT_FALSE(OpenSerialPort(Port(), 128000, descriptor));
    EXPECT_EQ(descriptor, -1);
    CloseSerialPort(descriptor);
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(FSim->Requests().empty());
    EXPECT_TRUE(IsSerialSpeedSupported(3500000));
    EXPECT_FALSE(IsSerialSpeedSupported(0));
}

// The exception leaves ReadCOM in the middle of its work. The next read of the same port succeeds
// only if the channel was released on the way out. A count of zero is no exception but a plain
// failure.
TEST_F(SerialTransportTest, BlockSizeZeroRaisesAndReleasesTheChannel) {
    uint8_t buffer[4] = {};
    EXPECT_THROW(ReadCOM(Port(), 115200, 1, 'R', 0, buffer, 4, 0), Exception);
    EXPECT_TRUE(ReadCOM(Port(), 115200, 1, 'R', 0, buffer, 4, 64));
    EXPECT_FALSE(ReadCOM(Port(), 115200, 1, 'R', 0, buffer, 0, 64));
}

// --- Misbehaving instrument ---------------------------------------------------------------------

struct TFaultCase {
    const char* Name;
    TSerialFault Fault;
    int Count;  // requests it misbehaves on (-1: all)
    bool Ok;
    size_t Requests;  // requests the instrument saw
};

// gtest finds this overload by argument-dependent lookup; without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const TFaultCase& c, std::ostream* os) { *os << c.Name; }

class SerialFaultTest : public SerialTransportTest, public testing::WithParamInterface<TFaultCase> {};

// Besides the result, each case checks the number of requests and that the buffer holds either the
// full data or the untouched 0xEE filling, never a part of a bad answer. Two seconds are ample for
// three silent sends of about 300 ms each.
TEST_P(SerialFaultTest, GivesTheResultRetriesAndNoGarbage) {
    const TFaultCase& c = GetParam();
    FSim->SetFault(c.Fault, c.Count);
    uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    const auto start = TClock::now();
    EXPECT_EQ(ReadCOM(Port(), 115200, 1, 'R', 0, buffer, 4, 64), c.Ok);
    EXPECT_LT(TClock::now() - start, 2s);
    EXPECT_EQ(LoggedRequests(c.Requests), c.Requests);
    const std::vector<uint8_t> got(buffer, buffer + 4);
    EXPECT_EQ(got, c.Ok ? kData : std::vector<uint8_t>(4, 0xEE));
}

// Silence, noise and wrong checksums use up all three sends, so a fault on the first two requests
// still ends well on the third. A refusal and an answer of the wrong length end the read after one
// request. A checksum in small letters counts as wrong. The case names become part of the test
// names, so they must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    Table, SerialFaultTest,
    testing::Values(TFaultCase{"SilenceAlways", TSerialFault::Silence, -1, false, 3},
                    TFaultCase{"SilenceOnce", TSerialFault::Silence, 1, true, 2},
                    TFaultCase{"SilenceTwice", TSerialFault::Silence, 2, true, 3},
                    TFaultCase{"WrongChecksumAlways", TSerialFault::WrongChecksum, -1, false, 3},
                    TFaultCase{"WrongChecksumOnce", TSerialFault::WrongChecksum, 1, true, 2},
                    TFaultCase{"LowerCaseChecksumAlways", TSerialFault::LowerCaseChecksum, -1, false, 3},
                    TFaultCase{"RefusalEndsAtOnce", TSerialFault::Refuse, -1, false, 1},
                    TFaultCase{"GarbageBeforeStartIsIgnored", TSerialFault::GarbageBeforeStart, -1, true, 1},
                    TFaultCase{"ShortAnswer", TSerialFault::ShortAnswer, -1, false, 1},
                    TFaultCase{"OverlongAnswer", TSerialFault::OverlongAnswer, -1, false, 1},
                    TFaultCase{"NoiseOnly", TSerialFault::Noise, -1, false, 3},
                    TFaultCase{"IdleLine", TSerialFault::IdlePattern, -1, false, 3}),
    [](const testing::TestParamInfo<TFaultCase>& info) { return std::string(info.param.Name); });

// The wait is 3 x 12 x 25 ms = 900 ms. The lower limit leaves 50 ms of slack, and the upper one
// leaves room for a loaded machine while still catching a wait that grows several times over.
TEST_F(SerialTransportTest, SilentInstrumentTimesOutAfterThreeSendsOfTwelveAttempts) {
    SetSerialPause(25ms);
    FSim->SetFault(TSerialFault::Silence);
    uint8_t buffer[4];
    const auto start = TClock::now();
    EXPECT_FALSE(ReadCOM(Port(), 115200, 1, 'R', 0, buffer, 4, 64));
    const auto elapsed = TClock::now() - start;
    EXPECT_GE(elapsed, 850ms);  // 3 x 12 x 25 ms
    EXPECT_LT(elapsed, 2500ms);
    EXPECT_EQ(LoggedRequests(3), 3u);
}

// A read loop that goes on for as long as bytes arrive would never end here, so the read needs a
// limit of its own. The simulator is stopped first because the test itself writes to end B.
TEST_F(SerialTransportTest, ALineThatNeverStopsTalkingEndsWithinTheTimeOut) {
    FSim->Stop();
    // Without O_NONBLOCK a write to a full pty would block, and the flood thread could not see the
    // stop flag. O_NOCTTY keeps the pty from becoming the test's controlling terminal.
    const int far = ::open(FPair->PortB().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(far, 0);
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        std::string noise(512, '\0');
        for (size_t i = 0; i < noise.size(); ++i) noise[i] = char(0x80 + i % 0x80);
        // A start mark and a carriage return 200 bytes apart make the noise look like a framed
        // answer, so it must be rejected for its contents and not for want of a frame.
        noise[100] = '!';
        noise[300] = '\r';
        const auto deadline = TClock::now() + 10s;
        while (!stop && TClock::now() < deadline) {
            if (::write(far, noise.data(), noise.size()) < 0) std::this_thread::sleep_for(1ms);
        }
    });
    uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    const auto start = TClock::now();
    EXPECT_FALSE(ReadCOM(Port(), 115200, 1, 'R', 0, buffer, 4, 64));
    EXPECT_LT(TClock::now() - start, 2s);
    stop = true;
    flood.join();
    ::close(far);
    EXPECT_EQ(buffer[0], 0xEE);
}

// --- Identification probe -------------------------------------------------------------------

TEST_F(SerialTransportTest, ProbeFindsWhateverAnswersOnTheLine) {
    // The probe reads once the simulator's whole answer is at the program's end of the line, however
    // late a loaded machine lets it come (bounded).
    SetSerialProbeWait([this](int64_t descriptor, std::chrono::milliseconds) {
        const auto deadline = TClock::now() + 20s;
        while (TClock::now() < deadline) {
            size_t expected = 0;
            for (const auto& entry : FSim->Log())
                if (!entry.Request) expected = entry.Text.size() + 1;  // and its carriage return
            int available = 0;
            if (expected > 0 && ::ioctl(int(descriptor), FIONREAD, &available) == 0 && size_t(available) >= expected)
                return;
            std::this_thread::sleep_for(1ms);
        }
    });
    // A destructor removes the hook because a failing ASSERT leaves the test early, and the hook
    // holds a pointer to this fixture.
    struct TRestore {
        ~TRestore() { SetSerialProbeWait({}); }
    } restore;
    std::string id;
    ASSERT_TRUE(RequestSerialDeviceID(Port(), 115200, 0xFFFF, id, 30));
    EXPECT_EQ(id, "\xC8\xC2\xD2\xCC-7 \xCC 5-\xC4 12345678 r1.05");
    EXPECT_EQ(FSim->Requests(), std::vector<std::string>{"$FFFFIR" + SerialChecksumText("$FFFFIR")});
}

// The old text in the identification must be cleared on failure. Bytes that make no answer end the
// probe after one request, while silence leads to three. The log is cleared in between so that the
// two counts do not add up.
TEST_F(SerialTransportTest, ProbeOfAFloatingLineOrSilenceFindsNothing) {
    std::string id = "stale";
    FSim->SetFault(TSerialFault::IdlePattern);
    EXPECT_FALSE(RequestSerialDeviceID(Port(), 115200, 0xFFFF, id, 250));
    EXPECT_TRUE(id.empty());
    EXPECT_EQ(LoggedRequests(1), 1u);  // something arrived: no second try
    FSim->ClearLog();
    FSim->SetFault(TSerialFault::Silence);
    EXPECT_FALSE(RequestSerialDeviceID(Port(), 115200, 0xFFFF, id, 250));
    EXPECT_EQ(LoggedRequests(3), 3u);
}

// --- Sharing a port -------------------------------------------------------------------------

// Every request is followed by its own answer before the next request.
void ExpectStrictPairs(const std::vector<test::TSerialLogEntry>& log) {
    ASSERT_EQ(log.size() % 2, 0u);
    for (size_t i = 0; i < log.size(); i += 2) {
        ASSERT_TRUE(log[i].Request) << i;
        ASSERT_FALSE(log[i + 1].Request) << i;
        // The answer names the area the request asked for.
        EXPECT_EQ(log[i + 1].Text.substr(5, 2), log[i].Text.substr(5, 2)) << i;
    }
}

// Each thread reads its own area, so a swapped answer shows as wrong data. Two threads with 15
// reads of one request and one answer each give 60 log entries; a larger number would mean that a
// read was repeated.
TEST_F(SerialTransportTest, TwoThreadsOnOnePortAlternateStrictly) {
    FSim->SetMemory('F', 0, {1, 2, 3, 4});
    FSim->SetAnswerDelay(1ms);
    std::atomic<int> failures{0};
    auto reader = [&](char area, std::vector<uint8_t> expected) {
        for (int i = 0; i < 15; ++i) {
            uint8_t buffer[4] = {};
            if (!ReadCOM(Port(), 115200, 1, area, 0, buffer, 4, 64) ||
                std::vector<uint8_t>(buffer, buffer + 4) != expected)
                ++failures;
        }
    };
    std::thread a(reader, 'R', kData), b(reader, 'F', std::vector<uint8_t>{1, 2, 3, 4});
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(FSim->InterleavedRequests(), 0);
    const auto log = FSim->Log();
    EXPECT_EQ(log.size(), 60u);
    ExpectStrictPairs(log);
}

// A mutex in memory does not reach across processes, so this checks the part of the lock that
// does. Only the calling thread survives a fork, so the simulator goes on running in the parent
// alone and serves both.
TEST_F(SerialTransportTest, TwoProcessesOnOnePortAlternateStrictly) {
    FSim->SetMemory('F', 0, {1, 2, 3, 4});
    FSim->SetAnswerDelay(1ms);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit status, at most 15 failures. It leaves with _exit so that
    // it neither runs the parent's exit handlers nor destroys its copy of the fixture, and the
    // alarm ends it if it hangs, which WIFEXITED then shows.
    if (child == 0) {
        ::alarm(20);
        int failures = 0;
        for (int i = 0; i < 15; ++i) {
            uint8_t buffer[4] = {};
            if (!ReadCOM(Port(), 115200, 1, 'F', 0, buffer, 4, 64) || buffer[3] != 4) ++failures;
        }
        ::_exit(failures);
    }
    int failures = 0;
    for (int i = 0; i < 15; ++i) {
        uint8_t buffer[4] = {};
        if (!ReadCOM(Port(), 115200, 1, 'R', 0, buffer, 4, 64) || buffer[3] != 0x78) ++failures;
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(failures, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(FSim->InterleavedRequests(), 0);
    const auto log = FSim->Log();
    EXPECT_EQ(log.size(), 60u);
    ExpectStrictPairs(log);
}

// Both instruments hold their answers for 300 ms. Reads that run side by side finish after a
// little over 300 ms; a lock shared between the ports would make it at least 600 ms. The limit of
// 550 ms lies between the two.
TEST_F(SerialTransportTest, TwoPortsDoNotBlockEachOther) {
    test::TSocatPair second(FFolder.Path(), "second");
    ASSERT_TRUE(second.Ok());
    test::TVarnoSerialSimulator otherSim(second.PortB());
    otherSim.SetMemory('R', 0, kData);
    ASSERT_TRUE(otherSim.Start());
    // The usual pause gives 12 x 25 ms = 300 ms for an answer, which is just the delay set below
    // and would cause repeated sends.
    SetSerialPause(50ms);  // 600 ms for an answer
    FSim->SetAnswerDelay(300ms);
    otherSim.SetAnswerDelay(300ms);
    bool okA = false, okB = false;
    const auto start = TClock::now();
    std::thread a([&] {
        uint8_t buffer[4];
        okA = ReadCOM(Port(), 115200, 1, 'R', 0, buffer, 4, 64);
    });
    std::thread b([&] {
        uint8_t buffer[4];
        okB = ReadCOM(second.PortA(), 115200, 1, 'R', 0, buffer, 4, 64);
    });
    a.join();
    b.join();
    const auto elapsed = TClock::now() - start;
    otherSim.Stop();
    ::unlink(ExchangeLockFilePath(second.PortA()).c_str());
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
    EXPECT_LT(elapsed, 550ms);  // one after the other would take 600 ms or more
}

}  // namespace
}  // namespace varno
