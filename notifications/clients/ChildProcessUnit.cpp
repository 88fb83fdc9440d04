#include "notifications/clients/ChildProcessUnit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/StringsUnit.h"

namespace varno {

namespace {

std::string SystemErrorText(int errorCode) {
    char buffer[256];
    // The GNU strerror_r returns its text, which need not be Buffer.
    return strerror_r(errorCode, buffer, sizeof buffer);
}

// The argument vector as exec wants it, built before fork: the child may only make
// async-signal-safe calls.
class TArgv {
public:
    explicit TArgv(const std::vector<std::string>& arguments) : FArguments(arguments) {
        if (FArguments.empty()) throw Exception("No program to start");
        for (auto& argument : FArguments) FPointers.push_back(argument.data());
        FPointers.push_back(nullptr);
    }
    char* const* Data() { return FPointers.data(); }

private:
    std::vector<std::string> FArguments;
    std::vector<char*> FPointers;
};

class TPipe {
public:
    TPipe() {
        if (::pipe2(FFds, O_CLOEXEC) != 0) throw EOSError(errno);
    }
    ~TPipe() {
        CloseRead();
        CloseWrite();
    }
    int Read() const { return FFds[0]; }
    int Write() const { return FFds[1]; }
    void CloseRead() { Close(FFds[0]); }
    void CloseWrite() { Close(FFds[1]); }
    // The error code a child wrote before its exec failed; 0 when the exec succeeded (the
    // pipe closed on exec without a word).
    int ReadChildError() const {
        int code = 0;
        size_t got = 0;
        while (got < sizeof code) {
            const ssize_t n = ::read(FFds[0], reinterpret_cast<char*>(&code) + got, sizeof code - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += size_t(n);
        }
        return got == sizeof code ? code : 0;
    }

private:
    static void Close(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int FFds[2] = {-1, -1};
};

// In the child, before exec: default signal state (the service ignores SIGCHLD, which a shell
// or player must not inherit) and no descriptor of ours beyond 0-2 and Keep.
void PrepareChild(int keep, long maxFd) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGCHLD, SIGPIPE, SIGHUP, SIGINT, SIGTERM}) sigaction(signalNumber, &action, nullptr);
    // close_range does it at once; the loop is for kernels without it.
    const bool closed = (keep == 3 || ::syscall(SYS_close_range, 3u, unsigned(keep - 1), 0u) == 0) &&
                        ::syscall(SYS_close_range, unsigned(keep + 1), ~0u, 0u) == 0;
    if (closed) return;
    for (long fd = 3; fd < maxFd; ++fd)
        if (fd != keep) ::close(int(fd));
}

[[noreturn]] void ExecOrReport(char* const* argv, int errorFd) {
    ::execvp(argv[0], argv);
    const int code = errno;
    [[maybe_unused]] const ssize_t n = ::write(errorFd, &code, sizeof code);
    ::_exit(127);
}

long MaxFd() {
    const long max = ::sysconf(_SC_OPEN_MAX);
    return max > 0 && max < 65536 ? max : 65536;
}

pid_t ForkOrRaise() {
    const pid_t pid = ::fork();
    if (pid < 0) throw EOSError(errno);
    return pid;
}

int PidfdOpen(pid_t pid) {
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

// Reaps Pid when it is our zombie; with SIGCHLD ignored the system already has.
void ReapIfZombie(pid_t pid) {
    while (::waitpid(pid, nullptr, WNOHANG) < 0 && errno == EINTR) {
    }
}

// True when Pid ended within TimeoutMs, and before Stop (when given) was set.
bool WaitForEnd(pid_t pid, int pidfd, int64_t timeoutMs, const std::atomic<bool>* stop = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const int64_t step = stop ? 50 : 1000;
    for (;;) {
        if (stop && *stop) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (pidfd >= 0) {
            pollfd item{pidfd, POLLIN, 0};
            const int ready = ::poll(&item, 1, int(std::max<int64_t>(0, std::min<int64_t>(left, step))));
            if (ready > 0) {
                ReapIfZombie(pid);
                return true;
            }
            if (ready < 0 && errno != EINTR) return false;
        } else {
            const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
            if (done == pid || (done < 0 && errno == ECHILD)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (left <= 0) return false;
    }
}

}  // namespace

EOSError::EOSError(int errorCode)
    : Exception(Format("System Error.  Code: %d.\n%s", errorCode, SystemErrorText(errorCode))),
      FErrorCode(errorCode) {}

TChildProcessEnd RunChildProcess(const std::vector<std::string>& arguments, int64_t timeoutMs,
                                 const std::atomic<bool>* stop) {
    TArgv argv(arguments);
    TPipe errors;
    const long maxFd = MaxFd();
    const pid_t pid = ForkOrRaise();
    if (pid == 0) {
        PrepareChild(errors.Write(), maxFd);
        ExecOrReport(argv.Data(), errors.Write());
    }
    // Opened at once, while the child cannot have been reaped yet, so the signal below can
    // never reach a process that took over its number.
    const int pidfd = PidfdOpen(pid);
    errors.CloseWrite();
    const bool started = errors.ReadChildError() == 0;
    TChildProcessEnd end = TChildProcessEnd::Finished;
    if (!started) {
        WaitForEnd(pid, pidfd, 5000);
        end = TChildProcessEnd::NotStarted;
    } else if (!WaitForEnd(pid, pidfd, timeoutMs, stop)) {
        if (pidfd < 0 || ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) != 0) ::kill(pid, SIGKILL);
        WaitForEnd(pid, pidfd, 5000);
        end = TChildProcessEnd::Killed;
    }
    if (pidfd >= 0) ::close(pidfd);
    return end;
}

void SpawnDetachedProcess(const std::vector<std::string>& arguments) {
    TArgv argv(arguments);
    TPipe errors;
    const long maxFd = MaxFd();
    const pid_t pid = ForkOrRaise();
    if (pid == 0) {
        // The middle process: a new session, then the grandchild that runs the program and is
        // adopted by init when we leave, so it never waits as our zombie.
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild < 0) {
            const int code = errno;
            [[maybe_unused]] const ssize_t n = ::write(errors.Write(), &code, sizeof code);
            ::_exit(127);
        }
        if (grandchild > 0) ::_exit(0);
        PrepareChild(errors.Write(), maxFd);
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0 && devNull != 0) {
            ::dup2(devNull, 0);
            ::close(devNull);
        }
        ExecOrReport(argv.Data(), errors.Write());
    }
    errors.CloseWrite();
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    // End of file once the grandchild's exec closed its copy.
    if (const int code = errors.ReadChildError(); code != 0) throw EOSError(code);
}

}  // namespace varno
