// The LED handheld meters NUV-42 S-01/K-01 and DUF-8: identity and rows, the base poll's status
// byte and the models' values, the 16-byte archive download, the word stream with its headers,
// runs of sixteen and reset words, the period in quarter-seconds with its command, the clock and
// the clearing, against the simulated instrument on a pty and an in-process map.
#include <gmock/gmock.h>

#include <cmath>
#include <limits>

#include "drivers/ledmeters/DeviceDUF8Unit.h"
#include "drivers/ledmeters/DeviceNUV42SUnit.h"
#include "tests/drivers/ControllerLEDTestSupport.h"

namespace varno::test {
namespace {

// Runs the two LED meter drivers against a simulated serial instrument or an in-process register
// map, and compares the exact requests they send. Header, Words and Join build raw archives as the
// instrument would hold them; these go straight to the stream walker or ParseStatistic, or are
// placed in F memory for a full download. Parsed archives are checked through the rows read back
// from the device's database. Register addresses are decimal or hex in the code but hex in the
// logs, so register 16 shows as R:10.
const std::string CNUV42S = "НУВ-42 С-01";
const std::string CNUV42K = "НУВ-42 К-01";
const std::string CDUF8 = "ДУФ-8";

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A time header: the six clock bytes and the period in quarter-seconds.
std::vector<uint8_t> Header(int hour, int minute, int second, uint16_t quarters) {
    return Join({ClockBytes(2024, 6, 1, hour, minute, second), U16Bytes(quarters)});
}

// Narrowing to 16 bits keeps the two's complement pattern: -55 goes in as 0xFFC9, and 0x8000 can
// be passed as a plain int.
std::vector<uint8_t> Words(std::initializer_list<int> words) {
    std::vector<uint8_t> out;
    for (int w : words) {
        const auto bytes = U16Bytes(uint16_t(int16_t(w)));
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// An index past the end throws, while a parameter of another type gives null. Callers dereference
// the result directly, so the index must name a double parameter.
TVarnoDoubleParameter* DoubleAt(TDevice& device, size_t index) {
    return dynamic_cast<TVarnoDoubleParameter*>(device.Parameters().at(index));
}

using LEDMetersTest = ControllerLEDTest;

TEST_F(LEDMetersTest, ClassesRowsAndDescriptions) {
    const TDeviceClass nuv = FindDeviceClass(StringToGUID("{18F570F9-2E8F-43F0-8FA8-3929AAD258EF}"));
    const TDeviceClass duf = FindDeviceClass(StringToGUID("{76956248-066F-4FE8-8E2E-F7602796ECD9}"));
    ASSERT_NE(nuv, nullptr);
    ASSERT_NE(duf, nullptr);
    EXPECT_EQ(nuv->ClassName, "TDeviceNUV42S");
    EXPECT_EQ(duf->ClassName, "TDeviceDUF8");
    const std::string nuvFamily =
        "Измеритель температуры НУВ-42, представляющий собой портативный прибор в чёрном пластиковом корпусе.\n";
    const auto nuvRows = nuv->Create()->DeviceAliases();
    ASSERT_EQ(nuvRows.size(), 2u);
    EXPECT_EQ(nuvRows[0].Name, CNUV42S);
    EXPECT_EQ(nuvRows[0].Description, nuvFamily + "Прибор имеет светодиодный индикатор.");
    EXPECT_EQ(nuvRows[1].Name, CNUV42K);
    EXPECT_EQ(nuvRows[1].Description, nuvFamily + "Прибор имеет жидкокристаллический индикатор.");
    const auto dufRows = duf->Create()->DeviceAliases();
    ASSERT_EQ(dufRows.size(), 1u);
    EXPECT_EQ(dufRows[0].Name, CDUF8);
    EXPECT_EQ(dufRows[0].Category, 4);
    EXPECT_EQ(dufRows[0].Description,
              "Измеритель плотности теплового потока ДУФ-8, представляющий собой портативный прибор в чёрном "
              "пластиковом корпусе со светодиодным индикатором.");
    // Both classes offer the COM terminal alone and major version 1, and their PID lists are
    // empty.
    for (const auto& c : {nuv, duf}) {
        const TDeviceType type = c->Create()->DeviceType();
        EXPECT_EQ(type.CommunicationTerminals, std::vector<std::string>{"TCommunicationTerminalVarnoCOM"});
        EXPECT_EQ(type.MajorVersions, std::vector<int32_t>{1});
        EXPECT_TRUE(type.PIDs.empty());
    }
    for (const auto& row : nuvRows) EXPECT_EQ(row.Category, 5);
    // The switch comes after the Russian texts have been compared; devices created from here on
    // give their names and descriptions in English.
    UseEnglish();
    EXPECT_EQ(nuv->Create()->DeviceAliases()[0].Description,
              "Thermometer NUV-42, which is a portable device in a black plastic case.\nThe device has an LED indicator.");
    EXPECT_EQ(duf->Create()->DeviceAliases()[0].Name, "DUF-8");
}

TEST_F(LEDMetersTest, NUV42SPollOverSerial) {
    auto* nuv = Plug<TDeviceNUV42S>(CNUV42S, "НУВ-42 С-01 00001234 r1.0", [](TVarnoInstrumentMemory& m) {
        m.SetF32('R', 0, 36.6f);
        // 0xA2 has bits 1, 5 and 7 set, one for each of the three warnings expected below, which
        // are joined in bit order with " + ".
        m.SetU8('R', 16, 0xA2);
    });
    ASSERT_NE(nuv, nullptr);
    EXPECT_EQ(ParameterNames(), std::vector<std::string>{"T@0"});
    ASSERT_TRUE(nuv->ReadDevice());
    // The status byte is read both before and after the four-byte temperature.
    EXPECT_EQ(Memory->LogLines(), (std::vector<std::string>{"R:10(1)", "R:0(4)", "R:10(1)"}));
    EXPECT_EQ(nuv->WarningString,
              "Память статистики неисправна! + Низкий уровень заряда! + Внутренняя память переполнена!");
    // 36.6 has no exact float form, so the value widened to double differs slightly and needs a
    // tolerance.
    EXPECT_NEAR(DoubleAt(*nuv, 0)->Value(), 36.6, 1e-5);
}

TEST_F(LEDMetersTest, StatusByteTable) {
    struct TCase {
        uint8_t Status;
        bool Result;
        std::string Error, Warning, Parameter;
    };
    // Bits 0x01 and 0x08 are device errors and make the poll fail; 0x09 shows both texts joined.
    // Bits 0x04 and 0x40 leave the poll successful and put the error on the parameter instead. Bit
    // 0x20 only warns.
    const std::vector<TCase> cases = {
        {0x00, true, "", "", ""},
        {0x01, false, "АЦП неисправен!", "", ""},
        {0x09, false, "АЦП неисправен! + Критический уровень заряда!", "", ""},
        {0x04, true, "", "", "Ошибка измерения!"},
        {0x40, true, "", "", "Ошибка измерения!"},
        {0x20, true, "", "Низкий уровень заряда!", ""},
    };
    for (const auto& c : cases) {
        // A new map and device for each case keep the texts of one status from reaching the next.
        auto terminal = std::make_shared<TMapCOMTerminal>();
        terminal->Set('R', 0, F32Bytes(21.5f));
        terminal->Set('R', 16, {c.Status});
        auto* nuv = OnMap<TDeviceNUV42S>(CNUV42S, terminal);
        EXPECT_EQ(nuv->ReadDevice(), c.Result) << int(c.Status);
        EXPECT_EQ(nuv->ErrorString, c.Error) << int(c.Status);
        EXPECT_EQ(nuv->WarningString, c.Warning) << int(c.Status);
        EXPECT_EQ(DoubleAt(*nuv, 0)->ErrorString, c.Parameter) << int(c.Status);
        // The value is compared only where the poll succeeded and the parameter has no error. 21.5
        // is exact in binary, so no tolerance is needed.
        if (c.Result && c.Parameter.empty()) {
            EXPECT_DOUBLE_EQ(DoubleAt(*nuv, 0)->Value(), 21.5);
        }
    }
}

TEST_F(LEDMetersTest, DUF8PollShowsTheQuantityOfTheProbeInUse) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct TCase {
        const char* Name;
        float Q, T;
        uint8_t Status;
        bool FluxDormant, TemperatureDormant;
        std::string FluxError;
        double Flux, Temperature;
    };
    // The value at R:4 decides which quantity is shown: 32768.0 selects the heat flux, an ordinary
    // temperature selects the temperature, and NaN makes both dormant. In the last case the
    // measurement error falls on the flux, the quantity in use, and the dormant temperature stays
    // free of error.
    const std::vector<TCase> cases = {
        {"heat-flux probe", 41.5f, 32768.0f, 0, false, true, "", 41.5, 0},
        {"temperature probe", 3.0f, 21.0f, 0, true, false, "", 0, 21.0},
        {"no probe answer", 3.0f, nan, 0, true, true, "", 0, 0},
        {"heat-flux probe in error", 41.5f, 32768.0f, 0x40, false, true, "Ошибка измерения!", 0, 0},
    };
    for (const auto& c : cases) {
        auto terminal = std::make_shared<TMapCOMTerminal>();
        terminal->Set('R', 0, F32Bytes(c.Q));
        terminal->Set('R', 4, F32Bytes(c.T));
        terminal->Set('R', 16, {c.Status});
        auto* duf = OnMap<TDeviceDUF8>(CDUF8, terminal);
        ASSERT_TRUE(duf->ReadDevice()) << c.Name;
        auto* flux = DoubleAt(*duf, 0);
        auto* temperature = DoubleAt(*duf, 1);
        EXPECT_EQ(flux->Dormant, c.FluxDormant) << c.Name;
        EXPECT_EQ(temperature->Dormant, c.TemperatureDormant) << c.Name;
        EXPECT_EQ(flux->ErrorString, c.FluxError) << c.Name;
        EXPECT_FALSE(temperature->Error) << c.Name;
        // Dormant parameters and those in error are left out, so the zeros in the table for them
        // are placeholders and not expected readings.
        if (!c.FluxDormant && c.FluxError.empty()) {
            EXPECT_DOUBLE_EQ(flux->Value(), c.Flux) << c.Name;
        }
        if (!c.TemperatureDormant) {
            EXPECT_DOUBLE_EQ(temperature->Value(), c.Temperature) << c.Name;
        }
    }
    // The device of the last case is still in place. Its temperature is dormant, yet both
    // parameters remain in the list with their addresses.
    EXPECT_EQ(ParameterNames().size(), 2u);
    EXPECT_EQ(dynamic_cast<TVarnoParameter*>(Device->Parameters()[0])->Address, 0);
    EXPECT_EQ(dynamic_cast<TVarnoParameter*>(Device->Parameters()[1])->Address, 4);
}

TEST_F(LEDMetersTest, DownloadReadsTheLengthOrTheFullMemoryIn16ByteBlocks) {
    auto terminal = std::make_shared<TMapCOMTerminal>();
    auto* nuv = OnMap<TDeviceNUV42S>(CNUV42S, terminal);
    // The archive length in bytes is at R:C. Forty bytes split into two blocks of 16 and a tail of
    // 8, at F:0, F:10 and F:20.
    terminal->Set('R', 12, U16Bytes(40));
    std::vector<uint8_t> data;
    std::vector<int32_t> progress;
    terminal->Log.clear();
    ASSERT_TRUE(nuv->DownloadStatistic(data, false, [&](int32_t p) { progress.push_back(p); }));
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"R:10(1)", "R:C(2)", "F:0(16)", "F:10(16)", "F:20(8)"}));
    // Progress is the share of bytes received: 16 of 40 is 40 and 32 of 40 is 80, before the final
    // 100.
    EXPECT_EQ(progress, (std::vector<int32_t>{0, 0, 40, 80, 100}));
    EXPECT_EQ(data.size(), 40u);

