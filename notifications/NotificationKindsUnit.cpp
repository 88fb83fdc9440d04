/*
 * Ties six notification kinds to their journal text, English strings and shutdown callbacks, all
 * in one guarded pass. The English journal texts go in first; then each AddNotificationKind call
 * runs the row's string registration, registers the class and passes on the client hooks if the
 * row has any. The hooks capture nothing and read the global client pointers when they run, so a
 * client may be created or replaced after registration.
 */
#include "notifications/NotificationKindsUnit.h"

#include <mutex>

#include "notifications/CommandLineNotificationUnit.h"
#include "notifications/EmailNotificationUnit.h"
#include "notifications/SMSNotificationUnit.h"
#include "notifications/SoundNotificationUnit.h"
#include "notifications/TelegramNotificationUnit.h"
#include "notifications/ViberNotificationUnit.h"
#include "notifications/clients/GSMClientUnit.h"
#include "notifications/clients/SMTPClientUnit.h"
#include "notifications/clients/SoundClientUnit.h"
#include "notifications/clients/TelegramClientUnit.h"
#include "notifications/clients/ViberClientUnit.h"

namespace varno {

void RegisterNotificationKinds() {
    static std::once_flag once;
    // A concurrent second call waits here until the first pass has finished, then returns without
    // repeating it.
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSEventSoundNotificationQueued, "Sound notification \"%s\" of device \"%s\" {%s} executed"},
            {&_RSEventEmailNotificationQueued, "Email notification \"%s\" of device \"%s\" {%s} executed"},
            {&_RSEventSMSNotificationQueued, "SMS notification \"%s\" of device \"%s\" {%s} executed"},
            {&_RSEventTelegramNotificationQueued,
             "Telegram notification \"%s\" of device \"%s\" {%s} executed"},
            {&_RSEventViberNotificationQueued, "Viber notification \"%s\" of device \"%s\" {%s} executed"},
            {&_RSEventCommandLineNotificationQueued,
             "Commandline notification \"%s\" of device \"%s\" {%s} executed"},
        });
        // Stop leaves the client object in place because running deliveries may still be using it;
        // Free destroys it once they have ended. The null check lets Stop run when the client does
        // not exist.
        AddNotificationKind<TSoundNotification>(
            {"TSoundNotification", &_RSEventSoundNotificationQueued, nullptr,
             {[] { if (GSoundClient) GSoundClient->AbortPlayers(); }, [] { GSoundClient.reset(); }}});
        // A row has a single strings pointer, so a lambda joins the kind's texts and its client's.
        AddNotificationKind<TEmailNotification>(
            {"TEmailNotification", &_RSEventEmailNotificationQueued,
             [] {
                 RegisterEmailNotificationStrings();
                 RegisterSMTPClientStrings();
             },
             {[] { if (GSMTPClient) GSMTPClient->AbortTransfers(); }, [] { GSMTPClient.reset(); }}});
        AddNotificationKind<TSMSNotification>(
            {"TSMSNotification", &_RSEventSMSNotificationQueued,
             [] {
                 RegisterSMSNotificationStrings();
                 RegisterGSMClientStrings();
             },
             // Ends every modem wait within one 50 ms step.
             {[] { if (GGSMClient) GGSMClient->Terminate(); }, [] { GGSMClient.reset(); }}});
        AddNotificationKind<TTelegramNotification>(
            {"TTelegramNotification", &_RSEventTelegramNotificationQueued, RegisterTelegramNotificationStrings,
             {[] { if (GTelegramClient) GTelegramClient->AbortTransfers(); }, [] { GTelegramClient.reset(); }}});
        AddNotificationKind<TViberNotification>(
            {"TViberNotification", &_RSEventViberNotificationQueued, RegisterViberNotificationStrings,
             {[] { if (GViberClient) GViberClient->AbortTransfers(); }, [] { GViberClient.reset(); }}});
        // Empty braces leave both hooks null, so AddNotificationKind registers no client and
        // shutdown gets nothing to stop.
        AddNotificationKind<TCommandLineNotification>(
            {"TCommandLineNotification", &_RSEventCommandLineNotificationQueued, nullptr, {}});
    });
}

}  // namespace varno
