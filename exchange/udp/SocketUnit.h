// A thin layer over POSIX IPv4 sockets for the UDP and Wi-Fi transports: an owning descriptor,
// name resolution, poll()-based waits with time-outs, and draining of stale input.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace varno {

// Owns one descriptor; closes it on destruction.
class TSocket {
public:
    TSocket() = default;
    explicit TSocket(int fd) : FFd(fd) {}
    ~TSocket() { Close(); }
    TSocket(TSocket&& other) noexcept : FFd(other.Release()) {}
    TSocket& operator=(TSocket&& other) noexcept;
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    int Fd() const { return FFd; }
    bool Valid() const { return FFd >= 0; }
    int Release();
    void Close();

private:
    int FFd = -1;
};

// A host name or dotted IPv4 address with a port; false when it does not resolve.
bool ResolveIPv4(const std::string& host, uint16_t port, sockaddr_in& address);
std::string IPv4ToString(const in_addr& address);
inline std::string IPv4ToString(const sockaddr_in& address) { return IPv4ToString(address.sin_addr); }
inline uint16_t IPv4Port(const sockaddr_in& address) { return ntohs(address.sin_port); }

enum class TWaitResult { Ready, Timeout, Failed };
// Waits until the descriptor has input (or a hang-up or error to report).
TWaitResult WaitReadable(int fd, std::chrono::milliseconds timeout);

// --- UDP -------------------------------------------------------------------------------------
// A datagram socket; with Peer given it is connected, so the system drops datagrams from any
// other address or port.
TSocket OpenUDPSocket();
bool ConnectUDPSocket(const TSocket& socket, const sockaddr_in& peer);
bool BindSocket(const TSocket& socket, const sockaddr_in& local);
bool SetBroadcast(const TSocket& socket, bool on);
// Sends one datagram, to the connected peer when To is null.
bool SendDatagram(const TSocket& socket, const uint8_t* data, size_t length, const sockaddr_in* to = nullptr);
// Receives one datagram of at most Capacity bytes (a longer one is cut), waiting at most Timeout.
// Returns its length, or -1 on time-out or failure.
long ReceiveDatagram(const TSocket& socket, uint8_t* buffer, size_t capacity, std::chrono::milliseconds timeout,
                     sockaddr_in* from = nullptr);

// --- TCP -------------------------------------------------------------------------------------
// Connects within the time-out; an invalid socket when that fails.
TSocket ConnectTCP(const sockaddr_in& peer, std::chrono::milliseconds timeout);
// Writes every byte, waiting at most Timeout for room; false when the connection failed.
bool SendAll(const TSocket& socket, const uint8_t* data, size_t length, std::chrono::milliseconds timeout);
// Reads what has arrived, at most Capacity bytes, waiting at most Timeout for the first one.
// Returns the count, 0 on time-out, -1 when the connection is closed or broken.
long ReceiveSome(const TSocket& socket, uint8_t* buffer, size_t capacity, std::chrono::milliseconds timeout);
// False when the peer has closed the connection or it failed; waiting input does not count.
bool StreamAlive(const TSocket& socket);

// Throws away whatever input is waiting now (at most Limit bytes, so that a peer that never
// stops sending cannot hold the caller). Returns the count discarded.
size_t DrainInput(const TSocket& socket, size_t limit = 1 << 20);

}  // namespace varno
