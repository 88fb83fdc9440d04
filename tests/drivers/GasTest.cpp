// The gas analysers' identities and model rows, the two registration lists, and their archive
// parses on byte tables: the RUV-9 stream (widths, divisors, tags, cut items, bad dates, a
// device without gases), the P-U records and the LED portables' records.
#include <gtest/gtest.h>

#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/gas/DevicePortableGasanalyzerLEDUnit.h"
#include "drivers/gas/DeviceRUV9PDVUnit.h"
#include "drivers/gas/DeviceRUV9PKVUnit.h"
#include "drivers/gas/DeviceRUV9PUUnit.h"
#include "drivers/gas/DeviceRUV9SPUnit.h"
#include "model/CalculatedDoubleParameterUnit.h"
#include "tests/drivers/GasTestSupport.h"

namespace varno::test {
namespace {

// 15.06.2024 12:00:00 local, as the six clock bytes and as seconds since 1970 without zone.
const std::vector<uint8_t> CClock = {0x00, 0x00, 0x0C, 0x0F, 0x06, 0x18};
// Midnight of that day is 1718409600, and 12 * 3600 = 43200 more gives this number. Expected times
// below are written as this plus an offset and go through LocalMs before being compared, so the
// tables themselves carry no zone.
const int64_t CClockSeconds = 1718452800;

// Builds a 16-byte block: 4 for the tag, 6 for the clock, 2 for the period in seconds with the low
// byte first (60 becomes 3C 00) and 4 spare ones. The spare bytes are deliberately not zero, so a
// parser that took them for a record would store visible values.
std::vector<uint8_t> TimeBlock(uint16_t period, const std::vector<uint8_t>& clock = CClock) {
    return Concat({Bytes("TIME"), clock, {uint8_t(period), uint8_t(period >> 8)}, {0xAA, 0xBB, 0xCC, 0xDD}});
}

// The order of steps matters twice: the LED class has to be looked up before the desktop list is
// registered, and the Russian texts have to be compared before UseEnglish switches the language.
TEST_F(LoggerMeterTest, GasIdentitiesAndRows) {
    struct TIdentity {
        TDeviceType Type;
        const char* Identifier;
        std::vector<int32_t> PIDs;
        std::vector<int32_t> Majors;
    };
    // The position in this table is used below: entries 0 to 3 are expected in the service's list,
    // entry 4 is the LED class that joins later. A new RUV-9 model has to go before the last
    // entry, with those indexes adjusted.
    const std::vector<TIdentity> identities = {
        {TDevice::Create<TDeviceRUV9PKV>()->DeviceType(), "{D7A9415F-A0B2-4768-9B95-4A4C6597ED99}", {0x100B}, {2, 3, 4, 5}},
        {TDevice::Create<TDeviceRUV9PDV>()->DeviceType(), "{67FEA118-8DB7-46AB-8BD4-6FCB9620415E}", {0x100A}, {1}},
        {TDevice::Create<TDeviceRUV9SP>()->DeviceType(), "{9E08CC4B-34FD-42C0-9F70-2D592EDF6BC0}", {0x1008}, {1}},
        {TDevice::Create<TDeviceRUV9PU>()->DeviceType(), "{B641E5D1-8794-4274-B98A-91C519311F6F}", {0x1012}, {1}},
        {TDevice::Create<TDevicePortableGasanalyzerLED>()->DeviceType(), "{DCEAFB98-1B05-414D-A1A1-6761FFF24894}", {0x111D}, {2}},
    };
    for (const auto& i : identities) {
        EXPECT_EQ(i.Type.Identifier, StringToGUID(i.Identifier));
        EXPECT_EQ(i.Type.PIDs, i.PIDs);
        EXPECT_EQ(i.Type.MajorVersions, i.Majors);
        EXPECT_EQ(i.Type.CommunicationTerminals, std::vector<std::string>{"TCommunicationTerminalVarnoUSB"});
        EXPECT_FALSE(i.Type.Discontinued);
    }
    // The service's list holds the RUV-9 models; the LED portables only join with the desktop's.
    for (size_t i = 0; i < 4; ++i) EXPECT_NE(FindDeviceClass(identities[i].Type.Identifier), nullptr) << i;
    // Has to stay ahead of RegisterDesktopDriverClasses: after that call the same lookup is
    // expected to find the class, so the null result could no longer be seen.
    EXPECT_EQ(FindDeviceClass(identities[4].Type.Identifier), nullptr);
    RegisterDesktopDriverClasses();
    EXPECT_NE(FindDeviceClass(identities[4].Type.Identifier), nullptr);

    const auto pkv = TDevice::Create<TDeviceRUV9PKV>()->DeviceAliases();
    ASSERT_EQ(pkv.size(), 1u);
    EXPECT_EQ(pkv[0].Category, 8);
    EXPECT_EQ(pkv[0].Name, "РУВ-9 П-К-В");
    EXPECT_EQ(pkv[0].Description, "Газоанализатор РУВ-9, представляющий собой портативный прибор, выполненный в "
                                  "чёрном металлическом корпусе с однострочным жидкокристаллическим индикатором.");
    EXPECT_EQ(TDevice::Create<TDeviceRUV9PDV>()->DeviceAliases()[0].Name, "РУВ-9 П-Д-В");
    const auto sp = TDevice::Create<TDeviceRUV9SP>()->DeviceAliases();
    EXPECT_EQ(sp[0].Description, "Газоанализатор РУВ-9, представляющий собой стационарный прибор в сером "
                                 "пластиковом корпусе с однострочным сегментным светодиодным индикатором.\n"
                                 "Прибор имеет 2 реле.");
    EXPECT_EQ(TDevice::Create<TDeviceRUV9PU>()->DeviceAliases()[0].Name, "РУВ-9 П-У");

    const auto led = TDevice::Create<TDevicePortableGasanalyzerLED>()->DeviceAliases();
    // Name, category and the index of the one feature bit of a row. Row order is part of the
    // check, since callers pick a row by index: row 7 is the В-П model of the GEF-7, which the
    // service test saves by that number.
    const std::vector<std::tuple<std::string, int32_t, size_t>> rows = {
        {"НАФ-7 Н-К-П", 9, 0},  {"НАФ-7 В-К-П", 9, 0}, {"НАФ-7 В-К-П-Д", 9, 0},
        {"НАФ-7 Н-СО-П", 9, 2}, {"НАФ-7 В-СО-П", 9, 2}, {"НАФ-7 В-СО-П-Д", 9, 2},
        {"ГЕФ-7 Н-П", 10, 1},   {"ГЕФ-7 В-П", 10, 1},   {"ГЕФ-7 В-П-Д", 10, 1},
    };
    // Stops the test on a different row count, because the loop below indexes led by the positions
    // of rows.
    ASSERT_EQ(led.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& [name, category, feature] = rows[i];
        EXPECT_EQ(led[i].Name, name);
        EXPECT_EQ(led[i].Category, category);
        // Compares the whole feature set, so a row with a second bit set fails as well as one with
        // the wrong bit.
        EXPECT_EQ(led[i].Features, TDeviceFeatures().set(feature)) << name;
        EXPECT_EQ(led[i].Description, std::string(category == 9 ? "Газоанализатор НАФ-7" : "Газоанализатор ГЕФ-7") +
                                          ", представляющий собой портативный прибор, выполненный в чёрном "
                                          "пластиковом корпусе с однострочным жидкокристаллическим индикатором.");
    }
    // The Russian names are Cyrillic throughout: "СО" is not the Latin "CO".
    EXPECT_EQ(led[3].Name.find("CO"), std::string::npos);

    // The aliases are asked for again after the switch, because the copies taken above keep their
    // Russian texts. Checks of Russian texts cannot be added below this point.
    UseEnglish();
    EXPECT_EQ(TDevice::Create<TDevicePortableGasanalyzerLED>()->DeviceAliases()[3].Name, "NAF-7 N-CO-P");
    EXPECT_EQ(TDevice::Create<TDevicePortableGasanalyzerLED>()->DeviceAliases()[7].Description,
              "Gas analyzer GEF-7, which is a portable device in a black plastic case with a one-line liquid crystal "
              "display.");
    EXPECT_EQ(TDevice::Create<TDeviceRUV9PDV>()->DeviceAliases()[0].Description,
              "Gas analyzer RUV-9, which is a portable device in a black plastic case with a two-line liquid "
              "crystal display.");
    EXPECT_EQ(LoadResString(_RSPressureManual),
              "The pressure sensor is broken or missing, manual pressure value is used");
    EXPECT_EQ(LoadResString(_RSRUV9ParseError), "Statistics parse error!");
    EXPECT_EQ(LoadResString(_RSRUV9PUPressureFailure), "The pressure sensor failed!");
}

// --- RUV-9 stream ---------------------------------------------------------------------------------

struct TStreamCase {
    // Becomes the suffix of the test's name, so GoogleTest needs it unique within the table and
    // made of letters and digits, without spaces.
    std::string Name;
    // A set bit adds a two-byte value to the record, lowest bit first. 0x43 has bits 0, 1 and 6
    // and gives CH4, O2, NO2 in 6 bytes; 0x11 has bits 0 and 4 and gives CH4, NH3 in 4 bytes.
    uint8_t Gases;  // byte I:0x1801: bits 8..15 of the configuration word
    std::vector<uint8_t> Data;
    // Tells whether a time block with its full period was met, not whether rows were stored: a
    // lone block gives true with no rows, records without a block give false.
    bool Result;
    std::vector<std::pair<int64_t, std::vector<double>>> Rows;  // local seconds, values
};

// GoogleTest finds this by argument lookup and prints the case's name in messages instead of a
// dump of the object's bytes. It has to stay in the namespace of TStreamCase to be found.
void PrintTo(const TStreamCase& c, std::ostream* out) {
    *out << c.Name;
}

// Joins the shared fixture with the table. Each case runs as a test of its own with a new fixture
// object.
class RUV9StreamTest : public LoggerMeterTest, public ::testing::WithParamInterface<TStreamCase> {};

// Sets the gases in the instrument's memory, lets the device read them, then parses the case's
// bytes and compares the stored rows with the expected ones. The parse gets its record width from
// that configuration, so the device has to be read first.
TEST_P(RUV9StreamTest, Parse) {
    const TStreamCase& c = GetParam();
    auto terminal = std::make_shared<TMapUSBTerminal>();
    // The gas byte lands at I:0x1801, the second address of the pair. Addresses not set here read
    // as zero from the map.
    terminal->Set('I', 0x1800, {0x00, c.Gases});
    auto* device = Build<TDeviceRUV9PKV>("РУВ-9 П-К-В", terminal);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->ReadDevice());
    std::vector<int32_t> progress;
    EXPECT_EQ(device->ParseStatistic(c.Data, [&](int32_t p) { progress.push_back(p); }), c.Result);
    // Checks the range alone; how often progress is reported and whether it grows are left open.
    for (int32_t p : progress) EXPECT_TRUE(p >= 0 && p <= 100) << p;
    const auto rows = Stored();
    // Must stop the test on a mismatch, since the loop below indexes c.Rows by the position of the
    // stored row.
    ASSERT_EQ(rows.size(), c.Rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].Time, LocalMs(c.Rows[i].first)) << i;
        std::vector<double> values;
        // Values are stored as text. Turning them into numbers makes "21.0" and "21.00" equal,
        // while the exact comparison below still catches a wrong divisor or rounding.
        for (const auto& v : rows[i].Values) values.push_back(std::stod(v));
        EXPECT_EQ(values, c.Rows[i].second) << i;
    }
}

