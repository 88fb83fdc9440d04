// Texts of the main window's change-log and update commands.
#pragma once

#include "core/LanguageManagerUnit.h"

namespace varno {

RESOURCESTRING(_RSAppUpdate, "Обновление программы");
RESOURCESTRING(_RSConnectingToServer, "Соединение с сервером обновлений и определение наличия новой версии...");
RESOURCESTRING(_RSCannotGetVersionIni, "Не удалось получить информацию об актуальной версии программы: %s!");
RESOURCESTRING(_RSAppVersionIsActual, "Ваша версия программы актуальная");
RESOURCESTRING(_RSNewVersionFound, "Обнаружена новая версия");
RESOURCESTRING(_RSDownloadInstaller, "Скачать инсталлятор");
RESOURCESTRING(_RSPacketManager, "Используемый менеджер пакетов");
RESOURCESTRING(_RSDEBInstaller, "DEB");
RESOURCESTRING(_RSRPMInstaller, "RPM");
RESOURCESTRING(_RSCannotDetermineInstaller, "Не удалось определить имя файла инсталлятора обновления!");
RESOURCESTRING(_RSIntallerLocalName, "Файл инсталлятора новой версии");
RESOURCESTRING(_RSInstallerFiles, "Файлы инсталляторов");
RESOURCESTRING(_RSDownloadingUpdate, "Загрузка инсталлятора...");
RESOURCESTRING(_RSDownloadingUpdatePercentage, "Загрузка инсталлятора (%.0f %%)...");
RESOURCESTRING(_RSDownloadError, "Не удалось загрузить инсталлятор: %s!");
RESOURCESTRING(_RSSavingInstaller, "Сохранение инсталлятора...");
RESOURCESTRING(_RSInstallerDownloadedAndSaved,
               "Инсталлятор новой версии программы был успешно скачен и сохранён по указанному пути.\n"
               "Для установки новой версии закройте программу, запустите инсталлятор и следуйте его инструкциям.");

void RegisterMainUpdateStrings();
// The worker of the update check (runs on its own thread).
void CheckForUpdatesProcedure();
// The user's downloads folder (XDG "DOWNLOAD"), the home folder when none is set.
std::string DownloadsFolder();

}  // namespace varno
