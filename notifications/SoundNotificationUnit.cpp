#include "notifications/SoundNotificationUnit.h"

#include "model/JournalDeviceWritersUnit.h"
#include "notifications/NotificationDeliveryUnit.h"
#include "storage/JournalUnit.h"
#include "notifications/clients/SoundClientUnit.h"

namespace varno {

void TSoundNotification::Notify(TNotificationType type) {
    if (type == TNotificationType::Test) {
        if (GSoundClient) GSoundClient->PlaySound();
        return;
    }
    if (GJournal) JournalNotificationQueued(*GJournal, Owner(), this);
    // The player may take its whole time-out: it runs in the sound queue, not under the lock of
    // the device whose poll raised it.
    StartNotificationDelivery(JournalData(), [] {
        // The client is freed only after every delivery has ended.
        if (GSoundClient) GSoundClient->PlaySound();
    }, CSoundDeliveryQueue);
}

}  // namespace varno
