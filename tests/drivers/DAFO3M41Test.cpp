// The DAFO-3 M 4-1: pushed records from the receiver's store (building from "configs", values,
// missing and malformed keys, older records as rows, the record's own time), the radio road
// with its own packet classes, and over USB the two firmware layouts and the Wi-Fi command.
#include <gtest/gtest.h>

#include "drivers/wireless/DeviceDAFO3M41Unit.h"
#include "drivers/wireless/WiFiConfigurationUnit.h"
#include "exchange/relay/CommunicationTerminalVarnoPassiveJSONUnit.h"
#include "tests/drivers/WirelessTestSupport.h"
#include "tests/drivers/WirelessUSBTestSupport.h"

namespace varno::test {
namespace {

// Exercises one device class over three roads: JSON records placed in the global store, packets
// held by a radio modem, and a memory image read over USB. In the pushed tests the fixture puts a
// device in the global list, Push files a record under its number, and ReadDevice takes it from
// there through the terminal. The first successful read also builds the parameter list, so the
// tests check names first and then values by index. Value turns either numeric parameter type into
// a double and gives -1e9 for anything else.
double Value(TParameter* parameter) {
    if (auto* d = dynamic_cast<TVarnoDoubleParameter*>(parameter)) return d->Value();
    if (auto* i = dynamic_cast<TVarnoIntegerParameter*>(parameter)) return double(i->Value());
    return -1e9;
}

class DAFO3M41PushedTest : public WirelessTest {
protected:
    void SetUp() override {
        WirelessTest::SetUp();
        RegisterCommunicationTerminalVarnoPassiveJSONClasses();
        // The store is global, so it is emptied before and after each test to keep one test's
        // records from reaching the next.
        GReceivedVarnoPassiveJSONs->Clear();
        auto device = TDevice::Create<TDeviceDAFO3M41>();
        device->GUID = TGUID::Create();
        device->Name = "ДАФО-3 М 4-1";
        device->TechNumber = "12345678";
        device->PollPeriod = 120000;
        device->WriteStatistic = true;
        auto terminal = std::make_shared<TCommunicationTerminalVarnoPassiveJSON>();
        // This number must equal the key that Push files records under, or the terminal would not
        // find them.
        terminal->TechNumber = "12345678";
        device->CommunicationTerminal = terminal;
        // The raw pointer is taken before the move, since the global list owns the device from
        // then on.
        Device = device.get();
        GDevices->Append(std::move(device));
    }
    void TearDown() override {
        GReceivedVarnoPassiveJSONs->Clear();
        WirelessTest::TearDown();
    }
    // A datagram received ReceivedAgo seconds before now.
    void Push(const std::string& json, int64_t receivedAgo = 0) {
        TVarnoPassiveJSONDeviceData data;
        // CNow is in milliseconds and the record's reception time in seconds, hence the division;
        // a record received 5 seconds ago is later expected at CNow - 5000.
        data.Timestamp = CNow / 1000 - receivedAgo;
        data.DeviceName = "12345678";
        data.IP = "127.0.0.1";
        data.JSON = json;
        GReceivedVarnoPassiveJSONs->Add("12345678", data, CNow);
    }
    TDeviceDAFO3M41* Device = nullptr;
};

TEST_F(DAFO3M41PushedTest, FirstDatagramBuildsTheDeviceAndSetsItsValues) {
    EXPECT_FALSE(Device->ReadDevice());
    EXPECT_FALSE(Device->Initialized);
    Push(R"({"techNumber":"12345678","timestamp":0,"temperature":21.5,"errors":4,"battery":90,"signal":-61})");
    EXPECT_FALSE(Device->ReadDevice());  // "configs" is needed to build
    EXPECT_FALSE(Device->Initialized);
    // The record without "configs" is removed so that the next read sees just the complete one.
    GReceivedVarnoPassiveJSONs->Clear();
    // The word 0 gives humidity but no pressure. The "humidity" key is left out on purpose while
    // errors is 4, to show which of the two messages the parameter gets.
    Push(R"({"techNumber":"12345678","timestamp":0,"configs":0,"temperature":21.5,"errors":4,"battery":90,"signal":-61})",
         5);
    ASSERT_TRUE(Device->ReadDevice()) << Device->ErrorString;
    EXPECT_EQ(ParameterNames(*Device), (std::vector<std::string>{"T@0", "H@4", "B@54", "S@-1"}));
    const auto p = Device->Parameters();
    EXPECT_NEAR(Value(p[0]), 21.5, 1e-9);
    EXPECT_FALSE(p[0]->Error);
    EXPECT_EQ(p[1]->ErrorString, "Данные отсутствуют!");  // missing wins over the failure bit
    EXPECT_EQ(Value(p[2]), 90);
    EXPECT_EQ(Value(p[3]), -61);
    // The record's "timestamp" is 0, so the reception time stands in for it.
    EXPECT_EQ(Device->CurrentDataTimestamp(), CNow - 5000);
    EXPECT_EQ(Device->DatabaseTimestamp(), CNow - 5000);
    // A lone record becomes the current values; it leaves no row of its own in the store.
    EXPECT_TRUE(Stored(*Device).empty());

    // The terminal repeats the newest record for one poll period, then there is none.
    EXPECT_TRUE(Device->ReadDevice());
    // One millisecond past the poll period of 120000, the first moment at which the repeated
    // record must be gone.
    Clock.Advance(120001);
    EXPECT_FALSE(Device->ReadDevice());
    EXPECT_EQ(Device->ErrorString, "Данные не были получены!");
    EXPECT_EQ(Device->MinimalPollPeriod("TCommunicationTerminalVarnoPassiveJSONWiFi"), 120000);
}

TEST_F(DAFO3M41PushedTest, OlderDatagramsBecomeRowsAtTheirOwnTimes) {
    // 2048 is 0x0800, bit 11, which adds pressure and brings the list to five parameters.
    Push(R"({"configs":2048,"temperature":1,"humidity":2,"pressure":3,"battery":4,"signal":-5})");
    ASSERT_TRUE(Device->ReadDevice());
    ASSERT_EQ(ParameterNames(*Device).size(), 5u);
    const int64_t t = 1699990000;
    // Three records wait together. The two older ones become rows and the newest becomes the
    // current values. Errors 512 is bit 9, which marks pressure as failed in this row although the
    // record carries 750.
    Push(R"({"timestamp":1699990000,"temperature":20.25,"humidity":40,"pressure":750,"battery":80,"signal":-70,"errors":512})");
    // A number in quotes and a battery level with a fraction are both taken as missing, while the
    // rest of the record is kept.
    Push(R"({"timestamp":1699990060,"temperature":"21.5","humidity":41,"pressure":751,"battery":80.5,"signal":-70})");
    Push(R"({"timestamp":1699990120,"temperature":22,"humidity":42,"pressure":752,"battery":79,"signal":-69})");
    Device->DropErrors();
    ASSERT_TRUE(Device->ReadDevice());
    EXPECT_EQ(Device->CurrentDataTimestamp(), LocalMs(t + 120));
    EXPECT_EQ(Device->DatabaseTimestamp(), LocalMs(t + 120));
    EXPECT_NEAR(Value(Device->Parameters()[0]), 22, 1e-9);
    const auto rows = Stored(*Device);
    // The third record isn't among the rows: it is held as the current data, with its own time as
    // the database time.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Time, LocalMs(t));
    EXPECT_EQ(rows[0].Source, 1);
    // Values are stored as text with the parameter's own precision, so 20.25 appears as 20.2 and
    // the battery has no decimals.
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"20.2", "40.0", "Сенсор неисправен!", "80", "-70"}));
    EXPECT_EQ(rows[1].Time, LocalMs(t + 60));
    EXPECT_EQ(rows[1].Values,
              (std::vector<std::string>{"Данные отсутствуют!", "41.0", "751.0", "Данные отсутствуют!", "-70"}));
}

