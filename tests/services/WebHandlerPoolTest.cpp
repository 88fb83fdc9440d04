// The web handler pool on its own: quick work beside heavy work, the heavy places in all and per
// account, turns, waiting places, stop and the give-back. Every wait is on an event, bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "services/WebHandlerPoolUnit.h"

namespace varno::test {
namespace {

constexpr auto CBound = std::chrono::seconds(20);

// A gate work waits at until the test opens it.
class TGate {
public:
    void Open() {
        {
            std::lock_guard lock(FLock);
            FOpen = true;
        }
        FChanged.notify_all();
    }
    bool Pass() {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, CBound, [this] { return FOpen; });
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FOpen = false;
};

// What ran, in order; waits until a number of entries are there.
class TLog {
public:
    void Add(const std::string& entry) {
        {
            std::lock_guard lock(FLock);
            FEntries.push_back(entry);
        }
        FChanged.notify_all();
    }
    bool WaitFor(size_t count) {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, CBound, [&] { return FEntries.size() >= count; });
    }
    bool WaitFor(const std::string& entry, size_t count) {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, CBound, [&] {
            return size_t(std::count(FEntries.begin(), FEntries.end(), entry)) >= count;
        });
    }
    std::vector<std::string> Entries() {
        std::lock_guard lock(FLock);
        return FEntries;
    }
    size_t Count(const std::string& entry) {
        std::lock_guard lock(FLock);
        return size_t(std::count(FEntries.begin(), FEntries.end(), entry));
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<std::string> FEntries;
};

TWebPoolLimits Limits(int workers, size_t runningPerAccount = 3, size_t waitingPerAccount = 8) {
    TWebPoolLimits limits = TWebPoolLimits::ForWorkers(workers);
    limits.HeavyRunningPerAccount = runningPerAccount;
    limits.HeavyWaitingPerAccount = waitingPerAccount;
    return limits;
}

// Work that logs its start under Name, then waits at the gate.
std::function<void()> Held(TLog& started, TGate& gate, const std::string& name) {
    return [&started, &gate, name] {
        started.Add(name);
        gate.Pass();
    };
}

// Logs Name once the thread that marked it ends.
struct TThreadEnd {
    TLog* Log = nullptr;
    std::string Name;
    void Mark(TLog& log, const std::string& name) {
        Log = &log;
        Name = name;
    }
    ~TThreadEnd() {
        if (Log) Log->Add(Name);
    }
};
thread_local TThreadEnd GThreadEnd;

TEST(WebHandlerPool, HeavyPlacesAreThreeQuartersOfTheWorkersAtMost) {
    struct TCase {
        int Workers;
        int Asked;
        int Heavy;
    };
    const TCase cases[] = {{16, 12, 12}, {16, 16, 12}, {16, 4, 4}, {8, 8, 6}, {2, 2, 1}, {1, 1, 1}, {0, 5, 1}};
    for (const TCase& c : cases) {
        TWebPoolLimits limits;
        limits.Workers = c.Workers;
        limits.HeavyWorkers = c.Asked;
        TWebHandlerPool pool(limits);
        EXPECT_EQ(pool.Limits().HeavyWorkers, c.Heavy) << c.Workers << " workers, " << c.Asked << " asked";
    }
    EXPECT_EQ(TWebPoolLimits::ForWorkers(16).HeavyWorkers, 12);
    EXPECT_EQ(TWebPoolLimits::ForWorkers(4).HeavyWorkers, 3);
}

TEST(WebHandlerPool, QuickWorkRunsWhileHeavyWorkFillsItsPlaces) {
    TLog started;
    TGate gate;
    TLog quick;
    TGate both;
    TWebHandlerPool pool(Limits(8));  // six heavy places, two threads for quick work
    // Three accounts fill the heavy places, and more of their work waits.
    for (const char* account : {"alice", "bob", "carol"})
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.Heavy(account, Held(started, gate, account)));
    ASSERT_TRUE(started.WaitFor(6));
    EXPECT_EQ(pool.HeavyRunning(), 6u);
    EXPECT_EQ(pool.HeavyWaiting(), 6u);
    // Two quick requests run at once on the threads left: each waits for the other.
    for (const char* name : {"ping", "page"})
        pool.Quick([&, name] {
            quick.Add(name);
            if (quick.WaitFor(2)) both.Open();
            both.Pass();
        });
    ASSERT_TRUE(quick.WaitFor(2));
    EXPECT_EQ(started.Entries().size(), 6u) << "no heavy work took a quick thread";
    gate.Open();
    ASSERT_TRUE(started.WaitFor(12));
    pool.Stop();
    pool.Join();
    EXPECT_EQ(pool.HeavyRunning(), 0u);
}

