// The N and N-I transducers: every model row with its features and description, the parameters
// each row builds, the status bits of the poll, and the service polling them over a pty.
#include <gtest/gtest.h>

#include "drivers/transducers/DeviceThermohygrometerNIUnit.h"
#include "drivers/transducers/DeviceThermohygrometerNUnit.h"
#include "tests/drivers/HandheldTransducerTestSupport.h"

namespace varno::test {
namespace {

// Walks the bits from lowest to highest and joins the indexes of the set ones with commas, so bits
// 0 and 2 give "0,2" and an empty set gives "". Rows can then be compared as plain text.
std::string FeatureList(const TDeviceFeatures& features) {
    std::string out;
    for (size_t i = 0; i < features.size(); ++i)
        if (features.test(i)) out += (out.empty() ? "" : ",") + std::to_string(i);
    return out;
}

using TransducerTest = HandheldTransducerTest;

TEST_F(TransducerTest, RowsAndFeatures) {
    std::vector<std::string> rows;
    for (const auto& alias : TDevice::Create<TDeviceThermohygrometerN>()->DeviceAliases())
        rows.push_back(alias.Name + " " + std::to_string(alias.Category) + " " + FeatureList(alias.Features));
    for (const auto& alias : TDevice::Create<TDeviceThermohygrometerNI>()->DeviceAliases())
        rows.push_back(alias.Name + " " + std::to_string(alias.Category) + " " + FeatureList(alias.Features));
    // Each string is name, category, then feature bits: "ВАРНИК-П-Д 13 3" is category 13 with bit
    // 3 alone. The comparison also fixes the row order, 13 N rows followed by 3 N-I rows, which
    // the indexes used below rely on.
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "ДАФО-3 Н-01 2 0,1", "ДАФО-3 Н-02 2 0,1", "ДАФО-3 Н-03 2 0,1", "ДАФО-3 Н-04 2 0,1",
                        "ДАФО-3 Н-05 2 0,1", "ДАФО-3 Н-06 2 0,1", "ДАФО-3 Н-14 2 0,1", "ЛУФ-5 Н 1 0,2",
                        "ЛУФ-5 Н-В 1 0,2", "ВАРНИК-П-Т 13 0", "ВАРНИК-П-Т-В 13 0,1", "ВАРНИК-П-Т-В-Д 13 0,1,3",
                        "ВАРНИК-П-Д 13 3", "ДАФО-3 Н-И 2 0", "ЛУФ-5 Н-И 1 1", "ЛУФ-5 Н-В-И 1 1"}));
    const auto n = TDevice::Create<TDeviceThermohygrometerN>()->DeviceAliases();
    EXPECT_EQ(n[6].Description,
              "Термогигрометр ДАФО-3, представляющий собой портативный прибор без индикатора.\n"
              "Прибор выполнен в светлом металлическом корпусе или в чёрном пластиковом корпусе.\n"
              "Корпус прибора имеет пылевлагозащиту (IP54)");
    // Row 8 is "ЛУФ-5 Н-В". Taking the text after the last newline checks only the closing line of
    // its description.
    EXPECT_EQ(n[8].Description.substr(n[8].Description.rfind('\n') + 1), "Взрывозащищённое исполнение.");
    const TDeviceType tn = TDevice::Create<TDeviceThermohygrometerN>()->DeviceType();
    const TDeviceType tni = TDevice::Create<TDeviceThermohygrometerNI>()->DeviceType();
    EXPECT_EQ(tn.MajorVersions, std::vector<int32_t>{2});
    EXPECT_EQ(tni.MajorVersions, std::vector<int32_t>{1});
    EXPECT_EQ(tn.CommunicationTerminals, std::vector<std::string>{"TCommunicationTerminalVarnoCOM"});
    // The aliases are fetched again after the switch, and the same positions must now give English
    // names: 12 is the last N row, 2 the last N-I row.
    UseEnglish();
    EXPECT_EQ(TDevice::Create<TDeviceThermohygrometerN>()->DeviceAliases()[12].Name, "VARNIK-P-D");
    EXPECT_EQ(TDevice::Create<TDeviceThermohygrometerNI>()->DeviceAliases()[2].Name, "LUF-5 N-V-I");
}

TEST_F(TransducerTest, EachRowBuildsItsValues) {
    // Addresses are listed in parameter order, so a reordering fails as well as a wrong address.
    const std::vector<std::pair<std::string, std::vector<int32_t>>> cases = {
        {"ВАРНИК-П-Д", {30}}, {"ВАРНИК-П-Т-В-Д", {0, 4, 30}}, {"ЛУФ-5 Н", {0, 4}}, {"ЛУФ-5 Н-И", {0, 4}}};
    for (const auto& [row, addresses] : cases) {
        ASSERT_NE(Build<TVarnoDevice>(row, std::make_shared<TMapCOMTerminal>()), nullptr);
        std::vector<int32_t> built;
        for (auto* p : Device->Parameters()) built.push_back(dynamic_cast<TVarnoParameter*>(p)->Address);
        EXPECT_EQ(built, addresses) << row;
        // Either no menu or an empty one passes; the null test has to come first.
        EXPECT_TRUE(Device->DeviceControlPopupMenu == nullptr || Device->DeviceControlPopupMenu->Items.empty())
            << "no archive, period or clock items";
    }
    // The LUF-5 N's second value is the dew point.
    ASSERT_NE(Build<TVarnoDevice>("ЛУФ-5 Н", std::make_shared<TMapCOMTerminal>()), nullptr);
    EXPECT_EQ(Device->Parameters()[1]->Description, "точка росы");
}