TEST_F(DAFO3M41PushedTest, MalformedRecordsGiveMissingValuesOrTheReceptionTime) {
    // The device is built first, because the cases below carry no "configs" and could not build
    // it.
    Push(R"({"configs":0,"temperature":1,"humidity":2,"battery":3,"signal":4})");
    ASSERT_TRUE(Device->ReadDevice());
    // Each case names the expected time in seconds and whether the temperature is missing. A
    // negative, quoted, fractional-form or too large timestamp falls back to the reception time;
    // 1e308 is still a finite double and is accepted as a temperature.
    struct TCase {
        std::string JSON;
        int64_t Time;  // 0: the reception time
        bool TemperatureMissing;
    } cases[] = {
        {R"({"timestamp":-5,"temperature":1e308,"battery":1,"signal":1})", 0, false},
        {R"({"timestamp":"1699990000","temperature":null})", 0, true},
        {R"({"timestamp":99999999999999999999,"temperature":[1]})", 0, true},
        {R"({"timestamp":1.5e9,"temperature":{"v":1}})", 0, true},
        {"[1,2,3]", 0, true},
        {"not json at all", 0, true},
        {std::string(100, '[') + std::string(100, ']'), 0, true},
        {R"({"timestamp":1699990000,"temperature":-40})", 1699990000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.JSON.substr(0, 40));
        GReceivedVarnoPassiveJSONs->Clear();
        // Reception is set 7 seconds back so that the fallback time can be told from the present
        // moment.
        Push(c.JSON, 7);
        Device->DropErrors();
        // The read succeeds even for text that isn't JSON; the damage shows in the parameters as
        // missing values.
        ASSERT_TRUE(Device->ReadDevice());
        EXPECT_EQ(Device->CurrentDataTimestamp(), c.Time ? LocalMs(c.Time) : CNow - 7000);
        EXPECT_EQ(Device->Parameters()[0]->Error, c.TemperatureMissing);
        // Index 2 is the battery in the list T, H, B, S, and it must be in error exactly when the
        // case has no such key.
        EXPECT_EQ(Device->Parameters()[2]->Error, c.JSON.find("battery") == std::string::npos);
    }
}

