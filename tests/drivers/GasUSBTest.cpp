// The gas analysers against their simulated instruments on the fake USB bus, with the program's
// start routine in the test process: the first poll that builds the device from the instrument,
// status words, the download and restore of the archive through the statistic actions answered
// by a scripted user, and the period, clock and clearing transfers.
#include <gtest/gtest.h>

#include "core/IniFilesUnit.h"
#include "drivers/gas/DevicePortableGasanalyzerLEDUnit.h"
#include "drivers/gas/DeviceRUV9PDVUnit.h"
#include "drivers/gas/DeviceRUV9PKVUnit.h"
#include "drivers/gas/DeviceRUV9PUUnit.h"
#include "drivers/gas/DeviceRUV9SPUnit.h"
#include "model/CalculatedDoubleParameterUnit.h"
#include "tests/drivers/GasTestSupport.h"

namespace varno::test {
namespace {

// 15.06.2024 12:00:00 of instrument local time, as seconds since 1970 without zone.
const int64_t CBlockTime = 1718452800;

// Builds a 16-byte block: the "TIME" mark, six clock bytes, the period in seconds as a
// little-endian word, and four zero bytes. The clock 00 00 0C 0F 06 18 used below has the hour in
// its third byte, then day, month and year less 2000, so it reads 15.06.2024 12:00:00, the moment
// of CBlockTime.
std::vector<uint8_t> TimeBlock(std::vector<uint8_t> clock, uint16_t period) {
    return Concat({Bytes("TIME"), clock, {uint8_t(period), uint8_t(period >> 8)}, {0, 0, 0, 0}});
}

// std::stod throws on an empty string, so a column stored without a value must be left out of the
// list or compared as text.
std::vector<double> Numbers(const std::vector<std::string>& values) {
    std::vector<double> out;
    for (const auto& v : values) out.push_back(std::stod(v));
    return out;
}

// Walks one device through its life: built without channels, saved, loaded again from its file,
// given its gases by the first poll, then used for a download. The memory must be filled before
// ReadDevice, because that poll takes the gas set from it.
TEST_F(GasUSBTest, RUV9PKVFileBuildsItsGasesOnTheFirstPollAndTheDownloadStoresTheStream) {
    auto* added = PlugGas<TDeviceRUV9PKV>("РУВ-9 П-К-В", "РУВ-9 П-К-В 12345678 r2.01");
    ASSERT_NE(added, nullptr);
    EXPECT_TRUE(added->Channels.empty());
    TDevice::SaveDevice(*added);
    // Kept as a copy because the device is dropped below, while the path is still needed to load
    // it again and to reread the flag.
    const std::string file = added->ConfigFile();
    // The default is the opposite of the expected value, so a missing key fails the check as well.
    // The later check after the poll uses false as its default for the same reason.
    ASSERT_FALSE(TMemIniFile(file).ReadBool("VarnoDevice", "Initialized", true));

    // The device as the loader makes it from its file.
    Device.reset();
    Device = TDevice::LoadDevice(file);
    auto* device = dynamic_cast<TDeviceRUV9PKV*>(Device.get());
    ASSERT_NE(device, nullptr);
    // Each set bit n of the second byte stands for a gas whose float lies at R:4n. 0x43 has bits
    // 0, 1 and 6, which gives the addresses 0, 4 and 24 expected below.
    Memory->Set('I', 0x1800, {0x00, 0x43});
    Memory->SetF32('R', 0, 1.25f);
    Memory->SetF32('R', 4, 20.9f);
    Memory->SetF32('R', 24, 0.5f);
    ASSERT_TRUE(device->ReadDevice()) << device->ErrorString;
    EXPECT_EQ(device->MajorVersion, 2);
    ASSERT_EQ(device->Channels.size(), 1u);
    EXPECT_EQ(device->Channels[0]->Name, "Канал 1");
    EXPECT_EQ(ParameterNames(), (std::vector<std::string>{"CH₄@0", "O₂@4", "NO₂@24"}));
    const auto p = device->Parameters();
    EXPECT_DOUBLE_EQ(DoubleValue(p[0]), 1.25);
    // 20.9 has no exact binary form, so it is compared as a float; 1.25 and 0.5 are exact and can
    // be compared as doubles.
    EXPECT_FLOAT_EQ(float(DoubleValue(p[1])), 20.9f);
    EXPECT_DOUBLE_EQ(DoubleValue(p[2]), 0.5);
    EXPECT_TRUE(TMemIniFile(file).ReadBool("VarnoDevice", "Initialized", false));
    // The portables offer the download, period, clock and clearing; the restore stays hidden.
    std::vector<std::string> visible;
    for (const auto& item : device->DeviceControlPopupMenu->Items)
        if (item->Visible && item->Caption != "-") visible.push_back(item->Caption);
    EXPECT_EQ(visible, (std::vector<std::string>{_RSDownloadStatistic(), _RSSetWritePeriod(), _RSSynchronizeDateTime(),
                                                 _RSResetStatistic()}));

    const auto archive = Concat({TimeBlock({0x00, 0x00, 0x0C, 0x0F, 0x06, 0x18}, 60),
                                 {0x2C, 0x01, 0x34, 0x08, 0x7B, 0x00, 0x2D, 0x01, 0x33, 0x08, 0x7C, 0x00},
                                 Bytes("NEXT"), {0x2C, 0x01, 0x34, 0x08, 0x7B, 0x00}});
    // A record is three little-endian words: 0x012C = 300 gives 3.00, 0x0834 = 2100 gives 21.0 and
    // 0x007B = 123 gives 12.3. The six bytes after "NEXT" look like a record too but must give no
    // row, hence two rows and not three.
    Memory->Set('F', 0, archive);
    // The filled extent in bytes, here 16 + 12 + 4 + 6 = 38. It has to match the archive, since a
    // download without overflow is bounded by it.
    Memory->SetU16('R', 76, uint16_t(archive.size()));
    User.ConfirmAnswers = {true, false};  // download, keep the archive
    device->DownloadAndParseStatistic(false);
    // The download runs as a task, so Failures and Stored may be looked at only after it has
    // ended.
    ASSERT_TRUE(WaitForTasks(1));
    // The finished task leaves one entry, and an empty text means success; a failed one leaves its
    // message there, as the next test shows.
    EXPECT_EQ(Failures, std::vector<std::string>{""});
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Time, LocalMs(CBlockTime));
    // Records carry no time of their own: the second row gets the block's clock plus one period of
    // 60 s.
    EXPECT_EQ(rows[1].Time, LocalMs(CBlockTime + 60));
    EXPECT_EQ(rows[0].Source, 1);
    EXPECT_EQ(Numbers(rows[0].Values), (std::vector<double>{3.00, 21.0, 12.3}));
    // 0x0833 = 2099 is 20.99, which becomes 21.0 at one decimal, so both rows show the same oxygen
    // although their raw words differ.
    EXPECT_EQ(Numbers(rows[1].Values), (std::vector<double>{3.01, 21.0, 12.4}));  // O2 keeps one decimal
}

TEST_F(GasUSBTest, RUV9InvalidTimeBlockFailsTheDownloadAndRestoreReadsTheWholeMemory) {
    auto* device = PlugGas<TDeviceRUV9PDV>("РУВ-9 П-Д-В", "РУВ-9 П-Д-В 12345678 r1.00");
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->ReadDevice());
    // A good block and record first: their row must not stay either.
    const auto archive = Concat({TimeBlock({0x00, 0x00, 0x0C, 0x0F, 0x06, 0x18}, 60), {1, 0, 2, 0, 3, 0},
                                 TimeBlock({0x00, 0x00, 0x0C, 0x1D, 0x02, 0x17}, 60), {1, 0, 2, 0, 3, 0},
                                 Bytes("NEXT")});
    // The second clock reads 29.02.2023 (1D 02 17), a day that does not exist because 2023 is no
    // leap year. One such block must fail the whole parse.
    Memory->Set('F', 0, archive);
    Memory->SetU16('R', 76, uint16_t(archive.size()));
    User.ConfirmAnswers = {true, false};
    device->DownloadAndParseStatistic(false);
    ASSERT_TRUE(WaitForTasks(1));
    ASSERT_EQ(Failures.size(), 1u);
    EXPECT_EQ(Failures[0], "Ошибка распознавания статистики!");
    EXPECT_TRUE(Stored().empty());

