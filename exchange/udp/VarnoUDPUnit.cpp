/*
 * Carries the instrument protocol over UDP, for single operations and for the broadcast search. An
 * operation takes the channel lock, creates a client, and runs on a link that sends each try from
 * a new connected socket. The search instead binds one socket per local IPv4 address, broadcasts
 * an identification request from each, and gathers raw datagrams until time runs out or a callback
 * stops it; they are parsed only afterwards. The time-outs and the stop condition are shared by
 * the whole process, so they are atomic or guarded by a mutex.
 */
#include "exchange/udp/VarnoUDPUnit.h"

#include <ifaddrs.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "exchange/ExchangeLockUnit.h"
#include "exchange/udp/VarnoNetProtocolUnit.h"

namespace varno {

namespace {

using TClock = std::chrono::steady_clock;

// Held as plain millisecond counts so that they can be atomic. The receive time-out is read anew
// for every try, so a change also reaches an operation already running.
std::atomic<int64_t> GReceiveTimeoutMs{2000};
std::atomic<int64_t> GSearchWaitMs{3000};

// Search answers are kept whole up to the largest datagram; a flood of them is cut off.
constexpr size_t kSearchDatagramLimit = 65536;
constexpr size_t kSearchResponseLimit = 1024;
// How long the search listens at most before it asks again whether it was cancelled.
constexpr int64_t kSearchCancelCheckMs = 50;

void Trace(const TUDPClient& client, const char* marker, const uint8_t* bytes, size_t count) {
    if (GTraceExchangeUDP) LogExchangeUDP(client.Host, client.Port, marker, bytes, count);
}

// The link of one operation: up to three tries of each request, every try from a socket of its
// own; a try succeeds when at least a full answer's length came back.
class TUDPLink : public IVarnoNetLink {
public:
    // Only a reference is kept, so the client must outlive the link.
    explicit TUDPLink(TUDPClient& client) : FClient(client) {}
    uint16_t BlockSize() const override { return UDPBlockSize; }
    // Four bytes are enough for a status-only answer; whether announced data came in full is left
    // to ParseUDPCommandAnswer.
    size_t CommandAnswerLength() const override { return 4; }
    bool ParseCommandAnswer(const uint8_t* answer, size_t size, uint8_t* data, size_t capacity,
                            uint16_t& length) const override {
        return ParseUDPCommandAnswer(answer, size, data, capacity, length);
    }
    bool Transact(const std::vector<uint8_t>& request, uint16_t, size_t answerLength,
                  std::vector<uint8_t>& answer) override {
        // The answer serves as the receive buffer at full size and is cut to the received length
        // on success, so parsers never see leftover bytes. After a failure its content means
        // nothing.
        answer.resize(UDPReceiveBufferSize);
        for (int attempt = 0; attempt < UDPTries; ++attempt) {
            // A new socket has a port of its own, so a late answer to an earlier try arrives at
            // the old port and is not taken for the answer to this one.
            TSocket* socket = FClient.NewTrySocket();
            if (!socket) continue;
            Trace(FClient, ">>", request.data(), request.size());
            if (!SendDatagram(*socket, request.data(), request.size())) continue;
            const long received = ReceiveDatagram(*socket, answer.data(), answer.size(), UDPReceiveTimeout());
            // A time-out uses up a try. With three tries and the default of 2000 ms, a silent
            // instrument holds the caller for about 6 seconds.
            if (received < 0) continue;
            Trace(FClient, "<<", answer.data(), size_t(received));
            // A short answer is a failed try: a read of 100 bytes wants 104, so a 4-byte answer
            // leads to the next try. The status is not looked at here.
            if (size_t(received) >= answerLength) {
                answer.resize(size_t(received));
                return true;
            }
        }
        return false;
    }

private:
    TUDPClient& FClient;
};

}  // namespace

std::chrono::milliseconds UDPReceiveTimeout() { return std::chrono::milliseconds(GReceiveTimeoutMs.load()); }
void SetUDPReceiveTimeout(std::chrono::milliseconds timeout) { GReceiveTimeoutMs.store(timeout.count()); }
std::chrono::milliseconds UDPSearchWait() { return std::chrono::milliseconds(GSearchWaitMs.load()); }
void SetUDPSearchWait(std::chrono::milliseconds wait) { GSearchWaitMs.store(wait.count()); }

namespace {
std::mutex GSearchEnoughLock;
std::function<bool(size_t)> GSearchEnough;
}  // namespace

// Takes effect for later searches; one that has already copied the function goes on with its copy.
void SetUDPSearchEnough(std::function<bool(size_t answers)> enough) {
    std::lock_guard lock(GSearchEnoughLock);
    GSearchEnough = std::move(enough);
}

// The client keeps ownership of the socket. Use the pointer only until the next call, which may
// close the oldest socket or move the stored ones.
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
    // The trial socket is dropped, so the first request starts with none kept. Connecting a
    // datagram socket sends nothing, so success does not show that the instrument is there.
    client->Sockets.clear();
    return client;
}

void FreeUDPClient(std::unique_ptr<TUDPClient>& client) { client.reset(); }

