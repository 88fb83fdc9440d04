/*
 * Keeps the program's users, checks their permissions and object access, and stores them in
 * users.ini. GUsers is the live list, on which the permission checks look for the user marked
 * Logged. Next to it stands a read-only snapshot, guarded by a mutex and numbered by a version
 * counter, for code that must not touch the live list. UsersChanged rebuilds the snapshot from
 * GUsers, so it has to be called after a change to the list or to a user before readers of the
 * snapshot can see it; LoadUsers does this itself.
 */
#include "model/UsersUnit.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "core/ExceptionsUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"

namespace varno {

// Indexed by the ordinal of TUserPermission, so the order must match both the enum and
// CPermissionNames. A missing entry would leave a null pointer at the end, which
// UserPermissionCaption would dereference.
const std::array<const TResourceString*, CUserPermissionCount> CUserPermissions = {
    &_RSAddDeleteDevices,
    &_RSEditDevicesCommonSettings,
    &_RSEditDevicesExchangeSettings,
    &_RSEditDevicesNotificationsSettings,
    &_RSEditDevicesDataExportSettings,
    &_RSAddDeleteChannels,
    &_RSEditChannels,
    &_RSAddDeleteParameters,
    &_RSEditParametersCommonSettings,
    &_RSEditParametersThresholdsSettings,
    &_RSEditParametersCalculationSettings,
    &_RSEditParametersReadSettings,
    &_RSEditParametersOPCSettings,
    &_RSDeviceControlActions,
    &_RSDeviceAdditionalActions,
    &_RSControlDevicesPoll,
    &_RSViewGridStatistic,
    &_RSViewChartStatistic,
    &_RSViewSummaryStatistic,
    &_RSViewJournal,
    &_RSAddDeleteDevicesTrees,
    &_RSEditDevicesTrees,
    &_RSAddDeleteCharts,
    &_RSEditCharts,
    &_RSAddDeleteGrids,
    &_RSEditGrids,
    &_RSAddDeleteSummaries,
    &_RSEditSummaries,
    &_RSAddDeleteMonitorings,
    &_RSEditMonitorings,
    &_RSAddDeleteJournals,
    &_RSEditJournals,
    &_RSEditNotificationConfiguration,
    &_RSEditMQTTConfiguration,
    &_RSEditWebServerConfiguration,
    &_RSWebServerAccess,
    &_RSEditTCPServerConfiguration,
    &_RSEditOPCServerConfiguration,
    &_RSOPCServerAccess,
    &_RSBackup,
    &_RSRestore,
    &_RSServiceControl,
    &_RSAttachDeattachWindows,
    &_RSChangeLanguage,
};

// These names are the INI keys of the permissions. Renaming one makes LoadUser miss the stored key
// and read that permission as not granted.
static const char* const CPermissionNames[CUserPermissionCount] = {
    "upAddDeleteDevices",
    "upEditDevicesCommonSettings",
    "upEditDevicesExchangeSettings",
    "upEditDevicesNotificationsSettings",
    "upEditDevicesDataExportSettings",
    "upAddDeleteChannels",
    "upEditChannels",
    "upAddDeleteParameters",
    "upEditParametersCommonSettings",
    "upEditParametersThresholdsSettings",
    "upEditParametersCalculationSettings",
    "upEditParametersReadSettings",
    "upEditParametersOPCSettings",
    "upDeviceControlActions",
    "upDeviceAdditionalActions",
    "upControlDevicesPoll",
    "upViewGridStatistic",
    "upViewChartStatistic",
    "upViewSummaryStatistic",
    "upViewJournal",
    "upAddDeleteDevicesTrees",
    "upEditDevicesTrees",
    "upAddDeleteCharts",
    "upEditCharts",
    "upAddDeleteGrids",
    "upEditGrids",
    "upAddDeleteSummaries",
    "upEditSummaries",
    "upAddDeleteMonitorings",
    "upEditMonitorings",
    "upAddDeleteJournals",
    "upEditJournals",
    "upEditNotificationConfiguration",
    "upEditMQTTConfiguration",
    "upEditWebServerConfiguration",
    "upWebServerAccess",
    "upEditTCPServerConfiguration",
    "upEditOPCServerConfiguration",
    "upOPCServerAccess",
    "upBackup",
    "upRestore",
    "upServiceControl",
    "upAttachDeattachWindows",
    "upChangeLanguage",
};

void RegisterUsersStrings() {
    static std::once_flag once;
    // Repeated or concurrent calls add the texts once. The two denial messages are format strings
    // that receive one argument each, so a translation has to keep their %s.
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSAddDeleteDevices, "Add or remove devices"},
            {&_RSEditDevicesCommonSettings, "Edit devices common settings"},
            {&_RSEditDevicesExchangeSettings, "Edit devices communication settings"},
            {&_RSEditDevicesNotificationsSettings, "Edit devices notifications settings"},
            {&_RSEditDevicesDataExportSettings, "Edit devices data export settings"},
            {&_RSAddDeleteChannels, "Add or delete channels"},
            {&_RSEditChannels, "Edit channels settings"},
            {&_RSAddDeleteParameters, "Add or delete parameters"},
            {&_RSEditParametersCommonSettings, "Edit parameters common settings"},
            {&_RSEditParametersThresholdsSettings, "Edit parameters thresholds"},
            {&_RSEditParametersCalculationSettings, "Edit parameters calculation settings"},
            {&_RSEditParametersReadSettings, "Edit parameters read settings"},
            {&_RSEditParametersOPCSettings, "Edit parameters OPC settings"},
            {&_RSDeviceControlActions, "Access to the \"Device control\" device menu items"},
            {&_RSDeviceAdditionalActions, "Access to the \"Additional actions\" device menu items"},
            {&_RSControlDevicesPoll, "Start stop deivce poll and related actions"},
            {&_RSViewGridStatistic, "View and export grid statistics"},
            {&_RSViewChartStatistic, "View and export chart statistics"},
            {&_RSViewSummaryStatistic, "View and export statistics summary"},
            {&_RSViewJournal, "View and export event journal"},
            {&_RSAddDeleteDevicesTrees, "Add or delete device tree forms"},
            {&_RSEditDevicesTrees, "Edit device tree forms"},
            {&_RSAddDeleteCharts, "Add or delete chart statistics forms"},
            {&_RSEditCharts, "Edit chart statistics forms"},
            {&_RSAddDeleteGrids, "Add or delete grid statistics forms"},
            {&_RSEditGrids, "Edit grid statistics forms"},
            {&_RSAddDeleteSummaries, "Add or delete statistics summary forms"},
            {&_RSEditSummaries, "Edit statistics summary forms"},
            {&_RSAddDeleteMonitorings, "Add or delete monitoring forms"},
            {&_RSEditMonitorings, "Edit monitoring forms"},
            {&_RSAddDeleteJournals, "Add or delete event journal forms"},
            {&_RSEditJournals, "Edit event journal forms"},
            {&_RSEditNotificationConfiguration, "Edit notification configuration"},
            {&_RSEditMQTTConfiguration, "Edit MQTT-broker connection configuration"},
            {&_RSEditWebServerConfiguration, "Edit web server configuration"},
            {&_RSWebServerAccess, "Access to the web server"},
            {&_RSEditTCPServerConfiguration, "Edit TCP server configuration"},
            {&_RSEditOPCServerConfiguration, "Edit OPC server configuration"},
            {&_RSOPCServerAccess, "Access to the OPC server"},
            {&_RSBackup, "Creating a backup copy of the configuration and databases"},
            {&_RSRestore, "Restoring configuration and databases from a backup"},
            {&_RSServiceControl, "Start or stop Varno Scopia service/daemon"},
            {&_RSAttachDeattachWindows, "Detaching/attaching/moving program windows and tabs"},
            {&_RSInsufficientPermissions, "\"%s\" was not allowed for the current user!"},
            {&_RSObjectInaccessible, "The current user does not have access to the object \"%s\"!"},
            {&_RSReportByUserAt, "report created by user %s %s"},
            {&RSPermissions, "Permissions"},
            {&RSAllPermissions, "all permissions"},
            {&RSObjects, "Objects"},
            {&RSAllObjects, "all objects"},
        });
    });
}

