#include "services/WebTripsUnit.h"

#include <algorithm>

#include "core/ThreadUnit.h"

namespace varno {

std::string& TTripAnswer::BuiltOnce() {
    std::lock_guard lock(FBuildLock);
    if (!FBuilt) {
        FBuilt = true;
        try {
            FBuiltBody = Build();
        } catch (...) {
            FBuildError = std::current_exception();
        }
    }
    if (FBuildError) std::rethrow_exception(FBuildError);
    return FBuiltBody;
}

std::string TTripAnswer::Take(const std::shared_ptr<TTripAnswer>& answer, std::string& text) {
    // Another holder lets go only after its turn: a count of one here means every copy is done.
    std::lock_guard lock(answer->FTakeLock);
    if (answer.use_count() == 1) return std::move(text);
    return text;
}

// The waiters of one trip that may share a step; its waiters sleep on one word, woken together.
struct TWebTrips::TGroup {
    std::string Key;
    TTripWaiter* First = nullptr;
    TTripWaiter** Last = &First;
    std::atomic<uint32_t> Done{0};

    void Add(TTripWaiter& waiter) {
        *Last = &waiter;
        Last = &waiter.Next;
    }
    void Fail(std::exception_ptr error) {
        for (TTripWaiter* w = First; w; w = w->Next) w->Error = error;
    }
    void SetDone() {
        Done.store(1, std::memory_order_release);
        Done.notify_all();
    }
    void WaitDone() {
        while (Done.load(std::memory_order_acquire) == 0) Done.wait(0, std::memory_order_acquire);
    }
};

void TWebTrips::Wait(TTripWaiter& waiter, const std::string& key) {
    if (TThread::IsMainThread()) {
        TGroup group;
        group.Add(waiter);
        const TBusyCallbacks busy = FBusy();
        if (busy.Start) busy.Start();
        Serve(group);
        if (busy.End) busy.End();
        return;
    }
    std::shared_ptr<TGroup> group;
    bool queue = false;
    {
        std::lock_guard lock(FLock);
        // A group whose trip has begun has left the list: a request never takes a copy made
        // before it came.
        if (!key.empty())
            for (const auto& waiting : FGroups)
                if (waiting->Key == key) group = waiting;
        if (!group) {
            group = std::make_shared<TGroup>();
            group->Key = key;
            FGroups.push_back(group);
        }
        group->Add(waiter);
        ++FWaiting;
        queue = !std::exchange(FQueued, true);
    }
    if (queue) TThread::Queue([this] { Run(); });
    group->WaitDone();
}

size_t TWebTrips::Waiting() const {
    std::lock_guard lock(FLock);
    return FWaiting;
}

void TWebTrips::Run() {
    std::vector<std::shared_ptr<TGroup>> groups;
    {
        std::lock_guard lock(FLock);
        groups.swap(FGroups);
        FWaiting = 0;
        FQueued = false;
    }
    const TBusyCallbacks callbacks = FBusy();
    std::exception_ptr busy;
    try {
        if (callbacks.Start) callbacks.Start();
    } catch (...) {
        busy = std::current_exception();
    }
    // Without a callback after the trip a group's builders start while the next is served.
    const bool wakeEach = busy || !callbacks.End;
    for (const auto& group : groups) {
        if (busy) {
            group->Fail(busy);
        } else {
            try {
                Serve(*group);
            } catch (...) {
                group->Fail(std::current_exception());
            }
        }
        if (wakeEach) group->SetDone();
    }
    if (wakeEach) return;
    try {
        callbacks.End();
    } catch (...) {
        for (const auto& group : groups) group->Fail(std::current_exception());
    }
    for (const auto& group : groups) group->SetDone();
}

void TWebTrips::Serve(TGroup& group) {
    std::vector<TTripWaiter*> served;
    for (TTripWaiter* w = group.First; w; w = w->Next) {
        if (!w->RequestStep) {
            try {
                (*w->Step)();
            } catch (...) {
                w->Error = std::current_exception();
            }
            continue;
        }
        // The same user in the same session asks for the same thing: the same answer.
        const auto alike = std::find_if(served.begin(), served.end(), [&](const TTripWaiter* other) {
            return other->User == w->User && other->Session == w->Session;
        });
        if (alike != served.end()) {
            w->Answer = (*alike)->Answer;
            continue;
        }
        w->Answer = std::make_shared<TTripAnswer>();
        TTripAnswer& answer = *w->Answer;
        answer.Shared = !group.Key.empty();
        try {
            (*w->RequestStep)(answer);
        } catch (...) {
            answer.Error = std::current_exception();
        }
        if (answer.Shared) served.push_back(w);
    }
}

}  // namespace varno
