// The journal's writers for events that name a user: the program, users, settings of messaging
// and network services, the servers started and stopped, backups and the OPC server. Texts are filled with
// Format: names and error texts are arguments, never formats, so a "%" in them is copied as it is.
#include <cmath>
#include <mutex>

#include "core/StringsUnit.h"
#include "model/JournalWritersUnit.h"
#include "model/ModelInterfacesUnit.h"
#include "model/UsersUnit.h"
#include "storage/JournalUnit.h"

namespace varno {

using TSeverity = TJournalEntry::TSeverity;

// Can be called from several threads: call_once lets one caller fill the table while the others
// wait until it is done. If filling throws, the flag stays unset and the next call tries again.
void RegisterJournalWritersStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Each English text is tied to the address of its resource string, not to its wording, so
        // two strings with equal texts would stay apart and a misspelt name fails to compile. The
        // places must match those of the string itself: the started servers need %d for the port,
        // the names and the backup time need %s.
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSEventApplcationStarted, "Program started"},
            {&_RSEventApplcationStopped, "Program stopped"},
            {&_RSEventUserLoggedIn, "User \"%s\" logged in"},
            {&_RSEventUserListChanged, "User list changed"},
            {&_RSEventSMTPSettingsChanged, "SMTP settings and/or recipient lists changed"},
            {&_RSEventGSMSettingsChanged, "GSM-modem settings and/or recipient lists changed"},
            {&_RSEventTelegramSettingsChanged, "Telegram settings and/or recipient lists changed"},
            {&_RSEventViberSettingsChanged, "Viber settings and/or recipient lists changed"},
            {&_RSEventMQTTSettingsChanged, "MQTT-broker settings for device data export changed"},
            {&_RSEventAutobackupSettingsChanged, "Automatic backup settings changed"},
            {&_RSEventWebServerSettingsChanged, "Web server settings changed"},
            {&_RSEventTCPServerSettingsChanged, "TCP server settings changed"},
            {&_RSEventOPCServerSettingsChanged, "OPC server settings changed"},
            {&_RSEventWebServerStarted, "Web server started on port %d"},
            {&_RSEventWebServerStopped, "Web server stopped"},
            {&_RSEventUserLoggedInWeb, "User \"%s\" logged in (web server)"},
            {&_RSEventUserLoggedOutWeb, "User \"%s\" logged out (web server)"},
            {&_RSEventTCPServerStarted, "TCP server started on port %d"},
            {&_RSEventTCPServerStopped, "TCP server stopped"},
            {&_RSEventUserLoggedInOPC, "User \"%s\" logged in (OPC server)"},
            {&_RSEventUserLoggedOut, "User \"%s\" logged out (OPC server)"},
            {&_RSEventNilUserLoggedOut, "User logged out (OPC server)"},
            {&_RSEventBackupStart, "Backup of configuration and databases started"},
            {&_RSEventBackupAbort, "Backup of configuration and databases process was interrupted by user!"},
            {&_RSEventRestoreSuccess,
             "The configuration and databases were successfully restored from backup from %s"},
        });
    });
}

// The common end of every writer in this file. Source and user are both optional: a null pointer
// leaves that field as TJournalEntry::Create set it. The text is taken as final and is not run
// through Format again.
void AddEntry(TJournal& journal, const IGUIDAble* source, const std::string& text, TSeverity severity,
              const TUser* user) {
    TJournalEntry entry = TJournalEntry::Create(severity, text);
    if (source) entry.Source = source->GetGUID();
    // Only the GUID of the user goes into this field. The name reaches the journal solely through
    // texts that have a place for it.
    if (user) entry.User = user->GUID();
    // The entry is moved into the call, so it must not be used after this line.
    journal.Add(std::move(entry));
}

// For events that belong to no single object: the source is null, so only the user can be
// attached.
void AddCommonEntry(TJournal& journal, const std::string& text, TSeverity severity, const TUser* user) {
    AddEntry(journal, nullptr, text, severity, user);
}

namespace {

// Lets the login texts be filled without a user. With null the name is empty and the entry reads:
// User "" logged in.
std::string UserName(const TUser* user) {
    return user ? user->Name : std::string();
}

}  // namespace

// --- Program and users -----------------------------------------------------------------------

void JournalApplicationStarted(TJournal& journal, const TUser* user) {
    // The string is fetched at each call and not kept, here and in the other writers. It has no
    // places to fill, so Format is not needed.
    AddCommonEntry(journal, _RSEventApplcationStarted(), TSeverity::Info, user);
}

void JournalApplicationStopped(TJournal& journal, const TUser* user) {
    AddCommonEntry(journal, _RSEventApplcationStopped(), TSeverity::Info, user);
}

void JournalUserLoggedIn(TJournal& journal, const TUser* user) {
    // The user appears twice in the entry: by name in the text and by GUID in its field. With null
    // the text has empty quotes and the field is left alone.
    AddCommonEntry(journal, Format(_RSEventUserLoggedIn(), UserName(user)), TSeverity::Info, user);
}

void JournalUserListChanged(TJournal& journal, const TUser* user) {
    // The user passed here is the one the entry is attributed to; the text does not say which
    // accounts were changed.
    AddCommonEntry(journal, _RSEventUserListChanged(), TSeverity::Info, user);
}

