// The radio modem and the DAFO-3 M 4 in the test process: the record decoders as a table, the
// modem's buffer and current-buffer polls, its status word and clock, the bounds on what one
// poll reads and keeps, the devices-on-air list, and the DAFO-3 M 4 as a radio client.
#include <gtest/gtest.h>

#include <cmath>
#include <typeinfo>

#include "core/CommonErrorStringsUnit.h"
#include "core/IniFilesUnit.h"
#include "drivers/wireless/DataSourceClientsUnit.h"
#include "drivers/wireless/DeviceZEB2Unit.h"
#include "model/ClientDataUnit.h"
#include "tests/drivers/WirelessTestSupport.h"

namespace varno::test {
namespace {

// Checks the radio path from raw record bytes to a client's parameters and stored rows. The
// decoder tests work on bytes alone. The modem tests fill ModemMemory, run ReadDevice, and compare
// the logged register accesses with the packets buffered per address. The client tests load the
// same memory but read through the client, whose own read makes the modem poll and then takes the
// packets out. CMissing, minus infinity, marks a value the instrument does not have and can be
// compared with ==, while a failed sensor gives NaN and needs isnan.
const float CMissing = -std::numeric_limits<float>::infinity();

// --- Decoders ---------------------------------------------------------------------------------

TEST(BUV4LDecoderTest, FirmwareTwoRecordOfAnM4WithPressure) {
    const auto packet = DecodeClientDataV1V2(EncodeBUV4LRecordV1V2(DAFO3M4Fields(5, 700000000)));
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(typeid(*packet), typeid(TBUV4LV1V2ClientDataDAFO3M4));
    const auto& p = dynamic_cast<const TBUV4LV1V2ClientData&>(*packet);
    // Firmware 2 counts local seconds from 2000: adding CInstrumentEpoch2000 moves the count to
    // 1970, subtracting the zone offset gives UTC, and the factor 1000 gives milliseconds.
    EXPECT_EQ(p.Timestamp, (700000000 + CInstrumentEpoch2000 - SuiteZoneOffset()) * 1000);
    EXPECT_EQ(p.Address, 5);
    EXPECT_EQ(p.Battery, 80u);
    EXPECT_EQ(p.Signal, -60);
    EXPECT_FLOAT_EQ(p.Temperature, 21.5f);
    EXPECT_FLOAT_EQ(p.Humidity, 45.0f);
    EXPECT_FLOAT_EQ(p.Pressure, 750.0f);
    // 0x90 is bit 7, pressure sensor fitted, plus bit 4, kind 1. That is why this record decodes
    // to the M 4 class and carries a pressure.
    EXPECT_EQ(p.Errors, 0x90);
}

// Byte 13 mixes kind, fitted sensors and failures. The kind starts at bit 4, bit 6 set means no
// humidity sensor, bit 7 set means a pressure sensor is present, and the low bits report failures.
// So 0x51 = 0x40 + 0x10 + 0x01 is an M 4 without humidity whose temperature failed. Note the
// opposite sense of bits 6 and 7.
TEST(BUV4LDecoderTest, FirmwareTwoFlagsAndKinds) {
    struct TCase {
        uint8_t Byte13;
        bool M4;
        bool TemperatureNaN, HumidityMissing, HumidityNaN, PressureMissing, PressureNaN;
    } cases[] = {
        {0x10, true, false, false, false, true, false},   // kind 1, no pressure sensor
        {0x20, false, false, false, false, true, false},  // kind 2: an M 4-1
        {0x00, false, false, false, false, true, false},  // kind 0: an M 4-1 too
        {0x51, true, true, true, false, true, false},     // no humidity, temperature failed
        {0x96, true, false, false, true, false, true},    // humidity and pressure failed
    };
    for (const auto& c : cases) {
        auto fields = DAFO3M4Fields(7, 1000);
        fields.Errors = c.Byte13;
        const auto packet = DecodeClientDataV1V2(EncodeBUV4LRecordV1V2(fields));
        ASSERT_NE(packet, nullptr);
        const auto& p = dynamic_cast<const TBUV4LClientData&>(*packet);
        SCOPED_TRACE(int(c.Byte13));
        EXPECT_EQ(dynamic_cast<const TBUV4LV1V2ClientDataDAFO3M4*>(packet.get()) != nullptr, c.M4);
        EXPECT_EQ(std::isnan(p.Temperature), c.TemperatureNaN);
        // NaN never equals CMissing, so a failed sensor cannot pass as an absent one. The two
        // columns of the table are therefore checked independently.
        EXPECT_EQ(p.Humidity == CMissing, c.HumidityMissing);
        EXPECT_EQ(std::isnan(p.Humidity), c.HumidityNaN);
        EXPECT_EQ(p.Pressure == CMissing, c.PressureMissing);
        EXPECT_EQ(std::isnan(p.Pressure), c.PressureNaN);
    }
}

// typeid compares the exact dynamic type, so kinds 3 and 255 must give the plain
// TBUV4LV3ClientData and not one of its descendants. An unknown kind still yields a packet rather
// than null.
TEST(BUV4LDecoderTest, FirmwareThreeKindToClass) {
    const std::pair<uint8_t, const std::type_info*> table[] = {
        {0, &typeid(TBUV4LV3ClientDataDAFO3M41)}, {1, &typeid(TBUV4LV3ClientDataDAFO3M4)},
        {2, &typeid(TBUV4LV3ClientDataZEB2)},     {3, &typeid(TBUV4LV3ClientData)},
        {255, &typeid(TBUV4LV3ClientData)},
    };
    for (const auto& [kind, type] : table) {
        TBUV4LRecordFields f;
        f.Time = 1600000000;
        f.Kind = kind;
        f.Address = 12;
        f.Signal = -87;
        f.Battery = 55;
        f.Configs = 0x1234;
        f.Errors = 0x0080;
        f.Temperature10 = -55;
        f.Pressure = 760;
        const auto packet = DecodeClientDataV3(EncodeBUV4LRecordV3(f));
        ASSERT_NE(packet, nullptr);
        EXPECT_EQ(typeid(*packet), *type) << int(kind);
        const auto& p = dynamic_cast<const TBUV4LV3ClientData&>(*packet);
        // Unlike firmware 2, firmware 3 already counts from 1970, so only the zone offset is
        // removed. Adding the 2000 epoch here would move the packet thirty years ahead.
        EXPECT_EQ(p.Timestamp, (1600000000 - SuiteZoneOffset()) * 1000);
        EXPECT_EQ(p.Address, 12);
        EXPECT_EQ(p.Signal, -87);
        EXPECT_EQ(p.Battery, 55u);
        EXPECT_EQ(p.Configs, 0x1234);
        // Temperature is sent in tenths, so -55 becomes -5.5, while pressure is sent whole.
        // Pressure is present for kinds 0 and 1 because Errors has bit 7 set. Kind 2 takes neither
        // branch, as its fields depend on Configs and have their own test below.
        if (kind <= 1) {
            EXPECT_FLOAT_EQ(p.Temperature, -5.5f);
            EXPECT_FLOAT_EQ(p.Pressure, 760.0f);
        } else if (kind > 2) {
            EXPECT_EQ(p.Temperature, CMissing);  // a kind we do not know: common fields only
        }
    }
}

// A ZEB-2 record has six gas slots for eight possible gases. The gases whose Configs bits are set
// take the slots from the lowest bit upwards, so the meaning of a slot changes with Configs.
TEST(BUV4LDecoderTest, ZEB2GasesFillTheSlotsInBitOrder) {
    TBUV4LRecordFields f;
    f.Kind = 2;
    f.Gases = {1234, 812, 3, 4, 5, 678};
    f.Temperature10 = 231;
    f.Humidity = 40;
    f.Pressure = 745;

    // Bits 0 and 2 are set: CH4 takes slot 0 and CO2 takes slot 1, because O2 between them is not
    // fitted. Raw 1234 is read in hundredths as 12.34, and raw 812 as a whole 812.
    f.Configs = 0x0005;  // CH4 and CO2
    auto zeb = std::dynamic_pointer_cast<TBUV4LV3ClientDataZEB2>(DecodeClientDataV3(EncodeBUV4LRecordV3(f)));
    ASSERT_NE(zeb, nullptr);
    EXPECT_FLOAT_EQ(zeb->CH4, 12.34f);
    EXPECT_FLOAT_EQ(zeb->CO2, 812.0f);
    EXPECT_EQ(zeb->O2, CMissing);
    EXPECT_FLOAT_EQ(zeb->Temperature, 23.1f);
    EXPECT_EQ(zeb->Pressure, CMissing);  // Configs bit 11 clear

    // Failure bits follow the slot, not the gas: slot n uses bit 4 + n. 0x0030 sets bits 4 and 5,
    // which here fail CH4 and CO2 although their Configs bits are 0 and 2.
    f.Errors = 0x0030;  // failure of slots 0 and 1
    zeb = std::dynamic_pointer_cast<TBUV4LV3ClientDataZEB2>(DecodeClientDataV3(EncodeBUV4LRecordV3(f)));
    EXPECT_TRUE(std::isnan(zeb->CH4));
    EXPECT_TRUE(std::isnan(zeb->CO2));

    f.Errors = 0x0206;  // temperature, humidity and pressure failed
    f.Configs = 0x08FF;  // all eight gases and pressure: only six slots
    zeb = std::dynamic_pointer_cast<TBUV4LV3ClientDataZEB2>(DecodeClientDataV3(EncodeBUV4LRecordV3(f)));
    EXPECT_TRUE(std::isnan(zeb->Temperature));
    EXPECT_TRUE(std::isnan(zeb->Humidity));
    EXPECT_TRUE(std::isnan(zeb->Pressure));
    // With O2 now fitted it moves into slot 1, so the raw 812 that was CO2 before becomes 8.12,
    // and CO2 reads the 3 from slot 2.
    EXPECT_FLOAT_EQ(zeb->O2, 8.12f);
    EXPECT_FLOAT_EQ(zeb->CO2, 3.0f);
    EXPECT_TRUE(std::isnan(zeb->H2S));  // bit 9 fails both the pressure and the sixth slot
    EXPECT_EQ(zeb->NO2, CMissing);
    EXPECT_EQ(zeb->SO2, CMissing);
    // With the failures cleared, the same bytes show that H2S is the last gas to get a slot: raw
    // 678 in slot 5 gives 6.78. NO2 and SO2 find no slot left and stay missing despite their set
    // bits.
    f.Errors = 0;
    zeb = std::dynamic_pointer_cast<TBUV4LV3ClientDataZEB2>(DecodeClientDataV3(EncodeBUV4LRecordV3(f)));
    EXPECT_FLOAT_EQ(zeb->Pressure, 745.0f);
    EXPECT_FLOAT_EQ(zeb->H2S, 6.78f);
    EXPECT_EQ(zeb->NO2, CMissing);
    EXPECT_EQ(zeb->SO2, CMissing);
}

TEST(BUV4LDecoderTest, ShortRecordsGiveNoPacket) {
    // One byte less than a 32-byte firmware 3 record. Sixteen bytes of 0xFF still decode as
    // firmware 2, so it is the length and not the content that gets a record refused.
    const std::vector<uint8_t> bytes(31, 0xFF);
    EXPECT_EQ(DecodeClientDataV1V2(std::span<const uint8_t>(bytes).first(15)), nullptr);
    EXPECT_NE(DecodeClientDataV1V2(std::span<const uint8_t>(bytes).first(16)), nullptr);
    EXPECT_EQ(DecodeClientDataV3(bytes), nullptr);
}

// The counts come from the modem and may be nonsense, so they are capped by what the layout can
// hold. Otherwise one bad header would keep a poll reading far past the tables.
TEST(BUV4LDecoderTest, CountsFromTheHeaderAreBounded) {
    TBUV4LLayout v2, v3;
    ASSERT_TRUE(BUV4LLayout(2, v2));
    ASSERT_TRUE(BUV4LLayout(3, v3));
    EXPECT_FALSE(BUV4LLayout(0, v3));
    EXPECT_FALSE(BUV4LLayout(4, v3));
    // Numbers are little-endian: bytes 1, 2, 3, 4 at offset 4 make the clock 0x04030201. The
    // on-air count at offset 8 and the buffer count at offset 12 are both at their maximum.
    const std::array<uint8_t, 16> bytes = {0, 0, 0, 0, 1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const TBUV4LHeader header = DecodeBUV4LHeader(bytes);
    EXPECT_EQ(header.Clock, 0x04030201u);
    EXPECT_EQ(BUV4LRecordsToRead(header, v2, false), 1024u);
    EXPECT_EQ(BUV4LRecordsToRead(header, v2, true), 128u);
    EXPECT_EQ(BUV4LRecordsToRead(header, v3, true), 128u);
    // A count below the cap is used as it is. The flag chooses which one: false takes the buffer
    // count 7, true would look at the on-air count 5.
    EXPECT_EQ(BUV4LRecordsToRead(TBUV4LHeader{0, 0, 5, 7}, v3, false), 7u);
}

// --- The modem --------------------------------------------------------------------------------

TEST_F(WirelessTest, BufferModeReadsEveryRecordAndAcknowledgesTheCount) {
    AddModem("БУВ-4-L-W 00000777 r2.10");
    LoadBUV4LBuffer(*ModemMemory, 2,
                    {EncodeBUV4LRecordV1V2(DAFO3M4Fields(5, Local2000(120))),
                     EncodeBUV4LRecordV1V2(DAFO3M4Fields(6, Local2000(60))),
                     EncodeBUV4LRecordV1V2(DAFO3M4Fields(5, Local2000(0)))});
    ASSERT_TRUE(Modem->ReadDevice());
    EXPECT_EQ(Modem->MajorVersion, 2);
    // The firmware 2 buffer starts at 0x810, behind the 16-byte header and 128 on-air records of
    // 16 bytes (16 + 2048 = 0x810). The closing write acknowledges three records, low byte first.
    // It must come after the reads, since the modem drops what is acknowledged.
    EXPECT_EQ(ModemMemory->LogLines(), (std::vector<std::string>{"R:0(4)", "R:0(16)", "R:810(16)", "R:820(16)",
                                                                  "R:830(16)", "W R:E 0300"}));
    EXPECT_EQ(Modem->ClientDataCount(5), 2);
    EXPECT_EQ(Modem->ClientDataCount(6), 1);
    // The modem forgot them: the next poll reads nothing and acknowledges nothing.
    ModemMemory->ClearLog();
    ASSERT_TRUE(Modem->ReadDevice());
    EXPECT_EQ(ModemMemory->LogLines(), (std::vector<std::string>{"R:0(4)", "R:0(16)"}));
    // Extraction hands the packets over oldest first and removes them from the buffer, so the
    // count for the address falls to 0.
    const auto packets = Modem->ExtractClientData(5);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_LT(packets[0]->Timestamp, packets[1]->Timestamp);
    EXPECT_EQ(Modem->ClientDataCount(5), 0);
}

TEST_F(WirelessTest, CurrentBufferModeKeepsOnePacketPerClientAtTheReadingTime) {
    // The on-air table holds the current state of each client rather than a history. Each poll
    // therefore replaces the earlier packet of an address, and the closing write is FFFF instead
    // of a record count.
    AddModem("БУВ-4-L-W 00000777 r3.00", true);
    TBUV4LRecordFields a;
    a.Kind = 1;
    a.Address = 5;
    a.Time = 1000;
    TBUV4LRecordFields b = a;
    b.Address = 6;
    LoadBUV4LOnAir(*ModemMemory, 3, {EncodeBUV4LRecordV3(a), EncodeBUV4LRecordV3(b)});
    ASSERT_TRUE(Modem->ReadDevice());
    EXPECT_EQ(ModemMemory->LogLines(),
              (std::vector<std::string>{"R:0(4)", "R:0(16)", "R:10(32)", "R:30(32)", "W R:E FFFF"}));
    Clock.Advance(5000);
    SetBUV4LClock(*ModemMemory, 3, LocalTimeNow1970());
    ASSERT_TRUE(Modem->ReadDevice());
    // Two polls saw two clients each, yet two packets remain and not four. Their time is that of
    // the second reading, although the records themselves still say 1000.
    EXPECT_EQ(Modem->BufferedPackets(), 2u);
    std::shared_ptr<const TClientData> newest;
    ASSERT_TRUE(Modem->PeekClientData(5, newest));
    EXPECT_EQ(newest->Timestamp, CNow + 5000);
    // Shared, not copied: the packet a client takes is the one the buffer held.
    const auto taken = Modem->ExtractClientData(5);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0], newest);
}

// Errors fail the poll, while warnings only leave their text and let it succeed. Several set bits
// give texts joined with " + ": 0x0278 has five bits set and gives five warnings.
TEST_F(WirelessTest, StatusBitsOfTheModem) {
    struct TCase {
        uint16_t Status;
        bool Result;
        std::string Error, Warning;
    } cases[] = {
        {0x0101, true, "", "Внутренние часы не синхронизированы!"},
        {0x0080, false, "LSE-генератор неисправен!", ""},
        {0x0082, false, "Отсутствует конфигурация! + LSE-генератор неисправен!", ""},
        {0x0278, true, "",
         "WiFi-модуль неисправен! + Радиомодуль неисправен! + Превышено количество приборов в эфире! + "
         "Память переполнена! + GSM-модуль неисправен!"},
    };
    AddModem("БУВ-4-L-W 00000777 r2.10");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Status);
        ModemMemory->SetU16('R', 0, c.Status);
        // One modem serves all the cases, so the log and the texts left by the previous case are
        // cleared before each poll.
        ModemMemory->ClearLog();
        Modem->DropErrors();
        Modem->DropWarnings();
        EXPECT_EQ(Modem->ReadDevice(), c.Result);
        EXPECT_EQ(Modem->ErrorString, c.Error);
        EXPECT_EQ(Modem->WarningString, c.Warning);
        // Bit 8 asks for the clock even when it is right.
        const auto writes = ModemMemory->LogLines(false);
        EXPECT_EQ(!writes.empty() && writes[0].rfind("W R:4 ", 0) == 0, (c.Status & 0x100) != 0);
    }
}

