// Blocks saved before their first poll (Initialized=0) and polled by the service process: a
// desk block over UDP and a DIN 1/8 block over a serial pty. The service builds the channels
// from the instruments' tables and stores polled rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/IniFilesUnit.h"
#include "drivers/DriverClassesUnit.h"
#include "drivers/blocks/DeviceBlock357Unit.h"
#include "drivers/blocks/DeviceBlockDIN18Unit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "exchange/ExchangeLockUnit.h"
#include "model/DevicesUnit.h"
#include "shell/ProgramStartupUnit.h"
#include "storage/SQLiteUnit.h"
#include "tests/drivers/ServiceProcessSupport.h"
#include "tests/sim/SocatPair.h"
#include "tests/sim/VarnoBlockModels.h"
#include "tests/sim/VarnoNetSimulator.h"
#include "tests/sim/VarnoSerialSimulator.h"
#include "tests/support/TempFolder.h"

namespace varno::test {
namespace {

using namespace std::chrono_literals;

// The tests run a real service process against a simulated instrument and watch it from outside.
// Save writes a device file that has no channels yet and notes the paths of that file and its
// database, so it must come before WaitForRows. The service is then started on the same folder,
// builds and polls the device, and the test reads the rows straight from the database. The service
// is stopped before the simulator, so its last poll still gets answers.
class BlocksDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeProgramUnits();
        RegisterDriverClasses();
    }

    // Saves Device, not yet built, for autostart.
    void Save(TDevice& device, const std::string& row, std::shared_ptr<TCommunicationTerminal> terminal) {
        device.Name = row;
        device.TechNumber = "12345678";
        device.CommunicationTerminal = std::move(terminal);
        // The device is still uninitialized after this call: the UDP test finds Initialized=0 in
        // the file saved below.
        device.BuildDevice({});
        device.Autostart = true;
        device.Active = true;
        device.PollPeriod = 1000;
        device.WriteStatistic = true;
        TDevice::SaveDevice(device);
        FConfig = device.ConfigFile();
        FDatabase = device.DatabaseFile();
    }

    // The measures of the polled rows, each sorted; waits (bounded) for Count rows.
    std::vector<std::vector<double>> WaitForRows(size_t count) {
        std::vector<std::vector<double>> rows;
        // When the time runs out the rows found so far are returned without a failure, so each
        // caller has to check the count before indexing.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (rows.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
            try {
                TSQLiteConnection connection;
                connection.Open(FDatabase);
                TSQLiteStatement query(connection, "SELECT * FROM STATISTIC WHERE DataSource = 0 ORDER BY DataDateTime");
                // Cleared after the query has been prepared, so an attempt that fails earlier, on
                // a missing file or table, keeps what the last one read.
                rows.clear();
                while (query.Step()) {
                    std::vector<double> values;
                    // Columns are picked by name and empty ones are skipped, so a row yields just
                    // the measures that have a value.
                    for (int i = 0; i < query.ColumnCount(); ++i)
                        if (query.ColumnText(i) != "" && query.ColumnName(i).find("__measure") != std::string::npos)
                            values.push_back(query.ColumnDouble(i));
                    // Sorting frees the comparison from the order of the columns in the table.
                    std::sort(values.begin(), values.end());
                    rows.push_back(values);
                }
            } catch (const std::exception&) {
                // The service may be creating the file right now.
            }
        }
        return rows;
    }

    TPortableFolder Folder;
    std::string FConfig, FDatabase;
};

