// Texts of the main window's backup, restore and backup-schedule commands.
#pragma once

#include "core/LanguageManagerUnit.h"
#include "model/UsersUnit.h"

namespace varno {

class TAutobackup;

// "_RSBackup" of the users unit already names the right; this is the dialogs' caption.
RESOURCESTRING(_RSBackupCaption, "Резервная копия");
// Shown with the progress while the backup thread runs.
RESOURCESTRING(_RSBackupMarquee, "Создание резервной копии");
// The part before the bar is the visible name, the part after it the mask. A translation may
// change the first but must keep *.kivzip.
RESOURCESTRING(_RSKivZipFilesFilter, "Файл резервных копий|*.kivzip");
RESOURCESTRING(_RSBackupSuccessful, "Резервная копия создана успешно");
RESOURCESTRING(_RSCannotRestoreWhileDaemonIsRunning,
               "Восстановление конфигурации и баз данных из резервной копии не может быть произведено при "
               "работающем демоне!");
// Used both when the file reads as no backup and when reading it throws.
RESOURCESTRING(_RSFileIsNotKivBackup, "Выбранный файл не является файлом резервной копии Varno Scopia!");
// Chosen when the platform matches but the OS version string differs; a different platform gets
// the next text instead, never both.
RESOURCESTRING(_RSBackupOtherComputer,
               "Выбранный файл резервной копии был создан на другом компьютере. Если вы используете COM-порты для "
               "связи с приборами, после восстановления и перезапуска программы потребуется их настройка.");
RESOURCESTRING(_RSBackupOtherPlatform,
               "Выбранный файл резервной копии был создан на другой операционной системе. Если вы используете "
               "COM-порты для связи с приборами, после восстановления и перезапуска программы потребуется их "
               "настройка.");
// %s receives the backup's date and time, already formatted.
RESOURCESTRING(_RSRestoreBackupPrompt,
               "Вы собираетесь восстановить конфигурацию и базы данных из резервной копии от %s. Процесс "
               "восстановления может занять некоторое время. Опрос приборов будет остановлен, а окна программы "
               "закрыты. Продолжить?");
RESOURCESTRING(_RSRestoreSuccessful,
               "Конфигурация и базы данных успешно восстановлены из резервной копии. Перезапустите программу.");
// %s is the reason. The text promises unchanged files, so it fits only failures other than
// EBackupRestoreIncomplete.
RESOURCESTRING(_RSRestoreFailed,
               "Восстановление не выполнено, файлы конфигурации и баз данных не изменены: %s. Перезапустите "
               "программу.");
// The first %s is the reason, the second the list of files; translations must keep this order.
RESOURCESTRING(_RSRestoreIncomplete,
               "Восстановление не выполнено (%s), и эти файлы не удалось вернуть в прежнее состояние: %s. "
               "Перезапустите программу.");
RESOURCESTRING(_RSAutobackupSettings, "Автоматическое резервное копирование");

// Can be called repeatedly; the texts are added once.
void RegisterMainBackupStrings();

}  // namespace varno