// The tolerance includes its limit: 30 seconds off causes no write, 31 does. The firmware 3 part
// runs the clock ahead instead of behind, so both directions are covered.
TEST_F(WirelessTest, ClockMoreThanThirtySecondsOffIsSet) {
    AddModem("БУВ-4-L-W 00000777 r2.10");
    SetBUV4LClock(*ModemMemory, 2, LocalTimeNow1970() - 30);
    ASSERT_TRUE(Modem->ReadDevice());
    EXPECT_TRUE(ModemMemory->LogLines(false).empty());

    SetBUV4LClock(*ModemMemory, 2, LocalTimeNow1970() - 31);
    ASSERT_TRUE(Modem->ReadDevice());
    // Register 4 takes local seconds in the modem's own epoch, so 2000 is subtracted for firmware
    // 2. The firmware 3 check below compares with the 1970 count directly.
    EXPECT_EQ(ModemMemory->GetU32('R', 4), uint32_t(LocalTimeNow1970() - CInstrumentEpoch2000));
    EXPECT_EQ(ModemMemory->LogLines(false).size(), 1u);

    // Firmware 3 counts from 1970.
    AddModem("БУВ-4-L-W 00000777 r3.00");
    SetBUV4LClock(*ModemMemory, 3, LocalTimeNow1970() + 31);
    ASSERT_TRUE(Modem->ReadDevice());
    EXPECT_EQ(ModemMemory->GetU32('R', 4), LocalTimeNow1970());
    // A refused clock write fails the poll.
    SetBUV4LClock(*ModemMemory, 3, 0);
    // A clock of 0 is far outside the tolerance, so the poll has to attempt the write that is
    // refused here.
    ModemMemory->RefuseWrites('R', 4);
    EXPECT_FALSE(Modem->ReadDevice());
}