// Signed words, low byte first: 0x012C = 300 gives 3.00 and 0x0834 = 2100 gives 21.0 with divisor
// 100, 0x007B = 123 gives 12.3 with divisor 10.
const std::vector<uint8_t> CRecord436 = {0x2C, 0x01, 0x34, 0x08, 0x7B, 0x00};  // CH4, O2, NO2

// The first Count bytes of a time block.
std::vector<uint8_t> TimeBlockHead(size_t count) {
    // The count may be at most 16, the length of a whole block; a larger one would run past its
    // end.
    const std::vector<uint8_t> block = TimeBlock(60);
    return {block.begin(), block.begin() + std::ptrdiff_t(count)};
}

// A block sets the time of its first record and each further record adds the period. In the third
// case the second block starts at 12:01:00 with period 30, so its records fall at +60 and +90
// whatever the first block's period was. In the first case the second O2 word is 0x0833 = 2099, or
// 20.99, and the stored value is 21.0 after rounding to one decimal. The lone blocks mark the
// boundary: 12 bytes end with the period and count as a block, 11 bytes lose the period's high
// byte and do not.
INSTANTIATE_TEST_SUITE_P(
    Table, RUV9StreamTest,
    ::testing::Values(
        TStreamCase{"TwoRecordsOnePeriodApartAndNothingAfterNEXT", 0x43,
                    Concat({TimeBlock(60), CRecord436, {0x2D, 0x01, 0x33, 0x08, 0x7C, 0x00}, Bytes("NEXT"), CRecord436}),
                    true,
                    {{CClockSeconds, {3.0, 21.0, 12.3}}, {CClockSeconds + 60, {3.01, 21.0, 12.4}}}},
        // Divisor 100 for CH4, 10 for NH3; -5 keeps its sign.
        TStreamCase{"NegativeValuesAndBothDivisors", 0x11, Concat({TimeBlock(10), {0xFB, 0xFF, 0xFB, 0xFF}}), true,
                    {{CClockSeconds, {-0.05, -0.5}}}},
        TStreamCase{"RecordsBeforeTheFirstBlockAreReadPast", 0x01,
                    Concat({{0x10, 0x00, 0x20, 0x00}, TimeBlock(30), {0x30, 0x00}, TimeBlock(30, {0, 1, 0x0C, 0x0F, 0x06, 0x18}),
                            {0x40, 0x00}, {0x50, 0x00}}),
                    true,
                    {{CClockSeconds, {0.48}}, {CClockSeconds + 60, {0.64}}, {CClockSeconds + 90, {0.8}}}},
        TStreamCase{"NoTimeBlockNoRows", 0x43, Concat({CRecord436, CRecord436, Bytes("NEXT")}), false, {}},
        TStreamCase{"CutRecordEndsTheParseRowsStay", 0x43, Concat({TimeBlock(60), CRecord436, {0x01, 0x02, 0x03}}), true,
                    {{CClockSeconds, {3.0, 21.0, 12.3}}}},
        TStreamCase{"CutTagAtTheEnd", 0x43, Concat({TimeBlock(60), CRecord436, Bytes("NEX")}), true,
                    {{CClockSeconds, {3.0, 21.0, 12.3}}}},
        TStreamCase{"CutTimeBlockAtTheEnd", 0x43, Concat({TimeBlock(60), CRecord436, Bytes("TIME"), {0, 0, 0x0C}}), true,
                    {{CClockSeconds, {3.0, 21.0, 12.3}}}},
        TStreamCase{"NoGasesStillEnds", 0x00,
                    Concat({TimeBlock(60), {1, 2, 3}, TimeBlock(60), Bytes("NEXT"), {9, 9}}), true, {}},
        TStreamCase{"NoGasesWithoutEndMarker", 0x00, Concat({TimeBlock(60), {1, 2, 3, 4, 5}}), true, {}},
        // A block's time and period without its spare bytes still make a block met.
        TStreamCase{"TimeBlockAloneOf12Bytes", 0x43, TimeBlockHead(12), true, {}},
        TStreamCase{"TimeBlockAloneOf15Bytes", 0x43, TimeBlockHead(15), true, {}},
        TStreamCase{"TimeBlockAloneOf16Bytes", 0x43, TimeBlockHead(16), true, {}},
        TStreamCase{"TimeBlockWithoutItsPeriod", 0x43, TimeBlockHead(11), false, {}},
        TStreamCase{"EmptyData", 0x43, {}, false, {}}),
    [](const ::testing::TestParamInfo<TStreamCase>& info) { return info.param.Name; });

