// The web server's handler pool: its threads answer quick requests (a ping, a page, a POSTed
// request) and the heavy work of accounts (exports and their blocks, charts, summaries, PDFs).
// Heavy work has bounded places in all and per account, so that a quarter of the threads or more
// are always there for quick requests, and accounts take turns, so that none can take the rest.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace varno {

struct TWebPoolLimits {
    int Workers = 16;
    int HeavyWorkers = 12;  // at most; >= a quarter of Workers stay for quick work
    size_t HeavyRunningPerAccount = 6;
    size_t HeavyWaitingPerAccount = 8;
    // Memory freed by heavy work goes back to the system once heavy work has been idle this long:
    // the threads that ran it are renewed first, so that what each thread's heap keeps of it for
    // reuse goes back too.
    std::chrono::milliseconds GiveBackAfter{1000};

    // The limits of a pool of Workers threads: three quarters of them for heavy work; with the
    // places of one account's heavy work, running and waiting, when given.
    static TWebPoolLimits ForWorkers(int workers);
    static TWebPoolLimits ForWorkers(int workers, size_t runningPerAccount, size_t waitingPerAccount);
};

class TWebHandlerPool {
public:
    // GiveBack returns freed memory to the system (by default malloc_trim), on a worker.
    explicit TWebHandlerPool(const TWebPoolLimits& limits, std::function<void()> giveBack = {});
    ~TWebHandlerPool();  // stops and joins
    TWebHandlerPool(const TWebHandlerPool&) = delete;
    TWebHandlerPool& operator=(const TWebHandlerPool&) = delete;

    // Any free worker, before waiting heavy work.
    void Quick(std::function<void()> work);
    // An account's heavy work: runs while fewer than HeavyWorkers heavy tasks run in all and fewer
    // than HeavyRunningPerAccount of this account's; accounts take turns, and an account's
    // continuations go before its new requests. A new request (continuation false) is refused
    // (returns false) when the account already has HeavyWaitingPerAccount waiting; a continuation
    // (the next block of an answer under way) is never refused. After Stop nothing is taken: the
    // work is dropped unrun, and a new request is answered false.
    bool Heavy(const std::string& account, std::function<void()> work, bool continuation = false);
    // Runs nothing more that waits (it is dropped unrun); returns at once.
    void Stop();
    // Waits for the work under way and ends the threads (not from a worker of the pool).
    void Join();

    // Asks for the memory freed since to go back to the system once heavy work has been idle for
    // GiveBackAfter: for memory freed outside the pool, as when an answer's stream ends.
    void GiveBackWhenIdle();

    const TWebPoolLimits& Limits() const { return FLimits; }
    size_t HeavyRunning() const;
    size_t HeavyWaiting() const;
    size_t HeavyWaiting(const std::string& account) const;
    size_t QuickWaiting() const;

private:
    using TWork = std::function<void()>;
    struct TAccount {
        size_t Running = 0;
        std::deque<TWork> Continuations;
        std::deque<TWork> Requests;
        bool Waits() const { return !Continuations.empty() || !Requests.empty(); }
    };

    // A worker's loop; a worker that ran heavy work ends once heavy work has been idle for
    // GiveBackAfter, a fresh thread in its place, which joins it first.
    void Work(size_t slot, std::shared_ptr<std::thread> predecessor);
    // On a worker that ran heavy work, with the lock: its replacement started in its place; false
    // when none could be started (the worker goes on).
    bool RenewLocked(size_t slot);
    // One retired worker ended; the last one gives back.
    void RetiredLocked(std::unique_lock<std::mutex>& lock);
    // The next heavy work that may run now, its account's place taken; false when none may.
    bool TakeHeavyLocked(TWork& work, std::string& account);
    bool HeavyRunnableLocked() const;
    void HeavyDoneLocked(const std::string& account);
    // Whether the pool is idle of heavy work.
    bool HeavyIdleLocked() const { return FHeavyRunning == 0 && FHeavyWaiting == 0; }

    TWebPoolLimits FLimits;
    std::function<void()> FGiveBack;

    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::deque<TWork> FQuick;
    std::unordered_map<std::string, TAccount> FAccounts;
    // The accounts with heavy work waiting, the one whose turn it is first.
    std::deque<std::string> FTurns;
    size_t FHeavyRunning = 0;
    size_t FHeavyWaiting = 0;
    bool FStopped = false;
    // A give-back is due once heavy work has been idle since FIdleSince for GiveBackAfter.
    bool FGiveBackDue = false;
    std::chrono::steady_clock::time_point FIdleSince;
    // The workers that ran heavy work since they began; a renewal (the next generation) ends them,
    // and the give-back follows once the last of the FRetiring has ended.
    size_t FHeavyRan = 0;
    size_t FGeneration = 0;
    size_t FRetiring = 0;

    std::mutex FJoinLock;
    // Each slot's current worker, with the lock.
    std::vector<std::thread> FThreads;
};

}  // namespace varno