TEST_F(WirelessTest, OnePollReadsAtMostTheStoreAndKeepsAtMost1024PerAddress) {
    AddModem("БУВ-4-L-W 00000777 r2.10");
    std::vector<std::vector<uint8_t>> records;
    // The argument of Local2000 is an age in seconds, so the records run from 2000 seconds old to
    // 977 seconds old, oldest first.
    for (int i = 0; i < 1024; ++i) records.push_back(EncodeBUV4LRecordV1V2(DAFO3M4Fields(5, Local2000(2000 - i))));
    LoadBUV4LBuffer(*ModemMemory, 2, records);
    ModemMemory->SetU32('R', 12, 0xFFFFFFFF);  // the header claims more than the buffer can hold
    ASSERT_TRUE(Modem->ReadDevice());
    auto lines = ModemMemory->LogLines();
    // Two opening reads, one read per record and the acknowledgement. The count 1024 is 0x0400 and
    // is logged low byte first as 0004.
    EXPECT_EQ(lines.size(), 2u + 1024u + 1u);
    EXPECT_EQ(lines.back(), "W R:E 0004");
    EXPECT_EQ(Modem->ClientDataCount(5), 1024);

    // The 1025th packet of the address is dropped; the read-out is still acknowledged.
    ModemMemory->ClearLog();
    LoadBUV4LBuffer(*ModemMemory, 2, {EncodeBUV4LRecordV1V2(DAFO3M4Fields(5, Local2000(1)))});
    ASSERT_TRUE(Modem->ReadDevice());
    EXPECT_EQ(ModemMemory->LogLines().back(), "W R:E 0100");
    EXPECT_EQ(Modem->ClientDataCount(5), 1024);
    // When an address is full the new packet is the one lost, not the oldest: the last one is
    // still 977 seconds old, although a packet only 1 second old was read after it.
    EXPECT_EQ(Modem->ExtractClientData(5).back()->Timestamp, LocalMs(int64_t(Local2000(977)) + CInstrumentEpoch2000));

    // The on-air table is read only as far as the buffer's start.
    AddModem("БУВ-4-L-W 00000777 r3.00", true);
    ModemMemory->SetU32('R', 8, 1000);
    ASSERT_TRUE(Modem->ReadDevice());
    lines = ModemMemory->LogLines();
    EXPECT_EQ(lines.size(), 2u + 128u + 1u);
    // Firmware 3 on-air records are 32 bytes from 0x10, so the last of the 128 lies at 0x10 + 127
    // * 32 = 0xFF0. The claimed 1000 would run into the buffer area.
    EXPECT_EQ(lines[2 + 127], "R:FF0(32)");
}

