#include <gtest/gtest.h>

#include <sys/resource.h>

#include <thread>

#include "storage/SQLiteUnit.h"
#include "core/StringsUnit.h"
#include "model/CommunicationTerminalKivInternalUnit.h"
#include "tests/polling/PollingTestSupport.h"

namespace varno::test {
namespace {

struct TStoredRow {
    int64_t DataDateTime = 0;
    int64_t DataSource = -1;
    std::string DeviceComment;
};

std::vector<TStoredRow> StoredRows(const TDevice& device) {
    TSQLiteConnection connection;
    connection.Open(device.DatabaseFile(), {}, SQLITE_OPEN_READONLY);
    TSQLiteStatement select(connection, Format("SELECT [DataDateTime], [DataSource], [%s] FROM [STATISTIC] ORDER BY rowid",
                                               device.CommentFieldName()));
    std::vector<TStoredRow> rows;
    while (select.Step())
        rows.push_back({select.ColumnInt64(0), select.ColumnInt64(1),
                        select.ColumnIsNull(2) ? std::string() : select.ColumnText(2)});
    return rows;
}

class DeviceCommunicationThreadTest : public ::testing::Test {
protected:
    // Waits until Device has been read Count times and that poll, its store, export and
    // notifications are over (the thread holds the device's lock for all of them).
    static bool WaitPolled(TEmulatorTestDevice* device, int count) {
        if (!PumpUntil([&] { return device->Reads.load() >= count; })) return false;
        TDeviceLock lock(*device);
        return true;
    }
    // Moves the clock a period on and wakes the device's thread.
    void Tick(TEmulatorTestDevice* device, int64_t ms = 1000) {
        FClock.Advance(ms);
        device->DeviceCommunicationThread()->Wakeup();
    }
    void UseTestClock() { SetClock(&FClock); }

    TPollingFixture F;
    TSharedClock FClock{1'700'000'000'250};
};

TEST_F(DeviceCommunicationThreadTest, PolledEverySecondStoresRisingWholeSecondRows) {
    auto* device = F.NewDevice("Boiler", 1000);
    device->WriteStatistic = true;
    device->InitializeDatabase();
    device->StartPolling();
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(5000)) TThread::CheckSynchronize(20);
    device->StopPolling();

    const auto rows = StoredRows(*device);
    ASSERT_GE(rows.size(), 4u);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].DataSource, 0);
        EXPECT_EQ(rows[i].DataDateTime % 1000, 0);
        if (i > 0) {
            EXPECT_GT(rows[i].DataDateTime, rows[i - 1].DataDateTime);
        }
    }
    ASSERT_TRUE(F.JournalSettled());
    EXPECT_EQ(F.CountContaining("Device \"Boiler\" {00000001} poll started"), 1u);
    EXPECT_EQ(F.CountContaining("Device \"Boiler\" {00000001} poll stopped"), 1u);
}

TEST_F(DeviceCommunicationThreadTest, ConnectionErrorIsJournalledOnceAndStoredInComments) {
    UseTestClock();
    auto* device = F.NewDevice("Boiler", 1000);
    device->WriteStatistic = true;
    device->InitializeDatabase();
    device->Mode = TEmulatorTestDevice::TMode::FailWithoutText;
    device->StartPolling();
    ASSERT_TRUE(WaitPolled(device, 1));
    for (int n = 2; n <= 3; ++n) {
        Tick(device);
        ASSERT_TRUE(WaitPolled(device, n));
    }
    device->Mode = TEmulatorTestDevice::TMode::Succeed;
    Tick(device);
    ASSERT_TRUE(WaitPolled(device, 4));
    device->StopPolling();

    ASSERT_TRUE(F.JournalSettled());
    EXPECT_EQ(F.CountContaining("Connection error!"), 1u);
    EXPECT_EQ(F.CountContaining("Device \"Boiler\" {00000001} is no longer in error state"), 1u);
    const auto rows = StoredRows(*device);
    ASSERT_EQ(rows.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rows[i].DeviceComment, "Connection error!");
    EXPECT_EQ(rows[3].DeviceComment, "");
}

