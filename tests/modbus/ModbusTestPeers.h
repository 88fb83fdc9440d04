// Peers for the Modbus transport tests: a socat pseudo-terminal pair, and scripted serial and
// TCP slaves whose answers (good, corrupted, late, split, silent) a test chooses per request.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempFolder.h"

namespace varno::test {

// Two linked pseudo-terminals, ttyA and ttyB in a temporary folder, made by socat and stopped
// by its PID.
class TSocatPtyPair {
public:
    TSocatPtyPair();
    ~TSocatPtyPair();
    TSocatPtyPair(const TSocatPtyPair&) = delete;
    TSocatPtyPair& operator=(const TSocatPtyPair&) = delete;

    bool Ready() const { return FReady; }
    std::string A() const { return FFolder.File("ttyA"); }
    std::string B() const { return FFolder.File("ttyB"); }

private:
    TTempFolder FFolder;
    pid_t FPid = -1;
    bool FReady = false;
};

// One piece of an answer: written after its delay.
struct TPeerChunk {
    std::vector<uint8_t> Bytes;
    std::chrono::milliseconds Delay{0};
    bool Close = false;  // TCP: close the connection instead of writing
};
using TPeerScript = std::function<std::vector<TPeerChunk>(const std::vector<uint8_t>& request, int index)>;

// Frames a scripted slave answers with.
std::vector<uint8_t> RTUFrame(std::vector<uint8_t> body);  // appends the CRC
std::vector<uint8_t> ASCIIFrame(const std::vector<uint8_t>& body, bool lowerCase = false);  // ":" hex LRC CR LF
std::vector<uint8_t> ReadAnswerBody(uint8_t address, uint8_t function, const std::vector<uint8_t>& data);
std::vector<uint8_t> MBAPFrame(uint16_t transactionId, uint16_t protocolId, const std::vector<uint8_t>& pdu);

// Base of the scripted peers: runs the script for each request on its own thread.
class TScriptedPeer {
public:
    virtual ~TScriptedPeer() = default;
    int Requests() const { return FRequests; }
    std::vector<std::vector<uint8_t>> ReceivedRequests() const;
    // Waits until the peer has written everything for the given number of requests.
    bool WaitAnswered(int requests, std::chrono::milliseconds timeout);

protected:
    void Record(const std::vector<uint8_t>& request);
    void MarkAnswered();
    // Sleeps unless the peer is stopped first.
    bool Pause(std::chrono::milliseconds delay);
    void RequestStop();

    TPeerScript FScript;
    std::atomic<int> FRequests{0};
    std::atomic<bool> FStop{false};
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<std::vector<uint8_t>> FReceived;
    int FAnswered = 0;
};

// A slave on a serial device: RTU requests are 8 bytes, ASCII requests end with LF.
class TScriptedSerialPeer : public TScriptedPeer {
public:
    TScriptedSerialPeer(const std::string& device, bool ascii, TPeerScript script);
    ~TScriptedSerialPeer() override;

private:
    void Run();
    int FFile = -1;
    bool FAscii;
    std::thread FThread;
};

// A Modbus TCP server on a free loopback port that answers by the script; one connection at a
// time, each request framed by its MBAP length.
class TScriptedTCPPeer : public TScriptedPeer {
public:
    explicit TScriptedTCPPeer(TPeerScript script);
    ~TScriptedTCPPeer() override;

    uint16_t Port() const { return FPort; }
    int Connections() const { return FConnections; }

private:
    void Run();
    int FListener = -1;
    uint16_t FPort = 0;
    std::atomic<int> FConnections{0};
    std::thread FThread;
};

}  // namespace varno::test
