// The luxmeter KE-35 and the NUV-42 K-1 probe thermometer: model rows, build, poll with the
// status word, the archive parse with battery markers, and download, period, clock, clearing.
#include <gtest/gtest.h>

#include "drivers/meters/DeviceKE35Unit.h"
#include "drivers/meters/DeviceNUV42K1Unit.h"
#include "tests/drivers/LoggerMeterTestSupport.h"

namespace varno::test {
namespace {

// Checks two handheld meter drivers against a fake USB terminal that holds register bytes in a map
// and logs the transfers made on it. A test builds a driver from its model row, sets register
// bytes or a hand-made archive, runs a driver call, and compares the transfer log, the parameter
// values or the stored rows. The log keeps growing from call to call, so it is emptied before a
// step whose complete list of transfers is compared. Error and warning texts also outlive a poll
// and are cleared by hand between polls.
const int64_t CRecordTime = 1700000000;

// Joins the pieces in the order given, so an archive can be written record by record. Pieces may
// differ in length, which is how markers, short records and cut tails get into the test data.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(LoggerMeterTest, MeterRowsAndIdentity) {
    // The device is a temporary that is gone after this statement; const auto keeps the rows as a
    // value of their own.
    const auto ke = TDevice::Create<TDeviceKE35>()->DeviceAliases();
    ASSERT_EQ(ke.size(), 1u);
    EXPECT_EQ(ke[0].Category, 7);
    EXPECT_EQ(ke[0].Name, "КЕ-35");
    EXPECT_EQ(ke[0].Description,
              "Люксметр КЕ-35, представляющий собой портативный прибор в чёрном пластиковом корпусе.");
    EXPECT_TRUE(ke[0].Features.none());
    const auto nuv = TDevice::Create<TDeviceNUV42K1>()->DeviceAliases();
    ASSERT_EQ(nuv.size(), 2u);
    EXPECT_EQ(nuv[0].Name, "НУВ-42 К-02-1");
    EXPECT_EQ(nuv[1].Name, "НУВ-42 К-03-1");
    for (const auto& alias : nuv) {
        EXPECT_EQ(alias.Category, 5);
        EXPECT_EQ(alias.Description,
                  "Измеритель температуры НУВ-42, представляющий собой портативный прибор в чёрном пластиковом "
                  "корпусе со щупом и однострочным жидкокристаллическим индикатором.");
    }
    const TDeviceType k = TDevice::Create<TDeviceKE35>()->DeviceType();
    EXPECT_EQ(k.Identifier, StringToGUID("{F01D674D-8EA1-4179-80DF-C8291BFDEEFD}"));
    EXPECT_EQ(k.PIDs, (std::vector<int32_t>{0x101F, 0x111F}));
    EXPECT_EQ(k.MajorVersions, std::vector<int32_t>{1});
    const TDeviceType n = TDevice::Create<TDeviceNUV42K1>()->DeviceType();
    EXPECT_EQ(n.Identifier, StringToGUID("{1C77A2AC-7D8E-4209-824F-4F8A6E628D6B}"));
    EXPECT_EQ(n.PIDs, std::vector<int32_t>{0x100D});
    EXPECT_EQ(n.MajorVersions, std::vector<int32_t>{1});
    for (const auto& type : {k, n}) {
        EXPECT_EQ(type.CommunicationTerminals, std::vector<std::string>{"TCommunicationTerminalVarnoUSB"});
        EXPECT_FALSE(type.Discontinued);
        // The identifier must also lead back to a device class, besides matching the literal
        // above.
        EXPECT_NE(FindDeviceClass(type.Identifier), nullptr);
    }
    // The row texts follow the language in force when DeviceAliases is called, so new devices are
    // asked after the switch.
    UseEnglish();
    EXPECT_EQ(TDevice::Create<TDeviceKE35>()->DeviceAliases()[0].Description,
              "Luxmeter KE-35, which is a portable device in a black plastic case.");
    EXPECT_EQ(TDevice::Create<TDeviceNUV42K1>()->DeviceAliases()[1].Name, "NUV-42 K-03-1");
}

// --- KE-35 -------------------------------------------------------------------------------------------

TEST_F(LoggerMeterTest, KE35BuildAndPoll) {
    auto terminal = std::make_shared<TMapUSBTerminal>();
    auto* device = Build<TDeviceKE35>("КЕ-35", terminal);
    ASSERT_NE(device, nullptr);
    // The number after @ is the decimal offset of the parameter, so B@36 is the word the test sets
    // at 0x24.
    EXPECT_EQ(ParameterNames(), (std::vector<std::string>{"Eᵥ@0", "B@36"}));
    terminal->Set('R', 0, F32Bytes(1234.5f));
    terminal->Set('R', 0x24, {87, 0});
    ASSERT_TRUE(device->ReadDevice());
    // The 64 bytes from 0 span the value at 0, the status word at 0x0C and the battery at 0x24, so
    // one read serves the whole poll.
    EXPECT_EQ(terminal->Log.back(), "R:0(64)");
    const auto p = device->Parameters();
    EXPECT_DOUBLE_EQ(DoubleValue(p[0]), 1234.5);
    EXPECT_EQ(DoubleValue(p[1]), 87);

    // Out of range: illuminance fails, battery still stored.
    terminal->Set('R', 0x24, {60, 0});
    // Low byte first, this is 0120h, bits 5 and 8. One parameter error and one warning come out of
    // it, and the poll still succeeds.
    terminal->Set('R', 0x0C, {0x20, 0x01, 0, 0});
    ASSERT_TRUE(device->ReadDevice());
    EXPECT_EQ(p[0]->ErrorString, "Значение вне допустимого диапазона!");
    EXPECT_EQ(DoubleValue(p[1]), 60);
    EXPECT_EQ(device->WarningString, "Внутренняя память переполнена!");

    // Bits 4 and 6: the error alone.
    terminal->Set('R', 0x0C, {0x50, 0x00, 0, 0});
    // Cleared by hand so that the checks below see the messages of this poll alone.
    device->ErrorString.clear();
    device->WarningString.clear();
    EXPECT_FALSE(device->ReadDevice());
    EXPECT_EQ(device->ErrorString, "Критический уровень заряда!");
    EXPECT_EQ(device->WarningString, "");
    // 92h sets bits 1, 4 and 7, and each adds its own error, joined by " + ". Bit 4 is the one
    // shared with the 50h poll above, which gave the critical charge error.
    terminal->Set('R', 0x0C, {0x92, 0x00, 0, 0});
    device->ErrorString.clear();
    EXPECT_FALSE(device->ReadDevice());
    EXPECT_EQ(device->ErrorString,
              "АЦП неисправен! + Критический уровень заряда! + Информационная память неисправна!");
}

// Records are 8 bytes: a time, then the value in tenths, so 3039h = 12345 gives 1234.5. A record
// with time 0 is a battery marker: it makes no row, and its charge goes to the rows after it. The
// first row therefore has no battery and the next two have 87.
TEST_F(LoggerMeterTest, KE35ParseCarriesTheMarkerBattery) {
    auto* device = Build<TDeviceKE35>("КЕ-35", std::make_shared<TMapUSBTerminal>());
    const auto archive = Concat({U32Bytes(uint32_t(CRecordTime - 60)), {0x0A, 0x00, 0, 0},
                                 {0, 0, 0, 0, 87, 0, 0, 0},
                                 U32Bytes(uint32_t(CRecordTime)), {0x39, 0x30, 0, 0},
                                 U32Bytes(uint32_t(CRecordTime + 60)), {0xFF, 0xFF, 0, 0}, {1, 2, 3}});
    std::vector<int32_t> progress;
    ASSERT_TRUE(device->ParseStatistic(archive, [&](int32_t p) { progress.push_back(p); }));
    // Percent of the 35 bytes passed after each 8-byte record, the marker included: 8/35 gives 23
    // and 32/35 gives 91. The 3 stray bytes at the end report nothing, so 100 is not reached.
    EXPECT_EQ(progress, (std::vector<int32_t>{23, 46, 69, 91}));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"1.0", ""}));
    EXPECT_EQ(rows[1].Time, LocalMs(CRecordTime));
    EXPECT_EQ(rows[1].Source, 1);
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"1234.5", "87"}));
    EXPECT_EQ(rows[2].Values, (std::vector<std::string>{"Значение вне допустимого диапазона!", "87"}));
    // A lone marker yields no row, and this driver reports that as a failure.
    EXPECT_FALSE(device->ParseStatistic(std::vector<uint8_t>{0, 0, 0, 0, 87, 0, 0, 0}, nullptr));
}

