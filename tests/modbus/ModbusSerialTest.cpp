// Modbus RTU and ASCII reads over a socat pseudo-terminal pair: against scripted slaves that
// answer well, badly, slowly or not at all, and against libmodbus as an RTU slave.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <vector>

#include "exchange/modbus/CommunicationModbusASCIIUnit.h"
#include "exchange/modbus/CommunicationModbusRTUUnit.h"
#include "tests/modbus/LibModbusServer.h"
#include "tests/modbus/ModbusTestPeers.h"

using namespace varno;
using namespace varno::test;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

// Register values for the request's first register and count, as a correct slave answers.
Bytes RequestedData(const Bytes& request) {
    // Slave and function fill bytes 0 and 1, so the high-byte-first numbers start at byte 2: 00 04
    // 00 0A gives first register 4 and count 10. The ASCII tests use it too, once their text is
    // decoded to the same layout.
    return TestRegisterBytes((request[2] << 8) | request[3], (request[4] << 8) | request[5]);
}

// Skips the colon and stops before CR LF, turning two digits at a time into a byte: the 17
// characters of ":010300000002FA\r\n" give i = 1, 3, ... 13 and so seven bytes. The text must be a
// complete request, as size() - 2 is unsigned.
Bytes DecodeASCIIRequest(const Bytes& text) {
    Bytes bytes;
    for (size_t i = 1; i + 1 < text.size() - 2; i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(text.begin() + i, text.begin() + i + 2), nullptr, 16)));
    return bytes;  // slave, function, register, count, LRC
}

TPeerChunk Now(Bytes bytes) { return TPeerChunk{std::move(bytes), 0ms, false}; }

// Slave and function are echoed from the request, so the answer fits whatever the test asked for.
Bytes GoodRTU(const Bytes& request) { return RTUFrame(ReadAnswerBody(request[0], request[1], RequestedData(request))); }

// XOR with a non-zero value always changes the byte, so the CRC can't match by chance. The frame
// is taken by value and must not be empty.
Bytes WithBadCRC(Bytes frame) {
    frame.back() ^= 0x5A;
    return frame;
}

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Holds the line for one test: the code under test opens end A, and the scripted peer or libmodbus
// serves end B. Tests that open the port in a loop close it at the end of each pass, since FHandle
// remembers a single handle.
class ModbusSerialTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(FPair.Ready()) << "socat did not make the pty pair"; }
    // Runs after a failed ASSERT as well, so a port left open by an aborted test is still closed.
    // Tests that closed the port themselves get here with -1.
    void TearDown() override { ModbusRTUClosePort(FHandle); }

    // A failed ASSERT in here leaves this helper only; the calling test goes on with the handle as
    // it is.
    void Open() {
        ASSERT_TRUE(ModbusRTUOpenPort(FPair.A(), 9600, TModbusDataBits::Eight, TModbusParity::None,
                                      TModbusStopBits::One, FHandle));
        ASSERT_GE(FHandle, 0);
    }

    TSocatPtyPair FPair;
    // -1 stands for a closed port; the tests expect it back after a failed open and after a close.
    int32_t FHandle = -1;
};

}  // namespace

// --- opening ---------------------------------------------------------------------------------

TEST_F(ModbusSerialTest, UnsupportedSpeedsOpenNothing) {
    // 9601 shows that a near miss is not rounded to 9600, and 4000000 lies above the highest
    // accepted speed, 3500000.
    for (uint32_t speed : {4000000u, 14400u, 0u, 9601u}) {
        // Starts at a value other than -1, so the check below proves that the failed open wrote
        // the handle.
        int32_t handle = 123;
        EXPECT_FALSE(ModbusRTUOpenPort(FPair.A(), speed, TModbusDataBits::Eight, TModbusParity::None,
                                       TModbusStopBits::One, handle))
            << speed;
        EXPECT_EQ(handle, -1);
        EXPECT_FALSE(ModbusASCIIOpenPort(FPair.A(), speed, TModbusDataBits::Eight, TModbusParity::None,
                                         TModbusStopBits::One, handle));
        EXPECT_EQ(handle, -1);
    }
    const uint32_t supported[] = {50,      75,      110,     134,     150,     200,     300,     600,
                                  1200,    1800,    2400,    4800,    9600,    19200,   38400,   57600,
                                  115200,  230400,  460800,  500000,  576000,  921600,  1000000, 1152000,
                                  1500000, 2000000, 2500000, 3000000, 3500000};
    // Only the lookup is asked here; no port is opened at these speeds.
    for (uint32_t speed : supported) EXPECT_TRUE(IsModbusSerialSpeedSupported(speed)) << speed;
    for (uint32_t speed : {4000000u, 14400u, 0u, 9601u, 28800u}) EXPECT_FALSE(IsModbusSerialSpeedSupported(speed));
}

