// The sound kind of notification: plays the notification sound through GSoundClient in the
// calling thread (the polling thread for real notifications).
#pragma once

#include "notifications/NotificationUnit.h"

namespace varno {

class TSoundNotification : public TNotification {
public:
    using TNotification::TNotification;
    static TGUID ClassIdentifier() { return CSoundNotificationIdentifier; }
    TGUID Identifier() const override { return ClassIdentifier(); }
    // Disturbances and reassurances are journalled first; every type, the test included,
    // plays the same sound and returns when it has ended.
    void Notify(TNotificationType type) override;
};

void RegisterSoundNotificationClass();

}  // namespace varno
