/*
 * Opens and connects IPv4 sockets, UDP and TCP, and moves data over them. The functions that take
 * a timeout turn it into a deadline on the monotonic clock and, through Left and PollMs, poll only
 * for what remains, so interrupted or empty wake-ups do not restart the wait. After a wake-up the
 * transfer itself is non-blocking, because the readiness may be gone by then. TSocket owns the
 * descriptor; functions that are given one borrow it and test it before use.
 */
#include "exchange/udp/SocketUnit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varno {

namespace {

using TClock = std::chrono::steady_clock;

// poll takes an int and treats a negative number as no limit, so the value is clamped at both
// ends.
int PollMs(std::chrono::milliseconds timeout) {
    if (timeout.count() <= 0) return 0;
    if (timeout.count() > INT32_MAX) return INT32_MAX;
    return int(timeout.count());
}

std::chrono::milliseconds Left(TClock::time_point deadline) {
    // Rounded up, so that a wait never ends before its deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

}  // namespace

TSocket& TSocket::operator=(TSocket&& other) noexcept {
    // Without this test a self-assignment would close the descriptor it is meant to keep.
    if (this != &other) {
        Close();
        FFd = other.Release();
    }
    return *this;
}

// Gives up ownership without closing; the caller must close the descriptor from then on.
int TSocket::Release() {
    const int fd = FFd;
    FFd = -1;
    return fd;
}

void TSocket::Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
}

bool ResolveIPv4(const std::string& host, uint16_t port, sockaddr_in& address) {
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (host.empty()) return false;
    // A dotted address needs no name lookup; other text goes to getaddrinfo, which can block for
    // as long as the resolver takes.
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    // The AF_INET hint makes this cast valid; of several addresses the first is used.
    address.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return true;
}

std::string IPv4ToString(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

TWaitResult WaitReadable(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = TClock::now() + timeout;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, PollMs(Left(deadline)));
        // A hang-up or an error also wakes poll and counts as ready; the caller's receive then
        // shows which it was.
        if (rc > 0) return TWaitResult::Ready;
        if (rc == 0) return TWaitResult::Timeout;
        if (errno != EINTR) return TWaitResult::Failed;
    }
}

TSocket OpenUDPSocket() { return TSocket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)); }

// Sends nothing: it fixes the peer, so SendDatagram may be called without an address and datagrams
// from other senders are not delivered.
bool ConnectUDPSocket(const TSocket& socket, const sockaddr_in& peer) {
    return socket.Valid() && ::connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
}

