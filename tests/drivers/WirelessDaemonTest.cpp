// The radio modem on a pseudo-terminal and on UDP with the real terminals: the frames of a
// buffer read-out and of an on-air read; and the service process polling a DAFO-3 M 4 client
// through the modem, building it from the first packet and storing every packet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "drivers/wireless/DeviceDAFO3M41Unit.h"
#include "drivers/wireless/DeviceZEB2Unit.h"
#include "exchange/ExchangeLockUnit.h"
#include "tests/drivers/ServiceProcessSupport.h"
#include "tests/drivers/WirelessTestSupport.h"
#include "tests/sim/SocatPair.h"
#include "tests/sim/VarnoNetSimulator.h"
#include "tests/sim/VarnoSerialSimulator.h"

namespace varno::test {
namespace {

using namespace std::chrono_literals;

class WirelessLineTest : public WirelessTest {
protected:
    void SetUp() override {
        WirelessTest::SetUp();
        SetClock(nullptr);  // real lines, real time
    }
    // A modem on the far end of a pty pair, with its terminal on the near end.
    TDeviceBUV4L* AddSerialModem(TSocatPair& pair, const std::string& identification, bool currentBufferMode) {
        // The modem comes first: it brings the memory that the simulator attaches to and the
        // object that the terminal is given to. The simulator must be answering before a test
        // makes its first read.
        AddModem(identification, currentBufferMode);
        Sim = std::make_unique<TVarnoSerialSimulator>(pair.PortB());
        Sim->AttachMemory(ModemMemory);
        EXPECT_TRUE(Sim->Start());
        auto com = std::make_shared<TCommunicationTerminalVarnoCOM>();
        com->Port = pair.PortA();
        // Address 1 is what the request frames in these tests start with, as "$0001".
        com->Address = 1;
        Modem->CommunicationTerminal = com;
        Port = pair.PortA();
        return Modem;
    }
    void TearDown() override {
        if (Sim) Sim->Stop();
        // The lock file is named after the port. The pty pair is a local of the test body and is
        // already gone here, so the name is kept in Port; it stays empty in a test without a
        // serial modem.
        if (!Port.empty()) ::unlink(ExchangeLockFilePath(Port).c_str());
        WirelessTest::TearDown();
    }
    std::unique_ptr<TVarnoSerialSimulator> Sim;
    std::string Port;
};

// True when the wanted lines occur in this order, with other lines allowed between them. The
// search resumes after each match, so a line wanted twice must occur twice.
bool Contains(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    auto from = lines.begin();
    for (const auto& w : wanted) {
        from = std::find(from, lines.end(), w);
        if (from == lines.end()) return false;
        ++from;
    }
    return true;
}

TEST_F(WirelessLineTest, BufferReadOutOverSerialThroughAClient) {
    TSocatPair pair(Folder.Path());
    ASSERT_TRUE(pair.Ok());
    AddSerialModem(pair, "БУВ-4-L-W 00000777 r2.10", false);
    LoadBUV4LBuffer(*ModemMemory, 2,
                    {EncodeBUV4LRecordV1V2(DAFO3M4Fields(5, Local2000(120))),
                     EncodeBUV4LRecordV1V2(DAFO3M4Fields(7, Local2000(60))),
                     EncodeBUV4LRecordV1V2(DAFO3M4Fields(5, Local2000(1)))});
    auto* client = AddClient(5);
    ASSERT_TRUE(client->ReadDevice()) << client->ErrorString;
    const auto requests = Sim->Requests();
    // A frame is the device address, the command, a hex memory address and length, any data, and
    // the low byte of the sum of the characters before it: those of "$0001RR081010" add up to 2B3,
    // hence B3. Three 16-byte records are read from 0810 on, then the count 3 is written to 000E,
    // low byte first, as the acknowledgement.
    EXPECT_TRUE(Contains(requests, {"$0001RR081010B3", "$0001RR082010B4", "$0001RR083010B5", "$0001WR000E02030088"}))
        << ::testing::PrintToString(requests);
    // Client 5's read empties the modem's buffer for everyone. Its own two packets are handed to
    // it, and the one for address 7 waits in the modem object for its client.
    EXPECT_EQ(Modem->ClientDataCount(7), 1);
    EXPECT_EQ(Modem->ClientDataCount(5), 0);
}

TEST_F(WirelessLineTest, OnAirReadOutOverSerialKeepsOnePacketPerClient) {
    TSocatPair pair(Folder.Path());
    ASSERT_TRUE(pair.Ok());
    AddSerialModem(pair, "БУВ-4-L-W 00000777 r3.00", true);
    TBUV4LRecordFields a;
    a.Kind = 1;
    a.Address = 5;
    a.Time = 1000;  // the modem's own time is not kept in this mode
    TBUV4LRecordFields b = a;
    b.Address = 6;
    LoadBUV4LOnAir(*ModemMemory, 3, {EncodeBUV4LRecordV3(a), EncodeBUV4LRecordV3(b)});
    // The two clock readings bracket both read-outs, so a timestamp between them shows that the
    // computer's time was given to the packet.
    const int64_t before = NowUnixMs();
    ASSERT_TRUE(Modem->ReadDevice()) << Modem->ErrorString;
    ASSERT_TRUE(Modem->ReadDevice()) << Modem->ErrorString;
    const int64_t after = NowUnixMs();
    // Here the 32-byte records are read from 0010 and 0030, and FFFF is written to 000E in place
    // of a count. The three frames are listed twice because both reads must go through the whole
    // exchange.
    EXPECT_TRUE(Contains(Sim->Requests(), {"$0001RR001020AC", "$0001RR003020AE", "$0001WR000E02FFFFDD",
                                           "$0001RR001020AC", "$0001RR003020AE", "$0001WR000E02FFFFDD"}))
        << ::testing::PrintToString(Sim->Requests());
    // Two reads of two records bring in four packets, but a newer packet replaces the older one of
    // the same address.
    EXPECT_EQ(Modem->BufferedPackets(), 2u);
    for (const int32_t address : {5, 6}) {
        const auto packets = Modem->ExtractClientData(address);
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_GE(packets[0]->Timestamp, before);
        EXPECT_LE(packets[0]->Timestamp, after);
    }
}

TEST_F(WirelessLineTest, ZEB2AndM41ClientsOfOneModemOverSerial) {
    TSocatPair pair(Folder.Path());
    ASSERT_TRUE(pair.Ok());
    AddSerialModem(pair, "БУВ-4-L-W 00000777 r3.00", false);
    TBUV4LRecordFields zeb;
    zeb.Kind = 2;
    zeb.Address = 5;
    zeb.Time = uint32_t(LocalTimeNow1970());
    zeb.Configs = 0x0805;
    zeb.Gases = {250, 700, 0, 0, 0, 0};
    // The copy keeps the gas numbers of the first record. With Configs at 0 they must not turn
    // into parameters, which the name list of this client checks below.
    TBUV4LRecordFields m41 = zeb;
    m41.Kind = 0;
    m41.Address = 6;
    m41.Configs = 0;
    m41.Errors = 0x40;  // no humidity sensor
    m41.Temperature10 = 175;
    LoadBUV4LBuffer(*ModemMemory, 3, {EncodeBUV4LRecordV3(zeb), EncodeBUV4LRecordV3(m41)});
    auto* zebClient = AddClient<TDeviceZEB2>(5);
    auto* m41Client = AddClient<TDeviceDAFO3M41>(6);
    // This read takes both records out of the modem; the packet for address 6 is then held for the
    // other client.
    ASSERT_TRUE(zebClient->ReadDevice()) << zebClient->ErrorString;
    ASSERT_TRUE(m41Client->ReadDevice()) << m41Client->ErrorString;
    EXPECT_EQ(ParameterNames(*zebClient),
              (std::vector<std::string>{"T@0", "H@4", "P@8", "CH₄@64", "CO₂@72", "B@54", "S@-1"}));
    // Parameter 3 is CH₄, and its raw 250 is in hundredths: 2.5. Temperature is in tenths, so 175
    // reads as 17.5 below.
    EXPECT_NEAR(dynamic_cast<TVarnoDoubleParameter*>(zebClient->Parameters()[3])->Value(), 2.5, 1e-6);
    EXPECT_EQ(ParameterNames(*m41Client), (std::vector<std::string>{"T@0", "B@54", "S@-1"}));
    EXPECT_NEAR(dynamic_cast<TVarnoDoubleParameter*>(m41Client->Parameters()[0])->Value(), 17.5, 1e-5);
    // With this firmware the buffered records are 32 bytes long and start at 1010, against 16
    // bytes from 0810 for r2.10. The acknowledgement is again the number of records, here 2.
    EXPECT_TRUE(Contains(Sim->Requests(), {"$0001RR101020AD", "$0001RR103020AF", "$0001WR000E02020087"}))
        << ::testing::PrintToString(Sim->Requests());
}

TEST_F(WirelessLineTest, ModemOverUDP) {
    AddModem("БУВ-4-L-W 00000777 r3.00");
    // Port 0 lets the system choose a free port, so the real number can be asked for only after
    // Start.
    TVarnoUDPSimulator sim("127.0.0.1", 0);
    sim.AttachMemory(ModemMemory);
    ASSERT_TRUE(sim.Start());
    auto udp = std::make_shared<TCommunicationTerminalVarnoUDP>();
    udp->Host = "127.0.0.1";
    udp->Port = sim.Port();
    Modem->CommunicationTerminal = udp;
    TBUV4LRecordFields f;
    f.Kind = 1;
    f.Address = 5;
    f.Time = uint32_t(LocalTimeNow1970());
    // The same record twice: equal address and time do not make a duplicate to be dropped, and
    // both are counted below.
    LoadBUV4LBuffer(*ModemMemory, 3, {EncodeBUV4LRecordV3(f), EncodeBUV4LRecordV3(f)});
    ASSERT_TRUE(Modem->ReadDevice()) << Modem->ErrorString;
    // Stopped before the log is looked at, so that no request is still being served while its last
    // entry is checked.
    sim.Stop();
    EXPECT_EQ(Modem->ClientDataCount(5), 2);
    EXPECT_EQ(ModemMemory->LogLines().back(), "W R:E 0200");
    EXPECT_EQ(ModemMemory->Log().back().Transport, "udp");
}

// Every class of client over a modem on a pty: its own packet taken from the modem before a
// newest one of another class is still stored; an undecodable kind among them is passed over.
TEST_F(WirelessLineTest, OwnPacketsTakenBeforeAForeignNewestOneAreStored) {
    TSocatPair pair(Folder.Path());
    ASSERT_TRUE(pair.Ok());
    AddSerialModem(pair, "БУВ-4-L-W 00000777 r3.00", false);
    // Own is the record kind that the client's class decodes, and Foreign a kind that belongs to
    // another class in the table. The clients have different addresses because they share one
    // modem.
    struct TCase {
        const char* Name;
        std::function<TDevice*()> Add;
        uint8_t Own;
        uint8_t Foreign;
    };
    const TCase cases[] = {
        {"DAFO-3 M 4", [this] { return AddClient<TDeviceDAFO3M4>(5); }, 1, 0},
        {"DAFO-3 M 4-1", [this] { return AddClient<TDeviceDAFO3M41>(6); }, 0, 2},
        {"ZEB-2", [this] { return AddClient<TDeviceZEB2>(7); }, 2, 1},
    };
    const uint32_t now = uint32_t(LocalTimeNow1970());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TDevice* client = c.Add();
        // The address comes from the client's own terminal, so the records reach the client that
        // this case has just added.
        const auto& terminal = dynamic_cast<const TCommunicationTerminalKivInternal&>(*client->CommunicationTerminal);
        auto record = [&](uint8_t kind, uint32_t time) {
            TBUV4LRecordFields f;
            f.Kind = kind;
            f.Address = uint8_t(terminal.ClientAddress);
            f.Time = time;
            f.Temperature10 = 215;
            f.Battery = 90;
            return EncodeBUV4LRecordV3(f);
        };
        // Built from a first packet of its own.
        LoadBUV4LBuffer(*ModemMemory, 3, {record(c.Own, now - 300)});
        ASSERT_TRUE(client->ReadDevice()) << client->ErrorString;
        // The newest packet becomes the live values and is not written by the read itself, so a
        // single packet leaves no row.
        ASSERT_TRUE(Stored(*client).empty());

        // One of its own, then another class's.
        LoadBUV4LBuffer(*ModemMemory, 3, {record(c.Own, now - 240), record(c.Foreign, now - 180)});
        client->DropErrors();
        // The newest packet decides the result of the read, and it is foreign. The older one must
        // still be written as a downloaded row, source 1, since the modem has already given it up.
        EXPECT_FALSE(client->ReadDevice());
        EXPECT_EQ(client->ErrorString, "Данные принадлежат прибору другого типа!");
        auto rows = Stored(*client);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].Time, LocalMs(int64_t(now) - 240));
        EXPECT_EQ(rows[0].Source, 1);
        EXPECT_EQ(rows[0].Values[0], "21.5");

