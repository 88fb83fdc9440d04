// The radio modem's packet store: packets the modem has taken survive a stop and a crash of the
// service and reach their slow client after the restart; they leave the store only once the
// client has stored them; the drops past the per-address bound are journalled once per outage;
// a damaged, vanished or unusable store costs one journal row and no packet.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <thread>

#include "storage/JournalUnit.h"
#include "exchange/ExchangeLockUnit.h"
#include "tests/drivers/ServiceProcessSupport.h"
#include "tests/drivers/WirelessTestSupport.h"
#include "tests/sim/SocatPair.h"
#include "tests/sim/VarnoSerialSimulator.h"
#include "tests/storage/JournalTestSupport.h"

namespace varno::test {
namespace {

using namespace std::chrono_literals;

// A firmware-3 DAFO-3 M 4 record of Address at local seconds Time.
std::vector<uint8_t> Record(uint8_t address, uint32_t time, int16_t temperature10 = 215) {
    TBUV4LRecordFields f;
    f.Kind = 1;
    f.Address = address;
    f.Time = time;
    f.Temperature10 = temperature10;
    f.Humidity = 45;
    f.Battery = 90;
    return EncodeBUV4LRecordV3(f);
}

int64_t CountRows(const std::string& database, const std::string& sql) {
    try {
        TSQLiteConnection connection;
        connection.Open(database, {}, SQLITE_OPEN_READONLY);
        TSQLiteStatement count(connection, sql);
        return count.Step() ? count.ColumnInt64(0) : -1;
    } catch (const std::exception&) {
        return -1;  // not there yet, or being written
    }
}

// Waits, bounded, until Done holds.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// --- In the test process: the modem's memory behind a terminal, a journal ---------------------

class WirelessPacketStoreTest : public WirelessTest {
protected:
    void SetUp() override {
        WirelessTest::SetUp();
        SetClock(nullptr);  // packet times against the computer's
        RegisterJournalStrings();
        GJournal = std::make_unique<TJournal>();
        GJournal->SetJournalEventCallback([this](const TJournalEntry& entry) { Journalled.push_back(entry.Text); });
        GJournal->InitializeJournal();
    }
    void TearDown() override {
        GDevices.reset();
        GJournal.reset();
        TThread::CheckSynchronize(0);
        WirelessTest::TearDown();
    }
    // The journal's rows once everything journalled so far has come through.
    std::vector<std::string> JournalSoFar() {
        PumpUntil([] { return GJournal->QueuedCount() == 0; }, 10000);
        TThread::CheckSynchronize(0);
        return Journalled;
    }
    // The modem as a restarted program finds it: a new object of the same device, over the same
    // modem memory.
    void Restart() {
        const TGUID guid = Modem->GUID;
        auto memory = ModemMemory;
        GDevices = std::make_unique<TDeviceList>();
        AddModem(CIdentification);
        ModemMemory = memory;
        Modem->CommunicationTerminal = std::make_shared<TSimMemoryTerminal<TCommunicationTerminalVarnoCOM>>(memory);
        Modem->GUID = guid;
    }
    static constexpr const char* CIdentification = "БУВ-4-L-W 00000777 r3.00";
    int64_t StoredPackets() {
        return CountRows(Modem->PacketStoreFile(), "SELECT COUNT(*) FROM Packets");
    }
    std::vector<std::string> Journalled;
};

// Packets taken by the modem are in the store before the modem is acknowledged; the ones a
// client took stay there until its poll has stored them, and come back after a restart when it
// had not.
TEST_F(WirelessPacketStoreTest, PacketsLeaveTheStoreOnlyWhenTheClientHasStoredThem) {
    AddModem(CIdentification);
    const uint32_t now = uint32_t(LocalTimeNow1970());
    LoadBUV4LBuffer(*ModemMemory, 3, {Record(5, now - 90, 201), Record(5, now - 60, 202), Record(6, now - 30)});
    ModemMemory->RefuseWrites('R', 14);
    // The acknowledgement fails: what was read is kept all the same.
    EXPECT_FALSE(Modem->ReadDevice());
    EXPECT_EQ(StoredPackets(), 3);

    // A client takes its packets but its poll is never stored (the program ends first).
    EXPECT_EQ(Modem->ExtractClientData(5).size(), 2u);
    EXPECT_EQ(StoredPackets(), 3);
    Restart();
    auto packets = Modem->ExtractClientData(5);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0]->Timestamp, LocalMs(int64_t(now) - 90));
    EXPECT_FLOAT_EQ(dynamic_cast<const TBUV4LClientData&>(*packets[1]).Temperature, 20.2f);
    EXPECT_EQ(Modem->ClientDataCount(6), 1);

