// The users dialogs' rules on copies of a real users.ini in a portable folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/ExceptionsUnit.h"
#include "core/PathsUnit.h"
#include "shell/ProgramStartupUnit.h"
#include "shell/UsersEditorUnit.h"
#include "tests/support/TempFolder.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/SummaryStatisticFrameUnit.h"

namespace varno::test {
namespace {

namespace fs = std::filesystem;

// Tests build a local TUsers, hand it to a TUsersEditor and check what the editor refuses, changes
// or leaves alone; GUsers is read directly just by the test that loads a file. FFolder is a
// member, so it exists before SetUp runs and is still there during TearDown.
class UsersEditorTest : public testing::Test {
protected:
    void SetUp() override {
        InitializeProgramUnits();
        // The messages are compared with English literals, so the editor's strings are registered
        // and English is chosen before a test asks for one.
        RegisterUsersEditorStrings();
        TLanguageManager::GetInstance().SetEnglishLanguage();
        GUsers = std::make_unique<TUsers>();
    }
    void TearDown() override { GUsers.reset(); }
    // The reference is to the heap object, not to a vector slot, so it stays good when more users
    // are added. It ends when the list drops that user.
    TUser& Add(TUsers& users, const std::string& name, bool admin = false, bool logged = false) {
        users.push_back(std::make_unique<TUser>(TGUID::Create()));
        users.back()->Name = name;
        users.back()->Admin = admin;
        users.back()->Logged = logged;
        return *users.back();
    }
    // Gives the message of what the body threw, or an empty string when it threw nothing.
    // Comparing the result with a text therefore checks both that the call failed and why.
    std::string Failure(const std::function<void()>& body) {
        try {
            body();
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }
    TPortableFolder FFolder;
};

TEST_F(UsersEditorTest, TheFirstUserOfAnEmptyListIsALoggedInAdministratorAndLaterOnesAreNot) {
    TUsers users;
    TUsersEditor editor(users);
    bool first = false;
    auto user = editor.NewUser(first);
    EXPECT_TRUE(first);
    EXPECT_TRUE(user->Admin);
    EXPECT_TRUE(user->Logged);
    // NewUser hands over ownership and the user is not in the list until Append. The second
    // NewUser then sees one user and gives an ordinary account.
    editor.Append(std::move(user));
    auto second = editor.NewUser(first);
    EXPECT_FALSE(first);
    EXPECT_FALSE(second->Admin);
    EXPECT_FALSE(second->Logged);
}

TEST_F(UsersEditorTest, OnlyALoggedInAdministratorManagesAndLoginChangesCountAtOnce) {
    TUsers users;
    // Neither half of the rule is enough alone: here the administrator is not logged in, and the
    // user who is logged in is not an administrator.
    Add(users, "admin", true);
    Add(users, "operator", false, true);
    TUsersEditor editor(users);
    const std::string refused = "Only administrator can manage user list!";
    bool first = false;
    EXPECT_EQ(Failure([&] { editor.NewUser(first); }), refused);
    EXPECT_EQ(Failure([&] { editor.CheckDelete(1); }), refused);
    EXPECT_EQ(Failure([&] { editor.AssertAdministrator(); }), refused);
    EXPECT_FALSE(editor.DoubleClickEdits());
    // Logging in goes straight to the editor's own list and takes the login away from user 1. The
    // next checks pass at once, without Apply.
    LogUserIn(editor.Users(), 0);
    EXPECT_NO_THROW(editor.AssertAdministrator());
    EXPECT_TRUE(editor.DoubleClickEdits());
    EXPECT_FALSE(editor.Users()[1]->Logged);
    // The list given to the editor is untouched.
    EXPECT_TRUE(users[1]->Logged);
    editor.Logout();
    EXPECT_EQ(Failure([&] { editor.AssertAdministrator(); }), refused);
}

TEST_F(UsersEditorTest, TheAdministratorGoesOnlyWhenAlone) {
    TUsers users;
    Add(users, "admin", true, true);
    Add(users, "operator");
    TUsersEditor editor(users);
    // With two users the administrator at index 0 is refused. Once index 1 is deleted the list
    // holds one user and the same check passes.
    EXPECT_EQ(Failure([&] { editor.CheckDelete(0); }),
              "Cannot delete the administrator while there are other users left in the list!");
    // CheckDelete only asks and throws on refusal, while Delete removes. The bare call fails the
    // test if it throws.
    editor.CheckDelete(1);
    editor.Delete(1);
    editor.CheckDelete(0);
    editor.Delete(0);
    EXPECT_TRUE(editor.Users().empty());
    EXPECT_EQ(editor.DeletedUsersGUIDs().size(), 2u);
}

TEST_F(UsersEditorTest, DeletedUsersViewFoldersGoOnOKOnly) {
    TUsers users;
    Add(users, "admin", true, true);
    TUser& operatorUser = Add(users, "operator");
    const std::string gridFolder = TGridStatisticFrame::ConfigDirectory() + "/" + operatorUser.GUID().ToString();
    const std::string summaryFolder = TSummaryStatisticFrame::ConfigDirectory() + "/" + operatorUser.GUID().ToString();
    fs::create_directories(gridFolder);
    fs::create_directories(summaryFolder);
    // WriteFile takes a path relative to the portable folder, hence fs::relative. The file makes
    // the grid folder non-empty, so removing it has to include its contents.
    FFolder.WriteFile(fs::relative(gridFolder, FFolder.Path()).string() + "/view.ini", "[X]\n");
    {
        // This editor goes out of scope without Apply, which stands for cancelling the dialog. The
        // user is marked deleted in it, yet the folder has to survive.
        TUsersEditor cancelled(users);
        cancelled.Delete(1);
    }
    EXPECT_TRUE(fs::exists(gridFolder));
    TUsersEditor editor(users);
    // Copied before Apply, since Apply changes the list and the check must not depend on the old
    // object.
    const TGUID keptGUID = users[0]->GUID();
    editor.Delete(1);
    editor.Apply(users);
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0]->GUID(), keptGUID);
    EXPECT_FALSE(fs::exists(gridFolder));
    EXPECT_FALSE(fs::exists(summaryFolder));
}

TEST_F(UsersEditorTest, PasswordChangeNeedsTwoEqualValuesAndAcceptsAnEmptyOne) {
    TUsers users;
    Add(users, "admin", true, true).PasswordHash = TUser::HashPassword("old");
    TUsersEditor editor(users);
    EXPECT_EQ(Failure([&] { editor.ChangePassword(0, "a1", "a2"); }), "The entered passwords do not match!");
    // A mismatch has to leave the stored hash as it was, so the check for equality must come
    // before the write.
    EXPECT_EQ(editor.Users()[0]->PasswordHash, TUser::HashPassword("old"));
    editor.ChangePassword(0, "", "");
    EXPECT_EQ(editor.Users()[0]->PasswordHash, TUser::HashPassword(""));
    EXPECT_NO_THROW(CheckUserPassword(*editor.Users()[0], ""));
    EXPECT_EQ(Failure([&] { CheckUserPassword(*editor.Users()[0], "old"); }), "Incorrect password!");
}

TEST_F(UsersEditorTest, RowsSayLoggedInFirstThenAdministrator) {
    TUsers users;
    Add(users, "admin", true, true);
    Add(users, "guest");
    Add(users, "boss", true);
    TUsersEditor editor(users);
    // Rows come in list order. Column 0 is the name and column 3 the state, joined with a comma
    // when both apply and empty when neither does, as for guest.
    const auto rows = editor.Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], "admin");
    EXPECT_EQ(rows[0][3], "Logged in, Administrator");
    EXPECT_EQ(rows[1][3], "");
    EXPECT_EQ(rows[2][3], "Administrator");
}

