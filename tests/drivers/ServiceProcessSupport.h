// The service program as a child process of a driver test, in the test's portable folder.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/TempFolder.h"

namespace varno::test {

// The service as a child process in the portable folder; killed if still running at the end.
class TServiceProcess {
public:
    explicit TServiceProcess(const std::string& folder) : FFolder(folder) {
        PlaceProgram(KIVDAEMON_PATH, FFolder + "/KivDaemon");
    }
    ~TServiceProcess() {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
    }
    void Start() {
        const std::string out = FFolder + "/stdout.txt";
        const std::string exe = FFolder + "/KivDaemon";
        FPid = ::fork();
        if (FPid == 0) {
            if (!std::freopen(out.c_str(), "w", stdout)) ::_exit(126);
            ::dup2(::fileno(stdout), STDERR_FILENO);
            ::execl(exe.c_str(), exe.c_str(), "portable", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    int Stop() {
        ::kill(FPid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 750; ++i) {
            if (::waitpid(FPid, &status, WNOHANG) == FPid) {
                FPid = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    // Ends the service as a crash would: nothing of its own stop runs.
    void Kill() {
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, nullptr, 0);
        FPid = 0;
    }

private:
    std::string FFolder;
    pid_t FPid = 0;
};

}  // namespace varno::test