TEST_F(LoggerMeterTest, KE35DownloadPeriodClockAndClearing) {
    auto terminal = std::make_shared<TMapUSBTerminal>();
    auto* device = Build<TDeviceKE35>("КЕ-35", terminal);
    // The two lengths differ on purpose: 256 is used by a plain download, 300 by the one called
    // with true, so the log and the size show which was taken.
    terminal->Set('R', 0x08, U32Bytes(256));
    terminal->Set('R', 0x18, U32Bytes(300));
    terminal->Log.clear();
    std::vector<uint8_t> data;
    std::vector<int32_t> progress;
    ASSERT_TRUE(device->DownloadStatistic(data, false, [&](int32_t p) { progress.push_back(p); }));
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"R:C(4)", "R:8(4)", "F:0(128)", "F:80(128)"}));
    // The repeated 0 comes before any block has arrived; the two blocks of 128 then give 50 and
    // 100.
    EXPECT_EQ(progress, (std::vector<int32_t>{0, 0, 50, 100}));
    terminal->Log.clear();
    ASSERT_TRUE(device->DownloadStatistic(data, true, nullptr));
    EXPECT_EQ(terminal->Log[1], "R:18(4)");
    EXPECT_EQ(data.size(), 300u);

    terminal->Set('R', 0x0C, {0x40, 0x00, 0, 0});
    terminal->Log.clear();
    ASSERT_TRUE(device->ResetStatistic());
    // The fill at 8 is zeroed first, then the status is read and written back. Bit 6 is set
    // beforehand and must survive the clearing.
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"W R:8 00000000", "R:C(4)", "W R:C 40000000"}));

    terminal->Log.clear();
    // 86400000 ms is 86400 s, more than 16 bits can hold, so the period is held at FFFFh. Reading
    // it back gives 65535 s, not the day asked for.
    ASSERT_TRUE(device->SetWritePeriod(86400000));
    EXPECT_EQ(terminal->Log, std::vector<std::string>{"W I:1802 FFFF"});
    int32_t period = 0;
    ASSERT_TRUE(device->GetWritePeriod(period));
    EXPECT_EQ(period, 65535000);

    TManualClock clock(1700000000000);
    SetClock(&clock);
    const bool ok = device->SynchronizeDateTime();
    // The clock is detached before the assertion, because a failed ASSERT leaves the function and
    // would leave a pointer to the dead local clock behind.
    SetClock(nullptr);
    ASSERT_TRUE(ok);
    uint8_t written[4];
    ASSERT_TRUE(terminal->Read('R', 0x10, written, 4));
    // The instrument gets seconds of local time: the clock's milliseconds divided by 1000, plus
    // the suite's zone offset.
    EXPECT_EQ(U32Bytes(uint32_t(1700000000 + SuiteZoneOffset())), std::vector<uint8_t>(written, written + 4));
}

