// The DAFO-3 M handheld drivers: identity and model rows, the build from a row, the poll with
// its status word, the archive parse, and download, period, clock and clearing against the
// simulated instrument on a pty, on the fake USB bus and on UDP.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "storage/SQLiteUnit.h"
#include "drivers/DriverClassesUnit.h"
#include "drivers/dafo3m/DeviceDAFO3M3Unit.h"
#include "drivers/dafo3m/DeviceDAFO3M7Unit.h"
#include "drivers/dafo3m/DeviceDAFO3MK125DUnit.h"
#include "exchange/ExchangeLockUnit.h"
#include "exchange/serial/VarnoSerialUnit.h"
#include "exchange/usb/VarnoUSBProtocolUnit.h"
#include "exchange/usb/VarnoUSBUnit.h"
#include "shell/ProgramStartupUnit.h"
#include "tests/drivers/DriversTestSupport.h"
#include "tests/sim/FakeUSBBus.h"
#include "tests/sim/SocatPair.h"
#include "tests/sim/VarnoNetSimulator.h"
#include "tests/sim/VarnoSerialSimulator.h"
#include "tests/support/TempFolder.h"
#include "tests/varno/VarnoTestSupport.h"

namespace varno::test {
namespace {

using namespace std::chrono_literals;

// The class and features of the model row named Name; nullptr when no class offers it.
std::unique_ptr<TDevice> CreateFromRow(const std::string& name, TDeviceFeatures* features = nullptr) {
    // A throwaway instance of each class is created just to read its rows, and the instance whose
    // row matches is the one handed back. The first match wins, so two classes offering the same
    // row name would hide the later one.
    for (const auto& deviceClass : GDeviceClasses) {
        auto device = deviceClass->Create();
        for (const auto& alias : device->DeviceAliases())
            if (alias.Name == name) {
                // Features go out through an optional pointer, because BuildDevice needs the row's
                // bits later and a caller that wants only the class can pass nothing.
                if (features) *features = alias.Features;
                return device;
            }
    }
    return nullptr;
}

// Lists parameters as symbol@address in device order, for example "P@36", so one comparison checks
// presence, order and register together. Parameters that are not TVarnoParameter are skipped,
// since they have no address to print.
std::vector<std::string> ParameterNames(const TDevice& device) {
    std::vector<std::string> out;
    for (auto* p : device.Parameters())
        if (auto* v = dynamic_cast<TVarnoParameter*>(p))
            out.push_back(p->Symbol + "@" + std::to_string(v->Address));
    return out;
}

// In hexadecimal this is 0x6553F100, which the archive below holds lowest byte first as 00 F1 53
// 65. The rest of that record is E1 00 = 225 tenths of a degree, 2D = 45 % and 32 = 50, to which
// the driver adds 700 mmHg. The marker before it has time zero and 0x50 = 80 in its fifth byte.
const int64_t CRecordTime = 1700000000;  // local 2023-11-14 22:13:20
// A battery marker with 80 %, then a record of 22.5 °C, 45 %, 750 mmHg.
const std::vector<uint8_t> CArchive = {0x00, 0x00, 0x00, 0x00, 0x50, 0x00, 0x00, 0x00,
                                       0x00, 0xF1, 0x53, 0x65, 0xE1, 0x00, 0x2D, 0x32};

// Base fixture for the driver tests. It owns the one device under test, builds it from a model row
// on whichever terminal the test supplies, and reads stored rows back from the device's database.
class DAFO3MTest : public TVarnoTest {
protected:
    void SetUp() override {
        TVarnoTest::SetUp();
        InitializeProgramUnits();
        RegisterDriverClasses();
    }
    void TearDown() override {
        // The device goes first, while the state that the base fixture set up is still in place.
        // The base TearDown must stay the last call.
        Device.reset();
        TVarnoTest::TearDown();
    }

    // A device built from the row, on Terminal, with its database in the portable folder.
    template <typename T = TDeviceDAFO3MK1235D7>
    T* Build(const std::string& row, std::shared_ptr<TCommunicationTerminal> terminal) {
        // The result is a borrowed pointer into Device, valid until the next Build or TearDown. It
        // is null when no class offers the row or when the row's class is not a T, so callers
        // assert on it before use.
        TDeviceFeatures features;
        Device = CreateFromRow(row, &features);
        // EXPECT is used because gtest's ASSERT macros return without a value and cannot stand in
        // a function that returns a pointer. The explicit return below does that job.
        EXPECT_NE(Device, nullptr) << row;
        if (!Device) return nullptr;
        // Name, number and terminal are assigned before BuildDevice, so the build already sees
        // them together with the row's features.
        Device->Name = row;
        Device->TechNumber = "12345678";
        Device->CommunicationTerminal = std::move(terminal);
        Device->BuildDevice(features);
        return dynamic_cast<T*>(Device.get());
    }

    // One row of the STATISTIC table as the tests compare it. Time is in UTC milliseconds, and
    // Values follows the order of the device's parameters at the time of the query.
    struct TStored {
        int64_t Time;
        int64_t Source;
        std::vector<std::string> Values;  // measure or comment of each parameter, "" for NULL
    };
    // Opens its own connection to the database file, so it sees what was really written and not
    // what the device holds in memory. Device must be built before the call.
    std::vector<TStored> Stored() const {
        TSQLiteConnection connection;
        connection.Open(Device->DatabaseFile());
        std::string columns;
        for (auto* p : Device->Parameters())
            columns += ", COALESCE(\"" + p->MeasureFieldName() + "\", \"" + p->CommentFieldName() + "\", '')";
        // COALESCE prefers the measure, then the comment, then an empty string, so a value hides a
        // comment in the same row. Sorting by time lets tests index rows chronologically, whatever
        // the order of insertion.
        TSQLiteStatement query(connection, "SELECT DataDateTime, DataSource" + columns +
                                               " FROM STATISTIC ORDER BY DataDateTime");
        std::vector<TStored> rows;
        while (query.Step()) {
            TStored row{query.ColumnInt64(0), query.ColumnInt64(1), {}};
            // Columns 0 and 1 are the time and the source, so parameter values start at 2 and
            // Values[0] belongs to the first parameter.
            for (int i = 2; i < query.ColumnCount(); ++i) row.Values.push_back(query.ColumnText(i));
            rows.push_back(row);
        }
        return rows;
    }

