// The serial meter-controllers NAF-7 24 V, VOF-1/2 and VOF-1/16: identity and rows, the build
// on the first poll, the polls and their status words, the archive downloads and parses, the
// period, clock and the clearing handshakes, against the simulated instrument on a pty (and an
// in-process map where a download takes thousands of requests).
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "drivers/controllers/DeviceBlockVOF116Unit.h"
#include "drivers/controllers/DeviceBlockVOF12Unit.h"
#include "drivers/controllers/DeviceNAF7KSRUnit.h"
#include "tests/drivers/ControllerLEDTestSupport.h"

namespace varno::test {
namespace {

// The three controller drivers are exercised in two ways: Plug runs them over a pty, where the
// frames on the line can be checked, and OnMap runs them on an in-process terminal that logs each
// call and can refuse a chosen address. A test sets registers, runs a poll, download, parse or
// clearing, and compares request lists, parameters and database rows. NAF-7 and VOF-1/16 have no
// channels until their first poll, so their parsing tests call ReadDevice first, while VOF-1/2 can
// parse at once. Archive streams are built by hand from Tag, ClockBytes and U16Bytes.
const std::string CNAF71 = "НАФ-7/1-Щ-К (24 В)";
const std::string CNAF72 = "НАФ-7/2-Щ-К (24 В)";
const std::string CVOF12 = "ВОФ-1/2";
const std::string CVOF116 = "ВОФ-1/16";
const std::string CClearError = "Ошибка очистки внутренней памяти автоматической статистики прибора!";

// Gives the characters without the terminating zero, since the marks in an archive stream have no
// terminator.
std::vector<uint8_t> Tag(const char* text) {
    return {text, text + std::strlen(text)};
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An index past the end throws from at(), and a parameter of another type gives null. Callers
// dereference the result directly, so they must know that the parameter is a double.
TVarnoDoubleParameter* DoubleAt(TDevice& device, size_t index) {
    return dynamic_cast<TVarnoDoubleParameter*>(device.Parameters().at(index));
}

using ControllersTest = ControllerLEDTest;

// --- Identity and rows -----------------------------------------------------------------------

TEST_F(ControllersTest, ClassesRowsAndDescriptions) {
    struct TExpected {
        const char* Guid;
        const char* ClassName;
        std::vector<int32_t> Majors;
        std::vector<std::string> Rows;
        int32_t Category;
        std::string Description;
    };
    // Two of the classes share this text on the 1/8 panel case; each adds its own opening and its
    // own sentence on outputs.
    const std::string panel =
        "представляющий собой стационарный блок индикации с подключаемыми к нему измерительными "
        "преобразователями, корпус которого соответствует стандарту DIN 43700 (1/8).\nБлок индикации выполнен в "
        "чёрном пластиковом корпусе.\nБлок индикации имеет светодиодные сегментные индикаторы.\n";
    const std::vector<TExpected> expected = {
        {"{D5EC4551-C692-4FD4-8FB7-5EE8DCB59351}", "TDeviceNAF7KSR", {2}, {CNAF71, CNAF72}, 9,
         "Газоанализатор НАФ-7, " + panel +
             "Блок индикации имеет 2 реле, либо 2 токовых выхода, либо 1 реле и 1 токовый выход.\nБлок индикации "
             "имеет питание 12..24 В."},
        {"{395B4B4C-BAC4-4D1D-9255-C79D93200FAF}", "TDeviceBlockVOF116", {}, {CVOF116}, 6,
         "Измеритель-регулятор температуры ВОФ-1, представляющий собой стационарный настольный блок индикации в "
         "чёрном пластиковом корпусе со светодиодным индикатором.\nБлок индикации имеет 8 реле, либо 8 "
         "оптосимисторов, либо не имеет выходных устройств."},
        {"{52772CA4-A0B7-44B2-B1AC-5D30642DFD21}", "TDeviceBlockVOF12", {1, 2}, {CVOF12}, 6,
         "Измеритель-регулятор температуры ВОФ-1, " + panel +
             "Блок индикации имеет 2 реле/оптосимистора, либо 2 токовых выхода, либо 1 реле/оптосимистор и 1 "
             "токовый выход, либо не имеет выходных устройств."},
    };
    for (const auto& e : expected) {
        // Classes are looked up by GUID, so a changed GUID fails here and is printed, before any
        // of its other properties is compared.
        const TDeviceClass deviceClass = FindDeviceClass(StringToGUID(e.Guid));
        ASSERT_NE(deviceClass, nullptr) << e.Guid;
        EXPECT_EQ(deviceClass->ClassName, e.ClassName);
        auto device = deviceClass->Create();
        const TDeviceType type = device->DeviceType();
        EXPECT_EQ(type.CommunicationTerminals, std::vector<std::string>{"TCommunicationTerminalVarnoCOM"});
        EXPECT_TRUE(type.PIDs.empty());
        EXPECT_EQ(type.MajorVersions, e.Majors);
        EXPECT_FALSE(type.Discontinued);
        std::vector<std::string> rows;
        for (const auto& alias : device->DeviceAliases()) {
            rows.push_back(alias.Name);
            EXPECT_EQ(alias.Category, e.Category);
            EXPECT_TRUE(alias.Features.none());
            EXPECT_EQ(alias.Description, e.Description) << alias.Name;
        }
        EXPECT_EQ(rows, e.Rows);
    }
    // New devices are created after the language switch, so the names and descriptions checked
    // here are not the ones already made in Russian above.
    UseEnglish();
    const auto naf = TDevice::Create<TDeviceNAF7KSR>()->DeviceAliases();
    EXPECT_EQ(naf[1].Name, "NAF-7/2-Sch-K (24 V)");
    EXPECT_THAT(naf[1].Description, testing::EndsWith("\nThe device is powered by 12..24 V."));
    EXPECT_EQ(TDevice::Create<TDeviceBlockVOF116>()->DeviceAliases()[0].Description,
              "Thermometer-controller VOF-1, which is a stationary desktop display unit in a black plastic case with a "
              "LED indicator.\nThe device has 8 relays, or 8 opto-isolators, or has no output devices at all.");
}

// --- NAF-7 24 V ------------------------------------------------------------------------------

TEST_F(ControllersTest, NAF7FirstPollBuildsTheInputsInUseAndEveryPollIsOneRead) {
    auto* naf = Plug<TDeviceNAF7KSR>(CNAF72, "НАФ-7 00001234 r2.0", [](TVarnoInstrumentMemory& m) {
        // In the configuration byte bit 2 stands for input 1 and bit 3 for input 2, so 0x08 leaves
        // only the second input in use. The 99.0 of the unused input is there to show up if the
        // driver picks the wrong register.
        m.Set('I', 0x1000, {0x08, 0x00, 0x00, 0x00});
        m.SetF32('R', 0, 99.0f);
        m.SetF32('R', 4, 20.9f);
    });
    ASSERT_NE(naf, nullptr);
    EXPECT_TRUE(naf->Channels.empty());
    EXPECT_FALSE(naf->Initialized);
    ASSERT_TRUE(naf->ReadDevice());
    EXPECT_TRUE(naf->Initialized);
    auto requests = Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], "$0001IR80");
    EXPECT_EQ(requests[1].substr(0, 13), "$0001RI100004");
    // Only the first 13 characters are compared: the start sign, address, area, offset and length,
    // without the checksum.
    EXPECT_EQ(requests[2], "$0001RR000010AA");
    ASSERT_EQ(naf->Channels.size(), 1u);
    EXPECT_EQ(naf->Channels[0]->Name, "Канал 2");
    // The only parameter has index 0 but keeps the register of input 2, address 4. Parameter
    // numbers therefore do not tell which input is meant.
    EXPECT_EQ(ParameterNames(), std::vector<std::string>{DoubleAt(*naf, 0)->Symbol + "@4"});
    EXPECT_NEAR(DoubleAt(*naf, 0)->Value(), 20.9, 1e-5);
    EXPECT_TRUE(DoubleAt(*naf, 0)->StatisticAvailable);

