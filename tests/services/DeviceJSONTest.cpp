// The device documents: member order, conditions, number forms, escaping, stored rows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "acquisition/DeviceDatabaseUnit.h"
#include "model/DeviceJSONUnit.h"
#include "tests/services/ServicesTestSupport.h"

namespace varno::test {
namespace {

// Checks the text that FullJSON, StructureJSON, ValuesJSON and StatisticJSON give for one small
// device against expected strings. The fixture builds that device anew for each test, and the test
// changes its fields or plays a poll before serializing it. An id in the documents is the first 32
// bits of the object's GUID in decimal, so F0000001 becomes 4026531841 and 00000002 becomes 2. A
// derived fixture adds the database for stored rows, and two tests drive the text writer without a
// device.
class DeviceJSONTest : public TServicesTest {
protected:
    void SetUp() override {
        TServicesTest::SetUp();
        // The quotes and the slash in the name make every device document exercise escaping, and
        // the leading zeros of the number survive only because it is written as a string.
        FDevice = AddDevice("{F0000001-0000-4000-8000-000000000001}", "Прибор \"A\"/1", "00012345");
        FChannel = FDevice->AddChannel("Канал", StringToGUID("{00000001-0000-4000-8000-000000000000}"));
        FDouble = FDevice->AddDouble(FChannel, "Температура", 2, StringToGUID("{00000002-0000-4000-8000-000000000000}"));
        FDouble->Symbol = "T";
        FDouble->Units = "°C";
        FInteger = FDevice->AddInteger(FChannel, "Счёт", StringToGUID("{00000003-0000-4000-8000-000000000000}"));
        FDevice->AddChannel("Пустой", StringToGUID("{00000004-0000-4000-8000-000000000000}"));
    }