    // Declared before Device, so it is destroyed after it and the folder outlives the device that
    // keeps its database there.
    TPortableFolder Folder;
    std::unique_ptr<TDevice> Device;
};

// --- Identity and rows -----------------------------------------------------------------------

TEST_F(DAFO3MTest, EveryModelRowIsRegisteredWithItsClassFeaturesAndDescription) {
    struct TRow {
        const char* Name;
        const char* ClassName;
        bool Pressure;
        const char* Description;
    };
    const std::string family = "Термогигрометр ДАФО-3, ";
    const std::string black = "представляющий собой портативный прибор в чёрном пластиковом корпусе";
    const std::string pressure = "\nС возможностью измерения атмосферного давления.";
    const std::string d125 = family + black + ".";
    const std::string d3 = family + black + " с выносным измерительным преобразователем.";
    const std::string d7 = family + black + " с однострочным жидкокристаллическим индикатором.";
    // The order matters: the vectors are compared element by element, and the loop below collects
    // rows class by class in GUID order, then in alias order within a class. A new model row must
    // be inserted here at the matching place.
    const std::vector<std::tuple<std::string, std::string, bool, std::string>> rows = {
        {"ДАФО-3 М К", "TDeviceDAFO3M125D", false, d125 + "\nС несъёмным зондом."},
        {"ДАФО-3 М 1", "TDeviceDAFO3M125D", false, d125},
        {"ДАФО-3 М 2", "TDeviceDAFO3M125D", false, d125},
        {"ДАФО-3 М 5-Д", "TDeviceDAFO3M125D", true, d125 + pressure},
        {"ДАФО-3 М 3", "TDeviceDAFO3M3", false, d3},
        {"ДАФО-3 М 3-Д", "TDeviceDAFO3M3", true, d3 + pressure},
        {"ДАФО-3 М 7", "TDeviceDAFO3M7", false, d7},
        {"ДАФО-3 М 7-Д", "TDeviceDAFO3M7", true, d7 + pressure},
    };
    std::vector<std::tuple<std::string, std::string, bool, std::string>> registered;
    for (const char* guid :
         {"{1B6273A9-7B60-40AE-9BB7-D465D4B52A84}", "{64B0F055-F770-4D36-97FD-ACE69CE861C5}",
          "{F1C08728-B28F-4BB9-AB4B-5A9C7992EF0C}"}) {
        const TDeviceClass deviceClass = FindDeviceClass(StringToGUID(guid));
        ASSERT_NE(deviceClass, nullptr) << guid;
        for (const auto& alias : deviceClass->Create()->DeviceAliases()) {
            EXPECT_EQ(alias.Category, 2);
            // The count equals 1 when bit 0 is set and 0 when it is not, which proves that no
            // feature bit other than bit 0 is set on these rows.
            EXPECT_EQ(alias.Features.count(), alias.Features.test(0) ? 1u : 0u);
            registered.emplace_back(alias.Name, deviceClass->ClassName, alias.Features.test(0),
                                    alias.Description);
        }
    }
    EXPECT_EQ(registered, rows);

    // The language is switched only after the Russian rows have been compared. The aliases are
    // then taken from a new device, so they are produced under the new language.
    UseEnglish();
    const auto english = TDevice::Create<TDeviceDAFO3M3>()->DeviceAliases();
    EXPECT_EQ(english[1].Name, "DAFO-3 M 3-D");
    EXPECT_EQ(
        english[1].Description,
        "Thermohygrometer DAFO-3, which is a portable device in a black plastic case with a one-line liquid "
        "crystal display.\nWith the pressure measurement feature.");
}

TEST_F(DAFO3MTest, IdentityRecords) {
    const TDeviceType t125 = TDevice::Create<TDeviceDAFO3M125D>()->DeviceType();
    EXPECT_EQ(t125.CommunicationTerminals, std::vector<std::string>{"TCommunicationTerminalVarnoUSB"});
    // The lists are compared as ordered vectors, so moving a product ID fails the test just as
    // adding or removing one does.
    EXPECT_EQ(t125.PIDs, (std::vector<int32_t>{0x1025, 0x1125, 0x1026, 0x1126}));
    const TDeviceType t3 = TDevice::Create<TDeviceDAFO3M3>()->DeviceType();
    EXPECT_EQ(t3.CommunicationTerminals,
              (std::vector<std::string>{"TCommunicationTerminalVarnoCOM", "TCommunicationTerminalVarnoUSB"}));
    EXPECT_EQ(t3.PIDs, std::vector<int32_t>{0x111B});
    const TDeviceType t7 = TDevice::Create<TDeviceDAFO3M7>()->DeviceType();
    EXPECT_EQ(t7.PIDs, (std::vector<int32_t>{0x1026, 0x1126}));
    // Properties common to the three classes. 63 is binary 111111, the six lowest platform bits
    // set.
    for (const auto& t : {t125, t3, t7}) {
        EXPECT_EQ(t.MajorVersions, std::vector<int32_t>{1});
        EXPECT_FALSE(t.Discontinued);
        EXPECT_EQ(t.Platforms.Bits, 63);
    }
}

TEST_F(DAFO3MTest, TheRowsFeatureDecidesThePressureParameter) {
    auto* plain = Build("ДАФО-3 М 2", std::make_shared<TMapUSBTerminal>());
    ASSERT_NE(plain, nullptr);
    // Without the pressure feature the battery sits at index 2; with it, P@36 goes in before the
    // battery and moves it to index 3. Tests that address parameters by index depend on which row
    // they build.
    EXPECT_EQ(ParameterNames(*plain), (std::vector<std::string>{"T@0", "H@4", "B@54"}));
    EXPECT_EQ(Device->Channels.size(), 1u);
    EXPECT_EQ(Device->Channels[0]->Name, "Канал 1");
    EXPECT_TRUE(plain->Initialized);

    // Building again replaces Device, so the plain pointer from the first build must not be used
    // after this line.
    auto* withPressure = Build("ДАФО-3 М 5-Д", std::make_shared<TMapUSBTerminal>());
    ASSERT_NE(withPressure, nullptr);
    EXPECT_EQ(ParameterNames(*withPressure), (std::vector<std::string>{"T@0", "H@4", "P@36", "B@54"}));
    auto* pressure = dynamic_cast<TVarnoIntegerParameter*>(Device->Parameters()[2]);
    ASSERT_NE(pressure, nullptr);
    // The coefficients run from the constant term up: value = 700 + 1 * raw. A register holding 50
    // therefore reads as 750 mmHg.
    EXPECT_EQ(pressure->PolynomialCoefficients, (std::vector<int64_t>{700, 1}));
    for (auto* p : Device->Parameters()) EXPECT_TRUE(dynamic_cast<TVarnoParameter*>(p)->StatisticAvailable);
    // The standard statistic menu of the instrument devices.
    EXPECT_NE(Device->DeviceControlPopupMenu->Items.size(), 0u);
}

// --- Poll ------------------------------------------------------------------------------------

struct TPollCase {
    // One poll of a status word. Status holds the four bytes of register 28 lowest first, so bit 8
    // is the lowest bit of the second byte. Result is the value ReadDevice must return, and Failed
    // lists symbols in parameter order.
    const char* Name;
    std::array<uint8_t, 4> Status;
    bool Result;
    const char* Error;
    const char* Warning;
    std::vector<std::string> Failed;  // symbols of parameters in error
};
// gtest finds this function by argument-dependent lookup and prints the case name with it. Without
// it a failing case would be shown as a dump of the object's bytes.
void PrintTo(const TPollCase& c, std::ostream* os) {
    *os << c.Name;
}

class DAFO3MPollTest : public DAFO3MTest, public ::testing::WithParamInterface<TPollCase> {};

TEST_P(DAFO3MPollTest, StatusWordSetsDeviceAndSensorFailures) {
    const TPollCase& c = GetParam();
    auto terminal = std::make_shared<TMapCOMTerminal>();
    auto* device = Build("ДАФО-3 М 3-Д", terminal);
    ASSERT_NE(device, nullptr);
    // The floats are IEEE 754 singles stored lowest byte first: 00 00 B4 41 is 0x41B40000, that is
    // 1.40625 * 16 = 22.5, and 00 00 34 42 is 0x42340000, that is 1.40625 * 32 = 45. One write
    // fills both addresses 0 and 4.
    terminal->Set('R', 0, {0x00, 0x00, 0xB4, 0x41, 0x00, 0x00, 0x34, 0x42});  // 22.5, 45.0
    terminal->Set('R', 36, {50, 0});
    terminal->Set('R', 54, {80, 0});
    terminal->Set('R', 28, {c.Status.begin(), c.Status.end()});
    // Building the device may already have used the terminal, so the log is emptied to leave only
    // the requests made by ReadDevice.
    terminal->Log.clear();
    EXPECT_EQ(device->ReadDevice(), c.Result);
    EXPECT_EQ(device->ErrorString, c.Error);
    EXPECT_EQ(device->Error, !std::string(c.Error).empty());
    EXPECT_EQ(device->WarningString, c.Warning);
    std::vector<std::string> failed;
    for (auto* p : device->Parameters())
        if (p->Error) {
            failed.push_back(p->Symbol);
            // A sensor failure is reported on its parameter and leaves the device's own error
            // string alone. That is why the sensor cases below expect true and an empty Error.
            EXPECT_EQ(p->ErrorString, "Сенсор неисправен!");
        }
    EXPECT_EQ(failed, c.Failed);
    if (c.Result) {
        // Register 28 is 0x1C and is read first. A single read of 64 bytes from address 0 then
        // covers the parameters at 0, 4, 36 and 54, so no parameter costs a request of its own.
        EXPECT_EQ(terminal->Log, (std::vector<std::string>{"R:1C(4)", "R:0(64)"}));
        auto values = device->Parameters();
        // A parameter in error has no promised value, so values are compared only for sensors that
        // the status word left alone. No case fails the battery, which is why it is compared
        // without a condition.
        if (!values[0]->Error) {
            EXPECT_DOUBLE_EQ(dynamic_cast<TVarnoDoubleParameter*>(values[0])->Value(), 22.5);
        }
        if (!values[2]->Error) {
            EXPECT_EQ(dynamic_cast<TVarnoIntegerParameter*>(values[2])->Value(), 750);
        }
        EXPECT_EQ(dynamic_cast<TVarnoIntegerParameter*>(values[3])->Value(), 80);
    } else {
        // A device error ends the poll after the status word, so the log must hold that one
        // request and nothing else.
        EXPECT_EQ(terminal->Log, std::vector<std::string>{"R:1C(4)"}) << "no values after an error";
    }
}

// The bits can be read off the cases. Byte 0x08 is bit 3, critical battery; in the second byte
// 0x80 is bit 15, flash, and 0x31 is bits 13, 12 and 8, giving low battery, clock and overflow in
// that message order. Bits 1 and 2 fail T and H, and bit 9 fails P. The case name becomes the test
// name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DAFO3MPollTest,
    ::testing::Values(
        TPollCase{"Good", {0, 0, 0, 0}, true, "", "", {}},
        TPollCase{"BatteryCriticalHidesTheLowWarning",
                  {0x08, 0x20, 0, 0},
                  false,
                  "Критический уровень заряда!",
                  "",
                  {}},
        TPollCase{"FlashThenBattery",
                  {0x08, 0x80, 0, 0},
                  false,
                  "Информационная память неисправна! + Критический уровень заряда!",
                  "",
                  {}},
        TPollCase{
            "Warnings",
            {0x00, 0x31, 0, 0},
            true,
            "",
            "Низкий уровень заряда! + Внутренние часы не синхронизированы! + Внутренняя память переполнена!",
            {}},
        TPollCase{"PressureSensor", {0x00, 0x02, 0, 0}, true, "", "", {"P"}},
        TPollCase{"TemperatureAndHumiditySensors", {0x06, 0x00, 0, 0}, true, "", "", {"T", "H"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// A user may remove parameters from a built device, so the driver has to find them by lookup and
// accept that one is absent.
TEST_F(DAFO3MTest, DeletedParametersAreSkippedByPollAndParse) {
    auto terminal = std::make_shared<TMapCOMTerminal>();
    auto* device = Build("ДАФО-3 М 3-Д", terminal);
    ASSERT_NE(device, nullptr);
    auto& parameters = Device->Channels[0]->Parameters;
    parameters.erase(parameters.begin() + 2);  // the user deleted the pressure
    // Bit 9 reports the pressure sensor as failed although the pressure parameter is gone. The
    // poll must pass over the bit and still succeed. The archive used below also carries a
    // pressure byte with nowhere to go.
    terminal->Set('R', 28, {0x00, 0x02, 0, 0});
    EXPECT_TRUE(device->ReadDevice());
    EXPECT_TRUE(device->ParseStatistic(CArchive, nullptr));
}

// --- Archive parse ---------------------------------------------------------------------------

TEST_F(DAFO3MTest, ParseWritesOneRowPerDataRecordWithTheLastBattery) {
    auto* device = Build("ДАФО-3 М 5-Д", std::make_shared<TMapUSBTerminal>());
    ASSERT_NE(device, nullptr);
    std::vector<int32_t> progress;
    // Progress is reported after each 8-byte record, markers included: the 16 bytes give 8/16 = 50
    // and 16/16 = 100. Only the second record becomes a row.
    EXPECT_TRUE(device->ParseStatistic(CArchive, [&](int32_t p) { progress.push_back(p); }));
    EXPECT_EQ(progress, (std::vector<int32_t>{50, 100}));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 1u);
    // The instrument counts local seconds, so the zone offset is subtracted to get UTC before the
    // change to milliseconds. With an offset of 3600 the stored time would be 1699996400000.
    EXPECT_EQ(rows[0].Time, (CRecordTime - SuiteZoneOffset()) * 1000);
    EXPECT_EQ(rows[0].Source, 1);
    // Values come back as text from SQLite, so the whole number 45 of the archive reads as "45.0"
    // from a real column, while pressure and battery stay integers.
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"22.5", "45.0", "750", "80"}));
}

TEST_F(DAFO3MTest, ParseSentinelsBecomeCommentsAndTailsAreIgnored) {
    auto* device = Build("ДАФО-3 М 5-Д", std::make_shared<TMapUSBTerminal>());
    ASSERT_NE(device, nullptr);
    // Temperature 0xFFFF, humidity 255, pressure -1, then 4 bytes that make no record.
    const std::vector<uint8_t> data = {0x00, 0xF1, 0x53, 0x65, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4};
    // The 12 bytes hold one record of 8 and a tail of 4. The tail is dropped without failing the
    // parse. No marker came before the record, so the battery column stays empty.
    EXPECT_TRUE(device->ParseStatistic(data, nullptr));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"Сенсор неисправен!", "Сенсор неисправен!",
                                                        "Сенсор неисправен!", ""}));

    // Two markers, with 80 and 255 in the battery byte, and no data record. A parse that yields no
    // row returns false, which is how a download can tell that it found nothing to store.
    const std::vector<uint8_t> markers = {0, 0, 0, 0, 80, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0};
    EXPECT_FALSE(device->ParseStatistic(markers, nullptr));
}

