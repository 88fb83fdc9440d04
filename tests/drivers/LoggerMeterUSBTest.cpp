// The four USB-only drivers against their simulated instruments on the fake USB bus, with the
// program's start routine in the test process: the first poll, the download and restore actions,
// and the clearing action, answered by a scripted user.
#include <gtest/gtest.h>

#include "drivers/loggers/DeviceDAFO3M71Unit.h"
#include "drivers/loggers/DeviceDAFO3R0203Unit.h"
#include "drivers/meters/DeviceKE35Unit.h"
#include "drivers/meters/DeviceNUV42K1Unit.h"
#include "tests/drivers/LoggerMeterTestSupport.h"

namespace varno::test {
namespace {

// Takes the USB drivers from plugged instrument to stored rows. A test plugs a model's memory,
// fills its registers and F area, and polls the device or starts a menu action. Downloads run on a
// worker thread, so the scripted answers must be set before the action starts, and WaitForTasks
// must return before Failures or the stored rows are examined. An empty entry in Failures means
// that the thread ended without an exception.
const int64_t CRecordTime = 1700000000;

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The menu item of Device's control menu with Caption.
TMenuItem* MenuItem(TDevice& device, const std::string& caption) {
    // The menu keeps ownership of the item, so the pointer is good only while the device lives. An
    // unknown caption gives null.
    for (const auto& item : device.DeviceControlPopupMenu->Items)
        if (item->Caption == caption) return item.get();
    return nullptr;
}

TEST_F(LoggerMeterUSBTest, R0203FirstPollAndTheRestoreItemStoreRows) {
    auto* device = Plug<TDeviceDAFO3R0203>("ДАФО-3 Р-02-И-Д", "ДАФО-3 Р-02-И-Д 12345678 r4.00");
    ASSERT_NE(device, nullptr);
    Memory->SetF32('R', 16, 3.75f);
    Memory->SetU16('R', 30, 50);
    ASSERT_TRUE(device->ReadDevice());
    EXPECT_EQ(device->MajorVersion, 4);
    EXPECT_EQ(ParameterNames(), (std::vector<std::string>{"T@0", "H@4", "P@30", "B@16"}));
    // Neither register is shown raw: 3.75 at address 16 reads as 50.0, and 50 at address 30 reads
    // as 750.
    EXPECT_NEAR(DoubleValue(device->Parameters()[3]), 50.0, 0.001);
    EXPECT_EQ(DoubleValue(device->Parameters()[2]), 750);
    EXPECT_EQ(Memory->Log()[0].Transport, "usb");

    // The whole memory holds a marker and a record, then memory never written.
    Memory->SetU32('R', 40, 24);
    // The marker has a zero time and carries the battery value, 90. In the record, E1 00 is 225,
    // stored as 22.5, 2D is 45, and FF in the last byte gives the sensor error text. The closing
    // FF bytes stand for unwritten memory.
    Memory->Set('F', 0, Concat({{0, 0, 0, 0, 90, 0, 0, 0}, U32Bytes(uint32_t(CRecordTime)),
                                {0xE1, 0x00, 0x2D, 0xFF}, U32Bytes(0xFFFFFFFF), {0xFF, 0xFF, 0xFF, 0xFF}}));
    TMenuItem* restore = MenuItem(*device, _RSRestoreStatistic());
    ASSERT_NE(restore, nullptr);
    EXPECT_TRUE(restore->Visible);
    User.ConfirmAnswers = {true, false};  // download, keep the archive
    restore->OnClick();
    ASSERT_TRUE(WaitForTasks(1));
    EXPECT_EQ(Failures, std::vector<std::string>{""});
    const auto rows = Stored();
    ASSERT_GE(rows.size(), 1u);
    // The record holds the instrument's local seconds, while the database keeps UTC milliseconds.
    EXPECT_EQ(rows[0].Time, LocalMs(CRecordTime));
    EXPECT_EQ(rows[0].Source, 1);
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"22.5", "45.0", "Сенсор неисправен!", "90.0"}));
}

