// The Viber kind of notification: the message text to every chat of the rule's Viber lists.
#pragma once

#include "notifications/MessengerNotificationUnit.h"
#include "notifications/clients/ViberClientUnit.h"

namespace varno {

inline const TGUID CViberNotificationIdentifier = StringToGUID("{A570222F-F12F-45AD-AC43-58A1B6B2946B}");
// Several requests at once, so that a burst of alarms is not held behind each round trip.
inline const TDeliveryQueue CViberDeliveryQueue{"Viber", 8};

void RegisterViberNotificationStrings();

class TViberNotification
    : public TClientChatNotification<TViberClient, GViberClient, &TViberClient::FindViberRecipients,
                                     CViberDeliveryQueue, CViberNotificationIdentifier> {
public:
    using TClientChatNotification::TClientChatNotification;
};

}  // namespace varno