TEST_F(DAFO3MTest, ADownloadSessionStoresTheSameRowsThroughItsPreparedInsert) {
    auto* device = Build("ДАФО-3 М 5-Д", std::make_shared<TMapUSBTerminal>());
    ASSERT_NE(device, nullptr);
    // A copy is extended because CArchive is shared and constant. The added time 3C F1 53 65 is
    // 0x6553F13C, 60 seconds after the first record, and 0xFF in the remaining bytes marks the
    // three sensors as failed.
    std::vector<uint8_t> data = CArchive;
    // A second record one minute later with every sensor failed.
    data.insert(data.end(), {0x3C, 0xF1, 0x53, 0x65, 0xFF, 0xFF, 0xFF, 0xFF});
    {
        // While this object lives, the device's writes go through the session. The inner scope
        // ends it before Stored() opens a second connection to the same database.
        TDeviceDownloadSession session(*Device);
        ASSERT_TRUE(device->ParseStatistic(data, nullptr));
        auto* temperature = Device->Parameters()[0];
        // This row fills both the comment and the measure of one parameter and leaves the others
        // out. The comment arrives as a quoted SQL literal and the number as text, so the prepared
        // insert has to turn both into proper values.
        Device->Store().WriteToDatabaseDownload(
            1000, {temperature->CommentFieldData("it's"), {temperature->MeasureFieldName(), "-1.5"}}, 1);
        // Commit comes after the last write, since rows written during the session are to be kept
        // together.
        session.Commit();
    }
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 3u);
    // The row with time 1000 was written last but sorts first. Its first value is the measure,
    // because Stored() prefers a measure to a comment.
    EXPECT_EQ(rows[0].Time, 1000);
    EXPECT_EQ(rows[0].Values[0], "-1.5");
    const int64_t t = (CRecordTime - SuiteZoneOffset()) * 1000;
    EXPECT_EQ(rows[1].Time, t);
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"22.5", "45.0", "750", "80"}));
    EXPECT_EQ(rows[2].Time, t + 60000);
    // The second record has no marker of its own, yet its battery is 80: the last marker applies
    // to the records that follow until another one replaces it.
    EXPECT_EQ(rows[2].Values, (std::vector<std::string>{"Сенсор неисправен!", "Сенсор неисправен!",
                                                        "Сенсор неисправен!", "80"}));
    TSQLiteConnection connection;
    connection.Open(Device->DatabaseFile());
    // Stored() would hide the comment behind the measure, so both columns are read directly. The
    // comment must come back as it's, without the doubled quote, and typeof must say real, which
    // shows that "-1.5" was stored as a number and not as text.
    TSQLiteStatement comment(connection, "SELECT \"" + Device->Parameters()[0]->CommentFieldName() +
                                             "\", typeof(\"" + Device->Parameters()[0]->MeasureFieldName() +
                                             "\") FROM STATISTIC WHERE DataDateTime = 1000");
    ASSERT_TRUE(comment.Step());
    EXPECT_EQ(comment.ColumnText(0), "it's");
    EXPECT_EQ(comment.ColumnText(1), "real");
}

