// The older serial handhelds DAFO-3 M 3 (before 2019) and DAFO-3 M-S: rows, the poll with their
// status bits, both stream parsers, the 16-byte block download, clearing, clock and period, the
// download action over a pty, and the service polling an M-S end to end.
#include <gtest/gtest.h>

#include "drivers/handhelds/DeviceDAFO3M3LegacyUnit.h"
#include "drivers/handhelds/DeviceDAFO3MSUnit.h"
#include "tests/drivers/HandheldTransducerTestSupport.h"

namespace varno::test {
namespace {

// Exercises two related drivers through one shared set of byte streams and two kinds of link. Most
// register-level tests use a map-backed terminal whose log shows the exact requests and writes;
// the action and service tests run a simulated instrument over a pty. The streams are a "TIME"
// header, fixed-size samples and a "NEXT" marker, and the parsers are called on them directly as
// well as through a download. The two drivers share the block download and the poll layout, but
// differ in sample size, memory size, one status bit and the handling of bad dates.
const std::string CLegacy = "ДАФО-3 М 3 (модель выпуска до 2019 года)";
const std::string CLegacyD = "ДАФО-3 М 3-Д (модель выпуска до 2019 года)";
const std::string CMS = "ДАФО-3 М-С";
// The wall-clock reading counted as though it were UTC; expected times go through LocalMs before
// they are compared with stored ones.
const int64_t CHeaderTime = 1718454600;  // local 2024-06-15 12:30:00

// After the four letters come second 0, minute 30, hour 12, day 15, month 6, year 24, then the
// period 0x003C = 60 seconds, low byte first. The month is byte 8, which the bad-date tests
// overwrite.
const std::vector<uint8_t> CTime = {'T', 'I', 'M', 'E', 0x00, 0x1E, 0x0C, 0x0F, 0x06, 0x18, 0x3C, 0x00};
const std::vector<uint8_t> CNext = {'N', 'E', 'X', 'T'};
// Each sample is two little-endian words in tenths: 0x00E1 = 225 is 22.5 degrees and 0x01C2 = 450
// is 45.0 %; the next pair is 23.0 and 44.5. The whole stream is 24 bytes.
const std::vector<uint8_t> CStream =
    Concat({CTime, {0xE1, 0x00, 0xC2, 0x01}, {0xE6, 0x00, 0xBD, 0x01}, CNext});

using SerialHandheldTest = HandheldTransducerTest;

TEST_F(SerialHandheldTest, IdentityAndRows) {
    const TDeviceType legacy = TDevice::Create<TDeviceDAFO3M3Legacy>()->DeviceType();
    const TDeviceType ms = TDevice::Create<TDeviceDAFO3MS>()->DeviceType();
    EXPECT_EQ(GUIDToString(legacy.Identifier), "{97B607FE-46B1-4EC4-A22F-758B8010709A}");
    EXPECT_EQ(GUIDToString(ms.Identifier), "{61B64CEC-1F76-41A8-9726-EEE0255F81F2}");
    EXPECT_EQ(legacy.MajorVersions, std::vector<int32_t>{4});
    EXPECT_EQ(ms.MajorVersions, std::vector<int32_t>{1});
    EXPECT_TRUE(legacy.Discontinued);
    EXPECT_FALSE(ms.Discontinued);
    for (const auto& t : {legacy, ms}) {
        EXPECT_EQ(t.CommunicationTerminals, std::vector<std::string>{"TCommunicationTerminalVarnoCOM"});
        EXPECT_TRUE(t.PIDs.empty());
    }
    const auto rows = TDevice::Create<TDeviceDAFO3M3Legacy>()->DeviceAliases();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Name, CLegacy);
    EXPECT_EQ(rows[1].Name, CLegacyD);
    // Feature bit 0 is what separates the two legacy rows: with it the device has a pressure
    // channel, and its samples grow from four bytes to six.
    EXPECT_FALSE(rows[0].Features.test(0));
    EXPECT_TRUE(rows[1].Features.test(0));
    EXPECT_EQ(rows[1].Description,
              "Термогигрометр ДАФО-3, представляющий собой портативный прибор в чёрном пластиковом корпусе.\n"
              "С возможностью измерения атмосферного давления.\n"
              "Снятая с производства модель, выпускавшаяся до 2019 года.");
    EXPECT_EQ(TDevice::Create<TDeviceDAFO3MS>()->DeviceAliases()[0].Name, CMS);
    EXPECT_EQ(TDevice::Create<TDeviceDAFO3MS>()->MinimalStatisticPeriod(), 5000);
}

// Failed has one flag for each parameter in order, so three for the legacy row and two for the
// M-S. It is compared only when the poll succeeds; cases with a failing poll leave it empty.
struct TPollCase {
    const char* Name;
    bool MS;
    uint16_t Status;
    bool Result;
    const char* Error;
    const char* Warning;
    std::vector<bool> Failed;
};
void PrintTo(const TPollCase& c, std::ostream* os) {
    *os << c.Name;
}
class SerialHandheldPollTest : public SerialHandheldTest, public ::testing::WithParamInterface<TPollCase> {};

TEST_P(SerialHandheldPollTest, StatusWord) {
    const TPollCase& c = GetParam();
    auto terminal = std::make_shared<TMapCOMTerminal>();
    ASSERT_NE(Build<TDeviceDAFO3MSerialHandheld>(c.MS ? CMS : CLegacyD, terminal), nullptr);
    // The 16-byte poll block: two floats, four unused zero bytes, the pressure word 0x02EE = 750
    // at offset 12 and the status word at offset 14, both low byte first.
    terminal->Set('R', 0, Concat({F32Bytes(22.5f), F32Bytes(45.0f), {0, 0, 0, 0}, {0xEE, 0x02},
                                  {uint8_t(c.Status), uint8_t(c.Status >> 8)}}));
    EXPECT_EQ(Device->ReadDevice(), c.Result);
    EXPECT_EQ(Device->ErrorString, c.Error);
    EXPECT_EQ(Device->WarningString, c.Warning);
    std::vector<bool> failed;
    for (auto* p : Device->Parameters()) failed.push_back(p->Error);
    if (c.Result) {
        EXPECT_EQ(failed, c.Failed);
        EXPECT_EQ(terminal->Log.back(), "R:0(16)");
        if (!c.MS && !failed[2]) EXPECT_EQ(DoubleValue(Device->Parameters()[2]), 750);
        if (!failed[0]) EXPECT_NEAR(DoubleValue(Device->Parameters()[0]), 22.5, 1e-6);
    }
}

// An error bit fails the poll, while a warning bit or a sensor bit does not. 0x0401 sets bits 0
// and 10, two errors joined with " + "; 0x0108 sets bits 3 and 8, two warnings; 0x0206 sets bits
// 1, 2 and 9, which mark the three parameters as failed without any device message. Bit 4 is an
// error on the M-S but means nothing on the legacy model.
INSTANTIATE_TEST_SUITE_P(
    Cases, SerialHandheldPollTest,
    ::testing::Values(
        TPollCase{"LegacyGood", false, 0, true, "", "", {false, false, false}},
        TPollCase{"LegacyBit4IsNoError", false, 0x0010, true, "", "", {false, false, false}},
        TPollCase{"MSBit4IsBatteryCritical", true, 0x0010, false, "Критический уровень заряда!", "", {}},
        TPollCase{"RomAndFlash", false, 0x0401, false, "ПЗУ неисправно! + Информационная память неисправна!",
                  "", {}},
        TPollCase{"Warnings", true, 0x0108, true, "",
                  "Низкий уровень заряда! + Внутренняя память переполнена!", {false, false}},
        TPollCase{"Sensors", false, 0x0206, true, "", "", {true, true, true}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(SerialHandheldTest, LegacyStreamAndPressureSamples) {
    ASSERT_NE(Build<TDeviceDAFO3M3Legacy>(CLegacy, std::make_shared<TMapCOMTerminal>()), nullptr);
    EXPECT_TRUE(ParseDAFO3M3LegacyStream(*Device, CStream, nullptr));
    auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Time, LocalMs(CHeaderTime));
    EXPECT_EQ(rows[1].Time, LocalMs(CHeaderTime + 60));
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"22.5", "45.0"}));
    // 44.5 % is stored by the humidity kind's whole-percent rounding, halves to even.
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"23.0", "44.0"}));
    // "NEXT" before any header: no rows but a success.
    EXPECT_TRUE(ParseDAFO3M3LegacyStream(*Device, CNext, nullptr));

    ASSERT_NE(Build<TDeviceDAFO3M3Legacy>(CLegacyD, std::make_shared<TMapCOMTerminal>()), nullptr);
    // The pressure row adds a third word to each sample: 0x02EE = 750 and 0x02EF = 751. Parsed as
    // four-byte samples, the same bytes would shift every later value.
    const auto withPressure = Concat({CTime, {0xE1, 0x00, 0xC2, 0x01, 0xEE, 0x02}, {0xE6, 0x00, 0xBD, 0x01, 0xEF, 0x02},
                                      CNext});
    EXPECT_TRUE(ParseDAFO3M3LegacyStream(*Device, withPressure, nullptr));
    rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"23.0", "44.0", "751"}));
}

