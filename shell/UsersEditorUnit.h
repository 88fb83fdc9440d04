// The rules of the users and login dialogs without their widgets: the working copies the users
// dialog edits, the administrator check, the first user, deletions with the per-user view
// folders they take along on OK, password changes, logins and the grid's rows.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/GUIDUnit.h"
#include "core/LanguageManagerUnit.h"
#include "model/UsersUnit.h"

namespace varno {

RESOURCESTRING(_RSInvalidPassword, "Неверный пароль!");
RESOURCESTRING(_RSOnlyAdministratorCanManageUsers, "Только администратор может управлять списком пользователей!");
RESOURCESTRING(_RSAdmin, "Администратор");
RESOURCESTRING(_RSLogged, "Совершён вход");
RESOURCESTRING(_RSFirstUserIsAdminHint,
               "Первый создаваемый пользователь является администратором и имеет полные права на действия с "
               "программой");
RESOURCESTRING(_RSDeleteUserPrompt, "Удалить пользователя \"%s\"?");
RESOURCESTRING(_RS_CannotDeleteAdministratorIfOtherUsersExist,
               "Нельзя удалить администратора пока в списке остаются другие пользователи!");
RESOURCESTRING(_RSPasswordChange, "Смена пароля");
RESOURCESTRING(_RSNewPassword, "Новый пароль");
RESOURCESTRING(_RSRepeatNewPassword, "Новый пароль ещё раз");
RESOURCESTRING(_RSPasswordMismatch, "Введённые пароли не совпадают!");
RESOURCESTRING(_RSUserPermissions, "Права пользователя");
RESOURCESTRING(_RSPermission, "Действие");
RESOURCESTRING(_RSUserObjects, "Объекты пользователя");
RESOURCESTRING(_RSUserObject, "Объект");

void RegisterUsersEditorStrings();

// The item of Users a login dialog selects for Name: the first whose name equals it with Latin
// letters compared without regard to case; the first item for an empty name; -1 otherwise.
int LoginUserIndex(const TUsers& users, const std::string& name);
// Raises _RSInvalidPassword unless Password hashes to the user's digest.
void CheckUserPassword(const TUser& user, const std::string& password);
// Exactly the user at Index is logged in.
void LogUserIn(TUsers& users, int index);

// Permissions and windows of the settings dialog's two check lists, in their order.
std::vector<std::vector<std::string>> PermissionRows();
std::vector<bool> PermissionChecks(const TUser& user);
void ApplyPermissionChecks(TUser& user, const std::vector<bool>& checked);
struct TUserObjectRow {
    TGUID GUID;
    std::string Caption;
};
// The persistent windows in the order the application owns them.
std::vector<TUserObjectRow> UserObjectRows();
std::vector<bool> ObjectChecks(const TUser& user, const std::vector<TUserObjectRow>& rows);
void ApplyObjectChecks(TUser& user, const std::vector<TUserObjectRow>& rows, const std::vector<bool>& checked);

class TUsersEditor {
public:
    // Copies of Users with their GUIDs, in order.
    explicit TUsersEditor(const TUsers& users);

    TUsers& Users() { return FUsers; }
    const TUsers& Users() const { return FUsers; }
    const std::vector<TGUID>& DeletedUsersGUIDs() const { return FDeletedUsersGUIDs; }

    // A copy that is logged in and an administrator exists, or there are no users.
    bool AdministratorLogged() const;
    // Raises _RSOnlyAdministratorCanManageUsers unless AdministratorLogged.
    void AssertAdministrator() const;

    // A user for the Add command (the check made first); the first user of an empty list is an
    // administrator and logged in, and First says so.
    std::unique_ptr<TUser> NewUser(bool& first) const;
    void Append(std::unique_ptr<TUser> user) { FUsers.push_back(std::move(user)); }
    // The check of the Delete command before the question is asked.
    void CheckDelete(int index) const;
    void Delete(int index);
    // Raises _RSPasswordMismatch when the two differ; the old password is not asked for.
    void ChangePassword(int index, const std::string& password, const std::string& repeated);
    void Logout();
    // Double click: Edit for a logged-in administrator, Login otherwise.
    bool DoubleClickEdits() const;

    // Name, permissions, objects and the additional text of each copy.
    std::vector<std::array<std::string, 4>> Rows() const;

    // OK: Target gets the copies in their order and the deleted users' view folders go.
    void Apply(TUsers& target);
    // <view folder>/<user GUID> of the grid, chart and summary views.
    static void DeleteUserViewFolders(const TGUID& user);

private:
    TUsers FUsers;
    std::vector<TGUID> FDeletedUsersGUIDs;
};

}  // namespace varno
