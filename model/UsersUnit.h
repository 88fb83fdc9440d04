// User accounts, their rights and reachable windows, the users file and the checks every guarded
// action makes. With no user defined nobody logs in and everything is allowed.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/GUIDUnit.h"
#include "core/IniFilesUnit.h"
#include "core/LanguageManagerUnit.h"

namespace varno {

enum class TUserPermission : int32_t {
    upAddDeleteDevices = 0,
    upEditDevicesCommonSettings = 1,
    upEditDevicesExchangeSettings = 2,
    upEditDevicesNotificationsSettings = 3,
    upEditDevicesDataExportSettings = 4,
    upAddDeleteChannels = 5,
    upEditChannels = 6,
    upAddDeleteParameters = 7,
    upEditParametersCommonSettings = 8,
    upEditParametersThresholdsSettings = 9,
    upEditParametersCalculationSettings = 10,
    upEditParametersReadSettings = 11,
    upEditParametersOPCSettings = 12,
    upDeviceControlActions = 13,
    upDeviceAdditionalActions = 14,
    upControlDevicesPoll = 15,
    upViewGridStatistic = 16,
    upViewChartStatistic = 17,
    upViewSummaryStatistic = 18,
    upViewJournal = 19,
    upAddDeleteDevicesTrees = 20,
    upEditDevicesTrees = 21,
    upAddDeleteCharts = 22,
    upEditCharts = 23,
    upAddDeleteGrids = 24,
    upEditGrids = 25,
    upAddDeleteSummaries = 26,
    upEditSummaries = 27,
    upAddDeleteMonitorings = 28,
    upEditMonitorings = 29,
    upAddDeleteJournals = 30,
    upEditJournals = 31,
    upEditNotificationConfiguration = 32,
    upEditMQTTConfiguration = 33,
    upEditWebServerConfiguration = 34,
    upWebServerAccess = 35,
    upEditTCPServerConfiguration = 36,
    upEditOPCServerConfiguration = 37,
    upOPCServerAccess = 38,
    upBackup = 39,
    upRestore = 40,
    upServiceControl = 41,
    upAttachDeattachWindows = 42,
    upChangeLanguage = 43,
};

inline constexpr int CUserPermissionCount = 44;
using TUserPermissions = std::bitset<CUserPermissionCount>;

RESOURCESTRING(_RSAddDeleteDevices, "Добавление или удаление приборов");
RESOURCESTRING(_RSEditDevicesCommonSettings, "Изменение общих настроек приборов");
RESOURCESTRING(_RSEditDevicesExchangeSettings, "Изменение настроек связи приборов");
RESOURCESTRING(_RSEditDevicesNotificationsSettings, "Изменение настроек оповещений приборов");
RESOURCESTRING(_RSEditDevicesDataExportSettings, "Изменение настроек экспорта данных приборов");
RESOURCESTRING(_RSAddDeleteChannels, "Добавление или удаление каналов");
RESOURCESTRING(_RSEditChannels, "Изменение настроек каналов");
RESOURCESTRING(_RSAddDeleteParameters, "Добавление или удаление параметров");
RESOURCESTRING(_RSEditParametersCommonSettings, "Изменение общих настроек параметров");
RESOURCESTRING(_RSEditParametersThresholdsSettings, "Изменение уставок параметров");
RESOURCESTRING(_RSEditParametersCalculationSettings, "Изменение настроек вычисления параметров");
RESOURCESTRING(_RSEditParametersReadSettings, "Изменение настроек чтения параметров");
RESOURCESTRING(_RSEditParametersOPCSettings, "Изменение настроек OPC параметров");
RESOURCESTRING(_RSDeviceControlActions, "Доступ к пунктам меню \"Управление прибором\"");
RESOURCESTRING(_RSDeviceAdditionalActions, "Доступ к пунктам меню \"Допольнительные действия\"");
RESOURCESTRING(_RSControlDevicesPoll, "Запуск/остановка опроса приборов и сопутствующие действия");
RESOURCESTRING(_RSViewGridStatistic, "Просмотр и экспорт табличной статистики");
RESOURCESTRING(_RSViewChartStatistic, "Просмотр и экспорт графической статистики");
RESOURCESTRING(_RSViewSummaryStatistic, "Просмотр и экспорт сводки статистики");
RESOURCESTRING(_RSViewJournal, "Просмотр и экспорт журнала событий");
RESOURCESTRING(_RSAddDeleteDevicesTrees, "Добавление или удаление окон списков приборов");
RESOURCESTRING(_RSEditDevicesTrees, "Изменение окон списков приборов");
RESOURCESTRING(_RSAddDeleteCharts, "Добавление или удаление окон графической статистики");
RESOURCESTRING(_RSEditCharts, "Изменение окон графической статистики");
RESOURCESTRING(_RSAddDeleteGrids, "Добавление или удаление окон табличной статистики");
RESOURCESTRING(_RSEditGrids, "Изменение окон табличной статистики");
RESOURCESTRING(_RSAddDeleteSummaries, "Добавление или удаление окон сводки статистики");
RESOURCESTRING(_RSEditSummaries, "Изменение окон сводки статистики");
RESOURCESTRING(_RSAddDeleteMonitorings, "Добавление или удаление окон мониторинг и их элементов");
RESOURCESTRING(_RSEditMonitorings, "Изменение окон мониторинга");
RESOURCESTRING(_RSAddDeleteJournals, "Добавление или удаление окон журнала событий");
RESOURCESTRING(_RSEditJournals, "Изменение окон журнала событий");
RESOURCESTRING(_RSEditNotificationConfiguration, "Изменение конфигурации оповещений");
RESOURCESTRING(_RSEditMQTTConfiguration, "Изменение конфигурации подключения к MQTT-брокеру");
RESOURCESTRING(_RSEditWebServerConfiguration, "Изменение конфигурации веб-сервера");
RESOURCESTRING(_RSWebServerAccess, "Доступ к веб-серверу");
RESOURCESTRING(_RSEditTCPServerConfiguration, "Изменение конфигурации TCP-сервера");
RESOURCESTRING(_RSEditOPCServerConfiguration, "Изменение конфигурации OPC-сервера");
RESOURCESTRING(_RSOPCServerAccess, "Доступ к OPC-серверу");
RESOURCESTRING(_RSBackup, "Создание резервной копии конфигурации и баз данных");
RESOURCESTRING(_RSRestore, "Восстановление конфигурации и баз данных из резервной копии");
RESOURCESTRING(_RSServiceControl, "Запуск и остановка службы Varno Scopia");
RESOURCESTRING(_RSAttachDeattachWindows, "Открепление/прикрепление/перемещение окон и вкладок программы");
RESOURCESTRING(_RSChangeLanguage, "Изменение языка программы");

RESOURCESTRING(_RSInsufficientPermissions, "\"%s\" отсутствует в списке прав текущего пользователя!");
RESOURCESTRING(_RSObjectInaccessible, "Текущий пользователь не имеет доступа к объекту \"%s\"!");
RESOURCESTRING(_RSReportByUserAt, "отчёт сформирован пользователем %s %s");
RESOURCESTRING(RSPermissions, "Права");
RESOURCESTRING(RSAllPermissions, "все права");
RESOURCESTRING(RSObjects, "Объекты");
RESOURCESTRING(RSAllObjects, "все объекты");

// Captions of the rights, indexed by the right.
extern const std::array<const TResourceString*, CUserPermissionCount> CUserPermissions;
// The INI key of a right: its value name ("upBackup").
std::string UserPermissionName(TUserPermission permission);
std::string UserPermissionCaption(TUserPermission permission);

void RegisterUsersStrings();

// Counts the windows a user may be granted; the window classes fill it in at start-up.
using TUserObjectsCounter = int (*)();
void SetUserObjectsCounter(TUserObjectsCounter counter);

class TUser {
public:
    TUser();
    explicit TUser(const TGUID& guid);