TEST_F(TransducerTest, NStatusBitsFailParametersNeverTheDevice) {
    auto terminal = std::make_shared<TMapCOMTerminal>();
    ASSERT_NE(Build<TVarnoDevice>("ВАРНИК-П-Т-В-Д", terminal), nullptr);
    terminal->Set('R', 0, Concat({F32Bytes(21.0f), F32Bytes(40.0f)}));
    terminal->Set('R', 30, F32Bytes(745.0f));
    ASSERT_TRUE(Device->ReadDevice());
    // The log gives the address in hex and the length in decimal. The first read takes the floats
    // at 0 and 4; the second starts at 0x14 = 20 and its 14 bytes run to 33, covering the status
    // at 20 and the float at 30.
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"R:0(8)", "R:14(14)"}));
    EXPECT_EQ(DoubleValue(Device->Parameters()[2]), 745);

    // Every status bit is set while the stored floats stay valid, so the errors below can come
    // only from the status word.
    terminal->Set('R', 20, {0xFF, 0xFF});
    EXPECT_TRUE(Device->ReadDevice());
    EXPECT_FALSE(Device->Error);
    EXPECT_EQ(Device->ErrorString, "");
    for (auto* p : Device->Parameters()) {
        EXPECT_TRUE(p->Error);
        EXPECT_EQ(p->ErrorString, "Сенсор неисправен!");
    }
}

TEST_F(TransducerTest, NIStatusBits) {
    struct TCase {
        uint16_t Status;
        bool Result;
        const char* Error;
        const char* Temperature;
        const char* Second;
    };
    const std::string range = "Значение вне допустимого диапазона!";
    // Bit 6 concerns the second value and bit 7 the temperature. Alone, each reports a faulty
    // sensor; with bit 4 or bit 5 respectively, the message becomes out of range. In 0x00F1 bit 0
    // is set too, and the whole read fails with a device error.
    for (const TCase& c : {TCase{0x0050, true, "", "", "Значение вне допустимого диапазона!"},
                           TCase{0x0040, true, "", "", "Сенсор неисправен!"},
                           TCase{0x00A0, true, "", "Значение вне допустимого диапазона!", ""},
                           TCase{0x0080, true, "", "Сенсор неисправен!", ""},
                           TCase{0x00F1, false, "Информационная память неисправна!", "", ""}}) {
        SCOPED_TRACE(c.Status);
        // A new terminal for each case keeps the log down to that case's single read.
        auto terminal = std::make_shared<TMapCOMTerminal>();
        ASSERT_NE(Build<TVarnoDevice>("ЛУФ-5 Н-И", terminal), nullptr);
        terminal->Set('R', 0, Concat({F32Bytes(21.0f), F32Bytes(-3.5f)}));
        // The status word is stored low byte first: 0x00F1 becomes F1 00 at 22 and 23, the last
        // two bytes of the 24-byte read.
        terminal->Set('R', 22, {uint8_t(c.Status), uint8_t(c.Status >> 8)});
        EXPECT_EQ(Device->ReadDevice(), c.Result);
        EXPECT_EQ(Device->ErrorString, c.Error);
        EXPECT_EQ(terminal->Log, std::vector<std::string>{"R:0(24)"});
        // After a failed read the parameter columns of the case are only placeholders, so they are
        // not compared.
        if (!c.Result) continue;
        const auto params = Device->Parameters();
        EXPECT_EQ(params[0]->ErrorString, c.Temperature);
        EXPECT_EQ(params[1]->ErrorString, c.Second);
        // Reached for 0x00A0 and 0x0080: a temperature fault must leave the second value readable,
        // negative sign included.
        if (std::string(c.Second).empty()) EXPECT_NEAR(DoubleValue(params[1]), -3.5, 1e-6);
    }
}

TEST_F(TransducerTest, ServicePollsAVarnikPDOverAPty) {
    // The reply's r2.00 agrees with the major version 2 that the N type declares.
    ASSERT_NE(PlugSerial<TVarnoDevice>("ВАРНИК-П-Д", "ВАРНИК-П-Д 12345678 r2.00"), nullptr);
    Memory->SetF32('R', 30, 748.0f);
    EXPECT_EQ(PolledByService(), std::vector<std::string>{"748.0"});
    // After RR come a four-digit hex address, a two-digit length and the low byte of the sum of
    // the preceding characters: "$0001RR000008" adds up to 0x2B1, hence B1. The block at 0 is
    // requested even though this row's only parameter is at 30.
    EXPECT_TRUE(RequestsInOrder(Sim->Requests(), {"$0001RR000008B1", "$0001RR00140EC3"}))
        << ::testing::PrintToString(Sim->Requests());
}

// Same path for the N-I type, whose major version is 1: the floats at 0 and 4 must come out in
// that order, with one decimal.
TEST_F(TransducerTest, ServicePollsADAFO3NIOverAPty) {
    ASSERT_NE(PlugSerial<TVarnoDevice>("ДАФО-3 Н-И", "ДАФО-3 Н-И 12345678 r1.00"), nullptr);
    Memory->SetF32('R', 0, 19.5f);
    Memory->SetF32('R', 4, 55.0f);
    EXPECT_EQ(PolledByService(), (std::vector<std::string>{"19.5", "55.0"}));
}

}  // namespace
}  // namespace varno::test