TEST_F(BlocksDaemonTest, ServiceBuildsADeskBlockOverUDPAndStoresRows) {
    auto memory = MakeBlockMemory("РУВ-9 С-2", "РУВ-9 С-2 12345678 r2.05");
    ClearBlockDisplays(*memory, CDeskBlockTables);
    // Measure 3 has its value at 3 * 4 = 12, which is the address filled below and the MaxAddress
    // expected in the file after the build.
    SetBlockMeasure(*memory, CDeskBlockTables, 3, 2, 1, 0);
    SetBlockDisplay(*memory, CDeskBlockTables, 1, {0, 3});
    memory->SetF32('R', 0, 21.5f);
    memory->SetF32('R', 12, 40.0f);
    TVarnoUDPSimulator sim("127.0.0.1", 0);
    sim.AttachMemory(memory);
    ASSERT_TRUE(sim.Start());
    auto udp = std::make_shared<TCommunicationTerminalVarnoUDP>();
    udp->Host = "127.0.0.1";
    udp->Port = sim.Port();
    auto device = TDevice::Create<TDeviceBlock357>();
    Save(*device, "РУВ-9 С-2", udp);
    // The default is true, so a missing key would fail here as well as a wrong value.
    EXPECT_FALSE(TMemIniFile(FConfig).ReadBool("VarnoDevice", "Initialized", true));

    TServiceProcess service(Folder.Path());
    service.Start();
    const auto rows = WaitForRows(2);
    EXPECT_EQ(service.Stop(), 0);
    sim.Stop();

    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[1], (std::vector<double>{21.5, 40.0}));
    TMemIniFile ini(FConfig);
    EXPECT_TRUE(ini.ReadBool("VarnoDevice", "Initialized", false));
    EXPECT_EQ(ini.ReadInteger("DeviceBlock2014", "MaxAddress", -1), 12);
    // After the build every poll is the same four reads.
    const std::vector<std::vector<uint8_t>> poll = {{0x1C, 0x3F, 0x00, 0x00, 0x04, 0x00, 0x82, 0x00},
                                                    {0x68, 0x05, 0x00, 0x00, 0x04, 0x00, 0x80, 0x00},
                                                    {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00},
                                                    {0x64, 0x04, 0x00, 0x00, 0x04, 0x00, 0x80, 0x00}};
    // Walks the requests through the four reads as a cycle. next moves on after a match, and
    // requests that do not match, such as the table reads of the build, are passed over. Eight
    // matches are therefore two complete rounds in the right order.
    size_t found = 0, next = 0;
    for (const auto& r : sim.Requests()) {
        const auto& want = poll[next];
        if (std::search(r.Bytes.begin(), r.Bytes.end(), want.begin(), want.end()) != r.Bytes.end()) {
            next = (next + 1) % poll.size();
            ++found;
        }
    }
    EXPECT_GE(found, 8u) << "two polls of four reads each, in order";
}

TEST_F(BlocksDaemonTest, ServiceBuildsADIN18BlockOverSerialAndStoresRows) {
    TSocatPair pair(Folder.Path());
    ASSERT_TRUE(pair.Ok());
    auto memory = MakeBlockMemory("РУВ-9-2-Щ (220 В)", "РУВ-9-2-Щ 12345678 r1.00");
    // Measures 0 and 1, at addresses 0 and 4. No tables are set here: the block keeps those
    // MakeBlockMemory gives it, and MaxAddress comes out as 4.
    memory->SetF32('R', 0, 18.0f);
    memory->SetF32('R', 4, 60.0f);
    TVarnoSerialSimulator sim(pair.PortB());
    sim.AttachMemory(memory);
    ASSERT_TRUE(sim.Start());
    auto com = std::make_shared<TCommunicationTerminalVarnoCOM>();
    com->Port = pair.PortA();
    com->Address = 1;
    auto device = TDevice::Create<TDeviceBlockDIN18>();
    Save(*device, "РУВ-9-2-Щ (220 В)", com);

    TServiceProcess service(Folder.Path());
    service.Start();
    const auto rows = WaitForRows(1);
    EXPECT_EQ(service.Stop(), 0);
    sim.Stop();
    ::unlink(ExchangeLockFilePath(pair.PortA()).c_str());

    ASSERT_GE(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<double>{18.0, 60.0}));
    EXPECT_EQ(TMemIniFile(FConfig).ReadInteger("DeviceBlock2014", "MaxAddress", -1), 4);
    // Every poll starts with the status word.
    const auto requests = sim.Requests();
    ASSERT_GE(requests.size(), 2u);
    // The request names instrument 1, the Address set on the terminal above, and asks for 4 bytes
    // at C0, the status word of this class. It is the first request of all, so the status is read
    // even before the tables of the build.
    EXPECT_EQ(requests[0].substr(0, 13), "$0001RR00C004");
}

}  // namespace
}  // namespace varno::test