    Sim->ClearLog();
    ASSERT_TRUE(naf->ReadDevice());
    // Once built, the device asks for neither its identity nor its configuration. One 16-byte read
    // brings both floats and the status byte at 12.
    EXPECT_EQ(Requests(), std::vector<std::string>{"$0001RR000010AA"});
}

TEST_F(ControllersTest, NAF7StatusByteTable) {
    struct TCase {
        uint8_t Status;
        bool Result;
        std::string Error, Warning, Input1, Input2;
    };
    // Bits 0 and 1 are device errors, bit 2 is the full memory, and bits 3 and 4 are the sensors
    // of inputs 1 and 2. So 0x14 gives a warning and an error on input 2. In 0x06 the memory error
    // wins: the poll fails and the overflow warning that is also set is not reported.
    const std::vector<TCase> cases = {
        {0x00, true, "", "", "", ""},
        {0x01, false, "АЦП неисправен!", "", "", ""},
        {0x06, false, "Информационная память неисправна!", "", "", ""},
        {0x04, true, "", "Внутренняя память переполнена!", "", ""},
        {0x08, true, "", "", "Сенсор неисправен!", ""},
        {0x14, true, "", "Внутренняя память переполнена!", "", "Сенсор неисправен!"},
    };
    for (const auto& c : cases) {
        // Each case gets a new terminal and device, so no error or warning is carried over from
        // the case before.
        auto terminal = std::make_shared<TMapCOMTerminal>();
        terminal->Set('I', 0x1000, {0x0C, 0, 0, 0});
        terminal->Set('R', 0, F32Bytes(20.5f));
        terminal->Set('R', 4, F32Bytes(21.0f));
        terminal->Set('R', 12, {c.Status});
        auto* naf = OnMap<TDeviceNAF7KSR>(CNAF72, terminal);
        ASSERT_NE(naf, nullptr);
        EXPECT_EQ(naf->ReadDevice(), c.Result) << int(c.Status);
        EXPECT_EQ(naf->ErrorString, c.Error) << int(c.Status);
        EXPECT_EQ(naf->Error, !c.Error.empty());
        EXPECT_EQ(naf->WarningString, c.Warning) << int(c.Status);
        ASSERT_EQ(naf->Parameters().size(), 2u);
        for (const auto& [parameter, text, value] :
             {std::tuple{DoubleAt(*naf, 0), c.Input1, 20.5}, std::tuple{DoubleAt(*naf, 1), c.Input2, 21.0}}) {
            EXPECT_EQ(parameter->ErrorString, text) << int(c.Status);
            // Values are compared only where the poll succeeded and the input has no error of its
            // own.
            if (c.Result && text.empty()) {
                EXPECT_DOUBLE_EQ(parameter->Value(), value);
            }
        }
    }
}

// "TIME", 2024-06-01 12:00:00, period 10 s, two records, "NEXT".
const std::vector<uint8_t> CNAF7Stream = Join({Tag("TIME"), ClockBytes(2024, 6, 1, 12, 0, 0), U16Bytes(10),
                                               U16Bytes(209), U16Bytes(300), U16Bytes(0xFFFF), U16Bytes(16),
                                               Tag("NEXT")});

TEST_F(ControllersTest, NAF7StreamRowsFollowTheBlockTimeAndPeriod) {
    // A record has a field for both inputs whatever the configuration is. Raw values are tenths
    // with a sign: 209 is 20.9 and 0xFFFF is -1, so -0.1. With 0x08 the first field is still
    // stepped over, which leaves 30.0 and 1.6.
    for (const auto& [configuration, values] :
         {std::pair<uint8_t, std::vector<std::vector<std::string>>>{0x0C, {{"20.9", "30.0"}, {"-0.1", "1.6"}}},
          std::pair<uint8_t, std::vector<std::vector<std::string>>>{0x08, {{"30.0"}, {"1.6"}}}}) {
        auto terminal = std::make_shared<TMapCOMTerminal>();
        terminal->Set('I', 0x1000, {configuration, 0, 0, 0});
        auto* naf = OnMap<TDeviceNAF7KSR>(CNAF72, terminal);
        ASSERT_TRUE(naf->ReadDevice());
        std::vector<int32_t> progress;
        ASSERT_TRUE(naf->ParseStatistic(CNAF7Stream, [&](int32_t p) { progress.push_back(p); }));
        const auto rows = Stored();
        ASSERT_EQ(rows.size(), 2u);
        const int64_t start = LocalWallMs(2024, 6, 1, 12, 0, 0);
        EXPECT_EQ(rows[0].Time, start);
        EXPECT_EQ(rows[1].Time, start + 10000);
        EXPECT_EQ(rows[0].Source, 1);
        EXPECT_EQ(rows[0].Values, values[0]);
        EXPECT_EQ(rows[1].Values, values[1]);
        // The stream is 24 bytes: 12 of time block, 8 of records and 4 of end marker. The last
        // report is made at byte 20, and 20 * 100 / 24 gives 83.
        EXPECT_EQ(progress.back(), 83) << "the end marker is not counted";
    }
}

TEST_F(ControllersTest, NAF7StreamEdgeCases) {
    auto terminal = std::make_shared<TMapCOMTerminal>();
    terminal->Set('I', 0x1000, {0x0C, 0, 0, 0});
    auto* naf = OnMap<TDeviceNAF7KSR>(CNAF72, terminal);
    ASSERT_TRUE(naf->ReadDevice());
    // An end marker alone is a valid stream without rows, while three loose bytes are rejected.
    EXPECT_TRUE(naf->ParseStatistic(Tag("NEXT"), nullptr));
    EXPECT_FALSE(naf->ParseStatistic({1, 2, 3}, nullptr));
    // Records before a time block are skipped; an invalid date keeps the running time, so the
    // record after it repeats the last time and the database keeps the first.
    const auto stream = Join({U16Bytes(1), U16Bytes(1), Tag("TIME"), ClockBytes(2024, 6, 1, 12, 0, 0), U16Bytes(10),
                              U16Bytes(100), U16Bytes(100), Tag("TIME"), ClockBytes(2024, 13, 1, 12, 0, 0),
                              U16Bytes(5), U16Bytes(200), U16Bytes(200), U16Bytes(300), U16Bytes(300)});
    EXPECT_TRUE(naf->ParseStatistic(stream, nullptr));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"10.0", "10.0"}));
    // The block with month 13 loses its date but not its period of 5 s. The record of 20.0 falls
    // on the time already stored and is dropped, and the record of 30.0 lands 5 s after the first.
    EXPECT_EQ(rows[1].Time, rows[0].Time + 5000);
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"30.0", "30.0"}));
}