TEST_F(WirelessTest, M41ClientAcceptsOnlyItsOwnPackets) {
    AddModem("БУВ-4-L-W 00000777 r3.00");
    auto* client = AddClient<TDeviceDAFO3M41>(5);
    TBUV4LRecordFields f;
    f.Kind = 0;
    // The same address as the client added above, so the packet is meant for it and the packet's
    // kind alone decides the second result.
    f.Address = 5;
    f.Time = uint32_t(LocalTimeNow1970());
    f.Errors = 0x80;  // pressure
    // In tenths of a degree: 190 is 19.0.
    f.Temperature10 = 190;
    f.Pressure = 744;
    f.Humidity = 33;
    LoadBUV4LBuffer(*ModemMemory, 3, {EncodeBUV4LRecordV3(f)});
    ASSERT_TRUE(client->ReadDevice()) << client->ErrorString;
    EXPECT_EQ(ParameterNames(*client), (std::vector<std::string>{"T@0", "H@4", "P@8", "B@54", "S@-1"}));
    // The same fields under another kind, one minute later: the read fails with the message about
    // a different device type and sets no list of its own.
    f.Kind = 1;
    f.Time += 60;
    LoadBUV4LBuffer(*ModemMemory, 3, {EncodeBUV4LRecordV3(f)});
    client->DropErrors();
    EXPECT_FALSE(client->ReadDevice());
    EXPECT_EQ(client->ErrorString, "Данные принадлежат прибору другого типа!");
}

using DAFO3M41USBTest = WirelessUSBTest;

