// The DAFO-3 loggers, the DAFO-3 M 3-E and the DAFO-3 M 7-1: model rows, the build
// from the configuration word or the row, the poll with its status words, the archive parse,
// and download, period, clock and clearing transfers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "drivers/loggers/DeviceDAFO3M3EUnit.h"
#include "drivers/loggers/DeviceDAFO3M71Unit.h"
#include "drivers/loggers/DeviceDAFO3R0203Unit.h"
#include "tests/drivers/LoggerMeterTestSupport.h"

namespace varno::test {
namespace {

// Archive records carry seconds of local time since 1970, so stored rows are compared with
// LocalMs(CRecordTime), not with this number taken as UTC.
const int64_t CRecordTime = 1700000000;  // local 2023-11-14 22:13:20
const std::vector<uint8_t> CTime = U32Bytes(uint32_t(CRecordTime));

// Joins the parts in the order given, so an archive below can be written as a list of fields; an
// empty part adds nothing.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// --- Model rows and identity -------------------------------------------------------------------

TEST_F(LoggerMeterTest, LoggerRowsIdentityAndEnglishTexts) {
    struct TRow {
        std::string Name, ClassName, Description;
        bool Pressure;
    };
    const std::string family = "Термогигрометр ДАФО-3, ";
    const std::string logger =
        family + "представляющий собой портативный прибор со встроенными сенсорами, предназначенный для автономной "
                 "регистрации данных.\n";
    const std::string metal = "Прибор выполнен в светлом металлическом корпусе.\n";
    const std::string plastic = "Прибор выполнен в чёрном пластиковом корпусе.\n";
    const std::string pressure = "С возможностью измерения атмосферного давления.";
    const std::string m3e = family +
                            "представляющий собой портативный прибор в чёрном пластиковом корпусе с выносным "
                            "измерительным преобразователем.";
    const std::string m71 = family +
                            "представляющий собой портативный прибор в чёрном пластиковом корпусе с двухстрочным "
                            "жидкокристаллическим индикатором.";
    // The last field is feature bit 0 of the row. Just the M 7-Д-1 row sets it: the other two
    // classes learn about pressure from a word read from the device, so their pressure rows differ
    // in name and description alone.
    const std::vector<std::tuple<std::string, std::string, std::string, bool>> expected = {
        {"ДАФО-3 Р-02-И", "TDeviceDAFO3R0203", logger + metal, false},
        {"ДАФО-3 Р-02-И-Д", "TDeviceDAFO3R0203", logger + metal + pressure, false},
        {"ДАФО-3 Р-03-И", "TDeviceDAFO3R0203", logger + plastic, false},
        {"ДАФО-3 Р-03-И-Д", "TDeviceDAFO3R0203", logger + plastic + pressure, false},
        {"ДАФО-3 М 3-Е", "TDeviceDAFO3M3E", m3e, false},
        {"ДАФО-3 М 3-Д-Е", "TDeviceDAFO3M3E", m3e + "\n" + pressure, false},
        {"ДАФО-3 М 7-1", "TDeviceDAFO3M71", m71, false},
        {"ДАФО-3 М 7-Д-1", "TDeviceDAFO3M71", m71 + "\n" + pressure, true},
    };
    std::vector<std::tuple<std::string, std::string, std::string, bool>> registered;
    // The vectors are compared element by element, so these identifiers must stay in the order of
    // the rows in expected.
    for (const char* guid : {"{F970CD7B-361A-4138-84C5-777DDDF25B2F}", "{822DF450-1D39-43A4-AC49-170E53D5B31E}",
                             "{F3098AE1-AB08-476C-B077-64D5847DA851}"}) {
        const TDeviceClass deviceClass = FindDeviceClass(StringToGUID(guid));
        // The pointer is used on the next line, so a class that is not registered has to end the
        // test here.
        ASSERT_NE(deviceClass, nullptr) << guid;
        for (const auto& alias : deviceClass->Create()->DeviceAliases()) {
            EXPECT_EQ(alias.Category, 2);
            registered.emplace_back(alias.Name, deviceClass->ClassName, alias.Description, alias.Features.test(0));
        }
    }
    // One comparison covers names, class names, descriptions and the feature bit, and it also
    // fails on an extra, missing or reordered row.
    EXPECT_EQ(registered, expected);

    const TDeviceType r = TDevice::Create<TDeviceDAFO3R0203>()->DeviceType();
    EXPECT_EQ(r.PIDs, std::vector<int32_t>{0x1003});
    EXPECT_EQ(r.MajorVersions, std::vector<int32_t>{4});
    EXPECT_EQ(r.CommunicationTerminals, std::vector<std::string>{"TCommunicationTerminalVarnoUSB"});
    const TDeviceType e = TDevice::Create<TDeviceDAFO3M3E>()->DeviceType();
    EXPECT_EQ(e.PIDs, std::vector<int32_t>{0x1023});
    EXPECT_EQ(e.MajorVersions, std::vector<int32_t>{1});
    EXPECT_EQ(e.CommunicationTerminals,
              (std::vector<std::string>{"TCommunicationTerminalVarnoUSB", "TCommunicationTerminalVarnoUDP"}));
    const TDeviceType m = TDevice::Create<TDeviceDAFO3M71>()->DeviceType();
    EXPECT_EQ(m.PIDs, std::vector<int32_t>{0x111B});
    EXPECT_EQ(m.MajorVersions, std::vector<int32_t>{3});
    // These two properties are the same for the three classes, while PIDs, versions and terminals
    // are checked one class at a time above.
    for (const auto& type : {r, e, m}) {
        EXPECT_FALSE(type.Discontinued);
        EXPECT_EQ(type.Platforms, TPlatforms{TPlatforms::All});
    }

    // The switch comes after the Russian comparison, and the aliases are fetched again from new
    // devices because the lists taken earlier hold Russian texts.
    UseEnglish();
    const auto r02 = TDevice::Create<TDeviceDAFO3R0203>()->DeviceAliases();
    // Index 1 is the second row of the class, the metal case with pressure; index 2 below is the
    // plastic case without it, whose description ends in a line break because no pressure sentence
    // follows.
    EXPECT_EQ(r02[1].Name, "DAFO-3 R-02-I-D");
    EXPECT_EQ(r02[1].Description,
              "Thermohygrometer DAFO-3, which is a portable device with built-in sensors, designed for autonomous "
              "data recording.\nThe device is made in a light metal case.\nWith the pressure measurement feature.");
    EXPECT_EQ(r02[2].Description,
              "Thermohygrometer DAFO-3, which is a portable device with built-in sensors, designed for autonomous "
              "data recording.\nThe device is made in a black plastic case.\n");
    const auto m3 = TDevice::Create<TDeviceDAFO3M3E>()->DeviceAliases();
    EXPECT_EQ(m3[1].Name, "DAFO-3 M 3-D-E");
    EXPECT_EQ(m3[0].Description,
              "Thermohygrometer DAFO-3, which is a portable device in a black plastic case with a one-line liquid "
              "crystal display.");
    const auto m7 = TDevice::Create<TDeviceDAFO3M71>()->DeviceAliases();
    EXPECT_EQ(m7[0].Name, "DAFO-3 M 7");
    EXPECT_EQ(m7[1].Name, "DAFO-3 M 7-D");
}

// --- DAFO-3 R-02 / R-03 --------------------------------------------------------------------------

struct TConfigurationCase {
    const char* Name;
    // The two bytes at I:1800. The first selects the battery scale, and 0x10 in the second adds
    // the pressure parameter.
    std::vector<uint8_t> Word;
    // Written as symbol@address with a decimal address, in the order the device creates the
    // parameters.
    std::vector<std::string> Parameters;
    const char* BatteryUnits;
    // Constant term first, then the factor: {-366.666, 111.111} maps 3.3 V to about 0 % and 4.2 V
    // to about 100 %, while {0, 1} leaves the volts as they are.
    std::vector<double> Coefficients;
};
// GoogleTest finds this overload through the namespace of the type, so it must stay beside the
// struct; failures then show the case name instead of raw bytes.
void PrintTo(const TConfigurationCase& c, std::ostream* os) {
    *os << c.Name;
}

class R0203ConfigurationTest : public LoggerMeterTest, public ::testing::WithParamInterface<TConfigurationCase> {};

// Build leaves the device without parameters, and the first ReadDevice reads the configuration
// word, creates the parameters and then polls. The second poll must skip the word.
TEST_P(R0203ConfigurationTest, FirstPollBuildsFromTheConfigurationWord) {
    const auto& c = GetParam();
    auto terminal = std::make_shared<TMapUSBTerminal>();
    // The word has to be in place before the first ReadDevice, as later polls do not ask for it
    // again.
    terminal->Set('I', 0x1800, c.Word);
    auto* device = Build<TDeviceDAFO3R0203>("ДАФО-3 Р-02-И-Д", terminal);
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(device->Initialized);
    EXPECT_TRUE(device->Parameters().empty());
    ASSERT_TRUE(device->ReadDevice());
    EXPECT_TRUE(device->Initialized);
    EXPECT_EQ(ParameterNames(), c.Parameters);
    // A log entry is area, hexadecimal address and decimal byte count. The word comes first
    // because the parameters that receive the 32-byte block do not exist before it is known.
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"I:1800(2)", "R:0(32)"}));
    // The battery is created last, after the optional pressure, so back() finds it in both
    // layouts.
    auto* battery = dynamic_cast<TVarnoDoubleParameter*>(device->Parameters().back());
    ASSERT_NE(battery, nullptr);
    // Any unit other than the percent sign counts as volts here, which keeps the check independent
    // of how the volt unit is spelled in the current language.
    EXPECT_EQ(battery->Units == "%" ? "%" : "V", std::string(c.BatteryUnits));
    EXPECT_EQ(battery->PolynomialCoefficients, c.Coefficients);
    // Later polls keep the channel.
    terminal->Log.clear();
    ASSERT_TRUE(device->ReadDevice());
    EXPECT_EQ(terminal->Log, std::vector<std::string>{"R:0(32)"});
}

