/*
 * Starts a dbus-daemon from a configuration written on the spot, points DBUS_SYSTEM_BUS_ADDRESS of
 * the whole test process at its socket, and runs python-dbusmock there as the systemd manager.
 * Both starts count as done only when the bus reports the expected name as owned. The manager is
 * given the path of a log file, which Calls reads back. The variable has to be set before the
 * manager is spawned, because the child finds the bus through its inherited environment; teardown
 * stops the manager before the bus.
 */
#include "tests/sim/SystemdBusMock.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace varno::test {

namespace {

// A positive PID proves only that the fork worked: if the exec fails, the child exits with 127.
// Callers therefore also wait for a bus name.
pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// The python3 of the system's default path, which holds Debian's modules.
std::string SystemPython() {
    for (const char* path : {"/usr/bin/python3", "/bin/python3"})
        if (::access(path, X_OK) == 0) return path;
    return "/usr/bin/python3";
}

// Opens a new connection for each question, so the current bus address is used. A failure at any
// step reads as "not owned", which lets WaitFor keep polling while the bus is still starting.
bool NameOwned(const char* name) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int owned = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           &error, &reply, "s", name) >= 0)
        sd_bus_message_read(reply, "b", &owned);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return owned != 0;
}

template <typename T>
bool WaitFor(T done) {
    // 200 rounds with 50 ms pauses give about 10 s, plus the time done() itself takes.
    for (int i = 0; i < 200; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

TSystemdBusMock::TSystemdBusMock(const std::string& folder) : FFolder(folder), FLog(folder + "/systemd.log") {
    const std::string socket = folder + "/system_bus_socket";
    const std::string config = folder + "/bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n  <type>system</type>\n  <listen>unix:path="
                          << socket
                          << "</listen>\n  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
                             "    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n    <allow send_type=\"method_call\"/>\n"
                             "    <allow send_destination=\"*\"/>\n    <allow receive_sender=\"*\"/>\n"
                             "  </policy>\n</busconfig>\n";
    std::ofstream(FLog).flush();
    // With --nofork the daemon keeps the spawned PID, the one Stop signals and reaps.
    FBus = Spawn({"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--nosyslog"});
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
    // The socket file can exist before the daemon answers, so a real call over the bus has to
    // succeed too.
    FBusUp = FBus > 0 && WaitFor([&] {
                 struct stat st {};
                 return ::stat(socket.c_str(), &st) == 0 && NameOwned("org.freedesktop.DBus");
             });
}

TSystemdBusMock::~TSystemdBusMock() {
    Stop(FSystemd);
    Stop(FBus);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// SIGCONT comes first because a manager frozen by Stall would not act on SIGTERM. The process gets
// about 2 s (100 times 20 ms) before SIGKILL.
void TSystemdBusMock::Stop(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGCONT);
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // If the loop has already reaped the child, this waitpid returns -1 rather than 0 and SIGKILL
    // is skipped.
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    pid = -1;
}

bool TSystemdBusMock::StartSystemd(const std::string& pidFile, const std::string& mode, const std::string& state,
                                   int numericState) {
    // 0 gives the bare number 0, while -1 gives the quoted text, such as "enabled". The strings
    // enter the JSON unescaped, so they must contain no quotes or backslashes.
    const std::string stateValue = numericState >= 0 ? std::to_string(numericState) : "\"" + state + "\"";
    const std::string parameters = "{\"log\": \"" + FLog + "\", \"pidfile\": \"" + pidFile + "\", \"mode\": \"" + mode +
                                   "\", \"state\": " + stateValue + "}";
    FSystemd = Spawn({SystemPython(), "-m", "dbusmock", "--system", "--template", VARNO_SYSTEMD_TEMPLATE, "-p",
                      parameters});
    return FSystemd > 0 && WaitFor([] { return NameOwned("org.freedesktop.systemd1"); });
}

void TSystemdBusMock::Stall() {
    if (FSystemd > 0) ::kill(FSystemd, SIGSTOP);
}

std::vector<std::string> TSystemdBusMock::Calls() const {
    std::vector<std::string> calls;
    std::ifstream in(FLog);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) calls.push_back(line);
    return calls;
}

}  // namespace varno::test
