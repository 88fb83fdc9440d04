// Pushed-JSON terminals: registry, names, settings, taking records out of the store, the repeat
// of the newest record for one poll period, and the receiver use they hold.
#include <gtest/gtest.h>

#include <fstream>

#include "core/IniFilesUnit.h"
#include "core/StringsUnit.h"
#include "tests/pushed/PushedTestSupport.h"
#include "tests/support/ServiceStandIn.h"

namespace varno {
namespace {

using test::TServiceStandIn;

// Checks the pushed-JSON terminals against two globals that the base fixture renews for every
// test: the record store and the UDP receiver. Records reach the store through Push, by a direct
// Add, or in one test as a real datagram sent to the receiver; Retrieve and Peek then read them
// back by TechNumber. Time comes from a manual clock starting at this constant, so the repeat
// period is stepped with Advance instead of being waited for. The Wi-Fi tests build their
// terminals in inner blocks, because the receiver's usage count must be checked again after the
// destructors have run.
constexpr int64_t CNow = 1700000000000;  // whole seconds

class PushedTerminalTest : public test::TPushedFixture {
protected:
    // The clock is handed over as a raw pointer to a member. The base TearDown sets it back to
    // null, which happens before the member is destroyed.
    void SetUp() override {
        TPushedFixture::SetUp();
        SetClock(&Clock);
    }
    // A record received now whose instrument time is DataTime (Unix seconds).
    void Push(const std::string& techNumber, int64_t dataTime, const std::string& extra = {}) {
        // Timestamp is in Unix seconds while Add takes milliseconds: at the start 1700000000000
        // gives 1700000000. The extra text lands just before the closing brace, so it must begin
        // with a comma, as in ,"t":1.
        TVarnoPassiveJSONDeviceData data;
        data.Timestamp = Clock.NowUnixMs() / 1000;
        data.DeviceName = "???";
        data.IP = "127.0.0.1";
        data.JSON = Format(R"({"techNumber":"%s","timestamp":%d%s})", techNumber, dataTime, extra);
        GReceivedVarnoPassiveJSONs->Add(techNumber, data, Clock.NowUnixMs());
    }
    // Keeps the order of the records, so one comparison with a literal vector checks both their
    // number and their sequence.
    static std::vector<int64_t> Times(const std::vector<TVarnoPassiveJSONDeviceData>& records) {
        std::vector<int64_t> times;
        for (const auto& r : records) times.push_back(VarnoPassiveJSONDataTime(r));
        return times;
    }
    TManualClock Clock{CNow};
};

TEST_F(PushedTerminalTest, OnlyTheWiFiClassIsRegistered) {
    TMemIniFile ini;
    ini.WriteString("CommunicationTerminal", "Terminal", "TCommunicationTerminalVarnoPassiveJSONWiFi");
    auto terminal = TCommunicationTerminal::LoadCommunicationTerminal(ini, "CommunicationTerminal");
    EXPECT_STREQ(terminal->ClassType().ClassName, "TCommunicationTerminalVarnoPassiveJSONWiFi");
    EXPECT_TRUE(dynamic_cast<ICommunicationTerminalVarnoPassiveJSON*>(terminal.get()));
    // Destroys the Wi-Fi terminal, and with it its use of the receiver, before the second load
    // rather than during the assignment.
    terminal.reset();
    ini.WriteString("CommunicationTerminal", "Terminal", "TCommunicationTerminalVarnoPassiveJSONUDP");
    terminal = TCommunicationTerminal::LoadCommunicationTerminal(ini, "CommunicationTerminal");
    // The UDP class exists in the code but is not registered, so its name in the settings yields
    // the plain base terminal instead of an error or null.
    EXPECT_STREQ(terminal->ClassType().ClassName, "TCommunicationTerminal");
}

TEST_F(PushedTerminalTest, NamesDescriptionsAndSettingsFrame) {
    auto server = std::move(GVarnoPassiveJSONUDPServer);  // no receiver: nothing listens on 16445
    {
        TCommunicationTerminalVarnoPassiveJSONWiFi wifi;
        TCommunicationTerminalVarnoPassiveJSONUDP udp;
        TCommunicationTerminalVarnoPassiveJSON base;
        EXPECT_EQ(wifi.Description(), "[Wi-Fi (UDP/IP)] 10000000 @ 16445");
        EXPECT_EQ(udp.Description(), "[UDP/IP] 10000000 @ 16445");
        EXPECT_EQ(base.Description(), "[Отсутствует] 10000000");
        // The same objects are asked again after the switch: the text is made at the time of the
        // call, and only the word for a missing interface depends on the language.
        TLanguageManager::GetInstance().SetEnglishLanguage();
        EXPECT_EQ(wifi.Description(), "[Wi-Fi (UDP/IP)] 10000000 @ 16445");
        EXPECT_EQ(base.Description(), "[None] 10000000");
        // The language manager is a singleton, so the Russian setting made by the fixture is put
        // back by hand.
        TLanguageManager::GetInstance().SetRussianLanguage();
        for (auto info : {TCommunicationTerminalVarnoPassiveJSONUDP::CreateCommunicationTerminalSettingsFrame(),
                          TCommunicationTerminalVarnoPassiveJSONWiFi::CreateCommunicationTerminalSettingsFrame()}) {
            EXPECT_EQ(info.FrameClassName, "TCommunicationTerminalVarnoPassiveJSONEthernetSettingsFrame");
            // Compares class records by address. The frame made through the UDP class also names
            // the Wi-Fi class as its terminal.
            EXPECT_EQ(info.TerminalClass, &TCommunicationTerminalVarnoPassiveJSONWiFi::Class());
        }
    }
    // Given back only after the block, so the three terminals are destroyed as well as built while
    // the global is null.
    GVarnoPassiveJSONUDPServer = std::move(server);
}

TEST_F(PushedTerminalTest, SavesAndLoadsItsKeys) {
    TMemIniFile ini;
    {
        TCommunicationTerminalVarnoPassiveJSONWiFi terminal;
        // The leading zeros matter: a number stored as an integer would come back as 1234.
        terminal.TechNumber = "00001234";
        terminal.KeepOnlyLastData = true;
        terminal.Save(ini, "CommunicationTerminal");
    }
    EXPECT_EQ(ini.ReadString("CommunicationTerminal", "Terminal", ""), "TCommunicationTerminalVarnoPassiveJSONWiFi");
    EXPECT_EQ(ini.ReadString("CommunicationTerminal", "TechNumber", ""), "00001234");
    EXPECT_TRUE(ini.ReadBool("CommunicationTerminal", "KeepOnlyLastData", false));
    auto loaded = TCommunicationTerminal::LoadCommunicationTerminal(ini, "CommunicationTerminal");
    auto* terminal = dynamic_cast<TCommunicationTerminalVarnoPassiveJSON*>(loaded.get());
    ASSERT_TRUE(terminal);
    EXPECT_EQ(terminal->TechNumber, "00001234");
    EXPECT_TRUE(terminal->KeepOnlyLastData);
    // Missing keys keep the current values.
    TMemIniFile empty;
    terminal->Load(empty, "CommunicationTerminal");
    EXPECT_EQ(terminal->TechNumber, "00001234");
}

TEST_F(PushedTerminalTest, RetrieveTakesAllRecordsOldestFirstOrOnlyTheNewest) {
    TCommunicationTerminalVarnoPassiveJSON terminal;
    terminal.TechNumber = "12345678";
    Push("12345678", 300);
    Push("12345678", 100);
    Push("12345678", 200);
    Push("87654321", 50);
    // Pushed as 300, 100, 200 and returned sorted by instrument time, not by arrival. The record
    // of the other number must stay in the store.
    EXPECT_EQ(Times(terminal.Retrieve(10000)), (std::vector<int64_t>{100, 200, 300}));
    EXPECT_EQ(GReceivedVarnoPassiveJSONs->RecordCount("12345678"), 0u);
    EXPECT_EQ(GReceivedVarnoPassiveJSONs->RecordCount("87654321"), 1u);

    terminal.KeepOnlyLastData = true;
    Push("12345678", CNow / 1000 + 1);
    Push("12345678", CNow / 1000 + 3);
    Push("12345678", CNow / 1000 + 2);
    // Only the record with the latest instrument time is returned, although it was the second of
    // three to arrive. The other two are discarded, not kept for the next call, hence the count of
    // 0 below.
    EXPECT_EQ(Times(terminal.Retrieve(10000)), (std::vector<int64_t>{CNow / 1000 + 3}));
    EXPECT_EQ(GReceivedVarnoPassiveJSONs->RecordCount("12345678"), 0u);
}

TEST_F(PushedTerminalTest, RepeatsTheNewestRecordForOnePollPeriod) {
    TCommunicationTerminalVarnoPassiveJSON terminal;
    terminal.TechNumber = "12345678";
    Push("12345678", CNow / 1000);
    auto first = terminal.Retrieve(10000);
    ASSERT_EQ(first.size(), 1u);
    Clock.Advance(5000);
    // The store is empty by now, so this is the cached record. Handing it out at 5 s must not
    // extend the period: a restart would keep it valid until 15 s, and the call at 11 s would
    // still return it.
    EXPECT_EQ(terminal.Retrieve(10000), first);
    Clock.Advance(6000);  // 11 s after the first
    EXPECT_TRUE(terminal.Retrieve(10000).empty());
}

TEST_F(PushedTerminalTest, AnOldRecordArrivingLateDoesNotRestartThePeriod) {
    TCommunicationTerminalVarnoPassiveJSON terminal;
    terminal.TechNumber = "1";
    Push("1", CNow / 1000);
    ASSERT_EQ(terminal.Retrieve(10000).size(), 1u);
    Clock.Advance(5000);
    Push("1", CNow / 1000 - 60);  // a minute older than what was handed over
    // The late record is taken 5 s into the period. If it restarted the 10 s period, the cache
    // would live until 15 s and the last check, at 11 s, would fail.
    EXPECT_EQ(terminal.Retrieve(10000).size(), 1u);
    Clock.Advance(6000);
    EXPECT_TRUE(terminal.Retrieve(10000).empty());
}

TEST_F(PushedTerminalTest, ARecordWithoutTimestampUsesItsReceptionTime) {
    TCommunicationTerminalVarnoPassiveJSON terminal;
    terminal.TechNumber = "1";
    // Built by hand because Push writes a timestamp into the JSON.
    TVarnoPassiveJSONDeviceData data;
    data.Timestamp = CNow / 1000;
    data.JSON = R"({"techNumber":"1"})";
    GReceivedVarnoPassiveJSONs->Add("1", data, CNow);
    ASSERT_EQ(terminal.Retrieve(10000).size(), 1u);
    // The reception time in seconds is scaled back to milliseconds and the period added:
    // 1700000000 * 1000 + 10000 = 1700000010000.
    EXPECT_EQ(terminal.CacheExpiry(), CNow + 10000);
}

TEST_F(PushedTerminalTest, PeekLeavesTheRecordAndRepeatsTheCache) {
    TCommunicationTerminalVarnoPassiveJSON terminal;
    terminal.TechNumber = "1";
    TVarnoPassiveJSONDeviceData a, b;
    EXPECT_FALSE(terminal.Peek(10000, a));
    Push("1", CNow / 1000, R"(,"t":1)");
    ASSERT_TRUE(terminal.Peek(10000, a));
    ASSERT_TRUE(terminal.Peek(10000, b));
    EXPECT_EQ(a, b);
    // Two Peeks gave the same record and it is still in the store, so a later Retrieve can take
    // it.
    EXPECT_EQ(GReceivedVarnoPassiveJSONs->RecordCount("1"), 1u);
    // Once taken, Peek gives the cached record until the period ends.
    terminal.Retrieve(10000);
    Clock.Advance(9000);
    // At 9 s the store is empty and the cache answers; 2 s later the 10 s period is over and Peek
    // returns false.
    ASSERT_TRUE(terminal.Peek(10000, b));
    EXPECT_EQ(a, b);
    Clock.Advance(2000);
    EXPECT_FALSE(terminal.Peek(10000, b));
}

TEST_F(PushedTerminalTest, AWiFiTerminalHoldsOneUseOfTheReceiver) {
    {
        TCommunicationTerminalVarnoPassiveJSONWiFi terminal;
        EXPECT_TRUE(GVarnoPassiveJSONUDPServer->Active());
        EXPECT_EQ(terminal.UDPServer(), GVarnoPassiveJSONUDPServer.get());
        EXPECT_EQ(GVarnoPassiveJSONUDPServer->UsageCount(), 1);
        terminal.TechNumber = "12345678";
        test::TPusher pusher(Port);
        pusher.Send(R"({"techNumber":"12345678","timestamp":1700000000})");
        // The receiver handles the datagram on its own time. The acknowledgement is the sign that
        // the record can be looked for in the store.
        ASSERT_TRUE(pusher.Receive());
        const auto records = terminal.Retrieve(10000);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].JSON, R"({"techNumber":"12345678","timestamp":1700000000})");
    }
    EXPECT_FALSE(GVarnoPassiveJSONUDPServer->Active());
    EXPECT_EQ(GVarnoPassiveJSONUDPServer->UsageCount(), 0);
}