// Types 1, 3 and 4 share one percent scale and type 2 has its own. Type 0 and the unlisted type 5
// both fall back to plain volts, so an unknown type still gets a battery parameter. Only the first
// case sets 0x10 in the second byte and gains P@30.
INSTANTIATE_TEST_SUITE_P(
    Cases, R0203ConfigurationTest,
    ::testing::Values(
        TConfigurationCase{"PressureAndPercent", {0x01, 0x10}, {"T@0", "H@4", "P@30", "B@16"}, "%", {-366.666, 111.111}},
        TConfigurationCase{"Type3", {0x03, 0x00}, {"T@0", "H@4", "B@16"}, "%", {-366.666, 111.111}},
        TConfigurationCase{"Type4", {0x04, 0x00}, {"T@0", "H@4", "B@16"}, "%", {-366.666, 111.111}},
        TConfigurationCase{"LowVoltageScale", {0x02, 0x00}, {"T@0", "H@4", "B@16"}, "%", {-220, 100}},
        TConfigurationCase{"Volts", {0x00, 0x00}, {"T@0", "H@4", "B@16"}, "V", {0, 1}},
        TConfigurationCase{"OtherTypeVolts", {0x05, 0x00}, {"T@0", "H@4", "B@16"}, "V", {0, 1}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(LoggerMeterTest, R0203PollShowsPressureAndBatteryPercent) {
    auto terminal = std::make_shared<TMapUSBTerminal>();
    terminal->Set('I', 0x1800, {0x01, 0x10});
    // Two floats side by side fill addresses 0 to 7, temperature first and humidity at 4, matching
    // T@0 and H@4.
    terminal->Set('R', 0, Concat({F32Bytes(22.5f), F32Bytes(45.0f)}));
    terminal->Set('R', 16, F32Bytes(3.75f));
    // The raw value is 50 and the expected reading 750, so pressure is held as a distance from
    // 700.
    terminal->Set('R', 30, {0x32, 0x00});  // 750 mmHg
    auto* device = Build<TDeviceDAFO3R0203>("ДАФО-3 Р-02-И-Д", terminal);
    ASSERT_TRUE(device->ReadDevice());
    const auto p = device->Parameters();
    EXPECT_DOUBLE_EQ(DoubleValue(p[0]), 22.5);
    EXPECT_DOUBLE_EQ(DoubleValue(p[1]), 45.0);
    EXPECT_EQ(DoubleValue(p[2]), 750);
    // -366.666 + 111.111 * 3.75 gives 50.00025, hence the tolerance; the text on the next line
    // drops the fraction.
    EXPECT_NEAR(DoubleValue(p[3]), 50.0, 0.001);
    EXPECT_EQ(p[3]->GetValueString(), "50");
}

struct TStatusCase {
    const char* Name;
    std::vector<uint8_t> Status;
    // What ReadDevice returns. Warnings and failed sensors leave it true; a device error makes it
    // false.
    bool Result;
    const char* Error;
    const char* Warning;
    // Symbols of the parameters expected to carry an error, in the order of Parameters().
    std::vector<std::string> Failed;
};
void PrintTo(const TStatusCase& c, std::ostream* os) {
    *os << c.Name;
}

class R0203StatusTest : public LoggerMeterTest, public ::testing::WithParamInterface<TStatusCase> {};

// Two polls are needed: the first builds the parameters with a zero status, the second meets the
// status of the case together with a fresh temperature.
TEST_P(R0203StatusTest, StatusWordSetsDeviceAndSensorFailures) {
    const auto& c = GetParam();
    auto terminal = std::make_shared<TMapUSBTerminal>();
    terminal->Set('I', 0x1800, {0x01, 0x10});
    auto* device = Build<TDeviceDAFO3R0203>("ДАФО-3 Р-02-И-Д", terminal);
    ASSERT_TRUE(device->ReadDevice());
    terminal->Set('R', 0, F32Bytes(21.0f));
    // Address 28 lies inside the block of 32 bytes read from 0, so status and values arrive in the
    // same transfer.
    terminal->Set('R', 28, c.Status);
    // Emptied so that the comparison sees just the text written by the second poll.
    device->ErrorString.clear();
    EXPECT_EQ(device->ReadDevice(), c.Result);
    EXPECT_EQ(device->ErrorString, c.Error);
    EXPECT_EQ(device->Error, !std::string(c.Error).empty());
    EXPECT_EQ(device->WarningString, c.Warning);
    std::vector<std::string> failed;
    for (auto* p : device->Parameters())
        if (p->Error) {
            failed.push_back(p->Symbol);
            EXPECT_EQ(p->ErrorString, "Сенсор неисправен!");
        }
    EXPECT_EQ(failed, c.Failed);
    // The first poll read zeros, as nothing was set at address 0. So 21 shows that the new value
    // was accepted, and 0 that an error or a failed sensor kept it out.
    EXPECT_EQ(DoubleValue(device->Parameters()[0]), c.Result && c.Failed.empty() ? 21.0 : 0.0);
}

// Bit 0 is the flash error and ends the poll, so 0x13 reports it alone although bits 1 and 4 are
// set too. Without it, 0x12 gives both warnings joined by " + ". 0xC4 sets bits 2, 6 and 7, which
// fail the three sensors without making the poll fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, R0203StatusTest,
    ::testing::Values(
        TStatusCase{"Good", {0, 0}, true, "", "", {}},
        TStatusCase{"FlashHidesWarnings", {0x13, 0}, false, "Информационная память неисправна!", "", {}},
        TStatusCase{"Warnings", {0x12, 0}, true, "",
                    "Внутренние часы не синхронизированы! + Внутренняя память переполнена!", {}},
        TStatusCase{"Sensors", {0xC4, 0}, true, "", "", {"T", "H", "P"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// A marker with 87 %, a record of 22.5 °C, 45 %, 750 mmHg, and one with failed sensors.
const std::vector<uint8_t> CR0203Archive =
    Concat({{0, 0, 0, 0, 87, 0, 0, 0}, CTime, {0xE1, 0x00, 0x2D, 0x32}, U32Bytes(uint32_t(CRecordTime + 60)),
            {0xFF, 0xFF, 0xFF, 0xFF}});

// An archive item is 8 bytes: a time and 4 data bytes. A zero time makes it a marker whose next
// byte is the battery percent for the records that follow.
TEST_F(LoggerMeterTest, R0203ParseStoresBatteryPercentAndFailureComments) {
    auto terminal = std::make_shared<TMapUSBTerminal>();
    terminal->Set('I', 0x1800, {0x01, 0x10});
    auto* device = Build<TDeviceDAFO3R0203>("ДАФО-3 Р-02-И-Д", terminal);
    ASSERT_TRUE(device->ReadDevice());
    std::vector<int32_t> progress;
    ASSERT_TRUE(device->ParseStatistic(CR0203Archive, [&](int32_t p) { progress.push_back(p); }));
    // Progress is reported after each item, markers included: 8, 16 and 24 of 24 bytes give 33, 67
    // and 100.
    EXPECT_EQ(progress, (std::vector<int32_t>{33, 67, 100}));
    const auto rows = Stored();
    // Three items give two rows, because the marker itself is not stored.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Time, LocalMs(CRecordTime));
    EXPECT_EQ(rows[0].Source, 1);
    // 0xE1 0x00 is 225 tenths of a degree, 0x2D is 45 % and 0x32 is 50 above 700. The 87 comes
    // from the marker in front.
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"22.5", "45.0", "750", "87.0"}));
    // Data bytes of 0xFF put the failure comment in each sensor column, yet the row keeps its time
    // and the battery of the last marker.
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"Сенсор неисправен!", "Сенсор неисправен!",
                                                        "Сенсор неисправен!", "87.0"}));
}

