// The Viber kind of notification: the message text to every chat of the rule's Viber lists.
#pragma once

#include "notifications/MessengerNotificationUnit.h"
#include "notifications/clients/ViberClientUnit.h"

namespace varno {

void RegisterViberNotificationStrings();

class TViberNotification
    : public TClientChatNotification<TViberClient, GViberClient, &TViberClient::FindViberRecipients,
                                     TDeliveryQueue::Viber, CViberNotificationIdentifier> {
public:
    using TClientChatNotification::TClientChatNotification;
};

}  // namespace varno
