// The instrument protocol over UDP: one datagram per request and per answer, blocks of 1024
// bytes, three tries of 2000 ms, identification, and the search that finds instruments on every
// local IPv4 network by subnet broadcast. Every exchange runs under the channel lock of host and
// port and uses a client of its own, so no answer outlives the operation that asked for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exchange/udp/SocketUnit.h"
#include "exchange/udp/VarnoNetLinkUnit.h"

namespace varno {

inline constexpr uint16_t UDPInstrumentPort = 1337;
inline constexpr uint16_t UDPBlockSize = 1024;
inline constexpr size_t UDPReceiveBufferSize = 1032;
inline constexpr int UDPTries = 3;
inline constexpr size_t UDPKeptTrySockets = 16;

// 2000 ms for each answer and 3000 ms of listening in the search; tests shorten them.
std::chrono::milliseconds UDPReceiveTimeout();
void SetUDPReceiveTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds UDPSearchWait();
void SetUDPSearchWait(std::chrono::milliseconds wait);
// Tests end the search's listening on their own event instead (Enough, asked with the number of
// answers so far whenever one arrives); the wait still bounds it. Empty: the wait alone.
void SetUDPSearchEnough(std::function<bool(size_t answers)> enough);

// The link to one instrument for one operation. Every try of a request goes out from a socket
// of its own, connected to the instrument: datagrams from other hosts or ports never reach it,
// and a late answer to an earlier try or block arrives at that try's socket, never at the one
// waiting now. The last sockets stay open until the client is freed, so the system cannot hand
// their ports out again while the operation runs.
struct TUDPClient {
    std::string Host;
    uint16_t Port = 0;
    sockaddr_in Peer{};
    std::vector<TSocket> Sockets;
    // A fresh socket for the next try; null when none can be made.
    TSocket* NewTrySocket();
};
// None when the host does not resolve or no socket can be made.
std::unique_ptr<TUDPClient> CreateUDPClient(const std::string& host, uint16_t port);
void FreeUDPClient(std::unique_ptr<TUDPClient>& client);

// The instrument protocol over UDP: memory and identification through VarnoNetLinkUnit's calls.
const IVarnoNetTransport& UDPTransport();

// One command to the instrument at Host and Port under the channel lock: Length bytes of Data go
// out after the 8-byte head. On success Length is the answer's data length (at most 1024) and,
// when Data is given, at most Capacity of the answer's bytes are copied to it; false when no
// acceptable answer came in three tries, the status was not 0 or the length was over 1024.
bool CommandUDP(const std::string& host, uint16_t port, uint16_t command, uint8_t* data, size_t capacity,
                uint16_t& length);

// --- Search ----------------------------------------------------------------------------------
// Collects every datagram the search's bindings receive, in arrival order.
class TUDPServerReceiver {
public:
    struct TResponse {
        std::vector<uint8_t> Data;
        std::string PeerIP;
        uint16_t PeerPort = 0;
    };
    void Add(TResponse response) { FResponses.push_back(std::move(response)); }
    const std::vector<TResponse>& Responses() const { return FResponses; }

private:
    std::vector<TResponse> FResponses;
};

struct TUDPSearchResult {
    std::string Address;
    std::string Identification;  // Windows-1251
};

// The subnet broadcast address of an interface address: (address AND netmask) OR NOT netmask.
in_addr SubnetBroadcastAddress(in_addr address, in_addr netmask);

// Broadcasts the identification request on every local IPv4 network, listens for the search's
// time and returns one result per answer, in arrival order. Cancelled, asked every few tens of
// milliseconds, ends the listening early with the answers so far.
std::vector<TUDPSearchResult> SearchUDPDevices(uint16_t port, const std::function<bool()>& cancelled = {});
// The same from already collected answers (steps after the listening).
std::vector<TUDPSearchResult> CollectUDPSearchResults(const TUDPServerReceiver& receiver);

}  // namespace varno