TEST_F(DAFO3MTest, CommentsAreQuotedAsSQLLiterals) {
    auto* device = Build("ДАФО-3 М 2", std::make_shared<TMapUSBTerminal>());
    ASSERT_NE(device, nullptr);
    // The pair is the field name and a ready SQL literal. The apostrophe is doubled inside the
    // outer quotes, without which it would end the literal early and break the statement.
    const auto field = Device->Parameters()[0]->CommentFieldData("it's");
    EXPECT_EQ(field.second, "'it''s'");
}

// --- Operations against a map terminal --------------------------------------------------------

TEST_F(DAFO3MTest, PeriodRegisterIsSecondsClampedAt65535) {
    auto terminal = std::make_shared<TMapCOMTerminal>();
    auto* device = Build("ДАФО-3 М 3", terminal);
    ASSERT_NE(device, nullptr);
    terminal->Log.clear();
    EXPECT_TRUE(device->SetWritePeriod(600000));
    EXPECT_TRUE(device->SetWritePeriod(100000000));
    EXPECT_TRUE(device->SetWritePeriod(2500));
    // 600000 ms is 600 s = 0x0258, written lowest byte first as 5802. 100000 s does not fit 16
    // bits and becomes FFFF instead of wrapping round. 2.5 s rounds to the even 2, hence 0200.
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"W I:1802 5802", "W I:1802 FFFF", "W I:1802 0200"}));
    terminal->Set('I', 0x1802, {0xFF, 0xFF});
    int32_t period = -1;
    EXPECT_TRUE(device->GetWritePeriod(period));
    // 65535 s * 1000 = 65535000 ms, the longest period the register can express, still well inside
    // int32_t.
    EXPECT_EQ(period, 65535000);
    terminal->Refuse[{'I', 0x1802}] = 1;
    EXPECT_FALSE(device->GetWritePeriod(period));
    // After a refused read the output is 0 and not the 65535000 of the read before, so a caller
    // that ignores the result does not go on with an old period.
    EXPECT_EQ(period, 0);
}