    // Drops the reads of the poll and the first download, so that the count below covers the
    // restore alone.
    Terminal->Log.clear();
    std::vector<uint8_t> data;
    std::vector<int32_t> progress;
    ASSERT_TRUE(device->DownloadStatistic(data, true, [&](int32_t p) { progress.push_back(p); }));
    EXPECT_EQ(data.size(), 65504u);
    const auto reads = ArchiveReads();
    // 65504 bytes in steps of 128 are 511 full reads and a last one of 96, since 511 * 128 =
    // 65408.
    ASSERT_EQ(reads.size(), 512u);
    EXPECT_EQ(reads[510], (std::pair<uint32_t, uint32_t>{510 * 128, 128}));
    EXPECT_EQ(reads[511], (std::pair<uint32_t, uint32_t>{511 * 128, 96}));
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
    // The overflow bit asks for the whole memory too, without reading the filled extent.
    Memory->Set('R', 78, {0x80, 0x00});
    Terminal->Log.clear();
    // A null progress callback is allowed here. The log that follows must show the status read at
    // R:4E, which is 78 in decimal, and then the archive at once, with no read of the extent at
    // R:4C.
    ASSERT_TRUE(device->DownloadStatistic(data, false, nullptr));
    EXPECT_EQ(data.size(), 65504u);
    EXPECT_EQ(Terminal->Log[0], "R:4E(2)");
    EXPECT_EQ(Terminal->Log[1], "F:0(128)");
}

