// The instrument protocol over Wi-Fi: the 8-byte request head of the UDP transport written to a
// TCP connection that is kept open between polls (one pooled client per host and port), blocks
// of 128 bytes, waits, reconnection after a failed block, and identification. Stale bytes on a
// kept connection are thrown away before every request, so a late answer to an earlier request
// is never read as the answer to the next one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "exchange/udp/SocketUnit.h"
#include "exchange/udp/VarnoNetLinkUnit.h"

namespace varno {

inline constexpr uint16_t WiFiInstrumentPort = 502;
inline constexpr uint16_t WiFiBlockSize = 128;
// Reading a command answer stops once this many bytes are there.
inline constexpr size_t WiFiCommandStopLength = 132;

struct TWiFiTimings {
    std::chrono::milliseconds ConnectTimeout{2000};
    std::chrono::milliseconds ReadTimeout{3000};
    // After a (re)connection, after each full block and after a successful transfer.
    std::chrono::milliseconds SettlePause{500};
    // Before an answer is read: this plus one millisecond per byte of the request's count.
    std::chrono::milliseconds AnswerPause{100};
    std::chrono::milliseconds AnswerPausePerByte{1};
};
TWiFiTimings WiFiTimings();
// Tests shorten the waits, and may watch every pause through Sleep (null: sleep for real).
void SetWiFiTimings(const TWiFiTimings& timings);
void SetWiFiSleep(std::function<void(std::chrono::milliseconds)> sleep);

class TWiFiClient {
public:
    TWiFiClient(std::string host, uint16_t port) : FHost(std::move(host)), FPort(port) {}
    const std::string& Host() const { return FHost; }
    uint16_t Port() const { return FPort; }
    // Open and not closed by the peer.
    bool Connected() const;
    bool Connect();
    void Disconnect() { FSocket.Close(); }
    TSocket& Socket() { return FSocket; }
    // How often a connection was opened; tells tests whether one connection served every poll.
    int Connections() const { return FConnections; }

private:
    std::string FHost;
    uint16_t FPort;
    TSocket FSocket;
    int FConnections = 0;
};

// Host + ":" + port to client; clients live until the pool is cleared at shutdown.
class TWiFiClients {
public:
    TWiFiClient& Get(const std::string& host, uint16_t port);
    // Only while no exchange runs (program end, tests).
    void Clear();

private:
    std::mutex FLock;
    std::map<std::string, std::unique_ptr<TWiFiClient>> FClients;
};
extern TWiFiClients GWiFiClients;

// The pooled client, reconnected first when it is not connected.
TWiFiClient& GetWiFiClient(const std::string& host, uint16_t port);
bool ReconnectWiFi(TWiFiClient& client);

// The instrument protocol over Wi-Fi: memory and identification through VarnoNetLinkUnit's
// calls.
const IVarnoNetTransport& WiFiTransport();

}  // namespace varno
