/*
 * Exchanges register reads over non-blocking sockets, with poll supplying every wait and a fixed
 * deadline limiting it. A read takes a transaction number, empties the socket of old input, writes
 * the request and gathers segments until the header settles the outcome; the gathered bytes are
 * then checked as a whole. The transaction counter is the one state shared between connections. A
 * client must be connected before it can write or read, and a failed read leaves it open for its
 * owner to close.
 */
#include "exchange/modbus/CommunicationModbusTCPUnit.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>

#include "exchange/ExchangeLockUnit.h"

namespace varno {

namespace {

using Clock = std::chrono::steady_clock;

// Atomic because reads on different connections may draw numbers at the same time.
std::atomic<uint16_t> GTransactionIdentifier{0};

// Turns a deadline into a poll time-out. A passed deadline gives 0, so poll looks once without
// waiting and never gets a negative value, which would mean forever. The cap of 1000000 ms keeps
// the result within int.
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000 * 1000));
}

// Waits for the events until the deadline; false on time-out or error.
bool WaitFor(int socket, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{socket, events, 0};
        const int rc = ::poll(&p, 1, RemainingMs(deadline));
        // Also true for an error or hang-up on the socket, which the caller's next socket call
        // reports.
        if (rc > 0) return true;
        // An interrupted wait starts again with the time that is left, so signals cannot stretch
        // the deadline.
        if (rc == 0 || errno != EINTR) return false;
    }
}

// Returns a connected non-blocking socket that the caller owns, or -1 with the socket already
// closed.
int ConnectTo(const addrinfo& address, Clock::time_point deadline) {
    const int s = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (s < 0) return -1;
    if (::connect(s, address.ai_addr, address.ai_addrlen) != 0) {
        int error = errno;
        if (error == EINPROGRESS) {
            socklen_t size = sizeof error;
            // Writable only means that the attempt has ended. SO_ERROR then overwrites error with
            // its outcome, and 0 means connected.
            if (!WaitFor(s, POLLOUT, deadline) || ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = ETIMEDOUT;
        }
        if (error != 0) {
            ::close(s);
            return -1;
        }
    }
    // Requests are single small writes answered before the next one: never hold them back.
    const int on = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return s;
}

}  // namespace

// --- TModbusTCPClient ------------------------------------------------------------------------

TModbusTCPClient::TModbusTCPClient(std::string host, uint16_t port, uint32_t connectTimeoutMs,
                                   uint32_t readTimeoutMs)
    : FHost(std::move(host)), FPort(port), FConnectTimeoutMs(connectTimeoutMs), FReadTimeoutMs(readTimeoutMs) {}

TModbusTCPClient::~TModbusTCPClient() { Disconnect(); }

bool TModbusTCPClient::Connect() {
    // Drops any earlier connection first, since the loop below tries addresses only while FSocket
    // is negative.
    Disconnect();
    if (FHost.empty()) return false;
    // One deadline covers the whole list, and it starts before the name lookup: with 3000 ms, a
    // lookup of 1000 ms leaves 2000 ms for all addresses together.
    const auto deadline = Clock::now() + std::chrono::milliseconds(FConnectTimeoutMs);
    addrinfo hints{};  // any address family
    // Without a socket type the lookup could list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(FHost.c_str(), std::to_string(FPort).c_str(), &hints, &list) != 0) return false;
    for (const addrinfo* a = list; a && FSocket < 0 && Clock::now() < deadline; a = a->ai_next)
        FSocket = ConnectTo(*a, deadline);
    ::freeaddrinfo(list);
    return FSocket >= 0;
}

void TModbusTCPClient::Disconnect() {
    if (FSocket >= 0) ::close(FSocket);
    // Marks the client as closed, so a second call, such as the destructor's, cannot close a
    // descriptor number that has since been reused.
    FSocket = -1;
}

