#include "exchange/udp/VarnoUDPUnit.h"

#include <ifaddrs.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>

#include "exchange/ExchangeLockUnit.h"
#include "exchange/serial/VarnoSerialProtocolUnit.h"
#include "exchange/udp/VarnoNetProtocolUnit.h"

namespace varno {

namespace {

using TClock = std::chrono::steady_clock;

std::atomic<int64_t> GReceiveTimeoutMs{2000};
std::atomic<int64_t> GSearchWaitMs{3000};

// Search answers are kept whole up to the largest datagram; a flood of them is cut off.
constexpr size_t kSearchDatagramLimit = 65536;
constexpr size_t kSearchResponseLimit = 1024;

void Trace(const TUDPClient& client, const char* marker, const uint8_t* bytes, size_t count) {
    if (GTraceExchangeUDP) LogExchangeUDP(client.Host, client.Port, marker, bytes, count);
}

// Up to three tries of one request; a try succeeds when at least MinLength bytes came back.
bool Exchange(TUDPClient& client, const std::vector<uint8_t>& request, size_t minLength, uint8_t* answer,
              long& received) {
    for (int attempt = 0; attempt < UDPTries; ++attempt) {
        TSocket* socket = client.NewTrySocket();
        if (!socket) continue;
        Trace(client, ">>", request.data(), request.size());
        if (!SendDatagram(*socket, request.data(), request.size())) continue;
        received = ReceiveDatagram(*socket, answer, UDPReceiveBufferSize, UDPReceiveTimeout());
        if (received < 0) continue;
        Trace(client, "<<", answer, size_t(received));
        if (size_t(received) >= minLength) return true;
    }
    return false;
}

}  // namespace

std::chrono::milliseconds UDPReceiveTimeout() { return std::chrono::milliseconds(GReceiveTimeoutMs.load()); }
void SetUDPReceiveTimeout(std::chrono::milliseconds timeout) { GReceiveTimeoutMs.store(timeout.count()); }
std::chrono::milliseconds UDPSearchWait() { return std::chrono::milliseconds(GSearchWaitMs.load()); }
void SetUDPSearchWait(std::chrono::milliseconds wait) { GSearchWaitMs.store(wait.count()); }

TSocket* TUDPClient::NewTrySocket() {
    TSocket socket = OpenUDPSocket();
    if (!ConnectUDPSocket(socket, Peer)) return nullptr;
    // Enough recent ports stay taken to cover answers many seconds late, without letting a long
    // transfer hold hundreds of descriptors.
    if (Sockets.size() >= UDPKeptTrySockets) Sockets.erase(Sockets.begin());
    Sockets.push_back(std::move(socket));
    return &Sockets.back();
}

std::unique_ptr<TUDPClient> CreateUDPClient(const std::string& host, uint16_t port) {
    auto client = std::make_unique<TUDPClient>();
    if (!ResolveIPv4(host, port, client->Peer)) return nullptr;
    client->Host = host;
    client->Port = port;
    // Activated: a socket to the instrument can be made.
    if (!client->NewTrySocket()) return nullptr;
    client->Sockets.clear();
    return client;
}

void FreeUDPClient(std::unique_ptr<TUDPClient>& client) { client.reset(); }

bool ReadBlockUDP(TUDPClient& client, uint8_t areaCode, uint32_t memoryAddress, uint8_t* data, uint16_t count) {
    const auto request = VarnoNetRequest(memoryAddress, count, uint16_t(areaCode + VarnoNetReadFlag));
    uint8_t answer[UDPReceiveBufferSize];
    long received = 0;
    if (!Exchange(client, request, size_t(count) + 4, answer, received)) return false;
    return ParseVarnoNetReadAnswer(answer, size_t(received), data, count);
}

bool WriteBlockUDP(TUDPClient& client, uint8_t areaCode, uint32_t memoryAddress, const uint8_t* data,
                   uint16_t count) {
    const auto request = VarnoNetRequest(memoryAddress, count, areaCode, data, count);
    uint8_t answer[UDPReceiveBufferSize];
    long received = 0;
    if (!Exchange(client, request, 4, answer, received)) return false;
    return ParseVarnoNetWriteAnswer(answer, size_t(received));
}

bool CommandExchangeUDP(TUDPClient& client, uint16_t command, uint8_t* data, size_t capacity, uint16_t& length) {
    const auto request = VarnoNetRequest(0, length, command, data, data ? std::min<size_t>(length, capacity) : 0);
    uint8_t answer[UDPReceiveBufferSize];
    long received = 0;
    if (!Exchange(client, request, 4, answer, received)) return false;
    return ParseUDPCommandAnswer(answer, size_t(received), data, capacity, length);
}

bool ReadBlocksUDP(TUDPClient& client, uint8_t areaCode, uint32_t memoryAddress, uint8_t* buffer, uint16_t count) {
    const auto blocks = SplitSerialBlocks(memoryAddress, count, UDPBlockSize);
    if (blocks.empty()) return false;
    for (const TSerialBlock& b : blocks)
        if (!ReadBlockUDP(client, areaCode, b.MemoryAddress, buffer + b.Offset, b.Count)) return false;
    return true;
}

bool WriteBlocksUDP(TUDPClient& client, uint8_t areaCode, uint32_t memoryAddress, const uint8_t* buffer,
                    uint16_t count) {
    const auto blocks = SplitSerialBlocks(memoryAddress, count, UDPBlockSize);
    if (blocks.empty()) return false;
    for (const TSerialBlock& b : blocks)
        if (!WriteBlockUDP(client, areaCode, b.MemoryAddress, buffer + b.Offset, b.Count)) return false;
    return true;
}

namespace {

std::string ChannelName(const std::string& host, uint16_t port) { return "UDP_" + host + ":" + std::to_string(port); }

template <typename TBody>
bool WithClient(const std::string& host, uint16_t port, TBody body) {
    TExchangeLockGuard lock(ChannelName(host, port));
    std::unique_ptr<TUDPClient> client = CreateUDPClient(host, port);
    if (!client) return false;
    const bool ok = body(*client);
    FreeUDPClient(client);
    return ok;
}

}  // namespace

bool ReadUDP(const std::string& host, uint16_t port, char area, uint32_t memoryAddress, uint8_t* buffer,
             uint16_t count) {
    const int code = VarnoNetAreaCode(area);
    if (code < 0) return false;
    return WithClient(host, port,
                      [&](TUDPClient& c) { return ReadBlocksUDP(c, uint8_t(code), memoryAddress, buffer, count); });
}

bool WriteUDP(const std::string& host, uint16_t port, char area, uint32_t memoryAddress, const uint8_t* buffer,
              uint16_t count) {
    const int code = VarnoNetAreaCode(area);
    if (code < 0) return false;
    return WithClient(host, port,
                      [&](TUDPClient& c) { return WriteBlocksUDP(c, uint8_t(code), memoryAddress, buffer, count); });
}

bool CommandUDP(const std::string& host, uint16_t port, uint16_t command, uint8_t* data, size_t capacity,
                uint16_t& length) {
    return WithClient(host, port,
                      [&](TUDPClient& c) { return CommandExchangeUDP(c, command, data, capacity, length); });
}

bool IDReadUDP(const std::string& host, uint16_t port, std::string& id) {
    id.clear();
    uint8_t buffer[VarnoNetIdentificationBuffer] = {};
    uint16_t length = 0;
    if (!CommandUDP(host, port, VarnoNetIdentificationCommand, buffer, sizeof buffer, length)) return false;
    id = VarnoNetIdentificationText(buffer, length);
    return true;
}

// --- Search ----------------------------------------------------------------------------------

in_addr SubnetBroadcastAddress(in_addr address, in_addr netmask) {
    in_addr result{};
    result.s_addr = (address.s_addr & netmask.s_addr) | ~netmask.s_addr;
    return result;
}

std::vector<TUDPSearchResult> CollectUDPSearchResults(const TUDPServerReceiver& receiver) {
    std::vector<TUDPSearchResult> results;
    for (const auto& response : receiver.Responses()) {
        auto id = ParseUDPSearchAnswer(response.Data.data(), response.Data.size());
        if (id) results.push_back({response.PeerIP, std::move(*id)});
    }
    return results;
}

namespace {

struct TBinding {
    TSocket Socket;
    sockaddr_in Broadcast{};
};

// One binding per local IPv4 address, on a port of the system's choice.
std::vector<TBinding> BindLocalAddresses(uint16_t port) {
    std::vector<TBinding> bindings;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return bindings;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_netmask) continue;
        const auto address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr;
        const auto netmask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr;
        TBinding binding;
        binding.Socket = OpenUDPSocket();
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr = address;
        if (!BindSocket(binding.Socket, local) || !SetBroadcast(binding.Socket, true)) continue;
        binding.Broadcast.sin_family = AF_INET;
        binding.Broadcast.sin_addr = SubnetBroadcastAddress(address, netmask);
        binding.Broadcast.sin_port = htons(port);
        bindings.push_back(std::move(binding));
    }
    ::freeifaddrs(list);
    return bindings;
}

}  // namespace