TEST_F(ModbusSerialTest, MissingDeviceLeavesTheHandleClosed) {
    int32_t handle = 5;
    EXPECT_FALSE(ModbusASCIIOpenPort(FPair.A() + ".missing", 9600, TModbusDataBits::Eight, TModbusParity::None,
                                     TModbusStopBits::One, handle));
    EXPECT_EQ(handle, -1);
}

// Works on a termios structure in memory and needs no device. That makes character size and parity
// testable, which a pseudo-terminal would not keep.
TEST(ModbusLineSettings, SpeedCharacterParityAndStopBitsOnARawLine) {
    struct TLine {
        TModbusDataBits DataBits;
        TModbusParity Parity;
        TModbusStopBits StopBits;
        // Expected bits under the matching c_cflag masks. Even parity is PARENB alone, odd parity
        // adds PARODD, and one stop bit is the absence of CSTOPB.
        tcflag_t Size, Parities, Stop;
    };
    const TLine lines[] = {
        {TModbusDataBits::Eight, TModbusParity::None, TModbusStopBits::One, CS8, 0, 0},
        {TModbusDataBits::Seven, TModbusParity::Even, TModbusStopBits::One, CS7, PARENB, 0},
        {TModbusDataBits::Eight, TModbusParity::Odd, TModbusStopBits::Two, CS8, PARENB | PARODD, CSTOPB},
        {TModbusDataBits::Seven, TModbusParity::None, TModbusStopBits::Two, CS7, 0, CSTOPB},
    };
    for (const auto& line : lines) {
        // Start from a cooked line with every flag the raw line must not keep.
        termios tio{};
        // The start values differ from what the lines ask for, so settings must be cleared as well
        // as set. On Linux, for example, CS7 merely or-ed onto CS6 would read as CS8.
        tio.c_cflag = CS6 | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
        tio.c_iflag = ICRNL | IXON | IXANY | IXOFF;
        tio.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | EXTPROC | IEXTEN;
        tio.c_oflag = OPOST | ONLCR;
        ASSERT_TRUE(SetModbusLineSettings(tio, 19200, line.DataBits, line.Parity, line.StopBits));
        EXPECT_EQ(tio.c_cflag & CSIZE, line.Size);
        EXPECT_EQ(tio.c_cflag & (PARENB | PARODD), line.Parities);
        EXPECT_EQ(tio.c_cflag & CSTOPB, line.Stop);
        // CLOCAL ignores the modem control lines and CREAD enables the receiver; without CREAD no
        // answer would arrive. HUPCL was set at the start and has to survive.
        EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD | HUPCL), static_cast<tcflag_t>(CLOCAL | CREAD | HUPCL));
        EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
        // The whole word is compared, so any leftover flag fails. With ICRNL a data byte 0x0D
        // would arrive as 0x0A, and with IXON the bytes 0x11 and 0x13 would be taken as flow
        // control.
        EXPECT_EQ(tio.c_iflag, static_cast<tcflag_t>(IGNBRK | IGNPAR));
        // Of the nine local flags set above, IEXTEN alone may remain.
        EXPECT_EQ(tio.c_lflag, static_cast<tcflag_t>(IEXTEN));
        // With OPOST and ONLCR left on, a 0x0A inside a binary request would go out as 0x0D 0x0A.
        EXPECT_EQ(tio.c_oflag, 0u);
        EXPECT_EQ(tio.c_cc[VMIN], 1);
        EXPECT_EQ(tio.c_cc[VTIME], 0);
        EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B19200));
        EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B19200));
    }
    termios tio{};
    EXPECT_FALSE(SetModbusLineSettings(tio, 14400, TModbusDataBits::Eight, TModbusParity::None,
                                       TModbusStopBits::One));
}