    // With status bit 0x80 set the length register is not read at all, and the full 32758 bytes
    // are taken whatever it holds.
    terminal->Set('R', 16, {0x80});
    terminal->Log.clear();
    ASSERT_TRUE(nuv->DownloadStatistic(data, false, nullptr));
    EXPECT_EQ(data.size(), 32758u);
    // One status read, 2047 full blocks and a tail: 2047 * 16 = 32752, which leaves 6 bytes at
    // 0x7FF0.
    EXPECT_EQ(terminal->Log.size(), 1u + 2047u + 1u);
    EXPECT_EQ(terminal->Log[2047], "F:7FE0(16)");
    EXPECT_EQ(terminal->Log.back(), "F:7FF0(6)");

    terminal->Set('R', 16, {0});
    terminal->Set('R', 12, U16Bytes(0));
    // An empty archive is a success, not an error. The vector still holds the previous 32758 bytes
    // at this point, so the call must also clear it.
    ASSERT_TRUE(nuv->DownloadStatistic(data, false, nullptr));
    EXPECT_TRUE(data.empty());
}

TEST_F(LEDMetersTest, WordStreamRunsOfSixteenAndResetWords) {
    std::vector<std::pair<int64_t, int16_t>> values;
    const auto collect = [&](int64_t t, int16_t w) { values.emplace_back(t, w); };
    // Twenty words after the header: the seventeenth starts a new header.
    std::vector<uint8_t> stream = Header(10, 0, 0, 8);
    for (int i = 1; i <= 16; ++i) stream = Join({stream, Words({i})});
    stream = Join({stream, Header(11, 0, 0, 4), Words({100, 101})});
    WalkLEDMeterWordStream(stream, collect, nullptr);
    const int64_t ten = LocalWallMs(2024, 6, 1, 10, 0, 0);
    // Sixteen words of the first run plus two of the second. The four words of the second header
    // are consumed as a time and never reach the callback.
    ASSERT_EQ(values.size(), 18u);
    for (int i = 0; i < 16; ++i) {
        // The first word of a run takes the header's own time, and each later one adds a period.
        EXPECT_EQ(values[i].first, ten + 2000 * i);
        EXPECT_EQ(values[i].second, i + 1);
    }
    EXPECT_EQ(values[16].first, LocalWallMs(2024, 6, 1, 11, 0, 0));
    EXPECT_EQ(values[17].first, values[16].first + 1000);

    // A reset word makes the next word a header, whatever it holds.
    values.clear();
    WalkLEDMeterWordStream(Join({Header(10, 0, 0, 8), Words({5, 0x8000}), Header(12, 0, 0, 8), Words({6})}), collect,
                           nullptr);
    // Only 5 and 6 are delivered: the reset word cuts the first run short and is not a value
    // itself.
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[1].first, LocalWallMs(2024, 6, 1, 12, 0, 0));

    // Streams that end inside or right after a header just end.
    values.clear();
    EXPECT_NO_THROW(WalkLEDMeterWordStream(Header(10, 0, 0, 8), collect, nullptr));
    const auto header = Header(10, 0, 0, 8);
    // Five bytes stop inside the eight-byte header, so there is no complete time to start from.
    EXPECT_NO_THROW(WalkLEDMeterWordStream(std::vector<uint8_t>(header.begin(), header.begin() + 5), collect, nullptr));
    EXPECT_TRUE(values.empty());

    auto badMonth = Header(10, 0, 0, 8);
    // The clock bytes run second, minute, hour, day, month, year, so index 4 is the month, and
    // zero is not a valid one.
    badMonth[4] = 0;
    try {
        WalkLEDMeterWordStream(Join({badMonth, Words({1})}), collect, nullptr);
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Ошибка распознавания статистики!");
    }
}

