// The Telegram kind of notification: the message text to every chat of the rule's Telegram lists.
#pragma once

#include "notifications/MessengerNotificationUnit.h"

namespace varno {

void RegisterTelegramNotificationStrings();

class TTelegramNotification : public TChatNotification {
public:
    using TChatNotification::TChatNotification;
    static TGUID ClassIdentifier() { return CTelegramNotificationIdentifier; }
    TGUID Identifier() const override { return ClassIdentifier(); }

protected:
    bool AppendChats(const TGUID& guid, std::vector<TMessengerChat>& chats) const override;
    TSend Sender() const override;
    TDeliveryQueue Queue() const override { return TDeliveryQueue::Telegram; }
};

}  // namespace varno