bool TModbusTCPClient::Write(std::span<const uint8_t> bytes) {
    if (FSocket < 0) return false;
    // The read time-out also limits sending, counted once for the whole buffer and not for each
    // piece.
    const auto deadline = Clock::now() + std::chrono::milliseconds(FReadTimeoutMs);
    size_t sent = 0;
    while (sent < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which ends the process by default. A short send is normal; the loop goes on from sent.
        const ssize_t n = ::send(FSocket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(FSocket, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

void TModbusTCPClient::DiscardInput() {
    if (FSocket < 0) return;
    std::array<uint8_t, 512> scratch;
    // Bounded: a peer that keeps sending cannot hold the exchange here.
    for (int i = 0; i < 64; ++i) {
        // Returns at once when nothing is waiting. The 64 turns drop at most 64 * 512 = 32768
        // bytes.
        const ssize_t n = ::recv(FSocket, scratch.data(), scratch.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        // A closed or failed connection is not reported here; the write or read that follows meets
        // it.
        if (n <= 0) return;
    }
}

bool TModbusTCPClient::ReadAvailable(std::vector<uint8_t>& buffer, size_t room, Clock::time_point deadline) {
    // No room must fail here: a recv of zero bytes returns 0, which below means a closed
    // connection.
    if (FSocket < 0 || room == 0) return false;
    for (;;) {
        if (!WaitFor(FSocket, POLLIN, deadline)) return false;
        const size_t old = buffer.size();
        buffer.resize(old + room);
        const ssize_t n = ::recv(FSocket, buffer.data() + old, room, MSG_DONTWAIT);
        // Cuts the buffer back to what really arrived; after an error it has its old size again.
        buffer.resize(old + static_cast<size_t>(std::max<ssize_t>(n, 0)));
        if (n > 0) return true;
        if (n == 0) return false;  // the peer closed the connection
        // Readiness can prove false, so these errors go back to waiting under the same deadline.
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    }
}

// --- Frames ----------------------------------------------------------------------------------

uint16_t ModbusTCPTransactionIdentifier() { return GTransactionIdentifier.load(); }

void SetModbusTCPTransactionIdentifier(uint16_t value) { GTransactionIdentifier.store(value); }

std::vector<uint8_t> BuildModbusTCPRequest(uint16_t transactionId, uint16_t protocolId, uint8_t unit,
                                           uint8_t function, uint16_t firstRegister, uint16_t count) {
    // All fields are big-endian. The length 6 counts what follows it: unit 1, function 1, first
    // register 2, count 2.
    return {static_cast<uint8_t>(transactionId >> 8),
            static_cast<uint8_t>(transactionId),
            static_cast<uint8_t>(protocolId >> 8),
            static_cast<uint8_t>(protocolId),
            0,
            6,
            unit,
            function,
            static_cast<uint8_t>(firstRegister >> 8),
            static_cast<uint8_t>(firstRegister),
            static_cast<uint8_t>(count >> 8),
            static_cast<uint8_t>(count)};
}

namespace {

// The caller makes sure that at + 1 lies inside the span.
uint16_t Word(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// The length field counts the unit identifier and the PDU.
constexpr size_t MaxLengthField = 1 + ModbusMaxPDUSize;

}  // namespace

TModbusTCPAnswerState ModbusTCPAnswerState(std::span<const uint8_t> answer, uint16_t transactionId) {
    // Each field is judged as soon as its two bytes are in, so a foreign answer ends the wait
    // early.
    if (answer.size() >= 2 && Word(answer, 0) != transactionId) return TModbusTCPAnswerState::Rejected;
    if (answer.size() >= 4 && Word(answer, 2) != 0) return TModbusTCPAnswerState::Rejected;
    if (answer.size() < 6) return TModbusTCPAnswerState::Incomplete;
    const size_t length = Word(answer, 4);
    // This limit also keeps every acceptable frame within ModbusTCPMaxAnswerSize, so the read
    // buffer cannot fill before the frame is complete.
    if (length > MaxLengthField) return TModbusTCPAnswerState::Rejected;
    // Ten registers announce 1 + 2 + 20 = 23, so the frame is complete at 29 bytes.
    return answer.size() >= length + 6 ? TModbusTCPAnswerState::Complete : TModbusTCPAnswerState::Incomplete;
}

TModbusAnswerCheck CheckModbusTCPAnswer(std::span<const uint8_t> answer, uint16_t transactionId, uint8_t unit,
                                        uint8_t function, std::vector<uint8_t>& data) {
    data.clear();
    if (ModbusTCPAnswerState(answer, transactionId) != TModbusTCPAnswerState::Complete)
        return TModbusAnswerCheck::Rejected;
    // Passes on the unit and PDU alone; bytes beyond the announced length are left out. The -1
    // stands in place of an expected byte count.
    return CheckModbusReadAnswer(answer.subspan(6, Word(answer, 4)), unit, function, -1, data);
}

// --- Reads -----------------------------------------------------------------------------------

std::unique_ptr<TModbusTCPClient> ModbusTCPConnect(const std::string& host, uint16_t port,
                                                   uint32_t connectTimeoutMs, uint32_t readTimeoutMs) {
    auto client = std::make_unique<TModbusTCPClient>(host, port, connectTimeoutMs, readTimeoutMs);
    if (!client->Connect()) return nullptr;
    return client;
}

// Takes the caller's pointer by reference and leaves it empty, so repeated calls do nothing.
void ModbusTCPDisconnect(std::unique_ptr<TModbusTCPClient>& client) {
    if (!client) return;
    client->Disconnect();
    client.reset();
}

bool ModbusTCPRead(TModbusTCPClient& client, uint8_t unit, uint8_t function, uint16_t firstRegister,
                   uint16_t count, std::vector<uint8_t>& data) {
    data.clear();
    // fetch_add returns the value before the increment, so concurrent reads get different numbers
    // until the counter wraps.
    const uint16_t transactionId = GTransactionIdentifier.fetch_add(1);
    const auto request = BuildModbusTCPRequest(transactionId, 0, unit, function, firstRegister, count);
    // An answer that came after an earlier read had given up would be taken for this one's.
    client.DiscardInput();
    if (!client.Write(request)) return false;
    // The answer may come in several segments: wait for all that its header announces.
    std::vector<uint8_t> answer;
    answer.reserve(ModbusTCPMaxAnswerSize);
    const auto deadline = Clock::now() + std::chrono::milliseconds(client.ReadTimeout());
    while (client.ReadAvailable(answer, ModbusTCPMaxAnswerSize - answer.size(), deadline)) {
        if (ModbusTCPAnswerState(answer, transactionId) != TModbusTCPAnswerState::Incomplete) break;
    }
    // A time-out or a closed connection also arrives here; the check rejects the incomplete answer
    // and data stays empty.
    return ModbusReadResult(CheckModbusTCPAnswer(answer, transactionId, unit, function, data));
}

bool ModbusTCPReadOnce(const std::string& host, uint16_t port, uint8_t unit, uint8_t function,
                       uint16_t firstRegister, uint16_t count, std::vector<uint8_t>& data) {
    data.clear();
    // Declared before the client, so the lock is still held while the connection is closed, even
    // on an early exit.
    TExchangeLockGuard lock("TCP_" + host + ":" + std::to_string(port));
    auto client = ModbusTCPConnect(host, port, ModbusTCPTimeout, ModbusTCPTimeout);
    const bool result = client && ModbusTCPRead(*client, unit, function, firstRegister, count, data);
    ModbusTCPDisconnect(client);
    return result;
}

}  // namespace varno
