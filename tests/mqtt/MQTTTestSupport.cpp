/*
 * Gives the tests their outside world: child processes, recorded diagnostics, a scripted TCP peer
 * and a real mosquitto. Nearly everything waits by polling against a steady-clock deadline, so a
 * missing event ends in a false, empty or -1 result instead of a hang. The mosquitto wrapper
 * builds on the rest: it generates credentials with RunProgram, picks free ports, writes a
 * configuration, starts a TChildProcess and watches log and ports until the broker is ready. The
 * scripted peer holds one client connection at a time, and its read and send calls act on the one
 * last accepted.
 */
#include "tests/mqtt/MQTTTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace varno::test {

int64_t SteadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Tests the condition before the deadline, so a timeout of 0 still checks once, and a condition
// that turns true during the last sleep still counts. The condition runs on the calling thread,
// and its own running time can extend the wait past timeoutMs.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const int64_t deadline = SteadyNowMs() + timeoutMs;
    for (;;) {
        if (condition()) return true;
        if (SteadyNowMs() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool WaitForThreadCount(int count, int timeoutMs) {
    return WaitUntil([&] { return ThreadCount() <= count; }, timeoutMs);
}

// Binding to port 0 lets the kernel choose a port. The socket is closed before returning, so the
// number is only a hint: nothing reserves it until the caller binds it.
uint16_t FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        throw std::runtime_error("bind failed");
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Each attempt needs a fresh socket, because one whose connect failed can't be reused portably.
// The attempt that succeeds shows up at the listener as a connection that closes at once.
bool WaitForPort(uint16_t port, int timeoutMs) {
    return WaitUntil(
        [&] {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(port);
            const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            close(fd);
            return ok;
        },
        timeoutMs);
}

// --- child processes -----------------------------------------------------------------------

namespace {

// The pointers in args borrow from argv, which outlives the spawn call. File actions run in the
// order added, so descriptor 1 must be opened on the output file before it is duplicated onto 2;
// errors and normal output then share one file.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& outputFile) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // posix_spawnp returns its error number instead of setting errno, hence strerror(rc).
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

// Yields an empty string when the file can't be opened, so a log that doesn't exist yet reads as
// having no entries.
std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TChildProcess::TChildProcess(const std::vector<std::string>& argv, const std::string& outputFile)
    : FPid(Spawn(argv, outputFile)) {}

TChildProcess::~TChildProcess() {
    Stop();
}

// Returns -1 while the child is still running at the deadline, so Wait(0) is a non-blocking check.
// An ended child is collected once and its code remembered for later calls. Death by signal maps
// to 128 plus the signal number: SIGKILL, 9, gives 137.
int TChildProcess::Wait(int timeoutMs) {
    if (FReaped) return FExitCode;
    const int64_t deadline = SteadyNowMs() + timeoutMs;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(FPid, &status, WNOHANG);
        if (r == FPid) {
            FReaped = true;
            FExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return FExitCode;
        }
        // An error other than an interrupted call means there is no such child left to collect.
        // Marking it reaped keeps Stop from signalling a pid that may by now belong to another
        // process.
        if (r < 0 && errno != EINTR) {
            FReaped = true;
            return FExitCode;
        }
        if (SteadyNowMs() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Asks politely first and allows five seconds for an orderly exit before SIGKILL. The second Wait
// collects the killed child so that it doesn't remain a zombie.
void TChildProcess::Stop() {
    if (FReaped || FPid <= 0) return;
    kill(FPid, SIGTERM);
    if (Wait(5000) == -1 && !FReaped) {
        kill(FPid, SIGKILL);
        Wait(5000);
    }
}

// ExitCode is -1 if the program outlives timeoutMs. The inner block ends the child before the
// output is read, so a program that timed out is stopped first and what it wrote up to then is
// still returned.
TProgramResult RunProgram(const std::vector<std::string>& argv, int timeoutMs) {
    TTempFolder folder;
    const std::string output = folder.File("output.txt");
    TProgramResult result;
    {
        TChildProcess child(argv, output);
        result.ExitCode = child.Wait(timeoutMs);
    }
    result.Output = ReadTextFile(output);
    return result;
}

// --- diagnostics ---------------------------------------------------------------------------

TMQTTClient::TDiagnosticProcedure TDiagnosticsRecorder::Procedure(std::atomic<TMQTTClient*>* client) {
    std::shared_ptr<TShared> shared = FShared;
    return [shared, client](const std::string& text, TMQTTClient::TDiagnosticLevel level) {
        TEntry entry{text, level, SteadyNowMs(), 0};
        if (client) {
            if (TMQTTClient* c = client->load()) entry.ConnackCode = c->MQTTConnackReturnCode();
        }
        // Taken only after the client has been queried, so no client method runs while the
        // recorder's lock is held.
        std::lock_guard lock(shared->Lock);
        shared->Entries.push_back(std::move(entry));
    };
}

// Returns a copy, so callers can iterate, and wait conditions can run, without blocking the
// threads that report diagnostics.
std::vector<TDiagnosticsRecorder::TEntry> TDiagnosticsRecorder::Entries() const {
    std::lock_guard lock(FShared->Lock);
    return FShared->Entries;
}

std::vector<std::string> TDiagnosticsRecorder::Texts() const {
    std::vector<std::string> texts;
    for (const auto& e : Entries()) texts.push_back(e.Text);
    return texts;
}

int TDiagnosticsRecorder::Count(const std::string& text, bool exact) const {
    int n = 0;
    for (const auto& e : Entries())
        if (exact ? e.Text == text : e.Text.find(text) != std::string::npos) ++n;
    return n;
}

int TDiagnosticsRecorder::CountLevel(TMQTTClient::TDiagnosticLevel level) const {
    int n = 0;
    for (const auto& e : Entries())
        if (e.Level == level) ++n;
    return n;
}

bool TDiagnosticsRecorder::WaitFor(const std::string& text, int timeoutMs, int times) const {
    return test::WaitUntil([&] { return Count(text) >= times; }, timeoutMs);
}

bool TDiagnosticsRecorder::WaitUntil(const std::function<bool(const std::vector<TEntry>&)>& condition,
                                     int timeoutMs) const {
    // The qualifier is needed because this member hides the free function of the same name. Each
    // poll hands the condition a new snapshot.
    return test::WaitUntil([&] { return condition(Entries()); }, timeoutMs);
}

void TDiagnosticsRecorder::Clear() {
    std::lock_guard lock(FShared->Lock);
    FShared->Entries.clear();
}

// --- scripted broker -----------------------------------------------------------------------

TFakeBroker::TFakeBroker(uint16_t port) {
    FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    // Lets a test bind a fixed port again while connections from an earlier broker on it linger in
    // TIME_WAIT.
    setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(FListener, 8) != 0)
        throw std::runtime_error("fake broker cannot listen");
    // With port 0 the kernel picks the number, so the real one is read back for FPort.
    socklen_t length = sizeof address;
    getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
}

TFakeBroker::~TFakeBroker() {
    CloseClient();
    StopListening();
}

// Leaves an accepted client connected. The -1 makes a second call harmless, and poll ignores
// negative descriptors, so a later Accept simply times out.
void TFakeBroker::StopListening() {
    if (FListener >= 0) close(FListener);
    FListener = -1;
}

// The previous client is dropped first, even if no new one arrives within the timeout.
bool TFakeBroker::Accept(int timeoutMs) {
    CloseClient();
    pollfd fd{FListener, POLLIN, 0};
    if (poll(&fd, 1, timeoutMs) <= 0) return false;
    FClient = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
    return FClient >= 0;
}

// The deadline is absolute, so several calls can share one time budget. A poll that times out or
// is interrupted returns to the deadline check; false means time ran out, the peer closed or recv
// failed, and bytes read so far are lost to the caller.
bool TFakeBroker::ReadExact(uint8_t* buffer, size_t count, int64_t deadline) {
    size_t got = 0;
    while (got < count) {
        const int64_t left = deadline - SteadyNowMs();
        if (left <= 0) return false;
        pollfd fd{FClient, POLLIN, 0};
        if (poll(&fd, 1, int(left)) <= 0) continue;
        const ssize_t r = recv(FClient, buffer + got, count - got, 0);
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

// Returns the packet with its fixed header, or an empty vector on timeout or disconnect.
TBytes TFakeBroker::ReadPacket(int timeoutMs) {
    if (FClient < 0) return {};
    const int64_t deadline = SteadyNowMs() + timeoutMs;
    TBytes packet(1);
    if (!ReadExact(packet.data(), 1, deadline)) return {};
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t digit;
        if (!ReadExact(&digit, 1, deadline)) return {};
        packet.push_back(digit);
        // Each length byte carries seven bits, lowest group first, and its top bit announces
        // another: C1 02 gives 65 + 2 * 128 = 321. At most four such bytes are read.
        length |= uint32_t(digit & 0x7F) << (7 * i);
        if ((digit & 0x80) == 0) break;
    }
    const size_t header = packet.size();
    packet.resize(header + length);
    if (length > 0 && !ReadExact(packet.data() + header, length, deadline)) return {};
    return packet;
}

// Collects until the peer closes or the time is up, so with an open connection it always takes the
// full timeout.
TBytes TFakeBroker::ReadAll(int timeoutMs) {
    TBytes all;
    if (FClient < 0) return all;
    const int64_t deadline = SteadyNowMs() + timeoutMs;
    for (;;) {
        const int64_t left = deadline - SteadyNowMs();
        if (left <= 0) return all;
        pollfd fd{FClient, POLLIN, 0};
        if (poll(&fd, 1, int(left)) <= 0) continue;
        uint8_t buffer[4096];
        const ssize_t r = recv(FClient, buffer, sizeof buffer, 0);
        if (r <= 0) return all;
        all.insert(all.end(), buffer, buffer + r);
    }
}

void TFakeBroker::Send(const TBytes& bytes) {
    if (FClient < 0) return;
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns writing to a closed connection into an error return; otherwise
        // SIGPIPE could kill the test process. A failed send ends the loop silently.
        const ssize_t r = send(FClient, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (r <= 0) return;
        sent += size_t(r);
    }
}

void TFakeBroker::CloseClient() {
    if (FClient >= 0) close(FClient);
    FClient = -1;
}

void TFakeBroker::ResetClient() {
    if (FClient < 0) return;
    // Lingering for zero seconds makes close abort the connection with a reset, so the client sees
    // an error instead of an orderly end of stream.
    linger reset{1, 0};
    setsockopt(FClient, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    CloseClient();
}

// Reads and discards whatever still arrives, since pending data would hide the end of the stream.
// A reset counts as closed too. FClient itself stays open until CloseClient.
bool TFakeBroker::WaitClientClosed(int timeoutMs) {
    if (FClient < 0) return true;
    const int64_t deadline = SteadyNowMs() + timeoutMs;
    for (;;) {
        const int64_t left = deadline - SteadyNowMs();
        if (left <= 0) return false;
        pollfd fd{FClient, POLLIN, 0};
        if (poll(&fd, 1, int(left)) <= 0) continue;
        uint8_t buffer[4096];
        const ssize_t r = recv(FClient, buffer, sizeof buffer, 0);
        if (r <= 0) return true;
    }
}

// --- mosquitto -----------------------------------------------------------------------------

bool TMosquittoBroker::Installed() {
    return access("/usr/sbin/mosquitto", X_OK) == 0 && access("/usr/bin/mosquitto_passwd", X_OK) == 0;
}

TMosquittoBroker::TMosquittoBroker(bool bulk) : FBulk(bulk) {
    const auto check = [](const TProgramResult& r, const std::string& what) {
        if (r.ExitCode != 0) throw std::runtime_error(what + " failed: " + r.Output);
    };
    check(RunProgram({"mosquitto_passwd", "-b", "-c", FFolder.File("passwd"), kUser, kPassword}, 10000),
          "mosquitto_passwd");
    // Creates two unrelated self-signed certificates with the same address names. The TLS listener
    // uses only the server pair; the other is left in the folder.
    for (const std::string name : {"server", "other"}) {
        check(RunProgram(
                  {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-keyout", FFolder.File(name + ".key"), "-out", FFolder.File(name + ".crt"),
                   "-days", "2", "-subj", "/CN=" + name + " test broker", "-addext",
                   "subjectAltName=IP:127.0.0.1,DNS:localhost"},
                  20000),
              "openssl");
    }
    // A port found free may be taken by another test before mosquitto binds it: then mosquitto
    // ends at once, and the broker tries again on other ports (bounded).
    std::string failures;
    for (int attempt = 0; attempt < 5; ++attempt) {
        FPlainPort = FreeLoopbackPort();
        // The ports are probed one after another and each is released again, so the kernel may
        // offer the same one twice; the loops keep all three distinct.
        do FAuthPort = FreeLoopbackPort();
        while (FAuthPort == FPlainPort);
        do FTLSPort = FreeLoopbackPort();
        while (FTLSPort == FPlainPort || FTLSPort == FAuthPort);
        WriteConfig();
        if (TryStart()) return;
        failures += ReadTextFile(FFolder.File("stdout.txt")) + Log();
    }
    throw std::runtime_error("mosquitto did not start: " + failures);
}

// Order matters in this file: per_listener_settings comes first, and the access and certificate
// options apply to the listener line above them. It is rewritten for each attempt because the
// ports change.
void TMosquittoBroker::WriteConfig() {
    std::ostringstream conf;
    conf << "per_listener_settings true\n"
         << "persistence false\n"
         << "log_dest file " << FFolder.File("mosquitto.log") << "\n"
         << "connection_messages true\n";
    // Subscriptions show in the log, so a test knows when a peer is ready to receive.
    if (!FBulk)
        conf << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\nlog_type "
                "subscribe\n";
    // Zero lifts both limits, so a burst of messages isn't dropped or held back by the broker's
    // own caps.
    if (FBulk) conf << "max_queued_messages 0\nmax_inflight_messages 0\n";
    conf << "listener " << FPlainPort << " 127.0.0.1\n"
         << "allow_anonymous true\n"
         << "listener " << FAuthPort << " 127.0.0.1\n"
         << "allow_anonymous false\n"
         << "password_file " << FFolder.File("passwd") << "\n"
         << "listener " << FTLSPort << " 127.0.0.1\n"
         << "allow_anonymous true\n"
         << "certfile " << FFolder.File("server.crt") << "\n"
         << "keyfile " << FFolder.File("server.key") << "\n";
    FFolder.WriteFile("mosquitto.conf", conf.str());
    // Run as root, mosquitto becomes its own user before it opens its files.
    if (geteuid() == 0) {
        if (const passwd* user = getpwnam("mosquitto")) {
            // The folder itself is included so that mosquitto can create its log there after
            // switching user. This has to follow WriteFile, or the new configuration would keep
            // root as its owner.
            std::vector<std::string> paths{FFolder.Path()};
            for (const auto& entry : std::filesystem::recursive_directory_iterator(FFolder.Path()))
                paths.push_back(entry.path().string());
            for (const auto& path : paths) {
                if (chown(path.c_str(), user->pw_uid, user->pw_gid) != 0)
                    throw std::runtime_error("cannot hand " + path + " to mosquitto");
            }
        }
    }
}

TMosquittoBroker::~TMosquittoBroker() {
    Stop();
}

// Reuses the existing configuration and ports, so clients can reconnect to the same address after
// Stop. Unlike the constructor, it makes a single attempt.
void TMosquittoBroker::Start() {
    if (FProcess) return;
    if (!TryStart())
        throw std::runtime_error("mosquitto did not start: " + ReadTextFile(FFolder.File("stdout.txt")) + Log());
}

bool TMosquittoBroker::TryStart() {
    // Counted before the launch: if the log already holds one such line, the new process is ready
    // only when a second appears.
    const int runs = CountInLog(" running");  // a restart appends to the same log
    FProcess = std::make_unique<TChildProcess>(
        std::vector<std::string>{"/usr/sbin/mosquitto", "-c", FFolder.File("mosquitto.conf")},
        FFolder.File("stdout.txt"));
    // "running" is logged once every listener is bound; a listener it cannot bind ends it.
    bool ended = false;
    const bool running = WaitUntil(
        [&] {
            // Wait(0) gives -1 only while the process lives, so an early exit ends the wait at
            // once instead of after 20 seconds.
            ended = FProcess->Wait(0) != -1;
            return ended || CountInLog(" running") > runs;
        },
        20000);
    if (running && !ended) {
        bool listening = true;
        for (uint16_t port : {FPlainPort, FAuthPort, FTLSPort}) listening = listening && WaitForPort(port, 5000);
        if (listening) return true;
    }
    FProcess.reset();
    return false;
}

// Destroying the process object terminates the broker and waits for it. The folder stays, so the
// log remains readable and Start can follow.
void TMosquittoBroker::Stop() {
    FProcess.reset();
}

std::string TMosquittoBroker::Log() const {
    return ReadTextFile(FFolder.File("mosquitto.log"));
}

int TMosquittoBroker::CountInLog(const std::string& text) const {
    const std::string log = Log();
    int n = 0;
    // Continues after each match, so overlapping occurrences count once; text must not be empty,
    // or the search wouldn't advance.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
    return n;
}

}  // namespace varno::test