TEST_F(UsersEditorTest, LoginSelectsTheFirstNameMatchingWithoutLatinCase) {
    TUsers users;
    Add(users, "Admin");
    Add(users, "Оператор");
    Add(users, "admin");
    // Both index 0 and index 2 match without regard to case, and the lower index wins.
    EXPECT_EQ(LoginUserIndex(users, "ADMIN"), 0);
    EXPECT_EQ(LoginUserIndex(users, ""), 0);
    EXPECT_EQ(LoginUserIndex(users, "Оператор"), 1);
    // Only Latin letters fold.
    EXPECT_EQ(LoginUserIndex(users, "оПЕРАТОР"), -1);
    EXPECT_EQ(LoginUserIndex(users, "nobody"), -1);
    EXPECT_EQ(LoginUserIndex(TUsers{}, ""), -1);
    // Two logins in a row show that LogUserIn keeps one login at a time: the second clears the
    // flag the first set on user 1.
    LogUserIn(users, 1);
    LogUserIn(users, 2);
    EXPECT_FALSE(users[1]->Logged);
    EXPECT_TRUE(users[2]->Logged);
}

TEST_F(UsersEditorTest, PermissionChecksRoundTripInTheRightsOrder) {
    TUser user;
    user.Permissions.set(size_t(TUserPermission::upBackup));
    const auto rows = PermissionRows();
    ASSERT_EQ(rows.size(), size_t(CUserPermissionCount));
    // Rows and checks are both indexed by the numeric value of TUserPermission, so a new right
    // must keep its row at its enum position.
    EXPECT_EQ(rows[size_t(TUserPermission::upServiceControl)][0], UserPermissionCaption(TUserPermission::upServiceControl));
    auto checks = PermissionChecks(user);
    EXPECT_TRUE(checks[size_t(TUserPermission::upBackup)]);
    checks[size_t(TUserPermission::upBackup)] = false;
    checks[size_t(TUserPermission::upChangeLanguage)] = true;
    // The checks replace the whole set of rights: one is cleared and another set, so the count
    // stays 1.
    ApplyPermissionChecks(user, checks);
    EXPECT_FALSE(user.PermissionPresent(TUserPermission::upBackup));
    EXPECT_TRUE(user.PermissionPresent(TUserPermission::upChangeLanguage));
    EXPECT_EQ(user.GetUserPermissionsCount(), 1);
}