TEST(WebHandlerPool, QuickWorkGoesBeforeWaitingHeavyWork) {
    TLog log;
    TGate first;
    TGate others;
    TWebHandlerPool pool(Limits(4));  // three heavy places, one thread for quick work
    ASSERT_TRUE(pool.Heavy("a", Held(log, first, "a")));
    for (const char* account : {"b", "c"}) ASSERT_TRUE(pool.Heavy(account, Held(log, others, account)));
    pool.Quick(Held(log, others, "quick blocker"));
    ASSERT_TRUE(log.WaitFor(4));
    // Every thread is busy: a heavy request and then a quick one wait; the first thread to come
    // free takes the quick one first.
    ASSERT_TRUE(pool.Heavy("d", [&] { log.Add("heavy d"); }));
    pool.Quick([&] { log.Add("quick"); });
    first.Open();
    ASSERT_TRUE(log.WaitFor(6));
    EXPECT_EQ(log.Entries()[4], "quick");
    EXPECT_EQ(log.Entries()[5], "heavy d");
    others.Open();
}

TEST(WebHandlerPool, AnAccountRunsAtMostItsPlacesWhileOthersRun) {
    TLog started;
    TGate aliceGate;
    TGate bobGate;
    TWebHandlerPool pool(Limits(16, 3));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.Heavy("alice", Held(started, aliceGate, "alice")));
    ASSERT_TRUE(started.WaitFor(3));
    EXPECT_EQ(pool.HeavyWaiting("alice"), 2u);
    // Another account's work runs beside hers at once.
    ASSERT_TRUE(pool.Heavy("bob", Held(started, bobGate, "bob")));
    ASSERT_TRUE(started.WaitFor(4));
    EXPECT_EQ(started.Count("alice"), 3u);
    EXPECT_EQ(started.Count("bob"), 1u);
    EXPECT_EQ(pool.HeavyRunning(), 4u);
    EXPECT_EQ(pool.HeavyWaiting("alice"), 2u);
    aliceGate.Open();
    bobGate.Open();
    ASSERT_TRUE(started.WaitFor(6));
    EXPECT_EQ(started.Count("alice"), 5u);
}

TEST(WebHandlerPool, AccountsTakeTurns) {
    TLog log;
    TGate gate;
    TWebHandlerPool pool(Limits(2));  // one heavy place
    ASSERT_TRUE(pool.Heavy("x", Held(log, gate, "x")));
    ASSERT_TRUE(log.WaitFor(1));
    for (const char* name : {"a1", "a2", "a3", "b1", "b2", "c1"}) {
        const std::string account(1, name[0]);
        ASSERT_TRUE(pool.Heavy(account, [&log, name] { log.Add(name); }));
    }
    gate.Open();
    ASSERT_TRUE(log.WaitFor(7));
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"x", "a1", "b1", "c1", "a2", "b2", "a3"}));
}

TEST(WebHandlerPool, NewRequestsPastTheWaitingPlacesAreRefusedContinuationsNever) {
    TLog log;
    TGate gate;
    TWebHandlerPool pool(Limits(2, 1, 2));  // one heavy place; one running and two waiting per account
    ASSERT_TRUE(pool.Heavy("a", Held(log, gate, "a running")));
    ASSERT_TRUE(log.WaitFor(1));
    EXPECT_TRUE(pool.Heavy("a", [&] { log.Add("a new 1"); }));
    EXPECT_TRUE(pool.Heavy("a", [&] { log.Add("a new 2"); }));
    EXPECT_FALSE(pool.Heavy("a", [&] { log.Add("a refused"); }));
    // The next blocks of answers under way are taken however many wait, and go first.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(pool.Heavy("a", [&] { log.Add("a block"); }, true));
    // Another account's places are its own.
    EXPECT_TRUE(pool.Heavy("b", [&] { log.Add("b new"); }));
    EXPECT_EQ(pool.HeavyWaiting("a"), 5u);
    gate.Open();
    ASSERT_TRUE(log.WaitFor(7));
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"a running", "a block", "b new", "a block", "a block",
                                                       "a new 1", "a new 2"}));
    EXPECT_EQ(log.Count("a refused"), 0u);
    // Once its work is done the account's places are free again.
    EXPECT_TRUE(pool.Heavy("a", [&] { log.Add("a again"); }));
    ASSERT_TRUE(log.WaitFor(8));
}

