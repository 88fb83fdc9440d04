// Deliveries of the message kinds through one queue per messaging client, each with a bounded
// backlog and a fixed number of worker threads, and their end at shutdown: the clients are told
// to stop, running deliveries are waited for a bounded time, and a delivery still running or
// waiting then is journalled as abandoned. The workers are joined before the clients go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/LanguageManagerUnit.h"
#include "storage/JournalUnit.h"

namespace varno {

RESOURCESTRING(_RSNotificationQueueDropped, "очередь отправки была переполнена, не отправлено сообщений: %d");

void RegisterNotificationDeliveryStrings();

// The queue a delivery waits in: one per messaging client, so that a client that hangs (a modem
// that never answers) holds back only its own deliveries. Each kind declares the queue of its
// client beside its class; a queue is known by its address.
struct TDeliveryQueue {
    const char* Name;
    // Worker threads: a modem sends one message at a time; the network clients may overlap.
    size_t Workers;
};

// Deliveries of no client of their own.
inline const TDeliveryQueue COtherDeliveryQueue{"Other", 2};

// The messaging client a kind sends through, as the shutdown sees it: Stop aborts the transfers
// in flight; Free frees the client once every delivery has ended.
struct TNotificationClientHooks {
    void (*Stop)() = nullptr;
    void (*Free)() = nullptr;
};

// Adds a client to the ones FreeNotificationClients stops and frees; a client added again is
// kept once.
void RegisterNotificationClient(const TNotificationClientHooks& client);

class TNotificationDeliveries {
public:
    // Deliveries a queue holds waiting besides the running ones: a burst of alarms (a power cut
    // that trips every device at once) waits whole, while a client that hangs holds a bounded
    // amount. More are dropped: once the queue has emptied again (or at the stop) one row names
    // the first rule dropped and how many were.
    static constexpr size_t CBacklog = 10000;

    TNotificationDeliveries();
    // Forgets the deliveries still waiting or running, which journal nothing more, and waits
    // until the running ones have ended.
    ~TNotificationDeliveries();
    TNotificationDeliveries(const TNotificationDeliveries&) = delete;
    TNotificationDeliveries& operator=(const TNotificationDeliveries&) = delete;

    // Queues Deliver in Queue. Notification is what the worker journals, copied: an exception
    // that ends Deliver is journalled as the notification's error; a delivery that finds the
    // backlog full is dropped and counted. After WaitFor nothing more is queued: the delivery is
    // journalled as abandoned at once.
    void Start(const TJournalNotificationData& notification, std::function<void()> deliver,
               const TDeliveryQueue& queue = COtherDeliveryQueue);
    // Waits until every delivery has ended, for at most TimeoutMs. The drops not yet journalled
    // are; the deliveries still running or waiting are journalled as abandoned and journal
    // nothing afterwards. True when none was left.
    bool WaitFor(int64_t timeoutMs);
    // Deliveries waiting or running.
    size_t RunningCount() const;
    // Worker threads started so far; at most a few per queue.
    size_t WorkerCount() const;

private:
    struct TState;
    std::shared_ptr<TState> FState;
};

extern std::unique_ptr<TNotificationDeliveries> GNotificationDeliveries;

// Starts a delivery through GNotificationDeliveries; without it the program is stopping, and
// the delivery is journalled as abandoned.
void StartNotificationDelivery(const TJournalNotificationData& notification, std::function<void()> deliver,
                               const TDeliveryQueue& queue = COtherDeliveryQueue);

// Shutdown of the messaging clients, in both programs: each registered client is told to stop
// (transfers in flight are aborted), deliveries are waited for (at most TimeoutMs; the ones left
// are journalled as abandoned), the delivery workers are joined, then GNotificationDeliveries
// and the clients are freed.
void FreeNotificationClients(int64_t timeoutMs = 5000);

}  // namespace varno
