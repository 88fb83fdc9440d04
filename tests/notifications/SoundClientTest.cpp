// The sound client against the recorder standing in for aplay on PATH.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "core/PathsUnit.h"
#include "notifications/clients/SoundClientUnit.h"
#include "tests/notifications/RecorderFixture.h"

namespace varno::test {
namespace {

using namespace std::chrono_literals;

class SoundClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A portable installation in a folder whose name holds a blank.
        Folder = Installation.File("kiv folder") + "/";
        std::filesystem::create_directories(Folder);
        TPaths::SetExecutableFolderOverride(Folder);
        TPaths::SetPortable(true);
    }
    void TearDown() override {
        TPaths::SetPortable(false);
        TPaths::SetExecutableFolderOverride({});
        TSoundClient::FNotificationInProcessCallback = nullptr;
    }

    TTempFolder Installation;
    std::string Folder;
    TRecorderPath Recorder;
};

TEST_F(SoundClientTest, TheSoundFileLiesBesideAPortableProgramOrInTheSystemFolder) {
    EXPECT_EQ(TSoundClient::WAVFile(), Folder + "notification.wav");
    TPaths::SetPortable(false);
    EXPECT_EQ(TSoundClient::WAVFile(), "/usr/share/sounds/varnoscopia/notification.wav");
}

TEST_F(SoundClientTest, PlaysThePathAsOneArgumentBetweenTheTwoCallbacks) {
    std::vector<std::pair<bool, size_t>> calls;
    TSoundClient::FNotificationInProcessCallback = [&](bool inProcess) {
        calls.emplace_back(inProcess, Recorder.Calls("aplay").size());
    };
    TSoundClient client;
    client.PlaySound();
    const auto played = Recorder.Calls("aplay");
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0], (std::vector<std::string>{Folder + "notification.wav"}));
    // True before the player started, false after it ended.
    EXPECT_EQ(calls, (std::vector<std::pair<bool, size_t>>{{true, 0}, {false, 1}}));
}

TEST_F(SoundClientTest, AMissingPlayerFailsSilentlyAndStillEndsTheCallbacks) {
    ::setenv("PATH", "/nonexistent", 1);
    std::vector<bool> calls;
    TSoundClient::FNotificationInProcessCallback = [&](bool inProcess) { calls.push_back(inProcess); };
    TSoundClient client;
    EXPECT_NO_THROW(client.PlaySound());
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
}

TEST_F(SoundClientTest, AStuckPlayerIsKilledWhenItsTimeOutEnds) {
    Recorder.Hang(true);
    TSoundClient client;
    EXPECT_EQ(client.PlayerTimeoutMs, 30000);
    // Long enough for a starved machine to start the stand-in player before it is killed.
    client.PlayerTimeoutMs = 2000;
    const auto start = std::chrono::steady_clock::now();
    client.PlaySound();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_EQ(Recorder.Calls("aplay").size(), 1u);
}

}  // namespace
}  // namespace varno::test