TEST(WebHandlerPool, StopDropsWhatWaitsAndJoinWaitsForWhatRuns) {
    TLog log;
    TGate gate;
    TWebHandlerPool pool(Limits(2));  // one heavy place, one quick thread
    ASSERT_TRUE(pool.Heavy("a", Held(log, gate, "heavy running")));
    pool.Quick(Held(log, gate, "quick running"));
    ASSERT_TRUE(log.WaitFor(2));
    auto held = std::make_shared<int>(0);
    ASSERT_TRUE(pool.Heavy("a", [&, held] { log.Add("heavy waiting"); }));
    pool.Quick([&, held] { log.Add("quick waiting"); });
    EXPECT_EQ(held.use_count(), 3);
    // Returns with the running work still held at its gate.
    pool.Stop();
    EXPECT_EQ(held.use_count(), 1) << "what waited is dropped at once";
    EXPECT_FALSE(pool.Heavy("b", [&] { log.Add("after stop"); }));
    EXPECT_TRUE(pool.Heavy("a", [&] { log.Add("after stop"); }, true));
    pool.Quick([&] { log.Add("after stop"); });
    gate.Open();
    pool.Join();
    const std::vector<std::string> entries = log.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(log.Count("heavy running") + log.Count("quick running"), 2u);
    EXPECT_EQ(pool.HeavyRunning(), 0u);
    EXPECT_EQ(pool.HeavyWaiting(), 0u);
}

TEST(WebHandlerPool, MemoryGoesBackOnceHeavyWorkIsIdle) {
    TWebPoolLimits limits = Limits(4);
    limits.GiveBackAfter = std::chrono::milliseconds(0);
    TLog log;
    TGate gate;
    TGate quickDone;
    TWebHandlerPool pool(limits, [&] { log.Add("give back"); });
    ASSERT_TRUE(pool.Heavy("a", Held(log, gate, "heavy")));
    ASSERT_TRUE(log.WaitFor(1));
    // Quick work and a request for a give-back while heavy work runs give nothing back yet.
    pool.GiveBackWhenIdle();
    pool.Quick([&] { quickDone.Open(); });
    ASSERT_TRUE(quickDone.Pass());
    EXPECT_EQ(log.Count("give back"), 0u);
    gate.Open();
    ASSERT_TRUE(log.WaitFor(2));
    EXPECT_EQ(log.Entries()[1], "give back");
    // Memory freed later, outside the pool, goes back on request.
    pool.GiveBackWhenIdle();
    ASSERT_TRUE(log.WaitFor(3));
    EXPECT_EQ(log.Count("give back"), 2u);
}

TEST(WebHandlerPool, ThreadsThatRanHeavyWorkEndBeforeMemoryGoesBack) {
    TWebPoolLimits limits = Limits(4);  // three heavy places, one thread for quick work
    limits.GiveBackAfter = std::chrono::milliseconds(0);
    TLog log;
    TGate gate;
    TGate quickDone;
    TWebHandlerPool pool(limits, [&] { log.Add("give back"); });
    const auto heavy = [&] {
        GThreadEnd.Mark(log, "heavy thread ended");
        log.Add("heavy");
        gate.Pass();
    };
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.Heavy("a", heavy));
    ASSERT_TRUE(log.WaitFor(3));
    // The thread left for quick work runs none of it.
    pool.Quick([&] {
        GThreadEnd.Mark(log, "quick thread ended");
        quickDone.Open();
    });
    ASSERT_TRUE(quickDone.Pass());
    gate.Open();
    ASSERT_TRUE(log.WaitFor(7));
    const std::vector<std::string> entries = log.Entries();
    EXPECT_EQ(std::vector<std::string>(entries.begin() + 3, entries.begin() + 7),
              std::vector<std::string>({"heavy thread ended", "heavy thread ended", "heavy thread ended", "give back"}));
    // Fresh threads in their places run heavy and quick work as before; heavy work that ran on
    // them is given back the same way.
    TGate again;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(pool.Heavy("b", [&] {
            log.Add("heavy again");
            again.Pass();
        }));
    ASSERT_TRUE(log.WaitFor("heavy again", 3));
    TGate quickAgain;
    pool.Quick([&] { quickAgain.Open(); });
    ASSERT_TRUE(quickAgain.Pass());
    again.Open();
    ASSERT_TRUE(log.WaitFor("give back", 2));
    pool.Stop();
    pool.Join();
    EXPECT_EQ(log.Count("quick thread ended"), 1u);
    EXPECT_EQ(log.Count("give back"), 2u);
}

}  // namespace
}  // namespace varno::test