TEST_F(DeviceCommunicationThreadTest, FiveDevicesOnFivePortsGiveFourThreads) {
    UseTestClock();
    std::vector<TEmulatorTestDevice*> devices;
    for (int i = 0; i < 5; ++i) {
        auto* device = F.NewDevice(Format("D%d", i), 1000);
        device->CommunicationTerminal = VarnoCOM(Format("/dev/ttyS%d", i));
        device->StartPolling();
        devices.push_back(device);
    }
    auto& pool = *GDeviceCommunicationThreads;
    ASSERT_EQ(pool.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(devices[i]->DeviceCommunicationThread(), pool[i].get());
        EXPECT_EQ(pool[i]->Name(), Format("GDeviceCommunicationThread%d", i));
    }
    // Every thread holds one device: the first of them takes the fifth.
    EXPECT_EQ(devices[4]->DeviceCommunicationThread(), pool[0].get());
    EXPECT_EQ(LeastLoadedCommunicationThread(), pool[1].get());
    for (auto* device : devices) EXPECT_TRUE(WaitPolled(device, 1));
}

TEST_F(DeviceCommunicationThreadTest, DevicesSharingAChannelShareAThread) {
    UseTestClock();
    auto start = [&](std::shared_ptr<TCommunicationTerminal> terminal) {
        auto* device = F.NewDevice("D", 1000);
        device->CommunicationTerminal = std::move(terminal);
        device->StartPolling();
        return device->DeviceCommunicationThread();
    };
    auto* com1 = start(VarnoCOM("/dev/ttyUSB0"));
    EXPECT_EQ(start(VarnoCOM("/dev/ttyUSB0")), com1);
    EXPECT_EQ(start(ModbusRTU("/dev/ttyUSB0")), com1);
    auto* com2 = start(VarnoCOM("/dev/ttyUSB1"));
    EXPECT_NE(com2, com1);
    auto* host = start(VarnoUDP("10.0.0.5"));
    EXPECT_EQ(start(ModbusTCP("10.0.0.5")), host);
    EXPECT_NE(host, com1);
    EXPECT_NE(host, com2);
    EXPECT_EQ(GDeviceCommunicationThreads->size(), 3u);
    EXPECT_EQ(com1->DevicesCount(), 3);
    EXPECT_TRUE(com1->HasDeviceWithComPort("/dev/ttyUSB0"));
    EXPECT_TRUE(host->HasDeviceWithHost("10.0.0.5"));
    EXPECT_FALSE(host->HasDeviceWithHost("10.0.0.6"));
}

TEST_F(DeviceCommunicationThreadTest, DataSourceClientJoinsItsSourcesThread) {
    UseTestClock();
    for (int i = 0; i < 4; ++i) {
        auto* device = F.NewDevice(Format("D%d", i), 1000);
        device->CommunicationTerminal = VarnoCOM(Format("/dev/ttyS%d", i));
        device->StartPolling();
    }
    TEmulatorTestDevice* source = F.Devices[2].get();
    // The client finds its source in the device list.
    GDevices = std::make_unique<TDeviceList>();
    auto client = TDevice::Create<TEmulatorTestDevice>();
    client->Build(1);
    auto terminal = std::make_shared<TCommunicationTerminalKivInternal>();
    terminal->DataSource = source->GUID;
    client->CommunicationTerminal = terminal;
    client->StartPolling();
    EXPECT_EQ(client->DeviceCommunicationThread(), source->DeviceCommunicationThread());
    EXPECT_EQ(GDeviceCommunicationThreads->size(), 4u);
    ASSERT_TRUE(WaitPolled(client.get(), 1));
    client->StopPolling();
    GDevices.reset();
}

TEST_F(DeviceCommunicationThreadTest, EachDeviceOfAThreadKeepsItsOwnPeriod) {
    UseTestClock();
    auto* slow = F.NewDevice("Slow", 60000);
    auto* fast = F.NewDevice("Fast", 1000);
    slow->CommunicationTerminal = VarnoCOM("/dev/ttyS7");
    fast->CommunicationTerminal = VarnoCOM("/dev/ttyS7");
    slow->StartPolling();
    fast->StartPolling();
    ASSERT_EQ(slow->DeviceCommunicationThread(), fast->DeviceCommunicationThread());
    ASSERT_TRUE(WaitPolled(slow, 1));
    ASSERT_TRUE(WaitPolled(fast, 1));
    for (int second = 1; second < 60; ++second) {
        Tick(fast);
        ASSERT_TRUE(WaitPolled(fast, second + 1)) << second;
    }
    EXPECT_EQ(slow->Reads, 1);
    Tick(fast);
    ASSERT_TRUE(WaitPolled(fast, 61));
    ASSERT_TRUE(WaitPolled(slow, 2));
    EXPECT_EQ(fast->Reads, 61);
    EXPECT_EQ(slow->Reads, 2);
}