TEST_F(ModbusSerialTest, OpenMakesTheDeviceRawAtTheSpeed) {
    // A pseudo-terminal keeps speed, stop bits and the raw flags (it forces 8 bits, no parity).
    ASSERT_TRUE(ModbusRTUOpenPort(FPair.A(), 115200, TModbusDataBits::Eight, TModbusParity::None,
                                  TModbusStopBits::Two, FHandle));
    termios tio{};
    // Asks the device itself, so this covers what the open really applied and not just the
    // prepared structure.
    ASSERT_EQ(::tcgetattr(FHandle, &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B115200));
    EXPECT_EQ(tio.c_cflag & CSTOPB, static_cast<tcflag_t>(CSTOPB));
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | IXON | IXOFF), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    // Non-blocking mode keeps a read() on a silent line from hanging, and close-on-exec keeps the
    // port from being inherited by programs the process starts.
    EXPECT_NE(::fcntl(FHandle, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(FHandle, F_GETFD) & FD_CLOEXEC, 0);
    ModbusRTUClosePort(FHandle);
    EXPECT_EQ(FHandle, -1);
}

// --- RTU -------------------------------------------------------------------------------------

TEST_F(ModbusSerialTest, RTUReadReturnsTheRegisterBytes) {
    TScriptedSerialPeer peer(FPair.B(), false, [](const Bytes& r, int) { return std::vector{Now(GoodRTU(r))}; });
    Open();
    // The 0xEE must be gone afterwards: a read replaces the contents of data and does not append
    // to them.
    Bytes data{0xEE};
    EXPECT_TRUE(ModbusRTURead(FHandle, 1, 3, 0, 2, data));
    EXPECT_EQ(data, TestRegisterBytes(0, 2));
    ASSERT_EQ(peer.Requests(), 1);
    // Slave 1, function 3, first register 0, count 2, then the CRC 0x0BC4 with its low byte first.
    EXPECT_EQ(peer.ReceivedRequests()[0], (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B}));
}

// An exception answer carries the function with its top bit set, 0x03 | 0x80 = 0x83, and then the
// code. The read returns false with that one byte in data, which tells a refusal from a missing
// answer, where data is empty. A refusal is a valid answer and is not asked again.
TEST_F(ModbusSerialTest, RTUExceptionGivesTheCodeAlone) {
    TScriptedSerialPeer peer(FPair.B(), false,
                             [](const Bytes& r, int) { return std::vector{Now(RTUFrame({r[0], 0x83, 0x02}))}; });
    Open();
    Bytes data;
    EXPECT_FALSE(ModbusRTURead(FHandle, 1, 3, 0, 2, data));
    EXPECT_EQ(data, Bytes{0x02});
    EXPECT_EQ(peer.Requests(), 1);
}

// A read makes at most four requests. With three bad answers, indexes 0 to 2 fail and index 3
// succeeds; with four, the read gives up with empty data and sends no fifth request.
TEST_F(ModbusSerialTest, RTUBadAnswersAreAskedAgainUpToFourTimes) {
    struct TCase {
        const char* Name;
        int BadAnswers;
        bool Result;
        int Requests;
    };
    for (const TCase c : {TCase{"three bad CRCs", 3, true, 4}, TCase{"four bad CRCs", 4, false, 4}}) {
        TScriptedSerialPeer peer(FPair.B(), false, [&](const Bytes& r, int index) {
            // The index counts the requests this peer has received. Each case builds its own peer,
            // so the count starts again at 0.
            return std::vector{Now(index < c.BadAnswers ? WithBadCRC(GoodRTU(r)) : GoodRTU(r))};
        });
        Open();
        Bytes data{0xEE};
        EXPECT_EQ(ModbusRTURead(FHandle, 1, 3, 4, 10, data), c.Result) << c.Name;
        EXPECT_EQ(data, c.Result ? TestRegisterBytes(4, 10) : Bytes{}) << c.Name;
        EXPECT_EQ(peer.Requests(), c.Requests) << c.Name;
        ModbusRTUClosePort(FHandle);
    }
}