// The version is checked before any exchange: the log stays empty, without even the header read.
// What is loaded into the memory therefore does not matter.
TEST_F(WirelessTest, UnknownFirmwareDecodesNothing) {
    AddModem("БУВ-4-L-W 00000777 r4.00");
    LoadBUV4LBuffer(*ModemMemory, 3, {EncodeBUV4LRecordV1V2(DAFO3M4Fields(5, 1))});
    EXPECT_FALSE(Modem->ReadDevice());
    EXPECT_EQ(Modem->ErrorString, "Неизвестная версия прошивки!");
    EXPECT_TRUE(ModemMemory->LogLines().empty());
    std::vector<std::shared_ptr<const TClientData>> onAir;
    EXPECT_FALSE(Modem->ReadDevicesOnAir(onAir));
}

TEST_F(WirelessTest, BufferModeIsSavedLoadedAndAssigned) {
    AddModem("БУВ-4-L-W 00000777 r2.10", true);
    TMemIniFile ini("");
    Modem->SaveDevice(ini);
    // The default passed is false, so true can only come from a saved key. The section name is
    // part of the stored format: a changed spelling would lose the setting of existing files.
    EXPECT_TRUE(ini.ReadBool("BUVL4", "CurrentBufferMode", false));
    auto loaded = TDevice::Create<TDeviceBUV4L>();
    loaded->LoadDevice(ini);
    EXPECT_TRUE(loaded->CurrentBufferMode);
    EXPECT_TRUE(loaded->Initialized);
    auto copy = TDevice::Create<TDeviceBUV4L>();
    copy->Assign(*loaded);
    EXPECT_TRUE(copy->CurrentBufferMode);
    EXPECT_FALSE(Modem->Pollable());
    EXPECT_FALSE(Modem->Statisticable());
}

