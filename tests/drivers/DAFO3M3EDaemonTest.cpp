// A DAFO-3 M 3-E saved before its first poll (Initialized=0) and polled by the service process
// over UDP on loopback: the service builds the channel from the settings word and stores rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/IniFilesUnit.h"
#include "drivers/DriverClassesUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "drivers/loggers/DeviceDAFO3M3EUnit.h"
#include "model/DevicesUnit.h"
#include "shell/ProgramStartupUnit.h"
#include "storage/SQLiteUnit.h"
#include "tests/drivers/ServiceProcessSupport.h"
#include "tests/sim/VarnoLoggerMeterModels.h"
#include "tests/sim/VarnoNetSimulator.h"
#include "tests/support/TempFolder.h"

namespace varno::test {
namespace {

using namespace std::chrono_literals;

// An end-to-end check that a device saved unbuilt is built and polled by a separate service
// process. The test fills a simulated instrument, saves a device whose UDP terminal points at it,
// starts the service on the same folder and then reads back three results: the rows in the
// database, the flag in the device file and the requests the simulator recorded. The two processes
// meet through files and the loopback socket, so saving must come before the service starts, and
// the simulator must be running before its port is read.
class DAFO3M3EDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeProgramUnits();
        RegisterDriverClasses();
    }
    TPortableFolder Folder;
};

TEST_F(DAFO3M3EDaemonTest, ServiceBuildsTheDeviceOnItsFirstPollAndStoresRows) {
    auto memory = MakeLoggerMeterMemory("ДАФО-3 М 3-Д-Е", "ДАФО-3 М 3-Е 12345678 r1.00");
    ASSERT_NE(memory, nullptr);
    memory->SetF32('R', 0, 21.5f);
    memory->SetF32('R', 4, 40.0f);
    memory->SetF32('R', 8, 755.0f);
    // Port 0 lets the system pick a free port, which is why the terminal below takes it from
    // sim.Port() after Start.
    TVarnoUDPSimulator sim("127.0.0.1", 0);
    sim.AttachMemory(memory);
    ASSERT_TRUE(sim.Start());

    auto device = TDevice::Create<TDeviceDAFO3M3E>();
    device->Name = "ДАФО-3 М 3-Д-Е";
    device->TechNumber = "12345678";
    auto udp = std::make_shared<TCommunicationTerminalVarnoUDP>();
    udp->Host = "127.0.0.1";
    udp->Port = sim.Port();
    device->CommunicationTerminal = udp;
    // Building with an empty feature set leaves Initialized false, so the work is left to the
    // service's first poll.
    device->BuildDevice({});
    EXPECT_FALSE(device->Initialized);
    device->Autostart = true;
    device->Active = true;
    device->PollPeriod = 1000;
    device->WriteStatistic = true;
    TDevice::SaveDevice(*device);
    const std::string configFile = device->ConfigFile();
    const std::string database = device->DatabaseFile();
    // The default is the opposite of the expected value, so a missing key fails here; the check
    // after the run uses false for the same reason.
    EXPECT_FALSE(TMemIniFile(configFile).ReadBool("VarnoDevice", "Initialized", true));

    TServiceProcess service(Folder.Path());
    service.Start();
    // Bounded wait for two polled rows.
    std::vector<std::vector<double>> rows;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (rows.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        try {
            TSQLiteConnection connection;
            connection.Open(database);
            TSQLiteStatement query(connection, "SELECT * FROM STATISTIC ORDER BY DataDateTime");
            // Each attempt reads the whole table again, so earlier results are dropped or the same
            // row would be counted twice.
            rows.clear();
            while (query.Step()) {
                std::vector<double> values;
                for (int i = 0; i < query.ColumnCount(); ++i)
                    if (query.ColumnText(i) != "" && query.ColumnName(i).find("__measure") != std::string::npos)
                        values.push_back(query.ColumnDouble(i));
                rows.push_back(values);
            }
        } catch (const std::exception&) {
            // The service may be creating the file right now.
        }
    }
    EXPECT_EQ(service.Stop(), 0);
    sim.Stop();

    ASSERT_GE(rows.size(), 2u);
    // Sorting makes the comparison independent of column order; 21.5, 40 and 755 are exact in a
    // float, so equality is exact too.
    std::sort(rows[0].begin(), rows[0].end());
    EXPECT_EQ(rows[0], (std::vector<double>{21.5, 40.0, 755.0}));
    EXPECT_TRUE(TMemIniFile(configFile).ReadBool("VarnoDevice", "Initialized", false));

    // The first poll reads the settings word to build; every later poll is the three reads.
    const auto requests = sim.Requests();
    std::vector<std::tuple<uint32_t, uint16_t, uint16_t>> reads;
    for (const auto& r : requests) reads.emplace_back(r.MemoryAddress, r.Length, r.Command);
    const std::vector<std::vector<uint8_t>> poll = {{0x00, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x80, 0x00},
                                                    {0x10, 0x00, 0x00, 0x00, 0x04, 0x00, 0x82, 0x00},
                                                    {0x20, 0x00, 0x00, 0x00, 0x04, 0x00, 0x80, 0x00}};
    // Walks the requests as a cycle: a match moves on to the next of the three reads, and a
    // request that doesn't match, such as the settings word, is passed over. Six matches therefore
    // mean two full cycles.
    size_t found = 0, next = 0;
    for (const auto& r : requests) {
        const auto& want = poll[next];
        if (std::search(r.Bytes.begin(), r.Bytes.end(), want.begin(), want.end()) != r.Bytes.end()) {
            next = (next + 1) % poll.size();
            ++found;
        }
    }
    EXPECT_GE(found, 6u) << "two polls of three reads each, in order";
}

}  // namespace
}  // namespace varno::test