// The first two faults go through RTUFrame like a good answer, so the CRC does not give them away:
// the slave number (7 instead of 1) and the byte count (1 where three registers need 6) have to be
// checked themselves.
TEST_F(ModbusSerialTest, RTUWrongSlaveCountOrLengthIsAskedAgain) {
    // Each fault once, then a good answer: one retry per fault.
    const std::vector<std::pair<const char*, std::function<Bytes(const Bytes&)>>> faults = {
        {"other slave", [](const Bytes& r) { return RTUFrame(ReadAnswerBody(7, r[1], RequestedData(r))); }},
        {"byte count of a coil read", [](const Bytes& r) { return RTUFrame({r[0], r[1], 0x01, 0x05}); }},
        {"trailing byte", [](const Bytes& r) {
             // Not 0x00: the CRC of a frame and its low CRC byte is the high CRC byte.
             Bytes b = GoodRTU(r);
             // The frame now ends in its old high CRC byte and 0x55, so the last two bytes are no
             // longer its CRC.
             b.push_back(0x55);
             return b;
         }},
    };
    for (const auto& [name, fault] : faults) {
        // A structured binding is captured through a reference of its own (clang before 16).
        TScriptedSerialPeer peer(FPair.B(), false, [&, &fault = fault](const Bytes& r, int index) {
            // Two requests in total prove that the fault was noticed and that a single retry was
            // enough.
            return std::vector{Now(index == 0 ? fault(r) : GoodRTU(r))};
        });
        Open();
        Bytes data;
        EXPECT_TRUE(ModbusRTURead(FHandle, 1, 3, 0, 3, data)) << name;
        EXPECT_EQ(data, TestRegisterBytes(0, 3)) << name;
        EXPECT_EQ(peer.Requests(), 2) << name;
        ModbusRTUClosePort(FHandle);
    }
}

// Silence is handled differently from a bad answer: the read waits its time once and fails with
// empty data, without a retry.
TEST_F(ModbusSerialTest, RTUSilentSlaveIsAskedOnceAndFailsAfterHalfASecond) {
    TScriptedSerialPeer peer(FPair.B(), false, [](const Bytes&, int) { return std::vector<TPeerChunk>{}; });
    Open();
    Bytes data{0xEE};
    const auto start = Clock::now();
    EXPECT_FALSE(ModbusRTURead(FHandle, 1, 3, 0, 2, data));
    const auto elapsed = MsSince(start);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(peer.Requests(), 1);
    // 450 leaves some slack below the half second. Four silent attempts would take about 2000 ms
    // and break the upper bound.
    EXPECT_GE(elapsed, 450);
    EXPECT_LT(elapsed, 1500);
}

TEST_F(ModbusSerialTest, RTULongAnswerOnASlowLineIsWaitedFor) {
    // 125 registers at 9600 bit/s take about 270 ms: the answer trickles in over several passes.
    TScriptedSerialPeer peer(FPair.B(), false, [](const Bytes& r, int) {
        const Bytes frame = GoodRTU(r);
        std::vector<TPeerChunk> pieces;
        // The frame has 3 + 250 + 2 = 255 bytes, sent as seven pieces of 32 and one of 31. At ten
        // bits per byte, 32 bytes take about 33 ms at 9600 bit/s, so the eight delays add up to
        // 264 ms.
        for (size_t at = 0; at < frame.size(); at += 32)
            pieces.push_back({Bytes(frame.begin() + at, frame.begin() + std::min(frame.size(), at + 32)), 33ms});
        return pieces;
    });
    Open();
    Bytes data;
    EXPECT_TRUE(ModbusRTURead(FHandle, 1, 3, 0, 125, data));
    EXPECT_EQ(data, TestRegisterBytes(0, 125));
    EXPECT_EQ(peer.Requests(), 1);
}