// A block with an impossible clock ends the parse with an exception, unlike cut data, which ends
// it with a plain result.
TEST_F(LoggerMeterTest, RUV9StreamInvalidDateRaises) {
    auto terminal = std::make_shared<TMapUSBTerminal>();
    terminal->Set('I', 0x1800, {0x00, 0x01});
    auto* device = Build<TDeviceRUV9PDV>("РУВ-9 П-Д-В", terminal);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->ReadDevice());
    // Clock bytes run second, minute, hour, day, month, year. The entries break one rule each: 29
    // February 2023, hour 24, second 60, day 0 and month 13.
    for (const std::vector<uint8_t>& clock : std::vector<std::vector<uint8_t>>{
             {0, 0, 12, 29, 2, 23}, {0, 0, 24, 1, 1, 24}, {60, 0, 0, 1, 1, 24}, {0, 0, 0, 0, 1, 24}, {0, 0, 0, 1, 13, 24}}) {
        // With the single gas set above, {1, 0} is one whole record, so the clock is the only
        // thing wrong with the stream.
        const auto data = Concat({TimeBlock(60, clock), {1, 0}, Bytes("NEXT")});
        try {
            device->ParseStatistic(data, nullptr);
            // Reached when the parse returns normally. It records the failure without leaving the
            // loop, so the remaining clocks are still tried.
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Ошибка распознавания статистики!");
        }
    }
    // 29 February of a leap year is a date.
    EXPECT_TRUE(device->ParseStatistic(Concat({TimeBlock(60, {0, 0, 12, 29, 2, 24}), {1, 0}}), nullptr));
}