// One row of the status table: the two memory words set before the first poll, and what that poll
// must return and report. Polled is the expected result of ReadDevice; a case with warnings alone
// still polls successfully.
struct TStatusCase {
    std::string Name;
    std::string Row;
    std::vector<uint8_t> Configuration;  // I:0x1800
    std::vector<uint8_t> Status;         // R:78
    bool Polled;
    std::string Error;
    std::string Warning;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TStatusCase. Failure messages then show the case name.
void PrintTo(const TStatusCase& c, std::ostream* out) {
    *out << c.Name;
}

// GasUSBTest already brings in testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class GasStatusTest : public GasUSBTest, public ::testing::WithParamInterface<TStatusCase> {};

TEST_P(GasStatusTest, StatusWordGivesErrorsAndWarnings) {
    const TStatusCase& c = GetParam();
    // The table mixes device classes, so the common base is asked for. The number in the
    // identification is the same as the TechNumber that PlugGas gives the terminal.
    TVarnoDevice* device = PlugGas<TVarnoDevice>(c.Row, c.Row + " 12345678 r" + (c.Row == "РУВ-9 П-Д-В" ? "1" : "2") + ".00");
    ASSERT_NE(device, nullptr);
    // Set before the poll because the gases built from it also decide whether a pressure fault is
    // worth a warning: with CO and H2S alone it gives none.
    Memory->Set('I', 0x1800, c.Configuration);
    Memory->Set('R', 78, c.Status);
    EXPECT_EQ(device->ReadDevice(), c.Polled);
    EXPECT_EQ(device->ErrorString, c.Error);
    EXPECT_EQ(device->WarningString, c.Warning);
    // The flag must follow the error text: a warning alone leaves it false.
    EXPECT_EQ(device->Error, !c.Error.empty());
}

const std::string CManual = "Сенсор давления неисправен или отсутствует, используется ручное значение";
const std::string CDefault = "Сенсор давления неисправен или отсутствует, используется значение по умолчанию";

// The same bit can differ by model. In 0x21, bit 0 is the memory error and bit 5 is a critical
// battery on the П-Д-В, where it is kept beside the error; on the П-К-В bit 5 means a low battery
// and is dropped when there is an error. 0xC2 sets bits 1, 6 and 7: pressure, low battery and
// overflow. Case names become part of the test names, so they must be unique and hold just
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, GasStatusTest,
    ::testing::Values(
        TStatusCase{"PDVErrorKeepsBatteryCritical", "РУВ-9 П-Д-В", {0x00, 0x43}, {0x21, 0x00}, false,
                    "Информационная память неисправна!", "Критический уровень заряда!"},
        TStatusCase{"PKVErrorAlone", "РУВ-9 П-К-В", {0x00, 0x43}, {0x21, 0x00}, false,
                    "Информационная память неисправна!", ""},
        TStatusCase{"PKVCOAndH2SNoPressureWarning", "РУВ-9 П-К-В", {0x00, 0x28}, {0x02, 0x00}, true, "", ""},
        TStatusCase{"PKVMethanePressureManual", "РУВ-9 П-К-В", {0x00, 0x01}, {0x02, 0x00}, true, "", CManual},
        TStatusCase{"PDVOxygenPressureDefaultBatteryLowOverflow", "РУВ-9 П-Д-В", {0x00, 0x02}, {0xC2, 0x00}, true,
                    "", CDefault + " + Низкий уровень заряда! + Внутренняя память переполнена!"},
        TStatusCase{"PKVBatteryLowIsBit5", "РУВ-9 П-К-В", {0x00, 0x43}, {0x60, 0x00}, true, "",
                    "Низкий уровень заряда!"},
        TStatusCase{"PDVBatteryCriticalWithoutError", "РУВ-9 П-Д-В", {0x00, 0x43}, {0x20, 0x00}, true, "",
                    "Критический уровень заряда!"}),
    [](const ::testing::TestParamInfo<TStatusCase>& info) { return info.param.Name; });

