/*
 * Carries out the rules behind the users and login dialogs on plain lists of users. TUsersEditor
 * copies the caller's users when built; additions, deletions, password changes and logouts touch
 * only these copies until Apply moves them into the target list and removes the view folders of
 * the deleted users. The free functions work directly on the list, the user or the check marks
 * they are given. Indexes passed to the editor's methods are positions in its own list and must be
 * valid, since they are not checked.
 */
#include "shell/UsersEditorUnit.h"

#include <filesystem>
#include <mutex>

#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"
#include "frames/AttachableFrameUnit.h"
#include "views/ChartStatisticFrameUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/SummaryStatisticFrameUnit.h"

namespace varno {

void RegisterUsersEditorStrings() {
    static std::once_flag once;
    // The strings are added once per process, however often and from whichever thread this is
    // called.
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSInvalidPassword, "Incorrect password!"},
            {&_RSOnlyAdministratorCanManageUsers, "Only administrator can manage user list!"},
            {&_RSAdmin, "Administrator"},
            {&_RSLogged, "Logged in"},
            {&_RSFirstUserIsAdminHint,
             "The first user created is an administrator and has full permissions to operate the program"},
            {&_RSDeleteUserPrompt, "Delete user \"%s\"?"},
            {&_RS_CannotDeleteAdministratorIfOtherUsersExist,
             "Cannot delete the administrator while there are other users left in the list!"},
            {&_RSPasswordChange, "Change password"},
            {&_RSNewPassword, "New password"},
            {&_RSRepeatNewPassword, "Repeat new password"},
            {&_RSPasswordMismatch, "The entered passwords do not match!"},
            {&_RSUserPermissions, "User permissions"},
            {&_RSPermission, "Permission"},
            {&_RSUserObjects, "User objects"},
            {&_RSUserObject, "Object"},
        });
    });
}