// --- RUV-9 P-U ----------------------------------------------------------------------------------

TEST_F(LoggerMeterTest, RUV9PUNitrogenFormulaFollowsTheBuiltValues) {
    // Bit 0 of the configuration gives O2 at 32, bits 1 and 2 give CO2 at 36 and 40, bit 3 gives
    // calculated nitrogen. Nitrogen is 100 less the values built: 0xD = 1101 has O2 and the second
    // CO2, hence 100-X0-X1 with sources 32 and 40. With 0x8 nothing is measured and the formula is
    // the bare 100.
    struct TCase {
        uint32_t Configuration;
        std::vector<std::string> Parameters;  // symbol@address, N2 last without an address
        std::string Formula;
        std::vector<int32_t> Sources;  // addresses of X0, X1
    };
    // The parameter lists leave nitrogen out; it is checked apart, as the last of the device's
    // parameters. An empty formula means that no nitrogen is expected.
    const std::vector<TCase> cases = {
        {0x9, {"O₂@32"}, "100-X0", {32}},
        {0xA, {"CO₂@36"}, "100-X0", {36}},
        {0x8, {}, "100", {}},
        {0xB, {"O₂@32", "CO₂@36"}, "100-X0-X1", {32, 36}},
        {0xD, {"O₂@32", "CO₂@40"}, "100-X0-X1", {32, 40}},
        {0x7, {"O₂@32", "CO₂@36", "CO₂@40"}, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Configuration);
        auto terminal = std::make_shared<TMapUSBTerminal>();
        terminal->Set('I', 0xB0, U32Bytes(c.Configuration));
        terminal->Set('I', 0x100, {0x02, 0x01});
        auto* device = Build<TDeviceRUV9PU>("РУВ-9 П-У", terminal);
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(device->ReadDevice());
        EXPECT_EQ(ParameterNames(), c.Parameters);
        // For 0x7 the last parameter is a measured one, so the cast gives null, which is the
        // expected outcome there.
        auto* nitrogen = dynamic_cast<TCalculatedDoubleParameter*>(device->Parameters().back());
        if (c.Formula.empty()) {
            EXPECT_EQ(nitrogen, nullptr);
            // Leaves before the checks below, which need a nitrogen parameter.
            continue;
        }
        ASSERT_NE(nitrogen, nullptr);
        EXPECT_EQ(nitrogen->Formula, c.Formula);
        EXPECT_EQ(nitrogen->Decimal, 2);
        EXPECT_EQ(nitrogen->Name, "Азот");
        ASSERT_EQ(nitrogen->Variables.size(), c.Sources.size());
        // Variables are tied to their sources by GUID and in order, so X0 has to be the parameter
        // at the first listed address and X1 the one at the second.
        for (size_t i = 0; i < c.Sources.size(); ++i)
            EXPECT_EQ(nitrogen->Variables[i].second, FindDoubleParameterByAddress(*device, c.Sources[i])->GUID());
    }
}

