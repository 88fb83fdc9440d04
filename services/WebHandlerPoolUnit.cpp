#include "services/WebHandlerPoolUnit.h"

#include <malloc.h>

#include <algorithm>
#include <utility>

namespace varno {

TWebPoolLimits TWebPoolLimits::ForWorkers(int workers) {
    TWebPoolLimits limits;
    limits.Workers = std::max(1, workers);
    limits.HeavyWorkers = std::max(1, limits.Workers * 3 / 4);
    return limits;
}

TWebPoolLimits TWebPoolLimits::ForWorkers(int workers, size_t runningPerAccount, size_t waitingPerAccount) {
    TWebPoolLimits limits = ForWorkers(workers);
    limits.HeavyRunningPerAccount = runningPerAccount;
    limits.HeavyWaitingPerAccount = waitingPerAccount;
    return limits;
}

TWebHandlerPool::TWebHandlerPool(const TWebPoolLimits& limits, std::function<void()> giveBack)
    : FLimits(limits), FGiveBack(std::move(giveBack)) {
    FLimits.Workers = std::max(1, FLimits.Workers);
    // A quarter of the threads, rounded up, never runs heavy work; a pool of one thread cannot
    // keep one apart.
    const int quick = (FLimits.Workers + 3) / 4;
    FLimits.HeavyWorkers = std::clamp(FLimits.HeavyWorkers, 1, std::max(1, FLimits.Workers - quick));
    FLimits.HeavyRunningPerAccount = std::max<size_t>(1, FLimits.HeavyRunningPerAccount);
    // The heaps of many threads keep what heavy work freed unless asked.
    if (!FGiveBack) FGiveBack = [] { ::malloc_trim(0); };
    std::lock_guard lock(FLock);
    FThreads.reserve(size_t(FLimits.Workers));
    for (size_t i = 0; i < size_t(FLimits.Workers); ++i) FThreads.emplace_back([this, i] { Work(i, nullptr); });
}

TWebHandlerPool::~TWebHandlerPool() {
    Stop();
    Join();
}

void TWebHandlerPool::Quick(std::function<void()> work) {
    {
        std::lock_guard lock(FLock);
        if (FStopped) return;
        FQuick.push_back(std::move(work));
    }
    FWake.notify_one();
}

bool TWebHandlerPool::Heavy(const std::string& account, std::function<void()> work, bool continuation) {
    {
        std::lock_guard lock(FLock);
        if (FStopped) return continuation;
        TAccount& own = FAccounts[account];
        if (!continuation && own.Requests.size() >= FLimits.HeavyWaitingPerAccount) {
            if (own.Running == 0 && !own.Waits()) FAccounts.erase(account);
            return false;
        }
        const bool waited = own.Waits();
        (continuation ? own.Continuations : own.Requests).push_back(std::move(work));
        ++FHeavyWaiting;
        if (!waited) FTurns.push_back(account);
    }
    FWake.notify_one();
    return true;
}

void TWebHandlerPool::Stop() {
    std::deque<TWork> quick;
    std::vector<TWork> heavy;
    {
        std::lock_guard lock(FLock);
        FStopped = true;
        quick.swap(FQuick);
        for (auto it = FAccounts.begin(); it != FAccounts.end();) {
            for (auto* queue : {&it->second.Continuations, &it->second.Requests}) {
                for (TWork& work : *queue) heavy.push_back(std::move(work));
                queue->clear();
            }
            it = it->second.Running == 0 ? FAccounts.erase(it) : std::next(it);
        }
        FTurns.clear();
        FHeavyWaiting = 0;
    }
    FWake.notify_all();
    // What was dropped ends here, outside the lock: it may hold what ends a connection.
}

void TWebHandlerPool::Join() {
    std::lock_guard joining(FJoinLock);
    // A worker renewed meanwhile joins the one it replaced before it ends.
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(FLock);
        threads.swap(FThreads);
    }
    for (std::thread& thread : threads) {
        if (!thread.joinable()) continue;
        if (thread.get_id() == std::this_thread::get_id()) thread.detach();
        else thread.join();
    }
}

void TWebHandlerPool::GiveBackWhenIdle() {
    {
        std::lock_guard lock(FLock);
        FGiveBackDue = true;
        if (HeavyIdleLocked()) FIdleSince = std::chrono::steady_clock::now();
    }
    FWake.notify_one();
}

size_t TWebHandlerPool::HeavyRunning() const {
    std::lock_guard lock(FLock);
    return FHeavyRunning;
}

size_t TWebHandlerPool::HeavyWaiting() const {
    std::lock_guard lock(FLock);
    return FHeavyWaiting;
}

size_t TWebHandlerPool::HeavyWaiting(const std::string& account) const {
    std::lock_guard lock(FLock);
    const auto it = FAccounts.find(account);
    return it == FAccounts.end() ? 0 : it->second.Continuations.size() + it->second.Requests.size();
}