TEST_F(PushedTerminalTest, AskAgainWhenThePortWasTakenWithoutUnbalancingTheCount) {
    // Held by pointer so that the test can close the socket halfway through and free the port
    // while the terminal lives on.
    auto taken = std::make_unique<TSocket>(OpenUDPSocket());
    sockaddr_in local{};
    ResolveIPv4("127.0.0.1", Port, local);
    ASSERT_TRUE(BindSocket(*taken, local));
    {
        TCommunicationTerminalVarnoPassiveJSONWiFi terminal;
        EXPECT_EQ(terminal.UDPServer(), nullptr);
        EXPECT_EQ(GVarnoPassiveJSONUDPServer->UsageCount(), 0);
        // Retrieve asks for the receiver again and fails again. A failed request must leave no use
        // behind, or the count would not return to 0 when the terminal is destroyed.
        terminal.Retrieve(1000);
        EXPECT_EQ(GVarnoPassiveJSONUDPServer->UsageCount(), 0);
        taken.reset();
        // With the port free, the same call now gets the receiver and adds exactly one use.
        terminal.Retrieve(1000);
        EXPECT_EQ(terminal.UDPServer(), GVarnoPassiveJSONUDPServer.get());
        EXPECT_EQ(GVarnoPassiveJSONUDPServer->UsageCount(), 1);
    }
    EXPECT_EQ(GVarnoPassiveJSONUDPServer->UsageCount(), 0);
    EXPECT_FALSE(GVarnoPassiveJSONUDPServer->Active());
}

TEST_F(PushedTerminalTest, WhileTheServiceRunsEachTerminalStillHoldsOneUse) {
    TServiceStandIn service(DaemonPIDFile());
    {
        TCommunicationTerminalVarnoPassiveJSONWiFi a;
        TCommunicationTerminalVarnoPassiveJSONWiFi b;
        for (int i = 0; i < 3; ++i) {
            a.Retrieve(1000);
            b.Retrieve(1000);
        }
        // Six Retrieve calls from two terminals still give 2 uses, not 6 or 8. Unlike with a taken
        // port, the use is counted here although the receiver stays inactive.
        EXPECT_EQ(GVarnoPassiveJSONUDPServer->UsageCount(), 2);
        EXPECT_FALSE(GVarnoPassiveJSONUDPServer->Active());
    }
    EXPECT_EQ(GVarnoPassiveJSONUDPServer->UsageCount(), 0);
}

}  // namespace
}  // namespace varno