TEST_F(UsersEditorTest, ObjectChecksKeepOnlyWindowsThatExist) {
    TUser user;
    const TGUID gone = TGUID::Create();
    // The stored GUID matches no row, so nothing is checked. Applying the checks rebuilds Objects
    // from the checked rows alone, which drops it; the checks run parallel to the rows, so the
    // second one picks rows[1].
    user.Objects = {gone};
    const std::vector<TUserObjectRow> rows = {{TGUID::Create(), "A"}, {TGUID::Create(), "B"}};
    auto checks = ObjectChecks(user, rows);
    EXPECT_EQ(checks, (std::vector<bool>{false, false}));
    ApplyObjectChecks(user, rows, {false, true});
    EXPECT_EQ(user.Objects, (std::vector<TGUID>{rows[1].GUID}));
}

TEST_F(UsersEditorTest, AUsersFileWithDuplicatesEmptyPasswordsAndMissingKeysLoads) {
    // User0 and User1 share a name and User2 has no keys at all. None of this may stop the load,
    // and a login by the shared name goes to the first.
    FFolder.WriteFile("varnoscopia/users.ini",
                      "[User0]\nName=admin\nAdmin=1\n[User1]\nName=admin\nPasswordHash=\n[User2]\n");
    LoadUsers();
    ASSERT_EQ(GUsers->size(), 3u);
    EXPECT_EQ(LoginUserIndex(*GUsers, "admin"), 0);
    // No digest matches nothing typed, not even the empty password's.
    EXPECT_ANY_THROW(CheckUserPassword(*(*GUsers)[1], ""));
    TUsersEditor editor(*GUsers);
    EXPECT_EQ(editor.Rows().size(), 3u);
}

}  // namespace
}  // namespace varno::test
