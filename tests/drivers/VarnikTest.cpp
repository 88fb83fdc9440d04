// The VARNIK gas, dust and light transducers: rows and features, the parameters each row
// builds, value status bytes and the device status word, on a pty polled by the service and on
// the fake USB bus.
#include <gtest/gtest.h>

#include "drivers/varnik/DeviceVarnikBlockDIN18Unit.h"
#include "tests/drivers/HandheldTransducerTestSupport.h"

namespace varno::test {
namespace {

using VarnikTest = HandheldTransducerTest;

// Pins the order of the rows as well as their names: row i must carry feature bit i and no other,
// so a row inserted or moved shifts the bits of those after it.
TEST_F(VarnikTest, RowsInOrderWithOneFeatureEach) {
    const auto rows = TDevice::Create<TDeviceVarnikBlockDIN18>()->DeviceAliases();
    const std::vector<std::string> names = {
        "ВАРНИК-П-Г (CH₄)", "ВАРНИК-П-Г (O₂)", "ВАРНИК-П-Г (CO₂)", "ВАРНИК-П-Г (CO)", "ВАРНИК-П-Г (NH₃)",
        "ВАРНИК-П-Г (H₂S)", "ВАРНИК-П-Г (NO₂)", "ВАРНИК-П-Г (SO₂)", "ВАРНИК-П-ДП",     "ВАРНИК-П-ЛМ"};
    ASSERT_EQ(rows.size(), names.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].Name, names[i]);
        EXPECT_EQ(rows[i].Category, 13);
        EXPECT_EQ(rows[i].Features.count(), 1u);
        EXPECT_TRUE(rows[i].Features.test(i));
    }
    EXPECT_EQ(rows[0].Description, "Измеритель концентрации газов ВАРНИК, представляющий собой прибор в светлом "
                                   "металлическом корпусе без индикатора.");
    const TDeviceType type = TDevice::Create<TDeviceVarnikBlockDIN18>()->DeviceType();
    EXPECT_EQ(GUIDToString(type.Identifier), "{9A8F4D34-E5BA-49D2-9DFC-29D91235679F}");
    EXPECT_EQ(type.CommunicationTerminals,
              (std::vector<std::string>{"TCommunicationTerminalVarnoCOM", "TCommunicationTerminalVarnoUSB"}));
    EXPECT_EQ(type.MajorVersions, std::vector<int32_t>{1});
}

TEST_F(VarnikTest, GasValueStatusAndDeviceWord) {
    auto terminal = std::make_shared<TMapCOMTerminal>();
    ASSERT_NE(Build<TVarnoDevice>("ВАРНИК-П-Г (CO)", terminal), nullptr);
    ASSERT_EQ(Device->Parameters().size(), 1u);
    terminal->Set('R', 0, F32Bytes(12.0f));
    ASSERT_TRUE(Device->ReadDevice());
    // One read makes three requests, with addresses in hex: 8 bytes of values from 0, 2 status
    // bytes at 90 and the 4-byte device word at C0. The 8 bytes are read although this row has a
    // single 4-byte float.
    EXPECT_EQ(terminal->Log, (std::vector<std::string>{"R:0(8)", "R:90(2)", "R:C0(4)"}));
    EXPECT_EQ(DoubleValue(Device->Parameters()[0]), 12);

    terminal->Set('R', 0, F32Bytes(99.0f));
    // Bit 2 of the first status byte marks the value as out of range. The fault lands on the
    // parameter and the read still returns true, but the 99 is not taken over.
    terminal->Set('R', 0x90, {0x04, 0x00});
    ASSERT_TRUE(Device->ReadDevice());
    EXPECT_EQ(Device->Parameters()[0]->ErrorString, "Превышен допустимый диапазон измерений!");
    EXPECT_EQ(DoubleValue(Device->Parameters()[0]), 12) << "the last value stays";
    // Bit 3 is not tested.
    terminal->Set('R', 0x90, {0x08, 0x00});
    // Cleared by hand so that an error seen after the next read can come only from that read.
    Device->Parameters()[0]->ErrorString.clear();
    Device->Parameters()[0]->Error = false;
    ASSERT_TRUE(Device->ReadDevice());
    EXPECT_FALSE(Device->Parameters()[0]->Error);

    // Bit 1 of the first byte and bit 2 of the second are set, and their two texts are joined with
    // " + ". Unlike a value's status byte, a fault in this word fails the read and marks the
    // device itself.
    terminal->Set('R', 0xC0, {0x02, 0x04, 0x00, 0x00});
    EXPECT_FALSE(Device->ReadDevice());
    EXPECT_TRUE(Device->Error);
    EXPECT_EQ(Device->ErrorString, "LSE-генератор неисправен! + Отсутствует конфигурация!");
}

TEST_F(VarnikTest, DustBuildsTwoValuesAndFailsOnlyTheSecond) {
    auto terminal = std::make_shared<TMapCOMTerminal>();
    ASSERT_NE(Build<TVarnoDevice>("ВАРНИК-П-ДП", terminal), nullptr);
    ASSERT_EQ(Device->Channels.size(), 1u);
    EXPECT_EQ(Device->Channels[0]->Name, "Канал 1");
    const auto params = Device->Parameters();
    ASSERT_EQ(params.size(), 2u);
    // The second float follows the first 4-byte one, so 25 lies at 0 and 40 at 4.
    EXPECT_EQ(dynamic_cast<TVarnoParameter*>(params[1])->Address, 4);
    terminal->Set('R', 0, Concat({F32Bytes(25.0f), F32Bytes(40.0f)}));
    // The second status byte belongs to the second value: the first is still updated to 25, and
    // the read succeeds.
    terminal->Set('R', 0x90, {0x00, 0x01});
    ASSERT_TRUE(Device->ReadDevice());
    EXPECT_EQ(DoubleValue(params[0]), 25);
    EXPECT_EQ(params[1]->ErrorString, "Ошибка связи с преобразователем!");
}

TEST_F(VarnikTest, ServicePollsACOTransducerOverAPty) {
    ASSERT_NE(PlugSerial<TVarnoDevice>("ВАРНИК-П-Г (CO)", "ВАРНИК-П-Г 12345678 r1.00"), nullptr);
    Memory->SetF32('R', 0, 17.0f);
    EXPECT_EQ(PolledByService(), std::vector<std::string>{"17.0"});
}

TEST_F(VarnikTest, PollOnTheFakeUSBBus) {
    auto* device = PlugUSB<TVarnoDevice>("ВАРНИК-П-ДП", "ВАРНИК-П-ДП 12345678 r1.00");
    ASSERT_NE(device, nullptr);
    // Offset 4 is the second of the two dust values, hence the check of parameter 1.
    Memory->SetF32('R', 4, 60.0f);
    ASSERT_TRUE(device->ReadDevice());
    EXPECT_EQ(DoubleValue(Device->Parameters()[1]), 60);
    EXPECT_EQ(Memory->Log()[0].Transport, "usb");
}

}  // namespace
}  // namespace varno::test