TEST_F(DAFO3MTest, DownloadReadsTheFillOrTheWholeMemory) {
    auto terminal = std::make_shared<TMapUSBTerminal>();
    auto* device = Build("ДАФО-3 М 7", terminal);
    ASSERT_NE(device, nullptr);
    // Register 24 holds the number of bytes filled so far and register 50 the size of the whole
    // memory. Different sizes, 16 and 32, let the length of the result show which one was used.
    terminal->Set('R', 24, {16, 0, 0, 0});
    terminal->Set('R', 50, {32, 0, 0, 0});
    struct TCase {
        uint8_t StatusHigh;
        bool Restore;
        const char* CountRegister;
        size_t Size;
    };
    // Three ways to choose the count: no overflow takes the fill, overflow (bit 8, the lowest bit
    // of the second status byte) takes the whole memory, and Restore takes the whole memory even
    // when the bit is clear.
    for (const TCase& c : {TCase{0x00, false, "R:18(4)", 16}, TCase{0x01, false, "R:32(4)", 32},
                           TCase{0x00, true, "R:32(4)", 32}}) {
        terminal->Set('R', 28, {0, c.StatusHigh});
        terminal->Log.clear();
        std::vector<uint8_t> data;
        ASSERT_TRUE(device->DownloadStatistic(data, c.Restore, nullptr));
        // Only two status bytes are needed here, as the overflow bit lies in the second. Status
        // has to be read before the count, because it decides which count register follows.
        EXPECT_EQ(terminal->Log[0], "R:1C(2)");
        EXPECT_EQ(terminal->Log[1], c.CountRegister);
        EXPECT_EQ(data.size(), c.Size);
    }
    // A count past the family's memory is cut before anything is allocated.
    terminal->Set('R', 24, {0xFF, 0xFF, 0xFF, 0xFF});
    terminal->Set('R', 28, {0, 0});
    std::vector<uint8_t> data;
    ASSERT_TRUE(device->DownloadStatistic(data, false, nullptr));
    EXPECT_EQ(data.size(), CDAFO3MArchiveCapacity);
}

// --- Against the simulated instrument on a pty ------------------------------------------------

