// The sound kind of notification: plays the notification sound through GSoundClient, in the
// deliveries' sound queue for real notifications (never under the polling thread's device lock)
// and in the calling thread for a test.
#pragma once

#include "notifications/NotificationDeliveryUnit.h"
#include "notifications/NotificationUnit.h"

namespace varno {

inline const TGUID CSoundNotificationIdentifier = StringToGUID("{EE696296-5905-4C52-A29D-27C75A054DA0}");
// One player at a time.
inline const TDeliveryQueue CSoundDeliveryQueue{"Sound", 1};

class TSoundNotification : public TNotificationKind<TNotification, CSoundNotificationIdentifier> {
public:
    using TNotificationKind::TNotificationKind;
    // Disturbances and reassurances are journalled first and queued; a test plays the same sound
    // and returns when it has ended.
    void Notify(TNotificationType type) override;
};

}  // namespace varno