        // An unknown kind between two of its own: the older own one is stored, the newest is live.
        LoadBUV4LBuffer(*ModemMemory, 3, {record(c.Own, now - 120), record(7, now - 90), record(c.Own, now - 60)});
        client->DropErrors();
        ASSERT_TRUE(client->ReadDevice()) << client->ErrorString;
        rows = Stored(*client);
        // One row is from the step before and one is the packet at now - 120. The packet at now -
        // 60 is live and has no row yet.
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1].Time, LocalMs(int64_t(now) - 120));
        EXPECT_NEAR(dynamic_cast<TVarnoDoubleParameter*>(client->Parameters()[0])->Value(), 21.5, 1e-5);
        // The packet of the unknown kind is gone too and does not stay behind in the buffer.
        EXPECT_EQ(Modem->BufferedPackets(), 0u);
    }
}

// The service polling a built DAFO-3 M 4 client whose newest packet is another class's: the
// older packet of its own becomes a downloaded row beside the failed poll's own row.
TEST_F(WirelessLineTest, ServiceStoresTheOwnPacketBeforeAForeignNewestOne) {
    TSocatPair pair(Folder.Path());
    ASSERT_TRUE(pair.Ok());
    AddSerialModem(pair, "БУВ-4-L-W 00000777 r3.00", false);
    const uint32_t now = uint32_t(LocalTimeNow1970());
    auto record = [](uint8_t kind, uint32_t time) {
        TBUV4LRecordFields f;
        f.Kind = kind;
        f.Address = 5;
        f.Time = time;
        f.Temperature10 = 215;
        f.Battery = 90;
        return EncodeBUV4LRecordV3(f);
    };
    auto* client = AddClient(5);
    client->Autostart = true;
    client->Active = true;
    LoadBUV4LBuffer(*ModemMemory, 3, {record(1, now - 300)});
    // Builds the client in this process, so that the service loads it from its file with its
    // parameters already known. It has to come before SaveDevice.
    ASSERT_TRUE(client->ReadDevice()) << client->ErrorString;
    TDevice::SaveDevice(*client);
    Modem->Active = true;
    TDevice::SaveDevice(*Modem);
    // The paths are copied now because the devices are let go before the service starts, and the
    // client pointer is not used after that.
    const std::string clientFile = client->ConfigFile();
    const std::string database = client->DatabaseFile();
    GDevices.reset();

    LoadBUV4LBuffer(*ModemMemory, 3, {record(1, now - 240), record(0, now - 180)});
    TServiceProcess service(Folder.Path());
    service.Start();
    // The poll's own row comes after every row its read wrote.
    int64_t polled = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (polled < 1 && std::chrono::steady_clock::now() < deadline) {
        // A fresh connection for each try is closed again at the end of the block, so the test
        // holds no handle on the database while it sleeps. An exception just means another try.
        try {
            TSQLiteConnection connection;
            connection.Open(database);
            // Source 0 marks a poll's own row and source 1 a downloaded packet.
            TSQLiteStatement count(connection, "SELECT COUNT(*) FROM STATISTIC WHERE DataSource = 0");
            if (count.Step()) polled = count.ColumnInt64(0);
        } catch (const std::exception&) {
            // Being written.
        }
        if (polled < 1) std::this_thread::sleep_for(100ms);
    }
    // The service has to be down before the client is loaded here and its rows are read; the exit
    // code also shows an orderly stop.
    EXPECT_EQ(service.Stop(), 0);
    auto built = TDevice::LoadDevice(clientFile);
    ASSERT_NE(built, nullptr);
    ASSERT_EQ(polled, 1);
    const auto stored = Stored(*built);
    // The packet the build above read was never stored by a poll: the modem's store gives it
    // again, and it is downloaded with the others.
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].Time, LocalMs(int64_t(now) - 300));
    EXPECT_EQ(stored[0].Source, 1);
    EXPECT_EQ(stored[1].Time, LocalMs(int64_t(now) - 240));
    EXPECT_EQ(stored[1].Source, 1);
    // The raw 215 is in tenths of a degree, humidity was left at 0 in the record, and battery 90
    // is stored as it is.
    EXPECT_EQ(stored[1].Values, (std::vector<std::string>{"21.5", "0.0", "90", "0"}));
    EXPECT_EQ(stored[2].Source, 0);
    // The poll failed on the foreign packet, so its row is there but its values are empty.
    EXPECT_EQ(stored[2].Values, (std::vector<std::string>{"", "", "", ""}));
}

