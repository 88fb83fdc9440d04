#include "notifications/NotificationDeliveryUnit.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"
#include "model/JournalDeviceWritersUnit.h"

namespace varno {

std::unique_ptr<TNotificationDeliveries> GNotificationDeliveries;

void RegisterNotificationDeliveryStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings(
            {{&_RSNotificationQueueDropped, "the sending queue was full, messages not sent: %d"}});
    });
}

namespace {

std::mutex& ClientsLock() {
    static std::mutex lock;
    return lock;
}

std::vector<TNotificationClientHooks>& Clients() {
    static std::vector<TNotificationClientHooks> clients;
    return clients;
}

std::vector<TNotificationClientHooks> RegisteredClients() {
    std::lock_guard lock(ClientsLock());
    return Clients();
}

}  // namespace

struct TNotificationDeliveries::TState {
    struct TItem {
        uint64_t Id = 0;
        std::function<void()> Deliver;
    };
    struct TQueue {
        std::deque<TItem> Waiting;
        size_t Workers = 0;
        // Deliveries dropped at the cap since the queue was last empty, and the first of them:
        // one row for them all when it empties, however long a client hangs.
        size_t Dropped = 0;
        TJournalNotificationData FirstDropped;
    };

    mutable std::mutex Lock;
    std::condition_variable Ended;
    std::condition_variable Work;
    std::map<const TDeliveryQueue*, TQueue> Queues;
    // Every delivery waiting or running, by id; an abandoned one is no longer here.
    std::map<uint64_t, TJournalNotificationData> Pending;
    uint64_t NextId = 0;
    // Cleared when WaitFor begins: nothing new is queued.
    bool Accepting = true;
    // Cleared when WaitFor ends: what ends later journals nothing.
    bool Journalling = true;
    // Set by the destruction: the workers end.
    bool Stopping = false;
    std::vector<std::thread> Threads;

    void RunWorker(const TDeliveryQueue* queue);
    // Under Lock: journals the queue's drops, if any, and starts counting afresh.
    void JournalDrops(TQueue& queue);
    // Under Lock: journals every delivery left as abandoned and forgets them.
    void Abandon();
};

void TNotificationDeliveries::TState::RunWorker(const TDeliveryQueue* kind) {
    std::unique_lock lock(Lock);
    TQueue& queue = Queues[kind];
    for (;;) {
        Work.wait(lock, [&] { return Stopping || !queue.Waiting.empty(); });
        if (queue.Waiting.empty()) return;
        TItem item = std::move(queue.Waiting.front());
        queue.Waiting.pop_front();
        if (queue.Waiting.empty()) JournalDrops(queue);
        lock.unlock();
        std::string error;
        bool failed = false;
        try {
            item.Deliver();
        } catch (...) {
            failed = true;
            error = CurrentExceptionText();
        }
        // What the delivery captured goes before the wait can end.
        item.Deliver = nullptr;
        lock.lock();
        const auto it = Pending.find(item.Id);
        // Abandoned deliveries were journalled already; the journal may be gone.
        if (it == Pending.end()) continue;
        if (failed && GJournal && Journalling) JournalNotificationException(*GJournal, it->second, error);
        Pending.erase(it);
        Ended.notify_all();
    }
}

void TNotificationDeliveries::TState::JournalDrops(TQueue& queue) {
    if (queue.Dropped == 0) return;
    if (GJournal && Journalling)
        JournalNotificationException(*GJournal, queue.FirstDropped,
                                     Format(_RSNotificationQueueDropped(), int64_t(queue.Dropped)));
    queue.Dropped = 0;
}

void TNotificationDeliveries::TState::Abandon() {
    for (const auto& [id, notification] : Pending)
        if (GJournal && Journalling) JournalNotificationAbandoned(*GJournal, notification);
    Pending.clear();
    for (auto& [kind, queue] : Queues) queue.Waiting.clear();
}

