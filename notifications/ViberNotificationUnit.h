// The Viber kind of notification: the message text to every chat of the rule's Viber lists.
#pragma once

#include "notifications/MessengerNotificationUnit.h"

namespace varno {

void RegisterViberNotificationStrings();

class TViberNotification : public TChatNotification {
public:
    using TChatNotification::TChatNotification;
    static TGUID ClassIdentifier() { return CViberNotificationIdentifier; }
    TGUID Identifier() const override { return ClassIdentifier(); }

protected:
    bool AppendChats(const TGUID& guid, std::vector<TMessengerChat>& chats) const override;
    TSend Sender() const override;
    TDeliveryQueue Queue() const override { return TDeliveryQueue::Viber; }
};

}  // namespace varno
