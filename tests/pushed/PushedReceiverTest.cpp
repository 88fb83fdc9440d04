// The pushed-JSON receiver on a loopback port: acknowledgements, what is stored and what is
// dropped, the use count, the journal texts, a taken port and the running service.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "core/StringsUnit.h"
#include "tests/pushed/PushedTestSupport.h"
#include "tests/support/ServiceStandIn.h"

namespace varno {
namespace {

using test::TPusher;
using test::TServiceStandIn;

class PushedReceiverTest : public test::TPushedFixture {
protected:
    TVarnoPassiveJSONUDPServer& Server() { return *GVarnoPassiveJSONUDPServer; }
    std::string StartedText() const {
        return Format("UDP-сервер, принимающий данные от приборов, запущен на порту %d", Port);
    }
};

TEST_F(PushedReceiverTest, AcknowledgesARecordAndStoresIt) {
    TManualClock clock(1700000123456);
    SetClock(&clock);
    ASSERT_TRUE(Server().Activate());
    ASSERT_TRUE(Server().Active());
    EXPECT_TRUE(WaitEntry(StartedText()));

    TPusher pusher(Port);
    const std::string datagram = R"({"techNumber":"12345678","timestamp":1700000000})";
    pusher.Send(datagram);
    const auto reply = pusher.Receive();
    ASSERT_TRUE(reply);
    // The local wall time of the clock, counted as if it were UTC.
    const int64_t localSeconds = UTCToUnixMs(UnixMsToLocal(1700000123456)) / 1000;
    EXPECT_EQ(*reply, Format("{\"result\":\"ok\",\"timestamp\":%d}", localSeconds));

    const auto list = Server().ListPassiveJSONDevices();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].first, "12345678");
    EXPECT_EQ(list[0].second.Timestamp, 1700000123);
    EXPECT_EQ(list[0].second.DeviceName, "???");
    EXPECT_EQ(list[0].second.IP, "127.0.0.1");
    EXPECT_EQ(list[0].second.JSON, datagram);
}

TEST_F(PushedReceiverTest, AnswersAtTheSendersPort) {
    ASSERT_TRUE(Server().Activate());
    const uint16_t own = test::FreeUDPPort();
    TPusher pusher(Port, own);
    ASSERT_EQ(pusher.Port(), own);
    pusher.Send(R"({"techNumber":"12345678","temperature":21.5})");
    EXPECT_TRUE(pusher.Receive());
    EXPECT_EQ(GReceivedVarnoPassiveJSONs->RecordCount("12345678"), 1u);
}

TEST_F(PushedReceiverTest, DropsWithoutAnswerWhatIsNoRecord) {
    ASSERT_TRUE(Server().Activate());
    TPusher pusher(Port);
    for (const std::string& bad : {std::string("not json at all"), std::string(R"({"deviceName":"x"})"),
                                  std::string(R"({"techNumber":"1234)"), std::string(R"({"techNumber":null})"),
                                  std::string(R"({"techNumber":{"a":1}})"), std::string(2000, '['),
                                  R"({"techNumber":")" + std::string(65, '1') + R"("})"}) {
        pusher.Send(bad);
        EXPECT_FALSE(pusher.Receive(200)) << bad.substr(0, 40);
    }
    EXPECT_EQ(GReceivedVarnoPassiveJSONs->TechNumberCount(), 0u);
    // The receiver still answers afterwards.
    pusher.Send(R"({"techNumber":"1"})");
    EXPECT_TRUE(pusher.Receive());
}

TEST_F(PushedReceiverTest, ANumericTechNumberIsReadAsText) {
    ASSERT_TRUE(Server().Activate());
    TPusher pusher(Port);
    pusher.Send(R"({"techNumber":12345678,"deviceName":"Wi-Fi 1"})");
    ASSERT_TRUE(pusher.Receive());
    ASSERT_EQ(GReceivedVarnoPassiveJSONs->RecordCount("12345678"), 1u);
    EXPECT_EQ(Server().ListPassiveJSONDevices()[0].second.DeviceName, "Wi-Fi 1");
}

TEST_F(PushedReceiverTest, JournalsAValueThatIsNotAnObject) {
    ASSERT_TRUE(Server().Activate());
    TPusher pusher(Port);
    pusher.Send("[1,2,3]");
    EXPECT_FALSE(pusher.Receive(200));
    EXPECT_TRUE(WaitEntry(
        "Критическая ошибка UDP-сервера, принимающего данные от приборов: \"Принятый JSON не является объектом\"!"));
    EXPECT_EQ(GReceivedVarnoPassiveJSONs->TechNumberCount(), 0u);
    pusher.Send(R"({"techNumber":"1"})");
    EXPECT_TRUE(pusher.Receive());
}

