/*
 * Sends a notification's text to messenger chats, leaving list lookup, sending function and queue
 * to the derived kind. Notify collects the chats and composes one text for them all, then sends in
 * place for a test or queues a closure for a delivery thread.
 */
#include "notifications/MessengerNotificationUnit.h"

#include "model/JournalDeviceWritersUnit.h"
#include "notifications/NotificationDeliveryUnit.h"
#include "notifications/NotificationMessageUnit.h"
#include "storage/JournalUnit.h"

namespace varno {

std::vector<TMessengerChat> TChatNotification::CollectChats() const {
    std::vector<TMessengerChat> chats;
    // The returned flag tells CollectRecipients whether the list was found, while the chats
    // themselves gather in the captured vector.
    CollectRecipients([&](const TGUID& guid) { return AppendChats(guid, chats); });
    return chats;
}

bool TChatNotification::HasRecipients() const {
    return !CollectChats().empty();
}

std::string TChatNotification::MessageText(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

void TChatNotification::Notify(TNotificationType type) {
    std::vector<TMessengerChat> chats = CollectChats();
    if (chats.empty()) return;
    std::string text = MessageText(NotificationMessageLines(*this, type));
    // A plain function pointer, fetched while the rule exists, spares the closure a call through
    // this later.
    const TSend send = Sender();
    if (type == TNotificationType::Test) {
        // An exception here ends the loop, so the chats after the failing one get no test message.
        for (const auto& chat : chats) send(chat.ChatID, text);
        return;
    }
    const TJournalNotificationData data = JournalData();
    StartNotificationDelivery(
        data,
        [data, send, chats = std::move(chats), text = std::move(text)] {
            if (GJournal) JournalNotificationQueued(*GJournal, data);
            // The first failure leaves this procedure: the delivery owner journals it.
            for (const auto& chat : chats) send(chat.ChatID, text);
        },
        Queue());
}

}  // namespace varno
