// The DAFO-3 K and LUF-5 K-P probe instruments: the build on the first poll by the probe fitted,
// the poll with its status bits, the archive parse, and a download action on the fake USB bus.
#include <gtest/gtest.h>

#include <algorithm>

#include "drivers/probes/DeviceDAFO3KUnit.h"
#include "drivers/probes/DeviceLUF5KPUnit.h"
#include "model/CalculatedDoubleParameterUnit.h"
#include "tests/drivers/HandheldTransducerTestSupport.h"

namespace varno::test {
namespace {

// Checks two probe instruments whose readings depend on the probe fitted. The DAFO-3 K has no
// parameters after BuildDevice; its first poll reads the configuration and the status word and
// then builds either the ordinary or the thermal-load set. That choice also fixes the length of an
// archive record, so the parse tests must poll first. The LUF-5 K-P is built at once and rejects a
// wrong probe on each poll. The last test runs the download as a task over the fake USB bus.
const int64_t CRecordTime = 1700000000;

using ProbeTest = LoggerMeterTest;

// A DAFO-3 K on a map terminal whose status word has the thermal-load bit as given.
TDeviceDAFO3K* FirstPoll(std::shared_ptr<TMapUSBTerminal> terminal, bool thermalLoad,
                         std::unique_ptr<TDevice>& device) {
    // The third byte holds bits 16 to 23, so 0x02 there is bit 17, the thermal-load probe.
    terminal->Set('R', 28, {0, 0, uint8_t(thermalLoad ? 0x02 : 0x00), 0});
    // Temperature at 0, humidity at 4, and the globe at 12; the word at 8 is only padding here.
    terminal->Set('R', 0, Concat({F32Bytes(22.5f), F32Bytes(45.0f), F32Bytes(0), F32Bytes(31.5f)}));
    terminal->Set('R', 54, {80, 0});
    device = TDevice::Create<TDeviceDAFO3K>();
    device->Name = "ДАФО-3 К";
    device->TechNumber = "12345678";
    device->CommunicationTerminal = terminal;
    device->BuildDevice({});
    return dynamic_cast<TDeviceDAFO3K*>(device.get());
}

TEST_F(ProbeTest, IdentityAndRows) {
    const TDeviceType k = TDevice::Create<TDeviceDAFO3K>()->DeviceType();
    const TDeviceType kp = TDevice::Create<TDeviceLUF5KP>()->DeviceType();
    EXPECT_EQ(GUIDToString(k.Identifier), "{E893B568-1C61-4BC1-AD30-EE1BCDAE1ED7}");
    EXPECT_EQ(GUIDToString(kp.Identifier), "{34EA3F1D-4814-476B-8875-1979416310C2}");
    for (const auto& t : {k, kp}) {
        EXPECT_EQ(t.CommunicationTerminals, std::vector<std::string>{"TCommunicationTerminalVarnoUSB"});
        EXPECT_EQ(t.PIDs, std::vector<int32_t>{0x1127});
        EXPECT_EQ(t.MajorVersions, std::vector<int32_t>{1});
        EXPECT_FALSE(t.Discontinued);
    }
    // The ending shared by both Russian descriptions, which differ only in the kind of instrument
    // and its name.
    const std::string generic = "представляющий собой портативный прибор в чёрном пластиковом корпусе с однострочным "
                                "жидкокристаллическим сегментным индикатором.";
    const auto rowK = TDevice::Create<TDeviceDAFO3K>()->DeviceAliases();
    ASSERT_EQ(rowK.size(), 1u);
    EXPECT_EQ(rowK[0].Name, "ДАФО-3 К");
    EXPECT_EQ(rowK[0].Category, 2);
    EXPECT_EQ(rowK[0].Description, "Термогигрометр ДАФО-3, " + generic);
    const auto rowKP = TDevice::Create<TDeviceLUF5KP>()->DeviceAliases();
    ASSERT_EQ(rowKP.size(), 1u);
    EXPECT_EQ(rowKP[0].Name, "ЛУФ-5 К-П");
    EXPECT_EQ(rowKP[0].Category, 1);
    EXPECT_EQ(rowKP[0].Description, "Гигрометр ЛУФ-5, " + generic);
    UseEnglish();
    EXPECT_EQ(TDevice::Create<TDeviceLUF5KP>()->DeviceAliases()[0].Name, "LUF-5 K-P");
}

TEST_F(ProbeTest, DAFO3KBuildsOnTheFirstPollByTheProbeFitted) {
    // Both probes run through the same steps, each with a new terminal, so registers and log
    // entries do not carry over. SCOPED_TRACE names the pass that failed.
    for (const bool thermalLoad : {false, true}) {
        SCOPED_TRACE(thermalLoad);
        auto terminal = std::make_shared<TMapUSBTerminal>();
        auto* device = FirstPoll(terminal, thermalLoad, Device);
        ASSERT_NE(device, nullptr);
        // BuildDevice succeeded without an instrument to ask, so the parameter list has to stay
        // empty until the poll.
        EXPECT_FALSE(device->Initialized);
        EXPECT_TRUE(device->Parameters().empty());
        ASSERT_TRUE(device->ReadDevice());
        EXPECT_TRUE(device->Initialized);
        // The configuration word, then the status word, before the poll's own reads.
        const auto first = std::find(terminal->Log.begin(), terminal->Log.end(), "I:1800(2)");
        ASSERT_NE(first, terminal->Log.end());
        EXPECT_EQ(*(first + 1), "R:1C(4)");
        const auto params = device->Parameters();
        if (!thermalLoad) {
            ASSERT_EQ(params.size(), 3u);
            EXPECT_EQ(ParameterNames(), (std::vector<std::string>{"T@0", "H@4", "B@54"}));
        } else {
            ASSERT_EQ(params.size(), 6u);
            // The two thermal loads are computed, not read. Their variables are the first three
            // parameters, air, globe and humidity, and the fourth argument is a constant since
            // this set has no pressure.
            auto* tl1 = dynamic_cast<TCalculatedDoubleParameter*>(params[3]);
            auto* tl2 = dynamic_cast<TCalculatedDoubleParameter*>(params[4]);
            ASSERT_NE(tl1, nullptr);
            ASSERT_NE(tl2, nullptr);
            EXPECT_EQ(tl1->Formula, "TL1(X0, X1, X2, 1013.25)");
            EXPECT_EQ(tl2->Formula, "TL2(X0, X1, X2, 1013.25)");
            ASSERT_EQ(tl1->Variables.size(), 3u);
            // The globe stands second in the list although its float lies at offset 12, after the
            // humidity at 4.
            EXPECT_NEAR(DoubleValue(params[1]), 31.5, 1e-6);
        }
        EXPECT_NEAR(DoubleValue(params[0]), 22.5, 1e-6);
        EXPECT_EQ(DoubleValue(params.back()), 80);
        Device.reset();
    }
}

// The same first value gets a description only when there is a second temperature to tell it from.
TEST_F(ProbeTest, DAFO3KKindsFollowTheProbe) {
    auto terminal = std::make_shared<TMapUSBTerminal>();
    auto* plain = FirstPoll(terminal, false, Device);
    ASSERT_TRUE(plain->ReadDevice());
    EXPECT_EQ(Device->Parameters()[0]->Description, "");
    Device.reset();
    auto terminal2 = std::make_shared<TMapUSBTerminal>();
    auto* load = FirstPoll(terminal2, true, Device);
    ASSERT_TRUE(load->ReadDevice());
    // The thermal-load probe names its first value the air temperature.
    std::vector<std::string> descriptions;
    for (auto* p : Device->Parameters()) descriptions.push_back(p->Description);
    EXPECT_EQ(descriptions, (std::vector<std::string>{"воздух", "чёрная сфера", "", "ТНС1",
                                                      "ТНС2", ""}));
}

TEST_F(ProbeTest, DAFO3KSensorBits) {
    auto terminal = std::make_shared<TMapUSBTerminal>();
    auto* device = FirstPoll(terminal, true, Device);
    ASSERT_TRUE(device->ReadDevice());
    // Black globe (19) and humidity (2) failed; the thermal-load bit stays.
    terminal->Set('R', 28, {0x04, 0, 0x0A, 0});
    ASSERT_TRUE(device->ReadDevice());
    const auto params = device->Parameters();
    EXPECT_FALSE(params[0]->Error);
    EXPECT_TRUE(params[1]->Error);
    EXPECT_EQ(params[1]->ErrorString, "Сенсор неисправен!");
    EXPECT_TRUE(params[2]->Error);

    // Bit 19 on an ordinary-probe device changes nothing.
    Device.reset();
    auto plainTerminal = std::make_shared<TMapUSBTerminal>();
    auto* plain = FirstPoll(plainTerminal, false, Device);
    ASSERT_TRUE(plain->ReadDevice());
    // Bit 17 stays clear and the set has no globe parameter, so the globe's fault bit has nothing
    // to mark and no other parameter may take the error.
    plainTerminal->Set('R', 28, {0, 0, 0x08, 0});
    ASSERT_TRUE(plain->ReadDevice());
    for (auto* p : plain->Parameters()) EXPECT_FALSE(p->Error) << p->Symbol;
}

// With the thermal-load probe a record is 16 bytes: the time, temperature in tenths, humidity in
// whole percent, globe in tenths, and six more bytes. E1h = 225 gives 22.5, 2Dh = 45 gives 45.0,
// and 013Bh = 315 gives 31.5. Markers stay 8 bytes, so the step changes with the time being zero
// or not.
TEST_F(ProbeTest, DAFO3KParseByRecordLength) {
    auto terminal = std::make_shared<TMapUSBTerminal>();
    auto* device = FirstPoll(terminal, true, Device);
    ASSERT_TRUE(device->ReadDevice());
    // Marker 75 %, a 16-byte record (22.5, 45, globe 31.5), one with invalid values, a cut record.
    const auto data = Concat({{0, 0, 0, 0, 75, 0, 0, 0}, U32Bytes(uint32_t(CRecordTime)),
                              {0xE1, 0x00, 0x2D, 0x00, 0x3B, 0x01, 0, 0, 0, 0, 0, 0},
                              U32Bytes(uint32_t(CRecordTime + 60)),
                              {0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0},
                              U32Bytes(uint32_t(CRecordTime + 120)), {0xE1, 0x00, 0x2D, 0x00, 0x3B}});
    std::vector<int32_t> progress;
    EXPECT_TRUE(device->ParseStatistic(data, [&](int32_t p) { progress.push_back(p); }));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Time, LocalMs(CRecordTime));
    EXPECT_EQ(rows[0].Source, 1);
    const std::string bad = "Значение вне допустимого диапазона!";
    // The thermal loads are computed into the same rows.
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"22.5", "31.5", "45.0", "20.0", "19.1", "75"}));
    const std::string noLoad = "Ошибка вычисления!";
    // A load whose inputs are all bad gets a calculation error of its own, while the battery from
    // the marker is still filled in.
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{bad, bad, bad, noLoad, noLoad, "75"}));
    // One report for the marker and one for each whole record; the 9 bytes of the cut record give
    // none.
    EXPECT_EQ(progress.size(), 3u);

    // Only markers: no rows, still a success.
    EXPECT_TRUE(device->ParseStatistic({0, 0, 0, 0, 50, 0, 0, 0}, nullptr));
}