TEST_F(ControllersTest, NAF7DownloadReadsTheCountOrTheWholeStream) {
    auto terminal = std::make_shared<TMapCOMTerminal>();
    auto* naf = OnMap<TDeviceNAF7KSR>(CNAF72, terminal);
    terminal->Set('R', 8, U16Bytes(100));
    std::vector<uint8_t> data;
    std::vector<int32_t> progress;
    terminal->Log.clear();
    ASSERT_TRUE(naf->DownloadStatistic(data, false, [&](int32_t p) { progress.push_back(p); }));
    // The status byte is read before the count, because a full memory makes the count irrelevant.
    // 100 bytes are then read as three chunks of 32 and a rest of 4. With a total of 100 the
    // progress percentages equal the byte counts.
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"R:C(1)", "R:8(2)", "F:0(32)", "F:20(32)", "F:40(32)",
                                                       "F:60(4)"}));
    EXPECT_EQ(progress, (std::vector<int32_t>{0, 0, 32, 64, 96, 100}));
    EXPECT_EQ(data.size(), 100u);

    // Either the overflow bit or a restore request makes the driver take the whole 64 KiB: 65536 /
    // 32 = 2048 chunks, the last one at 0xFFE0.
    for (const auto& [status, restore] : {std::pair<uint8_t, bool>{0x04, false}, std::pair<uint8_t, bool>{0, true}}) {
        terminal->Set('R', 12, {status});
        terminal->Log.clear();
        ASSERT_TRUE(naf->DownloadStatistic(data, restore, nullptr));
        EXPECT_EQ(data.size(), 65536u);
        EXPECT_EQ(terminal->Log.size(), 1u + 2048u) << "no count read, no remainder";
        EXPECT_EQ(terminal->Log.back(), "F:FFE0(32)");
    }
    // A refusal of the second chunk has to fail the whole download, not return a shortened archive
    // as if it were complete.
    terminal->Refuse[{'F', 0x20}] = 1;
    terminal->Set('R', 12, {0});
    EXPECT_FALSE(naf->DownloadStatistic(data, false, nullptr));
}

TEST_F(ControllersTest, NAF7ClearingWaitsForTheBlockToConfirm) {
    auto* naf = Plug<TDeviceNAF7KSR>(CNAF72, "НАФ-7 00001234 r2.0", [](TVarnoInstrumentMemory& m) {
        // The status starts as overflow plus one more bit, and the scripted register confirms only
        // on its third read, with the value 2.
        m.SetU8('R', 12, 0x05);
        m.ScriptReads('R', 10, {{0, 0}, {0, 0}, {2, 0}});
    });
    ASSERT_NE(naf, nullptr);
    naf->ResetStatisticMenuItemClick();
    EXPECT_TRUE(Handled.empty()) << Handled.front();
    auto lines = Memory->LogLines();
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0].substr(0, 6), "W R:F ") << "the clock first";
    // The order is the point here. Bit 0x40 is clear in the configuration while the count is
    // zeroed and the confirmation awaited, and it is set again (0x0C becomes 0x4C) only after the
    // block has answered. The status goes from 0x05 to 0x01, so only the overflow bit is removed.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
              (std::vector<std::string>{"I:1000(2)", "W R:A FFFF", "W I:1000 0C00", "W R:8 0000", "R:C(1)",
                                        "W R:C 01", "R:A(2)", "R:A(2)", "R:A(2)", "W I:1000 4C00"}));
    EXPECT_EQ(Pauses, std::vector<int32_t>{500}) << "none between the first two reads";
    EXPECT_EQ(User.Messages.back(), "Внутренняя память автоматической статистики прибора успешно очищена");

    // A block that never confirms is left with its control bit clear and the error reported.
    Memory->ClearLog();
    Pauses.clear();
    // Three reads without a confirmation use up the attempts. The action must then report the
    // error and must not set the control bit again.
    Memory->ScriptReads('R', 10, {{0, 0}, {0, 0}, {0, 0}});
    naf->ResetStatisticMenuItemClick();
    EXPECT_EQ(Handled, std::vector<std::string>{CClearError});
    EXPECT_EQ(Pauses, (std::vector<int32_t>{500, 500}));
    // The clock adds up the recorded pauses of both runs: 500 from the first and twice 500 from
    // the second.
    EXPECT_EQ(PauseClock.NowUnixMs(), 1500);
    lines = Memory->LogLines();
    EXPECT_EQ(lines.back(), "R:A(2)");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "W I:1000 4C00"), 0);
    EXPECT_EQ(Memory->Get('I', 0x1000, 1)[0], 0x0C);
}

TEST_F(ControllersTest, NAF7PeriodClockAndDownloadAction) {
    TManualClock clock(LocalWallMs(2024, 6, 1, 12, 30, 15));
    auto* naf = Plug<TDeviceNAF7KSR>(CNAF72, "НАФ-7 00001234 r2.0", [](TVarnoInstrumentMemory& m) {
        m.Set('F', 0, CNAF7Stream);
        m.SetU16('R', 8, uint16_t(CNAF7Stream.size()));
    });
    ASSERT_NE(naf, nullptr);
    int32_t period = 0;
    ASSERT_TRUE(naf->GetWritePeriod(period));
    // The register counts seconds and the driver works in milliseconds, so 60 is returned as
    // 60000.
    EXPECT_EQ(period, 60000);
    ASSERT_TRUE(naf->SetWritePeriod(10000));
    // 70000 s does not fit into the 16-bit register, so the largest value, 0xFFFF, is written and
    // the high bits are not simply cut off.
    ASSERT_TRUE(naf->SetWritePeriod(70000000));
    SetClock(&clock);
    // The result is kept and the clock removed before the assertion, because a failed ASSERT
    // leaves the test at once and would leave a pointer to this local clock installed.
    const bool synchronized = naf->SynchronizeDateTime();
    SetClock(nullptr);
    ASSERT_TRUE(synchronized);
    // The clock bytes are second, minute, hour, day, month and year less 2000: 0F 1E 0C 01 06 18
    // is 12:30:15 on 1 June 2024.
    EXPECT_EQ(Memory->LogLines(true), (std::vector<std::string>{"I:1004(2)", "W I:1004 0A00", "W I:1004 FFFF",
                                                                "W R:F 0F1E0C010618"}));

    // The first poll builds the channels, and the parser needs them to store the two downloaded
    // records.
    ASSERT_TRUE(naf->ReadDevice());
    User.ConfirmAnswers = {true, false};  // download, keep the archive
    naf->DownloadAndParseStatistic(false);
    ASSERT_TRUE(WaitForTasks(1));
    EXPECT_EQ(Failures, std::vector<std::string>{""});
    EXPECT_EQ(Stored().size(), 2u);
}