// The same archive is parsed by a device whose battery is in volts. The percent in the marker does
// not fit that scale, so the battery column stays empty.
TEST_F(LoggerMeterTest, R0203BatteryInVoltsStoresNoMarkersAndRecordsBeforeAMarkerHaveNoBattery) {
    auto terminal = std::make_shared<TMapUSBTerminal>();
    auto* device = Build<TDeviceDAFO3R0203>("ДАФО-3 Р-03-И", terminal);  // configuration word 0
    ASSERT_TRUE(device->ReadDevice());
    ASSERT_TRUE(device->ParseStatistic(CR0203Archive, nullptr));
    auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    // Three columns instead of four: word 0 creates no pressure parameter, so the 0x32 in the
    // record is ignored.
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"22.5", "45.0", ""}));
}

TEST_F(LoggerMeterTest, R0203RecordsBeforeAMarkerOrAfterAnUnknownOneHaveNoBattery) {
    auto percent = std::make_shared<TMapUSBTerminal>();
    // Type 2 has a percent scale, so markers do count here and the empty battery columns below
    // come from the archive alone.
    percent->Set('I', 0x1800, {0x02, 0x00});
    auto* device = Build<TDeviceDAFO3R0203>("ДАФО-3 Р-03-И", percent);
    ASSERT_TRUE(device->ReadDevice());
    // The first record has no marker before it, the marker after it holds 0xFF, which means no
    // known percent, and the three bytes at the end are too short for an item and are dropped.
    const auto archive = Concat({CTime, {0xE1, 0x00, 0x2D, 0x00}, {0, 0, 0, 0, 0xFF, 0, 0, 0},
                                 U32Bytes(uint32_t(CRecordTime + 60)), {0xE1, 0x00, 0x2D, 0x00}, {1, 2, 3}});
    ASSERT_TRUE(device->ParseStatistic(archive, nullptr));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"22.5", "45.0", ""}));
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"22.5", "45.0", ""}));
    // A marker alone stores no record, and a parse without records returns false.
    EXPECT_FALSE(device->ParseStatistic(std::vector<uint8_t>{0, 0, 0, 0, 80, 0, 0, 0}, nullptr));
}