// Goes through values of the status byte at R:92 and expects the text of the lowest set bit that
// has one. 0x03 has bits 0 and 1 and reports bit 0; 0x44 has bits 2 and 6 and reports bit 2. 0x38
// has bits 3 to 5, which carry no text, so the value stays without an error.
TEST_F(LoggerMeterTest, RUV9PUValueStatusBytesFirstBitDecides) {
    auto terminal = std::make_shared<TMapUSBTerminal>();
    terminal->Set('I', 0xB0, U32Bytes(0x1));
    terminal->Set('I', 0x100, {0x01, 0x03});
    auto* device = Build<TDeviceRUV9PU>("РУВ-9 П-У", terminal);
    ASSERT_NE(device, nullptr);
    const std::vector<std::pair<uint8_t, std::string>> cases = {
        {0x01, "Ошибка связи с преобразователем!"},  {0x03, "Ошибка связи с преобразователем!"},
        {0x02, "Пренижен допустимый диапазон измерений!"}, {0x44, "Превышен допустимый диапазон измерений!"},
        {0x40, "Ошибка пересчёта!"},                {0x80, "Ошибка пересчёта!"},
        {0x38, ""},
    };
    terminal->Set('R', 32, F32Bytes(20.9f));
    for (const auto& [status, text] : cases) {
        terminal->Set('R', 92, {status});
        // The list may still be empty before the first reading, hence the null check.
        auto* oxygen = device->Parameters().empty() ? nullptr : device->Parameters()[0];
        if (oxygen) {
            // Clears what the previous status left, so the outcome belongs to this reading.
            // Otherwise the last case, which expects no error, could be looking at the text of
            // 0x80.
            oxygen->Error = false;
            oxygen->ErrorString.clear();
        }
        ASSERT_TRUE(device->ReadDevice());
        // Fetched again because the reading may have created the parameters; in the first pass the
        // pointer above can be null.
        oxygen = device->Parameters()[0];
        EXPECT_EQ(oxygen->ErrorString, text) << int(status);
        EXPECT_EQ(oxygen->Error, !text.empty());
    }
}

