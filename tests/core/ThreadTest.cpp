#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/ThreadUnit.h"

using namespace varno;

namespace {
class TLoopThread : public TThread {
public:
    TLoopThread() : TThread("TestLoopThread") {}
    std::atomic<int> Passes{0};

protected:
    void Execute() override {
        while (!Terminated()) {
            ++Passes;
            WaitUnlessTerminated(1000);
        }
    }
};

class TSyncThread : public TThread {
public:
    int Seen = 0;

protected:
    void Execute() override {
        Synchronize([this] { Seen = TThread::IsMainThread() ? 1 : -1; });
        Synchronize([] { throw std::runtime_error("from main"); });
    }
};
}  // namespace

TEST(Thread, TerminateWakesAWaitingThread) {
    TLoopThread t;
    t.Start();
    while (t.Passes.load() == 0) TThread::CheckSynchronize(1);
    t.Terminate();
    t.WaitFor();
    EXPECT_TRUE(t.Finished());
    EXPECT_EQ(t.Passes.load(), 1);
}

TEST(Thread, SynchronizeRunsInTheMainThreadAndCarriesExceptionsBack) {
    TSyncThread t;
    bool ended = false;
    t.OnTerminate = [&](TThread& thread) {
        ended = TThread::IsMainThread();
        EXPECT_EQ(thread.FatalExceptionMessage(), "from main");
    };
    t.Start();
    t.WaitFor();  // pumps the queue
    EXPECT_EQ(t.Seen, 1);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(t.FatalException() != nullptr);
}

// Callers that find the main thread asleep, busy or just finishing: every call runs once, in
// each caller's order, and every caller wakes (a lost wake-up would leave a thread waiting).
TEST(Thread, ManyCallersOfSynchronizeEachReturnOnceTheirCallHasRun) {
    constexpr int CThreads = 8;
    constexpr int CCalls = 400;
    std::vector<std::vector<int>> runs(CThreads);
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < CThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < CCalls; ++i) {
                TThread::Synchronize([&, t, i] {
                    runs[t].push_back(i);
                    // Now and then a slow call, so the callers behind it go to sleep.
                    if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
                });
                if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ++finished;
        });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (finished.load() < CThreads && std::chrono::steady_clock::now() < deadline) TThread::CheckSynchronize(2);
    ASSERT_EQ(finished.load(), CThreads);
    for (auto& thread : threads) thread.join();
    std::vector<int> expected(CCalls);
    for (int i = 0; i < CCalls; ++i) expected[i] = i;
    for (const auto& run : runs) EXPECT_EQ(run, expected);
}

TEST(Thread, QueuedCallsRunInOrder) {
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) TThread::Queue([&order, i] { order.push_back(i); });
    TThread::Queue([] { throw std::runtime_error("ignored"); });
    TThread::Queue([&order] { order.push_back(5); });
    EXPECT_TRUE(TThread::CheckSynchronize(0));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_FALSE(TThread::CheckSynchronize(0));
}

// A call that waits for the main thread inside it (the desktop stopping a device whose polling
// thread holds the device lock while it waits for a view update) must still see the calls queued
// behind it: the polling thread's call came in the same batch.
TEST(Thread, ACallWaitingInsideTheQueueRunsTheCallsTakenWithIt) {
    std::atomic<bool> lockReleased{false};
    bool sawRelease = false;
    std::vector<int> order;
    TThread::Queue([&] {
        order.push_back(1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!lockReleased.load() && std::chrono::steady_clock::now() < deadline) TThread::CheckSynchronize(1);
        sawRelease = lockReleased.load();
    });
    TThread::Queue([&] {
        order.push_back(2);
        lockReleased = true;
    });
    TThread::Queue([&] { order.push_back(3); });
    EXPECT_TRUE(TThread::CheckSynchronize(0));
    EXPECT_TRUE(sawRelease);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(TThread::CheckSynchronize(0));
}

TEST(Thread, AnonymousThreadRunsAndFreesItself) {
    std::atomic<bool> ran{false};
    bool terminated = false;
    TThread::CreateAnonymousThread([&] { ran = true; }, [&](TThread&) { terminated = true; }, "Anon");
    for (int i = 0; i < 2000 && !terminated; ++i) TThread::CheckSynchronize(5);
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(terminated);
}

TEST(Event, AutoAndManualReset) {
    TEvent manual(true, false);
    EXPECT_FALSE(manual.WaitFor(1));
    manual.SetEvent();
    EXPECT_TRUE(manual.WaitFor(0));
    EXPECT_TRUE(manual.WaitFor(0));
    TEvent automatic(false, true);
    EXPECT_TRUE(automatic.WaitFor(0));
    EXPECT_FALSE(automatic.WaitFor(0));
}
