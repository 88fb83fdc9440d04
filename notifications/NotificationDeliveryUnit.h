// Deliveries of the message kinds on short-lived threads of their own, and their end at
// shutdown: the clients are told to stop, running deliveries are waited for a bounded time, and
// a delivery still running then is journalled as abandoned.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "storage/JournalUnit.h"

namespace varno {

class TNotificationDeliveries {
public:
    TNotificationDeliveries();
    // Forgets the deliveries still running; they journal nothing more.
    ~TNotificationDeliveries();
    TNotificationDeliveries(const TNotificationDeliveries&) = delete;
    TNotificationDeliveries& operator=(const TNotificationDeliveries&) = delete;

    // Runs Deliver on a thread of its own. Notification is what the thread journals, copied:
    // an exception that ends Deliver is journalled as the notification's error. After WaitFor
    // nothing more is started: the delivery is journalled as abandoned at once.
    void Start(const TJournalNotificationData& notification, std::function<void()> deliver);
    // Waits until every delivery has ended, for at most TimeoutMs. The ones still running are
    // journalled as abandoned and journal nothing afterwards. True when none was left.
    bool WaitFor(int64_t timeoutMs);
    size_t RunningCount() const;

private:
    struct TState;
    std::shared_ptr<TState> FState;
};

extern std::unique_ptr<TNotificationDeliveries> GNotificationDeliveries;

// Starts a delivery through GNotificationDeliveries; without it the program is stopping, and
// the delivery is journalled as abandoned.
void StartNotificationDelivery(const TJournalNotificationData& notification, std::function<void()> deliver);

// Shutdown of the messaging clients, in both programs: each client is told to stop (transfers
// in flight are aborted), deliveries are waited for (at most TimeoutMs), then the clients and
// GNotificationDeliveries are freed. A client that an abandoned delivery may still be using is
// left alive rather than freed under it; the process is about to end.
void FreeNotificationClients(int64_t timeoutMs = 5000);

}  // namespace varno
