// The block drivers over the real transports: serial ports (socat pty pairs), UDP on loopback
// and the fake USB bus, with the device menu's actions answered by a scripted user.
#include <gtest/gtest.h>
#include <unistd.h>

#include "drivers/blocks/DeviceBlock357Unit.h"
#include "drivers/blocks/DeviceBlockDIN18Unit.h"
#include "drivers/blocks/DeviceBlockOLEDUnit.h"
#include "drivers/blocks/DeviceBlockVOF116TUnit.h"
#include "drivers/common/InstrumentTimeUnit.h"
#include "exchange/ExchangeLockUnit.h"
#include "model/ChannelUnit.h"
#include "tests/drivers/BlocksTestSupport.h"
#include "tests/sim/SocatPair.h"
#include "tests/sim/VarnoNetSimulator.h"
#include "tests/sim/VarnoSerialSimulator.h"

namespace varno::test {
namespace {

// Each test here puts register values and archive bytes into one simulated memory, lets a driver
// read them through a real terminal, and checks parameters, stored rows and the request log kept
// by that memory. Control runs in a fixed order: make the memory, attach it to a simulator, start
// or plug that, then build the device on its terminal. An archive is the record bytes in area F
// plus a separate length register, and both have to be set before a download. Logs print addresses
// in hex and byte counts in decimal, so "R:464(6)" is six bytes at 0x464.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A block's memory served on a pty pair, reached through a real serial terminal.
class BlocksSerialTest : public BlocksTest {
protected:
    // The steps before the base call tolerate null members, so this may run before Serve has made
    // anything. The desk block test relies on that when it calls TearDown at the start of each
    // pass.
    void TearDown() override {
        if (FSim) FSim->Stop();
        // The lock file's path is derived from PortA, so it has to be removed while FPair still
        // exists.
        if (FPair) ::unlink(ExchangeLockFilePath(FPair->PortA()).c_str());
        Device.reset();
        FSim.reset();
        FPair.reset();
        BlocksTest::TearDown();
    }
    // Starts the simulator on PortB and returns a terminal for PortA, the other end of the pair.
    // The memory, the pair and the simulator stay in the fixture, so the terminal has an answering
    // side only until TearDown. Null means some step failed, and callers must assert on it before
    // they touch Memory.
    std::shared_ptr<TCommunicationTerminalVarnoCOM> Serve(const std::string& row, const std::string& identification) {
        Memory = MakeBlockMemory(row, identification);
        FPair = std::make_unique<TSocatPair>(Folder.Path());
        if (!Memory || !FPair->Ok()) return nullptr;
        FSim = std::make_unique<TVarnoSerialSimulator>(FPair->PortB());
        FSim->AttachMemory(Memory);
        if (!FSim->Start()) return nullptr;
        auto com = std::make_shared<TCommunicationTerminalVarnoCOM>();
        com->Port = FPair->PortA();
        com->Address = 1;
        return com;
    }

    // Members are destroyed in reverse order of declaration, so the simulator goes before the pty
    // pair whose port it serves.
    std::unique_ptr<TSocatPair> FPair;
    std::unique_ptr<TVarnoSerialSimulator> FSim;
};

TEST_F(BlocksSerialTest, DIN18PollsChecksItsStatusAndParsesItsArchive) {
    auto com = Serve("ДАФО-3/1-Щ", "ДАФО-3/1-Щ 12345678 r2.00");
    ASSERT_NE(com, nullptr);
    // Measure k keeps its float at R address 4*k, so measure 2 becomes "T@8" and reads the 19.5
    // set at 8. The mask 0b101 has bits 0 and 2 set, which matches the archive below: it holds
    // only the first and third parameters.
    SetBlockMeasure(*Memory, CDIN18BlockTables, 2, 1, 2, 1);
    SetBlockDisplay(*Memory, CDIN18BlockTables, 0, {0, 1, 2}, 0b101);
    Memory->SetF32('R', 0, 20.5f);
    Memory->SetF32('R', 4, 55.0f);
    Memory->SetF32('R', 8, 19.5f);
    auto* device = Build<TDeviceBlockDIN18>("ДАФО-3/1-Щ", com);
    ASSERT_TRUE(device->ReadDevice()) << device->ErrorString;
    EXPECT_EQ(device->MajorVersion, 2);
    EXPECT_EQ(ParameterNames(), (std::vector<std::string>{"T@0", "H@4", "T@8"}));
    EXPECT_DOUBLE_EQ(DoubleValue(device->Parameters()[2]), 19.5);
    EXPECT_EQ(Memory->Log()[0].Transport, "serial");

    // The bytes are in little-endian order. The errors and warnings of the first poll are dropped
    // before the next one, so that the strings compared afterwards come from this status alone.
    Memory->Set('R', 0xC0, {0x01, 0x04, 0x00, 0x00});
    device->DropErrors();
    device->DropWarnings();
    EXPECT_FALSE(device->ReadDevice());
    EXPECT_EQ(device->ErrorString, "LSE-генератор неисправен!");
    EXPECT_EQ(device->WarningString, "");

    // 12-byte records: the first and third parameters are archived.
    const auto archive = Concat({TimedRecord(60, {21.0f, 22.0f}), U32Bytes(120), {0xFF, 0xFF, 0xFF, 0xFF},
                                 F32Bytes(23.0f), {0x01, 0x02}});
    // The archive is 26 bytes: two 12-byte records and a two-byte tail. The length register covers
    // the tail too, so the download must return it unchanged, while the parser must make two rows
    // and ignore it.
    Memory->Set('F', 0, archive);
    Memory->SetU32('R', 0xB4, uint32_t(archive.size()));
    std::vector<uint8_t> data;
    ASSERT_TRUE(device->DownloadStatistic(data, false, nullptr));
    EXPECT_EQ(data, archive);
    ASSERT_TRUE(device->ParseStatistic(data, nullptr));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    const std::string notArchived = "Статистика измерений параметра не ведётся!";
    // Block times count seconds from CInstrumentEpoch2000, so the value 60 is one minute after it.
    EXPECT_EQ(rows[0].Time, LocalMs(CInstrumentEpoch2000 + 60));
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"21.0", notArchived, "22.0"}));
    // Four 0xFF bytes are a NaN when read as a float. The parser stores an error text for that
    // parameter and still keeps the 23.0 next to it.
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"Неизвестная ошибка!", notArchived, "23.0"}));
}