TNotificationDeliveries::TNotificationDeliveries() : FState(std::make_shared<TState>()) {
    RegisterNotificationDeliveryStrings();
}

TNotificationDeliveries::~TNotificationDeliveries() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(FState->Lock);
        FState->Accepting = false;
        FState->Journalling = false;
        FState->Stopping = true;
        FState->Abandon();
        threads.swap(FState->Threads);
    }
    FState->Work.notify_all();
    // A worker inside a delivery ends with it: the clients were told to stop.
    for (auto& thread : threads) thread.join();
}

void TNotificationDeliveries::Start(const TJournalNotificationData& notification, std::function<void()> deliver,
                                    const TDeliveryQueue& queueKind) {
    const TDeliveryQueue* kind = &queueKind;
    std::lock_guard lock(FState->Lock);
    if (!FState->Accepting) {
        if (GJournal) JournalNotificationAbandoned(*GJournal, notification);
        return;
    }
    TState::TQueue& queue = FState->Queues[kind];
    if (queue.Waiting.size() >= CBacklog) {
        // A client that hangs for days must not flood the journal: one row when it catches up.
        if (queue.Dropped++ == 0) queue.FirstDropped = notification;
        return;
    }
    const uint64_t id = ++FState->NextId;
    FState->Pending.emplace(id, notification);
    queue.Waiting.push_back({id, std::move(deliver)});
    try {
        for (; queue.Workers < kind->Workers; ++queue.Workers)
            FState->Threads.emplace_back([state = FState.get(), kind] {
                // Named, so that a look at the process tells the delivery workers apart.
                ::pthread_setname_np(::pthread_self(), "Delivery");
                state->RunWorker(kind);
            });
    } catch (...) {
        // No thread to be had: the workers there are will take it.
        if (queue.Workers == 0) {
            queue.Waiting.pop_back();
            FState->Pending.erase(id);
            throw;
        }
    }
    FState->Work.notify_all();
}

bool TNotificationDeliveries::WaitFor(int64_t timeoutMs) {
    std::unique_lock lock(FState->Lock);
    FState->Accepting = false;
    FState->Ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return FState->Pending.empty(); });
    const bool allEnded = FState->Pending.empty();
    for (auto& [kind, queue] : FState->Queues) FState->JournalDrops(queue);
    FState->Abandon();
    FState->Journalling = false;
    return allEnded;
}

size_t TNotificationDeliveries::RunningCount() const {
    std::lock_guard lock(FState->Lock);
    return FState->Pending.size();
}

size_t TNotificationDeliveries::WorkerCount() const {
    std::lock_guard lock(FState->Lock);
    return FState->Threads.size();
}

void StartNotificationDelivery(const TJournalNotificationData& notification, std::function<void()> deliver,
                               const TDeliveryQueue& queue) {
    if (GNotificationDeliveries) GNotificationDeliveries->Start(notification, std::move(deliver), queue);
    else if (GJournal)
        JournalNotificationAbandoned(*GJournal, notification);
}

void RegisterNotificationClient(const TNotificationClientHooks& client) {
    std::lock_guard lock(ClientsLock());
    for (const TNotificationClientHooks& known : Clients())
        if (known.Stop == client.Stop && known.Free == client.Free) return;
    Clients().push_back(client);
}

void FreeNotificationClients(int64_t timeoutMs) {
    const std::vector<TNotificationClientHooks> clients = RegisteredClients();
    // The message clients are told to stop first, so that the wait is short.
    for (const TNotificationClientHooks& client : clients)
        if (client.Stop) client.Stop();
    if (GNotificationDeliveries) GNotificationDeliveries->WaitFor(timeoutMs);
    // Joins the workers: an abandoned delivery ends inside its stopped client before anything it
    // may touch (the client, the language manager) goes.
    GNotificationDeliveries.reset();
    for (const TNotificationClientHooks& client : clients)
        if (client.Free) client.Free();
}

}  // namespace varno