// A flood of valid JSON that is no object: the first is journalled, the rest are counted and
// reported at most once a minute.
TEST_F(PushedReceiverTest, AFloodOfNonObjectsIsJournalledOnceAMinute) {
    TManualClock clock(1700000000000);
    SetClock(&clock);
    ASSERT_TRUE(Server().Activate());
    TPusher pusher(Port);
    const std::string first =
        "Критическая ошибка UDP-сервера, принимающего данные от приборов: \"Принятый JSON не является объектом\"!";
    // In batches the socket's buffer holds; an answered record after each shows that every
    // datagram before it has been handled.
    for (int batch = 0; batch < 6; ++batch) {
        for (int i = 0; i < 50; ++i) pusher.Send(i % 2 ? "[1]" : "2");
        pusher.Send(R"({"techNumber":"1"})");
        ASSERT_TRUE(pusher.Receive()) << batch;
    }
    ASSERT_TRUE(WaitEntry(first));
    test::Pump([] { return GJournal->QueuedCount() == 0; }, 2000);
    TThread::CheckSynchronize(50);
    const auto count = [&](const std::string& part) {
        return std::count_if(Entries.begin(), Entries.end(),
                             [&](const TJournalEntry& e) { return e.Text.find(part) != std::string::npos; });
    };
    EXPECT_EQ(count("Принятый JSON не является объектом"), 1);
    // A minute later the count of the others is reported once, also without a new datagram.
    clock.Advance(61000);
    const std::string summary = Format("ещё %d", 299);
    EXPECT_TRUE(test::Pump([&] { return count(summary) == 1; }, 5000));
    pusher.Send("[3]");
    pusher.Send(R"({"techNumber":"1"})");
    ASSERT_TRUE(pusher.Receive());
    TThread::CheckSynchronize(50);
    EXPECT_EQ(count("Принятый JSON не является объектом"), 2);
}

TEST_F(PushedReceiverTest, CyrillicDeviceNameInWindows1251ArrivesIntact) {
    ASSERT_TRUE(Server().Activate());
    TPusher pusher(Port);
    pusher.Send(Utf8ToCp1251(R"({"techNumber":"00000042","deviceName":"Склад №2"})"));
    ASSERT_TRUE(pusher.Receive());
    const auto list = Server().ListPassiveJSONDevices();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].second.DeviceName, "Склад №2");
    EXPECT_EQ(list[0].second.JSON, R"({"techNumber":"00000042","deviceName":"Склад №2"})");
}

TEST_F(PushedReceiverTest, KeepsEachListInDataTimeOrder) {
    ASSERT_TRUE(Server().Activate());
    TPusher pusher(Port);
    pusher.Send(R"({"techNumber":"7","timestamp":200})");
    ASSERT_TRUE(pusher.Receive());
    pusher.Send(R"({"techNumber":"7","timestamp":100})");
    ASSERT_TRUE(pusher.Receive());
    const auto records = GReceivedVarnoPassiveJSONs->Take("7", false);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(VarnoPassiveJSONDataTime(records[0]), 100);
    EXPECT_EQ(VarnoPassiveJSONDataTime(records[1]), 200);
}

TEST_F(PushedReceiverTest, UseCountStartsAndStopsTheListener) {
    ASSERT_TRUE(Server().Activate());
    ASSERT_TRUE(Server().Activate());
    EXPECT_EQ(Server().UsageCount(), 2);
    Server().Release();
    EXPECT_TRUE(Server().Active());
    Server().Release();
    EXPECT_FALSE(Server().Active());
    EXPECT_EQ(Server().UsageCount(), 0);
    EXPECT_TRUE(WaitEntry("UDP-сервер, принимающий данные от приборов, остановлен"));
    // A release too many changes nothing.
    Server().Release();
    EXPECT_EQ(Server().UsageCount(), 0);
}

TEST_F(PushedReceiverTest, PortTakenIsACriticalErrorAndCountsNoUse) {
    TSocket taken = OpenUDPSocket();
    sockaddr_in local{};
    ResolveIPv4("127.0.0.1", Port, local);
    ASSERT_TRUE(BindSocket(taken, local));

    EXPECT_FALSE(Server().Activate());
    EXPECT_FALSE(Server().Active());
    EXPECT_EQ(Server().UsageCount(), 0);
    // The reason in the program's language, not the system's English.
    const std::string reason = Format("Не удалось открыть UDP-порт %d: порт занят другой программой", Port);
    EXPECT_EQ(Server().ActivateError(), reason);
    const std::string expected =
        "Критическая ошибка UDP-сервера, принимающего данные от приборов: \"" + reason + "\"!";
    EXPECT_TRUE(WaitEntry(expected));
    // Every poll of a pushed-data device asks again: the outage stays one row.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(Server().Activate());
    taken = TSocket();
    EXPECT_TRUE(Server().Activate());
    EXPECT_TRUE(WaitEntry(StartedText()));
    EXPECT_EQ(Server().ActivateError(), "");
    test::Pump([] { return GJournal->QueuedCount() == 0; }, 2000);
    TThread::CheckSynchronize(50);
    EXPECT_EQ(std::count_if(Entries.begin(), Entries.end(), [&](const TJournalEntry& e) { return e.Text == expected; }),
              1);
    Server().Release();
}