TEST_F(SerialHandheldTest, ParsersStopAtTheEndOfData) {
    ASSERT_NE(Build<TDeviceDAFO3M3Legacy>(CLegacyD, std::make_shared<TMapCOMTerminal>()), nullptr);
    // A header cut short, then a six-byte sample cut short.
    EXPECT_FALSE(ParseDAFO3M3LegacyStream(*Device, {CTime.begin(), CTime.begin() + 8}, nullptr));
    EXPECT_TRUE(ParseDAFO3M3LegacyStream(*Device, Concat({CTime, {0xE1, 0x00, 0xC2}}), nullptr));
    EXPECT_TRUE(Stored().empty());

    ASSERT_NE(Build<TDeviceDAFO3MS>(CMS, std::make_shared<TMapCOMTerminal>()), nullptr);
    EXPECT_TRUE(ParseDAFO3MSStream(*Device, Concat({CTime, {0xE1, 0x00}}), nullptr));
    EXPECT_TRUE(Stored().empty());
    // The M-S parser needs a header; the legacy one accepts a lone "NEXT".
    EXPECT_FALSE(ParseDAFO3MSStream(*Device, CNext, nullptr));
    // The M-S samples are signed.
    EXPECT_TRUE(ParseDAFO3MSStream(*Device, Concat({CTime, {0xF6, 0xFF, 0xC2, 0x01}}), nullptr));
    ASSERT_EQ(Stored().size(), 1u);
    EXPECT_EQ(Stored()[0].Values, (std::vector<std::string>{"-1.0", "45.0"}));
}