TEST_F(GasUSBTest, RUV9SensorFailureMarksOnlyItsGas) {
    auto* device = PlugGas<TDeviceRUV9PKV>("РУВ-9 П-К-В", "РУВ-9 П-К-В 12345678 r3.00");
    ASSERT_NE(device, nullptr);
    Memory->SetF32('R', 0, 1.5f);
    Memory->SetF32('R', 4, 20.0f);
    Memory->SetF32('R', 24, 7.0f);
    // A clean first poll stores 7.0. Without it there would be no earlier value to tell apart from
    // the 9.0 that comes with the failed sensor.
    ASSERT_TRUE(device->ReadDevice());
    Memory->SetF32('R', 24, 9.0f);
    Memory->Set('R', 78, {0x00, 0x40});  // bit 14: NO2
    // A failed sensor is a fault of its parameter and not of the poll, so ReadDevice still
    // succeeds.
    ASSERT_TRUE(device->ReadDevice());
    const auto p = device->Parameters();
    EXPECT_FALSE(p[0]->Error);
    EXPECT_EQ(p[2]->ErrorString, "Сенсор неисправен!");
    EXPECT_TRUE(p[2]->Error);
    EXPECT_DOUBLE_EQ(DoubleValue(p[2]), 7.0);  // the value stays as it was
}