TEST_F(LEDMetersTest, NUV42SArchiveWordsAreTenths) {
    auto terminal = std::make_shared<TMapCOMTerminal>();
    auto* nuv = OnMap<TDeviceNUV42S>(CNUV42S, terminal);
    // Setting Decimal to 3 must not touch the archive scale: 235 is still stored as 23.5.
    DoubleAt(*nuv, 0)->Decimal = 3;
    std::vector<int32_t> progress;
    ASSERT_TRUE(nuv->ParseStatistic(Join({Header(10, 0, 0, 8), Words({235, -55, 0})}),
                                    [&](int32_t p) { progress.push_back(p); }));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].Values, std::vector<std::string>{"23.5"});
    EXPECT_EQ(rows[1].Values, std::vector<std::string>{"-5.5"});
    EXPECT_EQ(rows[2].Values, std::vector<std::string>{"0.0"});
    // Two steps of eight quarter-seconds, 2 * 2000 ms.
    EXPECT_EQ(rows[2].Time - rows[0].Time, 4000);
    EXPECT_EQ(rows[0].Source, 1);
    // Progress counts the header's bytes and rounds to nearest: of 14 bytes, 10 give 71, 12 give
    // 86 (85.7) and 14 give 100.
    EXPECT_EQ(progress, (std::vector<int32_t>{71, 86, 100}));

    // Without a parameter to store into, the parser returns false instead of throwing.
    nuv->Channels[0]->Parameters.clear();
    EXPECT_FALSE(nuv->ParseStatistic(Join({Header(10, 0, 0, 8), Words({1})}), nullptr));
}

