// The journal's writers for events that name a user: the program, users, settings of messaging
// and network services, the servers started and stopped, backups and the OPC server. Texts are filled with Format: names and error texts are
// arguments, never formats, so a "%" in them is copied as it is.
#include <cmath>

#include "core/StringsUnit.h"
#include "model/ModelInterfacesUnit.h"
#include "model/UsersUnit.h"
#include "storage/JournalUnit.h"

namespace varno {

void TJournal::AddEntry(const IGUIDAble* source, const std::string& text, TSeverity severity,
                        const TUser* user) {
    TJournalEntry entry = TJournalEntry::Create(severity, text);
    if (source) entry.Source = source->GetGUID();
    if (user) entry.User = user->GUID();
    QueueEntry(std::move(entry));
}

void TJournal::AddCommonEntry(const std::string& text, TSeverity severity, const TUser* user) {
    AddEntry(nullptr, text, severity, user);
}

namespace {

std::string UserName(const TUser* user) {
    return user ? user->Name : std::string();
}

}  // namespace

// --- Program and users -----------------------------------------------------------------------

void TJournal::JournalApplicationStarted(const TUser* user) {
    AddCommonEntry(_RSEventApplcationStarted(), TSeverity::Info, user);
}

void TJournal::JournalApplicationStopped(const TUser* user) {
    AddCommonEntry(_RSEventApplcationStopped(), TSeverity::Info, user);
}

void TJournal::JournalUserLoggedIn(const TUser* user) {
    AddCommonEntry(Format(_RSEventUserLoggedIn(), UserName(user)), TSeverity::Info, user);
}

void TJournal::JournalUserListChanged(const TUser* user) {
    AddCommonEntry(_RSEventUserListChanged(), TSeverity::Info, user);
}

// --- Settings of messaging and network services ------------------------------------------------

void TJournal::JournalSMTPSettingsChanged(const TUser* user) {
    AddCommonEntry(_RSEventSMTPSettingsChanged(), TSeverity::Info, user);
}

void TJournal::JournalGSMSettingsChanged(const TUser* user) {
    AddCommonEntry(_RSEventGSMSettingsChanged(), TSeverity::Info, user);
}

void TJournal::JournalTelegramSettingsChanged(const TUser* user) {
    AddCommonEntry(_RSEventTelegramSettingsChanged(), TSeverity::Info, user);
}

void TJournal::JournalViberSettingsChanged(const TUser* user) {
    AddCommonEntry(_RSEventViberSettingsChanged(), TSeverity::Info, user);
}

void TJournal::JournalMQTTSettingsChanged(const TUser* user) {
    AddCommonEntry(_RSEventMQTTSettingsChanged(), TSeverity::Info, user);
}

void TJournal::JournalAutobackupSettingsChanged(const TUser* user) {
    AddCommonEntry(_RSEventAutobackupSettingsChanged(), TSeverity::Info, user);
}

void TJournal::JournalWebServerSettingsChanged(const TUser* user) {
    AddCommonEntry(_RSEventWebServerSettingsChanged(), TSeverity::Info, user);
}

void TJournal::JournalTCPServerSettingsChanged(const TUser* user) {
    AddCommonEntry(_RSEventTCPServerSettingsChanged(), TSeverity::Info, user);
}

// --- Servers and clients ---------------------------------------------------------------------

void TJournal::JournalWebServerStarted(int32_t port, const TUser* user) {
    AddCommonEntry(Format(_RSEventWebServerStarted(), port), TSeverity::Info, user);
}

void TJournal::JournalWebServerStopped(const TUser* user) {
    AddCommonEntry(_RSEventWebServerStopped(), TSeverity::Info, user);
}

void TJournal::JournalWebServerUserLoggedIn(const TUser* user) {
    AddCommonEntry(Format(_RSEventUserLoggedInWeb(), UserName(user)), TSeverity::Info, user);
}

void TJournal::JournalWebServerUserLoggedOut(const TUser* user) {
    AddCommonEntry(Format(_RSEventUserLoggedOutWeb(), UserName(user)), TSeverity::Info, user);
}

void TJournal::JournalTCPServerStarted(int32_t port, const TUser* user) {
    AddCommonEntry(Format(_RSEventTCPServerStarted(), port), TSeverity::Info, user);
}

void TJournal::JournalTCPServerStopped(const TUser* user) {
    AddCommonEntry(_RSEventTCPServerStopped(), TSeverity::Info, user);
}

// --- Backups and the scheduler ---------------------------------------------------------------

void TJournal::JournalBackupStart(const TUser* user) {
    AddCommonEntry(_RSEventBackupStart(), TSeverity::Info, user);
}

void TJournal::JournalBackupAbort(const TUser* user) {
    AddCommonEntry(_RSEventBackupAbort(), TSeverity::Info, user);
}

void TJournal::JournalRestoreSuccess(int64_t backupTime, const TUser* user) {
    AddCommonEntry(Format(_RSEventRestoreSuccess(), JournalDateTimeText(backupTime)), TSeverity::Info, user);
}

// --- OPC server (part of the interface; neither program calls these) -------------------------

void TJournal::JournalOPCServerSettingsChanged(const TUser* user) {
    AddCommonEntry(_RSEventOPCServerSettingsChanged(), TSeverity::Info, user);
}

void TJournal::JournalOPCServerUserLoggedIn(const TUser* user) {
    AddCommonEntry(Format(_RSEventUserLoggedInOPC(), UserName(user)), TSeverity::Info, user);
}

void TJournal::JournalOPCServerUserLoggedOut(const TUser* user) {
    const std::string text = user ? Format(_RSEventUserLoggedOut(), user->Name) : _RSEventNilUserLoggedOut();
    AddCommonEntry(text, TSeverity::Info, user);
}

}  // namespace varno
