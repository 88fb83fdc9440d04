// The web server's trips to the main thread on their own: the test thread is the main thread and
// runs the queued trips itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/ThreadUnit.h"
#include "services/WebTripsUnit.h"

namespace varno::test {
namespace {

// Worker threads block in hand-offs while the test body, standing in for the main thread, decides
// when the queue is served. The usual order is to start the threads, wait until all of them are
// queued, serve once, join, and only then read the results.
class WebTrips : public testing::Test {
protected:
    WebTrips()
        : Trips([this] {
              // FailStart and WithEnd are set in a test's body, after Trips exists, so those tests
              // count on this lambda being called for a trip and not only at construction.
              TWebTrips::TBusyCallbacks busy;
              busy.Start = [this] {
                  ++Starts;
                  if (FailStart) throw std::runtime_error("busy");
              };
              if (WithEnd) busy.End = [this] { ++Ends; };
              return busy;
          }) {}

    // A std::thread destroyed while still joinable ends the process. This covers a test that
    // returns at a failed ASSERT before reaching JoinAll.
    ~WebTrips() override {
        for (auto& thread : Threads)
            if (thread.joinable()) thread.join();
    }

    // Waits, bounded, until Count hand-offs wait for the main thread.
    bool WaitForWaiting(size_t count) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Trips.Waiting() < count && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Equality is stricter than the loop's condition: both a timeout and more hand-offs than
        // expected give false.
        return Trips.Waiting() == count;
    }

    // One pass of the main thread: runs what is queued, the trip included.
    void ServeOnce() { ASSERT_TRUE(TThread::CheckSynchronize(5000)); }

    void JoinAll() {
        for (auto& thread : Threads) thread.join();
        Threads.clear();
    }