namespace {

// Every operation runs under the channel lock of host and port with a client of its own.
class TUDPTransport : public IVarnoNetTransport {
public:
    bool WithLink(const std::string& host, uint16_t port,
                  const std::function<bool(IVarnoNetLink&)>& operation) const override {
        // Declared before the client, so the lock is released only after the client and its
        // sockets are gone, even if the operation throws.
        TExchangeLockGuard lock("UDP_" + host + ":" + std::to_string(port));
        std::unique_ptr<TUDPClient> client = CreateUDPClient(host, port);
        if (!client) return false;
        TUDPLink link(*client);
        const bool ok = operation(link);
        FreeUDPClient(client);
        return ok;
    }
};

}  // namespace

const IVarnoNetTransport& UDPTransport() {
    static const TUDPTransport transport;
    return transport;
}

bool CommandUDP(const std::string& host, uint16_t port, uint16_t command, uint8_t* data, size_t capacity,
                uint16_t& length) {
    return CommandVarnoNet(UDPTransport(), host, port, command, data, capacity, length);
}

// --- Search ----------------------------------------------------------------------------------

in_addr SubnetBroadcastAddress(in_addr address, in_addr netmask) {
    // Keeps the network bits and sets every host bit: under mask bytes 255 and 0, address bytes 1
    // and 20 become 1 and 255. Being bitwise, it works directly on network byte order.
    in_addr result{};
    result.s_addr = (address.s_addr & netmask.s_addr) | ~netmask.s_addr;
    return result;
}

std::vector<TUDPSearchResult> CollectUDPSearchResults(const TUDPServerReceiver& receiver) {
    std::vector<TUDPSearchResult> results;
    for (const auto& response : receiver.Responses()) {
        auto id = ParseUDPSearchAnswer(response.Data.data(), response.Data.size());
        // Answers that do not parse are left out. Repeated answers from one instrument are not
        // merged here.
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
        // An interface may have no address at all, so the pointer is tested before its family is
        // read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_netmask) continue;
        const auto address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr;
        const auto netmask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr;
        TBinding binding;
        binding.Socket = OpenUDPSocket();
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr = address;
        // An address that cannot be used is skipped and the others still take part; the binding's
        // destructor closes its socket.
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

std::vector<TUDPSearchResult> SearchUDPDevices(uint16_t port, const std::function<bool()>& cancelled) {
    const auto request = VarnoNetRequest(0, 0, VarnoNetIdentificationCommand);
    // Held to the end of the function, so searches on the same port run one after another.
    TExchangeLockGuard lock("UDP_255.255.255.255:" + std::to_string(port));
    TUDPServerReceiver receiver;
    std::vector<TBinding> bindings = BindLocalAddresses(port);
    for (const TBinding& b : bindings) SendDatagram(b.Socket, request.data(), request.size(), &b.Broadcast);

    std::vector<pollfd> fds;
    // These are bare descriptor numbers: the bindings own the sockets and must stay alive until
    // the loop ends.
    for (const TBinding& b : bindings) fds.push_back({b.Socket.Fd(), POLLIN, 0});
    std::vector<uint8_t> datagram(kSearchDatagramLimit);
    const auto deadline = TClock::now() + UDPSearchWait();
    std::function<bool(size_t)> enough;
    {
        std::lock_guard guard(GSearchEnoughLock);
        // Copied so that the callback runs without the lock and may itself call
        // SetUDPSearchEnough.
        enough = GSearchEnough;
    }
    for (;;) {
        // Rounded up, because a remaining 0.4 ms cut to 0 would end the wait early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now());
        if (left.count() <= 0 || fds.empty()) break;
        // The count is of datagrams kept so far, including any that the parser will later reject.
        if (enough && enough(receiver.Responses().size())) break;
        if (cancelled && cancelled()) break;
        // With 3000 ms left, a search that can be cancelled waits 50 ms at a time; otherwise it
        // waits the full 3000 unless a datagram wakes it.
        const int slice = cancelled ? int(std::min<int64_t>(left.count(), kSearchCancelCheckMs)) : int(left.count());
        // A time-out or an interrupted wait goes back to the checks above, where the deadline ends
        // the loop.
        if (::poll(fds.data(), fds.size(), slice) <= 0) continue;
        for (pollfd& p : fds) {
            if (!(p.revents & POLLIN)) continue;
            sockaddr_in peer{};
            socklen_t peerLength = sizeof peer;
            // Does not block if the reported datagram is no longer there. One datagram is read per
            // socket in each round; if more are waiting, the next poll returns at once.
            const ssize_t n = ::recvfrom(p.fd, datagram.data(), datagram.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&peer), &peerLength);
            // The limit is tested after reading, so surplus datagrams are taken off the socket and
            // dropped instead of waking poll again.
            if (n < 0 || receiver.Responses().size() >= kSearchResponseLimit) continue;
            receiver.Add({std::vector<uint8_t>(datagram.begin(), datagram.begin() + n), IPv4ToString(peer),
                          IPv4Port(peer)});
        }
    }
    return CollectUDPSearchResults(receiver);
}

}  // namespace varno