TEST_F(LoggerMeterTest, R0203DownloadPeriodClockAndClearing) {
    auto terminal = std::make_shared<TMapUSBTerminal>();
    auto* device = Build<TDeviceDAFO3R0203>("ДАФО-3 Р-02-И", terminal);
    ASSERT_TRUE(device->ReadDevice());
    // Address 20 holds the number of bytes in use and address 40 the size of the whole memory; the
    // status decides which one limits the download.
    terminal->Set('R', 20, U32Bytes(200));
    terminal->Set('R', 40, U32Bytes(0x100));
    terminal->Log.clear();
    std::vector<uint8_t> data;
    std::vector<int32_t> progress;
    ASSERT_TRUE(device->DownloadStatistic(data, false, [&](int32_t p) { progress.push_back(p); }));
    EXPECT_EQ(data.size(), 200u);
    // The status is read before the size because it chooses the size register. The flash follows
    // in blocks of 128 bytes, the last cut to what remains: 128 + 72 = 200.
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"R:1C(2)", "R:14(4)", "F:0(128)", "F:80(72)"}));
    // The two zeros come before any flash data; then 128 of 200 bytes give 64, and the last block
    // gives 100.
    EXPECT_EQ(progress, (std::vector<int32_t>{0, 0, 64, 100}));

    // Overflow (bit 4) or a restore reads the whole memory.
    terminal->Set('R', 28, {0x10, 0x00});
    terminal->Log.clear();
    ASSERT_TRUE(device->DownloadStatistic(data, false, nullptr));
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"R:1C(2)", "R:28(4)", "F:0(128)", "F:80(128)"}));
    terminal->Set('R', 28, {0x00, 0x00});
    terminal->Log.clear();
    ASSERT_TRUE(device->DownloadStatistic(data, true, nullptr));
    // The status bits are clear here, so the restore argument alone moves the size read from 0x14
    // to 0x28.
    EXPECT_EQ(terminal->Log[1], "R:28(4)");

    // Bit 4 is the overflow flag to be cleared; the other bits are set to show that clearing
    // leaves them alone.
    terminal->Set('R', 28, {0x13, 0x80});
    terminal->Log.clear();
    ASSERT_TRUE(device->ResetStatistic());
    // The count is zeroed first, then the status is read, changed and written back: 0x13 becomes
    // 0x03 and the high byte 0x80 survives.
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"W R:14 00000000", "R:1C(2)", "W R:1C 0380"}));

    // The device keeps the period as 16-bit seconds, low byte first, while the methods use
    // milliseconds: 0x012C is 300 s, or 300000 ms.
    terminal->Set('I', 0x1802, {0x2C, 0x01});
    int32_t period = 0;
    ASSERT_TRUE(device->GetWritePeriod(period));
    EXPECT_EQ(period, 300000);
    terminal->Log.clear();
    // 2500 ms is written as 2 s. The next call asks for 100000 s, more than 16 bits can hold, so
    // it is limited to 0xFFFF rather than wrapping.
    ASSERT_TRUE(device->SetWritePeriod(2500));
    ASSERT_TRUE(device->SetWritePeriod(100000000));
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"W I:1802 0200", "W I:1802 FFFF"}));

    TManualClock clock(1700000000000);
    SetClock(&clock);
    terminal->Log.clear();
    // The result is kept and checked later, because a failing ASSERT returns at once and would
    // leave the clock pointer set to a local object that is gone.
    const bool ok = device->SynchronizeDateTime();
    SetClock(nullptr);
    ASSERT_TRUE(ok);
    EXPECT_EQ(terminal->Log.size(), 1u);
    uint8_t written[4];
    // The value is read back from memory, since the log text would depend on the time zone of the
    // machine.
    ASSERT_TRUE(terminal->Read('R', 24, written, 4));
    // The device clock runs on local time, so the zone offset is added to the UTC seconds.
    EXPECT_EQ(U32Bytes(uint32_t(1700000000 + SuiteZoneOffset())), std::vector<uint8_t>(written, written + 4));

    // A refused read ends the operation.
    terminal->Refuse[{'R', 28}] = 1;
    EXPECT_FALSE(device->DownloadStatistic(data, false, nullptr));
    // Address 20 is the first one ResetStatistic touches, as the log of the clearing above shows.
    terminal->Refuse[{'R', 20}] = 1;
    EXPECT_FALSE(device->ResetStatistic());
}