// --- VOF-1/2 ---------------------------------------------------------------------------------

TEST_F(ControllersTest, VOF12SetsThe32ByteSerialBlockAndPollsInTwoFrames) {
    auto* vof = Plug<TDeviceBlockVOF12>(CVOF12, "ВОФ-1/2 00001234 r1.5", [](TVarnoInstrumentMemory& m) {
        m.SetF32('R', 0, 23.5f);
        m.SetF32('R', 4, -1.5f);
        // 0x64 is 0x04 + 0x20 + 0x40: full memory and faults of current outputs 1 and 2, joined
        // into one warning. The 0x02 at 0x2A marks the second input as faulty, so its -1.5 is not
        // expected as a value.
        m.SetU8('R', 0x28, 0x64);
        m.SetU8('R', 0x2A, 0x02);
    });
    ASSERT_NE(vof, nullptr);
    // Plug has already told the device about its terminal, and the device set this size then, so
    // it holds before the first poll. The 48 bytes of a poll therefore travel as 32 and 16.
    EXPECT_EQ(Terminal->COMBlock, 32);
    EXPECT_EQ(ParameterNames(), (std::vector<std::string>{"T@0", "T@4"}));
    for (auto* p : vof->Parameters()) {
        EXPECT_TRUE(p->Fluid());
        EXPECT_TRUE(dynamic_cast<TVarnoParameter*>(p)->StatisticAvailable);
    }
    ASSERT_TRUE(vof->ReadDevice());
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], "$0001IR80");
    EXPECT_EQ(requests[1], "$0001RR000020AB");
    EXPECT_EQ(requests[2], "$0001RR002010AC");
    EXPECT_EQ(vof->MajorVersion, 1);
    EXPECT_EQ(vof->MinorVersion, 5);
    EXPECT_FALSE(vof->Error);
    EXPECT_EQ(vof->WarningString,
              "Внутренняя память переполнена! + Токовый выход 1 неисправен! + Токовый выход 2 неисправен!");
    EXPECT_DOUBLE_EQ(DoubleAt(*vof, 0)->Value(), 23.5);
    EXPECT_EQ(DoubleAt(*vof, 1)->ErrorString, "Ошибка подключения датчика или неверные настройки!");

    // No serial terminal: nothing to set.
    auto usb = std::make_shared<TMapUSBTerminal>();
    // With a terminal of another kind the handler has no serial block to set and must do nothing.
    Device->CommunicationTerminal = usb;
    EXPECT_NO_THROW(Device->OnCommunicationTerminalChanged());
}

TEST_F(ControllersTest, VOF12DeviceErrorsStopThePoll) {
    auto terminal = std::make_shared<TMapCOMTerminal>();
    terminal->Set('R', 0, F32Bytes(20.0f));
    // Bits 0 and 1 together give both error texts, joined with " + ". The poll stops there, so the
    // parameter still holds 0.0 although its register has 20.0.
    terminal->Set('R', 0x28, {0x03});
    auto* vof = OnMap<TDeviceBlockVOF12>(CVOF12, terminal);
    EXPECT_FALSE(vof->ReadDevice());
    EXPECT_EQ(vof->ErrorString, "АЦП неисправен! + Информационная память неисправна!");
    EXPECT_TRUE(vof->WarningString.empty());
    EXPECT_DOUBLE_EQ(DoubleAt(*vof, 0)->Value(), 0.0);
}

TEST_F(ControllersTest, VOF12OldFirmwareDownloadsThroughItsOwnLengthRegister) {
    // Firmware 1.3 keeps the archive length at 0x20 and firmware 2.0 at 0x10. Both registers hold
    // 100, so the data would look the same either way, and only the log shows which one was read.
    for (const auto& [identification, lengthRegister] :
         {std::pair<std::string, std::string>{"ВОФ-1/2 00001234 r1.3", "R:20(2)"},
          std::pair<std::string, std::string>{"ВОФ-1/2 00001234 r2.0", "R:10(2)"}}) {
        auto* vof = Plug<TDeviceBlockVOF12>(CVOF12, identification, [](TVarnoInstrumentMemory& m) {
            m.SetU16('R', 0x20, 100);
            m.SetU16('R', 0x10, 100);
            m.Set('I', 0x1016, {1, 2});
        });
        ASSERT_NE(vof, nullptr);
        std::vector<uint8_t> data;
        std::vector<int32_t> progress;
        Terminal->Log.clear();
        ASSERT_TRUE(vof->DownloadStatistic(data, false, [&](int32_t p) { progress.push_back(p); }));
        EXPECT_EQ(Terminal->Log, (std::vector<std::string>{"R:28(1)", lengthRegister, "F:0(32)", "F:20(32)",
                                                           "F:40(32)", "F:60(4)", "I:1016(2)"}));
        EXPECT_EQ(progress, (std::vector<int32_t>{0, 0, 32, 64, 96, 100}));
        // The driver adds a 10-byte trailer to the 100 bytes read: the mark "NEXTPCED" and the two
        // bytes from I:1016. It makes the saved archive carry the decimals needed for parsing.
        ASSERT_EQ(data.size(), 110u);
        EXPECT_EQ(std::vector<uint8_t>(data.end() - 10, data.end()), Join({Tag("NEXTPCED"), {1, 2}}));
        // Plug makes a new pair in the same folder on the next pass, so the simulator stops first,
        // then the lock file goes while PortA is still known, and the pair goes last.
        Sim.reset();
        ::unlink(ExchangeLockFilePath(Pair->PortA()).c_str());
        Pair.reset();
    }
}

TEST_F(ControllersTest, VOF12EmptyArchiveIsTheTrailerAloneAndSaysTheMemoryIsEmpty) {
    auto* vof = Plug<TDeviceBlockVOF12>(CVOF12, "ВОФ-1/2 00001234 r1.5",
                                        [](TVarnoInstrumentMemory& m) { m.Set('I', 0x1016, {1, 2}); });
    ASSERT_NE(vof, nullptr);
    // The buffer starts with old bytes to show that a download replaces its content and does not
    // append to it.
    std::vector<uint8_t> data{1, 2, 3};
    std::vector<int32_t> progress;
    ASSERT_TRUE(vof->DownloadStatistic(data, false, [&](int32_t p) { progress.push_back(p); }));
    EXPECT_EQ(data, Join({Tag("NEXTPCED"), {1, 2}}));
    EXPECT_EQ(progress, (std::vector<int32_t>{0, 0}));
    // One answer is enough: it accepts the download. The task then ends with the message on empty
    // memory and stores no rows.
    User.ConfirmAnswers = {true};
    vof->DownloadAndParseStatistic(false);
    ASSERT_TRUE(WaitForTasks(1));
    ASSERT_EQ(Failures.size(), 1u);
    EXPECT_THAT(Failures[0], testing::StartsWith(LoadResString(_RSDeviceStatisticIsEmptyHint)));
    EXPECT_TRUE(Stored().empty());
}

