// The main window's change-log and update commands, with their texts: a unit below the window,
// which reaches it only through the host it is handed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/LanguageManagerUnit.h"

class QMenu;
class QWidget;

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
// The user's downloads folder (XDG "DOWNLOAD"), the home folder when none is set.
std::string DownloadsFolder();

// What the update commands need of the window they sit in.
class IUpdateCommandsHost {
public:
    // Runs Work on an anonymous thread that the window waits for before anything it uses goes;
    // its failure is shown unless the window is going.
    virtual void RunWindowWorker(std::function<void()> work, const char* name) = 0;
    // Set once the window is going: the workers end their waits and show nothing more.
    virtual bool Closing() const = 0;
    // Opens File with the desktop's default application; raises, with a message for the user,
    // when the file is missing or nothing opens it.
    virtual void OpenDocument(const std::string& file) = 0;

protected:
    ~IUpdateCommandsHost() = default;
};

// The Help menu's change log and update check with its verified installer download. The items
// and the progress windows belong to Window; Host outlives every worker the commands start.
class TUpdateCommands {
public:
    // Puts the items into HelpMenu before the window's "AboutMenuItem".
    TUpdateCommands(QWidget& window, QMenu& helpMenu, IUpdateCommandsHost& host);
    TUpdateCommands(const TUpdateCommands&) = delete;
    TUpdateCommands& operator=(const TUpdateCommands&) = delete;

    void ChangeLogMenuItemClick();
    void CheckForUpdatesMenuItemClick();
    // The expected SHA-256 of the deb and rpm packages when the server named them.
    void DownloadUpdate(int32_t major, int32_t minor, int32_t micro, const std::string& language,
                        const std::string& sha256Deb = {}, const std::string& sha256Rpm = {});

private:
    // The worker of the update check (runs on its own thread).
    void CheckForUpdatesProcedure();

    QWidget& FWindow;
    IUpdateCommandsHost& FHost;
};

}  // namespace varno
