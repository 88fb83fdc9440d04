// Peers and helpers of the MQTT tests: a scripted broker on a socket for byte-exact exchanges,
// a mosquitto broker started from its own configuration, child processes, a diagnostics
// recorder and a clock the worker may read while the test moves it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/DateTimeUnit.h"
#include "exchange/mqtt/MQTTClientUnit.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Threads.h"

namespace varno::test {

using TBytes = std::vector<uint8_t>;

int64_t SteadyNowMs();
// Waits until the process has at most Count threads.
bool WaitForThreadCount(int count, int timeoutMs);
// A port on 127.0.0.1 that nothing listens on at the moment.
uint16_t FreeLoopbackPort();
bool WaitForPort(uint16_t port, int timeoutMs);

// --- child processes -----------------------------------------------------------------------
struct TProgramResult {
    int ExitCode = -1;
    std::string Output;  // standard output and error together
};
// Runs Argv (no shell) and waits at most TimeoutMs; a program still running then is killed.
TProgramResult RunProgram(const std::vector<std::string>& argv, int timeoutMs);

// A program running in the background with its output going to a file.
class TChildProcess {
public:
    TChildProcess(const std::vector<std::string>& argv, const std::string& outputFile);
    ~TChildProcess();
    pid_t Pid() const { return FPid; }
    // Exit code, or -1 when it had not ended within TimeoutMs.
    int Wait(int timeoutMs);
    // SIGTERM, then SIGKILL when it lingers.
    void Stop();

private:
    pid_t FPid = -1;
    bool FReaped = false;
    int FExitCode = -1;
};

// --- diagnostics ---------------------------------------------------------------------------
class TDiagnosticsRecorder {
public:
    struct TEntry {
        std::string Text;
        TMQTTClient::TDiagnosticLevel Level;
        int64_t AtMs;  // steady clock
        uint8_t ConnackCode = 0;
    };
    // The procedure to hand to a client. With Client set, each entry also notes the client's
    // CONNACK code at the moment it was reported.
    TMQTTClient::TDiagnosticProcedure Procedure(std::atomic<TMQTTClient*>* client = nullptr);
    std::vector<TEntry> Entries() const;
    std::vector<std::string> Texts() const;
    int Count(const std::string& text, bool exact = false) const;
    int CountLevel(TMQTTClient::TDiagnosticLevel level) const;
    // Waits until Text, contained in an entry, has been reported Times times.
    bool WaitFor(const std::string& text, int timeoutMs, int times = 1) const;
    bool WaitUntil(const std::function<bool(const std::vector<TEntry>&)>& condition, int timeoutMs) const;
    void Clear();

private:
    struct TShared {
        mutable std::mutex Lock;
        std::vector<TEntry> Entries;
    };
    std::shared_ptr<TShared> FShared = std::make_shared<TShared>();
};

// A clock the test moves while the worker reads it.
class TAtomicClock : public IClock {
public:
    explicit TAtomicClock(int64_t unixMs) : FNow(unixMs) {}
    int64_t NowUnixMs() const override { return FNow.load(); }
    void Advance(int64_t ms) { FNow += ms; }

private:
    std::atomic<int64_t> FNow;
};

// Waits until Condition holds, checking every 5 ms.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);

// --- scripted broker -----------------------------------------------------------------------
class TFakeBroker {
public:
    // Port 0: any free port.
    explicit TFakeBroker(uint16_t port = 0);
    ~TFakeBroker();
    uint16_t Port() const { return FPort; }
    // Accepts the next connection, dropping the one before.
    bool Accept(int timeoutMs);
    // One whole packet, or empty when none came within TimeoutMs or the client closed.
    TBytes ReadPacket(int timeoutMs);
    // Everything that arrives within TimeoutMs.
    TBytes ReadAll(int timeoutMs);
    void Send(const TBytes& bytes);
    void CloseClient();
    // Closes with a TCP reset.
    void ResetClient();
    // True when the client closed its end within TimeoutMs.
    bool WaitClientClosed(int timeoutMs);
    // Stops listening: connections are refused from now on.
    void StopListening();

private:
    bool ReadExact(uint8_t* buffer, size_t count, int64_t deadline);
    int FListener = -1;
    int FClient = -1;
    uint16_t FPort = 0;
};

// --- mosquitto -----------------------------------------------------------------------------
class TMosquittoBroker {
public:
    static constexpr const char* kUser = "kiv";
    static constexpr const char* kPassword = "s3cret";

    // Listeners: anonymous, password file, and TLS (anonymous) with a self-signed certificate
    // for 127.0.0.1 and localhost. Bulk: no limits on queued messages (for the benchmark).
    explicit TMosquittoBroker(bool bulk = false);
    ~TMosquittoBroker();
    static bool Installed();

    void Start();
    void Stop();
    bool Running() const { return FProcess != nullptr; }

    uint16_t PlainPort() const { return FPlainPort; }
    uint16_t AuthPort() const { return FAuthPort; }
    uint16_t TLSPort() const { return FTLSPort; }
    // The broker's certificate, which is its own CA.
    std::string CAFile() const { return FFolder.File("server.crt"); }
    // A second self-signed certificate the broker does not use.
    std::string OtherCAFile() const { return FFolder.File("other.crt"); }
    std::string Log() const;
    int CountInLog(const std::string& text) const;
    const TTempFolder& Folder() const { return FFolder; }

private:
    void WriteConfig();
    bool TryStart();

    bool FBulk = false;
    TTempFolder FFolder;
    uint16_t FPlainPort = 0;
    uint16_t FAuthPort = 0;
    uint16_t FTLSPort = 0;
    std::unique_ptr<TChildProcess> FProcess;
};

}  // namespace varno::test