TEST_F(LEDMetersTest, DUF8ArchiveWordsSayWhichQuantityWasMeasured) {
    auto terminal = std::make_shared<TMapCOMTerminal>();
    auto* duf = OnMap<TDeviceDUF8>(CDUF8, terminal);
    // Words from 10000 up are temperatures shifted by 10000, so 10025 is 25.0; words below -10000
    // are shifted the other way, so -10005 is -5.0. The rest are heat flux as they stand. The
    // limits are not symmetric: 10000 is a temperature of 0.0, but -10000 is still a flux.
    ASSERT_TRUE(duf->ParseStatistic(Join({Header(10, 0, 0, 4), Words({10025, -10005, 10000, -10000, 150})}), nullptr));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 5u);
    // (heat flux, temperature): measure (a REAL column) or comment.
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"Неактивен", "25.0"}));
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"Неактивен", "-5.0"}));
    EXPECT_EQ(rows[2].Values, (std::vector<std::string>{"Неактивен", "0.0"}));
    EXPECT_EQ(rows[3].Values, (std::vector<std::string>{"-10000.0", "Неактивен"}));
    EXPECT_EQ(rows[4].Values, (std::vector<std::string>{"150.0", "Неактивен"}));

    UseEnglish();
    ASSERT_TRUE(duf->ParseStatistic(Join({Header(12, 0, 0, 4), Words({10025})}), nullptr));
    // The quantity that was not measured gets a comment instead of a number, in the language in
    // force when the archive is parsed.
    EXPECT_EQ(Stored().back().Values[0], "Inactive");

    // The parser needs both quantities; with the temperature parameter gone it refuses even a
    // plain flux word.
    duf->Channels[0]->Parameters.pop_back();
    EXPECT_FALSE(duf->ParseStatistic(Join({Header(13, 0, 0, 4), Words({1})}), nullptr));
}

