// The Telegram kind of notification: the message text to every chat of the rule's Telegram lists.
#pragma once

#include "notifications/MessengerNotificationUnit.h"
#include "notifications/clients/TelegramClientUnit.h"

namespace varno {

inline const TGUID CTelegramNotificationIdentifier = StringToGUID("{D0D3AEFD-BE92-428B-9613-ED07A246D25E}");
// Several requests at once, so that a burst of alarms is not held behind each round trip.
inline const TDeliveryQueue CTelegramDeliveryQueue{"Telegram", 8};

void RegisterTelegramNotificationStrings();

class TTelegramNotification
    : public TClientChatNotification<TTelegramClient, GTelegramClient, &TTelegramClient::FindTelegramRecipients,
                                     CTelegramDeliveryQueue, CTelegramNotificationIdentifier> {
public:
    using TClientChatNotification::TClientChatNotification;
};

}  // namespace varno