TEST_F(GasUSBTest, RUV9PortablePeriodClockAndClearing) {
    auto* device = PlugGas<TDeviceRUV9PKV>("РУВ-9 П-К-В", "РУВ-9 П-К-В 12345678 r2.00");
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->ReadDevice());
    int32_t period = 0;
    ASSERT_TRUE(device->GetWritePeriod(period));
    EXPECT_EQ(period, 60000);
    Memory->ClearLog();
    // The argument is in milliseconds and the instrument keeps whole seconds in a 16-bit word:
    // 2500 becomes 2, logged low byte first as 0200. 70000000 is 70000 s, above 65535, and becomes
    // FFFF.
    ASSERT_TRUE(device->SetWritePeriod(2500));
    ASSERT_TRUE(device->SetWritePeriod(70000000));  // clamped, never wrapped to 4464 s
    ASSERT_TRUE(device->SynchronizeDateTime());
    auto lines = Memory->LogLines(false);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "W I:1802 0200");
    EXPECT_EQ(lines[1], "W I:1802 FFFF");
    EXPECT_EQ(lines[2].substr(0, 7), "W R:50 ");
    EXPECT_EQ(lines[2].size(), 7u + 12u);  // six clock bytes

    // The overflow bit is cleared with the filled extent; without it the status is left alone.
    Memory->Set('R', 76, {0x10, 0x00});
    Memory->Set('R', 78, {0xA1, 0x01});
    Memory->ClearLog();
    User.ConfirmAnswers = {true};
    // The menu route asks the user once and sets the clock before clearing, which the direct
    // ResetStatistic call further down does not do.
    device->ResetStatisticMenuItemClick();
    EXPECT_TRUE(Handled.empty()) << (Handled.empty() ? "" : Handled[0]);
    lines = Memory->LogLines(false);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(0, 6), "W R:50");  // the clock first
    EXPECT_EQ(lines[1], "W R:4C 0000");
    // 0xA1 0x01 becomes 0x21 0x01: bit 7 is dropped and the other status bits are written back
    // unchanged.
    EXPECT_EQ(lines[2], "W R:4E 2101");
    Memory->ClearLog();
    // The run above already cleared bit 7, so the extent is the one write left.
    ASSERT_TRUE(device->ResetStatistic());
    EXPECT_EQ(Memory->LogLines(false), std::vector<std::string>{"W R:4C 0000"});
}

TEST_F(GasUSBTest, RUV9PUBuildsFromItsConfigurationAndPolls) {
    auto* device = PlugGas<TDeviceRUV9PU>("РУВ-9 П-У", "РУВ-9 П-У 12345678 r1.00");
    ASSERT_NE(device, nullptr);
    Memory->SetF32('R', 32, 20.5f);
    Memory->SetF32('R', 36, 0.125f);
    Memory->SetF32('R', 40, 0.25f);
    Memory->SetU8('R', 93, 0x44);  // the first CO2 value: above range and a calculation fault
    // Raises the pressure sensor warning checked below. It stays set for the error poll at the
    // end, which must nevertheless report no warning.
    Memory->SetU8('R', 95, 1);
    ASSERT_TRUE(device->ReadDevice()) << device->ErrorString;
    ASSERT_EQ(device->Channels.size(), 1u);
    const auto p = device->Parameters();
    ASSERT_EQ(p.size(), 4u);
    // The device has four parameters but three names here: the calculated nitrogen is not in this
    // list and is checked through p[3].
    EXPECT_EQ(ParameterNames(), (std::vector<std::string>{"O₂@32", "CO₂@36", "CO₂@40"}));
    auto* oxygen = dynamic_cast<TVarnoDoubleParameter*>(p[0]);
    auto* co2 = dynamic_cast<TVarnoDoubleParameter*>(p[1]);
    auto* co2b = dynamic_cast<TVarnoDoubleParameter*>(p[2]);
    auto* nitrogen = dynamic_cast<TCalculatedDoubleParameter*>(p[3]);
    ASSERT_TRUE(oxygen && co2 && co2b && nitrogen);
    EXPECT_EQ(oxygen->Decimal, 1);
    EXPECT_EQ(co2->Decimal, 3);
    EXPECT_EQ(co2b->Decimal, 3);
    EXPECT_EQ(nitrogen->Decimal, 3);
    EXPECT_EQ(nitrogen->Symbol, "N₂");
    EXPECT_EQ(nitrogen->Formula, "100-X0-X1");
    ASSERT_EQ(nitrogen->Variables.size(), 2u);
    EXPECT_EQ(nitrogen->Variables[0], (TCalculatedVariable{"X0", oxygen->GUID()}));
    // Nitrogen takes the CO2 at R:40 and not the one at R:36. With the values set above the
    // formula gives 100 - 20.5 - 0.25 = 79.25.
    EXPECT_EQ(nitrogen->Variables[1], (TCalculatedVariable{"X1", co2b->GUID()}));

    // Two faults are flagged for this value, and the range text is the one reported.
    EXPECT_EQ(co2->ErrorString, "Превышен допустимый диапазон измерений!");
    EXPECT_FLOAT_EQ(float(oxygen->Value()), 20.5f);
    EXPECT_FLOAT_EQ(float(co2b->Value()), 0.25f);
    EXPECT_EQ(device->WarningString, "Сенсор давления неисправен!");
    const auto& reads = Terminal->Log;
    // Just the end of the log is compared, because the first poll also makes the reads that build
    // the device.
    EXPECT_EQ(std::vector<std::string>(reads.end() - 2, reads.end()),
              (std::vector<std::string>{"R:0(96)", "I:B0(4)"}));

    // An error poll gives no warning.
    Memory->Set('R', 84, {0x04, 0x00});
    // Emptied so that the texts checked next can come from this poll alone.
    device->ErrorString.clear();
    device->WarningString.clear();
    EXPECT_FALSE(device->ReadDevice());
    EXPECT_EQ(device->ErrorString, "Информационная память неисправна!");
    EXPECT_EQ(device->WarningString, "");
}