TEST_F(DeviceCommunicationThreadTest, StoppingDuringAPollEndsCleanly) {
    auto* device = F.NewDevice("Boiler", 1000);
    device->WriteStatistic = true;
    device->InitializeDatabase();
    TCountingDelegate view;
    device->VisualDelegates.push_back(&view);
    device->Mode = TEmulatorTestDevice::TMode::Block;
    device->StartPolling();
    ASSERT_TRUE(PumpUntil([&] { return device->Entered.WaitFor(0); }));

    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        device->Release.SetEvent();
    });
    device->StopPolling();
    release.join();

    EXPECT_FALSE(device->IsExchangeUp());
    EXPECT_TRUE(GDeviceCommunicationThreads->empty());
    EXPECT_FALSE(device->PollInProcess);
    EXPECT_EQ(StoredRows(*device).size(), 1u);
    bool unlocked = false;
    std::thread probe([&] {
        unlocked = device->DeviceLock().try_lock();
        if (unlocked) device->DeviceLock().unlock();
    });
    probe.join();
    EXPECT_TRUE(unlocked);
    EXPECT_EQ(view.OutsideMainThread, 0);
    EXPECT_GE(view.Updates, 3);
    RemoveVisualDelegate(device, &view);
    ASSERT_TRUE(F.JournalSettled());
    EXPECT_EQ(F.CountContaining("poll stopped"), 1u);
}

TEST_F(DeviceCommunicationThreadTest, FailingDeviceDoesNotStopItsNeighbours) {
    UseTestClock();
    auto* failing = F.NewDevice("Failing", 1000);
    auto* healthy = F.NewDevice("Healthy", 1000);
    failing->CommunicationTerminal = VarnoCOM("/dev/ttyS3");
    healthy->CommunicationTerminal = VarnoCOM("/dev/ttyS3");
    failing->Mode = TEmulatorTestDevice::TMode::Raise;
    failing->StartPolling();
    healthy->StartPolling();
    for (int n = 1; n <= 3; ++n) {
        if (n > 1) Tick(healthy);
        ASSERT_TRUE(WaitPolled(healthy, n));
        ASSERT_TRUE(WaitPolled(failing, n));
    }
    EXPECT_TRUE(failing->Error);
    EXPECT_EQ(failing->ErrorString, "emulator exploded");
    EXPECT_TRUE(failing->Channels[0]->Error);
    EXPECT_FALSE(healthy->Error);
    ASSERT_TRUE(F.JournalSettled());
    EXPECT_EQ(F.CountContaining("An exception occurred while polling device \"Failing\""), 3u);
}

TEST_F(DeviceCommunicationThreadTest, FailedStoreStillExportsAndNotifies) {
    UseTestClock();
    auto* device = F.NewDevice("Boiler", 1000);
    device->WriteStatistic = true;
    device->DataExportMQTT = true;
    auto rule = std::make_unique<TCountingNotification>(device);
    rule->Raise = true;
    auto* raw = rule.get();
    device->Notifications.push_back(std::move(rule));
    device->InitializeDatabase();
    device->ExecuteSQL("DROP TABLE [STATISTIC]");
    device->StartPolling();
    ASSERT_TRUE(WaitPolled(device, 1));
    EXPECT_TRUE(device->Error);
    EXPECT_EQ(F.Exporter->Taken().size(), 1u);
    EXPECT_EQ(raw->Proceeded, 1);
    device->StopPolling();
    ASSERT_TRUE(F.JournalSettled());
    EXPECT_EQ(F.CountContaining("An exception occurred while writting to device \"Boiler\""), 1u)
        << JoinStrings(F.Texts(), "\n");
    EXPECT_EQ(F.CountContaining("notification: \"notification exploded\""), 1u) << JoinStrings(F.Texts(), "\n");
}

TEST_F(DeviceCommunicationThreadTest, NotPollableDeviceIsPolledOnceAfterEveryStart) {
    UseTestClock();
    auto* device = F.NewDevice("Calculator", 1000);
    device->FPollable = false;
    device->StartPolling();
    ASSERT_TRUE(WaitPolled(device, 1));
    for (int i = 0; i < 5; ++i) Tick(device, 60000);
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(device->Reads, 1);
    device->StopPolling();
    device->StartPolling();
    ASSERT_TRUE(WaitPolled(device, 2));
}

