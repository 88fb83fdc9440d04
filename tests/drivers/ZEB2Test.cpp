// The ZEB-2 as a radio client of the modem (gases from the packet's configuration word, the
// battery warning, older packets as rows) and on the fake USB bus (live block, archive with the
// first three gases, clearing order, period).
#include <gtest/gtest.h>

#include "drivers/wireless/DeviceZEB2Unit.h"
#include "tests/drivers/WirelessTestSupport.h"
#include "tests/drivers/WirelessUSBTestSupport.h"

namespace varno::test {
namespace {

// Builds a packet of kind 2, the kind a ZEB-2 client accepts. Time is in local seconds since 1970,
// unlike the 2000-based time of DAFO3M4Fields.
TBUV4LRecordFields ZEB2Fields(uint8_t address, uint32_t time, uint16_t errors = 0) {
    TBUV4LRecordFields f;
    f.Kind = 2;
    f.Address = address;
    f.Time = time;
    f.Configs = 0x0805;  // CH4, CO2, pressure
    f.Errors = errors;
    f.Battery = 64;
    f.Signal = -77;
    f.Temperature10 = 231;
    f.Humidity = 38;
    f.Pressure = 748;
    // The slots are packed in the order of the configured gases: CO2 is bit 2 of the configuration
    // but takes the second slot. CH4 counts in hundredths, so 125 reads as 1.25, while 612 for CO2
    // is whole ppm.
    f.Gases = {125, 612, 0, 0, 0, 0};
    return f;
}

// Reads a parameter as a double whatever its numeric class. Null or another class gives -1e9, so a
// wrong parameter type shows up as a failed comparison instead of a crash.
double Value(TParameter* parameter) {
    if (auto* d = dynamic_cast<TVarnoDoubleParameter*>(parameter)) return d->Value();
    if (auto* i = dynamic_cast<TVarnoIntegerParameter*>(parameter)) return double(i->Value());
    return -1e9;
}

TEST_F(WirelessTest, ZEB2ClientTakesItsGasesFromThePacket) {
    AddModem("БУВ-4-L-W 00000777 r3.00");
    auto* zeb = AddClient<TDeviceZEB2>(5);
    const uint32_t now = uint32_t(LocalTimeNow1970());
    // The packets go in oldest first, one minute apart. The newest supplies the live values, and
    // the two older ones become rows of the archive.
    LoadBUV4LBuffer(*ModemMemory, 3,
                    {EncodeBUV4LRecordV3(ZEB2Fields(5, now - 120, 0x0008)),  // battery low
                     EncodeBUV4LRecordV3(ZEB2Fields(5, now - 60, 0x0010)),   // CH4 failed
                     EncodeBUV4LRecordV3(ZEB2Fields(5, now))});
    ASSERT_TRUE(zeb->ReadDevice()) << zeb->ErrorString;
    // The configuration word alone decides which parameters exist. The gas addresses follow 64 + 4
    // × bit: CH4 is bit 0 at 64, CO2 is bit 2 at 72.
    EXPECT_EQ(ParameterNames(*zeb),
              (std::vector<std::string>{"T@0", "H@4", "P@8", "CH₄@64", "CO₂@72", "B@54", "S@-1"}));
    const auto p = zeb->Parameters();
    EXPECT_NEAR(Value(p[0]), 23.1, 1e-4);
    EXPECT_NEAR(Value(p[3]), 1.25, 1e-6);
    EXPECT_NEAR(Value(p[4]), 612, 1e-6);
    EXPECT_EQ(Value(p[6]), -77);
    EXPECT_EQ(zeb->WarningString, "");
    const auto rows = Stored(*zeb);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Time, LocalMs(now - 120));
    // The failed sensor leaves its comment in place of a measure in its own column only; CO2 of
    // the same packet keeps its value.
    EXPECT_EQ(rows[1].Values[3], "Сенсор неисправен!");
    EXPECT_EQ(rows[1].Values[4], "612.0");
    {
        // The battery warning belongs to the device and not to a parameter, so it sits in the
        // device's own comment column, which Stored() does not select.
        TSQLiteConnection connection;
        connection.Open(zeb->DatabaseFile());
        TSQLiteStatement query(connection, "SELECT COALESCE(\"" + zeb->CommentFieldName() +
                                               "\", '') FROM STATISTIC ORDER BY DataDateTime");
        ASSERT_TRUE(query.Step());
        EXPECT_EQ(query.ColumnText(0), "Низкий уровень заряда!");
        ASSERT_TRUE(query.Step());
        EXPECT_EQ(query.ColumnText(0), "");
    }