TEST_F(ControllersTest, VOF12StreamScalesByTheTrailersDecimals) {
    auto terminal = std::make_shared<TMapCOMTerminal>();
    auto* vof = OnMap<TDeviceBlockVOF12>(CVOF12, terminal);
    // A record is 8 bytes: two signed 16-bit values and four bytes that the parser steps over.
    const std::vector<uint8_t> unused = {0, 0, 0, 0};
    const auto stream = Join({Tag("TIME"), ClockBytes(2024, 6, 1, 12, 30, 0), U16Bytes(120), U16Bytes(235),
                              U16Bytes(uint16_t(-150)), unused, U16Bytes(1), U16Bytes(2), unused, U16Bytes(3),
                              U16Bytes(4), unused, Tag("NEXT")});
    ASSERT_TRUE(vof->ParseStatistic(Join({stream, Tag("NEXTPCED"), {1, 2}}), nullptr));
    auto rows = Stored();
    ASSERT_EQ(rows.size(), 3u);
    const int64_t start = LocalWallMs(2024, 6, 1, 12, 30, 0);
    EXPECT_EQ(rows[0].Time, start);
    EXPECT_EQ(rows[1].Time, start + 60000);
    EXPECT_EQ(rows[2].Time, start + 120000);
    // The trailer's bytes 1 and 2 are the decimals of the two inputs, so 235 becomes 23.5 and -150
    // becomes -1.5. With the parameters' own single decimal the second would be -15.0.
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"23.5", "-1.5"}));
    EXPECT_EQ(rows[0].Source, 1);

    // Without the trailer the parameters' own decimals (one each) apply; an odd number of
    // half-seconds rounds to whole seconds, halves to even (5 -> 2 s).
    const auto plain = Join({Tag("TIME"), ClockBytes(2024, 6, 2, 0, 0, 0), U16Bytes(5), U16Bytes(235), U16Bytes(7),
                             unused, U16Bytes(1), U16Bytes(1), unused});
    ASSERT_TRUE(vof->ParseStatistic(plain, nullptr));
    rows = Stored();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[3].Values, (std::vector<std::string>{"23.5", "0.7"}));
    // The period of 5 half-seconds is 2.5 s, which rounds to 2 s, so the rows are 2000 ms apart.
    EXPECT_EQ(rows[4].Time - rows[3].Time, 2000);

    EXPECT_TRUE(vof->ParseStatistic(Tag("NEXT"), nullptr));
    EXPECT_FALSE(vof->ParseStatistic(Join({U16Bytes(1), U16Bytes(2), unused, Tag("NEXTPCED"), {1, 1}}), nullptr))
        << "records without a time block";
    // The trailer alone is an empty memory: the user is told so, not that the data is unreadable.
    EXPECT_THROW(vof->ParseStatistic(Join({Tag("NEXTPCED"), {1, 1}}), nullptr), Exception);
}

TEST_F(ControllersTest, VOF12ClearingUsesTheFirmwaresClearRegister) {
    auto* vof = Plug<TDeviceBlockVOF12>(CVOF12, "ВОФ-1/2 00001234 r1.3",
                                        [](TVarnoInstrumentMemory& m) { m.SetU8('R', 0x28, 0x04); });
    ASSERT_NE(vof, nullptr);
    ASSERT_TRUE(vof->ResetStatistic());
    // Firmware 1.3 is cleared through R:22, while 1.5 uses R:12 in the next test. The status 0x04
    // becomes 00 as the overflow bit is removed, and bit 0x40 is set last, after the confirming
    // read. That first read already confirms, so there is no pause.
    EXPECT_EQ(Memory->LogLines(), (std::vector<std::string>{"I:1000(2)", "W R:22 FFFF", "W I:1000 0000",
                                                            "W R:10 0000", "R:28(1)", "W R:28 00", "R:22(2)",
                                                            "W I:1000 4000"}));
    EXPECT_TRUE(Pauses.empty());
}

TEST_F(ControllersTest, VOF12ClearingThatNeverConfirmsFailsAfterTwoPausesWithTheBitClear) {
    auto* vof = Plug<TDeviceBlockVOF12>(CVOF12, "ВОФ-1/2 00001234 r1.5", [](TVarnoInstrumentMemory& m) {
        // None of 0, 1 and 0xFFFF counts as a confirmation. The driver reads three times with a
        // pause between the reads, then gives up and leaves bit 0x40 clear.
        m.ScriptReads('R', 0x12, {{0, 0}, {1, 0}, {0xFF, 0xFF}});
    });
    ASSERT_NE(vof, nullptr);
    EXPECT_FALSE(vof->ResetStatistic());
    const auto lines = Memory->LogLines();
    EXPECT_EQ(lines[1], "W R:12 FFFF");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "R:12(2)"), 3);
    EXPECT_EQ(lines.back(), "R:12(2)");
    EXPECT_EQ(Memory->Get('I', 0x1000, 1)[0] & 0x40, 0);
    EXPECT_EQ(Pauses, (std::vector<int32_t>{500, 500}));
}

TEST_F(ControllersTest, VOF12PeriodInHalfSecondsAndClock) {
    auto terminal = std::make_shared<TMapCOMTerminal>();
    auto* vof = OnMap<TDeviceBlockVOF12>(CVOF12, terminal);
    ASSERT_TRUE(vof->SetWritePeriod(60000));
    ASSERT_TRUE(vof->SetWritePeriod(40000000));
    ASSERT_TRUE(vof->SetWritePeriod(1500));
    // The register counts half-seconds. 60 s is 120, or 0x78; 40000 s would be 80000 and is
    // limited to 0xFFFF; 1.5 s is first rounded to 2 whole seconds and written as 4.
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"W I:1004 7800", "W I:1004 FFFF", "W I:1004 0400"}));
    terminal->Set('I', 0x1004, U16Bytes(120));
    int32_t period = 0;
    ASSERT_TRUE(vof->GetWritePeriod(period));
    EXPECT_EQ(period, 60000);
    terminal->Set('I', 0x1004, U16Bytes(5));
    ASSERT_TRUE(vof->GetWritePeriod(period));
    // Reading rounds in the same way: 5 half-seconds are 2.5 s, and the half goes to the even 2 s.
    EXPECT_EQ(period, 2000);
    TManualClock clock(LocalWallMs(2024, 6, 1, 12, 30, 15));
    SetClock(&clock);
    terminal->Log.clear();
    const bool synchronized = vof->SynchronizeDateTime();
    SetClock(nullptr);
    ASSERT_TRUE(synchronized);
    EXPECT_EQ(terminal->Log, std::vector<std::string>{"W R:2D 0F1E0C010618"});
}