TEST_F(ModbusSerialTest, RTUFrameThatStopsShortIsAskedAgain) {
    // On a busy machine the short answer may come after the read's half second, which reads as a
    // silent slave and ends the read: the case is played again then, a bounded number of times.
    for (int round = 0; round < 5; ++round) {
        TScriptedSerialPeer peer(FPair.B(), false, [](const Bytes& r, int index) {
            const Bytes frame = GoodRTU(r);
            // Ten registers make a frame of 25 bytes. The first nine hold slave, function, byte
            // count and three registers, so the data breaks off in the middle and no CRC follows.
            return std::vector{Now(index == 0 ? Bytes(frame.begin(), frame.begin() + 9) : frame)};
        });
        Open();
        Bytes data;
        const bool read = ModbusRTURead(FHandle, 1, 3, 0, 10, data);
        // Closed before the result is looked at, because the round may end by continue or by
        // return and the next one opens the port again.
        ModbusRTUClosePort(FHandle);
        // Failure with empty data is how a silent slave looks, so this round decides nothing. A
        // reader that fails this way in all five rounds still ends in the failure below.
        if (!read && data.empty()) continue;
        EXPECT_TRUE(read);
        EXPECT_EQ(data, TestRegisterBytes(0, 10));
        EXPECT_EQ(peer.Requests(), 2);
        return;
    }
    ADD_FAILURE() << "no round got the short answer within its read";
}

TEST_F(ModbusSerialTest, RTUReadOnAClosedHandleFailsAtOnce) {
    Bytes data{0xEE};
    int32_t closed = -1;
    const auto start = Clock::now();
    EXPECT_FALSE(ModbusRTURead(closed, 1, 3, 0, 2, data));
    EXPECT_TRUE(data.empty());
    // Far below the half second a silent slave costs, so the read can't have waited for an answer.
    EXPECT_LT(MsSince(start), 100);
}

// --- ASCII -----------------------------------------------------------------------------------

namespace {

// The request arrives as text and is decoded first, so that the answer is built from the same
// bytes as in the RTU tests. The LRC in the last decoded byte is not used.
Bytes GoodASCII(const Bytes& text, bool lowerCase = false) {
    const Bytes r = DecodeASCIIRequest(text);
    return ASCIIFrame(ReadAnswerBody(r[0], r[1], RequestedData(r)), lowerCase);
}

}  // namespace

TEST_F(ModbusSerialTest, ASCIIReadSendsTheTextAndAcceptsEitherCase) {
    for (bool lowerCase : {false, true}) {
        TScriptedSerialPeer peer(FPair.B(), true,
                                 [&](const Bytes& r, int) { return std::vector{Now(GoodASCII(r, lowerCase))}; });
        // Opened with seven data bits and even parity although the pseudo-terminal keeps neither;
        // the text consists of 7-bit characters and passes unchanged.
        ASSERT_TRUE(ModbusASCIIOpenPort(FPair.A(), 9600, TModbusDataBits::Seven, TModbusParity::Even,
                                        TModbusStopBits::One, FHandle));
        Bytes data;
        EXPECT_TRUE(ModbusASCIIRead(FHandle, 1, 3, 0, 2, data));
        EXPECT_EQ(data, TestRegisterBytes(0, 2));
        ASSERT_EQ(peer.Requests(), 1);
        const Bytes sent = peer.ReceivedRequests()[0];
        // The LRC is the two's complement of the byte sum: 01 + 03 + 02 = 06, which gives FA.
        EXPECT_EQ(std::string(sent.begin(), sent.end()), ":010300000002FA\r\n");
        ModbusASCIIClosePort(FHandle);
        EXPECT_EQ(FHandle, -1);
    }
}

// Each block has its own peer, so the first is gone from end B before the second starts there. The
// port is closed in between and opened anew.
TEST_F(ModbusSerialTest, ASCIIExceptionAndRetries) {
    {
        TScriptedSerialPeer peer(FPair.B(), true, [](const Bytes&, int) {
            return std::vector{Now(ASCIIFrame({0x01, 0x83, 0x02}))};
        });
        Open();
        Bytes data;
        EXPECT_FALSE(ModbusASCIIRead(FHandle, 1, 3, 0, 2, data));
        EXPECT_EQ(data, Bytes{0x02});
        ModbusASCIIClosePort(FHandle);
    }
    {
        // A wrong LRC, then an odd number of digits, then a good answer.
        TScriptedSerialPeer peer(FPair.B(), true, [](const Bytes& r, int index) {
            Bytes good = GoodASCII(r);
            // The character before CR LF is the last LRC digit. Swapping it for a different digit
            // always makes the LRC wrong and leaves the length as it was.
            if (index == 0) good[good.size() - 3] = good[good.size() - 3] == '0' ? '1' : '0';
            // Drops the first digit after the colon: the 24 digits of a four-register answer
            // become 23, which can't be paired into bytes.
            if (index == 1) good.erase(good.begin() + 1);
            return std::vector{Now(good)};
        });
        Open();
        Bytes data;
        EXPECT_TRUE(ModbusASCIIRead(FHandle, 1, 3, 5, 4, data));
        EXPECT_EQ(data, TestRegisterBytes(5, 4));
        EXPECT_EQ(peer.Requests(), 3);
    }
}

