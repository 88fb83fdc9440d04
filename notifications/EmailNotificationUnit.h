// The e-mail kind of notification: mails the message text to the addresses of the rule's e-mail
// recipient lists, on a delivery thread of its own (a test at once, raising to its caller).
#pragma once

#include <string>
#include <vector>

#include "notifications/NotificationDeliveryUnit.h"
#include "notifications/NotificationUnit.h"

namespace varno {

inline const TGUID CEmailNotificationIdentifier = StringToGUID("{3EA04BDC-E12A-4991-A83E-9F4B2DE04082}");
// A burst of alarms goes out through a few connections at once: a server that takes 50 ms a
// mail still sees a thousand alarms off within seconds.
inline const TDeliveryQueue CEmailDeliveryQueue{"Email", 8};

RESOURCESTRING(_RSEmailSubject, "Оповещение от Varno Scopia");
RESOURCESTRING(_RSTestEmailSubject, "Проверочное оповещение от Varno Scopia");

void RegisterEmailNotificationStrings();

class TEmailNotification : public TNotificationKind<TRecipientsListsNotification, CEmailNotificationIdentifier> {
public:
    using TNotificationKind::TNotificationKind;

    // Composes the mail now; a disturbance or reassurance is sent by a delivery thread that
    // journals it as executed, then any failure. A test is sent at once and raises.
    void Notify(TNotificationType type) override;
    // Whether the lists yield an address; journals the same warnings as a send.
    bool HasRecipients() const override;

    // The addresses of the rule's lists in order, duplicates kept, copied under the client's
    // lock. Missing lists and a rule without lists are journalled as warnings.
    std::vector<std::string> CollectEmails() const;
};

}  // namespace varno
