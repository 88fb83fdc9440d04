// The DAFO-3 M 4 on the fake USB bus: built from its configuration word on the first poll, the
// live block with its status bits, the archive in 128-byte blocks and its parse, period, clock
// and clearing, and the menu items that only a cable makes usable.
#include <gtest/gtest.h>

#include "drivers/wireless/DeviceDAFO3M4Unit.h"
#include "model/CommunicationTerminalKivInternalUnit.h"
#include "tests/drivers/WirelessUSBTestSupport.h"

namespace varno::test {
namespace {

using DAFO3M4USBTest = WirelessUSBTest;

// Runs the driver against a fake instrument memory in which the test sets bytes and then checks
// the values, the stored rows and the log of reads and writes. A first ReadDevice takes the
// configuration word, builds the parameter list from it and reads the live block; the archive and
// menu tests start from that state. The archive path has two halves that can be called apart,
// downloading raw bytes and parsing them into rows, and the menu joins them in a background task.
// Status bits steer much of this, from warnings and sensor errors to the choice of the archive's
// length.
TEST_F(DAFO3M4USBTest, BuiltFromTheConfigurationWordAndPolled) {
    auto* device = PlugUnbuilt<TDeviceDAFO3M4>("ДАФО-3 М 4");
    Memory->SetU16('I', 0x1800, 0x0040);  // bit 6: no humidity; bit 11 clear: no pressure
    Memory->SetF32('R', 0, 19.25f);
    Memory->SetF32('R', 4, 55.0f);
    Memory->SetU16('R', 54, 66);
    Memory->Set('R', 28, {0x00, 0x51, 0x00, 0x00});  // bits 8, 12 and 14
    ASSERT_TRUE(device->ReadDevice()) << device->ErrorString;
    EXPECT_TRUE(device->Initialized);
    EXPECT_EQ(device->MajorVersion, 1);
    EXPECT_EQ(ParameterNames(), (std::vector<std::string>{"T@0", "B@54", "S@-1"}));
    EXPECT_EQ(device->WarningString,
              "Внутренние часы не синхронизированы! + Внутренняя память переполнена! + Радиомодуль неисправен!");
    EXPECT_NEAR(DoubleValue(device->Parameters()[0]), 19.25, 1e-6);
    EXPECT_EQ(DoubleValue(device->Parameters()[1]), 66);
    EXPECT_TRUE(device->Parameters()[2]->Dormant);
    // One read of 56 bytes covers the floats at the start, the status at 28 and the battery word
    // at 54 and 55, so the values belong to the same moment.
    EXPECT_EQ(Terminal->Log, (std::vector<std::string>{"I:1800(2)", "R:0(56)"}));

    // The information memory fault: the device error, no values, whatever the sensor bits say.
    Memory->Set('R', 28, {0x02, 0x80, 0x00, 0x00});
    // A new value is put in place to show that it isn't taken while the fault bit is set: the
    // parameter keeps 19.25.
    Memory->SetF32('R', 0, 30.0f);
    device->DropErrors();
    device->DropWarnings();
    EXPECT_FALSE(device->ReadDevice());
    EXPECT_EQ(device->ErrorString, "Информационная память неисправна!");
    EXPECT_NEAR(DoubleValue(device->Parameters()[0]), 19.25, 1e-6);
    EXPECT_FALSE(device->Parameters()[0]->Error);

    // A temperature sensor fault marks that parameter alone.
    Memory->Set('R', 28, {0x02, 0x00, 0x00, 0x00});
    device->DropErrors();
    ASSERT_TRUE(device->ReadDevice());
    EXPECT_EQ(device->Parameters()[0]->ErrorString, "Сенсор неисправен!");
    // The signal has no source over a cable and stays dormant whatever the status says.
    EXPECT_TRUE(device->Parameters()[2]->Dormant);
}

TEST_F(DAFO3M4USBTest, ConfigurationWordsAndModelRows) {
    // Bit 6 removes humidity and bit 11 adds pressure. 0xF7BF sets every bit but bit 11 and also
    // leaves bit 6 clear, so it must give the same list as 0x0000.
    struct TCase {
        uint16_t Word;
        std::vector<std::string> Parameters;
    } cases[] = {
        {0x0000, {"T@0", "H@4", "B@54", "S@-1"}},
        {0x0800, {"T@0", "H@4", "P@8", "B@54", "S@-1"}},
        {0x0840, {"T@0", "P@8", "B@54", "S@-1"}},
        {0xF7BF, {"T@0", "H@4", "B@54", "S@-1"}},  // no other bit counts
    };
    for (const auto& c : cases) {
        auto* device = PlugUnbuilt<TDeviceDAFO3M4>("ДАФО-3 М 4-Д");
        Memory->SetU16('I', 0x1800, c.Word);
        ASSERT_TRUE(device->ReadDevice());
        EXPECT_EQ(ParameterNames(), c.Parameters) << c.Word;
    }
    // The model rows: the M 4-Д has pressure.
    EXPECT_NE(Build<TDeviceDAFO3M4>("ДАФО-3 М 4-Д", std::make_shared<TCommunicationTerminalVarnoUSB>()), nullptr);
    EXPECT_EQ(ParameterNames(), (std::vector<std::string>{"T@0", "H@4", "P@8", "B@54", "S@-1"}));
    // Built from a model row, the device counts as initialized without any poll, unlike the
    // unbuilt ones above.
    EXPECT_TRUE(dynamic_cast<TVarnoDevice&>(*Device).Initialized);
    const auto aliases = Device->DeviceAliases();
    ASSERT_EQ(aliases.size(), 2u);
    EXPECT_EQ(aliases[0].Name, "ДАФО-3 М 4");
    EXPECT_TRUE(aliases[0].Features.none());
    EXPECT_EQ(aliases[1].Description,
              "Термогигрометр ДАФО-3, представляющий собой портативный прибор в чёрном пластиковом корпусе.\n"
              "С возможностью передачи данных по радиоканалу.\nС возможностью измерения атмосферного давления.");
    EXPECT_NE(Build<TDeviceDAFO3M4>("ДАФО-3 М 4", std::make_shared<TCommunicationTerminalVarnoUSB>()), nullptr);
    EXPECT_EQ(ParameterNames(), (std::vector<std::string>{"T@0", "H@4", "B@54", "S@-1"}));
}

TEST_F(DAFO3M4USBTest, ArchiveIsReadInBlocksAndParsed) {
    auto* device = PlugUnbuilt<TDeviceDAFO3M4>("ДАФО-3 М 4-Д");
    ASSERT_TRUE(device->ReadDevice());
    // Records before the first marker have no battery; a partial record at the end is left.
    std::vector<uint8_t> archive;
    // Appends one eight-byte record: four bytes of time, low byte first, and four bytes of
    // contents.
    auto record = [&](uint32_t time, std::vector<uint8_t> rest) {
        const auto t = U32Bytes(time);
        archive.insert(archive.end(), t.begin(), t.end());
        archive.insert(archive.end(), rest.begin(), rest.end());
    };
    const uint32_t t0 = 1700000000;
    // The temperature is in tenths, 0x00E1 = 225 giving 22.5, and pressure is a signed offset from
    // 700, so 50 gives 750 and the 0xF6 used below, -10, gives 690.
    record(t0, {0xE1, 0x00, 45, 50});         // 22.5 °C, 45 %, 750 mmHg
    // A time of zero makes the record a battery marker; it yields no row, but its level applies to
    // the records after it.
    record(0, {77, 0, 0, 0});                 // battery 77 %
    record(t0 + 60, {0xFF, 0xFF, 255, 0xFF});  // every sensor failed
    while (archive.size() < 296) record(t0 + 120 + uint32_t(archive.size()), {0x10, 0x00, 40, 0xF6});
    // Four more bytes make the length no multiple of eight: the download must still return them,
    // and the parser must leave them out.
    archive.insert(archive.end(), {1, 2, 3, 4});  // 300 bytes
    Memory->Set('F', 0, archive);
    Memory->SetU32('R', 24, uint32_t(archive.size()));
    Terminal->Log.clear();
    std::vector<uint8_t> data;
    std::vector<int32_t> progress;
    ASSERT_TRUE(device->DownloadStatistic(data, false, [&](int32_t p) { progress.push_back(p); }));
    // The status comes first because it decides where the length is read. Then 300 bytes go as
    // 128, 128 and 44.
    EXPECT_EQ(Terminal->Log, (std::vector<std::string>{"R:1C(4)", "R:18(4)", "F:0(128)", "F:80(128)", "F:100(44)"}));
    // The percentages are rounded: 128 of 300 is 43 and 256 of 300 is 85.
    EXPECT_EQ(progress, (std::vector<int32_t>{0, 0, 43, 85, 100}));
    EXPECT_EQ(data, archive);

    // After an overflow, and for a restore, the whole memory's length.
    Memory->Set('R', 28, {0x00, 0x01, 0x00, 0x00});
    // With bit 8 set the length comes from offset 50, which the log shows as 32 in hexadecimal.
    // The result also replaces the 300 bytes left in data by the first download.
    Memory->SetU32('R', 50, 16);
    Terminal->Log.clear();
    ASSERT_TRUE(device->DownloadStatistic(data, false, nullptr));
    EXPECT_EQ(Terminal->Log[1], "R:32(4)");
    EXPECT_EQ(data.size(), 16u);

    ASSERT_TRUE(device->ParseStatistic(archive, nullptr));
    const auto rows = Stored();
    // Two records surround the marker, and the filler from byte 24 to 296 gives 34 more, 36 in
    // all.
    ASSERT_EQ(rows.size(), 2u + (296 - 24) / 8);
    EXPECT_EQ(rows[0].Time, LocalMs(t0));
    EXPECT_EQ(rows[0].Source, 1);
    // No marker has been seen yet, so the battery is empty; the signal is empty in each row
    // checked here, as the archive holds none.
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"22.5", "45.0", "750.0", "", ""}));
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"Сенсор неисправен!", "Сенсор неисправен!",
                                                        "Сенсор неисправен!", "77", ""}));
    EXPECT_EQ(rows[2].Values, (std::vector<std::string>{"1.6", "40.0", "690.0", "77", ""}));
    // Only markers: no data record.
    EXPECT_FALSE(device->ParseStatistic({0, 0, 0, 0, 50, 0, 0, 0}, nullptr));
}

