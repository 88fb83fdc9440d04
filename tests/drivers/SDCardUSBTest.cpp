// The handhelds with an SD card against their simulated instruments on the fake USB bus, with
// the program's start routine in the test process: the first poll, the SD-card item with a
// mounted card or a raw card image, and the download actions, answered by a scripted user.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/RemovableDriveUnit.h"
#include "core/PathsUnit.h"
#include "drivers/sdcard/DeviceDAFO3K1Unit.h"
#include "drivers/sdcard/DeviceDAFO3M61Unit.h"
#include "drivers/sdcard/DeviceDAFO3M6Unit.h"
#include "drivers/sdcard/DeviceLUF5KP1Unit.h"
#include "model/CalculatedDoubleParameterUnit.h"
#include "tests/drivers/LoggerMeterTestSupport.h"
#include "tests/sim/VarnoSDCardModels.h"

namespace varno::test {
namespace {

// Points the removable-drive lookup at a temporary folder with its own mount table and label
// directory instead of the machine's own. A test plugs a simulated instrument, sets register bytes
// through Memory, then polls the device or starts a download or a menu action. Archive work runs
// as a background task, so a test waits with WaitForTasks before it reads rows from Stored(),
// outcomes from Failures and block reads from the terminal's log. The scripted user's answers must
// be in place before the action that asks for them.
class SDCardUSBTest : public LoggerMeterUSBTest {
protected:
    void SetUp() override {
        LoggerMeterUSBTest::SetUp();
        ForceDirectories(Root.Path() + "/proc");
        ForceDirectories(Root.Path() + "/dev/disk/by-label");
        Root.WriteFile("proc/mounts", "/dev/sda1 / ext4 rw 0 0\n");
        SetRemovableDrivesRoot(Root.Path());
    }
    void TearDown() override {
        SetRemovableDrivesRoot("");
        LoggerMeterUSBTest::TearDown();
    }
    // Builds the chain in order: the model memory, the instrument that answers with it, a logging
    // terminal, then the device on that terminal. The row chooses both the memory and the device.
    // A missing memory is reported with EXPECT because gtest's ASSERT macros can't be used in a
    // function that returns a value, so callers must check the pointer before using it.
    template <typename T>
    T* PlugSD(const std::string& row, const std::string& identification) {
        Memory = MakeSDCardMemory(row, identification);
        EXPECT_NE(Memory, nullptr) << row;
        if (!Memory) return nullptr;
        Instrument = Bus.Plug(1, 9, USBVendorID, Memory->ProductID);
        Instrument->AttachMemory(Memory);
        Terminal = std::make_shared<TLoggedTerminal<TCommunicationTerminalVarnoUSB>>();
        Terminal->TechNumber = "12345678";
        return Build<T>(row, Terminal);
    }
    // A mounted card labelled Label; its mount point.
    std::string MountCard(const std::string& label) {
        const std::string mountPoint = Root.Path() + "/media/" + label;
        ForceDirectories(mountPoint);
        // Append mode keeps the root entry that SetUp wrote. The link's relative target climbs
        // from dev/disk/by-label to dev and so names dev/sdz1, the device of the mount line. No
        // such file is created; symlink accepts a missing target.
        std::ofstream(Root.File("proc/mounts"), std::ios::app) << "/dev/sdz1 " << mountPoint << " vfat rw 0 0\n";
        EXPECT_EQ(::symlink("../../sdz1", Root.File("dev/disk/by-label/" + label).c_str()), 0);
        return mountPoint;
    }
    TMenuItem* SDCardItem() {
        for (const auto& item : Device->DeviceAdditionalPopupMenu->Items)
            if (item->Caption == _RSReadStatisticFromSDCard()) return item.get();
        return nullptr;
    }
    // Keeps just the archive reads, in the order they were made. A line such as "F:80(128)" has a
    // hexadecimal address and a decimal byte count: 128 bytes from 128.
    std::vector<std::string> FReads() const {
        std::vector<std::string> reads;
        for (const auto& line : Terminal->Log)
            if (line.starts_with("F:")) reads.push_back(line);
        return reads;
    }

