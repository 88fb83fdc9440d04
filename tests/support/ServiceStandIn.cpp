/*
 * Starts a sleeping child process that can pose as a named program, and ends and reaps it on
 * request. The constructor picks or copies an executable, forks, waits until /proc shows that the
 * child runs it, and then writes the id file. Kill and the destructor share FPid, where -1 means
 * there is nothing left to end.
 */
#include "tests/support/ServiceStandIn.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace varno::test {

namespace {

std::string SleepProgram() {
    for (const char* path : {"/usr/bin/sleep", "/bin/sleep"})
        if (::access(path, X_OK) == 0) return path;
    throw std::runtime_error("no sleep program");
}

// Forks Program waiting for a while; the child dies with the test process.
pid_t StartWaiting(const std::string& program) {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come, so a changed
        // parent id ends the child here.
        if (::getppid() != parent) ::_exit(1);
        ::execl(program.c_str(), program.c_str(), "600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

void EndProcess(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

TWaitingProcess::TWaitingProcess(const std::string& program, const std::string& pidFile) {
    std::string path = SleepProgram();
    if (program != "sleep") {
        path = FFolder.File(program);
        // A real copy, as /proc/<pid>/exe of a symbolic link would name its target.
        std::filesystem::copy_file(SleepProgram(), path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    FPid = StartWaiting(path);
    // The process is the program once exec has run: until then /proc names the test.
    const std::string exe = "/proc/" + std::to_string(FPid) + "/exe";
    for (int i = 0; i < 500; ++i) {
        std::error_code error;
        if (std::filesystem::read_symlink(exe, error) == path) break;
        ::usleep(10000);
    }
    if (!pidFile.empty()) std::ofstream(pidFile, std::ios::binary | std::ios::trunc) << FPid;
}

TWaitingProcess::~TWaitingProcess() {
    Kill();
}

void TWaitingProcess::Kill() {
    // Makes a second call harmless: kill with -1 would signal every process the user may signal.
    if (FPid <= 0) return;
    EndProcess(FPid);
    FPid = -1;
}

pid_t GonePID() {
    const pid_t pid = StartWaiting(SleepProgram());
    EndProcess(pid);
    return pid;
}

}  // namespace varno::test