TEST_F(DAFO3M41USBTest, FirmwareTwoAndThreeLayouts) {
    auto* device = PlugUnbuilt<TDeviceDAFO3M41>("ДАФО-3 М 4-1", "ДАФО-3 М 4-1 12345678 r2.01");
    // The bytes are little-endian, so this is the word 0x8000. Bit 11 is clear, yet firmware 2
    // still lists pressure, unlike the layout of firmware 3 tested below.
    Memory->Set('I', 0x1800, {0x00, 0x80});
    Memory->SetU16('R', 54, 50);
    Memory->Set('R', 28, {0x01, 0x0D, 0x00, 0x00});  // bits 0, 8, 10, 11: the memory fault first
    EXPECT_FALSE(device->ReadDevice());
    EXPECT_EQ(device->ErrorString, "Информационная память неисправна!");
    // The device was built even though the read failed, since the word is read before the status
    // is judged.
    EXPECT_EQ(ParameterNames(), (std::vector<std::string>{"T@0", "H@4", "P@8", "B@54", "S@-1"}));
    EXPECT_EQ(device->FConfigWord, 0x8000u);
    Memory->Set('R', 28, {0x01, 0x09, 0x00, 0x00});  // bits 0, 8, 11
    // Polled twice to show that the warnings come back after being dropped and that battery and
    // signal stay dormant over the cable.
    for (int poll = 0; poll < 2; ++poll) {
        device->DropErrors();
        device->DropWarnings();
        ASSERT_TRUE(device->ReadDevice());
        EXPECT_TRUE(device->Parameters()[3]->Dormant);
        EXPECT_TRUE(device->Parameters()[4]->Dormant);
    }
    EXPECT_EQ(device->WarningString,
              "Внутренние часы не синхронизированы! + Внутренняя память переполнена! + Радиомодуль неисправен!");
    int32_t period = 0;
    ASSERT_TRUE(device->GetWritePeriod(period));
    EXPECT_EQ(period, 60000);
    ASSERT_TRUE(device->SetWritePeriod(120000));
    // 120000 ms is written as 120 seconds, low byte first.
    EXPECT_EQ(Memory->Get('I', 0x1804, 2), (std::vector<uint8_t>{120, 0}));
    Memory->ClearLog();
    ASSERT_TRUE(device->ResetStatistic());
    // The reset zeroes the archive length, then reads the status and writes it back without bit 8:
    // bytes 01 09 become 01 08, so bits 0 and 11 survive.
    EXPECT_EQ(Memory->LogLines(), (std::vector<std::string>{"W R:18 00000000", "R:1C(2)", "W R:1C 0108"}));

    auto* three = PlugUnbuilt<TDeviceDAFO3M41>("ДАФО-3 М 4-Д-1", "ДАФО-3 М 4-Д-1 12345678 r3.00");
    Memory->Set('I', 0x1800, {0x0D, 0x09});  // bits 8 (no humidity) and 11
    Memory->SetU16('R', 54, 50);
    ASSERT_TRUE(three->ReadDevice());
    EXPECT_EQ(ParameterNames(), (std::vector<std::string>{"T@0", "P@8", "B@54", "S@-1"}));
    // Under firmware 3 the battery level is taken over the cable, where the firmware 2 device
    // above kept the parameter dormant.
    EXPECT_EQ(Value(three->Parameters()[2]), 50);

    auto* other = PlugUnbuilt<TDeviceDAFO3M41>("ДАФО-3 М 4-1", "ДАФО-3 М 4-1 12345678 r4.00");
    // An unknown major version stops the device before it is built, and the period can't be
    // written either, since the place of its field depends on the layout.
    EXPECT_FALSE(other->ReadDevice());
    EXPECT_EQ(other->ErrorString, "Неизвестная версия прошивки!");
    EXPECT_FALSE(other->Initialized);
    EXPECT_FALSE(other->SetWritePeriod(60000));
}