// The device is neither connected nor polled here, so the item must be visible without any
// knowledge of its state.
TEST_F(LoggerMeterTest, R0203RestoreItemIsShownFromCreation) {
    auto device = TDevice::Create<TDeviceDAFO3R0203>();
    bool found = false;
    for (const auto& item : device->DeviceControlPopupMenu->Items)
        if (item->Caption == _RSRestoreStatistic()) {
            found = true;
            EXPECT_TRUE(item->Visible);
        }
    // Without this flag a menu that lacks the item would pass, because the loop body would not run
    // its check.
    EXPECT_TRUE(found);
}


// --- DAFO-3 M 3-E ------------------------------------------------------------------------------------

TEST_F(LoggerMeterTest, M3EBuildsFromTheSettingsWord) {
    // 0x02 in the third byte of the settings word adds the pressure parameter. The row used here
    // is the one without pressure, so the word decides and not the name.
    for (const auto& [word, names] :
         std::vector<std::pair<std::vector<uint8_t>, std::vector<std::string>>>{
             {{0x00, 0x00, 0x02, 0x00}, {"T@0", "H@4", "P@8"}}, {{0, 0, 0, 0}, {"T@0", "H@4"}}}) {
        auto terminal = std::make_shared<TMapUDPTerminal>();
        terminal->Set('I', 16, word);
        auto* device = Build<TDeviceDAFO3M3E>("ДАФО-3 М 3-Е", terminal);
        ASSERT_TRUE(device->ReadDevice());
        EXPECT_EQ(ParameterNames(), names);
        // The settings are read once to build the parameters and once more within the poll, where
        // they carry the overflow flag. The block at 0 is 12 bytes long even when no pressure
        // parameter exists.
        EXPECT_EQ(terminal->Log, (std::vector<std::string>{"I:10(4)", "R:0(12)", "I:10(4)", "R:20(4)"}));
    }
}

struct TM3ECase {
    const char* Name;
    std::vector<uint8_t> Status;
    // The poll reads this word again each time, so a case can change it after the device has been
    // built.
    std::vector<uint8_t> Settings;
    bool Result;
    const char* Error;
    const char* Warning;
    std::vector<std::string> Failed;
};
void PrintTo(const TM3ECase& c, std::ostream* os) {
    *os << c.Name;
}

class M3EStatusTest : public LoggerMeterTest, public ::testing::WithParamInterface<TM3ECase> {};