TEST_F(DeviceCommunicationThreadTest, StartingTwiceChangesNothingAndTheLastStopFreesTheThread) {
    UseTestClock();
    auto* device = F.NewDevice("Boiler", 1000);
    auto* thread = AssignDeviceToCommunicationThread(device);
    EXPECT_EQ(AssignDeviceToCommunicationThread(device), thread);
    device->StartPolling();
    EXPECT_EQ(thread->DevicesCount(), 1);
    EXPECT_TRUE(device->IsExchangeUp());
    EXPECT_EQ(FindCommunicationThreadOfDeviceGUID(device->GUID), thread);
    ASSERT_TRUE(WaitPolled(device, 1));
    device->StopPolling();
    EXPECT_TRUE(GDeviceCommunicationThreads->empty());
    EXPECT_FALSE(device->IsExchangeUp());
    EXPECT_EQ(FindCommunicationThreadOfDevice(device), nullptr);
    device->StopPolling();  // not polled: nothing happens

    device->StartPolling();
    EXPECT_EQ(GDeviceCommunicationThreads->size(), 1u);
    ASSERT_TRUE(WaitPolled(device, 2));
    device->StopPolling();
    ASSERT_TRUE(F.JournalSettled());
    EXPECT_EQ(F.CountContaining("poll started"), 2u);
    EXPECT_EQ(F.CountContaining("poll stopped"), 2u);
}

// An abandoned thread ends by itself and frees itself: its devices get their end of polling.
TEST_F(DeviceCommunicationThreadTest, AbandonedThreadEndsAndFreesItself) {
    UseTestClock();
    auto* device = F.NewDevice("Boiler", 1000);
    auto* thread = new TDeviceCommunicationThread();
    thread->AddDevice(device);
    thread->Start();
    ASSERT_TRUE(WaitPolled(device, 1));
    thread->Abandon();
    EXPECT_TRUE(PumpUntil([&] { return device->DeviceCommunicationThread() == nullptr; }));
    ASSERT_TRUE(F.JournalSettled());
    EXPECT_EQ(F.CountContaining("poll stopped"), 1u);
}

// A thread never started, or already ended, is freed by Abandon itself.
TEST_F(DeviceCommunicationThreadTest, AbandonedThreadThatDoesNotRunIsFreedAtOnce) {
    auto* idle = new TDeviceCommunicationThread();
    idle->Abandon();
    auto* ended = new TDeviceCommunicationThread();
    ended->Start();
    ended->Terminate();
    ended->WaitFor();
    ended->Abandon();
    SUCCEED();  // the leak and sanitizer builds see what is not freed
}

TEST_F(DeviceCommunicationThreadTest, FreeingADeviceTakesItOutOfItsThread) {
    UseTestClock();
    auto* kept = F.NewDevice("Kept", 1000);
    kept->CommunicationTerminal = VarnoCOM("/dev/ttyS9");
    kept->StartPolling();
    auto gone = TDevice::Create<TEmulatorTestDevice>();
    gone->Build(1);
    gone->CommunicationTerminal = VarnoCOM("/dev/ttyS9");
    gone->StartPolling();
    auto* thread = kept->DeviceCommunicationThread();
    ASSERT_EQ(gone->DeviceCommunicationThread(), thread);
    ASSERT_TRUE(WaitPolled(gone.get(), 1));
    gone->StopPolling();
    gone.reset();
    EXPECT_EQ(thread->DevicesCount(), 1);
    Tick(kept);
    EXPECT_TRUE(WaitPolled(kept, 2));
}

TEST(OpenFileLimitTest, RaisesToTheHardLimitAndWarnsWhenShort) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    const uint64_t limit = RaiseOpenFileLimit();
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, after.rlim_max);
    EXPECT_GE(limit, uint64_t(before.rlim_cur));
    EXPECT_GE(OpenFilesNeeded(1000), 3000u);

    TPollingFixture f;
    EXPECT_TRUE(CheckOpenFileLimit(10, 100000));
    EXPECT_FALSE(CheckOpenFileLimit(1000, 1024));
    ASSERT_TRUE(f.JournalSettled());
    ASSERT_EQ(f.Texts().size(), 1u);
    EXPECT_EQ(f.Texts()[0], Format("The open files limit (1024) is too low for the databases of 1000 devices (at "
                                   "least %d are needed)!",
                                   int(OpenFilesNeeded(1000))));
}

}  // namespace
}  // namespace varno::test