// --- VOF-1/16 --------------------------------------------------------------------------------

void FillVOF116(TVarnoInstrumentMemory& m) {
    // The record mask 0x0005 selects channels 1 and 3, and the activity mask 0xFFFE switches
    // channel 1 off. Channel 1 is thus recorded but inactive, which lets the test tell the two
    // masks apart.
    m.SetU16('I', 0xE8, 0x0005);
    m.SetU16('I', 0xBE, 0xFFFE);
    std::vector<uint8_t> decimals(16, 1);
    // Channel 3 alone gets two decimals, so a shift in the table of decimals by one channel would
    // be noticed.
    decimals[2] = 2;
    m.Set('P', 0x13D0, decimals);
    for (int i = 0; i < 16; ++i) m.SetF32('R', 0x27E + 4 * i, 20.0f + float(i));
}

TEST_F(ControllersTest, VOF116FirstPollBuildsSixteenChannelsFromTheInstrument) {
    auto* vof = Plug<TDeviceBlockVOF116>(CVOF116, "ВОФ-1/16 00001234 r1.0", FillVOF116);
    ASSERT_NE(vof, nullptr);
    EXPECT_TRUE(vof->Channels.empty());
    ASSERT_TRUE(vof->ReadDevice());
    // A request asked again right after itself is the transport's retry of a late answer (a loaded
    // machine); the order of distinct requests is what the first poll must keep.
    std::vector<std::string> requests = Memory->LogLines();
    requests.erase(std::unique(requests.begin(), requests.end()), requests.end());
    // The masks and decimals that describe the channels are read before any value. The 64 bytes at
    // 0x27E are sixteen floats, followed by the fault masks and the status bytes.
    EXPECT_EQ(requests,
              (std::vector<std::string>{"I:E8(2)", "I:BE(2)", "P:13D0(16)", "R:27E(64)", "R:2E2(2)", "R:2E4(2)",
                                        "R:2EE(2)", "I:BE(2)", "R:31(1)", "R:2E7(1)"}));
    ASSERT_EQ(vof->Channels.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        const TChannel& channel = *vof->Channels[i];
        EXPECT_EQ(channel.Name, "Канал " + std::to_string(i + 1));
        ASSERT_EQ(channel.Parameters.size(), 1u);
        auto* t = dynamic_cast<TVarnoDoubleParameter*>(channel.Parameters[0].get());
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->Name, "Температура");
        EXPECT_EQ(t->Symbol, "T");
        EXPECT_EQ(t->Units, "°C");
        EXPECT_EQ(t->Decimal, i == 2 ? 2 : 1);
        EXPECT_EQ(t->Active, i != 0);
        EXPECT_EQ(t->StatisticAvailable, i == 0 || i == 2) << "follows the record mask";
        EXPECT_EQ(t->Address, 0x27E + 4 * i);
    }
    auto* off = DoubleAt(*vof, 0);
    // A channel that is switched off is marked dormant and does not count as an error.
    EXPECT_TRUE(off->Dormant);
    EXPECT_FALSE(off->Error);
    EXPECT_DOUBLE_EQ(DoubleAt(*vof, 1)->Value(), 21.0);
    EXPECT_DOUBLE_EQ(DoubleAt(*vof, 15)->Value(), 35.0);
}

TEST_F(ControllersTest, VOF116PollMasksFaultsAndChangedChannels) {
    auto terminal = std::make_shared<TMapCOMTerminal>();
    terminal->Set('I', 0xBE, U16Bytes(0xFFFF));
    for (int i = 0; i < 16; ++i) terminal->Set('R', 0x27E + 4 * i, F32Bytes(10.0f + float(i)));
    auto* vof = OnMap<TDeviceBlockVOF116>(CVOF116, terminal);
    // The first poll runs without faults and builds the channels, so that the masks set below act
    // on existing parameters.
    ASSERT_TRUE(vof->ReadDevice());
    ASSERT_EQ(vof->Channels.size(), 16u);
    // Channel 3: connection and out of range; 4: sensor type; 5: out of range; 6: two parameters.
    terminal->Set('R', 0x2EE, U16Bytes(1u << 3));
    // Bit 3 is set in both the connection mask and the range mask. The connection error must win,
    // since a range message would mislead when no sensor is connected.
    terminal->Set('R', 0x2E2, U16Bytes(1u << 3 | 1u << 5));
    terminal->Set('R', 0x2E4, U16Bytes(1u << 4));
    terminal->Set('R', 0x31, {0x01});
    // The driver expects one parameter per channel. A second one makes the channel itself an
    // error, while the other channels are still polled.
    TVarnoDoubleParameter::CreateParameter(vof->Channels[6].get(), TDoubleParameterType::dptTemperatureCelsiusOne);
    vof->DropErrors();
    ASSERT_TRUE(vof->ReadDevice());
    EXPECT_EQ(vof->WarningString, "Внутренняя память переполнена!");
    const auto error = [&](int channel) { return vof->Channels[channel]->Parameters[0]->ErrorString; };
    EXPECT_EQ(error(3), "Ошибка подключения датчика или неверные настройки!");
    EXPECT_EQ(error(4), "Неверный тип датчика!");
    EXPECT_EQ(error(5), "Измеренное значение превысило НСХ!");
    EXPECT_TRUE(vof->Channels[3]->Error);
    EXPECT_FALSE(vof->Channels[2]->Error);
    EXPECT_TRUE(vof->Channels[6]->Error);
    EXPECT_EQ(vof->Channels[6]->ErrorString, "Неверная конфигурация канал в Kiv!");

    // A damaged memory is a device error: nothing else is touched.
    terminal->Set('R', 0x27E, F32Bytes(99.0f));
    terminal->Set('R', 0x2E7, {1});
    // Errors and warnings of the previous poll are dropped, so the empty warning below shows that
    // the full-memory bit, still set at R:31, is not reported in this case.
    vof->DropErrors();
    vof->DropWarnings();
    EXPECT_FALSE(vof->ReadDevice());
    EXPECT_EQ(vof->ErrorString, "Память прибора повреждена!");
    EXPECT_TRUE(vof->WarningString.empty());
    // The register now holds 99.0, but the value of the last good poll stays: a poll that finds
    // damaged memory stores nothing.
    EXPECT_DOUBLE_EQ(DoubleAt(*vof, 0)->Value(), 10.0);
}

