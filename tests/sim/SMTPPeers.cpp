/*
 * Gives tests of a mail client servers to talk to on 127.0.0.1. TSMTPServerProcess runs a Python
 * server as a child that stores messages in a Maildir, which the tests then count or dump; its
 * constructor returns once the port accepts, the child has ended or the wait has run out, and FOk
 * tells which. TSMTPFaultPeer speaks just enough SMTP from a thread of its own to fail at a chosen
 * point. The free port and the certificate, made once per test program, serve other peers as well.
 */
#include "tests/sim/SMTPPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace varno::test {

namespace {

using namespace std::chrono_literals;

std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Returns the standard output and drops the exit status, so a command that failed silently looks
// like one with nothing to say.
std::string RunCommand(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool Answers(uint16_t port) {
    // The probe is a real connection, which the server sees as a client that leaves without a
    // command.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// MSG_NOSIGNAL turns a write to a client that has gone into an error, ignored here, instead of a
// SIGPIPE that would end the test program.
void SendText(int fd, const std::string& text) {
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

// One line (without CR LF), or false when the peer closed or nothing came within the limit.
bool ReadLine(int fd, std::string& pending, std::string& line, const std::atomic<bool>& stop) {
    // A hundred waits of 100 ms make ten seconds, less when data comes in pieces, as each piece
    // uses up a round. pending is looked at first, so commands sent together come back one by one
    // without a poll; the same string must serve the whole session.
    for (int waits = 0; waits < 100 && !stop; ++waits) {
        const size_t end = pending.find("\r\n");
        if (end != std::string::npos) {
            line = pending.substr(0, end);
            pending.erase(0, end + 2);
            return true;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        pending.append(buffer, size_t(n));
    }
    return false;
}

// Waits (bounded) until the client closes, so a stalled session is ended by the client.
void WaitForClose(int fd, const std::atomic<bool>& stop) {
    // At most a minute. What the client sends is read and thrown away, since unread bytes would
    // hide its close.
    for (int waits = 0; waits < 600 && !stop; ++waits) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
    }
}

std::string ExtractFolder(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

}  // namespace

uint16_t FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose, and getsockname tells which port it was. Nothing holds the
    // number after the close, so the server should be started on it right away.
    sockaddr_in address = Loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

const TTestCertificate& TTestCertificate::Get() {
    static TTestCertificate certificate;
    static std::once_flag once;
    std::call_once(once, [] {
        char folder[] = "/tmp/varno-smtp-cert-XXXXXX";
        // Without a folder both paths stay empty, and later calls do not try again.
        if (!::mkdtemp(folder)) return;
        certificate.CertFile = std::string(folder) + "/cert.pem";
        certificate.KeyFile = std::string(folder) + "/key.pem";
        // The address is in subjectAltName because clients that connect by IP address check it
        // there, not in the common name.
        RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                   " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                   Quoted(certificate.KeyFile) + " -out " + Quoted(certificate.CertFile) + " 2>/dev/null");
        // The static object was built before this handler is registered, so at exit the handler
        // runs first and can still read the paths.
        std::atexit([] {
            ::unlink(certificate.CertFile.c_str());
            ::unlink(certificate.KeyFile.c_str());
            ::rmdir(ExtractFolder(certificate.CertFile).c_str());
        });
    });
    return certificate;
}

// --- Python peers ------------------------------------------------------------------------------

TSMTPServerProcess::TSMTPServerProcess(const std::string& folder, TSMTPPeerKind kind, const std::string& user,
                                       const std::string& password) {
    FMaildir = folder + "/maildir";
    FLog = folder + "/logins.txt";
    // The empty entry comes first because it makes the maildir itself, the parent of the others.
    // The given folder must exist already.
    for (const char* sub : {"", "/cur", "/new", "/tmp"}) ::mkdir((FMaildir + sub).c_str(), 0700);
    FPort = FreeLoopbackPort();
    const auto& certificate = TTestCertificate::Get();
    // exec lets Python take over the shell's pid, the one that Stop signals.
    std::string command = "exec \"$(command -p -v python3)\" ";
    const std::string address = "127.0.0.1:" + std::to_string(FPort);
    switch (kind) {
        case TSMTPPeerKind::Plain:
            command += "-m aiosmtpd -n -l " + address + " -c aiosmtpd.handlers.Mailbox " + Quoted(FMaildir);
            break;
        case TSMTPPeerKind::StartTLS:
            // Without a login the command line of aiosmtpd is enough; with one the case falls
            // through to the script, which takes the user and password.
            if (user.empty()) {
                command += "-m aiosmtpd -n -l " + address + " --tlscert " + Quoted(certificate.CertFile) +
                           " --tlskey " + Quoted(certificate.KeyFile) + " -c aiosmtpd.handlers.Mailbox " +
                           Quoted(FMaildir);
                break;
            }
            [[fallthrough]];
        case TSMTPPeerKind::ImplicitTLS:
            command += Quoted(VARNO_SMTP_PEER_SCRIPT) + " --port " + std::to_string(FPort) + " --maildir " +
                       Quoted(FMaildir) + " --cert " + Quoted(certificate.CertFile) + " --key " +
                       Quoted(certificate.KeyFile) + " --log " + Quoted(FLog);
            // StartTLS with a user gets here too, so the kind is asked again.
            if (kind == TSMTPPeerKind::ImplicitTLS) command += " --implicit";
            if (!user.empty()) command += " --user " + Quoted(user) + " --password " + Quoted(password);
            break;
        case TSMTPPeerKind::Slow:
            command += Quoted(VARNO_SMTP_PEER_SCRIPT) + " --port " + std::to_string(FPort) + " --maildir " +
                       Quoted(FMaildir) + " --delay 0.05";
            break;
    }
    command += " >" + Quoted(folder + "/peer.log") + " 2>&1";
    FPid = ::fork();
    if (FPid == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(FPid, nullptr, WNOHANG) == FPid) {
            // Already reaped, so Stop must not signal this pid any more.
            FPid = -1;
            return;
        }
        if (Answers(FPort)) {
            FOk = true;
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
}

TSMTPServerProcess::~TSMTPServerProcess() {
    Stop();
}

void TSMTPServerProcess::Stop() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + 5s;
    // A result of 0 means the child still runs; it has five seconds after SIGTERM, then SIGKILL
    // follows. The waitpid that sees the end also reaps it, so no zombie is left.
    while (::waitpid(FPid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    FPid = -1;
}

std::vector<std::string> TSMTPServerProcess::Logins() const {
    std::vector<std::string> lines;
    // The kinds started without --log have no such file, and the list is then empty.
    std::ifstream in(FLog);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string TSMTPServerProcess::MailJSON() const {
    return ReadMaildirJSON(FMaildir);
}

size_t TSMTPServerProcess::MailCount() const {
    size_t count = 0;
    // The tmp folder is left out: by the Maildir convention its messages are still being written.
    // Each message is one line of ls.
    for (const char* sub : {"/new", "/cur"}) {
        const std::string listing = RunCommand("ls -1 " + Quoted(FMaildir + sub) + " 2>/dev/null");
        for (char c : listing) count += c == '\n';
    }
    return count;
}

std::string ReadMaildirJSON(const std::string& maildir) {
    return RunCommand("command -p python3 " + Quoted(VARNO_MAILDIR_DUMP_SCRIPT) + " " + Quoted(maildir));
}

// --- Fault peer --------------------------------------------------------------------------------

TSMTPFaultPeer::TSMTPFaultPeer(TSMTPFault fault) : FFault(fault) {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Unlike in FreeLoopbackPort the socket stays open and keeps its port. It listens before the
    // thread starts, so a client can connect as soon as the constructor returns.
    sockaddr_in address = Loopback(0);
    ::bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
    ::listen(FListen, 4);
    FThread = std::thread([this] { Serve(); });
}

TSMTPFaultPeer::~TSMTPFaultPeer() {
    // The thread uses FListen until it ends, hence the join before the close. Its waits are polls
    // of 100 ms that look at FStop, so the join is short.
    FStop = true;
    if (FThread.joinable()) FThread.join();
    ::close(FListen);
}

void TSMTPFaultPeer::Serve() {
    // Bounded: at most ten minutes of 100 ms waits.
    for (int waits = 0; waits < 6000 && !FStop; ++waits) {
        pollfd p{FListen, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++FSessions;
        // Sessions run one at a time; a second client waits in the listen queue. Session may
        // return at any point, as the descriptor is closed here.
        Session(fd);
        ::close(fd);
    }
}

void TSMTPFaultPeer::Session(int fd) {
    // Not even a greeting is sent, so the client's own time limit has to end the session.
    if (FFault == TSMTPFault::Stall) return WaitForClose(fd, FStop);
    if (FFault == TSMTPFault::Garbage) {
        SendText(fd, std::string("\x01\xff\xfe garbage \x7f\r\n\r\nHELLO?\r\n", 24));
        return WaitForClose(fd, FStop);
    }
    SendText(fd, "220 fault.test ESMTP\r\n");
    // The two peers that take a whole message: one offers a login but no STARTTLS, one no login.
    const bool whole = FFault == TSMTPFault::LoginWithoutSTARTTLS || FFault == TSMTPFault::NoLogin;
    std::string pending, line;
    while (ReadLine(fd, pending, line, FStop)) {
        // Upper case makes "mail from:" match MAIL. Login responses and message lines are read
        // further down and so never reach the command log.
        std::string verb = line.substr(0, 4);
        for (char& c : verb) c = char(std::toupper(uint8_t(c)));
        {
            std::lock_guard lock(FLock);
            FCommands.push_back(verb);
        }
        if (verb == "EHLO" || verb == "HELO") {
            SendText(fd, FFault == TSMTPFault::LoginWithoutSTARTTLS ? "250-fault.test\r\n250-AUTH PLAIN\r\n250 8BITMIME\r\n"
                                                                   : "250-fault.test\r\n250 8BITMIME\r\n");
        } else if (verb == "AUTH") {
            // PLAIN without an initial response asks for it first.
            if (line.find(' ', 5) == std::string::npos) {
                // The search started behind "AUTH ": "AUTH PLAIN" has no further space, so the
                // response is asked for, while "AUTH PLAIN AGEAYg==" has one at index 10 and is
                // answered at once.
                SendText(fd, "334 \r\n");
                if (!ReadLine(fd, pending, line, FStop)) return;
            }
            SendText(fd, "235 2.7.0 Authentication successful\r\n");
        } else if (verb == "MAIL") {
            SendText(fd, "250 OK\r\n");
        } else if (verb == "RCPT") {
            SendText(fd, FFault == TSMTPFault::RefuseRecipient ? "550 5.1.1 No such user here\r\n" : "250 OK\r\n");
        } else if (verb == "DATA") {
            SendText(fd, "354 Go ahead\r\n");
            if (!whole) {
                // A little of the message, then the line goes dead.
                ReadLine(fd, pending, line, FStop);
                return;
            }
            // Bounded by the message's lines: the client's end or its close ends it.
            for (int lines = 0; lines < 100000 && ReadLine(fd, pending, line, FStop); ++lines)
                if (line == ".") {
                    // Counted before the reply goes out, so a client that has its 250 finds the
                    // message counted. A line of two dots does not end the message.
                    ++FMessages;
                    SendText(fd, "250 OK queued\r\n");
                    break;
                }
        } else if (verb == "QUIT") {
            SendText(fd, "221 Bye\r\n");
            return;
        } else {
            SendText(fd, "250 OK\r\n");
        }
    }
}

std::vector<std::string> TSMTPFaultPeer::Commands() const {
    std::lock_guard lock(FLock);
    return FCommands;
}

}  // namespace varno::test
