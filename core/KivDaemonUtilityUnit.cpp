#include "core/KivDaemonUtilityUnit.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <fstream>
#include <string_view>

#include "core/PathsUnit.h"

namespace varno {

namespace {
std::atomic<bool> GRunningAsDaemon{false};
}

std::string DaemonPIDFile() { return IncludeTrailingPathDelimiter(TPaths::PidFolder()) + "kivd.pid"; }

namespace {

constexpr const char* CDaemonProgram = "KivDaemon";

// The last part of a path, without the mark the kernel adds to a program replaced on disk.
std::string ProgramName(std::string path) {
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The process id a PID file holds: decimal digits, blanks around them allowed; 0 for anything else.
pid_t ReadPID(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char text[32] = {};
    in.read(text, sizeof text - 1);
    const std::string_view view(text, size_t(in.gcount()));
    const size_t first = view.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return 0;
    const size_t last = view.find_last_not_of(" \t\r\n");
    const std::string_view digits = view.substr(first, last - first + 1);
    long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || value <= 0 || value > INT32_MAX) return 0;
    return pid_t(value);
}

// Whether the live process Pid is the service: its executable, or the program its command line
// started, is named so. Another user's process hidden from this one is taken at its word.
bool IsDaemonProcess(pid_t pid, bool foreign) {
    const std::string folder = "/proc/" + std::to_string(pid);
    char target[4096];
    const ssize_t length = ::readlink((folder + "/exe").c_str(), target, sizeof target - 1);
    if (length > 0 && ProgramName(std::string(target, size_t(length))) == CDaemonProgram) return true;
    std::ifstream cmdline(folder + "/cmdline", std::ios::binary);
    if (!cmdline) return foreign;
    std::string program;
    std::getline(cmdline, program, '\0');
    return ProgramName(program) == CDaemonProgram;
}

}  // namespace

bool IsDaemonRunning() {
    try {
        const std::string path = DaemonPIDFile();
        struct stat st {};
        // stat follows a symbolic link.
        if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
        // A file left by a service that was killed or crashed names a process that is gone, or
        // by now another program: the service does not run then.
        const pid_t pid = ReadPID(path);
        if (pid <= 0) return false;
        // EPERM: the process lives under another user, as the installed service does.
        const bool foreign = ::kill(pid, 0) != 0;
        if (foreign && errno != EPERM) return false;
        return IsDaemonProcess(pid, foreign);
    } catch (...) {
        return false;
    }
}

void SetRunningAsDaemon(bool daemon) { GRunningAsDaemon = daemon; }
bool RunningAsDaemon() { return GRunningAsDaemon; }

}  // namespace varno
