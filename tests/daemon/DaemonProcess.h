// The service as a child process beside its own portable configuration, and the small helpers
// its tests share.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempFolder.h"

namespace varno::test {

namespace daemon_fs = std::filesystem;

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string RunCommand(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

template <typename F>
inline bool WaitUntil(F condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// A copy of the service beside its own portable configuration, run as a child process in that
// folder.
class TDaemonProcess {
public:
    explicit TDaemonProcess(const TTempFolder& folder) : TDaemonProcess(folder.Path()) {}
    explicit TDaemonProcess(const std::string& folder) : FFolder(folder) {
        PlaceProgram(KIVDAEMON_PATH, FFolder + "/KivDaemon");
    }
    ~TDaemonProcess() {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
    }

    // Environment: variables the service gets besides the test's own.
    void Start(const std::vector<std::pair<std::string, std::string>>& environment = {}) {
        const std::string out = FFolder + "/stdout.txt";
        FPid = ::fork();
        if (FPid == 0) {
            for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
            FILE* f = std::freopen(out.c_str(), "w", stdout);
            (void)f;
            ::dup2(::fileno(stdout), STDERR_FILENO);
            if (::chdir(FFolder.c_str()) != 0) ::_exit(126);
            const std::string exe = FFolder + "/KivDaemon";
            ::execl(exe.c_str(), exe.c_str(), "portable", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    bool WaitStarted() {
        // The service started when its journal holds the start entry. The bound is only reached
        // on failure: a sanitizer build of the service on a loaded machine starts in tens of seconds.
        return WaitUntil([&] { return JournalMessages().find("Служба запущена") != std::string::npos; }, std::chrono::seconds(60));
    }
    void Signal(int signalNumber) { ::kill(FPid, signalNumber); }
    // The exit code, or -1 when the process did not end in time.
    int WaitExit(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        int status = 0;
        const bool ended = WaitUntil([&] { return ::waitpid(FPid, &status, WNOHANG) == FPid; }, limit);
        if (!ended) return -1;
        FPid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool Running() const { return FPid > 0 && ::waitpid(FPid, nullptr, WNOHANG) == 0; }
    pid_t Pid() const { return FPid; }
    std::string Output() const { return ReadAll(FFolder + "/stdout.txt"); }
    std::string JournalMessages() const {
        const std::string db = FFolder + "/varnoscopia/databases/journal.sqlite3";
        if (!daemon_fs::exists(db)) return {};
        return RunCommand("sqlite3 '" + db + "' 'SELECT Text FROM Events ORDER BY rowid' 2>/dev/null");
    }

private:
    std::string FFolder;
    pid_t FPid = 0;
};

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}


}  // namespace varno::test
