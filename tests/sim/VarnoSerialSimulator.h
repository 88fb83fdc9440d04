// An instrument of the family on a serial line: answers the ASCII protocol from a memory map
// (areas R, F, I, ...), logs every request and answer, and misbehaves on demand.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/VarnoInstrumentMemory.h"

namespace varno::test {

// Whether Expected come in this order among Requests. A loaded machine may make the instrument's
// answer late and the driver ask again, so other requests may come between.
// Prefix compares only that many leading characters of each request (0: whole requests).
inline bool RequestsInOrder(const std::vector<std::string>& requests, const std::vector<std::string>& expected,
                            size_t prefix = 0) {
    auto at = requests.begin();
    for (const auto& e : expected) {
        at = std::find_if(at, requests.end(), [&](const std::string& r) { return prefix ? r.substr(0, prefix) == e : r == e; });
        if (at == requests.end()) return false;
        ++at;
    }
    return true;
}

enum class TSerialFault {
    None,
    Silence,             // no answer at all
    WrongChecksum,       // checksum off by one
    LowerCaseChecksum,   // right checksum, letters in lower case
    Refuse,              // "?" answer with a right checksum
    GarbageBeforeStart,  // noise (with a carriage return and high bytes) before the "!" answer
    ShortAnswer,         // one data byte missing, right checksum
    OverlongAnswer,      // one data byte too many, right checksum
    Noise,               // only noise bytes, never a start character
    IdlePattern,         // only bytes 255, as a floating line gives
};

struct TSerialLogEntry {
    bool Request;      // false: an answer the simulator sent
    std::string Text;  // the frame without its carriage return
};

class TVarnoSerialSimulator {
public:
    explicit TVarnoSerialSimulator(std::string portPath);
    ~TVarnoSerialSimulator();
    TVarnoSerialSimulator(const TVarnoSerialSimulator&) = delete;
    TVarnoSerialSimulator& operator=(const TVarnoSerialSimulator&) = delete;

    // Opens the port and serves it on a thread of its own; false when the port cannot be opened.
    bool Start();
    void Stop();

    void SetInstrumentAddress(uint16_t address);
    // Windows-1251 text after the answer's head.
    void SetIdentification(const std::string& text);
    // Answers from Memory (identification, areas, hooks, page check, log) instead of the
    // simulator's own map.
    void AttachMemory(TVarnoInstrumentMemoryPtr memory);
    void SetMemory(char area, uint32_t address, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> Memory(char area, uint32_t address, size_t count) const;
    // Misbehave on the next Count requests (-1: until told otherwise).
    void SetFault(TSerialFault fault, int count = -1);
    // A pause before each answer.
    void SetAnswerDelay(std::chrono::microseconds delay);
    // Holds each answer back for the time request and answer would take on a line of this speed
    // (10 bits per character); 0 answers at once.
    void SetEmulatedSpeed(uint32_t bitsPerSecond);

    // Answers only while the program's end of the line (ProgramEnd, the pair's other end) is set
    // to Speed, as an instrument at that baud rate would; a pty carries no rate of its own, so
    // the simulator reads that end's settings. 0 answers at any setting.
    void SetLineSpeed(const std::string& programEnd, uint32_t speed);

    std::vector<TSerialLogEntry> Log() const;
    std::vector<std::string> Requests() const;
    void ClearLog();
    // Requests that arrived while the simulator was still working on an earlier one.
    int InterleavedRequests() const { return FInterleaved.load(); }

private:
    void Run();
    void Handle(const std::string& frame, bool moreWaiting);
    std::string Answer(const std::string& request);
    void Send(const std::string& bytes, size_t requestLength);
    void AddLog(bool request, std::string text);
    bool LineSpeedMatches() const;

    std::string FPortPath;
    int FFd = -1;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    std::atomic<int> FInterleaved{0};

    mutable std::mutex FLock;
    uint16_t FAddress = 1;
    std::string FIdentification;
    TVarnoInstrumentMemoryPtr FAttached;
    std::map<char, std::map<uint32_t, uint8_t>> FMemory;
    TSerialFault FFault = TSerialFault::None;
    int FFaultCount = 0;
    std::chrono::microseconds FDelay{0};
    uint32_t FSpeed = 0;
    std::string FProgramEnd;
    uint32_t FLineSpeed = 0;
    std::vector<TSerialLogEntry> FLog;
};

}  // namespace varno::test
