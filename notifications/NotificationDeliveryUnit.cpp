#include "notifications/NotificationDeliveryUnit.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "core/StringsUnit.h"
#include "notifications/clients/GSMClientUnit.h"
#include "notifications/clients/SMTPClientUnit.h"
#include "notifications/clients/SoundClientUnit.h"
#include "notifications/clients/TelegramClientUnit.h"
#include "notifications/clients/ViberClientUnit.h"

namespace varno {

std::unique_ptr<TNotificationDeliveries> GNotificationDeliveries;

// Shared with every delivery thread, so that it outlives the owner for threads that were
// abandoned.
struct TNotificationDeliveries::TState {
    mutable std::mutex Lock;
    std::condition_variable Ended;
    std::map<uint64_t, TJournalNotificationData> Running;
    uint64_t NextId = 0;
    // Cleared when WaitFor begins: nothing new starts.
    bool Accepting = true;
    // Cleared when WaitFor ends: the journal may be gone soon, so threads that end later
    // journal nothing.
    bool Journalling = true;
};

namespace {

std::string CurrentExceptionText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown exception";
    }
}

}  // namespace

TNotificationDeliveries::TNotificationDeliveries() : FState(std::make_shared<TState>()) {}

TNotificationDeliveries::~TNotificationDeliveries() {
    std::lock_guard lock(FState->Lock);
    FState->Accepting = false;
    FState->Journalling = false;
}

void TNotificationDeliveries::Start(const TJournalNotificationData& notification, std::function<void()> deliver) {
    uint64_t id = 0;
    {
        std::lock_guard lock(FState->Lock);
        if (!FState->Accepting) {
            if (GJournal) GJournal->JournalNotificationAbandoned(notification);
            return;
        }
        id = ++FState->NextId;
        FState->Running.emplace(id, notification);
    }
    auto state = FState;
    try {
        std::thread([state, id, deliver = std::move(deliver)] {
            std::string error;
            bool failed = false;
            try {
                deliver();
            } catch (...) {
                failed = true;
                error = CurrentExceptionText();
            }
            std::lock_guard lock(state->Lock);
            auto it = state->Running.find(id);
            // Abandoned deliveries were journalled already; the journal may be gone.
            if (it == state->Running.end()) return;
            if (failed && GJournal && state->Journalling) GJournal->JournalNotificationException(it->second, error);
            state->Running.erase(it);
            state->Ended.notify_all();
        }).detach();
    } catch (...) {
        std::lock_guard lock(FState->Lock);
        FState->Running.erase(id);
        throw;
    }
}

bool TNotificationDeliveries::WaitFor(int64_t timeoutMs) {
    std::unique_lock lock(FState->Lock);
    FState->Accepting = false;
    FState->Ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return FState->Running.empty(); });
    const bool allEnded = FState->Running.empty();
    for (const auto& [id, notification] : FState->Running)
        if (GJournal) GJournal->JournalNotificationAbandoned(notification);
    FState->Running.clear();
    FState->Journalling = false;
    return allEnded;
}

size_t TNotificationDeliveries::RunningCount() const {
    std::lock_guard lock(FState->Lock);
    return FState->Running.size();
}

void StartNotificationDelivery(const TJournalNotificationData& notification, std::function<void()> deliver) {
    if (GNotificationDeliveries) GNotificationDeliveries->Start(notification, std::move(deliver));
    else if (GJournal) GJournal->JournalNotificationAbandoned(notification);
}

void FreeNotificationClients(int64_t timeoutMs) {
    // The message clients are told to stop first, so that the wait is short.
    if (GSMTPClient) GSMTPClient->AbortTransfers();
    if (GTelegramClient) GTelegramClient->AbortTransfers();
    if (GViberClient) GViberClient->AbortTransfers();
    // Ends every modem wait within one 50 ms step.
    if (GGSMClient) GGSMClient->Terminate();
    const bool allEnded = !GNotificationDeliveries || GNotificationDeliveries->WaitFor(timeoutMs);
    GNotificationDeliveries.reset();
    // No delivery thread plays sounds.
    GSoundClient.reset();
    // A message client is freed only when all deliveries ended: an abandoned one may still be in
    // it, and the process is about to end anyway.
    const auto free = [allEnded](auto& client) {
        if (allEnded) client.reset();
        else static_cast<void>(client.release());
    };
    free(GSMTPClient);
    free(GTelegramClient);
    free(GViberClient);
    free(GGSMClient);
}

}  // namespace varno