TEST_F(BlocksSerialTest, PanelBlockParsesRecordsOfItsMeasuredParameters) {
    auto com = Serve("ЛУФ-5/1-Щ-Д", "ЛУФ-5/1-Щ-Д 12345678 r2.00");
    ASSERT_NE(com, nullptr);
    Memory->SetF32('R', 0, -5.0f);
    Memory->SetF32('R', 4, 30.0f);
    auto* device = Build<TDeviceBlockOLED>("ЛУФ-5/1-Щ-Д", com);
    ASSERT_TRUE(device->ReadDevice()) << device->ErrorString;
    EXPECT_DOUBLE_EQ(DoubleValue(device->Parameters()[0]), -5.0);
    const auto archive = Concat({TimedRecord(0, {1.5f, 2.0f}), TimedRecord(60, {2.5f, 3.0f})});
    Memory->Set('F', 0, archive);
    // This block's archive length is taken from I:3F00, not from R:B4 as in the DIN 1/8 block.
    // Here it is 24: two records of a four-byte time and two floats.
    Memory->SetU32('I', 0x3F00, uint32_t(archive.size()));
    std::vector<uint8_t> data;
    ASSERT_TRUE(device->DownloadStatistic(data, false, nullptr));
    ASSERT_TRUE(device->ParseStatistic(data, nullptr));
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Time, LocalMs(CInstrumentEpoch2000));
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"2.5", "3.0"}));
}

TEST_F(BlocksSerialTest, DeskBlockAndVOF116TPollOverSerial) {
    for (const char* row : {"ЗОФ-6/2-06", "ВОФ-1/16-Т"}) {
        SCOPED_TRACE(row);
        // Releases the previous pass's device, simulator and pty before Serve replaces them; on
        // the first pass there is nothing to release.
        TearDown();
        auto com = Serve(row, std::string(row) + " 12345678 r1.00");
        ASSERT_NE(com, nullptr);
        Memory->SetF32('R', 0, 4.25f);
        TDevice* device = Build<TDevice>(row, com);
        ASSERT_TRUE(device->ReadDevice()) << device->ErrorString;
        EXPECT_DOUBLE_EQ(DoubleValue(device->Parameters()[0]), 4.25);
        // The log is cleared after the first poll, so the lines checked below belong to the second
        // one, when the device is already built.
        Memory->ClearLog();
        ASSERT_TRUE(device->ReadDevice());
        const auto lines = Memory->LogLines();
        EXPECT_EQ(lines[0], "I:3F1C(4)");
        EXPECT_EQ(lines[1], "R:568(4)");
    }
}

// --- UDP ---------------------------------------------------------------------------------------