TEST_F(ModbusSerialTest, ASCIIIncompleteTextFailsAfterHalfASecondWithoutRetry) {
    TScriptedSerialPeer peer(FPair.B(), true, [](const Bytes&, int) {
        // An exception answer is 01 83 02 with LRC 7A, eight digits; here the last one is missing.
        // Unlike the 23 digits in the test above, this short text is waited on until the time is
        // up, and the request is not repeated.
        const std::string seven = ":0183027\r\n";
        return std::vector{Now(Bytes(seven.begin(), seven.end()))};
    });
    Open();
    Bytes data{0xEE};
    const auto start = Clock::now();
    EXPECT_FALSE(ModbusASCIIRead(FHandle, 1, 3, 0, 2, data));
    EXPECT_GE(MsSince(start), 450);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(peer.Requests(), 1);
}

TEST_F(ModbusSerialTest, ASCIIAnswerInPiecesIsJoined) {
    TScriptedSerialPeer peer(FPair.B(), true, [](const Bytes& r, int) {
        const Bytes text = GoodASCII(r);
        // Fifty registers make 211 characters, so the first piece has 105: the colon and 104
        // digits, without CR LF. The pause of 150 ms stays within the half second, so the reader
        // has to keep what it has and go on.
        const size_t half = text.size() / 2;
        return std::vector<TPeerChunk>{{Bytes(text.begin(), text.begin() + half), 0ms},
                                       {Bytes(text.begin() + half, text.end()), 150ms}};
    });
    Open();
    Bytes data;
    EXPECT_TRUE(ModbusASCIIRead(FHandle, 1, 3, 0, 50, data));
    EXPECT_EQ(data, TestRegisterBytes(0, 50));
    EXPECT_EQ(peer.Requests(), 1);
}

// --- libmodbus as the slave ------------------------------------------------------------------

TEST_F(ModbusSerialTest, LibModbusSlaveAnswersAHundredReadsInARow) {
    TLibModbusRTUServer server(FPair.B(), 9600);
    ASSERT_TRUE(server.Started());
    Open();
    // On a busy machine the slave's thread and socat may not run within a read's answer time: a
    // read may then go unanswered, and its answer come late to the next one. Each read is asked
    // again until its own registers come back, a bounded number of times; a slave that answers
    // wrongly never gets them.
    int good = 0;
    for (int i = 0; i < 100; ++i) {
        // Starts run from 0 to 89 and then again from 0, so ten registers never reach past 99.
        const uint16_t first = static_cast<uint16_t>(i % 90);
        for (int attempt = 0; attempt < 10; ++attempt) {
            Bytes data;
            // An RTU answer does not say which registers it holds, so a late answer to the read
            // before looks valid. Neighbouring reads ask for different ranges, and comparing the
            // data tells them apart.
            if (ModbusRTURead(FHandle, 1, 3, first, 10, data) && data == TestRegisterBytes(first, 10)) {
                ++good;
                break;
            }
        }
    }
    EXPECT_EQ(good, 100);

    // Registers beyond the map: illegal data address, once an answer of its own comes.
    bool refused = false;
    for (int attempt = 0; attempt < 10 && !refused; ++attempt) {
        Bytes data;
        // Registers 95 to 104 pass the end of the map. A late answer with ten good registers makes
        // the read return true, and an unanswered read leaves data empty; both lead to another
        // attempt.
        refused = !ModbusRTURead(FHandle, 1, 3, 95, 10, data) && data == Bytes{0x02};
    }
    EXPECT_TRUE(refused);
}
