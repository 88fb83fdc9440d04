// The Telegram kind of notification: the message text to every chat of the rule's Telegram lists.
#pragma once

#include "notifications/MessengerNotificationUnit.h"
#include "notifications/clients/TelegramClientUnit.h"

namespace varno {

void RegisterTelegramNotificationStrings();

class TTelegramNotification
    : public TClientChatNotification<TTelegramClient, GTelegramClient, &TTelegramClient::FindTelegramRecipients,
                                     TDeliveryQueue::Telegram, CTelegramNotificationIdentifier> {
public:
    using TClientChatNotification::TClientChatNotification;
};

}  // namespace varno