TEST_F(BlocksTest, VOF116TOverUDPRereadsItsTablesAfterEveryStartOfPolling) {
    Memory = MakeBlockMemory("ВОФ-1/16-Т", "ВОФ-1/16-Т 12345678 r1.00");
    // With the model's own displays cleared, measure 5 on display index 1 is the only one left.
    // That gives a single parameter at 4*5 = 20, in the channel named with the one-based number 2.
    ClearBlockDisplays(*Memory, CDeskBlockTables);
    SetBlockMeasure(*Memory, CDeskBlockTables, 5, 1, 2, 1);
    SetBlockDisplay(*Memory, CDeskBlockTables, 1, {5});
    Memory->SetF32('R', 20, 150.5f);
    // Port 0 lets the system pick a free port, so sim.Port() is read only after Start has
    // succeeded.
    TVarnoUDPSimulator sim("127.0.0.1", 0);
    sim.AttachMemory(Memory);
    ASSERT_TRUE(sim.Start());
    auto udp = std::make_shared<TLoggedTerminal<TCommunicationTerminalVarnoUDP>>();
    udp->Host = "127.0.0.1";
    udp->Port = sim.Port();
    auto* device = Build<TDeviceBlockVOF116T>("ВОФ-1/16-Т", udp);
    device->OnStartPoll();
    device->PollDevice();
    ASSERT_FALSE(device->Error) << device->ErrorString;
    EXPECT_EQ(device->Channels[0]->Name, "Канал 2");
    EXPECT_EQ(ParameterNames(), std::vector<std::string>{"T@20"});
    EXPECT_EQ(device->MaxAddress(), 20);
    const TGUID guid = device->Parameters()[0]->GUID();

    Memory->ClearLog();
    device->PollDevice();
    // A repeated poll reads no tables. Its lengths follow from MaxAddress: 20 + 4 = 24 bytes cover
    // the floats of measures 0 to 5, and six status bytes go with them.
    EXPECT_EQ(Memory->LogLines(), (std::vector<std::string>{"I:3F1C(4)", "R:568(4)", "R:0(24)", "R:464(6)"}));
    EXPECT_DOUBLE_EQ(DoubleValue(device->Parameters()[0]), 150.5);

    // The datagrams split long reads; the terminal's log shows them as the driver asked.
    device->OnEndPoll();
    // A new start of polling must read the tables again, yet the parameter has to keep its GUID
    // and must not be added a second time.
    device->OnStartPoll();
    udp->Log.clear();
    device->PollDevice();
    ASSERT_FALSE(device->Error) << device->ErrorString;
    const auto lines = udp->Log;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "I:900(4096)"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "I:1900(4224)"), lines.end());
    EXPECT_EQ(device->Parameters()[0]->GUID(), guid);
    EXPECT_EQ(device->Parameters().size(), 1u);
    sim.Stop();
}

// --- USB with the menu's actions ----------------------------------------------------------------

class BlocksUSBTest : public LoggerMeterUSBTest {
protected:
    // Plugs the simulated instrument into the fake bus under the product ID of its model and
    // builds the device on a logged USB terminal. GUSBDevices is cleared first so that nothing
    // found in an earlier pass remains. TechNumber equals the number inside the identification
    // strings that the tests pass.
    template <typename T>
    T* PlugBlock(const std::string& row, const std::string& identification) {
        Memory = MakeBlockMemory(row, identification);
        EXPECT_NE(Memory, nullptr) << row;
        if (!Memory) return nullptr;
        GUSBDevices.Clear();
        Instrument = Bus.Plug(1, 9, USBVendorID, Memory->ProductID);
        Instrument->AttachMemory(Memory);
        Terminal = std::make_shared<TLoggedTerminal<TCommunicationTerminalVarnoUSB>>();
        Terminal->TechNumber = "12345678";
        return Build<T>(row, Terminal);
    }
    // Finds an item by its exact caption and returns null when there is none. The pointer belongs
    // to the device's menu, so it must not outlive the device.
    TMenuItem* MenuItem(const std::string& caption) {
        for (const auto& item : Device->DeviceControlPopupMenu->Items)
            if (item->Caption == caption) return item.get();
        return nullptr;
    }
};

TEST_F(BlocksUSBTest, EveryClassPollsOnTheUSBBus) {
    for (const char* row : {"НАФ-7/1-С", "ДАФО-3/2-Щ-Д", "НАФ-7/1-Щ-К (220 В)", "ВОФ-1/16-Т"}) {
        SCOPED_TRACE(row);
        TDevice* device = PlugBlock<TDevice>(row, std::string(row) + " 12345678 r2.00");
        ASSERT_NE(device, nullptr);
        Memory->SetF32('R', 0, 1.25f);
        ASSERT_TRUE(device->ReadDevice()) << device->ErrorString;
        EXPECT_DOUBLE_EQ(DoubleValue(device->Parameters()[0]), 1.25);
        EXPECT_EQ(Memory->Log()[0].Transport, "usb");
        // The next pass plugs its instrument at the same bus position, so this one has to leave
        // first.
        Bus.Unplug(Instrument);
    }
}