// The cast to an unsigned index lets one comparison reject both negative and too large ordinals;
// those give an empty text.
std::string UserPermissionName(TUserPermission permission) {
    const auto index = static_cast<size_t>(permission);
    return index < CUserPermissionCount ? CPermissionNames[index] : std::string();
}

std::string UserPermissionCaption(TUserPermission permission) {
    const auto index = static_cast<size_t>(permission);
    return index < CUserPermissionCount ? (*CUserPermissions[index])() : std::string();
}

// Owns the users, so raw pointers handed out by the lookups below last only as long as the user
// stays in the list. It is null until LoadUsers or other code creates it, and the functions here
// treat null like an empty list.
std::unique_ptr<TUsers> GUsers;

// A new user gets a fresh GUID at once; LoadUser later replaces it with the stored one.
TUser::TUser() : FGUID(TGUID::Create()) {}

TUser::TUser(const TGUID& guid) : FGUID(guid) {}

void TUser::SaveUser(TCustomIniFile& ini, const std::string& section) const {
    ini.WriteGUID(section, "GUID", FGUID);
    ini.WriteString(section, "Name", Name);
    ini.WriteString(section, "PasswordHash", PasswordHash);
    ini.WriteBool(section, "Admin", Admin);
    // Only granted permissions are written, since a missing key reads back as false. The section
    // must therefore start empty, or a revoked permission would survive from an earlier save;
    // SaveUsers clears the file for this.
    for (int i = 0; i < CUserPermissionCount; ++i)
        if (Permissions.test(i)) ini.WriteBool(section, CPermissionNames[i], true);
    ini.WriteBool(section, "AllPermissions", AllPermissions);
    // Numbered from 0 without gaps, because LoadUser stops at the first missing number.
    for (size_t i = 0; i < Objects.size(); ++i) ini.WriteGUID(section, Format("Object%d", i), Objects[i]);
    ini.WriteBool(section, "AllObjects", AllObjects);
}