TEST_F(GasUSBTest, RUV9PUOverflowDownloadsTheWholeMemoryAndSkipsUnwrittenRecords) {
    auto* device = PlugGas<TDeviceRUV9PU>("РУВ-9 П-У", "РУВ-9 П-У 12345678 r1.00");
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->ReadDevice());
    std::vector<uint8_t> memory(30000, 0xFF);
    const auto records = Concat({U32Bytes(uint32_t(CBlockTime)), F32Bytes(20.5f), F32Bytes(0.125f), F32Bytes(0.5f),
                                 U32Bytes(uint32_t(CBlockTime + 60)), F32Bytes(20.75f), F32Bytes(0.25f), F32Bytes(0.5f)});
    std::copy(records.begin(), records.end(), memory.begin());
    Memory->Set('F', 0, memory);
    Memory->SetU32('I', 0xB0, 0x0100000F);  // overflowed
    // Two records of 16 bytes. The overflow bit outweighs this count: the driver still reads 30000
    // bytes, 234 * 128 + 48.
    Memory->SetU32('I', 0xDC, 32);
    User.ConfirmAnswers = {true, false};
    device->DownloadAndParseStatistic(false);
    ASSERT_TRUE(WaitForTasks(1));
    EXPECT_EQ(Failures, std::vector<std::string>{""});
    const auto reads = ArchiveReads();
    ASSERT_EQ(reads.size(), 235u);
    EXPECT_EQ(reads.back(), (std::pair<uint32_t, uint32_t>{234 * 128, 48}));
    const auto rows = Stored();
    // The other 1873 slots of 16 bytes are filled with 0xFF and must be passed over without a row
    // or a failure.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Time, LocalMs(CBlockTime));
    // O2, CO2 (R:36) from the record; the second CO2 is not archived; N2 from the row's values.
    EXPECT_EQ(Numbers({rows[0].Values[0], rows[0].Values[1]}), (std::vector<double>{20.5, 0.125}));
    EXPECT_EQ(rows[0].Values[2], "");
    // 20.75 is stored with the one decimal of the oxygen parameter, hence 20.8; CO2 keeps three
    // decimals and stays 0.25.
    EXPECT_EQ(Numbers({rows[1].Values[0], rows[1].Values[1]}), (std::vector<double>{20.8, 0.25}));
}