    // Reported stored: they are gone for good.
    Modem->ClientDataStored(5);
    EXPECT_EQ(StoredPackets(), 1);
    Restart();
    EXPECT_TRUE(Modem->ExtractClientData(5).empty());
    EXPECT_EQ(Modem->ExtractClientData(6).size(), 1u);
}

// Past 1024 packets of an address the next ones are dropped and counted, across a crash; one row
// gives the address and the count once the address has room again.
TEST_F(WirelessPacketStoreTest, DropsPastTheBoundAreJournalledOncePerOutageWithTheirCount) {
    AddModem(CIdentification);
    const uint32_t now = uint32_t(LocalTimeNow1970());
    std::vector<std::vector<uint8_t>> records;
    for (int i = 0; i < 1024; ++i) records.push_back(Record(5, now - 5000 + i));
    LoadBUV4LBuffer(*ModemMemory, 3, records);
    ASSERT_TRUE(Modem->ReadDevice());
    for (int poll = 0; poll < 2; ++poll) {
        LoadBUV4LBuffer(*ModemMemory, 3, {Record(5, now - 10 + poll), Record(5, now - 8 + poll)});
        ASSERT_TRUE(Modem->ReadDevice());
    }
    EXPECT_EQ(Modem->ClientDataCount(5), 1024);
    EXPECT_EQ(StoredPackets(), 1024);
    Restart();  // a crash in the outage
    LoadBUV4LBuffer(*ModemMemory, 3, {Record(5, now - 4)});
    ASSERT_TRUE(Modem->ReadDevice());
    EXPECT_TRUE(JournalSoFar().empty());

    // The client takes them; the next packet has room and ends the outage.
    EXPECT_EQ(Modem->ExtractClientData(5).size(), 1024u);
    Modem->ClientDataStored(5);
    LoadBUV4LBuffer(*ModemMemory, 3, {Record(5, now - 2), Record(6, now - 1)});
    ASSERT_TRUE(Modem->ReadDevice());
    EXPECT_EQ(Modem->ClientDataCount(5), 1);
    EXPECT_EQ(JournalSoFar(), (std::vector<std::string>{
                                  "Буфер радиомодема \"БУВ-4-L-W\" {00000777} для адреса 5 был заполнен, пакетов "
                                  "не принято: 5"}));
    LoadBUV4LBuffer(*ModemMemory, 3, {Record(5, now)});
    ASSERT_TRUE(Modem->ReadDevice());
    Restart();
    LoadBUV4LBuffer(*ModemMemory, 3, {Record(5, now)});
    ASSERT_TRUE(Modem->ReadDevice());
    EXPECT_EQ(JournalSoFar().size(), 1u);
}

// A poll whose second already has a row (a restart within the second of the last poll): the
// database ignores the poll's row, so the newest packet is written at its own time as well and
// both packets are there once the modem's store forgets them.
TEST_F(WirelessPacketStoreTest, TheNewestPacketIsKeptWhenThePollsSecondIsTaken) {
    SetClock(&Clock);  // both polls in one second
    const uint32_t now = uint32_t(LocalTimeNow1970());
    AddModem(CIdentification);
    auto* client = AddClient(5);
    client->BuildDevice();
    client->InitializeDatabase();
    auto poll = [&] {
        client->PollDevice();
        client->Store().StorePoll();
        client->PollStored();
    };
    poll();  // nothing yet: the second's row
    LoadBUV4LBuffer(*ModemMemory, 3, {Record(5, now - 60, 201), Record(5, now - 30, 202)});
    ASSERT_TRUE(Modem->ReadDevice()) << Modem->ErrorString;
    poll();
    EXPECT_EQ(StoredPackets(), 0);
    const auto rows = Stored(*client);
    std::string seen;
    for (const auto& row : rows) seen += " " + std::to_string(row.Time - CNow) + "/" + std::to_string(row.Source);
    ASSERT_EQ(rows.size(), 3u) << "ms after now/source:" << seen;
    EXPECT_EQ(rows[0].Time, LocalMs(int64_t(now) - 60));
    EXPECT_EQ(rows[0].Source, 1);
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"20.1", "45.0", "90", "0"}));
    EXPECT_EQ(rows[1].Time, LocalMs(int64_t(now) - 30));
    EXPECT_EQ(rows[1].Source, 1);
    EXPECT_EQ(rows[1].Values, (std::vector<std::string>{"20.2", "45.0", "90", "0"}));
    EXPECT_EQ(rows[2].Time, CNow);
    EXPECT_EQ(rows[2].Source, 0);
    // The poll itself shows the newest packet.
    EXPECT_FALSE(client->Error) << client->ErrorString;
}