void TUser::LoadUser(const TCustomIniFile& ini, const std::string& section) {
    FGUID = ini.ReadGUID(section, "GUID", TGUID::Empty());
    Name = ini.ReadString(section, "Name", "");
    PasswordHash = ini.ReadString(section, "PasswordHash", "");
    Admin = ini.ReadBool(section, "Admin", false);
    // Permissions and objects are emptied first because the loops below only add; loading into a
    // used object would otherwise mix old rights with new ones.
    Permissions.reset();
    for (int i = 0; i < CUserPermissionCount; ++i)
        if (ini.ReadBool(section, CPermissionNames[i], false)) Permissions.set(i);
    AllPermissions = ini.ReadBool(section, "AllPermissions", false);
    Objects.clear();
    // With Object0, Object1 and Object3 in the section, only the first two are read.
    for (int i = 0; ini.ValueExists(section, Format("Object%d", i)); ++i)
        Objects.push_back(ini.ReadGUID(section, Format("Object%d", i), TGUID::Empty()));
    AllObjects = ini.ReadBool(section, "AllObjects", false);
    // The login state is not stored, so a loaded user starts logged out.
    Logged = false;
}

// AllPermissions and Admin decide before the ordinal is looked at. For other users the range check
// comes before test, which throws on a position outside the bitset.
bool TUser::PermissionPresent(TUserPermission permission) const {
    const auto index = static_cast<size_t>(permission);
    return AllPermissions || Admin || (index < CUserPermissionCount && Permissions.test(index));
}

// Objects are matched by GUID in a linear search; Admin or AllObjects grants access without
// consulting the list.
bool TUser::ObjectAccessible(const TGUID& guid) const {
    return AllObjects || Admin || std::find(Objects.begin(), Objects.end(), guid) != Objects.end();
}

namespace {

TUserObjectsCounter UserObjectsCounter = nullptr;

}  // namespace