class DAFO3MSerialTest : public DAFO3MTest {
protected:
    // Puts the real serial terminal and the simulator at opposite ends of a pty pair. An ASSERT
    // that fails here ends SetUp, but gtest still runs TearDown, which therefore has to cope with
    // members that were never created.
    void SetUp() override {
        DAFO3MTest::SetUp();
        Pair = std::make_unique<TSocatPair>(Folder.Path());
        ASSERT_TRUE(Pair->Ok()) << "socat did not make the pty pair";
        Memory = MakeVarnoModelMemory("ДАФО-3 М 3-Д", "ДАФО-3 М 3 12345678 r1.02");
        ASSERT_NE(Memory, nullptr);
        Memory->SetF32('R', 0, 22.5f);
        Memory->SetF32('R', 4, 45.0f);
        Memory->SetU16('R', 36, 50);
        Memory->SetU16('R', 54, 80);
        // The simulator listens on port B and the driver opens port A. Its memory is attached
        // before Start, so the first request already finds registers to answer from.
        Sim = std::make_unique<TVarnoSerialSimulator>(Pair->PortB());
        Sim->AttachMemory(Memory);
        ASSERT_TRUE(Sim->Start());
        auto com = std::make_shared<TCommunicationTerminalVarnoCOM>();
        com->Port = Pair->PortA();
        Device3 = Build("ДАФО-3 М 3-Д", com);
        ASSERT_NE(Device3, nullptr);
        SetUserInteraction(&User);
        // Menu actions report errors through this handler. Collecting the texts lets a test
        // compare them, or assert that there were none.
        ApplicationException() = [this](const std::exception& e) { Handled.push_back(e.what()); };
        // Both logs are emptied last, so that a test sees only its own traffic: Sim keeps the
        // frames on the wire, Memory the register accesses they caused.
        Sim->ClearLog();
        Memory->ClearLog();
    }
    void TearDown() override {
        // The simulator is stopped before its port disappears with the pair. The lock file path is
        // derived from port A, so the file is removed while Pair still exists.
        Sim.reset();
        if (Pair) {
            ::unlink(ExchangeLockFilePath(Pair->PortA()).c_str());
            Pair.reset();
        }
        SetSerialPause(25ms);
        DAFO3MTest::TearDown();
    }

    std::unique_ptr<TSocatPair> Pair;
    std::unique_ptr<TVarnoSerialSimulator> Sim;
    TVarnoInstrumentMemoryPtr Memory;
    // Borrowed from Device, which the base fixture owns and destroys in TearDown.
    TDeviceDAFO3MK1235D7* Device3 = nullptr;
    TScriptedUser User;
    std::vector<std::string> Handled;
};

TEST_F(DAFO3MSerialTest, FirstPollReadsIdentityStatusAndValues) {
    ASSERT_TRUE(Device3->ReadDevice());
    const auto requests = Sim->Requests();
    ASSERT_EQ(requests.size(), 3u);
    // Each frame ends with the low byte of the sum of its characters. For "$0001RR001C04" the sum
    // is 0x2C1, hence C1. Before the checksum come the register address and the byte count, both
    // in hexadecimal.
    EXPECT_EQ(requests[0], "$0001IR80");
    EXPECT_EQ(requests[1], "$0001RR001C04C1");
    EXPECT_EQ(requests[2], "$0001RR000040AD");
    // The version comes from the "r1.02" at the end of the identity string given to the simulated
    // memory, split into 1 and 2.
    EXPECT_EQ(Device3->MajorVersion, 1);
    EXPECT_EQ(Device3->MinorVersion, 2);
    const auto p = Device3->Parameters();
    EXPECT_DOUBLE_EQ(dynamic_cast<TVarnoDoubleParameter*>(p[0])->Value(), 22.5);
    EXPECT_DOUBLE_EQ(dynamic_cast<TVarnoDoubleParameter*>(p[1])->Value(), 45.0);
    EXPECT_EQ(dynamic_cast<TVarnoIntegerParameter*>(p[2])->Value(), 750);
    EXPECT_EQ(dynamic_cast<TVarnoIntegerParameter*>(p[3])->Value(), 80);
}

TEST_F(DAFO3MSerialTest, DownloadSelectsPageZeroThenReadsBlocksAndRemainder) {
    Memory->SetU32('R', 24, 200);
    std::vector<int32_t> progress;
    std::vector<uint8_t> data;
    ASSERT_TRUE(Device3->DownloadStatistic(data, false, [&](int32_t p) { progress.push_back(p); }));
    EXPECT_EQ(data.size(), 200u);
    // 200 = 3 * 64 + 8, so three full blocks are followed by a remainder of 8 at 0xC0. The page
    // register 0x3C is written even for page zero, because the instrument may still be on a page
    // chosen earlier.
    EXPECT_EQ(Memory->LogLines(), (std::vector<std::string>{"R:1C(2)", "R:18(4)", "W R:3C 00000000",
                                                            "F:0(64)", "F:40(64)", "F:80(64)", "F:C0(8)"}));
    // The two zeros come before the first block; afterwards 64/200 = 32 %, then 64, 96 and 100.
    EXPECT_EQ(progress, (std::vector<int32_t>{0, 0, 32, 64, 96, 100}));
    const auto requests = Sim->Requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(), "$0001WR003C040000000048"), requests.end());
}

TEST_F(DAFO3MSerialTest, OverflowTakesTheWholeMemoryAndPagesPast64KiB) {
    Memory->Set('R', 28, {0x00, 0x01});
    Memory->SetU32('R', 50, 70000);
    // Every 4096th byte address holds its own address as a number, which makes a block fetched
    // from the wrong page recognisable by its contents.
    for (uint32_t a = 0; a < 70000; a += 4096) Memory->SetU32('F', a, a);
    std::vector<uint8_t> data;
    ASSERT_TRUE(Device3->DownloadStatistic(data, false, nullptr));
    ASSERT_EQ(data.size(), 70000u);
    // Address 0x11000 lies on the second 64 KiB page. A read that stayed on the first page would
    // bring the data of 0x1000 here.
    EXPECT_EQ(data[0x11000] | data[0x11001] << 8 | data[0x11002] << 16, 0x11000)
        << "read from the second page";
    const auto lines = Memory->LogLines();
    EXPECT_EQ(lines[1], "R:32(4)");
    EXPECT_EQ(lines[2], "W R:3C 00000000");
    // The page value is the start address written lowest byte first: 00 00 01 00 is 0x00010000 =
    // 65536. The write has to stand exactly between the last block below that address, 0xFFC0, and
    // the first one at it.
    const auto page = std::find(lines.begin(), lines.end(), "W R:3C 00000100");
    ASSERT_NE(page, lines.end());
    EXPECT_EQ(*(page - 1), "F:FFC0(64)");
    EXPECT_EQ(*(page + 1), "F:10000(64)");
    // 70000 = 1093 * 64 + 48, and 1093 * 64 = 69952 = 0x11140, so the last read takes 48 bytes
    // there.
    EXPECT_EQ(lines.back(), "F:11140(48)");
}