TEST_F(WirelessTest, DevicesOnAirCommandListsTheClientsByAddress) {
    AddModem("БУВ-4-L-W 00000777 r3.00");
    TBUV4LRecordFields a;
    a.Kind = 1;
    a.Address = 9;
    a.Time = uint32_t(LocalTimeNow1970());
    a.Battery = 70;
    a.Signal = -90;
    a.Temperature10 = 200;
    TBUV4LRecordFields b = a;
    b.Address = 3;
    b.Kind = 2;
    LoadBUV4LOnAir(*ModemMemory, 3, {EncodeBUV4LRecordV3(a), EncodeBUV4LRecordV3(b)});
    TMenuItem* item = nullptr;
    // The command is found by its caption, so renaming the menu item makes this test fail at the
    // null check.
    for (const auto& i : Modem->DeviceControlPopupMenu->Items)
        if (i->Caption == "Приборы на связи") item = i.get();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->ImageIndex, 4);
    item->OnClick();
    ASSERT_EQ(User.Grids.size(), 1u);
    EXPECT_EQ(User.Grids[0].Caption, "Приборы на связи: Приборов: 2");
    EXPECT_EQ(User.Grids[0].Columns,
              (std::vector<std::string>{"Прибор", "Адрес", "Данные", "Дата/время", "Заряд", "Сигнал"}));
    ASSERT_EQ(User.Grids[0].Rows.size(), 2u);
    // Address 9 was loaded first, yet address 3 heads the grid: the rows are sorted by address,
    // not by their place in the modem's table.
    EXPECT_EQ(User.Grids[0].Rows[0][0], "ЗЕБ-2");
    EXPECT_EQ(User.Grids[0].Rows[0][1], "3");
    EXPECT_EQ(User.Grids[0].Rows[1][0], "ДАФО-3 М 4");
    EXPECT_EQ(User.Grids[0].Rows[1][1], "9");
    EXPECT_EQ(User.Grids[0].Rows[1][4], "70 %");
    // The list reads just the on-air count and then both 32-byte records in one request. There is
    // no write, so looking at the list acknowledges nothing and loses no data for the clients.
    EXPECT_EQ(ModemMemory->LogLines(), (std::vector<std::string>{"R:8(4)", "R:10(64)"}));
    EXPECT_EQ(Modem->BufferedPackets(), 0u);  // the list does not touch the buffer

    // A modem it cannot read.
    Modem->MajorVersion = 7;
    TDataSourceClientsList list;
    list.Refresh(*Modem);
    // After a failed refresh Read is false and the rows are empty, so a caller can tell a fault
    // from a modem with no clients on air.
    EXPECT_FALSE(list.Read());
    EXPECT_EQ(list.ResultText(), "Ошибка связи!");
    EXPECT_TRUE(list.Rows().empty());
}