// The instrument of the record-count example: 1 KiB region, two flash pages, record length 14,
// page 3 in use at offset 140.
std::shared_ptr<TMapCOMTerminal> VOF116ArchiveTerminal() {
    auto terminal = std::make_shared<TMapCOMTerminal>();
    terminal->Set('I', 0xE8, U16Bytes(0x0005));
    // With channels 1 and 3 in the record mask these codes lead to a length of 14: six clock
    // bytes, two 16-bit values and four bytes of outputs.
    terminal->Set('I', 0x20, {4, 0, 5, 0, 0, 0, 0, 0});
    terminal->Set('I', 0xEA, {1});
    terminal->Set('R', 0x2ED, {2});
    terminal->Set('R', 0x30, {3});
    terminal->Set('R', 0x2E, U16Bytes(140));
    std::vector<uint8_t> indices(16, 0);
    indices[0] = 3;
    indices[2] = 1;
    terminal->Set('I', 0xCE, indices);
    return terminal;
}

TEST_F(ControllersTest, VOF116DownloadReadsOneRecordPerRequestAcrossRegionAndPages) {
    auto terminal = VOF116ArchiveTerminal();
    auto* vof = OnMap<TDeviceBlockVOF116>(CVOF116, terminal);
    std::vector<uint8_t> data;
    std::vector<int32_t> progress;
    terminal->Log.clear();
    ASSERT_TRUE(vof->DownloadStatistic(data, false, [&](int32_t p) { progress.push_back(p); }));
    // 2423 records are 1024 / 14 = 73 from the region, 32768 / 14 = 2340 from the full flash page
    // and 140 / 14 = 10 from the page in use. The 28 bytes after them are the trailer.
    ASSERT_EQ(data.size(), 2423u * 14 + 28);
    const std::vector<std::string> head(terminal->Log.begin(), terminal->Log.begin() + 8);
    EXPECT_EQ(head, (std::vector<std::string>{"I:E8(2)", "I:20(8)", "I:EA(1)", "R:2ED(1)", "R:2E(2)", "R:30(1)",
                                              "R:31(1)", "I:CE(16)"}));
    const std::vector<std::string> records(terminal->Log.begin() + 8, terminal->Log.end());
    ASSERT_EQ(records.size(), 2423u);
    EXPECT_EQ(records[0], "P:2600(14)");
    EXPECT_EQ(records[72], "P:29F0(14)");
    EXPECT_EQ(records[73], "F:0(14)");
    EXPECT_EQ(records[73 + 2339], "F:7FEA(14)");
    // The last record of the first flash page starts at 2339 * 14 = 0x7FEA. The 8 bytes left in
    // the page are too few for a record, so the next one starts at 0x8000.
    EXPECT_EQ(records[73 + 2340], "F:8000(14)");
    EXPECT_EQ(records.back(), "F:807E(14)");
    EXPECT_EQ(progress.front(), 0);
    // There is one report at the start and one after each of the 2423 records.
    EXPECT_EQ(progress.size(), 2424u);
    EXPECT_EQ(progress.back(), 100);
    TStatisticInformation trailer;
    ASSERT_TRUE(trailer.ReadFrom(data));
    EXPECT_EQ(std::string(data.end() - 28, data.end() - 20), "NEXTINFO");
    EXPECT_EQ(trailer.StatisticFlags, 0x0005);
    EXPECT_EQ(trailer.RecordLength, 14);
    EXPECT_EQ(trailer.StatisticMultiplierIndices[0], 3);
}

TEST_F(ControllersTest, VOF116DownloadCountsAndLimits) {
    // Records fixes the size of the result and Reads counts the requests for archive data. The two
    // differ in the last case, where the size still follows the counters but reading stops
    // earlier.
    struct TCase {
        const char* Name;
        uint8_t RegionKiB, Page, Status;
        uint16_t Offset;
        size_t Records, Reads;
        const char* FirstRead;
    };
    // Offsets turn into records of 14 bytes: 28 gives 2 and 70 gives 5. On overflow the two flash
    // pages count as 65536 / 14 = 4681 records beside the 73 of the region. Page 12 means ten full
    // pages, 327680 / 14 = 23405 records, of which nine pages of 2340 are read.
    const std::vector<TCase> cases = {
        {"no region: straight to flash", 0, 2, 0, 28, 2, 2, "F:0(14)"},
        {"nothing recorded", 1, 0, 0, 0, 0, 0, ""},
        {"region page in use", 1, 1, 0, 70, 5, 5, "P:2600(14)"},
        {"overflow takes the capacity", 1, 0, 1, 0, 73 + 4681, 73 + 4681, "P:2600(14)"},
        {"counters past page 8 stop there", 0, 12, 0, 0, 23405, 9 * 2340, "F:0(14)"},
    };
    for (const auto& c : cases) {
        auto terminal = VOF116ArchiveTerminal();
        terminal->Set('I', 0xEA, {c.RegionKiB});
        terminal->Set('R', 0x2ED, {c.Status ? uint8_t(2) : uint8_t(c.Page)});
        terminal->Set('R', 0x30, {c.Page});
        terminal->Set('R', 0x31, {c.Status});
        terminal->Set('R', 0x2E, U16Bytes(c.Offset));
        auto* vof = OnMap<TDeviceBlockVOF116>(CVOF116, terminal);
        std::vector<uint8_t> data;
        terminal->Log.clear();
        ASSERT_TRUE(vof->DownloadStatistic(data, false, nullptr)) << c.Name;
        EXPECT_EQ(data.size(), c.Records * 14 + 28) << c.Name;
        // Eight requests for settings and counters come before the first record, so they are taken
        // off the total.
        EXPECT_EQ(terminal->Log.size() - 8, c.Reads) << c.Name;
        // With no records there is no ninth log entry to look at.
        if (c.Reads) {
            EXPECT_EQ(terminal->Log[8], c.FirstRead) << c.Name;
        }
    }
}

TEST_F(ControllersTest, VOF116FailedDownloadKeepsTheRecordsReadForTheDump) {
    auto terminal = VOF116ArchiveTerminal();
    std::vector<uint8_t> records(28);
    for (size_t i = 0; i < records.size(); ++i) records[i] = uint8_t(i + 1);
    terminal->Set('P', 0x2600, records);
    terminal->Refuse[{'P', 0x2600 + 28}] = 1;
    auto* vof = OnMap<TDeviceBlockVOF116>(CVOF116, terminal);
    std::vector<uint8_t> data;
    EXPECT_FALSE(vof->DownloadStatistic(data, false, nullptr));
    // The third record is refused, so the download fails but hands over the two records already
    // read. No trailer follows them, and the data equals those 28 bytes exactly.
    EXPECT_EQ(data, records);
}