    TTempFolder Root;
};

TEST_F(SDCardUSBTest, M6MountedCardImportThroughTheMenuItem) {
    auto* device = PlugSD<TDeviceDAFO3M6>("ДАФО-3 М 6-Д", "ДАФО-3 М 6-Д 12345678 r1.00");
    ASSERT_NE(device, nullptr);
    Memory->SetF32('R', 0, 22.5f);
    ASSERT_TRUE(device->ReadDevice());
    EXPECT_EQ(device->WarningString, "");
    EXPECT_EQ(DoubleValue(device->Parameters()[0]), 22.5);

    TMenuItem* item = SDCardItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->ImageIndex, 12);
    EXPECT_TRUE(item->Enabled);
    // The card's label and the file's name are both the instrument's number, the same 12345678 as
    // in its identification.
    const std::string card = MountCard("12345678");
    // The fourth line is the first data row. Its decimal comma is read as 23.4, and the "-" in the
    // humidity column is stored as a sensor fault instead of a number.
    std::ofstream(card + "/12345678.xls", std::ios::binary)
        << "12345678\r\nДата\tT\tH\tP\r\nBattery:300\tError:0x00\r\n05.03.2024 14:07:00\t23,4\t-\t745\r\n";
    User.ConfirmAnswers = {true};  // the file of the last connection
    item->OnClick();
    EXPECT_TRUE(Handled.empty()) << (Handled.empty() ? "" : Handled[0]);
    ASSERT_TRUE(WaitForTasks(1));
    EXPECT_EQ(Failures, std::vector<std::string>{""});
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Source, 1);
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"23.4", "Сенсор неисправен!", "745.0", "44"}));

    // Two lines only: the read fails and nothing is stored.
    std::ofstream(card + "/12345678.xls", std::ios::binary | std::ios::trunc) << "12345678\r\nДата\r\n";
    User.ConfirmAnswers = {true};
    item->OnClick();
    // The count runs over the whole test, so the second import is task 2 and its outcome is
    // Failures[1].
    ASSERT_TRUE(WaitForTasks(2));
    ASSERT_EQ(Failures.size(), 2u);
    EXPECT_EQ(Failures[1], "Ошибка загрузки данных автоматической статистики из SD-карты прибора!");
    // The row of the first import is still there: the failed one neither adds to nor removes what
    // was stored.
    EXPECT_EQ(Stored().size(), 1u);
}

struct TActionCase {
    const char* Name;
    uint32_t Fill;
    std::vector<std::string> FReads;
    const char* Failure;
};
// Lets gtest name the case in its messages instead of dumping its bytes. It is found through the
// parameter's type, so it has to stay in the namespace of TActionCase.
void PrintTo(const TActionCase& c, std::ostream* os) {
    *os << c.Name;
}

class SDCardDownloadActionTest : public SDCardUSBTest, public ::testing::WithParamInterface<TActionCase> {};

TEST_P(SDCardDownloadActionTest, DownloadActionReadsTheArchive) {
    const TActionCase& c = GetParam();
    auto* device = PlugSD<TDeviceDAFO3M6>("ДАФО-3 М 6", "ДАФО-3 М 6 12345678 r1.00");
    ASSERT_NE(device, nullptr);
    Memory->SetU32('R', 24, c.Fill);
    Memory->Set('F', 0, {0, 0, 0, 0, 80, 0, 0, 0, 0x00, 0xF1, 0x53, 0x65, 0xD7, 0x00, 45, 0});
    User.ConfirmAnswers = {true, false};
    device->DownloadAndParseStatistic(false);
    ASSERT_TRUE(WaitForTasks(1));
    EXPECT_EQ(FReads(), c.FReads);
    ASSERT_EQ(Failures.size(), 1u);
    EXPECT_EQ(Failures[0], c.Failure);
}

// With the top bit set, one 128-byte page is read. A fill of 300 needs three blocks, at 0, 0x80
// and 0x100, and the last still asks for 128 bytes although 44 remain. A fill of 0 also reads one
// block, then ends with the message about an empty memory.
INSTANTIATE_TEST_SUITE_P(
    Cases, SDCardDownloadActionTest,
    ::testing::Values(TActionCase{"Page", 0x80000000u, {"F:0(128)"}, ""},
                      TActionCase{"Bytes", 300, {"F:0(128)", "F:80(128)", "F:100(128)"}, ""},
                      TActionCase{"Empty", 0, {"F:0(128)"},
                                  "Внутренняя память прибора не содержит данных автоматической статистики! Если "
                                  "прибор не был инициализирован после отгрузки или замены элементов питания, то "
                                  "сначала установите требуемый период записи и выполните синхронизацию "
                                  "внутренних часов!"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(SDCardUSBTest, PageArchiveIsReadWhateverTheMemorySizeSays) {
    auto* device = PlugSD<TDeviceDAFO3M6>("ДАФО-3 М 6", "ДАФО-3 М 6 12345678 r1.00");
    ASSERT_NE(device, nullptr);
    Memory->SetU32('R', 24, 0x80000000u);
    // 64 is less than one 128-byte block, yet the read below is neither cut nor dropped.
    Memory->SetU32('R', 50, 64);
    // One 16-byte record, little-endian: the word at byte 4 is 80, the time at byte 8 is
    // 0x6553F100 = 1700000000 seconds, 0xD7 = 215 is 21.5 in tenths, and 45 is whole. The stored
    // row lists them as 21.5, 45.0, 80.
    Memory->Set('F', 0, {0, 0, 0, 0, 80, 0, 0, 0, 0x00, 0xF1, 0x53, 0x65, 0xD7, 0x00, 45, 0});
    User.ConfirmAnswers = {true, false};
    device->DownloadAndParseStatistic(false);
    ASSERT_TRUE(WaitForTasks(1));
    EXPECT_EQ(FReads(), std::vector<std::string>{"F:0(128)"});
    EXPECT_EQ(Failures, std::vector<std::string>{""});
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"21.5", "45.0", "80"}));
}