// --- The DAFO-3 M 4 as a radio client ----------------------------------------------------------

TEST_F(WirelessTest, ClientIsBuiltFromTheNewestPacketAndStoresTheOlderOnes) {
    AddModem("БУВ-4-L-W 00000777 r2.10");
    auto* client = AddClient(5);
    const uint32_t t0 = Local2000(180);
    LoadBUV4LBuffer(*ModemMemory, 2,
                    {EncodeBUV4LRecordV1V2(DAFO3M4Fields(5, t0, 201)),
                     EncodeBUV4LRecordV1V2(DAFO3M4Fields(5, t0 + 60, 202)),
                     EncodeBUV4LRecordV1V2(DAFO3M4Fields(5, t0 + 120, 203))});
    // The modem is not polled by the test: the client's read does it, then takes all three packets
    // of its address.
    ASSERT_TRUE(client->ReadDevice()) << client->ErrorString;
    EXPECT_TRUE(client->Initialized);
    EXPECT_EQ(ParameterNames(*client),
              (std::vector<std::string>{"T@0", "H@4", "P@8", "B@54", "S@-1"}));
    const auto parameters = client->Parameters();
    // Raw 203 from the newest packet gives 20.3. The newest packet sets the current values, and
    // the two older ones go straight to the database at their own times, hence two rows and not
    // three.
    EXPECT_NEAR(dynamic_cast<TVarnoDoubleParameter*>(parameters[0])->Value(), 20.3, 1e-4);
    EXPECT_EQ(dynamic_cast<TVarnoIntegerParameter*>(parameters[4])->Value(), -60);
    EXPECT_FALSE(parameters[4]->Dormant);
    const auto rows = Stored(*client);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Time, LocalMs(int64_t(t0) + CInstrumentEpoch2000));
    EXPECT_EQ(rows[1].Time, LocalMs(int64_t(t0) + 60 + CInstrumentEpoch2000));
    EXPECT_EQ(rows[0].Source, 1);
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"20.1", "45.0", "750.0", "80", "-60"}));
    EXPECT_EQ(Modem->BufferedPackets(), 0u);
}