// A record is 16 bytes: the time in seconds and three floats. One whose time is 0xFFFFFFFF is
// passed over without ending the parse, and the 8 bytes at the end are too few for a record.
TEST_F(LoggerMeterTest, RUV9PURecordsParse) {
    auto terminal = std::make_shared<TMapUSBTerminal>();
    terminal->Set('I', 0xB0, U32Bytes(0x5));  // O2 and the second CO2 only
    terminal->Set('I', 0x100, {0x01, 0x02});
    auto* device = Build<TDeviceRUV9PU>("РУВ-9 П-У", terminal);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->ReadDevice());
    const auto data = Concat({U32Bytes(uint32_t(CClockSeconds)), F32Bytes(20.5f), F32Bytes(1.25f), F32Bytes(9.0f),
                              U32Bytes(0xFFFFFFFF), F32Bytes(1.0f), F32Bytes(1.0f), F32Bytes(1.0f),
                              U32Bytes(uint32_t(CClockSeconds + 60)), F32Bytes(20.0f), F32Bytes(1.5f), F32Bytes(9.0f),
                              {1, 2, 3, 4, 5, 6, 7, 8}});
    std::vector<int32_t> progress;
    EXPECT_TRUE(device->ParseStatistic(data, [&](int32_t p) { progress.push_back(p); }));
    // Three calls for three whole records: the one that is not stored counts too, the cut tail
    // does not.
    EXPECT_EQ(progress.size(), 3u);
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Time, LocalMs(CClockSeconds));
    // The record's CO2 goes to the R:40 parameter when there is none at R:36.
    EXPECT_EQ(rows[0].Values[0], "20.5");
    // Configuration 0x5 has bits 0 and 2, so the second column is the CO2 at R:40, and it receives
    // the record's second float.
    EXPECT_EQ(rows[0].Values[1], "1.25");
    EXPECT_EQ(rows[1].Time, LocalMs(CClockSeconds + 60));
}