TEST_F(BlocksUSBTest, DeskBlockMenuDownloadsClearsAndSetsThePeriod) {
    auto* device = PlugBlock<TDeviceBlock357>("ДАФО-3/8-Т", "ДАФО-3/8-Т 12345678 r3.00");
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->ReadDevice()) << device->ErrorString;
    const auto archive = Concat({SnapshotRecord(0, {{0, 21.5f}, {1, 40.0f}}, {{0, 0x01}}),
                                 SnapshotRecord(60, {{0, 22.5f}, {1, 41.0f}}), std::vector<uint8_t>(1536, 0xFF)});
    Memory->Set('F', 0, archive);
    // The length covers three records of 1536 bytes, 4608 in all. The last one is filled with 0xFF
    // and must give no row, which is why two rows are expected.
    Memory->SetU32('I', 0x3F00, uint32_t(archive.size()));
    Memory->SetU32('I', 0x3F1C, 0x00000001);

    // The restore item stays hidden; the download item asks, downloads, parses and offers to clear.
    ASSERT_NE(MenuItem(_RSRestoreStatistic()), nullptr);
    EXPECT_FALSE(MenuItem(_RSRestoreStatistic())->Visible);
    TMenuItem* download = MenuItem(_RSDownloadStatistic());
    ASSERT_NE(download, nullptr);
    User.ConfirmAnswers = {true, true, true};  // download, clear the archive, confirm the clearing
    download->OnClick();
    ASSERT_TRUE(WaitForTasks(1));
    EXPECT_EQ(Failures, std::vector<std::string>{""});
    const auto rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Time, LocalMs(CInstrumentEpoch2000));
    EXPECT_EQ(rows[0].Source, 1);
    // Status byte 0x01 of measure 0 replaces its 21.5 with the error text, while measure 1 of the
    // same record keeps its value.
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"Ошибка связи с преобразователем!", "40.0"}));
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"22.5", "41.0"}));
    // The clearing offered after the download: the clock first, then the control word.
    const auto writes = Memory->LogLines(false);
    ASSERT_GE(writes.size(), 2u);
    // Only the address of the clock write is compared, since its data depends on the current time.
    EXPECT_EQ(writes[writes.size() - 2].substr(0, 7), "W R:564");
    // The control word was 0x00000001 and is written back as 0x04000001, low byte first: bit 26
    // asks for the clearing and the bit already set is kept.
    EXPECT_EQ(writes.back(), "W I:3F1C 01000004");
    EXPECT_EQ(Memory->GetU32('I', 0x3F00), 0u);

    Memory->ClearLog();
    User.Inputs = {{true, "00:01:00"}};
    MenuItem(_RSSetWritePeriod())->OnClick();
    EXPECT_TRUE(Handled.empty()) << (Handled.empty() ? "" : Handled[0]);
    // One minute is 60 seconds, 0x3C, written as a four-byte little-endian number.
    EXPECT_EQ(Memory->LogLines(false), std::vector<std::string>{"W I:3F04 3C000000"});
    EXPECT_EQ(User.Offered.back(), "00:01:00");
}

// The service's headless interaction declines every question: the menu's commands leave the
// instrument alone. A cancelled whole-memory download ends with the interrupted message.
TEST_F(BlocksUSBTest, HeadlessMenuCommandsDoNothingAndACancelStopsAWholeMemoryDownload) {
    auto* device = PlugBlock<TDeviceBlockVOF116T>("ВОФ-1/16-Т", "ВОФ-1/16-Т 12345678 r1.00");
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->ReadDevice()) << device->ErrorString;
    Memory->SetU32('I', 0x3F1C, 1u << 24);
    THeadlessUserInteraction headless;
    // The interaction is a local object installed by address, so User has to be put back before
    // the test ends, as is done below.
    SetUserInteraction(&headless);
    Memory->ClearLog();
    MenuItem(_RSSynchronizeDateTime())->OnClick();
    MenuItem(_RSResetStatistic())->OnClick();
    MenuItem(_RSSetWritePeriod())->OnClick();
    MenuItem(_RSDownloadStatistic())->OnClick();
    EXPECT_TRUE(Handled.empty()) << (Handled.empty() ? "" : Handled[0]);
    EXPECT_TRUE(Memory->LogLines(false).empty());
    for (const auto& line : Memory->LogLines()) EXPECT_NE(line[0], 'F') << line;

    SetUserInteraction(&User);
    User.ConfirmAnswers = {true};
    // The cancel is requested before the click, so the download can make one flash read at most
    // before it notices.
    User.CancelProgress();
    MenuItem(_RSDownloadStatistic())->OnClick();
    ASSERT_TRUE(WaitForTasks(1));
    EXPECT_EQ(Failures, std::vector<std::string>{_RSDownloadAndParseStatisticProcessInterrupted()});
    size_t blocks = 0;
    for (const auto& line : Memory->LogLines()) blocks += line[0] == 'F';
    EXPECT_LE(blocks, 1u);
}

}  // namespace
}  // namespace varno::test
