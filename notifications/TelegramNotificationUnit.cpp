/*
 * Forwards the registration of Telegram notification strings to the Telegram client's.
 */
#include "notifications/TelegramNotificationUnit.h"

namespace varno {

void RegisterTelegramNotificationStrings() {
    RegisterTelegramClientStrings();
}

}  // namespace varno