TEST_F(GasUSBTest, RUV9PUPeriodClockAndClearingSequence) {
    auto* device = PlugGas<TDeviceRUV9PU>("РУВ-9 П-У", "РУВ-9 П-У 12345678 r1.00");
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->ReadDevice());
    int32_t period = 0;
    ASSERT_TRUE(device->GetWritePeriod(period));
    EXPECT_EQ(period, 60000);
    Memory->SetU32('I', 0xB0, 0x0500000F);  // overflow and clearing bits
    Memory->ClearLog();
    ASSERT_TRUE(device->SetWritePeriod(70000000));
    ASSERT_TRUE(device->SynchronizeDateTime());
    ASSERT_TRUE(device->ResetStatistic());
    const auto lines = Memory->LogLines(false);
    ASSERT_EQ(lines.size(), 5u);
    // The period is 32 bits wide on this model, so 70000 = 0x00011170 is written in full where the
    // other portables clamp it.
    EXPECT_EQ(lines[0], "W I:E0 70110100");  // 70000 s in 32 bits
    EXPECT_EQ(lines[1].substr(0, 6), "W R:50");
    // The clearing takes three writes in a fixed order: the clearing bit set with overflow dropped
    // (0x0400000F), the extent zeroed, then the clearing bit taken back (0x0000000F). The low bits
    // 0x0F survive each step.
    EXPECT_EQ(lines[2], "W I:B0 0F000004");
    EXPECT_EQ(lines[3], "W I:DC 00000000");
    EXPECT_EQ(lines[4], "W I:B0 0F000000");
    Memory->RefuseWrites('I', 0xDC, -1);
    // With the middle write refused, the sequence must report failure.
    EXPECT_FALSE(device->ResetStatistic());
}

TEST_F(GasUSBTest, RUV9SPPollsTheLowestGasOnly) {
    auto* device = PlugGas<TDeviceRUV9SP>("РУВ-9 С-П", "РУВ-9 С-П 12345678 r1.00");
    ASSERT_NE(device, nullptr);
    Memory->SetF32('R', 8, 850.0f);
    // A second gas value beside the first; it must not become a parameter.
    Memory->SetF32('R', 12, 17.0f);
    ASSERT_TRUE(device->ReadDevice());
    EXPECT_EQ(ParameterNames(), std::vector<std::string>{"CO₂@8"});
    EXPECT_DOUBLE_EQ(DoubleValue(device->Parameters()[0]), 850.0);
    EXPECT_EQ(Terminal->Log.back(), "R:0(128)");
    // Goes through hidden items too: this model must not have the download entry at all.
    for (const auto& item : device->DeviceControlPopupMenu->Items)
        EXPECT_NE(item->Caption, _RSDownloadStatistic());
}

TEST_F(GasUSBTest, RUV9SPOxygenWithSensorAndPressureBits) {
    auto* oxygen = PlugGas<TDeviceRUV9SP>("РУВ-9 С-П", "РУВ-9 С-П 12345678 r1.00");
    ASSERT_NE(oxygen, nullptr);
    Memory->Set('I', 0x1800, {0x00, 0x02});
    // This model has its status word at R:72, where the portables above use R:78.
    Memory->Set('R', 72, {0x50, 0x00});
    ASSERT_TRUE(oxygen->ReadDevice());
    EXPECT_EQ(oxygen->WarningString, CDefault);
    EXPECT_EQ(oxygen->Parameters()[0]->ErrorString, "Сенсор неисправен!");
    // A failed sensor marks the parameter and a failed pressure sensor gives a warning; neither
    // sets the device's own error.
    EXPECT_FALSE(oxygen->Error);
}