// Without the thermal-load probe the record ends after the humidity, 8 bytes in all. Stepping by
// 16 here would lose the second row. No marker precedes the records, so the battery column stays
// empty.
TEST_F(ProbeTest, DAFO3KOrdinaryProbeReadsEightByteRecords) {
    auto terminal = std::make_shared<TMapUSBTerminal>();
    auto* device = FirstPoll(terminal, false, Device);
    ASSERT_TRUE(device->ReadDevice());
    const auto data = Concat({U32Bytes(uint32_t(CRecordTime)), {0xE1, 0x00, 0x2D, 0x00},
                              U32Bytes(uint32_t(CRecordTime + 60)), {0xE6, 0x00, 0x2C, 0x00}});
    EXPECT_TRUE(device->ParseStatistic(data, nullptr));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].Time, LocalMs(CRecordTime + 60));
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"23.0", "44.0", ""}));
}

// One poll: the four status bytes as they lie in memory, lowest first, and the result and error
// text expected of it.
struct TLUFCase {
    const char* Name;
    std::array<uint8_t, 4> Status;
    bool Result;
    const char* Error;
};
// GoogleTest finds this by argument-dependent lookup, so a failing case shows its name and not a
// dump of its bytes.
void PrintTo(const TLUFCase& c, std::ostream* os) {
    *os << c.Name;
}
class LUF5KPPollTest : public ProbeTest, public ::testing::WithParamInterface<TLUFCase> {};

