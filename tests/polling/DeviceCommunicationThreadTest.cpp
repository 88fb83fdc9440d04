/*
 * Runs real polling threads over emulated devices and checks which thread a device lands on, when
 * it is read, and what reaches the database, the journal and the views. A test that steps time
 * sets the test clock before it starts a device, then moves the clock, wakes the thread and waits
 * for the device's read count. Waiting for the count and then for the device's lock lets the main
 * thread look at results only after that poll has ended. Stored rows are read back over a separate
 * connection, and the journal is left to settle before its lines are counted. The chain tests also
 * record every view update, to see how consecutive polls of one thread follow each other.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "storage/SQLiteUnit.h"
#include "core/StringsUnit.h"
#include "model/CommunicationTerminalKivInternalUnit.h"
#include "tests/polling/PollingTestSupport.h"

namespace varno::test {
namespace {

// DataSource starts at -1, so a row never filled in cannot pass for the 0 that the tests expect.
struct TStoredRow {
    int64_t DataDateTime = 0;
    int64_t DataSource = -1;
    std::string DeviceComment;
};

// Opens its own read-only connection, so it needs nothing from the device's store. The name of the
// comment column is formatted into the text because SQL cannot bind a column name. A NULL comment
// comes back as an empty string, so callers cannot tell the two apart.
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
        // The count must be waited for before the lock is taken: with the lock already held here,
        // the poll could not go on. When the wait times out, the lock is not tried at all.
        if (!PumpUntil([&] { return device->Reads.load() >= count; })) return false;
        TDeviceLock lock(*device);
        return true;
    }
    // Moves the clock a period on and wakes the device's thread.
    void Tick(TEmulatorTestDevice* device, int64_t ms = 1000) {
        // The clock moves first. A thread woken before that would find nothing due at the old time
        // and go back to waiting.
        FClock.Advance(ms);
        device->DeviceCommunicationThread()->Wakeup();
    }
    // Call it before StartPolling, so that the first poll and the due times after it are counted
    // on this clock and not on the real one.
    void UseTestClock() { SetClock(&FClock); }

    TPollingFixture F;
    // Milliseconds, 250 past a whole second, and steps of 1000 keep that remainder. Time stands
    // still between ticks, so a device is not due again until a test says so.
    TSharedClock FClock{1'700'000'000'250};
};

// Runs on the real clock, as UseTestClock is not called: five seconds at a period of 1000 ms give
// about five polls, and asking for four leaves room for a slow machine.
TEST_F(DeviceCommunicationThreadTest, PolledEverySecondStoresRisingWholeSecondRows) {
    auto* device = F.NewDevice("Boiler", 1000);
    device->WriteStatistic = true;
    device->InitializeDatabase();
    device->StartPolling();
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(5000)) TThread::CheckSynchronize(20);
    // Polling ends before the rows are read, so no row can be added while they are compared.
    device->StopPolling();

    const auto rows = StoredRows(*device);
    ASSERT_GE(rows.size(), 4u);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].DataSource, 0);
        EXPECT_EQ(rows[i].DataDateTime % 1000, 0);
        if (i > 0) {
            // Strictly greater: two polls rounded to the same second would fail here.
            EXPECT_GT(rows[i].DataDateTime, rows[i - 1].DataDateTime);
        }
    }
    ASSERT_TRUE(F.JournalSettled());
    EXPECT_EQ(F.CountContaining("Device \"Boiler\" {00000001} poll started"), 1u);
    EXPECT_EQ(F.CountContaining("Device \"Boiler\" {00000001} poll stopped"), 1u);
}

// Three failing polls and one good one separate the two records of an error: the journal gets one
// line when the error begins and one when it ends, while each failed poll stores a row with the
// comment.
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
    // Changed while no poll runs: the third poll is over and the clock stands still until the next
    // Tick, so exactly the fourth read sees the new mode.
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

// The pool stops growing at four threads. The ports all differ, so no device joins another because
// of a shared channel, and the fifth has to go by load.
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
    // The first thread now holds two devices and the others one each. Of the equal ones the lowest
    // index wins, which gives pool[1].
    EXPECT_EQ(LeastLoadedCommunicationThread(), pool[1].get());
    for (auto* device : devices) EXPECT_TRUE(WaitPolled(device, 1));
}

// The channel decides the thread, not the protocol: two kinds of terminal on one serial port, or
// on one host, must not be polled side by side.
TEST_F(DeviceCommunicationThreadTest, DevicesSharingAChannelShareAThread) {
    UseTestClock();
    // The thread is known only after StartPolling, which assigns it, so the terminal has to be set
    // before that.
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
    // Three channels, two ports and one host, stay below the limit of four, so each has a thread
    // of its own. The first port has three devices: two VarnoCOM and one ModbusRTU.
    EXPECT_EQ(GDeviceCommunicationThreads->size(), 3u);
    EXPECT_EQ(com1->DevicesCount(), 3);
    EXPECT_TRUE(com1->HasDeviceWithComPort("/dev/ttyUSB0"));
    EXPECT_TRUE(host->HasDeviceWithHost("10.0.0.5"));
    EXPECT_FALSE(host->HasDeviceWithHost("10.0.0.6"));
}

TEST_F(DeviceCommunicationThreadTest, DataSourceClientJoinsItsSourcesThread) {
    UseTestClock();
    // Four ports fill all four threads with one device each. A choice by load would now take the
    // first thread, so a client that lands on the third one can only have followed its source.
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
    // The client leaves its thread before the device list goes and before its owner here, a local
    // pointer, frees it.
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
    // Each tick is waited for, since two advances met by one wakeup would give one read instead of
    // two. After 59 ticks the fast device has 60 reads, and the slow one still has its first.
    for (int second = 1; second < 60; ++second) {
        Tick(fast);
        ASSERT_TRUE(WaitPolled(fast, second + 1)) << second;
    }
    EXPECT_EQ(slow->Reads, 1);
    // The 60th tick brings the clock 60000 ms past the start, so both devices are due: 1 + 60
    // reads for the fast one, 1 + 1 for the slow one.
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
    // WaitFor(0) only looks at the event, so the main thread goes on pumping until the read has
    // really been entered.
    ASSERT_TRUE(PumpUntil([&] { return device->Entered.WaitFor(0); }));

    // The release has to come from another thread, because StopPolling keeps the main thread until
    // the poll ends. The 300 ms let the stop begin while the read is still blocked.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        device->Release.SetEvent();
    });
    device->StopPolling();
    release.join();

    EXPECT_FALSE(device->IsExchangeUp());
    EXPECT_TRUE(GDeviceCommunicationThreads->empty());
    EXPECT_FALSE(device->PollInProcess);
    // The poll under way when the stop came is finished and stored, not dropped.
    EXPECT_EQ(StoredRows(*device).size(), 1u);
    bool unlocked = false;
    // Tried from another thread, so that a lock left held by the main thread would show up too.
    // The join below makes the plain bool readable here.
    std::thread probe([&] {
        unlocked = device->DeviceLock().try_lock();
        if (unlocked) device->DeviceLock().unlock();
    });
    probe.join();
    EXPECT_TRUE(unlocked);
    EXPECT_EQ(view.OutsideMainThread, 0);
    // At least the update of the start and those before and after the read.
    EXPECT_GE(view.Updates, 3);
    // The view is a local and the device belongs to the fixture, so the device must not keep the
    // pointer past this test.
    RemoveVisualDelegate(device, &view);
    ASSERT_TRUE(F.JournalSettled());
    EXPECT_EQ(F.CountContaining("poll stopped"), 1u);
}

// The failing device is started first and shares the thread, so an exception that escaped its poll
// would take the healthy one's polls with it.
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
        // The first pass comes from the start itself, so only the second and third need a tick.
        // One tick serves both devices, as they share a thread.
        if (n > 1) Tick(healthy);
        ASSERT_TRUE(WaitPolled(healthy, n));
        ASSERT_TRUE(WaitPolled(failing, n));
    }
    EXPECT_TRUE(failing->Error);
    EXPECT_EQ(failing->ErrorString, "emulator exploded");
    EXPECT_TRUE(failing->Channels[0]->Error);
    EXPECT_FALSE(healthy->Error);
    ASSERT_TRUE(F.JournalSettled());
    // Unlike a connection error, which is journalled once, an exception is journalled at every
    // poll: three passes, three lines.
    EXPECT_EQ(F.CountContaining("An exception occurred while polling device \"Failing\""), 3u);
}

// Two steps of one poll fail, the store and the notification, with the export between them in the
// check. Each failure must be caught on its own, so that the steps after it still run and both
// reach the journal.
TEST_F(DeviceCommunicationThreadTest, FailedStoreStillExportsAndNotifies) {
    UseTestClock();
    auto* device = F.NewDevice("Boiler", 1000);
    device->WriteStatistic = true;
    device->DataExportMQTT = true;
    auto rule = std::make_unique<TCountingNotification>(device);
    rule->Raise = true;
    // The device takes over the rule on the next line. The plain pointer stays good for as long as
    // the device keeps it.
    auto* raw = rule.get();
    device->Notifications.push_back(std::move(rule));
    device->InitializeDatabase();
    // Dropped after InitializeDatabase, so the database opens as usual and only the writing of the
    // row fails.
    device->Store().ExecuteSQL("DROP TABLE [STATISTIC]");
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
    // Five ticks of 60000 ms pass 300 periods of 1000 ms, and not one of them may cause a read.
    for (int i = 0; i < 5; ++i) Tick(device, 60000);
    // The condition is never true, so this simply pumps for 300 ms to give a wrong poll time to
    // happen. Its result means nothing.
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(device->Reads, 1);
    device->StopPolling();
    device->StartPolling();
    ASSERT_TRUE(WaitPolled(device, 2));
}

TEST_F(DeviceCommunicationThreadTest, StartingTwiceChangesNothingAndTheLastStopFreesTheThread) {
    UseTestClock();
    auto* device = F.NewDevice("Boiler", 1000);
    // Assigned by hand before the start: neither the second call nor StartPolling may add the
    // device again, so the count below stays 1.
    auto* thread = AssignDeviceToCommunicationThread(device);
    EXPECT_EQ(AssignDeviceToCommunicationThread(device), thread);
    device->StartPolling();
    EXPECT_EQ(thread->DevicesCount(), 1);
    EXPECT_TRUE(device->IsExchangeUp());
    EXPECT_EQ(FindCommunicationThreadOfDeviceGUID(device->GUID), thread);
    ASSERT_TRUE(WaitPolled(device, 1));
    device->StopPolling();
    // The pool's owning pointer is gone with its last device, so thread must not be used from here
    // on.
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
    // Made outside the pool, so nobody owns it and Abandon settles who frees it.
    auto* thread = new TDeviceCommunicationThread();
    thread->AddDevice(device);
    thread->Start();
    ASSERT_TRUE(WaitPolled(device, 1));
    // The thread may free itself at any moment after this, so the test watches the device's link
    // and no longer touches the pointer.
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
    // Without this wait the thread could still be running when Abandon is called, which is the
    // case of the test above.
    ended->WaitFor();
    ended->Abandon();
    SUCCEED();  // the leak and sanitizer builds see what is not freed
}

TEST_F(DeviceCommunicationThreadTest, FreeingADeviceTakesItOutOfItsThread) {
    UseTestClock();
    auto* kept = F.NewDevice("Kept", 1000);
    kept->CommunicationTerminal = VarnoCOM("/dev/ttyS9");
    kept->StartPolling();
    // Owned by the test and not by the fixture, so that reset below really destroys it while the
    // thread goes on with the other device.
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

// Records, in the main thread, each update of its devices' views: whose, whether that poll was
// in progress, how many reads the device had, and whether the next device of the thread had
// begun its poll by then (it has when the two updates went to the main thread in one call).
class TPollOrderDelegate : public IVisualDelegate {
public:
    struct TSeen {
        TEmulatorTestDevice* Device = nullptr;
        bool InProcess = false;
        int Reads = 0;
        bool FollowingBegun = false;
    };
    // The devices outlive the test's view.
    ~TPollOrderDelegate() override {
        for (auto* device : Order) RemoveVisualDelegate(device, this);
    }
    // Nothing to do: AddDevices puts the view into the device's list itself.
    void Attach(IGUIDAble*) override {}
    void Update(IGUIDAble* object) override {
        // An update for anything but an emulated device gives null here and is not recorded.
        auto* device = dynamic_cast<TEmulatorTestDevice*>(object);
        if (!device) return;
        const auto at = std::find(Order.begin(), Order.end(), device);
        // For the last device of Order, or one not in it, there is no following device and the
        // answer is false.
        const bool following = at != Order.end() && at + 1 != Order.end() && (*(at + 1))->PollInProcess;
        Seen.push_back({device, device->PollInProcess, device->Reads.load(), following});
        // Called after the record is stored, so a callback already finds it through Of. The
        // reference points into Seen and may not outlive the next push_back.
        if (OnUpdate) OnUpdate(Seen.back());
    }
    void Deattach(IGUIDAble* object) override { RemoveVisualDelegate(object, this); }
    void RemoveForever(IGUIDAble* object) override { RemoveVisualDelegate(object, this); }
    // Keeps the order of arrival, which the tests index by: 0 is the start, 1 and 2 are before and
    // after the first read, 3 and 4 the same for the second, and the stop comes last. The update
    // after read n is thus at 2 * n.
    std::vector<TSeen> Of(const TEmulatorTestDevice* device) const {
        std::vector<TSeen> seen;
        for (const auto& s : Seen)
            if (s.Device == device) seen.push_back(s);
        return seen;
    }

    std::vector<TEmulatorTestDevice*> Order;
    std::vector<TSeen> Seen;
    std::function<void(const TSeen&)> OnUpdate;
};

class DeviceCommunicationThreadChainTest : public DeviceCommunicationThreadTest {
protected:
    // Long enough that the thread never wakes by itself during a test: a pass of its own could
    // meet a tick between the due tests of two devices and poll the second one first.
    static constexpr int64_t CPeriod = 600000;

    // Count devices polled every period, storing every poll, all on one port (one thread), each
    // watched by View in that order.
    void AddDevices(TPollOrderDelegate& view, int count) {
        for (int i = 0; i < count; ++i) {
            auto* device = F.NewDevice(Format("Boiler %d", i + 1), CPeriod);
            device->CommunicationTerminal = VarnoCOM("/dev/ttyS9");
            device->WriteStatistic = true;
            device->InitializeDatabase();
            device->VisualDelegates.push_back(&view);
            // Order must match the order of starting, as the thread polls its devices in the order
            // they were added and FollowingBegun looks at the next entry.
            view.Order.push_back(device);
        }
    }
    // Count devices as AddDevices makes them, polling, once their first pass is over.
    void StartAfterOnePass(TPollOrderDelegate& view, int count) {
        UseTestClock();
        AddDevices(view, count);
        for (auto* device : view.Order) device->StartPolling();
        // The last device is polled last, so the end of its first poll stands for the end of the
        // whole pass.
        ASSERT_TRUE(WaitPolled(view.Order.back(), 1));
    }
};

TEST_F(DeviceCommunicationThreadChainTest, ConsecutiveDevicesShareAViewHandOverAndKeepTheirOwnOrder) {
    UseTestClock();
    TPollOrderDelegate view;
    AddDevices(view, 5);
    for (auto* device : view.Order) device->StartPolling();
    auto* last = view.Order.back();
    ASSERT_EQ(view.Order.front()->DeviceCommunicationThread(), last->DeviceCommunicationThread());
    constexpr int CPasses = 3;
    for (int pass = 1; pass <= CPasses; ++pass) {
        // A whole period at once makes every device due in the same pass. The first pass needs no
        // tick, as starting causes it.
        if (pass > 1) Tick(last, CPeriod);
        // No device lock is taken here until the pass has reached the last device.
        ASSERT_TRUE(PumpUntil([&] {
            return std::all_of(view.Order.begin(), view.Order.end(), [&](auto* d) { return d->Reads.load() >= pass; });
        }, 30000)) << pass;
        // The reads alone do not show that the last device's row is stored. This waits for the end
        // of its poll.
        ASSERT_TRUE(WaitPolled(last, pass)) << pass;
    }
    for (auto* device : view.Order) device->StopPolling();

    const auto first = StoredRows(*view.Order.front());
    for (size_t i = 0; i < view.Order.size(); ++i) {
        auto* device = view.Order[i];
        SCOPED_TRACE(device->Name);
        // The start's update, then each poll's before and after its read, then the stop's.
        std::vector<std::pair<bool, int>> expected{{false, 0}};
        // For three passes this gives, with the start and the stop, eight updates: (false, 0),
        // (true, 0), (false, 1), (true, 1), (false, 2), (true, 2), (false, 3), (false, 3).
        for (int read = 1; read <= CPasses; ++read) {
            expected.emplace_back(true, read - 1);
            expected.emplace_back(false, read);
        }
        expected.emplace_back(false, CPasses);
        const auto own = view.Of(device);
        std::vector<std::pair<bool, int>> seen;
        for (const auto& s : own) seen.emplace_back(s.InProcess, s.Reads);
        EXPECT_EQ(seen, expected);
        // From the second pass on every device is in the thread's list (the first pass may start
        // before the last ones are added): each poll's last update but the last device's went with
        // the next device's first one.
        if (i + 1 < view.Order.size() && own.size() == expected.size())
            for (int read = 2; read <= CPasses; ++read) EXPECT_TRUE(own[size_t(2 * read)].FollowingBegun) << read;
        // A row per poll, in order, every device's under the same times.
        const auto rows = StoredRows(*device);
        ASSERT_EQ(rows.size(), size_t(CPasses));
        for (size_t r = 0; r < rows.size(); ++r) {
            // The devices are read one after another, but the test clock stands still during a
            // pass, so their times are equal.
            EXPECT_EQ(rows[r].DataDateTime, first[r].DataDateTime);
            if (r > 0) EXPECT_EQ(rows[r].DataDateTime, rows[r - 1].DataDateTime + CPeriod);
        }
    }
    // The views saw the devices in the order of the thread, one whole poll after another.
    std::vector<TEmulatorTestDevice*> order;
    for (const auto& s : view.Seen)
        if (s.InProcess) order.push_back(s.Device);
    // Each poll adds one entry, so with five devices entry 7 is the third device in the second
    // pass: 7 % 5 = 2.
    for (size_t k = 0; k < order.size(); ++k) EXPECT_EQ(order[k], view.Order[k % view.Order.size()]) << k;
}

TEST_F(DeviceCommunicationThreadChainTest, ANextDeviceHeldElsewhereIsPolledOnItsOwnAfterwards) {
    TPollOrderDelegate view;
    ASSERT_NO_FATAL_FAILURE(StartAfterOnePass(view, 3));
    auto* first = view.Order[0];
    auto* second = view.Order[1];
    auto* third = view.Order[2];
    // The main thread takes the second device's lock while the first one's second poll has
    // begun: the first ends its poll without waiting for it, and the second is polled once the
    // lock is free again.
    bool held = false;
    // Runs in the main thread, the same one that unlocks below, as a mutex must be released by its
    // owner. With try_lock a lock that is already taken leaves held false and fails the test
    // instead of hanging it.
    view.OnUpdate = [&](const TPollOrderDelegate::TSeen& seen) {
        if (!held && seen.Device == first && seen.InProcess && seen.Reads == 1) held = second->DeviceLock().try_lock();
    };
    Tick(third, CPeriod);
    // Five updates are the start's and two for each poll, so the first device has ended its second
    // poll although its neighbour is still locked.
    ASSERT_TRUE(PumpUntil([&] { return view.Of(first).size() >= 5; }, 30000));
    ASSERT_TRUE(held);
    EXPECT_EQ(second->Reads.load(), 1);
    // Must come before the next wait: the second device cannot be polled while the main thread
    // holds its lock.
    second->DeviceLock().unlock();
    ASSERT_TRUE(WaitPolled(third, 2));
    for (auto* device : view.Order) device->StopPolling();
    EXPECT_FALSE(view.Of(first)[4].FollowingBegun);
    for (auto* device : view.Order) {
        SCOPED_TRACE(device->Name);
        EXPECT_EQ(device->Reads.load(), 2);
        EXPECT_EQ(StoredRows(*device).size(), 2u);
        const auto own = view.Of(device);
        // One update for the start, two for each of the two polls and one for the stop: being put
        // off costs the second device neither a poll nor an update.
        ASSERT_EQ(own.size(), 6u);
        EXPECT_TRUE(own[3].InProcess);
        EXPECT_EQ(own[3].Reads, 1);
        EXPECT_FALSE(own[4].InProcess);
        EXPECT_EQ(own[4].Reads, 2);
    }
}

TEST_F(DeviceCommunicationThreadChainTest, StopAskedWhileTheNextPollIsBegunStillStoresThatPoll) {
    TPollOrderDelegate view;
    ASSERT_NO_FATAL_FAILURE(StartAfterOnePass(view, 2));
    auto* first = view.Order[0];
    auto* second = view.Order[1];
    // The stop comes while the main thread runs the first device's last update of the second
    // pass, in the same call as the second device's first one.
    bool stopAsked = false;
    bool withSecondBegun = false;
    view.OnUpdate = [&](const TPollOrderDelegate::TSeen& seen) {
        // Picks the update after the first device's second read. The stop further down sends
        // another with the same values, (false, 2), and stopAsked keeps that one from asking
        // again.
        if (stopAsked || seen.Device != first || seen.InProcess || seen.Reads != 2) return;
        stopAsked = true;
        withSecondBegun = seen.FollowingBegun;
        first->DeviceCommunicationThread()->Terminate();
    };
    Tick(second, CPeriod);
    // The thread has been told to end by now, yet the poll already begun for the second device
    // must still be read and stored.
    ASSERT_TRUE(WaitPolled(second, 2));
    ASSERT_TRUE(stopAsked);
    EXPECT_TRUE(withSecondBegun);
    EXPECT_FALSE(second->PollInProcess);
    for (auto* device : view.Order) device->StopPolling();
    EXPECT_EQ(StoredRows(*first).size(), 2u);
    EXPECT_EQ(StoredRows(*second).size(), 2u);
    const auto seen = view.Of(second);
    ASSERT_FALSE(seen.empty());
    // The last thing the view hears is a finished poll, so it is not left showing one in progress.
    EXPECT_FALSE(seen.back().InProcess);
    EXPECT_EQ(seen.back().Reads, 2);
}

TEST(OpenFileLimitTest, RaisesToTheHardLimitAndWarnsWhenShort) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    const uint64_t limit = RaiseOpenFileLimit();
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, after.rlim_max);
    EXPECT_GE(limit, uint64_t(before.rlim_cur));
    // At least three files for each device.
    EXPECT_GE(OpenFilesNeeded(1000), 3000u);

    // A plain TEST has no fixture, so this local one collects the journal for the two checks
    // below.
    TPollingFixture f;
    EXPECT_TRUE(CheckOpenFileLimit(10, 100000));
    // 1024 is below the 3000 or more that 1000 devices need, so this call fails and writes the
    // journal's only line. The call before it has room to spare and writes none.
    EXPECT_FALSE(CheckOpenFileLimit(1000, 1024));
    ASSERT_TRUE(f.JournalSettled());
    ASSERT_EQ(f.Texts().size(), 1u);
    EXPECT_EQ(f.Texts()[0], Format("The open files limit (1024) is too low for the databases of 1000 devices (at "
                                   "least %d are needed)!",
                                   int(OpenFilesNeeded(1000))));
}

}  // namespace
}  // namespace varno::test