TEST_F(SerialHandheldTest, LegacyDateErrorsKeepCountingMSRaises) {
    auto bad = CTime;
    bad[8] = 13;  // month 13
    ASSERT_NE(Build<TDeviceDAFO3M3Legacy>(CLegacy, std::make_shared<TMapCOMTerminal>()), nullptr);
    // The legacy parser swallows the impossible date and goes on with the time it had. The second
    // sample then falls on the first one's time, and one row is left.
    EXPECT_TRUE(ParseDAFO3M3LegacyStream(
        *Device, Concat({CTime, {0xE1, 0x00, 0xC2, 0x01}, bad, {0xE6, 0x00, 0xBD, 0x01}, CNext}), nullptr));
    auto rows = Stored();
    ASSERT_EQ(rows.size(), 1u) << "the sample after a bad header repeats the previous time";

    ASSERT_NE(Build<TDeviceDAFO3MS>(CMS, std::make_shared<TMapCOMTerminal>()), nullptr);
    try {
        ParseDAFO3MSStream(*Device, Concat({bad, {0xE1, 0x00, 0xC2, 0x01}}), nullptr);
        // Without this line the test would pass silently if the parser stopped throwing.
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Ошибка распознавания статистики!");
    }
}

TEST_F(SerialHandheldTest, DownloadReadsTheFillOrTheWholeMemoryInSixteenByteBlocks) {
    // The sizes are not multiples of 16: 32758 = 2047 * 16 + 6 and 32750 = 2046 * 16 + 14, so the
    // last block is short.
    for (const auto& [row, whole, remainder] :
         {std::tuple{CLegacy, 32758u, 6u}, std::tuple{CMS, 32750u, 14u}}) {
        auto terminal = std::make_shared<TMapCOMTerminal>();
        ASSERT_NE(Build<TDeviceDAFO3MSerialHandheld>(row, terminal), nullptr);
        auto* device = dynamic_cast<TVarnoDevice*>(Device.get());
        terminal->Set('R', 14, {0x00, 0x01});  // overflow
        terminal->Log.clear();
        std::vector<uint8_t> data;
        std::vector<int32_t> progress;
        ASSERT_TRUE(device->DownloadStatistic(data, false, [&](int32_t p) { progress.push_back(p); }));
        EXPECT_EQ(data.size(), whole);
        EXPECT_EQ(terminal->Log.front(), "R:E(2)");
        // One status read, the full blocks and the short one: 1 + 2047 + 1 = 2049 for the legacy
        // row. The fill level is not read, because the overflow bit makes the whole memory count.
        EXPECT_EQ(terminal->Log.size(), 1 + whole / 16 + 1);
        EXPECT_EQ(terminal->Log[1], "F:0(16)");
        char last[32];
        std::snprintf(last, sizeof last, "F:%X(%u)", whole - remainder, remainder);
        EXPECT_EQ(terminal->Log.back(), last);
        // Zero after the status and again once the size is known, then one step per block.
        ASSERT_EQ(progress.size(), 2 + whole / 16 + 1);
        EXPECT_EQ(progress[0], 0);
        EXPECT_EQ(progress[1], 0);
        EXPECT_EQ(progress.back(), 100);

        terminal->Set('R', 14, {0x00, 0x00});
        // A fill of 40 bytes gives blocks of 16, 16 and 8, so progress goes 40, 80, 100 after the
        // two zeros. The fill is at address 16, which the log prints as 10 in hexadecimal.
        terminal->Set('R', 16, {40, 0});
        terminal->Log.clear();
        progress.clear();
        ASSERT_TRUE(device->DownloadStatistic(data, false, [&](int32_t p) { progress.push_back(p); }));
        EXPECT_EQ(terminal->Log, (std::vector<std::string>{"R:E(2)", "R:10(2)", "F:0(16)", "F:10(16)", "F:20(8)"}));
        EXPECT_EQ(progress, (std::vector<int32_t>{0, 0, 40, 80, 100}));

        // A restore reads the whole memory with the same two zeros first.
        terminal->Log.clear();
        progress.clear();
        ASSERT_TRUE(device->DownloadStatistic(data, true, [&](int32_t p) { progress.push_back(p); }));
        EXPECT_EQ(data.size(), whole);
        ASSERT_EQ(progress.size(), 2 + whole / 16 + 1);
        // The third zero is the first block: 16 bytes of more than 32000 round to 0 %.
        EXPECT_EQ(std::vector<int32_t>(progress.begin(), progress.begin() + 3),
                  (std::vector<int32_t>{0, 0, 0}));
    }
}