TEST_F(DAFO3M41USBTest, WiFiCommandRewritesTheSettingsBlock) {
    auto* device = PlugUnbuilt<TDeviceDAFO3M41>("ДАФО-3 М 4-1", "ДАФО-3 М 4-1 12345678 r3.00");
    // The item follows the clock item.
    const auto& items = Device->DeviceControlPopupMenu->Items;
    // Comparing i + 1 keeps the look at the next item inside the list, and an empty list ends the
    // loop at once.
    for (size_t i = 0; i + 1 < items.size(); ++i)
        if (items[i]->Caption == _RSSynchronizeDateTime()) EXPECT_EQ(items[i + 1]->Caption, "Конфигурация Wi-Fi");
    TMenuItem* wifi = MenuItem("Конфигурация Wi-Fi");
    ASSERT_NE(wifi, nullptr);
    EXPECT_EQ(wifi->ImageIndex, 14);

    // No Wi-Fi transmitter: refused before the block is read.
    Memory->Set('I', 0x1800, {0x0C, 0x00});
    wifi->OnClick();
    ASSERT_EQ(Handled.size(), 1u);
    EXPECT_EQ(Handled[0], "В подключенном приборе нет функции передачи данных по Wi-Fi!");
    // The single two-byte read proves that the refusal came before the block was touched.
    EXPECT_EQ(Memory->LogLines(), (std::vector<std::string>{"I:1800(2)"}));
    // Visibility is worked out when the menu opens, so Popup has to run before it is checked.
    Device->DeviceControlPopupMenu->Popup();
    EXPECT_FALSE(wifi->Visible);

    // With one: the dialog edits the record; everything else goes back as it was read.
    device->FConfigWord = CConfigWordUnknown;
    std::vector<uint8_t> block(96);
    // Gives each byte its own value, from 0xA0 to 0xFF for the 96 bytes, so a byte that is moved
    // or lost shows up. The word and the password are then laid over this pattern.
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(0xA0 + i);
    block[0] = 0x0D;
    block[1] = 0x00;
    const std::string oldPassword = "secret-password";
    std::copy(oldPassword.begin(), oldPassword.end(), block.begin() + 58);
    block[58 + oldPassword.size()] = 0;
    Memory->Set('I', 0x1800, block);
    Terminal->Log.clear();
    Handled.clear();
    TVarnoPassiveJSONWiFiConfiguration shown;
    SetShowWiFiConfiguration([&](TVarnoPassiveJSONWiFiConfiguration& c) {
        shown = c;
        c.AccessPoint = "Lab";
        c.APPassword = "p4ss";
        c.ServerIP = {192, 168, 0, 10};
        c.ServerPort = 16445;
        c.WiFiActive = true;
        return true;
    });
    wifi->OnClick();
    SetShowWiFiConfiguration(nullptr);
    EXPECT_TRUE(Handled.empty()) << (Handled.empty() ? "" : Handled[0]);
    EXPECT_EQ(shown.APPassword, oldPassword);
    // Bytes 2 and 3 of the pattern, 0xA2 and 0xA3, read low byte first.
    EXPECT_EQ(shown.StatisticPeriod, 0xA3A2);
    // The word is read, then the whole block, and the block goes back in one write.
    EXPECT_EQ(Terminal->Log, (std::vector<std::string>{"I:1800(2)", "I:1800(96)", "W I:1800(96)"}));
    const auto written = Memory->Get('I', 0x1800, 96);
    ASSERT_EQ(written.size(), 96u);
    EXPECT_EQ(written[0], 0x0D);
    EXPECT_EQ(written[1], 0x02);  // bit 9: Wi-Fi on
    // Bytes the dialog has no fields for must return unchanged.
    EXPECT_TRUE(std::equal(written.begin() + 4, written.begin() + 24, block.begin() + 4));
    EXPECT_EQ(std::string(written.begin() + 26, written.begin() + 29), "Lab");
    // The name field runs from 26 to 57 and is filled with zeros after its three letters, so
    // nothing of the old contents remains.
    EXPECT_TRUE(std::all_of(written.begin() + 29, written.begin() + 58, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(std::string(written.begin() + 58, written.begin() + 62), "p4ss");
    // The new password is shorter than the old one, so this also shows that the old tail is wiped
    // up to byte 89.
    EXPECT_TRUE(std::all_of(written.begin() + 62, written.begin() + 90, [](uint8_t b) { return b == 0; }));
    // The address is written in reading order, but the port low byte first: 16445 is 0x403D,
    // stored as 3D 40.
    EXPECT_EQ(std::vector<uint8_t>(written.begin() + 90, written.end()), (std::vector<uint8_t>{192, 168, 0, 10, 0x3D, 0x40}));
    EXPECT_EQ(User.Messages, std::vector<std::string>{"Конфигурация записана"});

    // The service's default dialog cancels: nothing is written.
    Terminal->Log.clear();
    wifi->OnClick();
    // The word is still cached from the last click, so the block is read straight away, and
    // cancelling ends it there without a write.
    EXPECT_EQ(Terminal->Log, (std::vector<std::string>{"I:1800(96)"}));
}

}  // namespace
}  // namespace varno::test