TEST_F(ControllersTest, VOF116ParseScalesRecordedChannelsAndCommentsTheOthers) {
    auto terminal = VOF116ArchiveTerminal();
    terminal->Set('I', 0xBE, U16Bytes(0xFFFF));
    terminal->Set('P', 0x13D0, std::vector<uint8_t>(16, 1));
    auto* vof = OnMap<TDeviceBlockVOF116>(CVOF116, terminal);
    ASSERT_TRUE(vof->ReadDevice());
    TStatisticInformation trailer;
    trailer.StatisticFlags = 0x0005;
    // The parser takes the mask, the record length and the multipliers from the trailer, so the
    // trailer has to describe the records built below.
    trailer.RecordLength = 14;
    trailer.StatisticMultiplierIndices[0] = 3;
    trailer.StatisticMultiplierIndices[2] = 1;
    const std::vector<uint8_t> outputs = {9, 9, 9, 9};
    auto data = Join({ClockBytes(2024, 6, 1, 12, 0, 0), U16Bytes(235), U16Bytes(0xFFFF), outputs,
                      ClockBytes(2024, 0, 1, 12, 0, 10), U16Bytes(1), U16Bytes(1), outputs,
                      ClockBytes(2024, 6, 1, 12, 0, 20), U16Bytes(235), U16Bytes(2), outputs, {1, 2, 3}});
    trailer.StatisticMultiplierIndices[0] = 3;
    std::vector<uint8_t> withTrailer = data;
    trailer.AppendTo(withTrailer);
    ASSERT_TRUE(vof->ParseStatistic(withTrailer, nullptr));
    auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u) << "the record with month 0 gives no row; the cut one is not a record";
    EXPECT_EQ(rows[0].Time, LocalWallMs(2024, 6, 1, 12, 0, 0));
    // Multiplier index 3 makes 235 into 23.5. Index 1 halves the value, and 0xFFFF is read as -1,
    // which gives -0.5.
    EXPECT_EQ(rows[0].Values[0], "23.5");
    EXPECT_EQ(rows[0].Values[2], "-0.5");
    // Channels outside the record mask get the text that no statistics are kept for them, not an
    // empty field.
    for (int i : {1, 3, 15}) EXPECT_EQ(rows[0].Values[i], "Статистика измерений параметра не ведётся!");

    // Index 12 has no multiplier of its own; a changed channel gets the channel comment.
    trailer.StatisticMultiplierIndices[0] = 12;
    // The second parameter makes channel 2 differ from what the driver expects. AddColumns has to
    // follow, because rows were already stored in the table without a column for it.
    TVarnoDoubleParameter::CreateParameter(vof->Channels[1].get(), TDoubleParameterType::dptTemperatureCelsiusOne)
        ->AddColumns();
    withTrailer = Join({ClockBytes(2024, 6, 2, 0, 0, 0), U16Bytes(235), U16Bytes(4), outputs});
    trailer.AppendTo(withTrailer);
    ASSERT_TRUE(vof->ParseStatistic(withTrailer, nullptr));
    rows = Stored();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].Values[0], "235.0");
    EXPECT_EQ(rows[2].Values[1], "") << "the changed channel's parameters get nothing";
    // The added parameter moves channel 3 from position 2 to position 3 in the row. Its raw 4 is
    // halved to 2.0.
    EXPECT_EQ(rows[2].Values[3], "2.0");
    TSQLiteConnection connection;
    connection.Open(vof->DatabaseFile());
    // The comment is kept in a column of the channel, not of a parameter, so it is read by its own
    // query. Descending order picks the row of 2 June, added last.
    TSQLiteStatement query(connection, "SELECT \"" + vof->Channels[1]->CommentFieldData("").first +
                                           "\" FROM STATISTIC ORDER BY DataDateTime DESC LIMIT 1");
    ASSERT_TRUE(query.Step());
    EXPECT_EQ(query.ColumnText(0), "Неверная конфигурация канал в Kiv!");
}

TEST_F(ControllersTest, VOF116TrailerChecks) {
    auto terminal = VOF116ArchiveTerminal();
    auto* vof = OnMap<TDeviceBlockVOF116>(CVOF116, terminal);
    ASSERT_TRUE(vof->ReadDevice());
    TStatisticInformation trailer;
    trailer.StatisticFlags = 0x0005;
    trailer.RecordLength = 14;
    std::vector<uint8_t> alone;
    trailer.AppendTo(alone);
    EXPECT_TRUE(vof->ParseStatistic(alone, nullptr)) << "no records";
    EXPECT_TRUE(Stored().empty());
    // One byte less than a whole trailer leaves nothing that can be recognized, so the parse
    // fails.
    EXPECT_FALSE(vof->ParseStatistic(std::vector<uint8_t>(alone.begin() + 1, alone.end()), nullptr));
    auto wrong = alone;
    // Byte 7 is the last letter of the "NEXTINFO" mark; a single wrong letter must be enough to
    // reject the data.
    wrong[7] = 'X';
    EXPECT_FALSE(vof->ParseStatistic(wrong, nullptr));
    // Six clock bytes and two 16-bit values already take 10 bytes.
    trailer.RecordLength = 9;  // too short for two values
    std::vector<uint8_t> tooShort;
    trailer.AppendTo(tooShort);
    EXPECT_FALSE(vof->ParseStatistic(tooShort, nullptr));
    EXPECT_EQ(VOF116Multiplier(9), 0.001f);
    // Index 9 is a multiplier of its own, while index 10 falls back to 1, so raw values pass
    // through unchanged.
    EXPECT_EQ(VOF116Multiplier(10), 1.0f);
    const uint8_t codes[8] = {4, 0, 5, 0, 0, 0, 0, 0};
    EXPECT_EQ(VOF116RecordLength(0x0005, codes), 14);
}

TEST_F(ControllersTest, VOF116PeriodClockAndClearing) {
    auto terminal = std::make_shared<TMapCOMTerminal>();
    terminal->Set('I', 0xE6, U16Bytes(30));
    terminal->Set('I', 0xE8, U16Bytes(0x0005));
    auto* vof = OnMap<TDeviceBlockVOF116>(CVOF116, terminal);
    ASSERT_TRUE(vof->ResetStatistic());
    // Clearing has no handshake here. The period and the record mask are read first, then the mask
    // is written back and the period, 30 or 0x1E, goes to I:32.
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"I:E6(2)", "I:E8(2)", "W I:E8 0500", "W I:32 1E00"}));
    terminal->Log.clear();
    ASSERT_TRUE(vof->SetWritePeriod(60000));
    ASSERT_TRUE(vof->SetWritePeriod(100000000));
    // The period is in whole seconds: 60 is 0x3C, and 100000 s is limited to 0xFFFF.
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"W I:E6 3C00", "W I:E6 FFFF"}));
    terminal->Set('I', 0xE6, U16Bytes(60));
    int32_t period = 0;
    ASSERT_TRUE(vof->GetWritePeriod(period));
    EXPECT_EQ(period, 60000);
    TManualClock clock(LocalWallMs(2024, 6, 1, 12, 30, 15));
    SetClock(&clock);
    terminal->Log.clear();
    const bool synchronized = vof->SynchronizeDateTime();
    SetClock(nullptr);
    ASSERT_TRUE(synchronized);
    EXPECT_EQ(terminal->Log, std::vector<std::string>{"W R:0 0F1E0C010618"});
    // The clearing depends on reading the mask, so a refusal at that address has to make it report
    // failure.
    terminal->Refuse[{'I', 0xE8}] = 1;
    EXPECT_FALSE(vof->ResetStatistic());
}

}  // namespace
}  // namespace varno::test
