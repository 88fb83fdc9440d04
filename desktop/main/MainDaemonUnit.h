// Texts of the main window's service commands: the service submenu, the service bar's buttons
// and the start and stop runs that hand polling and network ports over to the service and back.
#pragma once

#include "core/LanguageManagerUnit.h"

namespace varno {

RESOURCESTRING(_RSDaemon, "Демон Linux");
RESOURCESTRING(_RSStartDaemon, "Запустить демон");
RESOURCESTRING(_RSStopDaemon, "Остановить демон");
RESOURCESTRING(_RSActivateDaemon, "Активировать демона");
RESOURCESTRING(_RSDeactivateDaemon, "Деактивировать демона");
RESOURCESTRING(_RSDaemonStart, "Запуск демона");
RESOURCESTRING(_RSDaemonStop, "Остановка демона");
RESOURCESTRING(_RSStoppingAutostartingDevices, "Остановка автозапускаемых приборов...");
RESOURCESTRING(_RSClosingNetwokrPorts, "Закрытие сетевых портов...");
RESOURCESTRING(_RSStartingDaemon, "Запуск демона...");
RESOURCESTRING(_RSStartingDaemonCountdown, "Запуск демона (%d)...");
RESOURCESTRING(_RSCouldNotStartDaemon, "Не удалось запустить демона Varno Scopia!");
// The service manager's (or the bus's) own words, in a sentence of the program's language.
RESOURCESTRING(_RSDaemonStartReason, "Причина: %s");
RESOURCESTRING(_RSDaemonStartCancelled, "запуск отменён");
RESOURCESTRING(_RSDaemonNoPIDFile, "служба не записала файл PID за %d с");
RESOURCESTRING(_RSStoppingDaemon, "Остановка демона...");
RESOURCESTRING(_RSStoppingDaemonCountdown, "Остановка демона (%d)...");
RESOURCESTRING(_RSCouldNotStopDaemon, "Не удалось остановить демона Varno Scopia!");
RESOURCESTRING(_RSStartingAutostartingDevices, "Запуск автозапускаемых приборов...");
RESOURCESTRING(_RSOpeningNetwokrPorts, "Открытие сетевых портов...");
RESOURCESTRING(_RSPortableDaemonException,
               "Программа запущена в портативном режиме. Для работы демона в портативном режиме необходимо вручную "
               "изменить настройки файла Systemd kivd.service, убедиться в его регистрации в системе и произвести "
               "активацию вручную!");
RESOURCESTRING(_RSDaemonEnableFail, "Ошибка перевода демона в активное состояние!");
RESOURCESTRING(_RSDaemonDisableFail, "Ошибка перевода демона в неактивное состояние!");

void RegisterMainDaemonStrings();

// How long the start and stop runs wait for the PID file, and how often they look (ms).
inline constexpr int64_t CDaemonHandOverTimeout = 30000;
inline constexpr int CDaemonHandOverStep = 100;

}  // namespace varno