std::vector<TUDPSearchResult> SearchUDPDevices(uint16_t port) {
    const auto request = VarnoNetRequest(0, 0, VarnoNetIdentificationCommand);
    TExchangeLockGuard lock("UDP_255.255.255.255:" + std::to_string(port));
    TUDPServerReceiver receiver;
    std::vector<TBinding> bindings = BindLocalAddresses(port);
    for (const TBinding& b : bindings) SendDatagram(b.Socket, request.data(), request.size(), &b.Broadcast);

    std::vector<pollfd> fds;
    for (const TBinding& b : bindings) fds.push_back({b.Socket.Fd(), POLLIN, 0});
    std::vector<uint8_t> datagram(kSearchDatagramLimit);
    const auto deadline = TClock::now() + UDPSearchWait();
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now());
        if (left.count() <= 0 || fds.empty()) break;
        if (::poll(fds.data(), fds.size(), int(left.count())) <= 0) continue;
        for (pollfd& p : fds) {
            if (!(p.revents & POLLIN)) continue;
            sockaddr_in peer{};
            socklen_t peerLength = sizeof peer;
            const ssize_t n = ::recvfrom(p.fd, datagram.data(), datagram.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&peer), &peerLength);
            if (n < 0 || receiver.Responses().size() >= kSearchResponseLimit) continue;
            receiver.Add({std::vector<uint8_t>(datagram.begin(), datagram.begin() + n), IPv4ToString(peer),
                          IPv4Port(peer)});
        }
    }
    return CollectUDPSearchResults(receiver);
}

}  // namespace varno
