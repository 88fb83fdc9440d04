// The Telegram and Viber kinds of notification: the message text, one message per chat of the
// rule's lists, on a delivery thread of its own (a test at once, raising to its caller).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "notifications/NotificationDeliveryUnit.h"
#include "notifications/NotificationUnit.h"
#include "notifications/clients/RecipientsUnit.h"

namespace varno {

class TChatNotification : public TRecipientsListsNotification {
public:
    using TRecipientsListsNotification::TRecipientsListsNotification;

    // Composes the text now; a disturbance or reassurance is sent by a delivery thread that
    // journals it as executed, then sends chat by chat and journals the first failure, which
    // ends the delivery. A test is sent at once and raises.
    void Notify(TNotificationType type) override;
    // Whether the lists yield a chat; journals the same warnings as a send.
    bool HasRecipients() const override;

    // The chats of the rule's lists in order, duplicates kept, copied under the client's lock.
    std::vector<TMessengerChat> CollectChats() const;

    // The message lines, each followed by a line feed.
    static std::string MessageText(const std::vector<std::string>& lines);

protected:
    // Appends the chats of the list with this GUID, under the client's lock; false when the
    // client or the list is missing.
    virtual bool AppendChats(const TGUID& guid, std::vector<TMessengerChat>& chats) const = 0;
    // Sends through the kind's global client (never through the rule, which may be gone).
    using TSend = void (*)(const std::string& chatID, const std::string& text);
    virtual TSend Sender() const = 0;
    // The queue of the kind's client.
    virtual const TDeliveryQueue& Queue() const = 0;
};

// A chat kind over its client, a global that a program may lack: the client looks the rule's
// lists up with Find and sends in the kind's queue.
template <class TClient, std::unique_ptr<TClient>& GClient, auto Find, const TDeliveryQueue& KQueue,
          const TGUID& KIdentifier>
class TClientChatNotification : public TNotificationKind<TChatNotification, KIdentifier> {
public:
    using TNotificationKind<TChatNotification, KIdentifier>::TNotificationKind;

protected:
    bool AppendChats(const TGUID& guid, std::vector<TMessengerChat>& chats) const override {
        // Without a client (the service creates no Viber client) no list exists.
        if (!GClient) return false;
        auto lock = GClient->Lock();
        const auto* list = (GClient.get()->*Find)(guid);
        if (list) chats.insert(chats.end(), list->Chats.begin(), list->Chats.end());
        return list != nullptr;
    }
    TChatNotification::TSend Sender() const override {
        // The client is freed only after every delivery has ended.
        return [](const std::string& chatID, const std::string& text) {
            if (GClient) GClient->SendMessage(chatID, text);
        };
    }
    const TDeliveryQueue& Queue() const override { return KQueue; }
};

}  // namespace varno