TEST_F(WirelessTest, ClientWhoseSourceIsMissingFailsAsAConnectionError) {
    AddModem("БУВ-4-L-W 00000777 r3.00");
    auto* client = AddClient(5);
    // A fresh GUID matches no device, so the client cannot find the modem it should read through.
    dynamic_cast<TCommunicationTerminalKivInternal&>(*client->CommunicationTerminal).DataSource = TGUID::Create();
    client->PollDevice();
    EXPECT_TRUE(client->Error);
    EXPECT_EQ(client->ErrorString, "Ошибка связи!");
    EXPECT_FALSE(client->Initialized);

    // The ZEB-2 keeps its own text for the same fault.
    auto* zeb = AddClient<TDeviceZEB2>(6);
    dynamic_cast<TCommunicationTerminalKivInternal&>(*zeb->CommunicationTerminal).DataSource = TGUID::Create();
    zeb->PollDevice();
    EXPECT_EQ(zeb->ErrorString, "Данные не были получены!");
}

TEST_F(WirelessTest, ClientErrorsFromThePackets) {
    AddModem("БУВ-4-L-W 00000777 r3.00");
    auto* client = AddClient(5);
    // The modem answers but holds nothing for address 5. This gives a different text from the
    // missing source above, and the client stays unbuilt.
    EXPECT_FALSE(client->ReadDevice());
    EXPECT_EQ(client->ErrorString, "Данные не были получены!");
    EXPECT_FALSE(client->Initialized);

    TBUV4LRecordFields m41;
    m41.Kind = 0;
    m41.Address = 5;
    m41.Time = uint32_t(LocalTimeNow1970());
    LoadBUV4LBuffer(*ModemMemory, 3, {EncodeBUV4LRecordV3(m41)});
    client->ErrorString.clear();
    EXPECT_FALSE(client->ReadDevice());
    EXPECT_EQ(client->ErrorString, "Данные принадлежат прибору другого типа!");

    // Built from an M 4 packet without humidity and pressure; later a failed temperature.
    Modem->ExtractClientData(5);
    TBUV4LRecordFields m4 = m41;
    m4.Kind = 1;
    // Bit 6 means no humidity sensor, and the clear bit 7 means no pressure sensor. The client is
    // built without those two parameters, which puts the signal at index 2.
    m4.Errors = 0x0040;
    m4.Temperature10 = 215;
    m4.Signal = -71;
    LoadBUV4LBuffer(*ModemMemory, 3, {EncodeBUV4LRecordV3(m4)});
    client->ErrorString.clear();
    ASSERT_TRUE(client->ReadDevice()) << client->ErrorString;
    EXPECT_EQ(ParameterNames(*client), (std::vector<std::string>{"T@0", "B@54", "S@-1"}));
    EXPECT_NEAR(dynamic_cast<TVarnoDoubleParameter*>(client->Parameters()[0])->Value(), 21.5, 1e-4);
    EXPECT_EQ(dynamic_cast<TVarnoIntegerParameter*>(client->Parameters()[2])->Value(), -71);

    // Bit 0 is added for a failed temperature. The read itself still succeeds: the fault is set on
    // the parameter, so battery and signal stay usable.
    m4.Errors = 0x0041;
    m4.Time += 60;
    LoadBUV4LBuffer(*ModemMemory, 3, {EncodeBUV4LRecordV3(m4)});
    client->DropErrors();
    ASSERT_TRUE(client->ReadDevice());
    EXPECT_TRUE(client->Parameters()[0]->Error);
    EXPECT_EQ(client->Parameters()[0]->ErrorString, "Сенсор неисправен!");

    // Another kind at the address of a built client.
    LoadBUV4LBuffer(*ModemMemory, 3, {EncodeBUV4LRecordV3(m41)});
    client->DropErrors();
    EXPECT_FALSE(client->ReadDevice());
    EXPECT_EQ(client->ErrorString, "Данные принадлежат прибору другого типа!");
    // The shortest allowed period depends on the terminal class named: 120000 through the radio
    // modem, 1000 over USB for the same instrument.
    EXPECT_EQ(client->MinimalPollPeriod("TCommunicationTerminalKivInternal"), 120000);
    EXPECT_EQ(client->MinimalPollPeriod("TCommunicationTerminalVarnoUSB"), 1000);
}

}  // namespace
}  // namespace varno::test