// --- NUV-42 K-1 ---------------------------------------------------------------------------------------

TEST_F(LoggerMeterTest, NUV42K1BuildAndPoll) {
    auto terminal = std::make_shared<TMapUSBTerminal>();
    auto* device = Build<TDeviceNUV42K1>("НУВ-42 К-02-1", terminal);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(ParameterNames(), (std::vector<std::string>{"T@0", "B@4"}));
    auto* battery = dynamic_cast<TVarnoDoubleParameter*>(device->Parameters()[1]);
    // The charge in percent is -275 + 125 * raw, so the raw 2.6 set below reads as 325 - 275 = 50.
    EXPECT_EQ(battery->PolynomialCoefficients, (std::vector<double>{-275.0, 125.0}));
    EXPECT_EQ(battery->Units, "%");
    terminal->Set('R', 0, Concat({F32Bytes(36.6f), F32Bytes(2.6f)}));
    ASSERT_TRUE(device->ReadDevice());
    // 20 bytes are enough here: two floats at 0 and 4, and the status word at 16.
    EXPECT_EQ(terminal->Log.back(), "R:0(20)");
    EXPECT_NEAR(DoubleValue(device->Parameters()[0]), 36.6, 1e-5);
    EXPECT_NEAR(battery->Value(), 50.0, 1e-4);

    terminal->Set('R', 16, {0x98, 0x00, 0, 0});  // sensor, overflow, battery low
    ASSERT_TRUE(device->ReadDevice());
    EXPECT_EQ(device->Parameters()[0]->ErrorString, "Сенсор неисправен!");
    EXPECT_EQ(device->WarningString, "Внутренняя память переполнена! + Низкий уровень заряда!");

    // Low byte first this is 0820h, bits 5 and 11. Only the critical charge error comes out, with
    // no warning beside it.
    terminal->Set('R', 16, {0x20, 0x08, 0x00, 0x00});
    device->ErrorString.clear();
    device->WarningString.clear();
    EXPECT_FALSE(device->ReadDevice());
    EXPECT_EQ(device->ErrorString, "Критический уровень заряда!");
    EXPECT_EQ(device->WarningString, "");
}