// The service with a modem on a pty and an unbuilt client of it at address 5.
TEST_F(WirelessLineTest, ServiceBuildsTheClientAndStoresEveryPacket) {
    TSocatPair pair(Folder.Path());
    ASSERT_TRUE(pair.Ok());
    AddSerialModem(pair, "БУВ-4-L-W 00000777 r2.10", false);
    // Records of this older format count their seconds from 2000, not from 1970 as the r3.00 ones
    // do.
    const uint32_t t0 = Local2000(600);
    LoadBUV4LBuffer(*ModemMemory, 2,
                    {EncodeBUV4LRecordV1V2(DAFO3M4Fields(5, t0, 201)),
                     EncodeBUV4LRecordV1V2(DAFO3M4Fields(5, t0 + 60, 202)),
                     EncodeBUV4LRecordV1V2(DAFO3M4Fields(5, t0 + 120, 203))});
    Modem->Active = true;
    TDevice::SaveDevice(*Modem);
    // The client is saved without having been read, so the service has to build its parameters
    // from the first packet.
    auto* client = AddClient(5);
    client->Autostart = true;
    client->Active = true;
    TDevice::SaveDevice(*client);
    const std::string clientFile = client->ConfigFile();
    const std::string database = client->DatabaseFile();
    GDevices.reset();

    TServiceProcess service(Folder.Path());
    service.Start();
    int64_t rows = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Three packets make three rows: two downloaded ones and the poll's own. The wait ends at the
    // third row or after 60 seconds, and the check after the stop tells the two apart.
    while (rows < 3 && std::chrono::steady_clock::now() < deadline) {
        try {
            TSQLiteConnection connection;
            connection.Open(database);
            TSQLiteStatement count(connection, "SELECT COUNT(*) FROM STATISTIC");
            if (count.Step()) rows = count.ColumnInt64(0);
        } catch (const std::exception&) {
            // Not created yet, or being written.
        }
        if (rows < 3) std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(service.Stop(), 0);
    ASSERT_EQ(rows, 3);
    EXPECT_TRUE(Contains(Sim->Requests(), {"$0001RR081010B3", "$0001RR082010B4", "$0001RR083010B5",
                                           "$0001WR000E02030088"}));

    auto built = TDevice::LoadDevice(clientFile);
    ASSERT_NE(built, nullptr);
    EXPECT_TRUE(dynamic_cast<TVarnoDevice&>(*built).Initialized);
    EXPECT_EQ(ParameterNames(*built), (std::vector<std::string>{"T@0", "H@4", "P@8", "B@54", "S@-1"}));
    const auto stored = Stored(*built);
    ASSERT_EQ(stored.size(), 3u);
    // The epoch offset is in seconds and is added before the conversion to milliseconds.
    EXPECT_EQ(stored[0].Time, LocalMs(int64_t(t0) + CInstrumentEpoch2000));
    EXPECT_EQ(stored[0].Source, 1);
    EXPECT_EQ(stored[0].Values, (std::vector<std::string>{"20.1", "45.0", "750.0", "80", "-60"}));
    EXPECT_EQ(stored[1].Time, LocalMs(int64_t(t0) + 60 + CInstrumentEpoch2000));
    EXPECT_EQ(stored[1].Source, 1);
    // The newest packet is stored as the poll's own row, at the time of the poll and not of the
    // packet. That moment is not known here, so the test asks just for a later time than the row
    // before, and for the packet's values: 203 gives 20.3.
    EXPECT_EQ(stored[2].Source, 0);
    EXPECT_GT(stored[2].Time, stored[1].Time);
    EXPECT_EQ(stored[2].Values, (std::vector<std::string>{"20.3", "45.0", "750.0", "80", "-60"}));
}

}  // namespace
}  // namespace varno::test
