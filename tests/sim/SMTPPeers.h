// SMTP peers for the e-mail tests, all on 127.0.0.1: aiosmtpd run as a process (plain, STARTTLS,
// or the Controller script for implicit TLS and login) storing into a Maildir, the Maildir read
// back as JSON, a test certificate for 127.0.0.1, and a raw-socket peer that misbehaves.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace varno::test {

// A loopback port nobody listens on right now.
uint16_t FreeLoopbackPort();

// A self-signed certificate and key for IP 127.0.0.1, made once per test process with openssl.
struct TTestCertificate {
    std::string CertFile;
    std::string KeyFile;
    static const TTestCertificate& Get();
};

// The kinds of SMTP peer run as a Python process.
enum class TSMTPPeerKind {
    Plain,       // aiosmtpd's command line
    StartTLS,    // aiosmtpd's command line with --tlscert/--tlskey; STARTTLS required
    ImplicitTLS, // the Controller script, TLS from the first byte
    Slow,        // the Controller script in plain text, answering each message after 50 ms
};

class TSMTPServerProcess {
public:
    // Starts the peer on a free port with a fresh Maildir under folder and waits (at most 15 s)
    // until it answers. User and password: a login the Controller script requires (TLS kinds).
    TSMTPServerProcess(const std::string& folder, TSMTPPeerKind kind, const std::string& user = {},
                       const std::string& password = {});
    ~TSMTPServerProcess();
    TSMTPServerProcess(const TSMTPServerProcess&) = delete;
    TSMTPServerProcess& operator=(const TSMTPServerProcess&) = delete;

    bool Ok() const { return FOk; }
    uint16_t Port() const { return FPort; }
    const std::string& Maildir() const { return FMaildir; }
    // The lines "<mechanism> <user> ok|refused" of the login attempts.
    std::vector<std::string> Logins() const;
    // The received mail as the JSON array of maildir_dump.py.
    std::string MailJSON() const;
    size_t MailCount() const;
    // Stops the peer by its PID and waits for it.
    void Stop();

private:
    std::string FMaildir;
    std::string FLog;
    uint16_t FPort = 0;
    pid_t FPid = -1;
    bool FOk = false;
};

// The Maildir of folder as JSON (maildir_dump.py).
std::string ReadMaildirJSON(const std::string& maildir);

enum class TSMTPFault {
    CloseInData,      // accepts DATA, reads a little of the message and closes
    Garbage,          // greets with bytes that are no SMTP reply
    Stall,            // accepts the connection and never says a word
    RefuseRecipient,  // answers RCPT TO with 550
    LoginWithoutSTARTTLS,  // offers AUTH but no STARTTLS, takes whole messages
    NoLogin,               // offers no AUTH, takes whole messages
};

// A raw-socket SMTP peer that fails in one way, for any number of sessions one after another.
class TSMTPFaultPeer {
public:
    explicit TSMTPFaultPeer(TSMTPFault fault);
    ~TSMTPFaultPeer();
    TSMTPFaultPeer(const TSMTPFaultPeer&) = delete;
    TSMTPFaultPeer& operator=(const TSMTPFaultPeer&) = delete;

    uint16_t Port() const { return FPort; }
    // Sessions accepted so far.
    int Sessions() const { return FSessions; }
    // The verbs received, upper-cased ("EHLO", "AUTH", "MAIL"...), and the messages taken whole.
    std::vector<std::string> Commands() const;
    int Messages() const { return FMessages; }

private:
    void Serve();
    void Session(int fd);

    TSMTPFault FFault;
    int FListen = -1;
    uint16_t FPort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<int> FSessions{0};
    std::atomic<int> FMessages{0};
    mutable std::mutex FLock;
    std::vector<std::string> FCommands;
    std::thread FThread;
};

}  // namespace varno::test
