#include "core/ThreadUnit.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>

namespace varno {

// --- TEvent --------------------------------------------------------------------------------

void TEvent::SetEvent() {
    {
        std::lock_guard lock(FLock);
        FSignalled = true;
    }
    FCondition.notify_all();
}

void TEvent::ResetEvent() {
    std::lock_guard lock(FLock);
    FSignalled = false;
}

bool TEvent::WaitFor(int64_t timeoutMs) {
    std::unique_lock lock(FLock);
    bool ok;
    if (timeoutMs < 0) {
        FCondition.wait(lock, [this] { return FSignalled; });
        ok = true;
    } else {
        ok = FCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return FSignalled; });
    }
    if (ok && !FManualReset) FSignalled = false;
    return ok;
}

// --- Main-thread queue ---------------------------------------------------------------------

namespace {

// Each waiting caller sleeps on its own item: with thousands of polling threads, one shared
// signal per finished call would wake every one of them each time. The item's word is a plain
// futex: the standard atomic wait spins and yields first, and shares its sleeping places between
// items, so a finished call could wake callers of other items for nothing.
struct TSyncItem {
    enum : uint32_t { CPending, CSleeping, CDone };
    std::function<void()> Method;
    bool Waited = false;
    std::atomic<uint32_t> State{CPending};
    std::exception_ptr Error;

    void WaitDone() {
        uint32_t state = CPending;
        if (!State.compare_exchange_strong(state, CSleeping, std::memory_order_acquire)) return;
        do {
            syscall(SYS_futex, &State, FUTEX_WAIT_PRIVATE, CSleeping, nullptr, nullptr, 0);
        } while (State.load(std::memory_order_acquire) != CDone);
    }
    // The caller keeps the item alive through the wake.
    void SetDone() {
        if (State.exchange(CDone, std::memory_order_release) == CSleeping)
            syscall(SYS_futex, &State, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
};

struct TSyncQueue {
    std::mutex Lock;
    std::condition_variable Added;
    std::deque<std::shared_ptr<TSyncItem>> Items;
};

TSyncQueue& SyncQueue() {
    static TSyncQueue queue;
    return queue;
}

std::mutex GWakeUpLock;
std::shared_ptr<const std::function<void()>> GWakeUp;

void WakeMainThread() {
    std::shared_ptr<const std::function<void()>> wakeUp;
    {
        std::lock_guard lock(GWakeUpLock);
        wakeUp = GWakeUp;
    }
    if (wakeUp) (*wakeUp)();
}

void Post(std::shared_ptr<TSyncItem> item) {
    auto& q = SyncQueue();
    {
        std::lock_guard lock(q.Lock);
        q.Items.push_back(std::move(item));
    }
    // Outside the lock: the woken main thread would wait for it at once. With nobody waiting the
    // notify stays in user space.
    q.Added.notify_all();
    WakeMainThread();
}

// Static initialisation runs in the program's main thread. Every Synchronize asks for it, from
// every polling thread: no lock.
std::atomic<std::thread::id> GMainThreadId{std::this_thread::get_id()};

}  // namespace

void TThread::SetMainThread() {
    GMainThreadId.store(std::this_thread::get_id());
}

bool TThread::IsMainThread() {
    return std::this_thread::get_id() == GMainThreadId.load();
}

void TThread::Synchronize(const std::function<void()>& method) {
    if (IsMainThread()) {
        method();
        return;
    }
    auto item = std::make_shared<TSyncItem>();
    item->Method = method;
    item->Waited = true;
    Post(item);
    item->WaitDone();
    if (item->Error) std::rethrow_exception(item->Error);
}

void TThread::Queue(std::function<void()> method) {
    auto item = std::make_shared<TSyncItem>();
    item->Method = std::move(method);
    Post(std::move(item));
}

void TThread::SetMainThreadWakeUp(std::function<void()> wakeUp) {
    auto shared = wakeUp ? std::make_shared<const std::function<void()>>(std::move(wakeUp)) : nullptr;
    std::lock_guard lock(GWakeUpLock);
    GWakeUp = std::move(shared);
}

bool TThread::CheckSynchronize(int timeoutMs) {
    auto& q = SyncQueue();
    // The calls taken from the queue and not yet run. A call may itself wait in a nested
    // CheckSynchronize (a device lock held by a polling thread that waits for a later call of the
    // same batch): the nested one runs the rest of the batch, so that wait always ends.
    thread_local std::deque<std::shared_ptr<TSyncItem>> taken;
    {
        std::unique_lock lock(q.Lock);
        if (q.Items.empty() && taken.empty() && timeoutMs > 0)
            q.Added.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !q.Items.empty(); });
        if (taken.empty()) taken.swap(q.Items);
        else {
            taken.insert(taken.end(), std::make_move_iterator(q.Items.begin()), std::make_move_iterator(q.Items.end()));
            q.Items.clear();
        }
    }
    const bool any = !taken.empty();
    while (!taken.empty()) {
        std::shared_ptr<TSyncItem> item = std::move(taken.front());
        taken.pop_front();
        try {
            item->Method();
        } catch (...) {
            if (item->Waited) item->Error = std::current_exception();
            // A queued call nobody waits for has no one to tell; it must not stop the loop.
        }
        if (item->Waited) item->SetDone();
    }
    return any;
}

