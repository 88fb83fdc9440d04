// A DAFO-3 M 3-D added from its model row, saved, and polled by the service process over a pty
// and over UDP: the service loads the driver's device file and stores the polled row.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "storage/SQLiteUnit.h"
#include "drivers/DriverClassesUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "exchange/ExchangeLockUnit.h"
#include "model/DevicesUnit.h"
#include "shell/ProgramStartupUnit.h"
#include "tests/sim/SocatPair.h"
#include "tests/sim/VarnoNetSimulator.h"
#include "tests/sim/VarnoSerialSimulator.h"
#include "tests/drivers/ServiceProcessSupport.h"
#include "tests/support/TempFolder.h"

namespace varno::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Proves that a device saved by one process can be loaded and polled by another, over a serial
// pair and over UDP. Both tests follow the same course: fill a simulated instrument, start the
// simulator, save a device with AddDevice, start the service and wait for a row in the device's
// database. AddDevice leaves the database path and the column names in the fixture, and
// WaitForPolledRow builds its query from them, so it must be called second. The row starts with
// Source -1, which stays if the wait runs out and then fails the check for 0.
struct TPolledRow {
    int64_t Source = -1;
    std::vector<double> Values;
};

class DAFO3MDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeProgramUnits();
        // The class lookup in AddDevice goes through this registration.
        RegisterDriverClasses();
    }

    // Adds the device from the row "ДАФО-3 М 3-Д" on Terminal, saved for autostart; remembers
    // its database and measure columns.
    void AddDevice(std::shared_ptr<TCommunicationTerminal> terminal) {
        const TDeviceClass deviceClass =
            FindDeviceClass(StringToGUID("{64B0F055-F770-4D36-97FD-ACE69CE861C5}"));
        ASSERT_NE(deviceClass, nullptr);
        auto device = deviceClass->Create();
        const auto aliases = device->DeviceAliases();
        ASSERT_EQ(aliases[1].Name, "ДАФО-3 М 3-Д");
        device->Name = aliases[1].Name;
        device->TechNumber = "12345678";
        device->CommunicationTerminal = std::move(terminal);
        // Must come before the parameters are walked below, since the measure columns are taken
        // from the built list.
        device->BuildDevice(aliases[1].Features);
        device->Autostart = true;
        device->Active = true;
        device->PollPeriod = 1000;
        device->WriteStatistic = true;
        TDevice::SaveDevice(*device);
        FDatabase = device->DatabaseFile();
        // The order kept here is the order of the selected columns, and so of the values the tests
        // compare.
        for (auto* p : device->Parameters()) FColumns.push_back(p->MeasureFieldName());
    }

    // The first polled row, waited for (bounded).
    TPolledRow WaitForPolledRow() {
        TPolledRow row;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            try {
                TSQLiteConnection connection;
                // Opening and querying may throw until the service has made the file and table;
                // the loop then pauses and tries again within the same deadline.
                connection.Open(FDatabase);
                std::string columns;
                for (const auto& c : FColumns) columns += ", \"" + c + "\"";
                TSQLiteStatement query(connection, "SELECT DataSource" + columns +
                                                       " FROM STATISTIC ORDER BY DataDateTime LIMIT 1");
                if (query.Step()) {
                    row.Source = query.ColumnInt64(0);
                    // Column 0 is the data source, so the measured values start at 1.
                    for (int i = 1; i < query.ColumnCount(); ++i) row.Values.push_back(query.ColumnDouble(i));
                    return row;
                }
            } catch (const std::exception&) {
                // The service may be creating or writing the file right now.
            }
            std::this_thread::sleep_for(100ms);
        }
        return row;
    }

    static void FillInstrument(TVarnoInstrumentMemory& memory) {
        memory.SetF32('R', 0, 22.5f);
        memory.SetF32('R', 4, 45.0f);
        // Pressure is held as an offset: 50 here is expected in the row as 750.
        memory.SetU16('R', 36, 50);
        memory.SetU16('R', 54, 80);
    }

    TPortableFolder Folder;
    std::string FDatabase;
    std::vector<std::string> FColumns;
};

TEST_F(DAFO3MDaemonTest, ServiceLoadsTheSavedDriverAndStoresItsPollOverSerial) {
    // Two linked pseudo-terminals stand for the cable: the simulator answers on port B while the
    // service opens port A.
    TSocatPair pair(Folder.Path());
    ASSERT_TRUE(pair.Ok());
    auto memory = MakeVarnoModelMemory("ДАФО-3 М 3-Д", "ДАФО-3 М 3 12345678 r1.02");
    FillInstrument(*memory);
    TVarnoSerialSimulator sim(pair.PortB());
    sim.AttachMemory(memory);
    ASSERT_TRUE(sim.Start());
    auto com = std::make_shared<TCommunicationTerminalVarnoCOM>();
    com->Port = pair.PortA();
    // The address appears in the requests as the digits 0001 after the dollar sign.
    com->Address = 1;
    AddDevice(com);

    TServiceProcess service(Folder.Path());
    service.Start();
    const TPolledRow row = WaitForPolledRow();
    // The service is stopped before the simulator, so that it isn't left polling a dead line.
    EXPECT_EQ(service.Stop(), 0);
    sim.Stop();
    ::unlink(ExchangeLockFilePath(pair.PortA()).c_str());

    const auto requests = sim.Requests();
    ASSERT_GE(requests.size(), 3u);
    // The last two digits are the sum of the character codes before them, modulo 256: for
    // "$0001IR" that is 384, or 0x180, which leaves 80.
    EXPECT_EQ(requests[0], "$0001IR80");
    // Four bytes at 0x1C, the status, are read before the 64 bytes (0x40) from address 0 in the
    // next request.
    EXPECT_EQ(requests[1], "$0001RR001C04C1");
    EXPECT_EQ(requests[2], "$0001RR000040AD");
    EXPECT_EQ(row.Source, 0);
    EXPECT_EQ(row.Values, (std::vector<double>{22.5, 45, 750, 80}));
}

TEST_F(DAFO3MDaemonTest, ServicePollsTheDriverOverUDP) {
    auto memory = MakeVarnoModelMemory("ДАФО-3 М 3-Д", "ДАФО-3 М 3 12345678 r1.02");
    FillInstrument(*memory);
    TVarnoUDPSimulator sim("127.0.0.1", 0);
    sim.AttachMemory(memory);
    ASSERT_TRUE(sim.Start());
    auto udp = std::make_shared<TCommunicationTerminalVarnoUDP>();
    udp->Host = "127.0.0.1";
    udp->Port = sim.Port();
    AddDevice(udp);

    TServiceProcess service(Folder.Path());
    service.Start();
    const TPolledRow row = WaitForPolledRow();
    EXPECT_EQ(service.Stop(), 0);
    sim.Stop();
    // A polled row has source 0, whereas rows taken from an instrument's archive carry 1.
    EXPECT_EQ(row.Source, 0);
    EXPECT_EQ(row.Values, (std::vector<double>{22.5, 45, 750, 80}));
    const auto lines = memory->LogLines();
    ASSERT_GE(lines.size(), 2u);
    // The same two reads as over the serial line, seen here from the memory's side; the second
    // covers the battery word at 54.
    EXPECT_EQ(lines[0], "R:1C(4)");
    EXPECT_EQ(lines[1], "R:0(64)");
}

}  // namespace
}  // namespace varno::test
