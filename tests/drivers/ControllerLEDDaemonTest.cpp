// One device of each meter-controller and LED meter class saved with its serial terminal and
// polled by the service process, each instrument simulated on its own pty: the service loads
// every driver, builds NAF-7 and VOF-1/16 on their first poll, keeps VOF-1/2's 32-byte serial
// block, and stores the polled rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/StringsUnit.h"
#include "drivers/DriverClassesUnit.h"
#include "drivers/controllers/DeviceBlockVOF116Unit.h"
#include "drivers/controllers/DeviceBlockVOF12Unit.h"
#include "drivers/controllers/DeviceNAF7KSRUnit.h"
#include "drivers/ledmeters/DeviceDUF8Unit.h"
#include "drivers/ledmeters/DeviceNUV42SUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "exchange/ExchangeLockUnit.h"
#include "model/DevicesUnit.h"
#include "shell/ProgramStartupUnit.h"
#include "storage/SQLiteUnit.h"
#include "tests/drivers/ServiceProcessSupport.h"
#include "tests/sim/SocatPair.h"
#include "tests/sim/VarnoControllerLEDModels.h"
#include "tests/sim/VarnoSerialSimulator.h"
#include "tests/support/TempFolder.h"

namespace varno::test {
namespace {

using namespace std::chrono_literals;

// Runs the real service process against five simulated serial instruments and judges it by what it
// leaves behind. For each instrument the test makes a pty pair, fills and starts a simulator, then
// configures a device and saves it into the portable folder. The service starts only after the
// last device is saved. Polled values come back through each device's SQLite file, which is read
// repeatedly until every file has a row or a minute has passed; the simulators' request logs then
// show how the polls were framed.
struct TInstrument {
    std::string Row;
    std::string Identification;
    std::unique_ptr<TDevice> Device;
    std::function<void(TVarnoInstrumentMemory&)> Fill;
    std::vector<double> Expected;  // measure values of the first polled row, sorted
    // The pair is declared before the simulator, so on destruction the simulator goes first and
    // its port is still there.
    std::unique_ptr<TSocatPair> Pair;
    std::unique_ptr<TVarnoSerialSimulator> Sim;
    std::string Database;
};

// The measure values of the first polled row, sorted; empty while there is none.
std::vector<double> FirstPolledValues(const std::string& database) {
    std::vector<double> values;
    try {
        TSQLiteConnection connection;
        connection.Open(database);
        // DataSource 0 selects rows written by polling. Column names differ between devices, so
        // the query takes all columns, and the loop below keeps the non-null ones with "__measure"
        // in their name. Rounding to three decimals removes float noise, so that the results can
        // be compared exactly.
        TSQLiteStatement query(connection,
                               "SELECT * FROM STATISTIC WHERE DataSource = 0 ORDER BY DataDateTime LIMIT 1");
        if (!query.Step()) return values;
        for (int i = 0; i < query.ColumnCount(); ++i)
            if (!query.ColumnIsNull(i) && query.ColumnName(i).find("__measure") != std::string::npos)
                values.push_back(std::round(query.ColumnDouble(i) * 1000) / 1000);
    } catch (const std::exception&) {
        // The service may be creating the file right now.
    }
    // Sorting makes the result independent of the column order in the table; Expected is sorted as
    // well.
    std::sort(values.begin(), values.end());
    return values;
}

class ControllerLEDDaemonTest : public ::testing::Test {
protected:
    // The test process creates and saves devices itself, so it needs the program units and driver
    // classes set up here, apart from what the service does in its own process.
    void SetUp() override {
        InitializeProgramUnits();
        RegisterDriverClasses();
    }
    TPortableFolder Folder;
};

TEST_F(ControllerLEDDaemonTest, ServicePollsOneDeviceOfEachClassOverSerial) {
    std::vector<TInstrument> instruments;
    instruments.push_back({"НАФ-7/2-Щ-К (24 В)", "НАФ-7 00001001 r2.0", TDevice::Create<TDeviceNAF7KSR>(),
                           [](TVarnoInstrumentMemory& m) {
                               m.SetF32('R', 0, 20.5f);
                               m.SetF32('R', 4, 21.0f);
                           },
                           {20.5, 21.0}});
    instruments.push_back({"ВОФ-1/16", "ВОФ-1/16 00001002 r1.0", TDevice::Create<TDeviceBlockVOF116>(),
                           [](TVarnoInstrumentMemory& m) {
                               // The mask 0x0003 leaves inputs 1 and 2 of the sixteen switched on.
                               // Their floats are at 0x27E and 0x27E + 4 = 0x282, so two values
                               // are expected.
                               m.SetU16('I', 0xBE, 0x0003);
                               m.SetF32('R', 0x27E, 30.5f);
                               m.SetF32('R', 0x282, 31.5f);
                           },
                           {30.5, 31.5}});
    instruments.push_back({"ВОФ-1/2", "ВОФ-1/2 00001003 r1.5", TDevice::Create<TDeviceBlockVOF12>(),
                           [](TVarnoInstrumentMemory& m) {
                               m.SetF32('R', 0, 40.5f);
                               m.SetF32('R', 4, 41.5f);
                           },
                           {40.5, 41.5}});
    instruments.push_back({"НУВ-42 С-01", "НУВ-42 С-01 00001004 r1.0", TDevice::Create<TDeviceNUV42S>(),
                           [](TVarnoInstrumentMemory& m) { m.SetF32('R', 0, 36.5f); }, {36.5}});
    instruments.push_back({"ДУФ-8", "ДУФ-8 00001005 r1.0", TDevice::Create<TDeviceDUF8>(),
                           [](TVarnoInstrumentMemory& m) {
                               // The second input holds 32768.0, which must not be stored as a
                               // measure value: the expected row has 41.5 alone.
                               m.SetF32('R', 0, 41.5f);
                               m.SetF32('R', 4, 32768.0f);
                           },
                           {41.5}});

    // One number names both the pty and the device: tty1 goes with 00001001. It is increased only
    // where TechNumber is made, after the pty name has used it. The format keeps eight digits as
    // long as the number stays below 10.
    int number = 1;
    for (auto& instrument : instruments) {
        instrument.Pair = std::make_unique<TSocatPair>(Folder.Path(), Format("tty%d", number));
        ASSERT_TRUE(instrument.Pair->Ok());
        auto memory = MakeControllerLEDMemory(instrument.Row, instrument.Identification);
        ASSERT_NE(memory, nullptr) << instrument.Row;
        // The registers are filled before the simulator starts, so even the first answer carries
        // the test's values.
        instrument.Fill(*memory);
        instrument.Sim = std::make_unique<TVarnoSerialSimulator>(instrument.Pair->PortB());
        instrument.Sim->AttachMemory(memory);
        ASSERT_TRUE(instrument.Sim->Start());

        TDevice& device = *instrument.Device;
        device.Name = instrument.Row;
        device.TechNumber = Format("0000100%d", number++);
        auto com = std::make_shared<TCommunicationTerminalVarnoCOM>();
        com->Port = instrument.Pair->PortA();
        device.CommunicationTerminal = com;
        // Called once the terminal is in place, because the driver adjusts the terminal here:
        // VOF-1/2 sets its serial block to 32 bytes.
        device.OnCommunicationTerminalChanged();
        device.BuildDevice({});
        // Autostart and Active are saved with the device, since there is no user in the service
        // process to start the polling.
        device.Autostart = true;
        device.Active = true;
        device.PollPeriod = 1000;
        device.WriteStatistic = true;
        TDevice::SaveDevice(device);
        instrument.Database = device.DatabaseFile();
    }

    TServiceProcess service(Folder.Path());
    service.Start();
    std::vector<std::vector<double>> polled(instruments.size());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    auto allPolled = [&] {
        return std::all_of(polled.begin(), polled.end(), [](const auto& v) { return !v.empty(); });
    };
    // On a timeout the loop simply ends, so the comparison below can name each instrument that
    // gave no row.
    while (!allPolled() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        for (size_t i = 0; i < instruments.size(); ++i)
            if (polled[i].empty()) polled[i] = FirstPolledValues(instruments[i].Database);
    }
    // The service is stopped before the simulators, so that it does not lose its instruments in
    // the middle of a poll.
    EXPECT_EQ(service.Stop(), 0);
    for (auto& instrument : instruments) {
        instrument.Sim->Stop();
        ::unlink(ExchangeLockFilePath(instrument.Pair->PortA()).c_str());
    }

    for (size_t i = 0; i < instruments.size(); ++i) EXPECT_EQ(polled[i], instruments[i].Expected) << instruments[i].Row;
    const auto has = [](const TInstrument& instrument, const std::string& request) {
        const auto requests = instrument.Sim->Requests();
        return std::find(requests.begin(), requests.end(), request) != requests.end();
    };
    // A request holds the address, the area, the offset, the length in hex and a checksum: the low
    // byte of the sum of the characters before it. For "$0001RR000010" the sum is 0x2AA, hence
    // "AA".
    EXPECT_TRUE(has(instruments[0], "$0001RR000010AA")) << "the NAF-7 poll";
    // The 48-byte poll goes out as 0x20 bytes from 0 and 0x10 bytes from 0x20. A larger serial
    // block would not produce this pair of requests.
    EXPECT_TRUE(has(instruments[2], "$0001RR000020AB") && has(instruments[2], "$0001RR002010AC"))
        << "the VOF-1/2 poll in 32-byte blocks";
}

}  // namespace
}  // namespace varno::test