TEST_F(DAFO3MSerialTest, ClearActionSetsTheClockThenClearsFillOverflowAndCommands) {
    Memory->Set('R', 28, {0x00, 0x31, 0x00, 0x00});
    // The clock is held still so that the time written to the instrument can be compared with it
    // afterwards.
    TManualClock clock(NowUnixMs());
    SetClock(&clock);
    Device3->ResetStatisticMenuItemClick();
    // The global pointer is cleared before any assertion can leave the function, since clock is a
    // local object and would leave it dangling.
    SetClock(nullptr);
    // Handled.front() is evaluated only when the expectation fails, and then the list is not
    // empty, so the message cannot touch an empty vector.
    EXPECT_TRUE(Handled.empty()) << Handled.front();
    const auto requests = Sim->Requests();
    ASSERT_EQ(requests.size(), 5u);
    // Only the start of this frame is compared, because the time in it and therefore its checksum
    // change from run to run. Address 0x20 is the clock register 32.
    EXPECT_EQ(requests[0].substr(0, 13), "$0001WR002004");
    EXPECT_EQ(requests[1], "$0001WR001804000000003B");
    EXPECT_EQ(requests[2].substr(0, 13), "$0001RR001C04");
    // The status is read and written back with one bit changed: 0x31 without its lowest bit is
    // 0x30. Writing plain zeros would also wipe the low battery and clock flags.
    EXPECT_EQ(requests[3].substr(0, 21), "$0001WR001C0400300000") << "bit 8 cleared, the others kept";
    EXPECT_EQ(requests[4], "$0001WR0038040500000042");
    const uint32_t clockValue = Memory->GetU32('R', 32);
    // The register holds local seconds in an unsigned 32-bit number. The difference is taken in
    // int64_t, so a clock slightly behind gives a small negative number and not a huge positive
    // one.
    EXPECT_LE(std::llabs(int64_t(clockValue) - (clock.NowUnixMs() / 1000 + SuiteZoneOffset())), 2);
    EXPECT_EQ(User.Messages.back(), "Внутренняя память автоматической статистики прибора успешно очищена");
}

TEST_F(DAFO3MSerialTest, RefusedStatusWriteBackEndsTheClearingWithoutTheCommand) {
    Memory->RefuseWrites('R', 28);
    Device3->ResetStatisticMenuItemClick();
    EXPECT_EQ(Handled, std::vector<std::string>{
                           "Ошибка очистки внутренней памяти автоматической статистики прибора!"});
    // Register 56 is 0x38, the command that ends a successful clearing. It must not be sent once
    // the overflow bit could not be written back.
    for (const auto& line : Memory->LogLines()) EXPECT_EQ(line.find("W R:38"), std::string::npos) << line;
}

TEST_F(DAFO3MSerialTest, PeriodActionWritesSecondsToTheSettingsRegister) {
    User.Inputs = {{true, "00:10:00"}};
    Device3->SetWritePeriodMenuItemClick();
    EXPECT_TRUE(Handled.empty());
    // The action reads the present period first and offers it as the default, so the dialog shows
    // the model memory's 60 s and not an empty field.
    EXPECT_EQ(User.Offered, std::vector<std::string>{"00:01:00"}) << "read first: 60 s";
    const auto requests = Sim->Requests();
    // Ten minutes are 600 s = 0x0258, sent lowest byte first as 5802 after the address 1802 and
    // the length 02. The final 81 is the checksum.
    EXPECT_EQ(requests.back(), "$0001WI180202580281");
    Sim->ClearLog();
    ASSERT_TRUE(Device3->SetWritePeriod(100000000));
    EXPECT_EQ(Sim->Requests().back().substr(0, 17), "$0001WI180202FFFF") << Sim->Requests().back();
}

TEST_F(DAFO3MSerialTest, SynchronizeWritesTheLocalSecondsToTheClock) {
    TManualClock clock(1700000000000);
    SetClock(&clock);
    // The result is kept and asserted only after the clock is released, so a failure cannot leave
    // the global pointer aimed at a destroyed local.
    const bool ok = Device3->SynchronizeDateTime();
    SetClock(nullptr);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Memory->GetU32('R', 32), uint32_t(1700000000 + SuiteZoneOffset()));
}

// --- On the fake USB bus, with the service's start routine in this process ---------------------

class DAFO3MUSBTest : public DAFO3MTest {
protected:
    void SetUp() override {
        DAFO3MTest::SetUp();
        // The device list is shared by the process, so entries from an earlier test are removed
        // before the fake bus takes over.
        GUSBDevices.Clear();
        SetUSBBus(&Bus);
        Memory = MakeVarnoModelMemory("ДАФО-3 М 5-Д", "ДАФО-3 М 5-Д 12345678 r1.02");
        ASSERT_NE(Memory, nullptr);
        // Bus 1 and device 9 also form the channel name whose lock file TearDown removes, so the
        // two places must keep the same numbers.
        Instrument = Bus.Plug(1, 9, USBVendorID, Memory->ProductID);
        Instrument->AttachMemory(Memory);
        Terminal = std::make_shared<TLoggedTerminal<TCommunicationTerminalVarnoUSB>>();
        // The same number stands in the instrument's identity string and is set on the device by
        // Build.
        Terminal->TechNumber = "12345678";
        Device5 = Build<TDeviceDAFO3M125D>("ДАФО-3 М 5-Д", Terminal);
        ASSERT_NE(Device5, nullptr);
        SetUserInteraction(&User);
        ApplicationException() = [this](const std::exception& e) { Handled.push_back(e.what()); };
        // A static callback that captures this fixture. It records one message per finished task,
        // empty when the task ended without an exception. TearDown clears it first, so that it
        // cannot be called on a destroyed fixture.
        TDevice::FAnonymousThreadTerminated = [this](TThread& thread) {
            ++Ended;
            Failures.push_back(thread.FatalExceptionMessage());
        };
    }
    void TearDown() override {
        TDevice::FAnonymousThreadTerminated = nullptr;
        ::unlink(ExchangeLockFilePath(USBChannelName(1, 9)).c_str());
        GUSBDevices.Clear();
        SetUSBBus(nullptr);
        DAFO3MTest::TearDown();
    }
    // Pumps CheckSynchronize while waiting, so work that the tasks queue for this thread can run;
    // merely sleeping would hold it up. Ended is never set back, so count is the total since
    // SetUp. After 30 s the wait gives up and returns false.
    bool WaitForTasks(int count) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (Ended < count && std::chrono::steady_clock::now() < deadline) TThread::CheckSynchronize(10);
        return Ended >= count;
    }

    TFakeUSBBus Bus;
    TFakeUSBInstrumentPtr Instrument;
    TVarnoInstrumentMemoryPtr Memory;
    std::shared_ptr<TLoggedTerminal<TCommunicationTerminalVarnoUSB>> Terminal;
    TDeviceDAFO3M125D* Device5 = nullptr;
    TScriptedUser User;
    std::vector<std::string> Handled;
    int Ended = 0;
    std::vector<std::string> Failures;
};

