/*
 * Checks how users are kept in numbered sections of an ini file and how the rights of the
 * logged-in user decide access to functions and objects. Everything works on the global list
 * GUsers, which LoadUsers fills, SaveUsers writes out and the permission and object checks read.
 * An empty or absent list allows everything; once the list has users, access depends on the one
 * marked Logged, and with nobody logged in it is refused. Password hashing, lookup by credentials
 * and copying of users are covered too.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/ExceptionsUnit.h"
#include "core/IniFilesUnit.h"
#include "model/UsersUnit.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/TempFolder.h"

namespace varno::test {
namespace {

// Gives each test an empty user list. GUsers is global and would outlive the fixture, so TearDown
// drops it to keep users out of the next test.
class UsersTest : public TModelTest {
protected:
    void SetUp() override {
        TModelTest::SetUp();
        GUsers = std::make_unique<TUsers>();
    }
    void TearDown() override {
        GUsers.reset();
        TModelTest::TearDown();
    }
    TUser* AddUser(const std::string& name) {
        GUsers->push_back(std::make_unique<TUser>());
        GUsers->back()->Name = name;
        // The pointer stays good when the list grows, since each user sits behind a unique_ptr,
        // but not after that user is erased.
        return GUsers->back().get();
    }
    // LoadUsers takes no path: it finds varnoscopia/users.ini in this folder, so a test has to
    // write the file before calling it.
    TPortableFolder FFolder;
};

// Braced and in upper case, the form ToString returns, so the text in the file and the loaded GUID
// compare directly.
const char* const kGUIDA = "{11111111-2222-3333-4444-555555555555}";
const char* const kGUIDB = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
const char* const kGUIDC = "{01234567-89AB-CDEF-0123-456789ABCDEF}";

TEST_F(UsersTest, LoadsGrantedRightsAndObjectsUpToTheFirstGap) {
    // Object2 is absent, so reading stops there and Object3 is not loaded, which leaves its GUID
    // inaccessible. Of the three rights listed, upRestore is 0 and does not count, so two remain.
    FFolder.WriteFile("varnoscopia/users.ini",
                      std::string("[User0]\nGUID=") + kGUIDA +
                          "\nName=operator\nPasswordHash=ABC\nAdmin=0\nupBackup=1\nupRestore=0\nupViewJournal=1\n"
                          "AllPermissions=0\nObject0=" + kGUIDA + "\nObject1=" + kGUIDB + "\nObject3=" + kGUIDC +
                          "\nAllObjects=0\n");
    LoadUsers();
    ASSERT_EQ(GUsers->size(), 1u);
    const TUser& user = *(*GUsers)[0];
    EXPECT_EQ(user.GUID().ToString(), kGUIDA);
    EXPECT_EQ(user.Name, "operator");
    EXPECT_EQ(user.GetUserPermissionsCount(), 2);
    EXPECT_TRUE(user.Permissions.test(static_cast<size_t>(TUserPermission::upBackup)));
    EXPECT_TRUE(user.Permissions.test(static_cast<size_t>(TUserPermission::upViewJournal)));
    EXPECT_FALSE(user.Permissions.test(static_cast<size_t>(TUserPermission::upRestore)));
    ASSERT_EQ(user.Objects.size(), 2u);
    EXPECT_EQ(user.Objects[0].ToString(), kGUIDA);
    EXPECT_EQ(user.Objects[1].ToString(), kGUIDB);
    EXPECT_FALSE(user.ObjectAccessible(StringToGUID(kGUIDC)));
}

TEST_F(UsersTest, SectionsStopAtTheFirstMissingNumber) {
    // User2 is absent, so User3 is not reached and two users load.
    FFolder.WriteFile("varnoscopia/users.ini", "[User0]\nName=a\n[User1]\nName=b\n[User3]\nName=d\n");
    LoadUsers();
    ASSERT_EQ(GUsers->size(), 2u);
    EXPECT_EQ((*GUsers)[1]->Name, "b");
}

TEST_F(UsersTest, MissingFileGivesNoUsersAndEverythingAllowed) {
    // No file has been written, which gives an empty list and not an error. The checks then pass
    // although nobody is logged in.
    LoadUsers();
    EXPECT_TRUE(GUsers->empty());
    EXPECT_TRUE(HasPermission(TUserPermission::upBackup));
    EXPECT_TRUE(IsObjectAccessible(TGUID::Create()));
    EXPECT_NO_THROW(AssertPermission(TUserPermission::upChangeLanguage));
    EXPECT_NO_THROW(AssertObjectAccessible(TGUID::Create(), "View"));
    // With no list object at all the check still passes, and the lookups return null.
    GUsers.reset();
    EXPECT_TRUE(HasPermission(TUserPermission::upBackup));
    EXPECT_EQ(CurrentUser(), nullptr);
    EXPECT_EQ(FindUserByGUID(TGUID::Create()), nullptr);
}

TEST_F(UsersTest, BadKeysLoadWithDefaults) {
    // Unlike a threshold, a user with a malformed GUID loads without an exception and gets an
    // empty one. Flags that are not numbers read as off. An object key that is present but garbled
    // or blank still takes a place as an empty GUID; only a missing key ends the object list.
    FFolder.WriteFile("varnoscopia/users.ini",
                      "[User0]\nGUID={not-a-guid}\nAdmin=yes\nupBackup=x\nObject0=garbage\nObject1=\n");
    ASSERT_NO_THROW(LoadUsers());
    ASSERT_EQ(GUsers->size(), 1u);
    const TUser& user = *(*GUsers)[0];
    EXPECT_TRUE(user.GUID().IsEmpty());
    EXPECT_FALSE(user.Admin);
    EXPECT_EQ(user.GetUserPermissionsCount(), 0);
    ASSERT_EQ(user.Objects.size(), 2u);
    EXPECT_TRUE(user.Objects[0].IsEmpty());
    EXPECT_TRUE(user.Objects[1].IsEmpty());
}

TEST_F(UsersTest, DeletingAUserAndSavingRenumbersFromUser0) {
    AddUser("first");
    TUser* second = AddUser("second");
    second->Permissions.set(static_cast<size_t>(TUserPermission::upBackup));
    second->Objects = {StringToGUID(kGUIDA), StringToGUID(kGUIDB)};
    AddUser("third");
    const TGUID secondGUID = second->GUID();
    SaveUsers();
    // The first save wrote User0 to User2. After the erase the remaining two move to User0 and
    // User1, and the old User2 section has to disappear, or the next load would find a third user.
    GUsers->erase(GUsers->begin());
    SaveUsers();

    TMemIniFile ini(TUser::UsersConfigFile());
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"User0", "User1"}));
    EXPECT_EQ(ini.ReadString("User0", "Name", ""), "second");
    EXPECT_EQ(ini.ReadString("User1", "Name", ""), "third");
    // Among the single rights only the granted upBackup has a key; rights that are not granted are
    // left out of the file.
    EXPECT_EQ(ini.ReadSection("User0"),
              (std::vector<std::string>{"GUID", "Name", "PasswordHash", "Admin", "upBackup", "AllPermissions",
                                        "Object0", "Object1", "AllObjects"}));

    // A new list makes sure the values checked below come from the file and not from memory.
    GUsers = std::make_unique<TUsers>();
    LoadUsers();
    ASSERT_EQ(GUsers->size(), 2u);
    EXPECT_EQ((*GUsers)[0]->GUID(), secondGUID);
    EXPECT_EQ((*GUsers)[0]->Objects.size(), 2u);
}

TEST_F(UsersTest, UsersFileIsNotWorldReadable) {
    AddUser("a")->PasswordHash = TUser::HashPassword("secret");
    // With a umask of 0 the system removes no mode bits, so the 0660 checked below must come from
    // the saving code itself. The mask belongs to the whole process and is put back right after
    // the save.
    const mode_t old = ::umask(0);
    SaveUsers();
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(stat(TUser::UsersConfigFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
}

TEST_F(UsersTest, NobodyLoggedInIsRefusedWithTheRightsCaption) {
    // The user holds every permission but is not logged in, so those rights do not count for
    // anybody.
    AddUser("a")->AllPermissions = true;
    EXPECT_FALSE(HasPermission(TUserPermission::upBackup));
    UseEnglish();
    try {
        AssertPermission(TUserPermission::upBackup);
        // FAIL returns from the test and does not throw, so the catch below sees only what
        // AssertPermission raised.
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(),
                     "\"Creating a backup copy of the configuration and databases\" was not allowed for the current user!");
    }
    UseRussian();
    try {
        AssertPermission(TUserPermission::upAddDeleteDevices);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "\"Добавление или удаление приборов\" отсутствует в списке прав текущего пользователя!");
    }
    // No English text: the Russian caption in both languages.
    UseEnglish();
    EXPECT_EQ(UserPermissionCaption(TUserPermission::upChangeLanguage), "Изменение языка программы");
    EXPECT_THROW(AssertObjectAccessible(TGUID::Create(), "Chart"), Exception);
}

TEST_F(UsersTest, LoggedUserChecksItsOwnRightsAndObjects) {
    TUser* a = AddUser("a");
    TUser* b = AddUser("b");
    b->Permissions.set(static_cast<size_t>(TUserPermission::upViewJournal));
    b->Objects = {StringToGUID(kGUIDA)};
    b->Logged = true;
    // The current user is found by the Logged flag and not by position: b is second in the list.
    EXPECT_EQ(CurrentUser(), b);
    EXPECT_TRUE(HasPermission(TUserPermission::upViewJournal));
    EXPECT_FALSE(HasPermission(TUserPermission::upBackup));
    EXPECT_TRUE(IsObjectAccessible(StringToGUID(kGUIDA)));
    EXPECT_FALSE(IsObjectAccessible(StringToGUID(kGUIDB)));
    UseEnglish();
    try {
        AssertObjectAccessible(StringToGUID(kGUIDB), "Boiler room");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "The current user does not have access to the object \"Boiler room\"!");
    }
    // b is logged out first so that one user at a time carries the flag. Admin alone opens both
    // checks, as a has no right or object of its own.
    b->Logged = false;
    a->Admin = true;
    a->Logged = true;
    EXPECT_TRUE(HasPermission(TUserPermission::upServiceControl));
    EXPECT_TRUE(IsObjectAccessible(StringToGUID(kGUIDB)));
}

TEST_F(UsersTest, PasswordHashIsUpperCaseSHA1OfUTF8) {
    EXPECT_EQ(TUser::HashPassword(""), "DA851686A99384361448499F1C6478826881C54A");
    EXPECT_EQ(TUser::HashPassword("abc"), "A98DD75BD4EA27CA8DCDFD604F907E06161E6CFE");
    // The hash covers the UTF-8 bytes of the password, so this source file must stay in UTF-8 for
    // the literal to match.
    EXPECT_EQ(TUser::HashPassword("Пароль"), "142A7283C7343EBE0F8945BDE4AA7056345B3B04");
}

TEST_F(UsersTest, CredentialsCompareTheNameExactly) {
    TUser* user = AddUser("Admin");
    user->PasswordHash = TUser::HashPassword("pw");
    EXPECT_EQ(FindUserByCredentials("Admin", "pw"), user);
    // Name and password are both case-sensitive, and a failed match gives null instead of an
    // exception.
    EXPECT_EQ(FindUserByCredentials("admin", "pw"), nullptr);
    EXPECT_EQ(FindUserByCredentials("Admin", "PW"), nullptr);
    EXPECT_EQ(FindUserByGUID(user->GUID()), user);
}

TEST_F(UsersTest, AssignCopiesEverythingButTheGUID) {
    TUser source;
    source.Name = "n";
    source.PasswordHash = "H";
    source.Admin = true;
    // A bare bit number is enough, since the test only compares the whole set after copying.
    source.Permissions.set(7);
    source.AllPermissions = true;
    source.Objects = {TGUID::Create()};
    source.AllObjects = true;
    source.Logged = true;
    TUser copy;
    const TGUID guid = copy.GUID();
    copy.Assign(source);
    EXPECT_EQ(copy.GUID(), guid);
    EXPECT_EQ(copy.Name, "n");
    EXPECT_EQ(copy.PasswordHash, "H");
    // Logged is copied as well, so assigning from a logged-in user marks the target as logged in.
    EXPECT_TRUE(copy.Admin && copy.AllPermissions && copy.AllObjects && copy.Logged);
    EXPECT_EQ(copy.Permissions, source.Permissions);
    EXPECT_EQ(copy.Objects, source.Objects);
}

TEST_F(UsersTest, EveryRightHasANameAndACaption) {
    UseEnglish();
    // Relies on the rights being numbered from 0 without gaps; the streamed index names the one
    // that lacks a text.
    for (int i = 0; i < CUserPermissionCount; ++i) {
        const auto permission = static_cast<TUserPermission>(i);
        EXPECT_EQ(UserPermissionName(permission).substr(0, 2), "up") << i;
        EXPECT_FALSE(UserPermissionCaption(permission).empty()) << i;
    }
    // Rights stand in users.ini under names of this form, so the spelling has to stay as it is for
    // saved rights to be recognised.
    EXPECT_EQ(UserPermissionName(TUserPermission::upAttachDeattachWindows), "upAttachDeattachWindows");
    EXPECT_EQ(UserPermissionCaption(TUserPermission::upDeviceControlActions),
              "Access to the \"Device control\" device menu items");
}

}  // namespace
}  // namespace varno::test
