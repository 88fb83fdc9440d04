// The routines the driver families share: instrument time, periods, status-bit tables, the
// blocked archive read, the two archive walkers and the parameter lookups.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <stdexcept>

#include "core/CommonErrorStringsUnit.h"
#include "core/DateTimeUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/DeviceStatusBitsUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/InstrumentTimeUnit.h"
#include "drivers/common/WritePeriodUnit.h"
#include "drivers/dafo3m/DeviceDAFO3MUnit.h"
#include "model/ChannelUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"
#include "tests/drivers/DriversTestSupport.h"
#include "tests/varno/VarnoTestSupport.h"

namespace varno::test {
namespace {

// --- Instrument time -------------------------------------------------------------------------

TEST(InstrumentTime, LocalSecondsBecomeTheUTCInstantOfTheRunZone) {
    // The zone of the test run is not fixed, so expected values are computed from its offset. An
    // instrument stores local time without naming a zone, and UTC is that time minus the offset.
    const int64_t offset = SuiteZoneOffset();
    EXPECT_EQ(InstrumentTime1970ToUnixMs(1700000000u), (1700000000 - offset) * 1000);
    EXPECT_EQ(InstrumentTime2000ToUnixMs(0), (CInstrumentEpoch2000 - offset) * 1000);
    // The byte order is second, minute, hour, day, month, year counted from 2000. It is the same
    // moment as 1700000000 above, so both forms must give one result.
    const std::array<uint8_t, 6> bytes = {20, 13, 22, 14, 11, 23};  // 2023-11-14 22:13:20
    int64_t ms = 0;
    ASSERT_TRUE(InstrumentTimeBytesToUnixMs(bytes, ms));
    EXPECT_EQ(ms, (1700000000 - offset) * 1000);
}

TEST(InstrumentTime, InvalidClockBytesAreRefusedAndLeaveTheResult) {
    const std::array<std::array<uint8_t, 6>, 6> cases = {{
        {0, 0, 0, 1, 13, 24},  // month 13
        {0, 0, 0, 31, 2, 24},  // 31 February
        {0, 0, 0, 29, 2, 23},  // 29 February of a common year
        {0, 0, 24, 1, 1, 24},  // hour 24
        {60, 0, 0, 1, 1, 24},  // second 60
        {0, 0, 0, 0, 1, 24},   // day 0
    }};
    for (const auto& bytes : cases) {
        // 42 stands in for a value the caller already had. A refused clock must return false and
        // leave it as it was.
        int64_t ms = 42;
        EXPECT_FALSE(InstrumentTimeBytesToUnixMs(bytes, ms));
        EXPECT_EQ(ms, 42);
    }
    // The counterpart of the 2023 case: 2024 is a leap year, so 29 February is accepted. Day
    // limits thus depend on the year as well as on the month.
    int64_t leap = 0;
    EXPECT_TRUE(InstrumentTimeBytesToUnixMs(std::array<uint8_t, 6>{0, 0, 0, 29, 2, 24}, leap));
}

TEST(InstrumentTime, DaylightSavingHoursFollowOneRule) {
    // The zone is fixed for this test only, because the expected instants depend on the daylight
    // saving dates of one region. In the lines below UTCToUnixMs merely encodes a wall-clock
    // reading as seconds; the reading itself is local.
    TScopedZone zone("Europe/Berlin");
    // 2023-10-29 02:30 happens twice: the earlier instant (summer time, UTC+2) is taken.
    const int64_t autumn = UTCToUnixMs({2023, 10, 29, 2, 30, 0}) / 1000;
    // 02:30 at UTC+2 is 00:30 UTC. Taking the second occurrence, at UTC+1, would give 01:30 and is
    // the answer this line rules out.
    EXPECT_EQ(LocalSecondsToUnixMs(autumn), UTCToUnixMs({2023, 10, 29, 0, 30, 0}));
    // 2024-03-31 02:30 does not happen: moved forward by the hour to 03:30 summer time.
    const int64_t spring = UTCToUnixMs({2024, 3, 31, 2, 30, 0}) / 1000;
    // Reading 02:30 with the winter offset of one hour gives 01:30 UTC, which on a summer clock is
    // 03:30.
    EXPECT_EQ(LocalSecondsToUnixMs(spring), UTCToUnixMs({2024, 3, 31, 1, 30, 0}));
    // Ordinary hours on both sides.
    EXPECT_EQ(LocalSecondsToUnixMs(UTCToUnixMs({2024, 1, 15, 12, 0, 0}) / 1000),
              UTCToUnixMs({2024, 1, 15, 11, 0, 0}));
    EXPECT_EQ(LocalSecondsToUnixMs(UTCToUnixMs({2024, 7, 15, 12, 0, 0}) / 1000),
              UTCToUnixMs({2024, 7, 15, 10, 0, 0}));
}

TEST(InstrumentTime, TheClockIsSetFromTheComputersLocalTime) {
    // The odd 123 ms show that the instrument formats keep whole seconds: the round trip below
    // returns 1700000000000.
    TManualClock clock(1700000000123);
    SetClock(&clock);
    const int64_t offset = SuiteZoneOffset();
    EXPECT_EQ(LocalTimeNow1970(), uint32_t(1700000000 + offset));
    EXPECT_EQ(LocalTimeNow2000(), uint32_t(1700000000 + offset - CInstrumentEpoch2000));
    const auto bytes = LocalTimeNowBytes();
    // The run zone is either UTC, where the hour is 22, or one three hours ahead, where 22 + 3
    // passes midnight and gives 1. Another zone would need another number here.
    EXPECT_EQ(bytes[2], offset ? 1 : 22);  // 22:13:20 UTC
    EXPECT_EQ(bytes[5], 23);
    EXPECT_EQ(InstrumentTime1970ToUnixMs(LocalTimeNow1970()), 1700000000000);
    // Released before clock leaves its scope, since SetClock was given its address.
    SetClock(nullptr);
}

// --- Periods ---------------------------------------------------------------------------------

TEST(WritePeriod, MillisecondsRoundHalfToEvenAndClampAt16Bits) {
    struct TCase {
        int64_t Ms;
        int64_t Unit;
        uint16_t Register;
    };
    // Halves go to the even neighbour: 2500/1000 = 2.5 gives 2 and 3500/1000 = 3.5 gives 4. The
    // same holds in other units, where 1250/500 = 2.5 gives 2 and 375/250 = 1.5 gives 2. Negative
    // periods become 0, and 70000 s stops at 65535 instead of wrapping to 4464.
    const TCase cases[] = {
        {2500, 1000, 2},  {3500, 1000, 4},          {600000, 1000, 600},
        {1499, 1000, 1},  {1501, 1000, 2},          {0, 1000, 0},
        {-5000, 1000, 0}, {100000000, 1000, 65535}, {70000000, 1000, 65535},
        {1250, 500, 2},   {1750, 500, 4},           {375, 250, 2},
        {625, 250, 2},    {65535000, 1000, 65535},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PeriodMsToRegister16(c.Ms, c.Unit), c.Register) << c.Ms << " ms in units of " << c.Unit;
    EXPECT_EQ(PeriodUnitsToMs(65535), 65535000);
    // Three quarter-second units are 3 * 250 = 750 ms. Without a second argument the unit is one
    // second, as in the line above.
    EXPECT_EQ(PeriodUnitsToMs(3, CPeriodUnitQuarterSecond), 750);
}

// --- Status bits -----------------------------------------------------------------------------

class StatusBitsTest : public TVarnoTest {};

TEST_F(StatusBitsTest, ErrorsJoinInTableOrderAndSuppressWarnings) {
    UseEnglish();
    struct TCase {
        std::array<uint8_t, 4> Status;
        const char* Error;
        const char* Warning;
    };
    // In the first case bit 13 would warn of a low battery, but the critical error of bit 3
    // silences it. In the second, bit 15 is named before bit 3, so the order of the text is that
    // of the table and not of the bit numbers. Bit 9 belongs to a sensor and gives the device
    // neither error nor warning.
    const TCase cases[] = {
        {{0x08, 0x20, 0, 0}, "Battery critical!", ""},
        {{0x08, 0x80, 0, 0}, "Flash memory failure! + Battery critical!", ""},
        {{0x00, 0x31, 0, 0},
         "",
         "Battery low! + The internal clock is out of sync! + Device statistics memory overflowed!"},
        {{0x00, 0x02, 0, 0}, "", ""},
        {{0, 0, 0, 0}, "", ""},
    };
    for (const auto& c : cases) {
        // Each case gets a new device, so no text or error flag is carried over from the one
        // before.
        TTestVarnoDevice device;
        // The return value says whether the device is free of errors. Warnings alone still return
        // true.
        EXPECT_EQ(ApplyDeviceStatusBits(device, c.Status, CDAFO3MStatusBits), std::string(c.Error).empty());
        EXPECT_EQ(device.ErrorString, c.Error);
        EXPECT_EQ(device.Error, !std::string(c.Error).empty());
        EXPECT_EQ(device.WarningString, c.Warning);
    }
}

TEST_F(StatusBitsTest, SensorBitsNameTheirParameterAndShortStatusCountsAsClear) {
    // A table entry gives the bit, its kind, the text and the address of the parameter it
    // concerns. Bit 1 belongs to address 0 and bit 19 to address 12.
    const TStatusBit table[] = {{1, TStatusBitKind::SensorFailure, &_RSSensorFailure, 0},
                                {19, TStatusBitKind::SensorFailure, &_RSSensorFailure, 12}};
    // 0x02 sets bit 1. Two bytes carry bits 0 to 15, so bit 19 cannot be read from them and counts
    // as clear instead of being looked up past the end.
    const uint8_t status[] = {0x02, 0x00};
    EXPECT_EQ(SensorFailureText(status, table, 0), &_RSSensorFailure);
    EXPECT_EQ(SensorFailureText(status, table, 12), nullptr) << "bit 19 lies beyond two bytes";
    EXPECT_EQ(SensorFailureText(status, table, 4), nullptr);
    EXPECT_FALSE(StatusBitSet({}, 0));
}

// --- Blocked archive read --------------------------------------------------------------------

struct TReadCase {
    // One archive read: the transport, the number of bytes, and the exact requests and progress
    // values that must result.
    const char* Name;
    bool Serial;
    uint32_t Count;
    std::vector<std::string> Log;
    std::vector<int32_t> Progress;
};
void PrintTo(const TReadCase& c, std::ostream* os) {
    *os << c.Name;
}

class ArchiveReadTest : public ::testing::TestWithParam<TReadCase> {};

TEST_P(ArchiveReadTest, ReadsBlocksPagesAndRemainder) {
    const TReadCase& c = GetParam();
    TMapCOMTerminal com;
    TMapUSBTerminal usb;
    // Both branches of the conditional need one common type. The cast turns the first into the
    // interface, and the second then converts to it without a copy.
    ICommunicationTerminalVarno& terminal = c.Serial ? static_cast<ICommunicationTerminalVarno&>(com) : usb;
    // The pattern i * 7 is cut to one byte and makes neighbouring bytes differ. Byte 997, for
    // instance, is 6979 mod 256 = 67.
    for (uint32_t i = 0; i < c.Count; ++i) (c.Serial ? com.Memory : usb.Memory)[{'F', i}] = uint8_t(i * 7);
    TArchiveReadLayout layout;
    // The block size follows from the terminal, 64 bytes on serial and 128 on USB. The page
    // register is set for both, but the expected USB logs contain no write to it.
    layout.BlockSize = HandheldArchiveBlockSize(terminal);
    layout.Page = TArchivePageRegister{'R', 60};
    // The buffer starts with old contents. The size check below proves that they are replaced and
    // not appended to.
    std::vector<uint8_t> data{1, 2, 3};
    std::vector<int32_t> progress;
    ASSERT_TRUE(
        ReadArchiveBlocks(terminal, layout, c.Count, data, [&](int32_t p) { progress.push_back(p); }));
    EXPECT_EQ(c.Serial ? com.Log : usb.Log, c.Log);
    EXPECT_EQ(progress, c.Progress);
    ASSERT_EQ(data.size(), c.Count);
    for (uint32_t i = 0; i < c.Count; i += 997) EXPECT_EQ(data[i], uint8_t(i * 7));
}

// 200 bytes show a remainder on either transport, 256 ends exactly on a block with no empty extra
// read, and 0 causes no request at all, not even the page write. The last case has 65668 bytes, so
// it crosses 64 KiB and still leaves a remainder of 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveReadTest,
    ::testing::Values(TReadCase{"Serial200",
                                true,
                                200,
                                {"W R:3C 00000000", "F:0(64)", "F:40(64)", "F:80(64)", "F:C0(8)"},
                                {32, 64, 96, 100}},
                      TReadCase{"Usb200", false, 200, {"F:0(128)", "F:80(72)"}, {64, 100}},
                      TReadCase{"ExactMultiple", false, 256, {"F:0(128)", "F:80(128)"}, {50, 100}},
                      TReadCase{"Empty", true, 0, {}, {}},
                      TReadCase{"SerialPages", true, 0x10000 + 64 * 2 + 4,
                                [] {
                                    std::vector<std::string> log{"W R:3C 00000000"};
                                    // The first page takes 65536 / 64 = 1024 blocks, the last at
                                    // 0xFFC0.
                                    for (uint32_t a = 0; a < 0x10000; a += 64) {
                                        char line[24];
                                        std::snprintf(line, sizeof line, "F:%X(64)", a);
                                        log.push_back(line);
                                    }
                                    // The page register gets the address 0x00010000 lowest byte
                                    // first, before the first block that lies beyond the first
                                    // page.
                                    log.push_back("W R:3C 00000100");
                                    log.push_back("F:10000(64)");
                                    log.push_back("F:10040(64)");
                                    log.push_back("F:10080(4)");
                                    return log;
                                }(),
                                [] {
                                    std::vector<int32_t> p;
                                    // A double keeps the division below from being done in whole
                                    // numbers, which would give 0 for each block.
                                    const double count = 0x10000 + 64 * 2 + 4;
                                    // 1024 blocks on the first page and 2 on the second. The first
                                    // gives 64/65668, which rounds to 0, and the last 65664/65668,
                                    // which already rounds to 100.
                                    for (int i = 1; i <= 1026; ++i)
                                        p.push_back(int32_t(std::lrint(i * 64 / count * 100)));
                                    // The remainder of 4 bytes reports once more, so 100 appears
                                    // again at the end.
                                    p.push_back(100);
                                    return p;
                                }()}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ArchiveRead, FailuresEndTheReadAndHugeCountsAreCutToCapacity) {
    TMapCOMTerminal com;
    // The page write itself is refused. The read must end there, without fetching blocks from a
    // page that was never selected.
    com.Refuse[{'R', 60}] = 1;
    TArchiveReadLayout layout;
    layout.Page = TArchivePageRegister{'R', 60};
    std::vector<uint8_t> data;
    EXPECT_FALSE(ReadArchiveBlocks(com, layout, 100, data, nullptr));
    EXPECT_EQ(com.Log, std::vector<std::string>{"W R:3C 00000000"});

    com.Log.clear();
    // Address 64 is the second block. It is tried, fails, and nothing after it is requested, so
    // the log ends with F:40.
    com.Refuse[{'F', 64}] = 1;
    EXPECT_FALSE(ReadArchiveBlocks(com, layout, 200, data, nullptr));
    EXPECT_EQ(com.Log, (std::vector<std::string>{"W R:3C 00000000", "F:0(64)", "F:40(64)"}));

    TMapUSBTerminal usb;
    // The count is cut to 1000 before the buffer is sized, so an absurd count cannot ask for 4
    // GiB. With blocks of 64 this makes 15 * 64 = 960 = 0x3C0 and a last read of 40 bytes.
    layout.Capacity = 1000;
    EXPECT_TRUE(ReadArchiveBlocks(usb, layout, 0xFFFFFFFFu, data, nullptr));
    EXPECT_EQ(data.size(), 1000u);
    EXPECT_EQ(usb.Log.back(), "F:3C0(40)");
}

// --- Battery-marker records ------------------------------------------------------------------

std::vector<uint8_t> Record(uint32_t time, std::array<uint8_t, 4> rest) {
    // Builds an 8-byte record: the time lowest byte first, then four free bytes. A time of 0 makes
    // it a marker, whose battery is the first of those four.
    return {uint8_t(time),
            uint8_t(time >> 8),
            uint8_t(time >> 16),
            uint8_t(time >> 24),
            rest[0],
            rest[1],
            rest[2],
            rest[3]};
}

TEST(BatteryMarkerWalker, MarkersCarryTheBatteryAndShortTailsAreIgnored) {
    std::vector<uint8_t> data;
    // Data and markers alternate, starting with data. The first record has seen no marker and must
    // report 255, the second takes 80 from the marker before it, and the third takes the 255 which
    // the last marker states itself.
    for (auto part : {Record(100, {1, 2, 3, 4}), Record(0, {80, 9, 9, 9}), Record(200, {5, 6, 7, 8}),
                      Record(0, {255, 0, 0, 0}), Record(300, {0, 0, 0, 0})})
        data.insert(data.end(), part.begin(), part.end());
    data.insert(data.end(), {1, 2, 3, 4});  // 4 bytes after the last whole record
    std::vector<std::pair<int64_t, int>> seen;
    std::vector<int32_t> progress;
    const auto result = WalkBatteryMarkerRecords(
        data, {},
        [&](const TBatteryRecord& r) {
            // The callback receives the whole record, including its four time bytes, so decoders
            // index from the start of the record.
            EXPECT_EQ(r.Bytes.size(), 8u);
            seen.push_back({r.Timestamp, r.Battery});
            return true;
        },
        [&](int32_t p) { progress.push_back(p); });
    const int64_t o = SuiteZoneOffset() * 1000;
    EXPECT_EQ(seen,
              (std::vector<std::pair<int64_t, int>>{{100000 - o, 255}, {200000 - o, 80}, {300000 - o, 255}}));
    // The total is 5 * 8 + 4 = 44 bytes. Progress is 8/44 = 18 %, then 36, 55, 73 and 91. The
    // ignored tail counts in the total, so the walk ends below 100.
    EXPECT_EQ(progress, (std::vector<int32_t>{18, 36, 55, 73, 91}));
    EXPECT_EQ(result.DataRecords, 3u);
    EXPECT_EQ(result.Markers, 2u);
}

TEST(BatteryMarkerWalker, PerFamilyLengthsClockAndStops) {
    // A family with 12-byte records, seconds since 2000, that may start a record with 4 bytes.
    TBatteryRecordLayout layout{12, 4, TInstrumentClock::Seconds2000, 4};
    // A marker of 12 bytes with 77 in the battery byte, followed by only 6 bytes of a record.
    // Since this layout accepts a record from 4 bytes on, the short one is still handed over.
    const std::vector<uint8_t> data = {0, 0, 0, 0, 77, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 1, 2};
    std::vector<size_t> lengths;
    int64_t first = 0;
    const auto result = WalkBatteryMarkerRecords(
        data, layout,
        [&](const TBatteryRecord& r) {
            lengths.push_back(r.Bytes.size());
            first = r.Timestamp;
            EXPECT_EQ(r.Battery, 77);
            // Returning false lets a decoder refuse a record that is too short for it. The walk
            // then ends as Stopped and the refused record is not counted, which is why DataRecords
            // stays 0.
            return r.Bytes.size() >= 8;  // the decoder needs 8 bytes
        },
        nullptr);
    EXPECT_EQ(lengths, std::vector<size_t>{6});
    EXPECT_TRUE(result.Stopped);
    EXPECT_EQ(result.DataRecords, 0u);
    // The time bytes hold 10, counted from the start of 2000 in local time, so the epoch constant
    // is added before the zone offset is taken away.
    EXPECT_EQ(first, (CInstrumentEpoch2000 + 10 - SuiteZoneOffset()) * 1000);
    // A marker cut before its battery byte ends the walk.
    const std::vector<uint8_t> cut = {0, 0, 0, 0};
    // The four zero bytes announce a marker, but its battery byte is missing. This counts as a
    // stop, unlike a plain tail that holds no full record.
    EXPECT_TRUE(WalkBatteryMarkerRecords(
                    cut, layout, [](const TBatteryRecord&) { return true; }, nullptr)
                    .Stopped);
}

// --- TIME/NEXT streams -----------------------------------------------------------------------

std::vector<uint8_t> Bytes(std::initializer_list<std::vector<uint8_t>> parts) {
    // Joins the parts in order, so that a stream can be written as tags, headers and samples.
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Tags share the stream with 4-byte samples. TIME is followed by 8 header bytes: the six clock
// bytes and a 16-bit period in seconds. NEXT ends the walk, and whatever comes after it is
// ignored.
const std::vector<uint8_t> CTIME = {'T', 'I', 'M', 'E'};
const std::vector<uint8_t> CNEXT = {'N', 'E', 'X', 'T'};

TEST(TimeNextWalker, SamplesTakeTheHeaderTimeThenOnePeriodEach) {
    const auto data = Bytes({CTIME,
                             {0, 0x1E, 0x0C, 0x0F, 0x06, 0x18, 0x3C, 0x00},
                             {0xE1, 0, 0xC2, 1},
                             {0xE6, 0, 0xBD, 1},
                             CNEXT,
                             {1, 2, 3, 4}});
    std::vector<int64_t> times;
    std::vector<int32_t> progress;
    const auto result = WalkTimeNextStream(
        data, {}, [&](const TTimeNextSample& s) { times.push_back(s.Timestamp); },
        [&](int32_t p) { progress.push_back(p); });
    // The header reads second 0, minute 30, hour 12, day 15, month 6, year 24, then 3C 00 = 60
    // seconds. The first sample gets the header time itself and the second gets one period more.
    const int64_t t = (UTCToUnixMs({2024, 6, 15, 12, 30, 0}) / 1000 - SuiteZoneOffset()) * 1000;
    EXPECT_EQ(times, (std::vector<int64_t>{t, t + 60000}));
    EXPECT_TRUE(result.Ended);
    EXPECT_TRUE(result.Timed);
    // The stream has 28 bytes. The header ends at 12, which is 43 %, and the samples at 16 and 20,
    // which are 57 % and 71 %. NEXT adds no report of its own.
    EXPECT_EQ(progress, (std::vector<int32_t>{43, 57, 71}));
}

TEST(TimeNextWalker, InvalidDatesFollowTheFamilyRule) {
    const auto valid = Bytes({CTIME, {0, 0, 8, 1, 1, 0x18, 10, 0}, {1, 1, 1, 1}});
    // The second header is dated 31 February, which cannot be converted. What happens to the
    // sample after it depends on the layout's InvalidDate.
    const auto invalid = Bytes({valid, CTIME, {0, 0, 8, 31, 2, 0x18, 10, 0}, {2, 2, 2, 2}});
    TTimeNextLayout layout;
    std::vector<int64_t> times;
    auto collect = [&](const TTimeNextSample& s) { times.push_back(s.Timestamp); };
    WalkTimeNextStream(invalid, layout, collect, nullptr);
    ASSERT_EQ(times.size(), 2u);
    // The first sample after a header takes the current time as it stands, without adding a
    // period. With the bad header ignored, that is still the time of the earlier sample.
    EXPECT_EQ(times[1], times[0]) << "kept: the sample after the bad header keeps the time it had";
    times.clear();
    // With DropTime the bad header leaves the stream without a time, so the sample after it is not
    // reported and Timed is false at the end.
    layout.InvalidDate = TInvalidHeaderDate::DropTime;
    EXPECT_FALSE(WalkTimeNextStream(invalid, layout, collect, nullptr).Timed);
    EXPECT_EQ(times.size(), 1u);
    layout.InvalidDate = TInvalidHeaderDate::Raise;
    // The Raise rule needs a text for its exception, so both fields are set together.
    layout.InvalidDateText = &_RSUnknownError;
    EXPECT_THROW(WalkTimeNextStream(invalid, layout, collect, nullptr), std::exception);
}

TEST(TimeNextWalker, TruncationAndMissingHeaders) {
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Data;
        bool Ended, Timed;
        size_t Samples;
    };
    // Ended is true only where NEXT was met, and Timed only where a whole valid header was read.
    // Samples without a time are passed over and not counted, so the second case counts one of its
    // two. A header needs 12 bytes with its tag, and a cut header or sample ends the walk quietly.
    const TCase cases[] = {
        {"next first", Bytes({CNEXT, CTIME, {0, 0, 8, 1, 1, 0x18, 10, 0}}), true, false, 0},
        {"samples before a header", Bytes({{1, 2, 3, 4}, CTIME, {0, 0, 8, 1, 1, 0x18, 10, 0}, {5, 6, 7, 8}}),
         false, true, 1},
        {"header cut short", Bytes({CTIME, {0, 0, 8, 1, 1}}), false, false, 0},
        {"three bytes", {'N', 'E', 'X'}, false, false, 0},
        {"sample cut short", Bytes({CTIME, {0, 0, 8, 1, 1, 0x18, 10, 0}, {1, 2}}), false, true, 0},
        {"all FF", std::vector<uint8_t>(64, 0xFF), false, false, 0},
    };
    for (const auto& c : cases) {
        const auto r = WalkTimeNextStream(
            c.Data, {}, [](const TTimeNextSample&) {}, nullptr);
        EXPECT_EQ(r.Ended, c.Ended) << c.Name;
        EXPECT_EQ(r.Timed, c.Timed) << c.Name;
        EXPECT_EQ(r.Samples, c.Samples) << c.Name;
        // However the stream is cut, the walk may not claim to have gone beyond the data it was
        // given.
        EXPECT_LE(r.Offset, c.Data.size()) << c.Name;
    }
}

// --- Lookups ---------------------------------------------------------------------------------

class LookupsTest : public TVarnoTest {};

TEST_F(LookupsTest, EachLookupSeesItsOwnClassOnlyInDeviceOrder) {
    TTestVarnoDevice device;
    // Both channels get an integer and a double parameter at the same address 36, in that order.
    // Only the class and the channel order can then decide which one a lookup returns.
    for (int c = 0; c < 2; ++c) {
        device.Channels.push_back(std::make_unique<TChannel>(&device));
        TChannel* channel = device.Channels.back().get();
        TVarnoIntegerParameter::CreateParameter(channel, TIntegerParameterType::iptBatteryPercent)
            ->InitializeParameter('R', 36, 2, true);
        TVarnoDoubleParameter::CreateParameter(channel, TDoubleParameterType::dptTemperatureCelsiusOne)
            ->InitializeParameter(c == 0 ? 'R' : 'I', 36, 4, true);
    }
    auto* firstDouble = device.Channels[0]->Parameters[1].get();
    auto* firstInteger = device.Channels[0]->Parameters[0].get();
    // The integer stands first in the channel, yet the double is returned: a parameter of the
    // other class at the same address is passed over, not taken as a failed match.
    EXPECT_EQ(FindDoubleParameterByAddress(device, 36), firstDouble);
    EXPECT_EQ(FindIntegerParameterByAddress(device, 36), firstInteger);
    EXPECT_EQ(FindDoubleParameterByAddress(device, 4), nullptr);
    // Erasing destroys the parameter, so firstDouble must not be used from here on. The lookup
    // moves on to the second channel, whose double lies at 36 in 'I' and not in 'R', which shows
    // that the address alone is compared.
    device.Channels[0]->Parameters.erase(device.Channels[0]->Parameters.begin() + 1);
    EXPECT_EQ(FindDoubleParameterByAddress(device, 36), device.Channels[1]->Parameters[1].get());
}

}  // namespace
}  // namespace varno::test
