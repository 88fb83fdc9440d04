/*
 * Turns a notification into one mail to all addresses of the rule's lists. Notify gathers the
 * addresses, message lines and subject on the calling thread, then either sends directly for a
 * test or hands a self-contained closure to the delivery queue. HasRecipients uses the same
 * address collection, so its answer follows the same lookup as a send.
 */
#include "notifications/EmailNotificationUnit.h"

#include <mutex>

#include "model/JournalDeviceWritersUnit.h"
#include "notifications/NotificationDeliveryUnit.h"
#include "notifications/NotificationMessageUnit.h"
#include "notifications/clients/SMTPClientUnit.h"
#include "storage/JournalUnit.h"

namespace varno {

void RegisterEmailNotificationStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSEmailSubject, "Notification from Varno Scopia"},
            {&_RSTestEmailSubject, "Test notification from Varno Scopia"},
        });
    });
}

std::vector<std::string> TEmailNotification::CollectEmails() const {
    std::vector<std::string> emails;
    CollectRecipients([&](const TGUID& guid) {
        // Without a client (a program that has none) no list exists.
        if (!GSMTPClient) return false;
        // Held until the addresses are copied, because list points into data owned by the client.
        auto lock = GSMTPClient->Lock();
        const TEmailRecipients* list = GSMTPClient->FindEmailRecipients(guid);
        if (list) emails.insert(emails.end(), list->Emails.begin(), list->Emails.end());
        return list != nullptr;
    });
    return emails;
}

bool TEmailNotification::HasRecipients() const {
    return !CollectEmails().empty();
}

void TEmailNotification::Notify(TNotificationType type) {
    std::vector<std::string> emails = CollectEmails();
    std::vector<std::string> body = NotificationMessageLines(*this, type);
    // Taken as a string now, so a queued mail keeps the subject it was composed with.
    std::string subject = type == TNotificationType::Test ? _RSTestEmailSubject() : _RSEmailSubject();
    if (emails.empty()) return;
    if (type == TNotificationType::Test) {
        if (GSMTPClient) GSMTPClient->SendEmail(emails, subject, body);
        return;
    }
    const TJournalNotificationData data = JournalData();
    // The closure holds copies and no pointer to the rule, which may be gone when a worker runs
    // it. Queues are told apart by the address of the TDeliveryQueue, so the shared constant must
    // be passed, not a copy.
    StartNotificationDelivery(
        data,
        [data, emails = std::move(emails), subject = std::move(subject), body = std::move(body)] {
            if (GJournal) JournalNotificationQueued(*GJournal, data);
            // The client is freed only after every delivery has ended.
            if (GSMTPClient) GSMTPClient->SendEmail(emails, subject, body);
        },
        CEmailDeliveryQueue);
}

}  // namespace varno