bool BindSocket(const TSocket& socket, const sockaddr_in& local) {
    return socket.Valid() && ::bind(socket.Fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

// The system refuses to send to a broadcast address while this option is off.
bool SetBroadcast(const TSocket& socket, bool on) {
    const int value = on ? 1 : 0;
    return socket.Valid() && ::setsockopt(socket.Fd(), SOL_SOCKET, SO_BROADCAST, &value, sizeof value) == 0;
}

bool SendDatagram(const TSocket& socket, const uint8_t* data, size_t length, const sockaddr_in* to) {
    if (!socket.Valid()) return false;
    ssize_t n;
    do {
        n = to ? ::sendto(socket.Fd(), data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(to), sizeof *to)
               : ::send(socket.Fd(), data, length, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == ssize_t(length);
}

// Returns the datagram's length, 0 for an empty datagram, and -1 for a timeout as well as for an
// error. A datagram longer than capacity is cut to it and the rest is lost.
long ReceiveDatagram(const TSocket& socket, uint8_t* buffer, size_t capacity, std::chrono::milliseconds timeout,
                     sockaddr_in* from) {
    if (!socket.Valid()) return -1;
    const auto deadline = TClock::now() + timeout;
    for (;;) {
        if (WaitReadable(socket.Fd(), Left(deadline)) != TWaitResult::Ready) return -1;
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        const ssize_t n =
            ::recvfrom(socket.Fd(), buffer, capacity, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (n >= 0) {
            if (from) *from = peer;
            return long(n);
        }
        // Woken for nothing (or an ICMP error of an earlier datagram): wait on until the deadline.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNREFUSED) return -1;
        if (Left(deadline).count() == 0) return -1;
    }
}

TSocket ConnectTCP(const sockaddr_in& peer, std::chrono::milliseconds timeout) {
    TSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.Valid()) return {};
    const int rc = ::connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    if (rc != 0) {
        if (errno != EINPROGRESS) return {};
        pollfd p{socket.Fd(), POLLOUT, 0};
        int ready;
        const auto deadline = TClock::now() + timeout;
        do {
            ready = ::poll(&p, 1, PollMs(Left(deadline)));
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0) return {};
        // Writable only means that the attempt is over; SO_ERROR tells whether it succeeded.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket.Fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return {};
    }
    // Requests are small and each waits for its answer: send them at once.
    const int on = 1;
    ::setsockopt(socket.Fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return socket;
}

// The timeout covers the whole buffer, not each piece. After false, part of the data may already
// have gone out, so repeating the call on the same stream would send that part twice.
bool SendAll(const TSocket& socket, const uint8_t* data, size_t length, std::chrono::milliseconds timeout) {
    if (!socket.Valid()) return false;
    const auto deadline = TClock::now() + timeout;
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::send(socket.Fd(), data + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        if (Left(deadline).count() == 0) return false;
        pollfd p{socket.Fd(), POLLOUT, 0};
        ::poll(&p, 1, PollMs(Left(deadline)));
    }
    return true;
}

// Here 0 means that the time ran out, and -1 an error or the peer's end of the stream. capacity
// must not be 0, since recv would then return 0 and look like the end.
long ReceiveSome(const TSocket& socket, uint8_t* buffer, size_t capacity, std::chrono::milliseconds timeout) {
    if (!socket.Valid()) return -1;
    const auto deadline = TClock::now() + timeout;
    for (;;) {
        const TWaitResult wait = WaitReadable(socket.Fd(), Left(deadline));
        if (wait == TWaitResult::Timeout) return 0;
        if (wait == TWaitResult::Failed) return -1;
        const ssize_t n = ::recv(socket.Fd(), buffer, capacity, MSG_DONTWAIT);
        if (n > 0) return long(n);
        if (n == 0) return -1;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
        if (Left(deadline).count() == 0) return 0;
    }
}

bool StreamAlive(const TSocket& socket) {
    if (!socket.Valid()) return false;
    pollfd p{socket.Fd(), POLLIN, 0};
    // An idle connection shows no event and counts as alive.
    if (::poll(&p, 1, 0) <= 0) return true;
    if (p.revents & (POLLERR | POLLNVAL)) return false;
    uint8_t byte;
    // MSG_PEEK leaves the byte for the next receive. A stream with unread data counts as alive
    // even if the peer has closed since.
    const ssize_t n = ::recv(socket.Fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return true;
    if (n == 0) return false;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

size_t DrainInput(const TSocket& socket, size_t limit) {
    if (!socket.Valid()) return 0;
    // Stays SOCK_STREAM if the query fails, so a 0 from recv then ends the loop.
    int type = SOCK_STREAM;
    socklen_t typeLength = sizeof type;
    ::getsockopt(socket.Fd(), SOL_SOCKET, SO_TYPE, &type, &typeLength);
    uint8_t chunk[2048];
    size_t discarded = 0;
    // The limit is tested between reads: with a limit of 1000 one read can still discard 2048
    // bytes. A datagram longer than the chunk counts as 2048.
    while (discarded < limit) {
        const ssize_t n = ::recv(socket.Fd(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            discarded += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // An empty datagram still counts towards the limit; 0 on a stream is its end.
        if (n == 0 && type == SOCK_DGRAM) {
            ++discarded;
            continue;
        }
        break;
    }
    return discarded;
}

}  // namespace varno
