// The journal's writers for events that name a user: the program, users, settings of messaging
// and network services, the servers started and stopped, backups and the OPC server; and the
// entry every writer above the journal builds, from a source and a user.
#pragma once

#include <cstdint>
#include <string>

#include "storage/JournalUnit.h"

namespace varno {

class IGUIDAble;
class TUser;

// An entry of Source (none when null) and User (none when null), queued on Journal.
void AddEntry(TJournal& journal, const IGUIDAble* source, const std::string& text,
              TJournalEntry::TSeverity severity, const TUser* user);
void AddCommonEntry(TJournal& journal, const std::string& text, TJournalEntry::TSeverity severity,
                    const TUser* user);

void JournalApplicationStarted(TJournal& journal, const TUser* user);
void JournalApplicationStopped(TJournal& journal, const TUser* user);
void JournalUserLoggedIn(TJournal& journal, const TUser* user);
void JournalUserListChanged(TJournal& journal, const TUser* user);
void JournalSMTPSettingsChanged(TJournal& journal, const TUser* user);
void JournalGSMSettingsChanged(TJournal& journal, const TUser* user);
void JournalTelegramSettingsChanged(TJournal& journal, const TUser* user);
void JournalViberSettingsChanged(TJournal& journal, const TUser* user);
void JournalMQTTSettingsChanged(TJournal& journal, const TUser* user);
void JournalAutobackupSettingsChanged(TJournal& journal, const TUser* user);
void JournalWebServerSettingsChanged(TJournal& journal, const TUser* user);
void JournalTCPServerSettingsChanged(TJournal& journal, const TUser* user);
void JournalWebServerStarted(TJournal& journal, int32_t port, const TUser* user);
void JournalWebServerStopped(TJournal& journal, const TUser* user);
void JournalWebServerUserLoggedIn(TJournal& journal, const TUser* user);
void JournalWebServerUserLoggedOut(TJournal& journal, const TUser* user);
void JournalTCPServerStarted(TJournal& journal, int32_t port, const TUser* user);
void JournalTCPServerStopped(TJournal& journal, const TUser* user);
void JournalBackupStart(TJournal& journal, const TUser* user);
void JournalBackupAbort(TJournal& journal, const TUser* user);
// BackupTime: Unix ms, UTC; shown as local date and time.
void JournalRestoreSuccess(TJournal& journal, int64_t backupTime, const TUser* user);
void JournalOPCServerSettingsChanged(TJournal& journal, const TUser* user);
void JournalOPCServerUserLoggedIn(TJournal& journal, const TUser* user);
void JournalOPCServerUserLoggedOut(TJournal& journal, const TUser* user);

}  // namespace varno
