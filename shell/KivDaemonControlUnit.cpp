/*
 * Starts, stops, enables and disables the daemon's systemd unit and reads the unit's properties.
 * Requests go to the systemd manager over the system bus first, and systemctl is run when that
 * fails. That fallback comes in two forms: one is launched and forgotten, the other is kept as an
 * object which the caller polls for its end and its error text. Bus connections are made per call,
 * so the property timeout is the only setting that calls share.
 */
#include "shell/KivDaemonControlUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/StringsUnit.h"

namespace varno {

namespace {

// In milliseconds, and atomic so that one thread may set it while another reads a property.
// Manager calls do not use it: they pass 0 and get the library's default.
std::atomic<int> GPropertyTimeoutMs{1000};

// A connection of its own per call: the thread-wide default bus would stay tied to a bus that
// has gone away (a restarted dbus-daemon) for the life of the thread.
class TSystemBus {
public:
    // A failed open is not raised; it leaves a null bus, which callers must test through Get().
    TSystemBus() {
        if (sd_bus_open_system(&FBus) < 0) FBus = nullptr;
    }
    ~TSystemBus() {
        if (FBus) sd_bus_flush_close_unref(FBus);
    }
    // A copy would close and release the same connection twice.
    TSystemBus(const TSystemBus&) = delete;
    TSystemBus& operator=(const TSystemBus&) = delete;
    sd_bus* Get() const { return FBus; }

private:
    sd_bus* FBus = nullptr;
};

// Starts as the null error, so the destructor may free it even when no call has filled it.
struct TBusError {
    sd_bus_error Error = SD_BUS_ERROR_NULL;
    ~TBusError() { sd_bus_error_free(&Error); }
};

struct TBusMessage {
    sd_bus_message* Message = nullptr;
    ~TBusMessage() { sd_bus_message_unref(Message); }
};

// The order matters: the value is the index into the method names in CallManager.
enum class TManagerCall { Start, Stop, Enable, Disable };

// Error: why the call failed, as the bus or the manager said.
bool CallManager(TManagerCall call, std::string* error = nullptr) {
    // Failures leave through here, so a caller that passed no string gets just the false.
    const auto fail = [error](const std::string& reason) {
        if (error) *error = reason;
        return false;
    };
    TSystemBus bus;
    if (!bus.Get()) return fail(_RSNoSystemBus());
    static const char* const methods[] = {"StartUnit", "StopUnit", "EnableUnitFiles", "DisableUnitFiles"};
    TBusMessage request;
    if (sd_bus_message_new_method_call(bus.Get(), &request.Message, CSystemdDestination, CSystemdManagerPath,
                                       CSystemdManagerInterface, methods[int(call)]) < 0)
        return fail(_RSCannotMakeSystemdRequest());
    // The system's policy agent may ask the user to authenticate.
    if (sd_bus_message_set_allow_interactive_authorization(request.Message, 1) < 0)
        return fail(_RSCannotMakeSystemdRequest());
    // Stays negative if no case matches, so an unhandled call is refused below and not sent
    // without arguments.
    int appended = -1;
    switch (call) {
        case TManagerCall::Start:
        case TManagerCall::Stop:
            appended = sd_bus_message_append(request.Message, "ss", CDaemonUnitName, CDaemonJobMode);
            break;
        case TManagerCall::Enable:
            // An array of one unit name, then runtime off, so the change outlasts a reboot, and
            // force on, so conflicting links are replaced.
            appended = sd_bus_message_append(request.Message, "asbb", 1, CDaemonUnitName, 0, 1);
            break;
        case TManagerCall::Disable:
            appended = sd_bus_message_append(request.Message, "asb", 1, CDaemonUnitName, 0);
            break;
    }
    if (appended < 0) return fail(_RSCannotMakeSystemdRequest());
    TBusError answer;
    TBusMessage reply;
    // The reply (job path, changes) is not read.
    const int result = sd_bus_call(bus.Get(), request.Message, 0, &answer.Error, &reply.Message);
    // The manager has accepted the request. For start and stop this means a queued job, not that
    // the unit has already reached its new state.
    if (result >= 0) return true;
    if (sd_bus_error_is_set(&answer.Error) && answer.Error.message) return fail(answer.Error.message);
    // The bus returns a negated errno, hence the minus.
    return fail(std::strerror(-result));
}

// The full path of Program found on PATH; empty when none is executable.
std::string FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    const std::string folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The "<=" lets an empty last entry count: for "/usr/bin:" start reaches 9, the length, and
    // the loop runs once more with an empty folder.
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        // An empty PATH entry means the current directory.
        const std::string folder = end > start ? folders.substr(start, end - start) : ".";
        const std::string candidate = folder + "/" + program;
        struct stat st {};
        // A directory can pass the execute test as well, so the candidate must also be a regular
        // file.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

}  // namespace

void RegisterKivDaemonControlStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Translations must keep the placeholders: %s receives the bus's reason and %d an exit
        // code.
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSNoSystemBus, "No connection to the system bus"},
            {&_RSCannotMakeSystemdRequest, "Cannot make the request to systemd"},
            {&_RSSystemctlNotRun, "%s; systemctl could not be run"},
            {&_RSSystemctlExitCode, "systemctl exited with code %d"},
        });
    });
}