// The number of objects comes from a function installed here; until then, or after null is set,
// GetUserObjectsTotalCount returns 0.
void SetUserObjectsCounter(TUserObjectsCounter counter) {
    UserObjectsCounter = counter;
}

int TUser::GetUserObjectsTotalCount() {
    return UserObjectsCounter ? UserObjectsCounter() : 0;
}

// Uses the same shortcut as PermissionPresent, so a user who passes every check is shown with all
// permissions rather than with the count of the individually set ones.
std::string TUser::PermissionsText() const {
    if (AllPermissions || Admin) return Format("%s: %s", RSPermissions(), RSAllPermissions());
    return Format("%s: %d/%d", RSPermissions(), GetUserPermissionsCount(), GetUserPermissionsTotalCount());
}

std::string TUser::ObjectsText() const {
    if (AllObjects || Admin) return Format("%s: %s", RSObjects(), RSAllObjects());
    return Format("%s: %d/%d", RSObjects(), GetUserObjectsCount(), GetUserObjectsTotalCount());
}

// Copies everything but the GUID, so the target keeps its identity. A new field of TUser must be
// added here too, or it would be missing from the snapshot built by UsersChanged.
void TUser::Assign(const TUser& other) {
    Name = other.Name;
    PasswordHash = other.PasswordHash;
    Admin = other.Admin;
    Permissions = other.Permissions;
    AllPermissions = other.AllPermissions;
    Objects = other.Objects;
    AllObjects = other.AllObjects;
    Logged = other.Logged;
}

// Gives the SHA-1 digest as upper-case hex, 40 characters for 20 bytes. Stored hashes are compared
// as plain text, so changing the digest or the letter case would make existing passwords fail.
std::string TUser::HashPassword(const std::string& password) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(password.data(), password.size(), digest, &length, EVP_sha1(), nullptr) != 1)
        throw Exception("SHA-1 digest failed");
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0x3F becomes "3" and then "F".
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0x0F]);
    }
    return text;
}

std::string TUser::UsersConfigFile() {
    return JoinPath(TPaths::ConfigFolder(), "users.ini");
}

TUser* FindUserByGUID(const TGUID& guid) {
    if (!GUsers) return nullptr;
    for (auto& user : *GUsers)
        if (user->GUID() == guid) return user.get();
    return nullptr;
}

// Hashes the password once and compares it with each stored hash; the name must match exactly,
// including case. The result points into the live list, unlike the overload on a snapshot below.
TUser* FindUserByCredentials(const std::string& name, const std::string& password) {
    if (!GUsers) return nullptr;
    const std::string hash = TUser::HashPassword(password);
    for (auto& user : *GUsers)
        if (user->Name == name && user->PasswordHash == hash) return user.get();
    return nullptr;
}

// Takes the first user marked Logged, so the code relies on at most one being marked at a time.
TUser* CurrentUser() {
    if (!GUsers) return nullptr;
    for (auto& user : *GUsers)
        if (user->Logged) return user.get();
    return nullptr;
}

const TUser* SynchronizedCurrentUser() {
    const TUser* user = nullptr;
    // The lambda writes to a local variable by reference, which depends on Synchronize returning
    // only after it has run. Only the lookup is synchronized; the returned pointer still refers to
    // the live user.
    TThread::Synchronize([&user] { user = CurrentUser(); });
    return user;
}

static bool NoUsers() {
    return !GUsers || GUsers->empty();
}

// Without any users there is no access control and everything is allowed. Once one user exists, a
// permission needs a logged-in user who holds it, so with nobody logged in the answer is false.
bool HasPermission(TUserPermission permission) {
    if (NoUsers()) return true;
    const TUser* user = CurrentUser();
    return user && user->PermissionPresent(permission);
}

// The throwing form of HasPermission; the message carries the permission's caption in the current
// language.
void AssertPermission(TUserPermission permission) {
    if (!HasPermission(permission))
        throw Exception(Format(_RSInsufficientPermissions(), UserPermissionCaption(permission)));
}

