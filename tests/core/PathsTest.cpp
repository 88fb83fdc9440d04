/*
 * Checks where configuration, data and PID files go with and without portable mode, plus the path
 * helpers underneath. The mode is process-wide, so tests set the one they need, by flag, command
 * line or a portable folder object, before asking for a path.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/ExceptionsUnit.h"
#include "core/PathsUnit.h"
#include "tests/support/TempFolder.h"

using namespace varno;

TEST(Paths, SystemFoldersWithoutThePortableSwitch) {
    TPaths::SetPortable(false);
    EXPECT_EQ(TPaths::ConfigBase(), "/usr/etc");
    EXPECT_EQ(TPaths::DataBase(), "/var/lib");
    EXPECT_EQ(TPaths::PidFolder(), "/run/varnoscopia/");
}

TEST(Paths, PortableFoldersLieBesideTheExecutable) {
    test::TPortableFolder dir;
    EXPECT_EQ(TPaths::ConfigFolder(), dir.Path() + "/varnoscopia");
    // Nothing here made the folder beforehand; asking for its path created it.
    EXPECT_TRUE(DirectoryExists(dir.Path() + "/varnoscopia"));
    EXPECT_EQ(TPaths::DataFolder(), dir.Path() + "/varnoscopia");
    // The PID folder is the executable's own folder, with a closing slash.
    EXPECT_EQ(TPaths::PidFolder(), dir.Path() + "/");
}

TEST(Paths, ConfigFileLiesInTheConfigFolder) {
    test::TPortableFolder dir;
    EXPECT_EQ(TPaths::ConfigFile("webserver.ini"), dir.Path() + "/varnoscopia/webserver.ini");
    EXPECT_TRUE(DirectoryExists(dir.Path() + "/varnoscopia"));
}

// A file where the folder should be: the settings cannot be kept, and the caller is told so.
TEST(Paths, ConfigFileRaisesWhenItsFolderCannotBeMade) {
    test::TPortableFolder dir;
    // The temporary stream closes at the end of this statement, so a plain file already holds the
    // name when the folder is wanted.
    std::ofstream(dir.Path() + "/varnoscopia") << "in the way";
    try {
        TPaths::ConfigFile("webserver.ini");
        FAIL() << "no error";
    } catch (const EFileError& e) {
        EXPECT_EQ(e.Path(), dir.Path() + "/varnoscopia");
    }
}

TEST(Paths, CommandLineSwitches) {
    const char* argv[] = {"KivDaemon", "PORTABLE", "--dumpstatistic"};
    // The switch is recognised in capitals and without a dash.
    TPaths::ParseCommandLine(3, argv);
    EXPECT_TRUE(TPaths::Portable());
    EXPECT_TRUE(TPaths::FindCmdLineSwitch("dumpstatistic"));
    EXPECT_FALSE(TPaths::FindCmdLineSwitch("nosplash"));
    const char* none[] = {"KivDaemon"};
    // Parsing again without the switch turns portable mode off, which also leaves it off for later
    // tests.
    TPaths::ParseCommandLine(1, none);
    EXPECT_FALSE(TPaths::Portable());
}

TEST(Paths, Helpers) {
    EXPECT_EQ(JoinPath("/a/", "/b"), "/a/b");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
    EXPECT_EQ(ExtractFileName("/a/b.ini"), "b.ini");
    EXPECT_EQ(ExtractFilePath("/a/b.ini"), "/a/");
    test::TTempFolder dir;
    EXPECT_TRUE(ForceDirectories(dir.Path() + "/x/y/z"));
    EXPECT_TRUE(DirectoryExists(dir.Path() + "/x/y/z"));
    dir.WriteFile("f", "1");
    // f is a regular file, so no folder can be made below it, and the failure is reported as
    // false.
    EXPECT_FALSE(ForceDirectories(dir.Path() + "/f/g"));
}
