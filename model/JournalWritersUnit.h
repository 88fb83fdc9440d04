// The journal's writers for events that name a user: the program, users, settings of messaging
// and network services, the servers started and stopped, backups and the OPC server; and the
// entry every writer above the journal builds, from a source and a user.
#pragma once

#include <cstdint>
#include <string>

#include "core/LanguageManagerUnit.h"
#include "storage/JournalUnit.h"

namespace varno {

// Calling a constant gives its text, and the English version is attached through the constant's
// address, so a new text here also needs its entry in RegisterJournalWritersStrings.
RESOURCESTRING(_RSEventApplcationStarted, "Программа запущена");
RESOURCESTRING(_RSEventApplcationStopped, "Выход из программы");
// The %s stands for the user's name. A translation has to keep the placeholders of its text in the
// same number, kind and order, because format arguments are matched by position.
RESOURCESTRING(_RSEventUserLoggedIn, "Пользователь \"%s\" вошёл в систему");
RESOURCESTRING(_RSEventUserListChanged, "Изменён список пользователей");
RESOURCESTRING(_RSEventSMTPSettingsChanged, "Изменены настройки электронной почты и/или списков получателей");
RESOURCESTRING(_RSEventGSMSettingsChanged, "Изменены настройки GSM-модема и/или списков получателей");
RESOURCESTRING(_RSEventTelegramSettingsChanged, "Изменены настройки Телеграм-бота и/или списков получателей");
RESOURCESTRING(_RSEventViberSettingsChanged, "Изменены настройки Viber-бота и/или списков получателей");
RESOURCESTRING(_RSEventMQTTSettingsChanged,
               "Изменены настройки подключения к MQTT-брокеру для экспорта данных приборов");
RESOURCESTRING(_RSEventAutobackupSettingsChanged,
               "Изменены настройки автоматического резервного копирования");
RESOURCESTRING(_RSEventWebServerSettingsChanged, "Изменены настройки веб-сервера");
RESOURCESTRING(_RSEventTCPServerSettingsChanged, "Изменены настройки TCP-сервера");
RESOURCESTRING(_RSEventOPCServerSettingsChanged, "Изменены настройки OPC-сервера");
// The port is formatted as a number, which is why the writers of a server start take a port and
// those of a stop do not.
RESOURCESTRING(_RSEventWebServerStarted, "Веб-сервер запущен на порту %d");
RESOURCESTRING(_RSEventWebServerStopped, "Веб-сервер остановлен");
RESOURCESTRING(_RSEventUserLoggedInWeb, "Пользователь \"%s\" вошёл в систему через веб-интерфейс");
RESOURCESTRING(_RSEventUserLoggedOutWeb, "Пользователь \"%s\" вышел из системы через веб-интерфейс");
RESOURCESTRING(_RSEventTCPServerStarted, "TCP-сервер запущен на порту %d");
RESOURCESTRING(_RSEventTCPServerStopped, "TCP-сервер остановлен");
RESOURCESTRING(_RSEventUserLoggedInOPC, "Пользователь \"%s\" вошёл в систему на OPC-сервере");
// This is the logout from the OPC server, although the constant's name does not say so; the web
// logout has its own text above.
RESOURCESTRING(_RSEventUserLoggedOut, "Пользователь \"%s\" вышел из системы на OPC-сервере");
// It has no placeholder, so it suits a logout with no user name to fill in, which the text before
// it cannot express.
RESOURCESTRING(_RSEventNilUserLoggedOut, "Пользователь вышел из системы на OPC-сервере");
RESOURCESTRING(_RSEventBackupStart, "Начата процедура резервного копирования конфигурации и баз данных");
RESOURCESTRING(_RSEventBackupAbort, "Процесс создания резервной копии был прерван пользователем!");
// The %s takes a ready string, so the backup's time has to be turned into date text before it is
// formatted in.
RESOURCESTRING(_RSEventRestoreSuccess,
               "Конфигурация и базы данных были успешно восстановлены из резервной копии от %s");

// Registers the English texts above; safe to call more than once.
void RegisterJournalWritersStrings();

// Forward declarations are enough because only pointers are passed. A caller that hands over a
// derived object as the source must include that object's full definition, or the pointer does not
// convert.
class IGUIDAble;
class TUser;

// An entry of Source (none when null) and User (none when null), queued on Journal.
void AddEntry(TJournal& journal, const IGUIDAble* source, const std::string& text,
              TJournalEntry::TSeverity severity, const TUser* user);
// There is no source parameter, so this form is for events that belong to the program and not to
// one object of the model.
void AddCommonEntry(TJournal& journal, const std::string& text, TJournalEntry::TSeverity severity,
                    const TUser* user);

// From here on the writers take neither text nor severity: the caller picks the event and names
// the user.
void JournalApplicationStarted(TJournal& journal, const TUser* user);
void JournalApplicationStopped(TJournal& journal, const TUser* user);
void JournalUserLoggedIn(TJournal& journal, const TUser* user);
void JournalUserListChanged(TJournal& journal, const TUser* user);
// The writers for changed settings receive no old or new values, so the entry can tell that the
// settings changed and for which user, but not what changed.
void JournalSMTPSettingsChanged(TJournal& journal, const TUser* user);
void JournalGSMSettingsChanged(TJournal& journal, const TUser* user);
void JournalTelegramSettingsChanged(TJournal& journal, const TUser* user);
void JournalViberSettingsChanged(TJournal& journal, const TUser* user);
void JournalMQTTSettingsChanged(TJournal& journal, const TUser* user);
void JournalAutobackupSettingsChanged(TJournal& journal, const TUser* user);
void JournalWebServerSettingsChanged(TJournal& journal, const TUser* user);
void JournalTCPServerSettingsChanged(TJournal& journal, const TUser* user);
// The port fills the %d of the text: 8080 gives "Веб-сервер запущен на порту 8080".
void JournalWebServerStarted(TJournal& journal, int32_t port, const TUser* user);
void JournalWebServerStopped(TJournal& journal, const TUser* user);
void JournalWebServerUserLoggedIn(TJournal& journal, const TUser* user);
void JournalWebServerUserLoggedOut(TJournal& journal, const TUser* user);
void JournalTCPServerStarted(TJournal& journal, int32_t port, const TUser* user);
void JournalTCPServerStopped(TJournal& journal, const TUser* user);
void JournalBackupStart(TJournal& journal, const TUser* user);
// The text says that the user interrupted the backup, so a backup that fails for another reason
// does not belong here.
void JournalBackupAbort(TJournal& journal, const TUser* user);
// BackupTime: Unix ms, UTC; shown as local date and time.
void JournalRestoreSuccess(TJournal& journal, int64_t backupTime, const TUser* user);
void JournalOPCServerSettingsChanged(TJournal& journal, const TUser* user);
void JournalOPCServerUserLoggedIn(TJournal& journal, const TUser* user);
void JournalOPCServerUserLoggedOut(TJournal& journal, const TUser* user);

}  // namespace varno