void SetSystemdPropertyTimeout(int ms) { GPropertyTimeoutMs = ms; }

bool SystemdGetUnitProperty(const std::string& name, std::string& value) {
    // Cleared first, so a failed read never leaves an old value with the caller.
    value.clear();
    TSystemBus bus;
    if (!bus.Get()) return false;
    // The library counts in microseconds: 1000 ms becomes 1000000. The cast comes before the
    // multiplication so that a large timeout does not overflow int.
    sd_bus_set_method_call_timeout(bus.Get(), uint64_t(GPropertyTimeoutMs.load()) * 1000);
    TBusError error;
    char* text = nullptr;
    // A property of another type fails here as well.
    if (sd_bus_get_property_string(bus.Get(), CSystemdDestination, CDaemonUnitObjectPath, CSystemdUnitInterface,
                                   name.c_str(), &error.Error, &text) < 0)
        return false;
    if (text) value = text;
    std::free(text);
    return true;
}

bool SystemdStartUnit() { return CallManager(TManagerCall::Start); }
bool SystemdStopUnit() { return CallManager(TManagerCall::Stop); }
bool SystemdEnableUnitFile() { return CallManager(TManagerCall::Enable); }
bool SystemdDisableUnitFile() { return CallManager(TManagerCall::Disable); }

// Answers true when the state cannot be read. Any state other than exactly "enabled" counts as not
// enabled.
bool IsDaemonEnabled() {
    std::string state;
    if (!SystemdGetUnitProperty("UnitFileState", state)) return true;
    return state == "enabled";
}

// True means that systemctl was launched, not that it succeeded: its exit code is never collected.
bool RunSystemctl(const std::string& verb) {
    // Everything the child needs is made before the fork: only async-signal-safe calls follow.
    const std::string program = FindOnPath("systemctl");
    if (program.empty()) return false;
    std::string arg0 = "systemctl", arg1 = verb, arg2 = "kivd";
    char* const argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    int report[2];
    // Close-on-exec is what makes the pipe report success: a successful exec closes the write end,
    // and the parent then reads end of file.
    if (::pipe2(report, O_CLOEXEC) != 0) return false;
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        if (devNull >= 0) ::close(devNull);
        return false;
    }
    if (child == 0) {
        // The grandchild runs systemctl and is adopted by init, so nobody has to wait for it.
        ::setsid();
        const pid_t grandchild = ::fork();
        // The middle process ends at once, so the parent's wait is short; exit code 1 tells it
        // that the second fork failed.
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDOUT_FILENO);
        }
        ::execv(program.c_str(), argv);
        const int error = errno;
        ssize_t written = ::write(report[1], &error, sizeof error);
        (void)written;
        ::_exit(127);
    }
    ::close(report[1]);
    if (devNull >= 0) ::close(devNull);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes on a successful exec; an errno arrives when it failed.
    int error = 0;
    ssize_t got;
    // Returns 0 only when no write end is left open, which is why the parent closed its own copy
    // first.
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
}