TEST_P(M3EStatusTest, StatusAndSettingsWordsSetFailures) {
    const auto& c = GetParam();
    auto terminal = std::make_shared<TMapUDPTerminal>();
    // Pressure is switched on before the first poll; otherwise the device would be built without P
    // and the Sensors case could not list it.
    terminal->Set('I', 16, {0x00, 0x00, 0x02, 0x00});
    auto* device = Build<TDeviceDAFO3M3E>("ДАФО-3 М 3-Д-Е", terminal);
    ASSERT_TRUE(device->ReadDevice());
    terminal->Set('R', 0, Concat({F32Bytes(21.5f), F32Bytes(40.0f), F32Bytes(755.0f)}));
    terminal->Set('R', 32, c.Status);
    terminal->Set('I', 16, c.Settings);
    device->ErrorString.clear();
    EXPECT_EQ(device->ReadDevice(), c.Result);
    EXPECT_EQ(device->ErrorString, c.Error);
    EXPECT_EQ(device->Error, !std::string(c.Error).empty());
    EXPECT_EQ(device->WarningString, c.Warning);
    std::vector<std::string> failed;
    for (auto* p : device->Parameters())
        if (p->Error) {
            failed.push_back(p->Symbol);
            EXPECT_EQ(p->ErrorString, "Сенсор неисправен!");
        }
    EXPECT_EQ(failed, c.Failed);
    // Values are compared just where the poll succeeded and no sensor failed.
    if (c.Result && c.Failed.empty()) {
        EXPECT_DOUBLE_EQ(DoubleValue(device->Parameters()[0]), 21.5);
        EXPECT_DOUBLE_EQ(DoubleValue(device->Parameters()[2]), 755.0);
    }
}

// 0x23 and 0x21 differ in bit 1, the missing configuration, which ends the poll and hides the
// warnings. Overflow is not in the status but in the fourth settings byte, so it appears with a
// zero status as well. 0x1C sets bits 2 to 4 and fails the three sensors.
INSTANTIATE_TEST_SUITE_P(
    Cases, M3EStatusTest,
    ::testing::Values(
        TM3ECase{"Good", {0, 0, 0, 0}, {0, 0, 2, 0}, true, "", "", {}},
        TM3ECase{"NoConfiguration", {0x23, 0, 0, 0}, {0, 0, 2, 1}, false, "Отсутствует конфигурация!", "", {}},
        TM3ECase{"WarningsInOrder",
                 {0x21, 0, 0, 0},
                 {0, 0, 2, 1},
                 true,
                 "",
                 "LSE-генератор неисправен! + Внутренние часы не синхронизированы! + Внутренняя память переполнена!",
                 {}},
        TM3ECase{"Overflow", {0, 0, 0, 0}, {0, 0, 2, 1}, true, "", "Внутренняя память переполнена!", {}},
        TM3ECase{"Sensors", {0x1C, 0, 0, 0}, {0, 0, 2, 0}, true, "", "", {"T", "H", "P"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// A record is 16 bytes: three floats, then the seconds since 2000. There are no markers, so a time
// of 0 is an ordinary record, dated 2000-01-01 00:00:00.
TEST_F(LoggerMeterTest, M3EParseStoresFloatRecordsFrom2000) {
    auto terminal = std::make_shared<TMapUDPTerminal>();
    terminal->Set('I', 16, {0x00, 0x00, 0x02, 0x00});
    auto* device = Build<TDeviceDAFO3M3E>("ДАФО-3 М 3-Д-Е", terminal);
    ASSERT_TRUE(device->ReadDevice());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Two good records, one of 0xFF bytes as erased memory holds, and a tail of 8 bytes that is
    // too short: 56 bytes in all.
    const auto archive = Concat({F32Bytes(20.5f), F32Bytes(nan), F32Bytes(750.0f), U32Bytes(0),
                                 F32Bytes(21.0f), F32Bytes(50.0f), F32Bytes(751.0f), U32Bytes(3600),
                                 std::vector<uint8_t>(16, 0xFF), {1, 2, 3, 4, 5, 6, 7, 8}});
    std::vector<int32_t> progress;
    ASSERT_TRUE(device->ParseStatistic(archive, [&](int32_t p) { progress.push_back(p); }));
    // Progress is reported before each whole record, the erased one included: offsets 0, 16 and 32
    // of 56 give 0, 29 and 57, so 100 is not reached.
    EXPECT_EQ(progress, (std::vector<int32_t>{0, 29, 57}));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Time, LocalMs(946684800));
    EXPECT_EQ(rows[0].Source, 1);
    // A NaN marks one failed sensor; the other two values of the record are kept.
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"20.5", "Сенсор неисправен!", "750.0"}));
    EXPECT_EQ(rows[1].Time, LocalMs(946684800 + 3600));
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"21.0", "50.0", "751.0"}));
    // Never-written memory only: no record.
    EXPECT_FALSE(device->ParseStatistic(std::vector<uint8_t>(32, 0xFF), nullptr));
    // One byte less than a record gives no record, and so false.
    EXPECT_FALSE(device->ParseStatistic(std::vector<uint8_t>(15, 0), nullptr));
}