namespace {

// Folds only the bytes A to Z: "Admin" equals "ADMIN", while letters outside ASCII must match
// exactly, case included. Folding never changes the length, so differing sizes settle the answer
// at once.
bool SameTextLatin(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

int LoginUserIndex(const TUsers& users, const std::string& name) {
    // The empty list is tested before the empty name, otherwise the result 0 would point at a user
    // that does not exist.
    if (users.empty()) return -1;
    if (name.empty()) return 0;
    for (size_t i = 0; i < users.size(); ++i)
        if (SameTextLatin(users[i]->Name, name)) return int(i);
    return -1;
}

void CheckUserPassword(const TUser& user, const std::string& password) {
    if (user.PasswordHash != TUser::HashPassword(password)) throw Exception(_RSInvalidPassword());
}

// Everybody is logged out first, so at most one user ends up logged in. An index outside the list,
// such as the -1 of LoginUserIndex, leaves nobody logged in.
void LogUserIn(TUsers& users, int index) {
    for (auto& user : users) user->Logged = false;
    if (index >= 0 && index < int(users.size())) users[size_t(index)]->Logged = true;
}

std::vector<std::vector<std::string>> PermissionRows() {
    std::vector<std::vector<std::string>> rows;
    // Row i is permission number i. PermissionChecks and ApplyPermissionChecks rely on the same
    // numbering, so the rows must not be sorted or filtered.
    for (int i = 0; i < CUserPermissionCount; ++i) rows.push_back({UserPermissionCaption(TUserPermission(i))});
    return rows;
}

std::vector<bool> PermissionChecks(const TUser& user) {
    std::vector<bool> checked;
    for (int i = 0; i < CUserPermissionCount; ++i) checked.push_back(user.PermissionPresent(TUserPermission(i)));
    return checked;
}

void ApplyPermissionChecks(TUser& user, const std::vector<bool>& checked) {
    // Starts from no permissions, so a list of checks that is too short leaves the rest denied,
    // and surplus checks are ignored. For example, {true, false, true} sets just bits 0 and 2.
    user.Permissions.reset();
    for (size_t i = 0; i < checked.size() && i < size_t(CUserPermissionCount); ++i)
        if (checked[i]) user.Permissions.set(i);
}

std::vector<TUserObjectRow> UserObjectRows() {
    std::vector<TUserObjectRow> rows;
    // Reads the windows as they are now. Keep the returned rows for both ObjectChecks and
    // ApplyObjectChecks: check marks belong to rows by position, and a fresh list may differ.
    for (TAttachableFrame* frame : TAttachableFrame::Frames())
        if (frame->Persistent()) rows.push_back({frame->GUID(), frame->Caption()});
    return rows;
}

std::vector<bool> ObjectChecks(const TUser& user, const std::vector<TUserObjectRow>& rows) {
    std::vector<bool> checked;
    for (const auto& row : rows) checked.push_back(user.ObjectAccessible(row.GUID));
    return checked;
}

void ApplyObjectChecks(TUser& user, const std::vector<TUserObjectRow>& rows, const std::vector<bool>& checked) {
    // Windows that no longer exist drop out.
    user.Objects.clear();
    // With rows A, B, C and checks {true, false, true} the user keeps A and C. A row without a
    // check mark counts as unchecked.
    for (size_t i = 0; i < rows.size() && i < checked.size(); ++i)
        if (checked[i]) user.Objects.push_back(rows[i].GUID);
}

// --- TUsersEditor ----------------------------------------------------------------------------

TUsersEditor::TUsersEditor(const TUsers& users) {
    // Separate objects rather than shared ones, so dropping the editor without Apply leaves the
    // caller's users as they were. The GUID is kept because the view folders are named by it.
    for (const auto& user : users) {
        auto copy = std::make_unique<TUser>(user->GUID());
        copy->Assign(*user);
        FUsers.push_back(std::move(copy));
    }
}

bool TUsersEditor::AdministratorLogged() const {
    // An empty list passes as administrator, otherwise nobody could create the first user.
    if (FUsers.empty()) return true;
    for (const auto& user : FUsers)
        if (user->Logged && user->Admin) return true;
    return false;
}

void TUsersEditor::AssertAdministrator() const {
    if (!AdministratorLogged()) throw Exception(_RSOnlyAdministratorCanManageUsers());
}

// Only builds the user: the list stays unchanged until the caller hands the result to Append, so
// an abandoned dialog leaves no trace.
std::unique_ptr<TUser> TUsersEditor::NewUser(bool& first) const {
    AssertAdministrator();
    auto user = std::make_unique<TUser>(TGUID::Create());
    first = FUsers.empty();
    if (first) {
        user->Admin = true;
        user->Logged = true;
    }
    return user;
}

void TUsersEditor::CheckDelete(int index) const {
    AssertAdministrator();
    // An administrator can be deleted only as the last user: with one user in the list the check
    // passes, with two it raises.
    if (FUsers[size_t(index)]->Admin && FUsers.size() >= 2)
        throw Exception(_RS_CannotDeleteAdministratorIfOtherUsersExist());
}

void TUsersEditor::Delete(int index) {
    // The GUID is noted before the erase, which destroys the user. CheckDelete is not repeated
    // here, so the caller must run it first; the folders stay on disk until Apply.
    FDeletedUsersGUIDs.push_back(FUsers[size_t(index)]->GUID());
    FUsers.erase(FUsers.begin() + index);
}

void TUsersEditor::ChangePassword(int index, const std::string& password, const std::string& repeated) {
    // Compared before anything is stored, so a mismatch leaves the old password in force.
    if (password != repeated) throw Exception(_RSPasswordMismatch());
    FUsers[size_t(index)]->PasswordHash = TUser::HashPassword(password);
}

void TUsersEditor::Logout() {
    for (auto& user : FUsers) user->Logged = false;
}

// Unlike AdministratorLogged this is false for an empty list, where there is no user to edit.
bool TUsersEditor::DoubleClickEdits() const {
    for (const auto& user : FUsers)
        if (user->Logged && user->Admin) return true;
    return false;
}

std::vector<std::array<std::string, 4>> TUsersEditor::Rows() const {
    std::vector<std::array<std::string, 4>> rows;
    for (const auto& user : FUsers) {
        std::string additional;
        if (user->Logged) additional = _RSLogged();
        // The separator appears only after a login text: a logged-in administrator reads "Logged
        // in, Administrator" in English, one who is not logged in just "Administrator".
        if (user->Admin) additional += (additional.empty() ? "" : ", ") + _RSAdmin();
        rows.push_back({user->Name, user->PermissionsText(), user->ObjectsText(), additional});
    }
    return rows;
}

// To be called once, as the last step: the users are moved out and the editor is left empty, so a
// second call would empty the target too.
void TUsersEditor::Apply(TUsers& target) {
    target.clear();
    for (auto& user : FUsers) target.push_back(std::move(user));
    FUsers.clear();
    // Announced when the target is complete, so that whoever reacts to it does not meet a
    // half-filled list.
    UsersChanged();
    for (const TGUID& guid : FDeletedUsersGUIDs) DeleteUserViewFolders(guid);
}

void TUsersEditor::DeleteUserViewFolders(const TGUID& user) {
    namespace fs = std::filesystem;
    for (const std::string& folder : {TGridStatisticFrame::ConfigDirectory(), TChartStatisticFrame::ConfigDirectory(),
                                      TSummaryStatisticFrame::ConfigDirectory()}) {
        // With an error code remove_all reports a file system failure instead of throwing, so the
        // loop still reaches the other view folders. A user who never had such a folder is no
        // error.
        std::error_code error;
        // A folder that cannot be removed stays; the users file is what matters.
        fs::remove_all(fs::path(folder) / user.ToString(), error);
    }
}

}  // namespace varno
