// Instruments of the family on UDP and on Wi-Fi (TCP): answer the 8-byte-head protocol from a
// memory map (areas R, F, I by code 0, 1, 2), log every request, and misbehave on demand.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/VarnoInstrumentMemory.h"

namespace varno::test {

enum class TNetFault {
    None,
    Silence,          // no answer at all
    ShortAnswer,      // one byte short of an acceptable answer
    Overlong,         // the answer followed by 10000 bytes 0xEE
    Refuse,           // status 1
    Duplicate,        // the answer, then the same answer again a little later
    ForgedFirst,      // UDP: a forged answer from another port, then the real one
    DropConnection,   // Wi-Fi: close the connection instead of answering
};

struct TNetRequest {
    uint32_t MemoryAddress = 0;
    uint16_t Length = 0;
    uint16_t Command = 0;
    std::vector<uint8_t> Bytes;  // the whole request
    std::string PeerIP;
    uint16_t PeerPort = 0;
};

// The memory and the answers of one simulated instrument; shared by the UDP and TCP front ends.
class TVarnoNetInstrument {
public:
    // Answers from Memory (identification, areas, hooks, page check, log) instead of the
    // instrument's own map.
    void AttachMemory(TVarnoInstrumentMemoryPtr memory);
    void SetMemory(char area, uint32_t address, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> Memory(char area, uint32_t address, size_t count) const;
    // The data of the identification answer as sent (NULs and all).
    void SetIdentification(const std::vector<uint8_t>& data);
    void SetIdentification(const std::string& text) { SetIdentification(std::vector<uint8_t>(text.begin(), text.end())); }
    // Answers Command with Status, the 16-bit length Length (the data's own when not given) at
    // bytes 4 and 5, and Data from byte 8, in place of any other meaning of that command.
    void SetCommandAnswer(uint16_t command, const std::vector<uint8_t>& data, uint8_t status = 0,
                          std::optional<uint16_t> length = std::nullopt);
    void SetFault(TNetFault fault, int count = -1);
    void SetAnswerDelay(std::chrono::milliseconds delay);

    std::vector<TNetRequest> Requests() const;
    void ClearLog();

protected:
    // The fault for this request (used up), the answer (none: keep silent), logged.
    TNetFault Take();
    std::vector<uint8_t> Answer(const TNetRequest& request, TNetFault fault);
    std::chrono::milliseconds AnswerDelay() const;
    void Log(const TNetRequest& request);

    mutable std::mutex FLock;
    std::map<int, std::map<uint32_t, uint8_t>> FMemory;
    std::vector<uint8_t> FIdentification;
    std::map<uint16_t, std::vector<uint8_t>> FCommandAnswers;
    TVarnoInstrumentMemoryPtr FAttached;
    TNetFault FFault = TNetFault::None;
    int FFaultCount = 0;
    std::chrono::milliseconds FDelay{0};
    std::vector<TNetRequest> FLog;
};

class TVarnoUDPSimulator : public TVarnoNetInstrument {
public:
    // Port 0 lets the system choose; Address may be "0.0.0.0" to take broadcasts.
    explicit TVarnoUDPSimulator(std::string address = "127.0.0.1", uint16_t port = 0);
    ~TVarnoUDPSimulator();
    bool Start();
    void Stop();
    uint16_t Port() const { return FPort; }

private:
    void Run();
    std::string FAddress;
    uint16_t FPort;
    int FFd = -1;
    int FForger = -1;
    std::thread FThread;
    std::atomic<bool> FStop{false};
};

class TVarnoWiFiSimulator : public TVarnoNetInstrument {
public:
    TVarnoWiFiSimulator();
    ~TVarnoWiFiSimulator();
    bool Start();
    void Stop();
    uint16_t Port() const { return FPort; }
    // Connections accepted so far.
    int Connections() const { return FConnections.load(); }
    // Closes the connection being served, as an instrument that drops off the network would.
    void DropConnection();
    // Sends bytes on the connection being served, unasked.
    void SendUnasked(const std::vector<uint8_t>& bytes);

private:
    void Run();
    uint16_t FPort = 0;
    int FListener = -1;
    std::atomic<int> FClient{-1};
    std::atomic<int> FConnections{0};
    std::atomic<bool> FDropRequested{false};
    std::thread FThread;
    std::atomic<bool> FStop{false};
};

}  // namespace varno::test