TEST_P(LUF5KPPollTest, WrongProbeIsADeviceError) {
    const TLUFCase& c = GetParam();
    auto terminal = std::make_shared<TMapUSBTerminal>();
    auto* device = Build<TDeviceLUF5KP>("ЛУФ-5 К-П", terminal);
    ASSERT_NE(device, nullptr);
    // The symbols are taken from the device itself, so this line really checks the offsets 0, 4
    // and 54 and the number of parameters.
    EXPECT_EQ(ParameterNames(), (std::vector<std::string>{Device->Parameters()[0]->Symbol + "@0",
                                                          Device->Parameters()[1]->Symbol + "@4",
                                                          Device->Parameters()[2]->Symbol + "@54"}));
    terminal->Set('R', 0, Concat({F32Bytes(20.0f), F32Bytes(-5.5f)}));
    terminal->Set('R', 28, {c.Status.begin(), c.Status.end()});
    terminal->Set('R', 54, {0x40, 0});
    EXPECT_EQ(device->ReadDevice(), c.Result);
    EXPECT_EQ(device->ErrorString, c.Error);
    // The device's error flag must agree with the result, so a refused poll is also visible to
    // code that looks only at the flag.
    EXPECT_EQ(device->Error, !c.Result);
    if (c.Result) {
        EXPECT_NEAR(DoubleValue(device->Parameters()[1]), -5.5, 1e-6);
        EXPECT_EQ(DoubleValue(device->Parameters()[2]), 64);
    }
}

