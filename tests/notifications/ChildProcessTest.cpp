// Child processes of the notification clients, run for real: arguments arrive unchanged, a hung
// player is killed, a detached command keeps nothing of ours.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "notifications/clients/ChildProcessUnit.h"
#include "tests/notifications/RecorderFixture.h"

namespace varno::test {
namespace {

using namespace std::chrono_literals;

template <typename F>
bool WaitUntil(F condition, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return condition();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

bool ProcessExists(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

pid_t ReadPid(const std::string& file) {
    std::ifstream in(file);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// Hostile arguments: each must arrive as one unchanged word.
std::vector<std::string> HostileArguments() {
    return {"plain", "with blank", "\"quoted\" 'single'", "line\nbreak", "$(touch pwned)", "`touch pwned`",
            "; rm -rf x &", "", std::string(100 * 1024, 'x') + "\xD0\xAF"};
}

class ChildProcessTest : public ::testing::Test {
protected:
    void TearDown() override { std::signal(SIGCHLD, SIG_DFL); }
    TRecorderPath Recorder;
};

// The service ignores SIGCHLD, the desktop program does not: the wait must work both ways.
TEST_F(ChildProcessTest, RunWaitsForThePlayerWithArgumentsIntactWhateverSIGCHLDSays) {
    for (auto disposition : {SIG_DFL, SIG_IGN}) {
        std::signal(SIGCHLD, disposition);
        std::vector<std::string> command{"aplay"};
        for (const auto& argument : HostileArguments()) command.push_back(argument);
        EXPECT_EQ(RunChildProcess(command, 10000), TChildProcessEnd::Finished);
        // Waited for: the record is complete on return.
        const auto calls = Recorder.Calls("aplay");
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), HostileArguments());
        errno = 0;
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "no zombie left";
    }
    EXPECT_EQ(Recorder.Calls("aplay").size(), 2u);
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(ChildProcessTest, APlayerThatNeverEndsIsKilledAtTheTimeOut) {
    for (auto disposition : {SIG_DFL, SIG_IGN}) {
        std::signal(SIGCHLD, disposition);
        Recorder.Hang(true);
        const auto start = std::chrono::steady_clock::now();
        // Long enough for a starved machine to start the player and let it write its pid.
        EXPECT_EQ(RunChildProcess({"aplay", "x.wav"}, 2000), TChildProcessEnd::Killed);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, 2000ms);
        EXPECT_LT(took, 20s);
        const pid_t pid = ReadPid(Recorder.Records.File("aplay.pid"));
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(WaitUntil([&] { return !ProcessExists(pid); }, 2s)) << "player still running";
    }
}

TEST_F(ChildProcessTest, AMissingPlayerIsReportedAsNotStarted) {
    EXPECT_EQ(RunChildProcess({"no-such-player-here"}, 1000), TChildProcessEnd::NotStarted);
    EXPECT_THROW(RunChildProcess({}, 1000), Exception);
}

TEST_F(ChildProcessTest, ADetachedCommandGetsItsArgumentsAndNothingElseOfOurs) {
    const std::string record = Recorder.Install("command");
    // A descriptor of ours that a careless fork would pass on.
    const int leak = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leak, 3);
    std::vector<std::string> command{record};
    for (const auto& argument : HostileArguments()) command.push_back(argument);
    SpawnDetachedProcess(command);
    ASSERT_TRUE(WaitUntil([&] { return !Recorder.Calls("command").empty(); }));
    EXPECT_EQ(Recorder.Calls("command").front(), HostileArguments());
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "the command is no child of ours";
    EXPECT_EQ(errno, ECHILD);

    // Its own session, standard input from /dev/null, only descriptors 0-2.
    const std::string report = Recorder.Records.File("report.txt");
    SpawnDetachedProcess({"/bin/sh", "-c",
                          // "exec >" moves the shell's own output without keeping a copy.
                          "exec > \"$1.tmp\"; cut -d' ' -f6 /proc/$$/stat; readlink /proc/$$/fd/0; "
                          "ls /proc/$$/fd; mv \"$1.tmp\" \"$1\"",
                          "sh", report});
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(report); }));
    std::ifstream in(report);
    std::string session, input;
    std::getline(in, session);
    std::getline(in, input);
    std::vector<std::string> fds;
    for (std::string line; std::getline(in, line);) fds.push_back(line);
    EXPECT_NE(std::stol(session), long(::getsid(0)));
    EXPECT_EQ(input, "/dev/null");
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
    ::close(leak);
}

TEST_F(ChildProcessTest, ACommandThatCannotStartRaisesTheSystemError) {
    try {
        SpawnDetachedProcess({"/no/such/shell"});
        FAIL() << "no exception";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode(), ENOENT);
        EXPECT_NE(std::string(e.what()).find("Code: 2."), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace varno::test