    // None of these pointers owns anything: GDevices owns the device, the device its channels and
    // a channel its parameters, so they dangle once the base TearDown resets the list.
    TServedDevice* FDevice = nullptr;
    TChannel* FChannel = nullptr;
    TMeasuredDoubleParameter* FDouble = nullptr;
    TMeasuredIntegerParameter* FInteger = nullptr;
};

// The tail shared by the full and structure documents while no parameter has a value. Its last
// brace closes the root object, so a test puts only the opening brace and the device's own members
// in front.
const char* const CStructureChannels =
    "\"channels\":[{\"id\":1,\"name\":\"Канал\",\"parameters\":["
    "{\"id\":2,\"type\":\"double\",\"name\":\"Температура\",\"symbol\":\"T\",\"units\":\"°C\",\"description\":\"\","
    "\"decimal\":2},"
    "{\"id\":3,\"type\":\"integer\",\"name\":\"Счёт\",\"symbol\":\"\",\"units\":\"\",\"description\":\"\"}]},"
    "{\"id\":4,\"name\":\"Пустой\",\"parameters\":[]}]}";

TEST_F(DeviceJSONTest, BeforeTheFirstPollTheDocumentsCarryNoTimeAndNoValues) {
    EXPECT_EQ(FullJSON(*FDevice),
              std::string("{\"id\":4026531841,\"name\":\"Прибор \\\"A\\\"\\/1\",\"techNumber\":\"00012345\","
                          "\"stopped\":true,") +
                  CStructureChannels);
    EXPECT_EQ(StructureJSON(*FDevice),
              std::string("{\"id\":4026531841,\"name\":\"Прибор \\\"A\\\"\\/1\",\"techNumber\":\"00012345\",") +
                  CStructureChannels);
    EXPECT_EQ(ValuesJSON(*FDevice),
              "{\"id\":4026531841,\"stopped\":true,\"channels\":[{\"id\":1,\"parameters\":[{\"id\":2},{\"id\":3}]},"
              "{\"id\":4,\"parameters\":[]}]}");
}

TEST_F(DeviceJSONTest, APolledDeviceCarriesItsTimeAndValues) {
    FDevice->Polled = true;
    FDevice->Poll(1700000000000);
    FDouble->Value = 21.5;
    FInteger->Value = -7;
    EXPECT_EQ(ValuesJSON(*FDevice),
              "{\"id\":4026531841,\"timestamp\":1700000000000,\"channels\":[{\"id\":1,\"parameters\":["
              "{\"id\":2,\"value\":21.5},{\"id\":3,\"value\":-7}]},{\"id\":4,\"parameters\":[]}]}");
    const std::string full = FullJSON(*FDevice);
    // The three members are searched for as one run, which also proves that "stopped" is gone once
    // the exchange is up.
    EXPECT_NE(full.find("\"techNumber\":\"00012345\",\"timestamp\":1700000000000,\"channels\""), std::string::npos)
        << full;
    // The closing brace in the pattern pins the value as the last member of its parameter.
    EXPECT_NE(full.find("\"decimal\":2,\"value\":21.5}"), std::string::npos) << full;
    EXPECT_NE(full.find("\"description\":\"\",\"value\":-7}"), std::string::npos) << full;
    EXPECT_TRUE(nlohmann::json::accept(full));
}

TEST_F(DeviceJSONTest, StateFlagsAndTextsFollowTheirConditions) {
    // Polled stays false here, yet the expected text has no "stopped": an inactive device reports
    // only "inactive".
    FDevice->Active = false;
    FDevice->Poll(1000);
    FDevice->Error = true;
    FDevice->ErrorString = "нет связи";
    FDevice->WarningString = "w";
    FChannel->Dormant = true;
    FChannel->WarningString = "c";
    FDouble->Active = false;
    FInteger->Error = true;
    FInteger->ErrorString = "e";
    EXPECT_EQ(ValuesJSON(*FDevice),
              "{\"id\":4026531841,\"inactive\":true,\"timestamp\":1000,\"error\":true,\"errorString\":\"нет связи\","
              "\"warningString\":\"w\",\"channels\":[{\"id\":1,\"dormant\":true,\"warningString\":\"c\",\"parameters\":["
              "{\"id\":2,\"inactive\":true},{\"id\":3,\"error\":true,\"errorString\":\"e\"}]},"
              "{\"id\":4,\"parameters\":[]}]}");
}

TEST_F(DeviceJSONTest, TheWindowThatHoldsTheDeviceIsNamed) {
    TDevicesTreeFrame* window = AddWindow("Цех/1");
    // The window's id follows the same rule as the others: 0xABCDEF01 is 2882400001.
    window->SetGUID(StringToGUID("{ABCDEF01-0000-4000-8000-000000000000}"));
    window->Attach(FDevice);
    const std::string full = FullJSON(*FDevice);
    EXPECT_NE(full.find("\"techNumber\":\"00012345\",\"devicesTreeName\":\"Цех\\/1\",\"devicesTreeID\":2882400001,"
                        "\"stopped\":true"),
              std::string::npos)
        << full;
    EXPECT_EQ(StructureJSON(*FDevice).find("devicesTree"), std::string::npos);
}

// An empty Text means that no "value" member is expected at all.
struct TDoubleCase {
    double Value;
    const char* Text;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TDoubleCase; failures then show the text instead of raw bytes.
void PrintTo(const TDoubleCase& c, std::ostream* os) { *os << c.Text; }

class DeviceJSONDoubleTest : public DeviceJSONTest, public ::testing::WithParamInterface<TDoubleCase> {};

TEST_P(DeviceJSONDoubleTest, DoublesAreWrittenInTheGeneralForm) {
    // Poll sets only the times and leaves Polled false, so these values are written although the
    // exchange is not up.
    FDevice->Poll(1);
    FDouble->Value = GetParam().Value;
    const std::string values = ValuesJSON(*FDevice);
    // Gives {"id":2,"value":23.4} for 23.4 and {"id":2} for an empty Text. The closing brace keeps
    // 0.3 from matching a longer 0.30000000000000004.
    const std::string expected = std::string("{\"id\":2") + (*GetParam().Text ? ",\"value\":" : "") + GetParam().Text + "}";
    EXPECT_NE(values.find(expected), std::string::npos) << values;
    EXPECT_TRUE(nlohmann::json::accept(values)) << values;
}

// The sum 0.1 + 0.2 is not exactly 0.3 as a double, so that case fails if all 17 significant
// digits are written. Cases are named by index because test names allow no dots or minus signs.
INSTANTIATE_TEST_SUITE_P(Table, DeviceJSONDoubleTest,
                         ::testing::Values(TDoubleCase{23.4, "23.4"}, TDoubleCase{-0.5, "-0.5"},
                                           TDoubleCase{1E-5, "1E-5"}, TDoubleCase{100, "100"},
                                           TDoubleCase{0.1 + 0.2, "0.3"}, TDoubleCase{1.5E20, "1.5E20"},
                                           // Not a number has no JSON form: the value is left out.
                                           TDoubleCase{std::numeric_limits<double>::quiet_NaN(), ""},
                                           TDoubleCase{std::numeric_limits<double>::infinity(), ""}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(JSONTextWriterTest, EscapesAsTheDocumentsRequire) {
    std::string out;
    TJSONTextWriter::AppendEscaped(out, std::string("a\"b\\c/d\b\t\n\f\r\x01\x1F") + "ё€😀");
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\/d\\b\\t\\n\\f\\r\\u0001\\u001fё€😀\"");
    // AppendEscaped adds to what the string already holds, quotes included, so the first result
    // has to go.
    out.clear();
    // Malformed UTF-8 (a lone continuation byte, a cut sequence, an overlong form) stays valid.
    TJSONTextWriter::AppendEscaped(out, "x\x80y\xD0" "z\xC0\xAF");
    // EF BF BD is U+FFFD. The lone 80 and the cut D0 give one each and the z after D0 is kept,
    // while C0 AF gives two, one for each byte.
    EXPECT_EQ(out, "\"x\xEF\xBF\xBDy\xEF\xBF\xBDz\xEF\xBF\xBD\xEF\xBF\xBD\"");
    EXPECT_TRUE(nlohmann::json::accept(out));
}

TEST(JSONTextWriterTest, SeparatesMembersAndElements) {
    TJSONTextWriter w;
    w.BeginObject().Key("a").BeginArray().Integer(1).Unsigned(2).BeginObject().EndObject().EndArray();
    // A false flag and an empty string write neither a member nor a comma, whereas Boolean writes
    // its false.
    w.TrueFlag("no", false).TrueFlag("yes", true).NonEmptyString("empty", "").Key("b").Boolean(false).EndObject();
    EXPECT_EQ(w.Text(), "{\"a\":[1,2,{}],\"yes\":true,\"b\":false}");
}

// Adds an open database to the device. The base SetUp runs first, so the parameters already exist
// when the database is initialized, and a failed connection stops the test before its body uses
// the store.
class StatisticJSONTest : public DeviceJSONTest {
protected:
    void SetUp() override {
        DeviceJSONTest::SetUp();
        FDevice->InitializeDatabase();
        ASSERT_TRUE(FDevice->Store().Connected());
    }
};

TEST_F(StatisticJSONTest, RowsCarryDoublesAsTextAndIntegersAsNumbers) {
    // The later row is written first, so the expected ascending order cannot come from the order
    // of insertion.
    FDevice->Store().WriteToDatabaseDownload(
        2000, {{FDouble->MeasureFieldName(), "21.5"}, {FInteger->MeasureFieldName(), "4"}}, 1);
    // The double's field is not given here, which leaves it NULL in this row.
    FDevice->Store().WriteToDatabaseDownload(1000, {{FInteger->MeasureFieldName(), "-3"}}, 1);
    auto query = FDevice->Store().QueryStatistic(FDevice->Parameters(), 0, 5000, false, false, true, false);
    // Reads the query through to its end, as the Eof check below confirms. The stored 21.5 comes
    // back as "21.50" because the parameter has two decimals.
    const std::vector<std::string> rows = StatisticJSON(*FDevice, *query);
    EXPECT_EQ(rows, (std::vector<std::string>{
                        // A NULL stored value gives an element without "value".
                        "{\"timestamp\":1000,\"parameters\":[{\"id\":2},{\"id\":3,\"value\":-3}]}",
                        "{\"timestamp\":2000,\"parameters\":[{\"id\":2,\"value\":\"21.50\"},{\"id\":3,\"value\":4}]}"}));
    EXPECT_TRUE(query->Eof());
}

// No rows means an empty vector, not a document with an empty list.
TEST_F(StatisticJSONTest, AQueryWithoutRowsGivesNoDocument) {
    auto query = FDevice->Store().QueryStatistic(FDevice->Parameters(), 0, 5000, false, false, true, false);
    EXPECT_TRUE(StatisticJSON(*FDevice, *query).empty());
}

}  // namespace
}  // namespace varno::test
