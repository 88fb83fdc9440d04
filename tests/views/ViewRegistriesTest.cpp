// What the device model finds of windows and views through the hooks filled at start-up: the
// count of windows a user may be granted and the folders of per-user view settings.
#include <gtest/gtest.h>

#include "core/PathsUnit.h"
#include "model/ParameterUnit.h"
#include "model/UsersUnit.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/TempFolder.h"
#include "views/ChartStatisticFrameUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/SummaryStatisticFrameUnit.h"
#include "views/ViewsStartupUnit.h"

namespace varno::test {
namespace {

// GUsers is a global, so the fixture replaces it for every test and empties it before the base
// class takes down its own state. A test that leaves users behind would change what the next one
// sees.
class UsersTest : public TModelTest {
protected:
    void SetUp() override {
        TModelTest::SetUp();
        RegisterViewsUnits();
        GUsers = std::make_unique<TUsers>();
    }
    void TearDown() override {
        GUsers.reset();
        TModelTest::TearDown();
    }
    // The list holds owning pointers, so the returned user stays at its address while more users
    // are added, and lives until TearDown resets GUsers.
    TUser* AddUser(const std::string& name) {
        GUsers->push_back(std::make_unique<TUser>());
        GUsers->back()->Name = name;
        return GUsers->back().get();
    }
    TPortableFolder FFolder;
};

TEST_F(UsersTest, PermissionAndObjectTexts) {
    TUser* user = AddUser("a");
    user->Admin = true;
    EXPECT_EQ(user->PermissionsText(), "Права: все права");
    EXPECT_EQ(user->ObjectsText(), "Объекты: все объекты");
    user->Admin = false;
    // Three set bits out of 44 give "3/44"; with indexes starting at 0, bit 43 is the last one.
    user->Permissions.set(0).set(5).set(43);
    // Neither frame is used by name again: they matter only by being alive when ObjectsText
    // counts. The one made with true is counted and the one made with false is not, hence the 1 in
    // "0/1"; the 0 is this user's, who was granted no object.
    TGridStatisticFrame persistent(true);
    TGridStatisticFrame temporary(false);
    EXPECT_EQ(user->PermissionsText(), "Права: 3/44");
    EXPECT_EQ(user->ObjectsText(), "Объекты: 0/1");
    UseEnglish();
    EXPECT_EQ(user->PermissionsText(), "Permissions: 3/44");
}

// The device is a plain member, so it exists before SetUp runs and outlives TearDown. FChannel
// points into it and must not be deleted.
class ParameterTest : public TModelTest {
protected:
    void SetUp() override {
        TModelTest::SetUp();
        RegisterViewsUnits();
        FDevice.Name = "Device";
        FDevice.TechNumber = "12345678";
        FChannel = FDevice.AddChannel("Channel 1");
    }
    TTestDevice FDevice;
    TChannel* FChannel = nullptr;
};

TEST_F(ParameterTest, DeleteUsersConfigFilesRemovesEachUsersViewSettings) {
    TPortableFolder folder;
    GUsers = std::make_unique<TUsers>();
    GUsers->push_back(std::make_unique<TUser>());
    GUsers->push_back(std::make_unique<TUser>());
    TChannel* second = FDevice.AddChannel("Channel 2");
    auto* p = AddParameter<TMeasuredDoubleParameter>(second);
    std::vector<std::string> files;
    // Two users, three view folders and three objects make 2 * 3 * 3 = 18 files.
    for (const auto& user : *GUsers)
        for (const std::string& dir : {TGridStatisticFrame::ConfigDirectory(), TChartStatisticFrame::ConfigDirectory(),
                                       TSummaryStatisticFrame::ConfigDirectory()})
            for (const TGUID& object : {FDevice.GUID, second->GUID(), p->GUID()}) {
                // WriteFile takes a path relative to the folder, so the folder's path and the
                // slash after it are cut off: with "/tmp/x" of 6 characters the text is taken from
                // position 7. This holds only while the view folders lie inside the portable
                // folder.
                const std::string relative = dir.substr(folder.Path().size() + 1) + "/" + user->GUID().ToString() +
                                             "/" + object.ToString() + ".ini";
                folder.WriteFile(relative, "[x]\n");
                files.push_back(folder.File(relative));
            }
    // This file sits beside the user folders and belongs to no object, so both deletions have to
    // leave it alone.
    const std::string unrelated = "varnoscopia/gridstatistics/other.ini";
    folder.WriteFile(unrelated, "");

    // The parameter removes only its own files, 2 users * 3 views = 6, which leaves 12 of the 18.
    // The device call further down has to take the channel's and its own with it.
    p->DeleteUsersConfigFiles();
    int left = 0;
    for (const auto& f : files) left += FileExists(f) ? 1 : 0;
    EXPECT_EQ(left, 12);
    FDevice.DeleteUsersConfigFiles();
    for (const auto& f : files) EXPECT_FALSE(FileExists(f)) << f;
    EXPECT_TRUE(FileExists(folder.File(unrelated)));
    EXPECT_NO_THROW(FDevice.DeleteUsersConfigFiles());
    // This fixture has no TearDown of its own, so the global list is emptied here. The checks
    // above are all EXPECT, so a failed one does not skip this line.
    GUsers.reset();
}

}  // namespace
}  // namespace varno::test
