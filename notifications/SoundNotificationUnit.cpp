#include "notifications/SoundNotificationUnit.h"

#include <mutex>

#include "storage/JournalUnit.h"
#include "notifications/clients/SoundClientUnit.h"

namespace varno {

void TSoundNotification::Notify(TNotificationType type) {
    if (type != TNotificationType::Test && GJournal) GJournal->JournalNotificationQueued(Owner(), this);
    if (GSoundClient) GSoundClient->PlaySound();
}

void RegisterSoundNotificationClass() {
    static std::once_flag once;
    std::call_once(once, [] { RegisterNotificationKind<TSoundNotification>("TSoundNotification"); });
}

}  // namespace varno