TEST_F(SerialHandheldTest, ClearingClockAndPeriod) {
    auto terminal = std::make_shared<TMapCOMTerminal>();
    ASSERT_NE(Build<TDeviceDAFO3MS>(CMS, terminal), nullptr);
    auto* device = dynamic_cast<TVarnoDevice*>(Device.get());
    terminal->Set('I', 0, {0x34, 0x12});
    terminal->Set('R', 14, {0x08, 0x01});
    terminal->Log.clear();
    ASSERT_TRUE(device->ResetStatistic());
    // Clearing zeroes the fill, writes 10 to address 18, and sets the top bit of the word at I:0,
    // so 0x1234 becomes 0x9234. Last, it drops overflow bit 8 from the status word and keeps bit
    // 3: 0x0108 becomes 0x0008.
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"W R:10 0000", "W R:12 0A00", "I:0(2)", "W I:0 3492",
                                                       "R:E(2)", "W R:E 0800"}));
    // Address 18 is the log's R:12, the second write of the sequence. One refused write is enough
    // to fail the whole clearing.
    terminal->Refuse[{'R', 18}] = 1;
    EXPECT_FALSE(device->ResetStatistic());

    terminal->Log.clear();
    ASSERT_TRUE(device->SynchronizeDateTime());
    ASSERT_EQ(terminal->Log.size(), 1u);
    EXPECT_EQ(terminal->Log[0].substr(0, 7), "W R:14 ");
    // Twelve hexadecimal digits are the six clock bytes. Their values depend on the moment of the
    // run, so only the length is checked.
    EXPECT_EQ(terminal->Log[0].size(), 7u + 12u);

    terminal->Log.clear();
    // 2500 ms is below the 5000 ms minimum the class reports, yet the call writes it, as 2 whole
    // seconds, and reads it back as 2000 ms.
    EXPECT_TRUE(device->SetWritePeriod(2500));
    EXPECT_EQ(terminal->Log, std::vector<std::string>{"W I:10 0200"});
    int32_t period = 0;
    EXPECT_TRUE(device->GetWritePeriod(period));
    EXPECT_EQ(period, 2000);
}

