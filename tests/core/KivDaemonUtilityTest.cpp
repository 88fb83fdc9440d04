// Whether the service runs, read from its PID file in portable mode: a file counts only while it
// names a live process of the service program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/KivDaemonUtilityUnit.h"
#include "tests/support/ServiceStandIn.h"
#include "tests/support/TempFolder.h"

namespace varno::test {
namespace {

class KivDaemonUtilityTest : public ::testing::Test {
protected:
    TPortableFolder FFolder;
};

TEST_F(KivDaemonUtilityTest, AServiceEndedBySIGTERMLeavesAFileThatNoLongerCounts) {
    TServiceStandIn service(DaemonPIDFile());
    EXPECT_TRUE(IsDaemonRunning());
    EXPECT_FALSE(IsDaemonStopped());
    service.Kill();
    ASSERT_TRUE(std::filesystem::exists(DaemonPIDFile()));
    EXPECT_FALSE(IsDaemonRunning());
    EXPECT_TRUE(IsDaemonStopped());
}

TEST_F(KivDaemonUtilityTest, AFileNamingAnotherLiveProgramDoesNotCount) {
    TWaitingProcess other("sleep", DaemonPIDFile());
    EXPECT_FALSE(IsDaemonRunning());
    // A program that merely lives in a folder of the service's name is not the service either.
    TWaitingProcess renamed("KivDaemon.old", DaemonPIDFile());
    EXPECT_FALSE(IsDaemonRunning());
}

struct TPIDFileCase {
    const char* Name;
    std::string Content;
    bool Running;
};

TEST_F(KivDaemonUtilityTest, WhatTheFileHoldsDecides) {
    TServiceStandIn service({});
    const std::string live = std::to_string(service.Pid());
    const TPIDFileCase cases[] = {
        {"the service's id as it writes it", live, true},
        {"with a line end and blanks", "  " + live + "\n", true},
        {"an id that is gone", std::to_string(GonePID()), false},
        {"empty", "", false},
        {"garbage", "kivd\x01\xff", false},
        {"digits then garbage", live + "x", false},
        {"two ids", live + " " + live, false},
        {"zero", "0", false},
        {"negative", "-" + live, false},
        {"beyond any id", "99999999999999999999", false},
    };
    for (const auto& c : cases) {
        FFolder.WriteFile("kivd.pid", c.Content);
        EXPECT_EQ(IsDaemonRunning(), c.Running) << c.Name;
    }
    std::filesystem::remove(DaemonPIDFile());
    EXPECT_FALSE(IsDaemonRunning());
    // A link to the service's file counts as the file.
    FFolder.WriteFile("real.pid", live);
    std::filesystem::create_symlink(FFolder.File("real.pid"), DaemonPIDFile());
    EXPECT_TRUE(IsDaemonRunning());
}

}  // namespace
}  // namespace varno::test