// A store that cannot be read, that goes while the program runs or that cannot be had at all:
// one row, and the packets are kept all the same.
TEST_F(WirelessPacketStoreTest, ADamagedVanishedOrUnusableStoreCostsOneRowAndNoPacket) {
    const uint32_t now = uint32_t(LocalTimeNow1970());
    struct TCase {
        const char* Name;
        std::function<void(const std::string& file)> Spoil;
        bool SpoilAfterFirstPoll;
        std::function<std::string(const std::string& file)> Row;
        int64_t StoredAfter;  // packets in the store at the end; -1 for no store
    };
    const std::string modem = "Хранилище пакетов радиомодема \"БУВ-4-L-W\" {00000777} ";
    const TCase cases[] = {
        {"damaged",
         [](const std::string& file) { std::ofstream(file, std::ios::binary) << std::string(4096, 'x'); }, false,
         [&](const std::string& file) {
             return modem + "повреждено (file is not a database), начато новое; прежний файл: \"" + file +
                    ".damaged\"";
         },
         2},
        {"deleted while running", [](const std::string& file) { ::unlink(file.c_str()); }, true,
         [&](const std::string&) { return modem + "пропало, начато новое с пакетами в памяти"; }, 2},
        {"unusable", [](const std::string& file) { std::filesystem::create_directory(file); }, false,
         [&](const std::string&) {
             return modem + "недоступно (unable to open database file), пакеты хранятся только в памяти";
         },
         -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Journalled.clear();
        GDevices = std::make_unique<TDeviceList>();
        AddModem(CIdentification);
        const std::string file = Modem->PacketStoreFile();
        if (!c.SpoilAfterFirstPoll) c.Spoil(file);
        LoadBUV4LBuffer(*ModemMemory, 3, {Record(5, now - 60)});
        ASSERT_TRUE(Modem->ReadDevice()) << Modem->ErrorString;
        if (c.SpoilAfterFirstPoll) c.Spoil(file);
        LoadBUV4LBuffer(*ModemMemory, 3, {Record(5, now - 30)});
        ASSERT_TRUE(Modem->ReadDevice()) << Modem->ErrorString;
        EXPECT_EQ(ModemMemory->LogLines().back(), "W R:E 0100");
        EXPECT_EQ(Modem->ClientDataCount(5), 2);
        EXPECT_EQ(JournalSoFar(), (std::vector<std::string>{c.Row(file)}));
        if (c.StoredAfter >= 0) EXPECT_EQ(StoredPackets(), c.StoredAfter);
        if (std::string(c.Name) == "damaged") {
            std::ifstream aside(file + ".damaged", std::ios::binary);
            std::string kept((std::istreambuf_iterator<char>(aside)), std::istreambuf_iterator<char>());
            EXPECT_EQ(kept, std::string(4096, 'x'));
        }
        std::filesystem::remove_all(file);
        std::filesystem::remove(file + ".damaged");
    }
}

// --- The service process with the modem on a pty -----------------------------------------------

class WirelessServiceRestartTest : public WirelessTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        WirelessTest::SetUp();
        SetClock(nullptr);
    }
    void TearDown() override {
        if (Sim) Sim->Stop();
        if (!Port.empty()) ::unlink(ExchangeLockFilePath(Port).c_str());
        WirelessTest::TearDown();
    }
    std::unique_ptr<TVarnoSerialSimulator> Sim;
    std::string Port;
};