TEST_F(LEDMetersTest, PeriodInQuarterSecondsClockAndClearing) {
    auto terminal = std::make_shared<TMapCOMTerminal>();
    terminal->Set('I', 0x1000, U16Bytes(0x0001));
    terminal->Set('R', 16, {0x81});
    auto* nuv = OnMap<TDeviceNUV42S>(CNUV42S, terminal);
    terminal->Log.clear();
    ASSERT_TRUE(nuv->SetWritePeriod(10000));
    // 10000 ms is 40 quarter-seconds, 0x28, sent low byte first as 2800. 20000000 ms would be
    // 80000 quarters, more than 16 bits hold, so it is capped at FFFF. Each period write is
    // followed by the command at R:E.
    ASSERT_TRUE(nuv->SetWritePeriod(20000000));
    EXPECT_EQ(terminal->Log,
              (std::vector<std::string>{"W I:1004 2800", "W R:E 0400", "W I:1004 FFFF", "W R:E 0400"}));
    terminal->Set('I', 0x1004, U16Bytes(40));
    int32_t period = 0;
    ASSERT_TRUE(nuv->GetWritePeriod(period));
    EXPECT_EQ(period, 10000);
    // One refusal on the period register: the call must fail there and not go on to the command.
    terminal->Refuse[{'I', 0x1004}] = 1;
    terminal->Log.clear();
    EXPECT_FALSE(nuv->SetWritePeriod(10000));
    EXPECT_EQ(terminal->Log.size(), 1u) << "no command after a refused period";

    terminal->Log.clear();
    ASSERT_TRUE(nuv->ResetStatistic());
    // Clearing zeroes the length, sends the command, then changes two registers by read and write
    // back so that their other bits survive: I:1000 goes from 0x0001 to 0x8001, and the status
    // from 0x81 to 0x01, which drops the memory-full bit.
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"W R:C 0000", "W R:E 0400", "I:1000(2)", "W I:1000 0180",
                                                       "R:10(1)", "W R:10 01"}));

    TManualClock clock(LocalWallMs(2024, 6, 1, 12, 30, 15));
    SetClock(&clock);
    terminal->Log.clear();
    const bool synchronized = nuv->SynchronizeDateTime();
    // The real clock is put back before the assertion, because a failed ASSERT leaves the test at
    // once and the global pointer would outlive the local clock.
    SetClock(nullptr);
    ASSERT_TRUE(synchronized);
    EXPECT_EQ(terminal->Log, std::vector<std::string>{"W R:12 0F1E0C010618"});
}