    TWebTrips Trips;
    std::atomic<int> Starts{0};
    std::atomic<int> Ends{0};
    bool FailStart = false;
    bool WithEnd = true;
    std::vector<std::thread> Threads;
};

// A request's hand-off: its step writes Body and counts its runs.
struct TRequest {
    std::string Key;
    // Tests pass the address of a local int here, so identity is the address and not the value
    // behind it.
    const void* User = nullptr;
    std::string Session;
    std::string Body;
    bool Throws = false;
    // Requests expected to share a run point at the same counter, which then shows how many of
    // their steps really ran.
    std::atomic<int>* Runs = nullptr;
    // Out.
    std::shared_ptr<TTripAnswer> Answer = {};
    std::string Built = {};
    std::string Error = {};
};

// Runs on the requesting thread. The step lives on this stack frame and refers to request, which
// holds because Wait blocks until the hand-off is served. The outcome is copied into request for
// the test to read after the join.
void HandOff(TWebTrips& trips, TRequest& request) {
    const TTripStep step = [&](TTripAnswer& answer) {
        EXPECT_TRUE(TThread::IsMainThread());
        ++*request.Runs;
        if (request.Throws) throw std::runtime_error("step of " + request.Body);
        answer.Body = request.Body;
        // The body is captured by value because the answer can be shared: another request's thread
        // may call Build after the HandOff that supplied this step has returned.
        answer.Build = [body = request.Body] { return "built " + body; };
    };
    TTripWaiter waiter;
    waiter.RequestStep = &step;
    waiter.User = request.User;
    waiter.Session = request.Session;
    trips.Wait(waiter, request.Key);
    request.Answer = waiter.Answer;
    try {
        // An error can arrive on the waiter or on the answer. The waiter's is looked at first,
        // before Answer is dereferenced.
        if (waiter.Error) std::rethrow_exception(waiter.Error);
        if (request.Answer->Error) std::rethrow_exception(request.Answer->Error);
        request.Built = request.Answer->BuiltOnce();
    } catch (const std::exception& e) {
        // Keeping the text lets the test compare it, and stops the exception from leaving the
        // thread function, which would end the process.
        request.Error = e.what();
    }
}

TEST_F(WebTrips, HandOffsOfSeveralThreadsAreServedByOneTripOnTheMainThread) {
    constexpr int CThreads = 6;
    std::atomic<int> ran{0};
    std::vector<std::string> errors(CThreads);
    for (int i = 0; i < CThreads; ++i)
        Threads.emplace_back([&, i] {
            const std::function<void()> step = [&] {
                EXPECT_TRUE(TThread::IsMainThread());
                ++ran;
            };
            TTripWaiter waiter;
            waiter.Step = &step;
            Trips.Wait(waiter, {});
            if (waiter.Error) errors[i] = "failed";
        });
    ASSERT_TRUE(WaitForWaiting(CThreads));
    // All six are queued by now, yet no step may run until the main thread serves them.
    EXPECT_EQ(ran, 0);
    ServeOnce();
    JoinAll();
    EXPECT_EQ(ran, CThreads);
    EXPECT_EQ(Starts, 1);
    EXPECT_EQ(Ends, 1);
    EXPECT_EQ(Trips.Waiting(), 0u);
    for (const auto& error : errors) EXPECT_EQ(error, "");
}

TEST_F(WebTrips, RequestsAlikeInKeyUserAndSessionShareOneRunAndOneBuild) {
    std::atomic<int> shared{0}, otherSession{0}, otherUser{0}, otherKey{0}, unkeyed{0};
    // Both are 0 on purpose: the two users differ only by address.
    const int userA = 0, userB = 0;
    // Four alike, then one differing in each of session, user and key, and two of no key.
    std::vector<TRequest> requests;
    for (int i = 0; i < 4; ++i) requests.push_back({"/?a=1", &userA, "s1", "page", false, &shared});
    requests.push_back({"/?a=1", &userA, "s2", "session", false, &otherSession});
    requests.push_back({"/?a=1", &userB, "s1", "user", false, &otherUser});
    requests.push_back({"/?a=2", &userA, "s1", "key", false, &otherKey});
    requests.push_back({"", &userA, "s1", "own", false, &unkeyed});
    requests.push_back({"", &userA, "s1", "own", false, &unkeyed});
    // Each thread keeps a reference to its element, so the vector must not grow once the first
    // thread has started.
    for (auto& request : requests) Threads.emplace_back([&] { HandOff(Trips, request); });
    // Waiting counts hand-offs, not groups: all nine are expected, though the four alike will
    // share one run.
    ASSERT_TRUE(WaitForWaiting(requests.size()));
    ServeOnce();
    JoinAll();
    EXPECT_EQ(Starts, 1);
    EXPECT_EQ(shared, 1);
    EXPECT_EQ(otherSession, 1);
    EXPECT_EQ(otherUser, 1);
    EXPECT_EQ(otherKey, 1);
    // An empty key never groups, even with the same user and session, so nine requests make 1 + 1
    // + 1 + 1 + 2 = 6 runs.
    EXPECT_EQ(unkeyed, 2);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(requests[i].Answer, requests[0].Answer);
    for (size_t i = 4; i < requests.size(); ++i) {
        EXPECT_NE(requests[i].Answer, requests[0].Answer) << requests[i].Body;
        // Shared follows from having a key, not from having company: requests 4 to 6 are alone in
        // their groups and still expect true, while 7 and 8 expect false.
        EXPECT_EQ(requests[i].Answer->Shared, !requests[i].Key.empty()) << requests[i].Body;
    }
    EXPECT_NE(requests[7].Answer, requests[8].Answer);
    for (const auto& request : requests) {
        EXPECT_EQ(request.Error, "");
        EXPECT_EQ(request.Answer->Body, request.Body);
        EXPECT_EQ(request.Built, "built " + request.Body);
    }
}

TEST_F(WebTrips, AStepThatThrowsFailsOnlyItsOwnRequests) {
    std::atomic<int> runs{0};
    const int user = 0;
    std::vector<TRequest> requests = {{"/?bad", &user, "s", "bad", true, &runs},
                                      {"/?bad", &user, "s", "bad", true, &runs},
                                      {"/?good", &user, "s", "good", false, &runs},
                                      {"", &user, "s", "alone", true, &runs}};
    for (auto& request : requests) Threads.emplace_back([&] { HandOff(Trips, request); });
    std::atomic<bool> plainFailed{false};
    // A waiter with a plain Step has no answer to carry a failure, so its exception is expected in
    // waiter.Error.
    Threads.emplace_back([&] {
        const std::function<void()> step = [] { throw std::runtime_error("plain"); };
        TTripWaiter waiter;
        waiter.Step = &step;
        Trips.Wait(waiter, {});
        plainFailed = waiter.Error != nullptr;
    });
    ASSERT_TRUE(WaitForWaiting(requests.size() + 1));
    ServeOnce();
    JoinAll();
    // The two "/?bad" requests share one run, "/?good" and the keyless one add one each, and the
    // plain step doesn't count: 1 + 1 + 1 = 3.
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(requests[0].Error, "step of bad");
    EXPECT_EQ(requests[1].Error, "step of bad");
    EXPECT_EQ(requests[2].Error, "");
    EXPECT_EQ(requests[2].Built, "built good");
    EXPECT_EQ(requests[3].Error, "step of alone");
    EXPECT_TRUE(plainFailed);
}

TEST_F(WebTrips, ABusyCallbackThatThrowsFailsEveryWaiterOfTheTripWithoutRunningSteps) {
    FailStart = true;
    std::atomic<int> runs{0};
    const int user = 0;
    std::vector<TRequest> requests = {{"/?a", &user, "s", "a", false, &runs}, {"", &user, "s", "b", false, &runs}};
    for (auto& request : requests) Threads.emplace_back([&] { HandOff(Trips, request); });
    ASSERT_TRUE(WaitForWaiting(requests.size()));
    ServeOnce();
    JoinAll();
    EXPECT_EQ(runs, 0);
    // The keyed and the keyless request both get the text thrown by Start, not an error of their
    // own.
    for (const auto& request : requests) EXPECT_EQ(request.Error, "busy");
}

TEST_F(WebTrips, WithoutAnEndCallbackEachGroupGoesOnOnceServed) {
    WithEnd = false;
    std::atomic<int> runs{0};
    const int user = 0;
    // Two different keys make two groups within the same trip.
    std::vector<TRequest> requests = {{"/?a", &user, "s", "a", false, &runs}, {"/?b", &user, "s", "b", false, &runs}};
    for (auto& request : requests) Threads.emplace_back([&] { HandOff(Trips, request); });
    ASSERT_TRUE(WaitForWaiting(requests.size()));
    ServeOnce();
    JoinAll();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(Ends, 0);
    for (const auto& request : requests) EXPECT_EQ(request.Built, "built " + request.Body);
}

TEST_F(WebTrips, OnTheMainThreadAHandOffIsServedAtOnce) {
    std::atomic<int> runs{0};
    const int user = 0;
    TRequest request{"/?a", &user, "s", "a", false, &runs};
    // No ServeOnce follows: the test thread is the main thread, so a hand-off that queued and
    // blocked here would have nobody to serve it.
    HandOff(Trips, request);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(Starts, 1);
    EXPECT_EQ(Ends, 1);
    EXPECT_EQ(request.Built, "built a");
    EXPECT_EQ(Trips.Waiting(), 0u);
}

// A stop serves the main thread's queue until the threads that wait in a hand-off have ended,
// as the server does while its pool ends: a hand-off that came meanwhile gets a trip of its own.
TEST_F(WebTrips, AStopServesTheWaitingHandOffsUntilTheirThreadsEnd) {
    std::atomic<int> runs{0};
    std::atomic<int> ended{0};
    const int user = 0;
    std::vector<TRequest> requests = {{"/?a", &user, "s", "first", false, &runs},
                                      {"/?a", &user, "s", "second", false, &runs}};
    Threads.emplace_back([&] {
        HandOff(Trips, requests[0]);
        ++ended;
        // The first answer is in; the next hand-off comes while the stop goes on.
        HandOff(Trips, requests[1]);
        ++ended;
    });
    ASSERT_TRUE(WaitForWaiting(1));
    // Passes are short and bounded, and their result is ignored because a pass may find nothing
    // queued while the thread is between its two hand-offs.
    for (int pass = 0; pass < 1000 && ended < 2; ++pass) TThread::CheckSynchronize(10);
    JoinAll();
    EXPECT_EQ(ended, 2);
    EXPECT_EQ(runs, 2);
    // Key, user and session are the same both times, but the second hand-off came after the first
    // was served, so it must run its own step and not receive the earlier answer.
    EXPECT_NE(requests[0].Answer, requests[1].Answer);
    EXPECT_EQ(requests[1].Built, "built second");
    EXPECT_EQ(Starts, 2);
    EXPECT_EQ(Trips.Waiting(), 0u);
}

}  // namespace
}  // namespace varno::test