size_t TWebHandlerPool::QuickWaiting() const {
    std::lock_guard lock(FLock);
    return FQuick.size();
}

bool TWebHandlerPool::TakeHeavyLocked(TWork& work, std::string& account) {
    if (FHeavyRunning >= size_t(FLimits.HeavyWorkers)) return false;
    // The first account in turn that has a place left; it goes to the back of the turns.
    for (auto it = FTurns.begin(); it != FTurns.end(); ++it) {
        TAccount& own = FAccounts.at(*it);
        if (own.Running >= FLimits.HeavyRunningPerAccount) continue;
        // The answers under way first: a block waited for holds its connection and its reader.
        auto& queue = own.Continuations.empty() ? own.Requests : own.Continuations;
        work = std::move(queue.front());
        queue.pop_front();
        account = std::move(*it);
        FTurns.erase(it);
        if (own.Waits()) FTurns.push_back(account);
        ++own.Running;
        ++FHeavyRunning;
        --FHeavyWaiting;
        return true;
    }
    return false;
}

void TWebHandlerPool::HeavyDoneLocked(const std::string& account) {
    const auto it = FAccounts.find(account);
    if (it != FAccounts.end() && --it->second.Running == 0 && !it->second.Waits()) FAccounts.erase(it);
    --FHeavyRunning;
    if (HeavyIdleLocked()) {
        FIdleSince = std::chrono::steady_clock::now();
        FGiveBackDue = true;
    }
    // A place is free, or the give-back is due later: another worker sees to it while this one
    // may go on with quick work.
    FWake.notify_one();
}

bool TWebHandlerPool::RenewLocked(size_t slot) {
    if (FStopped || slot >= FThreads.size()) return false;
    // The replacement takes its predecessor from here under the lock, so that nothing is handed
    // over when it cannot be started.
    auto predecessor = std::make_shared<std::thread>();
    std::thread next;
    try {
        next = std::thread([this, slot, predecessor] { Work(slot, predecessor); });
    } catch (...) {
        return false;
    }
    *predecessor = std::move(FThreads[slot]);
    FThreads[slot] = std::move(next);
    return true;
}

void TWebHandlerPool::RetiredLocked(std::unique_lock<std::mutex>& lock) {
    if (FRetiring == 0 || --FRetiring > 0) return;
    // Workers that waited for the renewal to end look again.
    FWake.notify_all();
    if (FStopped) return;
    lock.unlock();
    FGiveBack();
    lock.lock();
}

void TWebHandlerPool::Work(size_t slot, std::shared_ptr<std::thread> predecessor) {
    if (predecessor) {
        // The worker this one replaces has ended once joined, and its thread's heap has handed
        // back what it kept for reuse.
        std::thread ended;
        {
            std::lock_guard lock(FLock);
            ended = std::move(*predecessor);
        }
        if (ended.joinable()) ended.join();
    }
    const auto run = [](TWork& work) {
        // A handler's failure is its own to answer; the worker goes on.
        try {
            work();
        } catch (...) {
        }
        work = nullptr;
    };
    std::unique_lock lock(FLock);
    if (predecessor) RetiredLocked(lock);
    // Whether this worker ran heavy work, and the renewal it did so after.
    bool heavyRan = false;
    size_t generation = FGeneration;
    for (;;) {
        if (heavyRan && generation != FGeneration) {
            if (RenewLocked(slot)) return;
            // It goes on, to be renewed with the next give-back.
            generation = FGeneration;
            ++FHeavyRan;
            RetiredLocked(lock);
            continue;
        }
        if (!FQuick.empty()) {
            TWork work = std::move(FQuick.front());
            FQuick.pop_front();
            lock.unlock();
            run(work);
            lock.lock();
            continue;
        }
        TWork work;
        std::string account;
        if (TakeHeavyLocked(work, account)) {
            if (!heavyRan) {
                heavyRan = true;
                generation = FGeneration;
                ++FHeavyRan;
            }
            lock.unlock();
            run(work);
            lock.lock();
            HeavyDoneLocked(account);
            continue;
        }
        if (FStopped) return;
        if (!FGiveBackDue || !HeavyIdleLocked() || FRetiring > 0) {
            FWake.wait(lock);
            continue;
        }
        const auto due = FIdleSince + FLimits.GiveBackAfter;
        if (std::chrono::steady_clock::now() < due) {
            FWake.wait_until(lock, due);
            continue;
        }
        FGiveBackDue = false;
        if (FHeavyRan > 0) {
            // Each thread keeps blocks that heavy work freed for its own reuse, where no trim
            // reaches: the threads that ran it end, fresh ones in their places, and the last
            // of them gives back.
            FRetiring = std::exchange(FHeavyRan, 0);
            ++FGeneration;
            FWake.notify_all();
            continue;
        }
        lock.unlock();
        FGiveBack();
        lock.lock();
    }
}

}  // namespace varno