TEST_F(LoggerMeterTest, M3EDownloadClearingPeriodAndClock) {
    auto terminal = std::make_shared<TMapUDPTerminal>();
    terminal->Set('I', 16, {0x00, 0x00, 0x02, 0x00});
    auto* device = Build<TDeviceDAFO3M3E>("ДАФО-3 М 3-Д-Е", terminal);
    ASSERT_TRUE(device->ReadDevice());
    // Here the bytes in use are at 40 and the memory size at 48; in the R-02 the memory size is at
    // 40, so the addresses cannot be shared between the classes.
    terminal->Set('R', 40, U32Bytes(40));
    terminal->Set('R', 48, U32Bytes(0x100));
    terminal->Log.clear();
    std::vector<uint8_t> data;
    std::vector<int32_t> progress;
    ASSERT_TRUE(device->DownloadStatistic(data, false, [&](int32_t p) { progress.push_back(p); }));
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"I:10(4)", "R:20(4)", "R:28(4)", "F:0(40)"}));
    EXPECT_EQ(progress, (std::vector<int32_t>{0, 0, 100}));
    // The overflow flag in the fourth settings byte turns the size read from 0x28 to 0x30, and the
    // whole 256 bytes are fetched.
    terminal->Set('I', 16, {0x00, 0x00, 0x02, 0x01});
    terminal->Log.clear();
    ASSERT_TRUE(device->DownloadStatistic(data, false, nullptr));
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"I:10(4)", "R:20(4)", "R:30(4)", "F:0(128)", "F:80(128)"}));

    terminal->Set('I', 16, {0x10, 0x00, 0x02, 0x01});
    terminal->Log.clear();
    ASSERT_TRUE(device->ResetStatistic());
    // Clearing is a request bit in the settings: the last byte goes from 0x01 to 0x05 and the rest
    // is written back unchanged. No count is written, and the overflow bit is still set in what is
    // sent.
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"I:10(4)", "W I:10 10000205"}));

    terminal->Log.clear();
    // 3500 ms becomes 4 s in the two bytes at I:14, and reading it back gives 4000 ms, not the
    // period asked for.
    ASSERT_TRUE(device->SetWritePeriod(3500));
    EXPECT_EQ(terminal->Log, std::vector<std::string>{"W I:14 0400"});
    int32_t period = 0;
    ASSERT_TRUE(device->GetWritePeriod(period));
    EXPECT_EQ(period, 4000);

    TManualClock clock(1700000000000);
    SetClock(&clock);
    const bool ok = device->SynchronizeDateTime();
    SetClock(nullptr);
    ASSERT_TRUE(ok);
    uint8_t written[4];
    ASSERT_TRUE(terminal->Read('R', 36, written, 4));
    // The clock counts local seconds from 2000, so 946684800, the seconds from 1970 to 2000, is
    // taken off.
    EXPECT_EQ(U32Bytes(uint32_t(1700000000 - 946684800 + SuiteZoneOffset())),
              std::vector<uint8_t>(written, written + 4));
}

// --- DAFO-3 M 7-1 ------------------------------------------------------------------------------------

TEST_F(LoggerMeterTest, M71RowDecidesThePressureParameter) {
    // The parameters exist straight after Build, without a poll, because feature bit 0 of the row
    // decides about pressure.
    Build<TDeviceDAFO3M71>("ДАФО-3 М 7-Д-1", std::make_shared<TMapUSBTerminal>());
    EXPECT_EQ(ParameterNames(), (std::vector<std::string>{"T@0", "H@4", "P@8", "B@54"}));
    EXPECT_TRUE(dynamic_cast<TVarnoDevice*>(Device.get())->Initialized);
    Build<TDeviceDAFO3M71>("ДАФО-3 М 7-1", std::make_shared<TMapUSBTerminal>());
    EXPECT_EQ(ParameterNames(), (std::vector<std::string>{"T@0", "H@4", "B@54"}));
}

TEST_F(LoggerMeterTest, M71PollReadsOneBlock) {
    auto terminal = std::make_shared<TMapUSBTerminal>();
    auto* device = Build<TDeviceDAFO3M71>("ДАФО-3 М 7-Д-1", terminal);
    terminal->Set('R', 0, Concat({F32Bytes(22.5f), F32Bytes(45.0f), F32Bytes(750.0f)}));
    terminal->Set('R', 54, {80, 0});
    terminal->Set('R', 28, {0x00, 0x31, 0, 0});
    ASSERT_TRUE(device->ReadDevice());
    // The 64 bytes from 0 cover the values, the status at 28 and the battery at 54, so they all
    // come from one transfer.
    EXPECT_EQ(terminal->Log, std::vector<std::string>{"R:0(64)"});
    EXPECT_EQ(device->WarningString,
              "Низкий уровень заряда! + Внутренние часы не синхронизированы! + Внутренняя память переполнена!");
    const auto p = device->Parameters();
    EXPECT_EQ((std::vector<double>{DoubleValue(p[0]), DoubleValue(p[1]), DoubleValue(p[2]), DoubleValue(p[3])}),
              (std::vector<double>{22.5, 45, 750, 80}));

    // Bits 1, 2 and 9 fail the three sensors; the battery has no failure bit among them and stays
    // good.
    terminal->Set('R', 28, {0x06, 0x02, 0, 0});
    ASSERT_TRUE(device->ReadDevice());
    for (auto* parameter : {p[0], p[1], p[2]}) EXPECT_EQ(parameter->ErrorString, "Сенсор неисправен!");
    EXPECT_FALSE(p[3]->Error);

    // Bit 3 is the critical charge error. Bit 13 gave a warning in the first poll, but the error
    // ends this one before warnings are collected.
    terminal->Set('R', 28, {0x08, 0x20, 0, 0});
    terminal->Set('R', 54, {10, 0});
    device->ErrorString.clear();
    device->WarningString.clear();
    EXPECT_FALSE(device->ReadDevice());
    EXPECT_EQ(device->ErrorString, "Критический уровень заряда!");
    EXPECT_EQ(device->WarningString, "");
    // The battery byte is now 10, yet the parameter still shows the 80 of the earlier poll.
    EXPECT_EQ(DoubleValue(p[3]), 80) << "no values after an error";
}