// The fill count at I:0xDC decides how much is downloaded, with 30000 bytes as the limit, which is
// 1875 records of 16 bytes.
TEST_F(LoggerMeterTest, RUV9PUFillCountBeyondTheMemoryIsCut) {
    auto terminal = std::make_shared<TMapUSBTerminal>();
    terminal->Set('I', 0xB0, U32Bytes(0x1));
    auto* device = Build<TDeviceRUV9PU>("РУВ-9 П-У", terminal);
    ASSERT_NE(device, nullptr);
    // Far above the limit: taken as it stands, this count would ask for nearly 4 GB.
    terminal->Set('I', 0xDC, U32Bytes(0xFFFFFFF0));
    std::vector<uint8_t> data;
    ASSERT_TRUE(device->DownloadStatistic(data, false, nullptr));
    EXPECT_EQ(data.size(), 30000u);
    terminal->Set('I', 0xDC, U32Bytes(16));
    // Drops the transfers of the first download, because the whole log is compared next.
    terminal->Log.clear();
    ASSERT_TRUE(device->DownloadStatistic(data, false, nullptr));
    // Fixes the order too: configuration, then the fill count, then exactly the 16 bytes counted.
    // The buffer of the first download is passed in again.
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"I:B0(4)", "I:DC(4)", "F:0(16)"}));
}

// --- LED portables -------------------------------------------------------------------------------