TEST_F(GasUSBTest, LEDPortableThroughTheDesktopList) {
    auto* device = PlugGas<TDevicePortableGasanalyzerLED>("ГЕФ-7 В-П", "ГЕФ-7 В-П 12345678 r2.00");
    ASSERT_NE(device, nullptr);
    // Unlike the RUV-9 models, this one has its gas from the start, before any poll.
    EXPECT_TRUE(device->Initialized);
    EXPECT_EQ(ParameterNames(), std::vector<std::string>{"CO₂@8"});
    Memory->SetF32('R', 8, 640.0f);
    Memory->Set('R', 78, {0x66, 0x00});  // bits 1, 2, 5, 6
    ASSERT_TRUE(device->ReadDevice());
    // The texts come in a fixed order that is not the bit order: bits 5, 6, 2 and then 1.
    EXPECT_EQ(device->WarningString, "Низкий уровень заряда! + Внутренняя память переполнена! + Внутренние часы не "
                                     "синхронизированы! + " + CManual);
    EXPECT_DOUBLE_EQ(DoubleValue(device->Parameters()[0]), 640.0);

    // 20 bytes: two records and a short tail.
    Memory->Set('R', 78, {0x00, 0x00});
    const auto archive = Concat({U32Bytes(uint32_t(CBlockTime)), F32Bytes(640.0f), U32Bytes(uint32_t(CBlockTime + 60)),
                                 F32Bytes(650.0f), {1, 2, 3, 4}});
    Memory->Set('F', 0, archive);
    // The overflow bit was cleared above, so this extent bounds the download. A record is 8 bytes,
    // a time and a float, and the 4 bytes left over must be dropped without failing the task.
    Memory->SetU16('R', 76, uint16_t(archive.size()));
    User.ConfirmAnswers = {true, false};
    device->DownloadAndParseStatistic(false);
    ASSERT_TRUE(WaitForTasks(1));
    EXPECT_EQ(Failures, std::vector<std::string>{""});
    auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].Time, LocalMs(CBlockTime + 60));
    EXPECT_EQ(Numbers(rows[1].Values), std::vector<double>{650.0});

    Memory->ClearLog();
    ASSERT_TRUE(device->SetWritePeriod(70000000));
    EXPECT_EQ(Memory->LogLines(false), std::vector<std::string>{"W I:1802 FFFF"});
}

TEST_F(GasUSBTest, LEDPortableKeepsItsRowsWhenAClearedRecordEndsTheData) {
    auto* device = PlugGas<TDevicePortableGasanalyzerLED>("НАФ-7 В-К-П-Д", "НАФ-7 В-К-П-Д 12345678 r2.00");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(ParameterNames(), std::vector<std::string>{"O₂@4"});
    // The second record has time 0. It ends the data quietly, while the invalid clock of a RUV-9
    // block discards the rows read before it.
    const auto archive = Concat({U32Bytes(uint32_t(CBlockTime)), F32Bytes(20.9f), U32Bytes(0), F32Bytes(0.0f)});
    Memory->Set('F', 0, archive);
    Memory->SetU16('R', 76, uint16_t(archive.size()));
    Memory->Set('R', 78, {0x40, 0x00});  // overflowed: the count is the whole memory
    // With overflow set the length comes from R:92, so it is given the archive's 16 bytes here.
    Memory->SetU32('R', 92, uint32_t(archive.size()));
    User.ConfirmAnswers = {true, false};
    device->DownloadAndParseStatistic(false);
    ASSERT_TRUE(WaitForTasks(1));
    EXPECT_EQ(Failures, std::vector<std::string>{""});
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Values, std::vector<std::string>{"20.9"});

    // The clearing: extent, overflow bit, then the command.
    Memory->ClearLog();
    ASSERT_TRUE(device->ResetStatistic());
    EXPECT_EQ(Memory->LogLines(false), (std::vector<std::string>{"W R:4C 0000", "W R:4E 0000", "W R:60 0100"}));
    // R:96 is the word logged as R:60. The mask keeps its 16 bits, which the simulated instrument
    // sets back to zero after the command 1.
    EXPECT_EQ(Memory->GetU32('R', 96) & 0xFFFF, 0u);  // the instrument took the command
}

}  // namespace
}  // namespace varno::test