// Two packets of a client polled every 120 s are taken from the modem by the poll of a client
// polled every second; the service is stopped (SIGTERM) or killed (SIGKILL) before the slow
// client's next poll and started again: its first poll stores both.
TEST_P(WirelessServiceRestartTest, PacketsOfASlowClientTakenBeforeTheEndAreStoredAfterTheRestart) {
    TSocatPair pair(Folder.Path());
    ASSERT_TRUE(pair.Ok());
    AddModem("БУВ-4-L-W 00000777 r3.00");
    Sim = std::make_unique<TVarnoSerialSimulator>(pair.PortB());
    Sim->AttachMemory(ModemMemory);
    ASSERT_TRUE(Sim->Start());
    auto com = std::make_shared<TCommunicationTerminalVarnoCOM>();
    com->Port = Port = pair.PortA();
    com->Address = 1;
    Modem->CommunicationTerminal = com;
    Modem->Active = true;
    TDevice::SaveDevice(*Modem);
    const std::string store = Modem->PacketStoreFile();
    auto* slow = AddClient(5);
    auto* busy = AddClient(6);
    busy->PollPeriod = 1000;  // stands for the other clients of a busy modem
    for (auto* client : {slow, busy}) {
        client->BuildDevice();
        client->Autostart = true;
        client->Active = true;
        TDevice::SaveDevice(*client);
    }
    const std::string clientFile = slow->ConfigFile();
    const std::string database = slow->DatabaseFile();
    GDevices.reset();

    TServiceProcess service(Folder.Path());
    service.Start();
    // The slow client's first poll, before its packets come.
    ASSERT_TRUE(WaitFor([&] { return CountRows(database, "SELECT COUNT(*) FROM STATISTIC") >= 1; }));
    const uint32_t now = uint32_t(LocalTimeNow1970());
    LoadBUV4LBuffer(*ModemMemory, 3, {Record(5, now - 60, 201), Record(5, now - 30, 202)});
    ASSERT_TRUE(WaitFor([&] {
        const auto lines = ModemMemory->LogLines(false);
        return std::find(lines.begin(), lines.end(), "W R:E 0200") != lines.end();
    })) << "the modem was not read out";
    if (GetParam() == SIGKILL)
        service.Kill();
    else
        EXPECT_EQ(service.Stop(), 0);
    EXPECT_EQ(CountRows(database, "SELECT COUNT(*) FROM STATISTIC WHERE DataSource = 1"), 0);

    TServiceProcess again(Folder.Path());
    again.Start();
    const bool stored = WaitFor([&] {
        return CountRows(database, "SELECT COUNT(*) FROM STATISTIC WHERE DataSource = 1") >= 1 &&
               CountRows(store, "SELECT COUNT(*) FROM Packets") == 0;
    });
    EXPECT_EQ(again.Stop(), 0);
    ASSERT_TRUE(stored) << "rows downloaded: "
                        << CountRows(database, "SELECT COUNT(*) FROM STATISTIC WHERE DataSource = 1");

    auto built = TDevice::LoadDevice(clientFile);
    ASSERT_NE(built, nullptr);
    const auto rows = Stored(*built);
    // What was stored, with times against the packets' clock, for a failure to say what it saw.
    std::string seen;
    for (const auto& row : rows) {
        seen += "\n  " + std::to_string((row.Time - LocalMs(now)) / 1000) + " s source " +
                std::to_string(row.Source) + ":";
        for (const auto& value : row.Values) seen += " [" + value + "]";
    }
    // The older packet at its own time, before the first run's poll; the newer one as the
    // restarted poll's values, or at its own time too when that poll fell in the second of the
    // first run's poll (whose row the database keeps).
    ASSERT_EQ(rows.size(), 3u) << "rows, seconds after the packets were loaded:" << seen;
    EXPECT_EQ(rows[0].Time, LocalMs(int64_t(now) - 60)) << seen;
    EXPECT_EQ(rows[0].Source, 1) << seen;
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"20.1", "45.0", "90", "0"})) << seen;
    const std::vector<std::string> newer{"20.2", "45.0", "90", "0"};
    if (rows[1].Time == LocalMs(int64_t(now) - 30)) {
        EXPECT_EQ(rows[1].Source, 1) << seen;
        EXPECT_EQ(rows[1].Values, newer) << seen;
        EXPECT_EQ(rows[2].Source, 0) << seen;
    } else {
        EXPECT_EQ(rows[1].Source, 0) << seen;
        EXPECT_EQ(rows[2].Source, 0) << seen;
        EXPECT_EQ(rows[2].Values, newer) << seen;
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, WirelessServiceRestartTest, ::testing::Values(SIGTERM, SIGKILL),
                         [](const auto& info) { return info.param == SIGKILL ? "Killed" : "Stopped"; });

}  // namespace
}  // namespace varno::test