TEST_F(LoggerMeterTest, LEDPortableRecordsParse) {
    // The LED class is not in the service's list, so it is registered before a device is built.
    RegisterDesktopDriverClasses();
    auto terminal = std::make_shared<TMapUSBTerminal>();
    auto* device = Build<TDevicePortableGasanalyzerLED>("НАФ-7 Н-СО-П", terminal);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(ParameterNames(), std::vector<std::string>{"CO@12"});
    // A record is 8 bytes: the time in seconds and one float.
    const auto record = [](uint32_t time, float value) { return Concat({U32Bytes(time), F32Bytes(value)}); };
    struct TCase {
        std::vector<uint8_t> Data;
        bool Result;
        size_t Rows;
    };
    // Rows is the running total in the database, since the cases share one device: 2, then 3, and
    // still 3 after the two that store nothing. Their order therefore matters. Time 0 marks a
    // cleared record, and a result of false means that no record was stored, as with 7 bytes, one
    // short of a record.
    const std::vector<TCase> cases = {
        {Concat({record(uint32_t(CClockSeconds), 12), record(uint32_t(CClockSeconds + 60), 13), {1, 2, 3, 4}}), true, 2},
        {Concat({record(uint32_t(CClockSeconds + 120), 14), record(0, 0)}), true, 3},  // a cleared record last
        {Concat({record(0, 0), record(0, 0)}), false, 3},
        {{1, 2, 3, 4, 5, 6, 7}, false, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(device->ParseStatistic(c.Data, nullptr), c.Result);
        EXPECT_EQ(Stored().size(), c.Rows);
    }
    // The rows of the first case are still in place after the later parses, with the value kept to
    // one decimal.
    EXPECT_EQ(Stored()[0].Values, std::vector<std::string>{"12.0"});

    // Without its parameter the parse finds nothing to store.
    device->Channels[0]->Parameters.clear();
    // The same kind of record was stored above; here its value has no parameter to go to. Comes
    // last because the device has lost its parameter by now.
    EXPECT_FALSE(device->ParseStatistic(record(uint32_t(CClockSeconds), 1), nullptr));
}

// Faults differ in weight: a broken pressure sensor gives a warning, a broken gas sensor an error
// on its own parameter, and the reading succeeds with both. A broken information memory makes the
// reading itself fail.
TEST_F(LoggerMeterTest, LEDPortableStatusAndDownloadCount) {
    RegisterDesktopDriverClasses();
    auto terminal = std::make_shared<TMapUSBTerminal>();
    auto* device = Build<TDevicePortableGasanalyzerLED>("НАФ-7 Н-К-П", terminal);
    ASSERT_NE(device, nullptr);
    terminal->Set('R', 4, F32Bytes(20.9f));
    terminal->Set('R', 78, {0x02, 0x02});  // pressure and the O2 sensor
    ASSERT_TRUE(device->ReadDevice());
    EXPECT_EQ(device->WarningString, "Сенсор давления неисправен или отсутствует, используется ручное значение");
    EXPECT_EQ(device->Parameters()[0]->ErrorString, "Сенсор неисправен!");
    terminal->Set('R', 78, {0x21, 0x00});
    // Emptied by hand so that the check below shows the failed reading added no warning.
    device->WarningString.clear();
    EXPECT_FALSE(device->ReadDevice());
    EXPECT_EQ(device->ErrorString, "Информационная память неисправна!");
    EXPECT_EQ(device->WarningString, "");

    // Battery and clock bits do not make the count the whole memory.
    terminal->Set('R', 76, {0x20, 0x03});
    // The count set at R:76 is 20 03, low byte first: 0x0320 = 800 bytes. The status bits set here
    // must leave it in force.
    terminal->Set('R', 78, {0x24, 0x00});
    // The size of the whole memory, 65536 bytes, well apart from the 800 in use, so the size of
    // the result shows which of the two was taken.
    terminal->Set('R', 92, U32Bytes(0x10000));
    terminal->Log.clear();
    std::vector<uint8_t> data;
    ASSERT_TRUE(device->DownloadStatistic(data, false, nullptr));
    EXPECT_EQ(data.size(), 800u);
    // R:4E is the status at 78 and R:4C the count at 76. The data follows in blocks of 128: six
    // make 768 = 0x300, and the remaining 32 are read from there.
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"R:4E(2)", "R:4C(2)", "F:0(128)", "F:80(128)", "F:100(128)",
                                                       "F:180(128)", "F:200(128)", "F:280(128)", "F:300(32)"}));
    // Without this, Log[1] below would still be the count read by the first download.
    terminal->Log.clear();
    ASSERT_TRUE(device->DownloadStatistic(data, true, nullptr));
    EXPECT_EQ(data.size(), 0x10000u);
    // When the whole memory is asked for, the second transfer is the size at 92 = 0x5C in place of
    // the count at R:4C.
    EXPECT_EQ(terminal->Log[1], "R:5C(4)");
}

}  // namespace
}  // namespace varno::test