TEST_F(LoggerMeterTest, M71DownloadReadsEveryBlockUpToTheSize) {
    struct TCase {
        uint32_t Size;
        std::vector<std::string> Reads;
        std::vector<int32_t> Progress;
    };
    // The sizes cover a part block, an exact multiple that must not cause an empty read, a short
    // third block and an empty archive. For 300 bytes, 128 and 256 give 43 and 85 percent. Size 0
    // succeeds without a flash read and without reaching 100.
    for (const auto& c : std::vector<TCase>{
             {100, {"R:1C(4)", "R:18(4)", "F:0(100)"}, {0, 0, 100}},
             {256, {"R:1C(4)", "R:18(4)", "F:0(128)", "F:80(128)"}, {0, 0, 50, 100}},
             {300, {"R:1C(4)", "R:18(4)", "F:0(128)", "F:80(128)", "F:100(44)"}, {0, 0, 43, 85, 100}},
             {0, {"R:1C(4)", "R:18(4)"}, {0, 0}}}) {
        auto terminal = std::make_shared<TMapUSBTerminal>();
        auto* device = Build<TDeviceDAFO3M71>("ДАФО-3 М 7-1", terminal);
        terminal->Set('R', 24, U32Bytes(c.Size));
        // Offset 256 is the first byte of the third block, so it arrives only if the download goes
        // past two full blocks.
        terminal->Set('F', 256, {0xAB});
        terminal->Log.clear();
        std::vector<uint8_t> data;
        std::vector<int32_t> progress;
        ASSERT_TRUE(device->DownloadStatistic(data, false, [&](int32_t p) { progress.push_back(p); }));
        EXPECT_EQ(data.size(), c.Size);
        EXPECT_EQ(terminal->Log, c.Reads) << c.Size;
        EXPECT_EQ(progress, c.Progress) << c.Size;
        if (c.Size == 300) EXPECT_EQ(data[256], 0xAB) << "the newest records are kept";
    }
}

TEST_F(LoggerMeterTest, M71ParseMarksOutOfRangeAndStopsAtACutRecord) {
    auto* device = Build<TDeviceDAFO3M71>("ДАФО-3 М 7-Д-1", std::make_shared<TMapUSBTerminal>());
    // The first record precedes the marker, the second follows it, and the last has 6 of its 8
    // bytes.
    const auto archive = Concat({CTime, {0xE1, 0x00, 0x2D, 0x32}, {0, 0, 0, 0, 87, 0, 0, 0},
                                 U32Bytes(uint32_t(CRecordTime + 60)), {0xFF, 0xFF, 0xFF, 0xFF},
                                 U32Bytes(uint32_t(CRecordTime + 120)), {0x10, 0x00}});
    std::vector<int32_t> progress;
    EXPECT_TRUE(device->ParseStatistic(archive, [&](int32_t p) { progress.push_back(p); }));
    // Whole items end at 8, 16 and 24 of 30 bytes, which gives 27, 53 and 80; the cut record is
    // not counted.
    EXPECT_EQ(progress, (std::vector<int32_t>{27, 53, 80}));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Time, LocalMs(CRecordTime));
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"22.5", "45.0", "750.0", ""}));
    const std::string out = "Значение вне допустимого диапазона!";
    // Bytes of 0xFF are reported as out of range here, where the R-02 parser reports a failed
    // sensor for the same bytes.
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{out, out, out, "87"}));
    // Unlike the other two loggers, an archive without a record is a success here.
    EXPECT_TRUE(device->ParseStatistic(std::vector<uint8_t>{}, nullptr));
    EXPECT_TRUE(device->ParseStatistic(std::vector<uint8_t>{0, 0, 0, 0, 5}, nullptr));
}

TEST_F(LoggerMeterTest, M71ClearingWritesCountStatusAndCommandInOrder) {
    auto terminal = std::make_shared<TMapUSBTerminal>();
    auto* device = Build<TDeviceDAFO3M71>("ДАФО-3 М 7-1", terminal);
    terminal->Set('R', 28, {0x00, 0x31, 0, 0});
    terminal->Log.clear();
    ASSERT_TRUE(device->ResetStatistic());
    // The count at 0x18 is zeroed, the status is read and written back with bit 8, the overflow,
    // cleared (0x31 becomes 0x30), and the command at 0x38 goes last.
    EXPECT_EQ(terminal->Log,
              (std::vector<std::string>{"W R:18 00000000", "R:1C(4)", "W R:1C 00300000", "W R:38 05000000"}));
    terminal->Refuse[{'R', 28}] = 1;
    terminal->Log.clear();
    EXPECT_FALSE(device->ResetStatistic());
    // A refused status read stops the sequence, so neither the status nor the command is written,
    // though the count is already zero by then.
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"W R:18 00000000", "R:1C(4)"}));
}

}  // namespace
}  // namespace varno::test