    // The newest packet with the battery warning and a failed CH4 sensor.
    LoadBUV4LBuffer(*ModemMemory, 3, {EncodeBUV4LRecordV3(ZEB2Fields(5, now + 60, 0x0018))});
    // Both are dropped so that the texts checked below can come only from the next poll. The
    // pointers in p stay in use, which relies on this poll keeping the parameters already built.
    zeb->DropErrors();
    zeb->DropWarnings();
    ASSERT_TRUE(zeb->ReadDevice());
    EXPECT_EQ(zeb->WarningString, "Низкий уровень заряда!");
    EXPECT_EQ(p[3]->ErrorString, "Сенсор неисправен!");

    // A DAFO-3 M 4 at the address.
    auto m4 = ZEB2Fields(5, now + 120);
    // Address and layout still match, so only the kind can cause the refusal.
    m4.Kind = 1;
    LoadBUV4LBuffer(*ModemMemory, 3, {EncodeBUV4LRecordV3(m4)});
    zeb->DropErrors();
    EXPECT_FALSE(zeb->ReadDevice());
    EXPECT_EQ(zeb->ErrorString, "Данные принадлежат прибору другого типа!");
    EXPECT_EQ(zeb->MinimalPollPeriod("TCommunicationTerminalKivInternal"), 120000);
}

using ZEB2USBTest = WirelessUSBTest;

TEST_F(ZEB2USBTest, LiveBlockArchiveClearingAndPeriod) {
    auto* zeb = PlugUnbuilt<TDeviceZEB2>("ЗЕБ-2-Н", "ЗЕБ-2-Н 12345678 r3.00");
    // 0x4C sets bits 2, 3 and 6, which puts the gases at 64 + 4 × bit = 72, 76 and 88.
    Memory->Set('I', 0x1800, {0x4C, 0x00});  // CO2, CO, NO2
    Memory->SetF32('R', 0, 21.0f);
    Memory->SetF32('R', 72, 455.0f);
    Memory->SetF32('R', 76, 1.5f);
    Memory->SetU16('R', 54, 99);
    // Low byte first, the word is 0x0000500A. It yields one sensor fault on T and three device
    // warnings joined with " + ", yet the poll still succeeds.
    Memory->Set('R', 28, {0x0A, 0x50, 0x00, 0x00});  // bits 1, 3, 12, 14
    ASSERT_TRUE(zeb->ReadDevice()) << zeb->ErrorString;
    EXPECT_EQ(ParameterNames(), (std::vector<std::string>{"T@0", "H@4", "CO₂@72", "CO@76", "NO₂@88", "B@54", "S@-1"}));
    EXPECT_EQ(zeb->WarningString,
              "Низкий уровень заряда! + Внутренние часы не синхронизированы! + Радиомодуль неисправен!");
    const auto p = zeb->Parameters();
    EXPECT_EQ(p[0]->ErrorString, "Сенсор неисправен!");
    EXPECT_EQ(Value(p[2]), 455);
    EXPECT_NEAR(Value(p[3]), 1.5, 1e-6);
    EXPECT_EQ(Value(p[5]), 99);
    // S has address -1 and no place in the block read over USB, so it stays dormant here.
    EXPECT_TRUE(p[6]->Dormant);
    // The first poll reads the configuration to build the device, then one 96-byte block that
    // covers the status at 28, the battery at 54 and the last gas at 88..91.
    EXPECT_EQ(Terminal->Log, (std::vector<std::string>{"I:1800(2)", "R:0(96)"}));

    // Archive: a marker, then records whose slots hold CO2 in ppm, CO and NO2 in hundredths.
    std::vector<uint8_t> archive(16, 0);
    const uint32_t t0 = 1700000000;
    auto record = [&](uint32_t time, std::vector<uint8_t> rest) {
        const auto t = U32Bytes(time);
        archive.insert(archive.end(), t.begin(), t.end());
        archive.insert(archive.end(), rest.begin(), rest.end());
    };
    // Four time bytes and these twelve make a 16-byte record. 0x00E6 = 230 gives 23.0 and 0x01C8 =
    // 456 gives 456.0. CO 0x0096 = 1.50 is stored rounded as 2.0, and NO2 0x000C = 0.12 as 0.1.
    record(t0, {0xE6, 0x00, 40, 0xFF, 80, 0, 0xC8, 0x01, 0x96, 0x00, 0x0C, 0x00});
    // All ones in the temperature word and in the humidity byte mean a failed sensor, so both
    // columns get the comment.
    record(t0 + 60, {0xFF, 0xFF, 0xFF, 10, 79, 0, 0, 0, 0, 0, 0, 0});
    while (archive.size() < 256) archive.push_back(0);
    Memory->Set('F', 0, archive);
    Memory->SetU32('R', 24, 256);
    Memory->Set('R', 28, {0, 0, 0, 0});
    std::vector<uint8_t> data;
    std::vector<int32_t> progress;
    Terminal->Log.clear();
    ASSERT_TRUE(zeb->DownloadStatistic(data, false, [&](int32_t v) { progress.push_back(v); }));
    // The 256 bytes come in two blocks of 128, hence the steps 50 and 100 after the initial zeros.
    EXPECT_EQ(progress, (std::vector<int32_t>{0, 0, 50, 100}));
    EXPECT_EQ(Terminal->Log, (std::vector<std::string>{"R:1C(4)", "R:18(4)", "F:0(128)", "F:80(128)"}));
    ASSERT_TRUE(zeb->ParseStatistic(data, nullptr));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Time, LocalMs(t0));
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"23.0", "40.0", "456.0", "2.0", "0.1", "80", ""}));
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"Сенсор неисправен!", "Сенсор неисправен!", "0.0", "0.0",
                                                        "0.0", "79", ""}));
    // An archive of zeros holds no record, and parsing reports that as a failure.
    EXPECT_FALSE(zeb->ParseStatistic(std::vector<uint8_t>(32, 0), nullptr));

    // Clearing: the overflow bit first, then the count.
    Memory->Set('R', 28, {0x00, 0x31, 0x00, 0x00});
    Memory->ClearLog();
    ASSERT_TRUE(zeb->ResetStatistic());
    // The status 0x3100 goes back as 0x3000: only bit 8 is cleared and the other flags are kept.
    EXPECT_EQ(Memory->LogLines(false), (std::vector<std::string>{"W R:1C 00300000", "W R:18 00000000"}));
    // The period is given in milliseconds and kept as 16-bit seconds: 1499 becomes 1, and 70000000
    // (70000 s) is limited to 65535.
    ASSERT_TRUE(zeb->SetWritePeriod(1499));
    EXPECT_EQ(Memory->Get('I', 0x1802, 2), (std::vector<uint8_t>{0x01, 0x00}));
    ASSERT_TRUE(zeb->SetWritePeriod(70000000));
    EXPECT_EQ(Memory->Get('I', 0x1802, 2), (std::vector<uint8_t>{0xFF, 0xFF}));

    // The information memory fault stops the poll before any value.
    Memory->Set('R', 28, {0x00, 0x80, 0x00, 0x00});
    zeb->DropErrors();
    EXPECT_FALSE(zeb->ReadDevice());
    EXPECT_EQ(zeb->ErrorString, "Информационная память неисправна!");
}

