// Reading an archive back: entry names map only into the configuration and data folders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "acquisition/BackupUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/PathsUnit.h"
#include "tests/backup/BackupTestSupport.h"

namespace varno::test {
namespace {

TEST(BackupRelativePath, FollowsTheFoldersTheTargetDoesNotShare) {
    EXPECT_EQ(ExtractRelativePath("/usr/etc/varnoscopia", "/var/lib/varnoscopia/databases/{A}.sqlite3"),
              "../../../var/lib/varnoscopia/databases/{A}.sqlite3");
    EXPECT_EQ(ExtractRelativePath("/opt/kiv/varnoscopia/", "/opt/kiv/varnoscopia/databases/journal.sqlite3"),
              "databases/journal.sqlite3");
    EXPECT_EQ(ExtractRelativePath("/opt/kiv/varnoscopia", "/opt/kiv/varnoscopia/users/{B}/grid.ini"),
              "users/{B}/grid.ini");
}

struct TEntryCase {
    std::string Name;
    std::string Entry;
    std::string Target;  // relative to the test root; empty when refused
};

void PrintTo(const TEntryCase& c, std::ostream* os) { *os << c.Name; }

class BackupEntryNames : public ::testing::TestWithParam<TEntryCase> {};

TEST_P(BackupEntryNames, MapIntoKnownFoldersOrAreRefused) {
    const auto& c = GetParam();
    const std::string target = BackupEntryTarget(c.Entry, "/root/etc/varnoscopia", "/root/lib/varnoscopia");
    EXPECT_EQ(target, c.Target.empty() ? std::string() : "/root/" + c.Target);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BackupEntryNames,
    ::testing::Values(
        TEntryCase{"DeviceFile", "devices/{A}.ini", "etc/varnoscopia/devices/{A}.ini"},
        TEntryCase{"UsersFile", "users.ini", "etc/varnoscopia/users.ini"},
        TEntryCase{"ViewFile", "users/{B}/grid.ini", "etc/varnoscopia/users/{B}/grid.ini"},
        TEntryCase{"StandardDatabase", "../../../var/lib/varnoscopia/databases/{A}.sqlite3",
                   "lib/varnoscopia/databases/{A}.sqlite3"},
        TEntryCase{"StandardJournal", "../../../var/lib/varnoscopia/databases/journal.sqlite3",
                   "lib/varnoscopia/databases/journal.sqlite3"},
        TEntryCase{"PortableDatabase", "databases/{A}.sqlite3", "lib/varnoscopia/databases/{A}.sqlite3"},
        TEntryCase{"ClimbsToPasswd", "../../etc/passwd", ""},
        TEntryCase{"Absolute", "/etc/passwd", ""},
        TEntryCase{"ClimbsInside", "devices/../../../x.ini", ""},
        TEntryCase{"ClimbsAfterDatabasePrefix", "../../../var/lib/varnoscopia/databases/../../x", ""},
        TEntryCase{"DatabaseInSubfolder", "databases/sub/x.sqlite3", ""},
        TEntryCase{"OtherClimb", "../../../var/lib/other/x", ""},
        TEntryCase{"DotPart", "./users.ini", ""},
        TEntryCase{"EmptyPart", "devices//a.ini", ""},
        TEntryCase{"Backslash", "..\\..\\etc\\passwd", ""},
        TEntryCase{"Empty", "", ""},
        TEntryCase{"Folder", "devices/", ""},
        TEntryCase{"EmbeddedNul", std::string("users.ini\0/../../x", 18), ""}),
    [](const auto& info) { return info.param.Name; });

class BackupRestore : public ::testing::Test {
protected:
    TTempFolder Root;
    std::string Config() const { return Root.Path() + "/etc/varnoscopia"; }
    std::string Data() const { return Root.Path() + "/lib/varnoscopia"; }
};

TEST_F(BackupRestore, PutsDatabasesInTheDataFolderAndDropsStaleLogs) {
    const std::string archive = Root.File("a.kivzip");
    WriteArchive(archive, {{"users.ini", "[User0]\nName=a\n"},
                           {"devices/{A}.ini", "[Device]\n"},
                           {"../../../var/lib/varnoscopia/databases/{A}.sqlite3", "db-a"},
                           {"databases/journal.sqlite3", "db-j"},
                           {"backup.info", "[BackupInfo]\n"}});
    ForceDirectories(Data() + "/databases");
    Root.WriteFile("lib/varnoscopia/databases/{A}.sqlite3-wal", "stale");
    Root.WriteFile("lib/varnoscopia/databases/{A}.sqlite3-shm", "stale");
    const auto restored = ExtractBackupArchive(archive, Config(), Data());
    ASSERT_EQ(restored.size(), 5u);
    EXPECT_EQ(Root.ReadFile("etc/varnoscopia/users.ini"), "[User0]\nName=a\n");
    EXPECT_EQ(Root.ReadFile("etc/varnoscopia/devices/{A}.ini"), "[Device]\n");
    EXPECT_EQ(Root.ReadFile("lib/varnoscopia/databases/{A}.sqlite3"), "db-a");
    EXPECT_EQ(Root.ReadFile("lib/varnoscopia/databases/journal.sqlite3"), "db-j");
    EXPECT_FALSE(FileExists(Data() + "/databases/{A}.sqlite3-wal"));
    EXPECT_FALSE(FileExists(Data() + "/databases/{A}.sqlite3-shm"));
}

TEST_F(BackupRestore, OneBadNameRefusesTheWholeArchive) {
    for (const std::string bad : {"../../etc/passwd", "/tmp/absolute.ini"}) {
        const std::string archive = Root.File("bad.kivzip");
        WriteArchive(archive, {{"users.ini", "[User0]\n"}, {bad, "owned"}});
        try {
            ExtractBackupArchive(archive, Config(), Data());
            ADD_FAILURE() << bad << " was accepted";
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
        }
        EXPECT_FALSE(FileExists(Config() + "/users.ini")) << bad;
        EXPECT_FALSE(FileExists(Root.Path() + "/etc/passwd"));
    }
}

TEST_F(BackupRestore, DoesNotWriteThroughAPlantedLink) {
    ForceDirectories(Config());
    Root.WriteFile("outside.txt", "keep");
    ASSERT_EQ(::symlink(Root.File("outside.txt").c_str(), (Config() + "/users.ini").c_str()), 0);
    const std::string archive = Root.File("a.kivzip");
    WriteArchive(archive, {{"users.ini", "[User0]\n"}});
    EXPECT_THROW(ExtractBackupArchive(archive, Config(), Data()), Exception);
    EXPECT_EQ(Root.ReadFile("outside.txt"), "keep");
}

}  // namespace
}  // namespace varno::test