// Forks once, unlike RunSystemctl, so that the child stays ours and its exit status can be
// collected. Null means systemctl was not found or could not be launched.
std::shared_ptr<TSystemctlRun> TSystemctlRun::Start(const std::string& verb) {
    const std::string program = FindOnPath("systemctl");
    if (program.empty()) return nullptr;
    std::string arg0 = "systemctl", arg1 = verb, arg2 = "kivd";
    char* const argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    int report[2], errors[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return nullptr;
    if (::pipe2(errors, O_CLOEXEC) != 0) {
        ::close(report[0]);
        ::close(report[1]);
        return nullptr;
    }
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const auto closeAll = [&] {
        for (int fd : {report[0], report[1], errors[0], errors[1], devNull})
            if (fd >= 0) ::close(fd);
    };
    const pid_t child = ::fork();
    if (child < 0) {
        closeAll();
        return nullptr;
    }
    if (child == 0) {
        ::setsid();
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDOUT_FILENO);
        }
        ::dup2(errors[1], STDERR_FILENO);
        ::execv(program.c_str(), argv);
        const int error = errno;
        ssize_t written = ::write(report[1], &error, sizeof error);
        (void)written;
        ::_exit(127);
    }
    ::close(report[1]);
    ::close(errors[1]);
    if (devNull >= 0) ::close(devNull);
    // The pipe closes on a successful exec; an errno arrives when it failed.
    int error = 0;
    ssize_t got;
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got != 0) {
        // Not started: the child ends at once.
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        ::close(errors[0]);
        return nullptr;
    }
    ::fcntl(errors[0], F_SETFL, ::fcntl(errors[0], F_GETFL) | O_NONBLOCK);
    // From here the object owns the process and the read end of its error output.
    return std::shared_ptr<TSystemctlRun>(new TSystemctlRun(child, errors[0]));
}

TSystemctlRun::~TSystemctlRun() {
    if (FErrorOutput >= 0) ::close(FErrorOutput);
    // Already reaped, so the number may belong to another process by now and must not be waited
    // for.
    if (FEnded) return;
    // Still running: nobody else waits for it, and it must not stay our zombie.
    const pid_t pid = FPid;
    // The thread gets a copy of the pid because it outlives this object.
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

void TSystemctlRun::ReadErrorOutput() {
    char buffer[1024];
    for (;;) {
        const ssize_t got = ::read(FErrorOutput, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // Covers both end of file and an empty pipe, since the descriptor does not block.
        if (got <= 0) return;
        FText.append(buffer, size_t(got));
        // Only its last words matter; a chatty child must not grow this without end.
        if (FText.size() > 4096) FText.erase(0, FText.size() - 4096);
    }
}

bool TSystemctlRun::Ended() {
    if (FEnded) return true;
    // Emptied at every poll, or a child with much to say would block on a full pipe and never end.
    ReadErrorOutput();
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(FPid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    // Still running; the caller asks again later.
    if (got == 0) return false;
    FEnded = true;
    // With SIGCHLD ignored the system reaped it and its status is lost: no failure seen.
    FStatus = got == FPid ? status : 0;
    // Picks up what the child wrote between the first read and its exit.
    ReadErrorOutput();
    return true;
}

// False covers both still running and ended well, so Ended() is needed to tell them apart. The
// error is written only when true is returned.
bool TSystemctlRun::Failed(std::string& error) {
    if (!Ended()) return false;
    if (WIFEXITED(FStatus) && WEXITSTATUS(FStatus) == 0) return false;
    std::string text = FText;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    // Only the last line is kept: "a\nb\n" is trimmed to "a\nb" and gives "b".
    const size_t line = text.rfind('\n');
    if (line != std::string::npos) text.erase(0, line + 1);
    if (text.size() > 300) text = text.substr(0, 300) + "...";
    // Without any text the code is reported, as shells do for signals: a child ended by signal 15
    // gives 128 + 15 = 143.
    error = !text.empty() ? text
                          : Format(_RSSystemctlExitCode(), WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : 128 + WTERMSIG(FStatus));
    return true;
}

bool StartDaemon(std::string* error, std::shared_ptr<TSystemctlRun>* fallback) {
    std::string reason;
    // Dropped before the bus is tried, so a run left from an earlier start is not taken for this
    // one.
    if (fallback) fallback->reset();
    if (CallManager(TManagerCall::Start, &reason)) return true;
    bool started;
    if (fallback) {
        *fallback = TSystemctlRun::Start("start");
        started = *fallback != nullptr;
    } else {
        started = RunSystemctl("start");
    }
    // Set even when true is returned through systemctl, so the caller can tell why the bus
    // refused. A start accepted by the bus leaves it untouched.
    if (error) *error = started ? reason : Format(_RSSystemctlNotRun(), reason);
    return started;
}
// systemctl is run only if the bus call fails, and true from it says no more than that it was
// launched.
bool StopDaemon() { return SystemdStopUnit() || RunSystemctl("stop"); }
bool EnableDaemon() { return SystemdEnableUnitFile() || RunSystemctl("enable"); }
bool DisableDaemon() { return SystemdDisableUnitFile() || RunSystemctl("disable"); }

}  // namespace varno