// Follows the rule of HasPermission: open to all while there are no users, closed while nobody is
// logged in.
bool IsObjectAccessible(const TGUID& guid) {
    if (NoUsers()) return true;
    const TUser* user = CurrentUser();
    return user && user->ObjectAccessible(guid);
}

void AssertObjectAccessible(const TGUID& guid, const std::string& caption) {
    if (!IsObjectAccessible(guid)) throw Exception(Format(_RSObjectInaccessible(), caption));
}

void SaveUsers() {
    TMemIniFile ini(TUser::UsersConfigFile());
    // Octal 0660: read and write for the file's owner and group, nothing for others.
    ini.SetFileMode(0660);
    // Drops what the file held before. After going from three users to two, an old User2 section
    // would otherwise remain and LoadUsers would bring that user back.
    ini.Clear();
    if (GUsers)
        for (size_t i = 0; i < GUsers->size(); ++i) (*GUsers)[i]->SaveUser(ini, Format("User%d", i));
    ini.UpdateFile();
}

void LoadUsers() {
    if (!GUsers) GUsers = std::make_unique<TUsers>();
    TMemIniFile ini(TUser::UsersConfigFile());
    // Sections are numbered from 0 as SaveUsers writes them, and the first missing number ends the
    // loading. Users are appended to whatever the list already holds.
    for (int i = 0; ini.SectionExists(Format("User%d", i)); ++i) {
        auto user = std::make_unique<TUser>();
        user->LoadUser(ini, Format("User%d", i));
        GUsers->push_back(std::move(user));
    }
    // Publishes the loaded users, as the snapshot is empty until the first call.
    UsersChanged();
}

namespace {
std::atomic<uint64_t> GUsersVersion{0};

std::mutex& UsersCopyLock() {
    static std::mutex lock;
    return lock;
}

// Starts as an empty list rather than null, so UsersCopy can be dereferenced without a check.
// Access it only while holding UsersCopyLock.
std::shared_ptr<const TUsersCopy>& SharedUsersCopy() {
    static std::shared_ptr<const TUsersCopy> copy = std::make_shared<const TUsersCopy>();
    return copy;
}
}  // namespace

// Copies the users one by one, so later edits to the live objects do not reach the snapshot, then
// swaps it in. Readers that still hold the previous snapshot keep it alive through their
// shared_ptr.
void UsersChanged() {
    auto copy = std::make_shared<TUsersCopy>();
    if (GUsers)
        for (const auto& user : *GUsers) {
            // The GUID goes in through the constructor because Assign leaves it out.
            auto one = std::make_shared<TUser>(user->GUID());
            one->Assign(*user);
            copy->push_back(std::move(one));
        }
    {
        // The copying is already done, so the lock covers just the pointer swap and readers wait
        // only briefly.
        std::lock_guard lock(UsersCopyLock());
        SharedUsersCopy() = std::move(copy);
    }
    // Raised after the swap, so whoever sees the new number also gets this snapshot or a later
    // one. Raised earlier, a reader could file the old snapshot under the new number and never
    // refresh it.
    GUsersVersion.fetch_add(1, std::memory_order_release);
}

// Returns shared ownership, so the caller can walk the list without the lock while newer snapshots
// are published.
std::shared_ptr<const TUsersCopy> UsersCopy() {
    std::lock_guard lock(UsersCopyLock());
    return SharedUsersCopy();
}

// Works only on the given snapshot and takes no lock. The returned user stays valid after the
// snapshot is released, but shows the rights and login state of the moment it was copied.
std::shared_ptr<const TUser> FindUserByCredentials(const TUsersCopy& users, const std::string& name,
                                                   const std::string& password) {
    if (users.empty()) return nullptr;
    const std::string hash = TUser::HashPassword(password);
    for (const auto& user : users)
        if (user->Name == name && user->PasswordHash == hash) return user;
    return nullptr;
}

// Lets a reader that caches a snapshot notice a change cheaply. Read the version before calling
// UsersCopy: a change in between then costs one extra refresh instead of being missed.
uint64_t UsersVersion() {
    return GUsersVersion.load(std::memory_order_acquire);
}

}  // namespace varno
