// The journal's writers for windows and their automatic reports.
#pragma once

#include <string>

#include "core/GUIDUnit.h"
#include "core/LanguageManagerUnit.h"
#include "storage/JournalUnit.h"

namespace varno {

RESOURCESTRING(_RSEventAttachableFrameDeleted, "Удалено окно \"%s\"");
RESOURCESTRING(_RSEventAttachableFrameSettingsChanged, "Изменены настройки окна \"%s\"");
RESOURCESTRING(_RSEventAttachableFrameError, "Ошибка окна \"%s\": %s");
RESOURCESTRING(_RSEventAutoreportStart, "Начато формирование автоматического отчёта окна \"%s\"");
RESOURCESTRING(_RSEventAutoreportSuccess, "Автоматический отчёт окна \"%s\" успешно сформирован");
RESOURCESTRING(_RSEventAutoreportException,
               "Во время создания автоматического отчёта для окна \"%s\" произошла ошибка: \"%s\"!");
RESOURCESTRING(_RSEventAutoreportRecipientsListNotFound,
               "Один или несколько списков получателей автоматического отчёта окна \"%s\" не найдены");
RESOURCESTRING(_RSEventAutoreportEmptyRecipientsList,
               "Список получателей автоматического отчёта \"%s\" пуст");

// Registers the English texts above; safe to call more than once.
void RegisterJournalFrameWritersStrings();

class TAttachableFrame;
class TUser;

void JournalAttachableFrameDeleted(TJournal& journal, const TAttachableFrame* frame, const TUser* user);
void JournalAttachableFrameSettingsChanged(TJournal& journal, const TAttachableFrame* frame,
                                           const std::string& detail, const TUser* user);
void JournalAttachableFrameError(TJournal& journal, const TAttachableFrame* frame,
                                 const std::string& errorText);
void JournalAutoreportStart(TJournal& journal, const TAttachableFrame* frame);
void JournalAutoreportSuccess(TJournal& journal, const TAttachableFrame* frame);
void JournalAutoreportException(TJournal& journal, const TAttachableFrame* frame,
                                const std::string& errorText);
// The same two entries for a report delivered off the main thread, the view named by its
// GUID and caption as they were when the report was made.
void JournalAutoreportSuccess(TJournal& journal, const TGUID& source, const std::string& caption);
void JournalAutoreportException(TJournal& journal, const TGUID& source, const std::string& caption,
                                const std::string& errorText);
void JournalAutoreportRecipientsListNotFound(TJournal& journal, const TAttachableFrame* frame);
void JournalAutoreportEmptyRecipientsList(TJournal& journal, const TAttachableFrame* frame);
void AddFrameEntry(TJournal& journal, const TAttachableFrame* frame, const std::string& text,
                   TJournalEntry::TSeverity severity, const TUser* user);

}  // namespace varno