TEST_F(LEDMetersTest, DownloadActionsOverSerial) {
    const auto archive = Join({Header(10, 0, 0, 8), Words({235, 236, 237})});
    auto* nuv = Plug<TDeviceNUV42S>(CNUV42K, "НУВ-42 К-01 00001234 r1.0", [&](TVarnoInstrumentMemory& m) {
        m.Set('F', 0, archive);
        // The length register must match the bytes placed in F memory, since it decides how much
        // is downloaded.
        m.SetU16('R', 12, uint16_t(archive.size()));
    });
    ASSERT_NE(nuv, nullptr);
    User.ConfirmAnswers = {true, false};
    nuv->DownloadAndParseStatistic(false);
    ASSERT_TRUE(WaitForTasks(1));
    EXPECT_EQ(Failures, std::vector<std::string>{""});
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].Values, std::vector<std::string>{"23.7"});

    // An impossible header is reported and nothing of that download is kept.
    auto bad = archive;
    bad[4] = 0;
    Memory->Set('F', 0, bad);
    User.ConfirmAnswers = {true};
    nuv->DownloadAndParseStatistic(false);
    ASSERT_TRUE(WaitForTasks(2));
    EXPECT_EQ(Failures.back(), "Ошибка распознавания статистики!");
    // The three rows are those of the first download; the failed one neither added to them nor
    // removed them.
    EXPECT_EQ(Stored().size(), 3u);

    // The clearing action sets the clock, then clears.
    Memory->ClearLog();
    nuv->ResetStatisticMenuItemClick();
    EXPECT_TRUE(Handled.empty());
    const auto lines = Memory->LogLines();
    ASSERT_FALSE(lines.empty());
    // Only the register is compared, because the clock bytes depend on when the test runs.
    EXPECT_EQ(lines[0].substr(0, 7), "W R:12 ");
    EXPECT_EQ(lines[1], "W R:C 0000");
}

}  // namespace
}  // namespace varno::test