// --- TThread -------------------------------------------------------------------------------

TThread::TThread(std::string name) : FName(std::move(name)) {}

TThread::~TThread() {
    if (FStarted && !FFreeOnTerminate) {
        Terminate();
        WaitFor();
    }
    if (FThread.joinable()) {
        if (FThread.get_id() == std::this_thread::get_id()) FThread.detach();
        else FThread.join();
    }
}

void TThread::Start() {
    if (FStarted) return;
    FStarted = true;
    const bool selfDelete = FFreeOnTerminate;
    std::thread thread([this] { Run(); });
    // A self-deleting thread may be gone before this line; never touch it after detaching.
    if (selfDelete) thread.detach();
    else FThread = std::move(thread);
}

void TThread::Terminate() {
    {
        std::lock_guard lock(FWaitLock);
        FTerminated.store(true);
    }
    FWaitCondition.notify_all();
    TerminatedSet();
}

bool TThread::WaitUnlessTerminated(int64_t ms) {
    std::unique_lock lock(FWaitLock);
    return FWaitCondition.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Terminated(); });
}

void TThread::Run() {
    if (!FName.empty()) {
        // The kernel keeps at most 15 characters of a thread's name.
        pthread_setname_np(pthread_self(), FName.substr(0, 15).c_str());
    }
    try {
        Execute();
    } catch (...) {
        FFatalException = std::current_exception();
    }
    if (OnTerminate) {
        try {
            Synchronize([this] { OnTerminate(*this); });
        } catch (...) {
        }
    }
    bool selfDelete = false;
    {
        // Read with the finish under one lock: Abandon either sees the thread finished and
        // frees it, or this thread sees the flag and frees itself.
        std::lock_guard lock(FWaitLock);
        FFinished.store(true);
        selfDelete = FFreeOnTerminate;
    }
    FWaitCondition.notify_all();
    if (selfDelete) delete this;
}

void TThread::Abandon() {
    // Termination first: until the flag is set the thread cannot free itself under this call.
    Terminate();
    bool freeNow = false;
    {
        std::lock_guard lock(FWaitLock);
        if (!FStarted || FFinished.load()) freeNow = true;
        else FFreeOnTerminate = true;
    }
    if (freeNow) delete this;
}

void TThread::WaitFor() {
    if (!FStarted || FJoined) return;
    if (IsMainThread()) {
        while (!Finished()) CheckSynchronize(5);
    } else {
        std::unique_lock lock(FWaitLock);
        FWaitCondition.wait(lock, [this] { return Finished(); });
    }
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
    FJoined = true;
}

std::string TThread::FatalExceptionMessage() const {
    if (!FFatalException) return {};
    try {
        std::rethrow_exception(FFatalException);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown exception";
    }
}

namespace {
class TAnonymousThread : public TThread {
public:
    TAnonymousThread(std::function<void()> method, std::string name)
        : TThread(std::move(name)), FMethod(std::move(method)) {}

protected:
    void Execute() override { FMethod(); }

private:
    std::function<void()> FMethod;
};
}  // namespace

void TThread::CreateAnonymousThread(std::function<void()> method, std::function<void(TThread&)> onTerminate,
                                    std::string name) {
    auto* thread = new TAnonymousThread(std::move(method), std::move(name));
    thread->OnTerminate = std::move(onTerminate);
    thread->FFreeOnTerminate = true;
    thread->Start();
}

// Clients wait better than instruments. A thread cannot take its priority back without
// privileges, and it stays a connection thread. Never above the thread's own priority: a service
// started at a lower priority would otherwise let its clients pass its polling.
void YieldToPolling() {
    static constexpr int CConnectionNice = 10;
    static constexpr int CLowestNice = 19;
    static thread_local bool lowered = false;
    if (lowered) return;
    lowered = true;
    const id_t self = id_t(::gettid());
    errno = 0;
    const int own = ::getpriority(PRIO_PROCESS, self);
    if (own == -1 && errno != 0) return;
    ::setpriority(PRIO_PROCESS, self, std::min(CLowestNice, own + CConnectionNice));
}

}  // namespace varno