    const TGUID& GUID() const { return FGUID; }
    std::string Name;
    std::string PasswordHash;
    bool Admin = false;
    TUserPermissions Permissions;
    bool AllPermissions = false;
    std::vector<TGUID> Objects;
    bool AllObjects = false;
    bool Logged = false;

    void SaveUser(TCustomIniFile& ini, const std::string& section) const;
    void LoadUser(const TCustomIniFile& ini, const std::string& section);

    bool PermissionPresent(TUserPermission permission) const;
    bool ObjectAccessible(const TGUID& guid) const;
    int GetUserPermissionsCount() const { return static_cast<int>(Permissions.count()); }
    static int GetUserPermissionsTotalCount() { return CUserPermissionCount; }
    int GetUserObjectsCount() const { return static_cast<int>(Objects.size()); }
    // Persistent windows that exist at the moment, as the counter filled at start-up tells; 0
    // without one.
    static int GetUserObjectsTotalCount();
    std::string PermissionsText() const;
    std::string ObjectsText() const;
    // Everything but the GUID.
    void Assign(const TUser& other);

    // SHA-1 of the UTF-8 bytes, 40 upper-case hexadecimal digits.
    static std::string HashPassword(const std::string& password);
    // <config folder>/users.ini
    static std::string UsersConfigFile();

private:
    TGUID FGUID;
};

using TUsers = std::vector<std::unique_ptr<TUser>>;
// All users in file order; created at start-up before LoadUsers.
extern std::unique_ptr<TUsers> GUsers;

TUser* FindUserByGUID(const TGUID& guid);
TUser* FindUserByCredentials(const std::string& name, const std::string& password);
TUser* CurrentUser();
// The same read in the main thread, which owns the user list; for background tasks.
const TUser* SynchronizedCurrentUser();
bool HasPermission(TUserPermission permission);
// Raises Exception with _RSInsufficientPermissions naming the right.
void AssertPermission(TUserPermission permission);
bool IsObjectAccessible(const TGUID& guid);
void AssertObjectAccessible(const TGUID& guid, const std::string& caption);
// Rewrites users.ini (mode 0660: it holds password hashes) from GUsers, sections from User0.
void SaveUsers();
// Appends the users of users.ini to GUsers (created when missing), until the first missing section.
void LoadUsers();
// Whoever changes the user list or a user in it calls UsersChanged afterwards (main thread), so
// that a copy of what the users allowed can tell, on any thread, whether it still holds, and so
// that the users' copy below follows.
void UsersChanged();
uint64_t UsersVersion();

// The user list as the last UsersChanged left it, for threads other than the main one (the web
// server's logins): never changed once made, and kept while anybody holds it.
using TUsersCopy = std::vector<std::shared_ptr<const TUser>>;
std::shared_ptr<const TUsersCopy> UsersCopy();
// FindUserByCredentials in such a copy.
std::shared_ptr<const TUser> FindUserByCredentials(const TUsersCopy& users, const std::string& name,
                                                   const std::string& password);

}  // namespace varno