TEST_F(ZEB2USBTest, DownloadActionThroughTheMenu) {
    auto* zeb = PlugUnbuilt<TDeviceZEB2>("ЗЕБ-2-П", "ЗЕБ-2-П 12345678 r3.00");
    // The poll builds the parameters, which the later parsing needs for its columns.
    ASSERT_TRUE(zeb->ReadDevice());  // CO2 only
    std::vector<uint8_t> archive = U32Bytes(1700000000);
    // This archive starts with a record and has no marker before it. 0x0320 = 800 is the CO2
    // value.
    archive.insert(archive.end(), {0xE6, 0x00, 40, 0, 70, 0, 0x20, 0x03, 0, 0, 0, 0});
    Memory->Set('F', 0, archive);
    Memory->SetU32('R', 24, uint32_t(archive.size()));
    User.ConfirmAnswers = {true, false};  // download, keep the archive
    MenuItem(_RSDownloadStatistic())->OnClick();
    ASSERT_TRUE(WaitForTasks(1));
    EXPECT_EQ(Failures, std::vector<std::string>{""});
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"23.0", "40.0", "800.0", "70", ""}));
    Device->DeviceControlPopupMenu->Popup();
    EXPECT_TRUE(MenuItem(_RSDownloadStatistic())->Enabled);
    EXPECT_NE(MenuItem("Установить период записи во внутреннюю память прибора (период передачи данных по радио)"),
              nullptr);
}

}  // namespace
}  // namespace varno::test