TEST_F(SDCardUSBTest, K1FirstPollOnTheBus) {
    auto* device = PlugSD<TDeviceDAFO3K1>("ДАФО-3 К-Д-1", "ДАФО-3 К-Д-1 12345678 r3.00");
    ASSERT_NE(device, nullptr);
    Memory->SetU16('I', 0x1800, 0x0800);
    Memory->Set('R', 28, {0x00, 0x00, 0x03, 0x00});
    Memory->SetF32('R', 0, 25.0f);
    // The second parameter is read from address 12, not from 4, which is why 30 is expected in
    // p[1] below.
    Memory->SetF32('R', 12, 30.0f);
    Memory->SetF32('R', 4, 50.0f);
    Memory->SetF32('R', 8, 760.0f);
    ASSERT_TRUE(device->ReadDevice());
    EXPECT_EQ(device->MajorVersion, 3);
    const auto p = device->Parameters();
    ASSERT_EQ(p.size(), 7u);
    // 1.3332 is the number of hectopascals in a millimetre of mercury: 760 becomes about 1013.2.
    EXPECT_EQ(dynamic_cast<TCalculatedDoubleParameter*>(p[4])->Formula, "TL1(X0, X1, X2, X3*1.3332)");
    EXPECT_EQ(dynamic_cast<TCalculatedDoubleParameter*>(p[5])->Formula, "TL2(X0, X1, X2, X3*1.3332)");
    EXPECT_EQ(DoubleValue(p[1]), 30);
    EXPECT_EQ(Memory->Log()[0].Transport, "usb");
    // The device file keeps the seven parameters.
    auto restored = TDevice::Create<TDeviceDAFO3K1>();
    TMemIniFile ini(Device->ConfigFile());
    // A fresh object filled from the file alone shows that the formulas and the Initialized flag
    // survive a restart.
    restored->LoadDevice(ini);
    const auto again = restored->Parameters();
    ASSERT_EQ(again.size(), 7u);
    EXPECT_EQ(dynamic_cast<TCalculatedDoubleParameter*>(again[4])->Formula, "TL1(X0, X1, X2, X3*1.3332)");
    EXPECT_EQ(dynamic_cast<TCalculatedDoubleParameter*>(again[5])->Formula, "TL2(X0, X1, X2, X3*1.3332)");
    EXPECT_TRUE(dynamic_cast<TVarnoDevice*>(restored.get())->Initialized);
}

TEST_F(SDCardUSBTest, M61RecordDownloadAndRawCardImport) {
    auto* device = PlugSD<TDeviceDAFO3M61>("ДАФО-3 М 6-1", "ДАФО-3 М 6-1 12345678 r2.05");
    ASSERT_NE(device, nullptr);
    // Bits 0 and 3 are set, which gives one error and one warning. The error fails the poll, but
    // the major version has already been taken from "r2.05".
    Memory->Set('R', 28, {0x09, 0x00});
    EXPECT_FALSE(device->ReadDevice());
    EXPECT_EQ(device->MajorVersion, 2);
    EXPECT_EQ(device->ErrorString, "Критический уровень заряда!");
    EXPECT_EQ(device->WarningString, "SD-карта неисправна!");

    Memory->SetU32('R', 24, 2);
    User.ConfirmAnswers = {true, false};
    device->DownloadAndParseStatistic(false);
    ASSERT_TRUE(WaitForTasks(1));
    // Addresses step by 1 while each read takes 36 bytes, so they count records, not bytes. A fill
    // of 2 is read as records 0 to 2 inclusive.
    EXPECT_EQ(FReads(), (std::vector<std::string>{"F:0(36)", "F:1(36)", "F:2(36)"}));

    // A card given by path (no mounted card): its image of STATISTIC sectors.
    std::string image(512, '\0');
    image.replace(0, 8, "12345678");
    for (int second = 0; second < 2; ++second) {
        std::string sector(512, '\0');
        sector.replace(0, 9, "STATISTIC");
        const float t = 20.0f + float(second);
        std::memcpy(sector.data() + 9, &t, 4);
        // A record starts after the 9-byte mark, with the temperature at its offset 0 and the
        // clock at 30 to 35, which makes 36 bytes. The clock runs from second to year: 14:07:00
        // and 14:07:01 on 5 March 2024, with 20.0 and 21.0 degrees.
        const char clock[6] = {char(second), 7, 14, 5, 3, 24};
        std::memcpy(sector.data() + 9 + 30, clock, 6);
        image += sector;
    }
    Root.WriteFile("card.img", image);
    User.Inputs = {{true, Root.File("card.img")}};
    SDCardItem()->OnClick();
    EXPECT_TRUE(Handled.empty()) << (Handled.empty() ? "" : Handled[0]);
    ASSERT_TRUE(WaitForTasks(2));
    EXPECT_EQ(Failures[1], "");
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].Values[0], "21.0");
}

}  // namespace
}  // namespace varno::test