TEST_F(PushedReceiverTest, DesktopLeavesTheReceivingToARunningService) {
    TServiceStandIn service(DaemonPIDFile());
    ASSERT_TRUE(IsDaemonRunning());
    EXPECT_TRUE(Server().Activate());
    EXPECT_FALSE(Server().Active());
    EXPECT_EQ(Server().UsageCount(), 1);
    TPusher pusher(Port);
    pusher.Send(R"({"techNumber":"1"})");
    EXPECT_FALSE(pusher.Receive(200));

    // The service itself listens although its own PID file is there.
    Server().Release();
    SetRunningAsDaemon(true);
    EXPECT_TRUE(Server().Activate());
    EXPECT_TRUE(Server().Active());
    pusher.Send(R"({"techNumber":"1"})");
    EXPECT_TRUE(pusher.Receive());
}

// The service coming while the desktop listens takes the port over; its end gives it back,
// with the uses the desktop's devices hold kept all along.
TEST_F(PushedReceiverTest, TheReceiverFollowsTheServiceComingAndGoing) {
    ASSERT_TRUE(Server().Activate());
    ASSERT_TRUE(Server().Active());
    auto service = std::make_unique<TServiceStandIn>(DaemonPIDFile());
    Server().FollowDaemon();
    EXPECT_FALSE(Server().Active());
    EXPECT_EQ(Server().UsageCount(), 1);
    EXPECT_TRUE(WaitEntry("UDP-сервер, принимающий данные от приборов, остановлен"));
    service->Kill();
    Server().FollowDaemon();
    EXPECT_TRUE(Server().Active());
    TPusher pusher(Port);
    pusher.Send(R"({"techNumber":"1"})");
    EXPECT_TRUE(pusher.Receive());
    // Nobody using it: it stays closed.
    Server().Release();
    Server().FollowDaemon();
    EXPECT_FALSE(Server().Active());
}

TEST_F(PushedReceiverTest, DaemonPIDFileTest) {
    EXPECT_EQ(DaemonPIDFile(), Folder->Path() + "/kivd.pid");
    EXPECT_FALSE(IsDaemonRunning());
    std::filesystem::create_directory(DaemonPIDFile());  // a folder of that name does not count
    EXPECT_FALSE(IsDaemonRunning());
    std::filesystem::remove(DaemonPIDFile());
    // An empty file names no process: the service does not run.
    std::ofstream(DaemonPIDFile()) << "";
    EXPECT_FALSE(IsDaemonRunning());
    TServiceStandIn service(DaemonPIDFile());
    EXPECT_TRUE(IsDaemonRunning());
}

// A service killed or crashed leaves its PID file behind: the desktop takes the receiving back at
// its next start of the receiver.
TEST_F(PushedReceiverTest, AFileLeftByAKilledServiceDoesNotHoldTheDesktopBack) {
    TServiceStandIn service(DaemonPIDFile());
    service.Kill();
    ASSERT_TRUE(std::filesystem::exists(DaemonPIDFile()));
    EXPECT_TRUE(Server().Activate());
    EXPECT_TRUE(Server().Active());
    TPusher pusher(Port);
    pusher.Send(R"({"techNumber":"1"})");
    EXPECT_TRUE(pusher.Receive());
}

TEST_F(PushedReceiverTest, TaskHandlersRunInTheMainThreadAroundEachDatagram) {
    std::vector<std::string> calls;
    Server().OnTaskStart = [&](TVarnoPassiveJSONUDPServer*) {
        calls.push_back(TThread::IsMainThread() ? "start" : "start elsewhere");
    };
    Server().OnTaskEnd = [&](TVarnoPassiveJSONUDPServer*) {
        calls.push_back(TThread::IsMainThread() ? "end" : "end elsewhere");
    };
    ASSERT_TRUE(Server().Activate());
    TPusher pusher(Port);
    pusher.Send(R"({"techNumber":"5"})");
    ASSERT_TRUE(test::Pump([&] { return calls.size() >= 2; }));
    EXPECT_EQ(calls, (std::vector<std::string>{"start", "end"}));
    EXPECT_TRUE(pusher.Receive());
    // Stopping while nothing is pending needs no help from the main thread's queue.
    Server().Release();
    EXPECT_FALSE(Server().Active());
}

TEST_F(PushedReceiverTest, KeepsAnsweringWhileTerminalsDrainFromOtherThreads) {
    ASSERT_TRUE(Server().Activate());
    std::atomic<bool> stop{false};
    std::atomic<size_t> taken{0};
    std::thread drain([&] {
        while (!stop) taken += GReceivedVarnoPassiveJSONs->Take("9", false).size();
    });
    TPusher pusher(Port);
    int answered = 0;
    for (int i = 0; i < 200; ++i) {
        pusher.Send(Format(R"({"techNumber":"9","timestamp":%d})", i));
        if (pusher.Receive()) ++answered;
    }
    stop = true;
    drain.join();
    taken += GReceivedVarnoPassiveJSONs->Take("9", false).size();
    EXPECT_EQ(answered, 200);
    EXPECT_EQ(taken.load(), 200u);
}

}  // namespace
}  // namespace varno
