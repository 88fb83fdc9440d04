// The notification kinds of both programs, one registration row each.
//
// Adding a kind:
// 1. notifications/<Kind>NotificationUnit.h/.cpp: the class over TNotification (or
//    TRecipientsListsNotification, TChatNotification) with its identifier GUID, its own INI keys
//    (SaveNotification, LoadNotification, Assign) and Notify; a kind with a client of its own
//    declares that client's TDeliveryQueue beside the class.
// 2. One row in RegisterNotificationKinds (NotificationKindsUnit.cpp): its class name, the text
//    of its "executed" journal entry, its English texts, and its client's stop and free at
//    shutdown.
// 3. The desktop program's editor page: a frame for the kind's own settings (nullptr for none)
//    and one row in RegisterNotificationKindEditors (desktop/settings/NotificationKindEditorsUnit.cpp):
//    its add button, item image, dialog caption and frame.
// Loading, saving, copying, the rules dialog, the delivery queue and the journal then find the kind
// by its identifier.
#pragma once

#include "core/LanguageManagerUnit.h"
#include "model/NotificationRuleUnit.h"
#include "notifications/NotificationDeliveryUnit.h"

namespace varno {

// The "executed" journal texts of the kinds.
RESOURCESTRING(_RSEventSoundNotificationQueued, "Сработало звуковое оповещение \"%s\" прибора \"%s\" {%s}");
RESOURCESTRING(_RSEventEmailNotificationQueued,
               "Сработало оповещение по электронной почте \"%s\" прибора \"%s\" {%s}");
RESOURCESTRING(_RSEventSMSNotificationQueued, "Сработало СМС-оповещение \"%s\" прибора \"%s\" {%s}");
RESOURCESTRING(_RSEventTelegramNotificationQueued,
               "Сработало Телеграм-оповещение \"%s\" прибора \"%s\" {%s}");
RESOURCESTRING(_RSEventViberNotificationQueued, "Сработало Viber-оповещение \"%s\" прибора \"%s\" {%s}");
RESOURCESTRING(_RSEventCommandLineNotificationQueued,
               "Сработало оповещение посредством выполнения команды \"%s\" прибора \"%s\" {%s}");

// What this layer registers of a kind besides its class.
struct TNotificationKindRow {
    const char* ClassName;
    // The text of the journal entry that a rule of the kind was executed; nullptr: the general one.
    const TResourceString* QueuedText = nullptr;
    // English texts of the kind and of its client; called once, at registration.
    void (*RegisterStrings)() = nullptr;
    // The kind's messaging client at shutdown (FreeNotificationClients); none for no client.
    TNotificationClientHooks Client;
};

// Registers the kind TKind (found by TKind::ClassIdentifier) with its row.
template <class TKind>
void AddNotificationKind(const TNotificationKindRow& row) {
    if (row.RegisterStrings) row.RegisterStrings();
    RegisterNotificationKind<TKind>(row.ClassName, row.QueuedText);
    if (row.Client.Stop || row.Client.Free) RegisterNotificationClient(row.Client);
}

// Registers every kind of the programs, once.
void RegisterNotificationKinds();

}  // namespace varno