// 0x04 in the third byte is bit 18, the wrong probe. The last case adds bit 15, the memory fault,
// and must report that alone, so the memory fault takes precedence and the two are not joined.
INSTANTIATE_TEST_SUITE_P(
    Cases, LUF5KPPollTest,
    ::testing::Values(TLUFCase{"Good", {0, 0, 0, 0}, true, ""},
                      TLUFCase{"WrongProbe", {0, 0, 0x04, 0}, false, "Неверный тип преобразователя!"},
                      TLUFCase{"FlashFirst", {0, 0x80, 0x04, 0}, false, "Информационная память неисправна!"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Here both values are signed tenths, C8h = 200 giving 20.0, and FFFFh in the second marks a
// failed sensor, not -0.1.
TEST_F(ProbeTest, LUF5KPParse) {
    auto* device = Build<TDeviceLUF5KP>("ЛУФ-5 К-П", std::make_shared<TMapUSBTerminal>());
    ASSERT_NE(device, nullptr);
    // 15 bytes: one record (20.0, dew point failed), then 7 bytes that make no record.
    const auto data = Concat({U32Bytes(uint32_t(CRecordTime)), {0xC8, 0x00, 0xFF, 0xFF}, {1, 2, 3, 4, 5, 6, 7}});
    EXPECT_TRUE(device->ParseStatistic(data, nullptr));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"20.0", "Сенсор неисправен!", ""}));
    // Markers alone are a failure for this model, while the DAFO-3 K above calls the same kind of
    // archive a success.
    EXPECT_FALSE(device->ParseStatistic({0, 0, 0, 0, 50, 0, 0, 0}, nullptr));
}

using ProbeUSBTest = LoggerMeterUSBTest;

TEST_F(ProbeUSBTest, DAFO3KDownloadActionStoresSixteenByteRecords) {
    auto memory = MakeHandheldTransducerMemory("ДАФО-3 К", "ДАФО-3 К 12345678 r1.00");
    ASSERT_NE(memory, nullptr);
    // Bit 17 must be in memory before the first poll, or the device would build the ordinary set
    // and step through the archive by 8 bytes.
    memory->Set('R', 28, {0, 0, 0x02, 0});
    // The live temperature is 21.0 and the archived one 22.5, so the row checked below can only
    // come from the archive.
    memory->SetF32('R', 0, 21.0f);
    auto* device = PlugMemory<TDeviceDAFO3K>("ДАФО-3 К", memory);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->ReadDevice());
    ASSERT_EQ(Device->Parameters().size(), 6u);
    const auto archive = Concat({{0, 0, 0, 0, 90, 0, 0, 0}, U32Bytes(uint32_t(CRecordTime)),
                                 {0xE1, 0x00, 0x2D, 0x00, 0x3B, 0x01, 0, 0, 0, 0, 0, 0}});
    Memory->Set('F', 0, archive);
    // The fill at 24 is 8 + 16 = 24 bytes, one marker and one record.
    Memory->SetU32('R', 24, uint32_t(archive.size()));
    // Answers prepared for the confirmations the action asks for, yes to the first and no to the
    // second; they must be set before it starts.
    User.ConfirmAnswers = {true, false};
    device->DownloadAndParseStatistic(false);
    // The download runs as a task, so rows and failures may be looked at only after it has ended.
    ASSERT_TRUE(WaitForTasks(1));
    // Exactly one task ended, and with an empty failure text.
    EXPECT_EQ(Failures, std::vector<std::string>{""});
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Values[0], "22.5");
    EXPECT_EQ(rows[0].Values[1], "31.5");
    EXPECT_EQ(rows[0].Values[2], "45.0");
    EXPECT_EQ(Memory->Log()[0].Transport, "usb");
}

}  // namespace
}  // namespace varno::test