// --- Settings of messaging and network services ------------------------------------------------

void JournalSMTPSettingsChanged(TJournal& journal, const TUser* user) {
    // The settings writers differ only in their text, which names the service but not what was
    // changed in it. Who did it is kept in the entry's user field alone.
    AddCommonEntry(journal, _RSEventSMTPSettingsChanged(), TSeverity::Info, user);
}

void JournalGSMSettingsChanged(TJournal& journal, const TUser* user) {
    AddCommonEntry(journal, _RSEventGSMSettingsChanged(), TSeverity::Info, user);
}

void JournalTelegramSettingsChanged(TJournal& journal, const TUser* user) {
    AddCommonEntry(journal, _RSEventTelegramSettingsChanged(), TSeverity::Info, user);
}

void JournalViberSettingsChanged(TJournal& journal, const TUser* user) {
    AddCommonEntry(journal, _RSEventViberSettingsChanged(), TSeverity::Info, user);
}

void JournalMQTTSettingsChanged(TJournal& journal, const TUser* user) {
    AddCommonEntry(journal, _RSEventMQTTSettingsChanged(), TSeverity::Info, user);
}

void JournalAutobackupSettingsChanged(TJournal& journal, const TUser* user) {
    AddCommonEntry(journal, _RSEventAutobackupSettingsChanged(), TSeverity::Info, user);
}

void JournalWebServerSettingsChanged(TJournal& journal, const TUser* user) {
    AddCommonEntry(journal, _RSEventWebServerSettingsChanged(), TSeverity::Info, user);
}

void JournalTCPServerSettingsChanged(TJournal& journal, const TUser* user) {
    AddCommonEntry(journal, _RSEventTCPServerSettingsChanged(), TSeverity::Info, user);
}

// --- Servers and clients ---------------------------------------------------------------------

void JournalWebServerStarted(TJournal& journal, int32_t port, const TUser* user) {
    // The port is an int32_t to match the %d in the text; port 8080 gives "Web server started on
    // port 8080".
    AddCommonEntry(journal, Format(_RSEventWebServerStarted(), port), TSeverity::Info, user);
}

void JournalWebServerStopped(TJournal& journal, const TUser* user) {
    // The port is not repeated when the server stops, so it has to be looked up in the entry for
    // the start.
    AddCommonEntry(journal, _RSEventWebServerStopped(), TSeverity::Info, user);
}

void JournalWebServerUserLoggedIn(TJournal& journal, const TUser* user) {
    // Uses a text of its own, marked "(web server)", so such a login can be told from one written
    // by JournalUserLoggedIn.
    AddCommonEntry(journal, Format(_RSEventUserLoggedInWeb(), UserName(user)), TSeverity::Info, user);
}

void JournalWebServerUserLoggedOut(TJournal& journal, const TUser* user) {
    AddCommonEntry(journal, Format(_RSEventUserLoggedOutWeb(), UserName(user)), TSeverity::Info, user);
}

void JournalTCPServerStarted(TJournal& journal, int32_t port, const TUser* user) {
    AddCommonEntry(journal, Format(_RSEventTCPServerStarted(), port), TSeverity::Info, user);
}

void JournalTCPServerStopped(TJournal& journal, const TUser* user) {
    AddCommonEntry(journal, _RSEventTCPServerStopped(), TSeverity::Info, user);
}

// --- Backups and the scheduler ---------------------------------------------------------------

void JournalBackupStart(TJournal& journal, const TUser* user) {
    AddCommonEntry(journal, _RSEventBackupStart(), TSeverity::Info, user);
}

void JournalBackupAbort(TJournal& journal, const TUser* user) {
    // An interrupted backup is written as Info, like the other events here, although its text ends
    // with an exclamation mark; a filter by severity will not single it out.
    AddCommonEntry(journal, _RSEventBackupAbort(), TSeverity::Info, user);
}

void JournalRestoreSuccess(TJournal& journal, int64_t backupTime, const TUser* user) {
    // The text has %s for the time, so the number is turned into text first. This is the time of
    // the backup that was restored, not of the restoring.
    AddCommonEntry(journal, Format(_RSEventRestoreSuccess(), JournalDateTimeText(backupTime)),
                   TSeverity::Info, user);
}

// --- OPC server (part of the interface; neither program calls these) -------------------------

void JournalOPCServerSettingsChanged(TJournal& journal, const TUser* user) {
    AddCommonEntry(journal, _RSEventOPCServerSettingsChanged(), TSeverity::Info, user);
}

void JournalOPCServerUserLoggedIn(TJournal& journal, const TUser* user) {
    AddCommonEntry(journal, Format(_RSEventUserLoggedInOPC(), UserName(user)), TSeverity::Info, user);
}

void JournalOPCServerUserLoggedOut(TJournal& journal, const TUser* user) {
    // A missing user gets a separate text with no name in it, so this entry does not show empty
    // quotes as the login entries do. That text has no place to fill and is used without Format.
    const std::string text = user ? Format(_RSEventUserLoggedOut(), user->Name) : _RSEventNilUserLoggedOut();
    AddCommonEntry(journal, text, TSeverity::Info, user);
}

}  // namespace varno