TEST_F(LoggerMeterUSBTest, M71EmptyArchiveAndClearingAction) {
    auto* device = Plug<TDeviceDAFO3M71>("ДАФО-3 М 7-Д-1", "ДАФО-3 М 7-Д-1 12345678 r3.00");
    ASSERT_NE(device, nullptr);
    Memory->SetU32('R', 24, 0);
    User.ConfirmAnswers = {true, false};
    device->DownloadAndParseStatistic(false);
    ASSERT_TRUE(WaitForTasks(1));
    ASSERT_EQ(Failures.size(), 1u);
    EXPECT_EQ(Failures[0], _RSDeviceStatisticIsEmptyHint());
    // A zero length must end the action before the archive area is touched.
    for (const auto& access : Memory->Log()) EXPECT_NE(access.Area, 'F');

    Memory->Set('R', 28, {0x00, 0x31, 0x00, 0x00});
    // Drops the download's accesses, so that the first line below belongs to the clearing.
    Memory->ClearLog();
    User.ConfirmAnswers = {true};
    device->ResetStatisticMenuItemClick();
    EXPECT_TRUE(Handled.empty()) << (Handled.empty() ? "" : Handled[0]);
    const auto lines = Memory->LogLines(false);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].substr(0, 6), "W R:20");  // the clock first
    EXPECT_EQ(lines[1], "W R:18 00000000");
    // R:1C held 0x3100; only bit 8 is dropped, and 0x3000 is written back.
    EXPECT_EQ(lines[2], "W R:1C 00300000");
    EXPECT_EQ(lines[3], "W R:38 05000000");
}

TEST_F(LoggerMeterUSBTest, KE35DownloadActionStoresTheMarkerBattery) {
    auto* device = Plug<TDeviceKE35>("КЕ-35", "КЕ-35 12345678 r1.00");
    ASSERT_NE(device, nullptr);
    Memory->SetF32('R', 0, 250.0f);
    Memory->SetU16('R', 0x24, 77);
    ASSERT_TRUE(device->ReadDevice());
    EXPECT_EQ(DoubleValue(device->Parameters()[1]), 77);
    // The marker's battery value, 87, applies to both records after it, not the 77 polled from the
    // register above. 39 30 is 0x3039, or 12345, stored as 1234.5; FF FF is stored as the
    // out-of-range text.
    const auto archive = Concat({{0, 0, 0, 0, 87, 0, 0, 0}, U32Bytes(uint32_t(CRecordTime)), {0x39, 0x30, 0, 0},
                                 U32Bytes(uint32_t(CRecordTime + 60)), {0xFF, 0xFF, 0, 0}});
    Memory->Set('F', 0, archive);
    Memory->SetU32('R', 0x08, uint32_t(archive.size()));
    User.ConfirmAnswers = {true, false};
    device->DownloadAndParseStatistic(false);
    ASSERT_TRUE(WaitForTasks(1));
    EXPECT_EQ(Failures, std::vector<std::string>{""});
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"1234.5", "87"}));
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"Значение вне допустимого диапазона!", "87"}));
}

TEST_F(LoggerMeterUSBTest, NUV42K1OverflowDownloadsTheWholeMemory) {
    auto* device = Plug<TDeviceNUV42K1>("НУВ-42 К-02-1", "НУВ-42 К-02-1 12345678 r1.00");
    ASSERT_NE(device, nullptr);
    Memory->SetF32('R', 4, 2.6f);
    // These status bits fail the poll with the critical charge error alone; no warning may appear
    // beside it.
    Memory->Set('R', 16, {0x20, 0x08, 0x00, 0x00});
    EXPECT_FALSE(device->ReadDevice());
    EXPECT_EQ(device->ErrorString, "Критический уровень заряда!");
    EXPECT_EQ(device->WarningString, "");
    Memory->Set('R', 16, {0x10, 0x00, 0x00, 0x00});
    // Cleared by hand so that the text of the failed poll is not carried into the next one.
    device->ErrorString.clear();
    ASSERT_TRUE(device->ReadDevice());
    EXPECT_NEAR(DoubleValue(device->Parameters()[1]), 50.0, 1e-4);

    const auto archive = Concat({{0, 0, 0, 0, 80, 0, 0, 0}, U32Bytes(uint32_t(CRecordTime)), {0xEB, 0x00},
                                 U32Bytes(uint32_t(CRecordTime + 60)), {0xF4, 0xFF}});
    Memory->Set('F', 0, archive);
    Memory->SetU32('R', 8, 8);  // the fill count; the overflow makes it the whole memory instead
    // Eight bytes would cover the marker alone. The full size of 20 also brings in both records,
    // so the two rows below show that this register was used.
    Memory->SetU32('R', 24, uint32_t(archive.size()));
    User.ConfirmAnswers = {true, false};
    device->DownloadAndParseStatistic(false);
    ASSERT_TRUE(WaitForTasks(1));
    EXPECT_EQ(Failures, std::vector<std::string>{""});
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"23.5", "80.0"}));
    // F4 FF is the signed word -12, stored in tenths as -1.2.
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"-1.2", "80.0"}));
}

}  // namespace
}  // namespace varno::test