TEST_F(DAFO3M4USBTest, PeriodClockClearingAndTheMenu) {
    auto* device = PlugUnbuilt<TDeviceDAFO3M4>("ДАФО-3 М 4");
    ASSERT_TRUE(device->ReadDevice());
    int32_t period = 0;
    ASSERT_TRUE(device->GetWritePeriod(period));
    EXPECT_EQ(period, 60000);
    // 100000 seconds don't fit the 16-bit field, so the largest value, 65535, is written.
    ASSERT_TRUE(device->SetWritePeriod(100000000));
    EXPECT_EQ(Memory->Get('I', 0x1802, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    // The field counts whole seconds, so 1499 ms becomes 1.
    ASSERT_TRUE(device->SetWritePeriod(1499));
    EXPECT_EQ(Memory->Get('I', 0x1802, 2), (std::vector<uint8_t>{0x01, 0x00}));
    EXPECT_EQ(device->MinimalStatisticPeriod(), 60000);

    Memory->Set('R', 28, {0x00, 0x31, 0x00, 0x00});
    Memory->ClearLog();
    ASSERT_TRUE(device->ResetStatistic());
    // Bit 8 is cleared and the other status bits are written back: 00 31 becomes 00 30.
    EXPECT_EQ(Memory->LogLines(false), (std::vector<std::string>{"W R:18 00000000", "W R:1C 00300000"}));
    Memory->ClearLog();
    ASSERT_TRUE(device->SynchronizeDateTime());
    ASSERT_EQ(Memory->LogLines(false).size(), 1u);
    // Just the command and address are compared, since the written time changes from run to run.
    EXPECT_EQ(Memory->LogLines(false)[0].substr(0, 7), "W R:20 ");

    TMenuItem* period_ = MenuItem(
        "Установить период записи во внутреннюю память прибора (период передачи данных по радио)");
    ASSERT_NE(period_, nullptr);
    // Popup brings the items' state up to date, so it is called again after the terminal is
    // changed below.
    Device->DeviceControlPopupMenu->Popup();
    EXPECT_TRUE(period_->Enabled);
    EXPECT_TRUE(MenuItem(_RSDownloadStatistic())->Enabled);
    EXPECT_FALSE(MenuItem(_RSRestoreStatistic())->Visible);

    // Through a modem the archive, period and clock are out of reach.
    Device->CommunicationTerminal = std::make_shared<TCommunicationTerminalKivInternal>();
    Device->DeviceControlPopupMenu->Popup();
    for (const std::string caption : {_RSRestoreStatistic(), _RSDownloadStatistic(), _RSSynchronizeDateTime(),
                                      _RSResetStatistic()})
        EXPECT_FALSE(MenuItem(caption)->Enabled) << caption;
    EXPECT_FALSE(period_->Enabled);
}

TEST_F(DAFO3M4USBTest, DownloadAndClearingThroughTheMenu) {
    auto* device = PlugUnbuilt<TDeviceDAFO3M4>("ДАФО-3 М 4");
    ASSERT_TRUE(device->ReadDevice());
    // The marker stands first, so both records after it carry the battery level 90.
    std::vector<uint8_t> archive = {0, 0, 0, 0, 90, 0, 0, 0};
    for (const uint32_t time : {1700000000u, 1700000060u}) {
        const auto t = U32Bytes(time);
        archive.insert(archive.end(), t.begin(), t.end());
        // The last byte is the pressure offset; this device was built without pressure, so it
        // leads to no column.
        archive.insert(archive.end(), {0xE1, 0x00, 44, 0});
    }
    Memory->Set('F', 0, archive);
    Memory->SetU32('R', 24, uint32_t(archive.size()));
    User.ConfirmAnswers = {true, false};  // download, keep the archive
    MenuItem(_RSDownloadStatistic())->OnClick();
    // The download runs as a background task, so the rows may be read only after it has ended.
    ASSERT_TRUE(WaitForTasks(1));
    // A single empty string stands for one finished task without an error.
    EXPECT_EQ(Failures, std::vector<std::string>{""});
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].Time, LocalMs(1700000060));
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"22.5", "44.0", "90", ""}));

    Memory->Set('R', 28, {0x00, 0x01, 0x00, 0x00});
    Memory->ClearLog();
    User.ConfirmAnswers = {true};
    MenuItem(_RSResetStatistic())->OnClick();
    EXPECT_TRUE(Handled.empty()) << (Handled.empty() ? "" : Handled[0]);
    const auto lines = Memory->LogLines(false);
    ASSERT_EQ(lines.size(), 3u);
    // The length and the status follow the clock, and bit 8, set above, is gone from the status
    // written last.
    EXPECT_EQ(lines[0].substr(0, 7), "W R:20 ");  // the clock first
    EXPECT_EQ(lines[1], "W R:18 00000000");
    EXPECT_EQ(lines[2], "W R:1C 00000000");
}

}  // namespace
}  // namespace varno::test