TEST_F(SerialHandheldTest, LegacyDownloadActionOverAPtyByFirmware) {
    // The stream is the same in both passes. Major version 4 is the one the driver declares; with
    // 3 the download ends in a parse error and stores no rows.
    for (const auto& [firmware, rows] : {std::pair{"r4.02", 2u}, std::pair{"r3.02", 0u}}) {
        SCOPED_TRACE(firmware);
        // Outcomes add up within a test, so they are reset for the wait and the size check to
        // count this pass alone.
        Failures.clear();
        Ended = 0;
        auto* device = PlugSerial<TDeviceDAFO3M3Legacy>(CLegacy, std::string("ДАФО-3 М 3 12345678 ") + firmware);
        ASSERT_NE(device, nullptr);
        Memory->Set('F', 0, CStream);
        Memory->SetU16('R', 16, uint16_t(CStream.size()));
        User.ConfirmAnswers = {true, false};
        device->DownloadAndParseStatistic(false);
        ASSERT_TRUE(WaitForTasks(1));
        ASSERT_EQ(Failures.size(), 1u);
        EXPECT_EQ(Failures[0], rows ? "" : _RSParseStatisticError());
        EXPECT_EQ(Stored().size(), rows);
        EXPECT_EQ(Memory->Log()[0].Transport, "serial");
        // The device goes first, while its port still exists, then the simulator stops. Pair goes
        // last because the lock file's name is taken from its port.
        Device.reset();
        Sim->Stop();
        ::unlink(ExchangeLockFilePath(Pair->PortA()).c_str());
        Sim.reset();
        Pair.reset();
    }
}

TEST_F(SerialHandheldTest, MSDownloadActionFailsOnAnImpossibleHeaderDate) {
    auto* device = PlugSerial<TDeviceDAFO3MS>(CMS, "ДАФО-3 М-С 12345678 r1.00");
    ASSERT_NE(device, nullptr);
    auto bad = CStream;
    // CStream begins with the header, so byte 8 is again the month. The exception that the parser
    // throws has to arrive as the task's failure text.
    bad[8] = 13;
    Memory->Set('F', 0, bad);
    Memory->SetU16('R', 16, uint16_t(bad.size()));
    User.ConfirmAnswers = {true, false};
    device->DownloadAndParseStatistic(false);
    ASSERT_TRUE(WaitForTasks(1));
    ASSERT_EQ(Failures.size(), 1u);
    EXPECT_EQ(Failures[0], "Ошибка распознавания статистики!");
    EXPECT_TRUE(Stored().empty());
}

TEST_F(SerialHandheldTest, ServicePollsAnMSOverAPty) {
    auto* device = PlugSerial<TDeviceDAFO3MS>(CMS, "ДАФО-3 М-С 12345678 r1.00");
    ASSERT_NE(device, nullptr);
    Memory->SetF32('R', 0, 22.5f);
    Memory->SetF32('R', 4, 45.0f);
    EXPECT_EQ(PolledByService(), (std::vector<std::string>{"22.5", "45.0"}));
    const auto requests = Sim->Requests();
    // Looks for the poll's request after the first one sent; min keeps the start within the list
    // when no request was logged at all.
    EXPECT_TRUE(std::any_of(requests.begin() + std::min<size_t>(1, requests.size()), requests.end(),
                            [](const std::string& r) { return r.rfind("$0001RR000010", 0) == 0; }))
        << ::testing::PrintToString(requests);
}

}  // namespace
}  // namespace varno::test