TEST_F(DAFO3MUSBTest, DownloadReads128ByteBlocksWithoutPages) {
    Memory->SetU32('R', 24, 200);
    std::vector<uint8_t> data;
    std::vector<int32_t> progress;
    ASSERT_TRUE(Device5->DownloadStatistic(data, false, [&](int32_t p) { progress.push_back(p); }));
    // 200 = 128 + 72 with the larger USB block, so two reads are enough, and progress after the
    // first is 128/200 = 64 %.
    EXPECT_EQ(Terminal->Log, (std::vector<std::string>{"R:1C(2)", "R:18(4)", "F:0(128)", "F:80(72)"}));
    EXPECT_EQ(progress, (std::vector<int32_t>{0, 0, 64, 100}));
    for (const auto& line : Memory->LogLines()) EXPECT_EQ(line.find("W R:3C"), std::string::npos) << line;
}

TEST_F(DAFO3MUSBTest, DownloadActionStoresTheArchiveRows) {
    Memory->Set('F', 0, CArchive);
    Memory->SetU32('R', 24, uint32_t(CArchive.size()));
    // The answers are prepared before the action starts, as nobody can be asked while the test
    // runs.
    User.ConfirmAnswers = {true, false};  // download, keep the archive
    Device5->DownloadAndParseStatistic(false);
    // The download runs as a background task, so neither Failures nor the database may be
    // inspected before it has ended.
    ASSERT_TRUE(WaitForTasks(1));
    EXPECT_EQ(Failures, std::vector<std::string>{""});
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Time, (CRecordTime - SuiteZoneOffset()) * 1000);
    EXPECT_EQ(rows[0].Source, 1);
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"22.5", "45.0", "750", "80"}));
}

TEST_F(DAFO3MUSBTest, AnArchiveOfMarkersOnlyEndsWithTheParseError) {
    const std::vector<uint8_t> markers = {0, 0, 0, 0, 80, 0, 0, 0};
    Memory->Set('F', 0, markers);
    Memory->SetU32('R', 24, 8);
    User.ConfirmAnswers = {true, false};
    Device5->DownloadAndParseStatistic(false);
    ASSERT_TRUE(WaitForTasks(1));
    // The single marker is 8 bytes and gives no row, so ParseStatistic returns false. The task
    // turns that into an exception, whose text arrives through the termination callback.
    EXPECT_EQ(Failures,
              std::vector<std::string>{
                  "Ошибка распознавания данных автоматической статистики, загруженных из внутренней памяти "
                  "прибора!"});
    EXPECT_TRUE(Stored().empty());
}

TEST_F(DAFO3MUSBTest, PollOverUSB) {
    Memory->SetF32('R', 0, 22.5f);
    // Bit 9 fails the pressure sensor alone: the poll succeeds, index 2 is in error and the
    // temperature at index 0 is not.
    Memory->Set('R', 28, {0x00, 0x02, 0, 0});
    ASSERT_TRUE(Device5->ReadDevice());
    EXPECT_TRUE(Device5->Parameters()[2]->Error);
    EXPECT_FALSE(Device5->Parameters()[0]->Error);
    const auto log = Memory->Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].Transport, "usb");
}

// --- On UDP (loopback) ----------------------------------------------------------------------------

TEST_F(DAFO3MTest, PollOverUDP) {
    auto memory = MakeVarnoModelMemory("ДАФО-3 М 7-Д", "ДАФО-3 М 7-Д 12345678 r1.02");
    memory->SetF32('R', 4, 45.0f);
    memory->SetU16('R', 54, 77);
    // Port 0 asks the system for any free port, so parallel runs do not collide. The real number
    // is known only after Start and is read back through Port() below.
    TVarnoUDPSimulator sim("127.0.0.1", 0);
    sim.AttachMemory(memory);
    ASSERT_TRUE(sim.Start());
    auto udp = std::make_shared<TCommunicationTerminalVarnoUDP>();
    udp->Host = "127.0.0.1";
    udp->Port = sim.Port();
    auto* device = Build("ДАФО-3 М 7-Д", udp);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->ReadDevice());
    EXPECT_DOUBLE_EQ(dynamic_cast<TVarnoDoubleParameter*>(device->Parameters()[1])->Value(), 45.0);
    EXPECT_EQ(dynamic_cast<TVarnoIntegerParameter*>(device->Parameters()[3])->Value(), 77);
    const auto lines = memory->LogLines();
    // The poll makes the same two register reads as on the other transports: the status word, then
    // one 64-byte block that holds both the humidity at 4 and the battery at 54.
    EXPECT_EQ(lines, (std::vector<std::string>{"R:1C(4)", "R:0(64)"}));
    EXPECT_EQ(memory->Log()[0].Transport, "udp");
    sim.Stop();
}

}  // namespace
}  // namespace varno::test