// Data records are 6 bytes, a time and a signed value in tenths, while markers are 8 bytes, so the
// walk must look at the time before it knows the step. FFF4h is -12 and gives -1.2. A marker with
// charge FFh takes the battery away again, which leaves the last row empty there.
TEST_F(LoggerMeterTest, NUV42K1ParseSixByteRecordsBetweenMarkers) {
    auto* device = Build<TDeviceNUV42K1>("НУВ-42 К-03-1", std::make_shared<TMapUSBTerminal>());
    const auto archive = Concat({U32Bytes(uint32_t(CRecordTime - 60)), {0x64, 0x00},
                                 {0, 0, 0, 0, 80, 0, 0, 0},
                                 U32Bytes(uint32_t(CRecordTime)), {0xEB, 0x00},
                                 U32Bytes(uint32_t(CRecordTime + 60)), {0xF4, 0xFF},
                                 {0, 0, 0, 0, 0xFF, 0, 0, 0},
                                 U32Bytes(uint32_t(CRecordTime + 120)), {0x01, 0x00},
                                 U32Bytes(uint32_t(CRecordTime + 180)), {0x01}});
    std::vector<int32_t> progress;
    ASSERT_TRUE(device->ParseStatistic(archive, [&](int32_t p) { progress.push_back(p); }));
    // Percent of 45 bytes after each step of 6 or 8: 6/45 is 13, 14/45 is 31, 40/45 is 89. The
    // last record lacks its second value byte and counts for nothing.
    EXPECT_EQ(progress, (std::vector<int32_t>{13, 31, 44, 58, 76, 89}));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"10.0", ""}));
    EXPECT_EQ(rows[1].Time, LocalMs(CRecordTime));
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"23.5", "80.0"}));
    EXPECT_EQ(rows[2].Values, (std::vector<std::string>{"-1.2", "80.0"}));
    EXPECT_EQ(rows[3].Values, (std::vector<std::string>{"0.1", ""}));
    EXPECT_FALSE(device->ParseStatistic(std::vector<uint8_t>{0, 0, 0, 0, 80, 0, 0, 0}, nullptr));
}

TEST_F(LoggerMeterTest, NUV42K1DownloadPeriodClockAndClearing) {
    auto terminal = std::make_shared<TMapUSBTerminal>();
    auto* device = Build<TDeviceNUV42K1>("НУВ-42 К-02-1", terminal);
    terminal->Set('R', 8, U32Bytes(12));
    terminal->Set('R', 24, U32Bytes(130));
    terminal->Log.clear();
    std::vector<uint8_t> data;
    ASSERT_TRUE(device->DownloadStatistic(data, false, nullptr));
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"R:10(4)", "R:8(4)", "F:0(12)"}));
    // Bit 4 set means the memory has overflowed, so the length is taken from 24 instead of 8. Its
    // 130 bytes need a full block and a 2-byte tail, and 128/130 gives the 98 in the progress.
    terminal->Set('R', 16, {0x10, 0, 0, 0});
    terminal->Log.clear();
    std::vector<int32_t> progress;
    ASSERT_TRUE(device->DownloadStatistic(data, false, [&](int32_t p) { progress.push_back(p); }));
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"R:10(4)", "R:18(4)", "F:0(128)", "F:80(2)"}));
    EXPECT_EQ(progress, (std::vector<int32_t>{0, 0, 98, 100}));

    // 0818h loses only bit 4, the overflow, and goes back as 0808h. Unlike the KE-35, the status
    // is read before the fill is zeroed.
    terminal->Set('R', 16, {0x18, 0x08, 0, 0});
    terminal->Log.clear();
    ASSERT_TRUE(device->ResetStatistic());
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"R:10(4)", "W R:8 00000000", "W R:10 08080000"}));
    // Refusing the write of the fill ends the clearing: the log holds the status read and the
    // refused write, and the status is not written.
    terminal->Refuse[{'R', 8}] = 1;
    terminal->Log.clear();
    EXPECT_FALSE(device->ResetStatistic());
    EXPECT_EQ(terminal->Log.size(), 2u);

    terminal->Log.clear();
    // 65536 s is one more than 16 bits hold and must stop at FFFFh, not wrap to 0. 2500 ms loses
    // its half second and is sent as 2, low byte first.
    ASSERT_TRUE(device->SetWritePeriod(65536000));
    ASSERT_TRUE(device->SetWritePeriod(2500));
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"W I:1802 FFFF", "W I:1802 0200"}));

    TManualClock clock(1700000000000);
    SetClock(&clock);
    const bool ok = device->SynchronizeDateTime();
    SetClock(nullptr);
    ASSERT_TRUE(ok);
    uint8_t written[4];
    ASSERT_TRUE(terminal->Read('R', 12, written, 4));
    EXPECT_EQ(U32Bytes(uint32_t(1700000000 + SuiteZoneOffset())), std::vector<uint8_t>(written, written + 4));
}

}  // namespace
}  // namespace varno::test
