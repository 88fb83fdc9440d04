#include "services/WebConnectionsUnit.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <regex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "services/WebWireUnit.h"

namespace varno {

namespace {

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// An empty answer after which the connection closes.
std::string Refusal(int status, std::string_view headers = {}) {
    return "HTTP/1.1 " + std::to_string(status) + " " + WebStatusMessage(status) + "\r\nConnection: close\r\n" +
           std::string(headers) + "Content-Length: 0\r\n\r\n";
}

// Answers the front sends itself before it closes: the handlers never see these requests.
const std::string CHeadTooLarge = Refusal(431);
const std::string CURITooLong = Refusal(414);
const std::string CBadRequest = Refusal(400);
const std::string CHeadTimeout = Refusal(408);
const std::string CLengthRequired = Refusal(411);
const std::string CBodyTooLarge = Refusal(413);
const std::string CGateFailed = Refusal(500);
const std::string CNotImplemented = Refusal(501);
const std::string CVersionNotSupported = Refusal(505);
const std::string CTooManyConnections = Refusal(503, "Retry-After: 1\r\n");
constexpr const char* CContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// How long, and how much, a closing connection may still send of what it had started before it
// is cut.
constexpr int64_t CLingerMs = 2000;
constexpr size_t CLingerBytes = 1 << 20;
constexpr size_t CReceiveChunk = 16 * 1024;
constexpr size_t CHeldHeadBytes = 16 * 1024;
// How long a pool thread waits for a kept-alive client's next request before it hands the
// connection back to the front.
constexpr int64_t CQuickWaitMs = 2;

// Empty lines before a request line that a connection may send in all, before it is cut.
constexpr size_t CMaxBlankBytes = 1024;

// Set by a handler that left part of its request unread: the connection cannot carry another.
thread_local bool GCloseAfterAnswer = false;

// The bodies the front waits for, by their declared lengths: together within a bound, and
// those of one peer within its share of it, so that no peer can take the whole.
class TBodyShares {
public:
    TBodyShares(size_t total, size_t share) : FTotal(total), FShare(share) {}

    bool Reserve(const std::string& peer, size_t bytes) {
        std::lock_guard lock(FLock);
        const auto it = FByPeer.find(peer);
        const size_t own = it == FByPeer.end() ? 0 : it->second;
        if (FHeld + bytes > FTotal || own + bytes > FShare) return false;
        FHeld += bytes;
        FByPeer[peer] = own + bytes;
        return true;
    }
    void Release(const std::string& peer, size_t bytes) {
        std::lock_guard lock(FLock);
        FHeld -= bytes;
        const auto it = FByPeer.find(peer);
        if (it != FByPeer.end() && (it->second -= bytes) == 0) FByPeer.erase(it);
    }

private:
    const size_t FTotal;
    const size_t FShare;
    std::mutex FLock;
    size_t FHeld = 0;
    std::unordered_map<std::string, size_t> FByPeer;
};

// Whose share a body takes: an IPv4 address, or an IPv6 network of 64 bits, which one
// subscriber usually has whole.
std::string PeerKey(const std::string& address) {
    in6_addr v6{};
    if (address.find(':') == std::string::npos || ::inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        return address;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return address.substr(address.rfind(':') + 1);
    return std::string(reinterpret_cast<const char*>(v6.s6_addr), 8);
}

struct TConnection {
    TConnection(int fd, std::atomic<size_t>& count, TBodyShares& bodies, std::atomic<size_t>& answers)
        : Fd(fd), Count(count), Bodies(bodies), Answers(answers) {
        ++Count;
    }
    ~TConnection() {
        ReleaseBody();
        ReleaseAnswer();
        ::close(Fd);
        --Count;
    }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    // Clears what the last request used, its body whether read or not; what came after it
    // stays for the next one.
    void NextRequest(int64_t now) {
        ReleaseBody();
        Buffer.erase(0, std::min(Buffer.size(), std::max(Offset, Framed ? RequestEnd : 0)));
        Offset = Scanned = Lines = HeadEnd = FirstLine = LongestLine = RequestEnd = 0;
        Framed = Admitted = AwaitingBody = ExpectContinue = ContinueSent = LastAnswer = false;
        Request = httplib::Request();
        Started = !Buffer.empty();
        Since = now;
    }

    // What a body the front waits for may still take of the front's share.
    void ReleaseBody() {
        if (Reserved) Bodies.Release(ShareKey, Reserved);
        Reserved = 0;
    }
    // An answer's rest, once it has gone or will not go.
    void ReleaseAnswer() {
        Answers -= PendingReserved;
        PendingReserved = PendingSent = 0;
        std::string().swap(Pending);
    }

    const int Fd;
    std::atomic<size_t>& Count;
    TBodyShares& Bodies;
    std::atomic<size_t>& Answers;
    size_t Reserved = 0;
    std::string ShareKey;
    // The request being served, parsed from its head.
    httplib::Request Request;
    size_t Served = 0;        // requests answered on the connection
    bool LastAnswer = false;  // the connection closes after the answer under way
    // The rest of an answer that the socket did not take at once, which the front sends; no
    // further request is read until it has gone.
    std::string Pending;
    size_t PendingSent = 0;
    size_t PendingReserved = 0;
    bool CloseAfterPending = false;
    size_t Blanks = 0;   // bytes of empty lines before request lines, in all
    std::string Buffer;  // received and not yet consumed from Offset on
    size_t Offset = 0;
    size_t Scanned = 0;  // where the search for the head's end goes on
    size_t Lines = 0;
    size_t HeadEnd = 0;
    size_t FirstLine = 0;    // the request line's length, so far
    size_t LongestLine = 0;  // of the header lines, so far
    int64_t Since = 0;     // start of the current wait
    bool Started = false;  // a byte of the next request came
    bool Closing = false;  // answered for the last time: what comes is dropped until the peer closes
    size_t Drained = 0;
    // The request's head and body end here once its head was framed.
    size_t RequestEnd = 0;
    bool Framed = false;
    bool Admitted = false;      // the gate let its body in
    bool AwaitingBody = false;  // the front reads its body
    bool ExpectContinue = false;
    bool ContinueSent = false;
};

using TConnectionPtr = std::unique_ptr<TConnection>;

// False on time-out, and when StopFd (if any) is signalled.
bool WaitFor(int fd, short events, int stopFd, int64_t timeoutMs) {
    pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, stopFd >= 0 ? 2 : 1, int(std::clamp<int64_t>(timeoutMs, 0, 60000)));
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0 && !fds[1].revents && fds[0].revents;
    }
}

void AddressOf(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? ::getpeername(fd, raw, &length) : ::getsockname(fd, raw, &length)) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* in = reinterpret_cast<sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
        port = ntohs(in->sin6_port);
    }
    ip = text;
}

const char* ReasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 413: return "Payload Too Large";
        case 429: return "Too Many Requests";
        case 503: return "Service Unavailable";
        default: return status >= 500 ? "Internal Server Error" : "Error";
    }
}

// A refusal made by the gate, as the last answer of its connection.
std::string AnswerText(const httplib::Response& answer) {
    const int status = answer.status < 0 ? 200 : answer.status;
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n";
    for (const auto& [name, value] : answer.headers)
        if (!SameWebToken(name, "Content-Length") && !SameWebToken(name, "Connection") && !SameWebToken(name, "Transfer-Encoding"))
            text += name + ": " + value + "\r\n";
    text += "Connection: close\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n";
    return text + answer.body;
}

struct TRoute {
    std::regex Pattern;
    TWebHTTPServer::THandler Plain;
    TWebHTTPServer::TBodyHandler WithBody;
};

using TRoutes = std::vector<TRoute>;

}  // namespace

class TWebHTTPServer::TImpl {
public:
    TImpl(const TWebLimits& limits, TWebBodyGate gate) : FLimits(limits), FGate(std::move(gate)) {
        FWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        FStop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    ~TImpl() {
        Stop();
        Shutdown();
        if (FListenFd >= 0) ::close(FListenFd);
        ::close(FWake);
        ::close(FStop);
    }

    size_t OpenCount() const { return FCount; }

    TRoutes FGet, FPost, FPostBody, FPutBody, FPatchBody, FDeleteBody, FOptions;
    THandler FPostRouting;
    time_t FKeepAliveSeconds = 5;
    size_t FKeepAliveMax = 5;
    bool FNoDelay = true;
    std::atomic<bool> FRunning{false};

    bool Bind(const std::string& host, int port) {
        if (FListenFd >= 0) return false;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE;
        addrinfo* found = nullptr;
        if (const int failed = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found)) {
            errno = failed == EAI_SYSTEM ? errno : EADDRNOTAVAIL;
            return false;
        }
        for (const addrinfo* at = found; at && FListenFd < 0; at = at->ai_next) {
            const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
            if (fd < 0) continue;
            const int on = 1;
            const int off = 0;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            if (at->ai_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
            // The kernel's queue, not the 5 of old, so that many peers connecting at once are not dropped.
            if (::bind(fd, at->ai_addr, at->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
                FListenFd = fd;
            } else {
                const int error = errno;
                ::close(fd);
                errno = error;
            }
        }
        ::freeaddrinfo(found);
        return FListenFd >= 0;
    }

    int BoundPort() const {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(FListenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
        if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
        return -1;
    }

    bool AcceptLoop() {
        if (FListenFd < 0 || FStopping) return false;
        FRunning = true;
        Start();
        bool ok = true;
        pollfd fds[2] = {{FListenFd, POLLIN, 0}, {FStop, POLLIN, 0}};
        while (!FStopping) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            if (fds[1].revents || FStopping) break;
            const int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors: the peers wait in the queue a moment.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED &&
                         errno != EPROTO) {
                    ok = false;
                    break;
                }
                continue;
            }
            Adopt(fd);
        }
        Shutdown();
        ::close(FListenFd);
        FListenFd = -1;
        FRunning = false;
        return ok;
    }

    void Stop() {
        {
            std::lock_guard lock(FLock);
            FStopping = true;
        }
        ::eventfd_write(FStop, 1);
        Wake();
        FReadyCondition.notify_all();
    }

private:
    // One request's answer on its connection, each wait of which is bounded.
    class TAnswerStream {
    public:
        TAnswerStream(TImpl& server, TConnection& connection) : FServer(server), FConnection(connection) {}

        bool Broken() const { return FBroken; }
        TConnection& Connection() const { return FConnection; }

        // What follows is a fixed answer: whatever of it the socket does not take at once is
        // left to the front, so that no reader holds a pool thread for it. Past the front's
        // bound it is waited for here, but only for the short stall.
        void FixedAnswer() { FFixed = true; }

        // An answer under way is finished when the server stops; a streaming one asks
        // IsWritable between its blocks and ends there. A short head is held and leaves with
        // the first bytes of its body: one send, and one wake-up of the peer, per small answer.
        ssize_t Write(const char* ptr, size_t size) {
            if (!FConnection.Pending.empty()) {
                FConnection.Pending.append(ptr, size);
                FConnection.PendingReserved += size;
                FServer.FHeldAnswers += size;
                return ssize_t(size);
            }
            if (!FWritten && size <= CHeldHeadBytes) {
                FWritten = true;
                FHead.append(ptr, size);
                return ssize_t(size);
            }
            FWritten = true;
            return Send(ptr, size);
        }
        // All of it, or false.
        bool WriteAll(std::string_view bytes) {
            for (size_t at = 0; at < bytes.size();) {
                const ssize_t n = Write(bytes.data() + at, bytes.size() - at);
                if (n < 0) return false;
                at += size_t(n);
            }
            return true;
        }

        // What is held goes out when the answer ends.
        bool Flush() {
            if (FHead.empty()) return true;
            return Send(nullptr, 0) >= 0;
        }

        // A reader that takes nothing for the stall time is gone; a slow one is waited for. A
        // stopping server gives an answer under way the write time-out more.
        bool IsWritable() const {
            int64_t deadline =
                NowMs() + (FFixed ? FServer.FLimits.AnswerStall : FServer.FLimits.SendStall).count();
            bool stopping = false;
            for (;;) {
                const int64_t now = NowMs();
                if (!stopping && FServer.FStopping) {
                    stopping = true;
                    deadline = std::min(deadline, now + FServer.FLimits.IoTimeout.count());
                }
                if (now >= deadline) return false;
                if (WaitFor(FConnection.Fd, POLLOUT, stopping ? -1 : FServer.FStop, deadline - now)) return true;
            }
        }

    private:
        // Sends the held head, then as much of [ptr, ptr + size) as the socket takes; returns
        // how much of the latter went.
        ssize_t Send(const char* ptr, size_t size) {
            for (;;) {
                iovec parts[2] = {{FHead.data() + FHeadSent, FHead.size() - FHeadSent},
                                  {const_cast<char*>(ptr), size}};
                const int first = FHead.empty() ? 1 : 0;
                msghdr message{};
                message.msg_iov = parts + first;
                message.msg_iovlen = size ? 2 - first : 1 - first;
                if (message.msg_iovlen == 0) return 0;
                const ssize_t n = ::sendmsg(FConnection.Fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n >= 0) {
                    const size_t held = FHead.size() - FHeadSent;
                    if (size_t(n) < held) {
                        FHeadSent += size_t(n);
                    } else {
                        FHead.clear();
                        FHeadSent = 0;
                        if (size_t(n) > held || size == 0) return n - ssize_t(held);
                    }
                    if (n > 0) continue;
                } else if (errno == EINTR) {
                    continue;
                } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    return Fail(-1);
                }
                if (FFixed && HandBack(ptr, size)) return ssize_t(size);
                if (!IsWritable()) return Fail(-1);
            }
        }
        // Leaves what is held and [ptr, ptr + size) to the front, within its bound.
        bool HandBack(const char* ptr, size_t size) {
            const size_t held = FHead.size() - FHeadSent;
            const size_t rest = held + size;
            if (rest == 0) return false;
            if (FServer.FHeldAnswers.fetch_add(rest) + rest > FServer.FLimits.MaxHeldAnswerBytes) {
                FServer.FHeldAnswers -= rest;
                return false;
            }
            FConnection.Pending.reserve(rest);
            FConnection.Pending.append(FHead, FHeadSent, held).append(ptr, size);
            FConnection.PendingReserved += rest;
            FHead.clear();
            FHeadSent = 0;
            return true;
        }
        ssize_t Fail(ssize_t result) {
            FBroken = true;
            return result;
        }

        TImpl& FServer;
        TConnection& FConnection;
        bool FBroken = false;
        bool FFixed = false;
        bool FWritten = false;
        std::string FHead;
        size_t FHeadSent = 0;
    };

    enum class TReceived { Waiting, Ready, TooLarge, Gone, Cut };
    enum class TPrepared { Serve, Parked, Closed };

    void Adopt(int fd) {
        const int on = 1;
        if (FNoDelay) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto connection = std::make_unique<TConnection>(fd, FCount, FBodies, FHeldAnswers);
        connection->Since = NowMs();
        {
            std::lock_guard lock(FLock);
            FAdopted.push_back(std::move(connection));
        }
        Wake();
    }

    void Start() {
        FFront = std::thread([this] { FrontLoop(); });
        for (int i = 0; i < FLimits.Workers; ++i) FWorkers.emplace_back([this] { WorkerLoop(); });
    }

    void Shutdown() {
        if (!FFront.joinable()) return;
        Stop();
        FFront.join();
        for (auto& worker : FWorkers) worker.join();
        FWorkers.clear();
        FAdopted.clear();
        FReady.clear();
        FReturned.clear();
    }

    void Wake() { ::eventfd_write(FWake, 1); }

    int64_t Deadline(const TConnection& c) const {
        if (!c.Pending.empty()) return c.Since + FLimits.SendStall.count();
        if (c.Closing) return c.Since + CLingerMs;
        if (c.AwaitingBody) return c.Since + FLimits.BodyTimeout.count();
        return c.Since + (c.Started ? FLimits.HeadTimeout : FLimits.KeepAlive).count();
    }

    // The last answer on a connection: sent as far as the socket takes it at once, then the
    // connection lingers so that the peer reads it before the close. An answer's rest that
    // the front still sends goes first.
    static void CloseWith(TConnection& c, std::string_view answer, int64_t now) {
        if (!c.Pending.empty()) {
            c.Pending.append(answer);
            c.CloseAfterPending = true;
            c.ReleaseBody();
            c.Buffer.clear();
            c.Offset = 0;
            c.Since = now;
            return;
        }
        if (!answer.empty()) (void)!::send(c.Fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        ::shutdown(c.Fd, SHUT_WR);
        c.ReleaseBody();
        c.Closing = true;
        c.Buffer.clear();
        c.Offset = 0;
        c.Since = now;
    }

    // The head ends at the first blank line after the request line, as the parser reads it.
    // Empty lines before the request line are dropped, so that a stray line end after a body
    // starts no request; a peer that sends nothing else is cut in the end.
    TReceived ScanHead(TConnection& c) const {
        if (c.Lines == 0) {
            size_t blank = 0;
            while (c.Buffer.compare(blank, 2, "\r\n") == 0) blank += 2;
            if (blank) {
                c.Buffer.erase(0, blank);
                if ((c.Blanks += blank) > CMaxBlankBytes) return TReceived::TooLarge;
                if (c.Buffer.empty()) c.Started = false;
            }
        }
        for (;;) {
            const size_t newline = c.Buffer.find('\n', c.Scanned);
            if (newline == std::string::npos) break;
            const size_t start = c.Scanned;
            c.Scanned = newline + 1;
            if (++c.Lines > 1 && newline == start + 1 && c.Buffer[start] == '\r') {
                c.HeadEnd = c.Scanned;
                return c.HeadEnd > FLimits.MaxHeadBytes ? TReceived::TooLarge : TReceived::Ready;
            }
            size_t& longest = c.Lines == 1 ? c.FirstLine : c.LongestLine;
            longest = std::max(longest, c.Scanned - start);
            if (c.Lines > FLimits.MaxHeaderLines + 1 || longest > CWebLineLimit) return TReceived::TooLarge;
        }
        size_t& longest = c.Lines == 0 ? c.FirstLine : c.LongestLine;
        longest = std::max(longest, c.Buffer.size() - c.Scanned);
        return c.Buffer.size() > FLimits.MaxHeadBytes || longest > CWebLineLimit ? TReceived::TooLarge
                                                                                 : TReceived::Waiting;
    }

    // A request line over the line limit is answered 414; anything else of a head too large
    // 431, a field line included (RFC 6585 section 5).
    static std::string_view TooLargeAnswer(const TConnection& c) {
        if (c.FirstLine > CWebLineLimit) return CURITooLong;
        return CHeadTooLarge;
    }

    TReceived Receive(TConnection& c, int64_t now) const {
        char chunk[CReceiveChunk];
        const ssize_t n = ::recv(c.Fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? TReceived::Waiting : TReceived::Gone;
        // A body that ends half-way is told so, should the peer still read.
        if (n == 0) return c.AwaitingBody ? TReceived::Cut : TReceived::Gone;
        if (c.Closing) return (c.Drained += size_t(n)) > CLingerBytes ? TReceived::Gone : TReceived::Waiting;
        if (c.AwaitingBody) {
            c.Buffer.append(chunk, size_t(n));
            if (c.Buffer.size() < c.RequestEnd) return TReceived::Waiting;
            c.AwaitingBody = false;
            return TReceived::Ready;
        }
        if (!c.Started) {
            c.Started = true;
            c.Since = now;
        }
        c.Buffer.append(chunk, size_t(n));
        return ScanHead(c);
    }

    // Over the cap the connection that has waited longest for a request gives way; when every
    // other is being answered the newcomer is refused.
    void Admit(std::list<TConnectionPtr>& waiting, TConnectionPtr connection) {
        if (FCount > FLimits.MaxConnections) {
            auto oldest = waiting.end();
            for (auto it = waiting.begin(); it != waiting.end(); ++it)
                if (oldest == waiting.end() || (*it)->Closing > (*oldest)->Closing ||
                    ((*it)->Closing == (*oldest)->Closing && (*it)->Since < (*oldest)->Since))
                    oldest = it;
            if (oldest == waiting.end()) {
                (void)!::send(connection->Fd, CTooManyConnections.data(), CTooManyConnections.size(),
                              MSG_DONTWAIT | MSG_NOSIGNAL);
                return;
            }
            waiting.erase(oldest);
        }
        waiting.push_back(std::move(connection));
    }

    void HandOver(TConnectionPtr connection) {
        {
            std::lock_guard lock(FLock);
            FReady.push_back(std::move(connection));
            FReadyCount = FReady.size();
        }
        FReadyCondition.notify_one();
    }

    void FrontLoop() {
        std::list<TConnectionPtr> waiting;
        std::vector<pollfd> fds;
        std::vector<std::list<TConnectionPtr>::iterator> polled;
        while (!FStopping) {
            std::vector<TConnectionPtr> adopted;
            std::vector<TConnectionPtr> returned;
            {
                std::lock_guard lock(FLock);
                adopted.swap(FAdopted);
                returned.swap(FReturned);
            }
            int64_t now = NowMs();
            for (auto& c : returned) {
                // A request the peer sent before its answer came may be whole already; it waits
                // while the answer has not gone.
                if (!c->Closing && !c->AwaitingBody && c->Started && c->Pending.empty()) {
                    const TReceived state = ScanHead(*c);
                    if (state == TReceived::Ready) {
                        HandOver(std::move(c));
                        continue;
                    }
                    if (state == TReceived::TooLarge) CloseWith(*c, TooLargeAnswer(*c), now);
                }
                waiting.push_back(std::move(c));
            }
            for (auto& c : adopted) Admit(waiting, std::move(c));

            fds.assign(1, pollfd{FWake, POLLIN, 0});
            polled.clear();
            int64_t next = now + 1000;
            for (auto it = waiting.begin(); it != waiting.end(); ++it) {
                fds.push_back(pollfd{(*it)->Fd, short((*it)->Pending.empty() ? POLLIN : POLLOUT), 0});
                polled.push_back(it);
                next = std::min(next, Deadline(**it));
            }
            const int ready = ::poll(fds.data(), fds.size(), int(std::max<int64_t>(0, next - now)));
            // Out of memory for the poll set: the connections wait a moment longer.
            if (ready < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (FStopping) break;
            if (fds[0].revents) {
                eventfd_t drained;
                ::eventfd_read(FWake, &drained);
            }
            now = NowMs();
            for (size_t i = 1; i < fds.size(); ++i) {
                auto it = polled[i - 1];
                TConnection& c = **it;
                TReceived state = TReceived::Waiting;
                if (fds[i].revents) state = c.Pending.empty() ? Receive(c, now) : SendPending(c, now);
                if (state == TReceived::Gone) {
                    waiting.erase(it);
                } else if (state == TReceived::Ready) {
                    HandOver(std::move(*it));
                    waiting.erase(it);
                } else if (state == TReceived::TooLarge) {
                    CloseWith(c, TooLargeAnswer(c), now);
                } else if (state == TReceived::Cut) {
                    CloseWith(c, CBadRequest, now);
                } else if (now >= Deadline(c)) {
                    // Idle ones go quietly, and readers that took nothing of an answer for the
                    // stall time; a head that never ended is told why.
                    if (c.Closing || !c.Started || !c.Pending.empty()) {
                        waiting.erase(it);
                    } else {
                        CloseWith(c, CHeadTimeout, now);
                    }
                }
            }
        }
    }

    // Sends what the socket takes of an answer's rest; once it has gone, the connection closes
    // or its next request is read, which may have come whole already.
    TReceived SendPending(TConnection& c, int64_t now) const {
        while (c.PendingSent < c.Pending.size()) {
            const ssize_t n = ::send(c.Fd, c.Pending.data() + c.PendingSent, c.Pending.size() - c.PendingSent,
                                     MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? TReceived::Waiting
                                                                                 : TReceived::Gone;
            c.PendingSent += size_t(n);
            c.Since = now;
        }
        c.ReleaseAnswer();
        if (c.CloseAfterPending) {
            CloseWith(c, {}, now);
            return TReceived::Waiting;
        }
        c.Started = !c.Buffer.empty();
        return c.Started ? ScanHead(c) : TReceived::Waiting;
    }

    void WorkerLoop() {
        for (;;) {
            TConnectionPtr c;
            {
                std::unique_lock lock(FLock);
                FReadyCondition.wait(lock, [this] { return FStopping || !FReady.empty(); });
                if (FStopping) return;
                c = std::move(FReady.front());
                FReady.pop_front();
                FReadyCount = FReady.size();
            }
            bool keep = true;
            TReceived next = TReceived::Ready;
            // A request parked for its body, or refused, goes back to the front as it is.
            while (Prepare(*c) == TPrepared::Serve) {
                keep = Serve(*c);
                if (!keep) break;
                c->NextRequest(NowMs());
                // The next request waits until the front has sent this answer's rest.
                if (!c->Pending.empty()) {
                    next = TReceived::Waiting;
                    break;
                }
                next = QuickNext(*c);
                if (next != TReceived::Ready) break;
            }
            const int64_t now = NowMs();
            if (next == TReceived::Gone) continue;
            if (next == TReceived::TooLarge) {
                CloseWith(*c, TooLargeAnswer(*c), now);
            } else if (!keep) {
                c->NextRequest(now);
                CloseWith(*c, {}, now);
            }
            {
                std::lock_guard lock(FLock);
                if (FStopping) return;
                FReturned.push_back(std::move(c));
            }
            Wake();
        }
    }

    // A kept-alive client's next request mostly follows its answer at once: unless others wait,
    // it is served on the same thread without a hand-over to the front and back.
    TReceived QuickNext(TConnection& c) const {
        if (FReadyCount > 0 || FStopping) return TReceived::Waiting;
        if (c.Started) {
            const TReceived state = ScanHead(c);
            if (state != TReceived::Waiting) return state;
        }
        const TReceived state = Receive(c, NowMs());
        if (state != TReceived::Waiting || !WaitFor(c.Fd, POLLIN, FStop, CQuickWaitMs)) return state;
        return Receive(c, NowMs());
    }

    // The framing of a request from its head; a refusal's answer, else empty with RequestEnd set.
    std::string_view Frame(TConnection& c) const {
        httplib::Request& request = c.Request;
        TWebHeadFraming framing;
        switch (ParseWebHead(std::string_view(c.Buffer.data(), c.HeadEnd), request, framing)) {
            case 0:
                break;
            case 411:
                return CLengthRequired;
            case 501:
                return CNotImplemented;
            case 505:
                return CVersionNotSupported;
            default:
                return CBadRequest;
        }
        const std::string& method = request.method;
        if (!framing.HasLength && (method == "POST" || method == "PUT" || method == "PATCH"))
            return CLengthRequired;
        if (framing.ContentLength > FLimits.MaxBodyBytes) return CBodyTooLarge;
        c.RequestEnd = c.HeadEnd + size_t(framing.ContentLength);
        c.Framed = true;
        c.ExpectContinue = framing.ExpectContinue;
        c.LastAnswer = !framing.KeepAlive;
        AddressOf(c.Fd, true, request.remote_addr, request.remote_port);
        request.set_header("REMOTE_ADDR", request.remote_addr);
        request.set_header("REMOTE_PORT", std::to_string(request.remote_port));
        AddressOf(c.Fd, false, request.local_addr, request.local_port);
        request.set_header("LOCAL_ADDR", request.local_addr);
        request.set_header("LOCAL_PORT", std::to_string(request.local_port));
        return {};
    }

    // Frames a request whose head came, asks the gate about its body, and takes what came of
    // the body; one whose body is still to come waits for it in the front.
    TPrepared Prepare(TConnection& c) {
        const int64_t now = NowMs();
        if (!c.Framed) {
            if (const std::string_view refusal = Frame(c); !refusal.empty()) {
                CloseWith(c, refusal, now);
                return TPrepared::Closed;
            }
        }
        if (c.RequestEnd == c.HeadEnd || c.Admitted) return TPrepared::Serve;
        if (FGate) {
            TWebAnswer answer;
            bool admitted = false;
            try {
                admitted = FGate(c.Request, answer);
            } catch (...) {
                CloseWith(c, CGateFailed, now);
                return TPrepared::Closed;
            }
            if (!admitted) {
                CloseWith(c, AnswerText(answer), now);
                return TPrepared::Closed;
            }
        }
        c.Admitted = true;
        char chunk[CReceiveChunk];
        while (c.Buffer.size() < c.RequestEnd) {
            const ssize_t n = ::recv(c.Fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n <= 0) break;
            c.Buffer.append(chunk, size_t(n));
        }
        if (c.Buffer.size() >= c.RequestEnd) return TPrepared::Serve;
        // The bodies the front waits for share a bound, and each peer its share of it: past it a
        // body has to come again later.
        const size_t declared = c.RequestEnd - c.HeadEnd;
        std::string key = PeerKey(c.Request.remote_addr);
        if (!FBodies.Reserve(key, declared)) {
            CloseWith(c, CTooManyConnections, now);
            return TPrepared::Closed;
        }
        c.Reserved = declared;
        c.ShareKey = std::move(key);
        if (c.ExpectContinue) {
            (void)!::send(c.Fd, CContinue, std::strlen(CContinue), MSG_DONTWAIT | MSG_NOSIGNAL);
            c.ContinueSent = true;
        }
        c.AwaitingBody = true;
        c.Since = now;
        return TPrepared::Parked;
    }

    // One request; true when the connection can carry the next.
    bool Serve(TConnection& c) {
        TAnswerStream stream(*this, c);
        GCloseAfterAnswer = false;
        bool ok = false;
        try {
            ok = Process(c, stream);
        } catch (...) {
            ok = false;
        }
        if (!stream.Flush()) ok = false;
        return ok && !c.LastAnswer && !stream.Broken() && !GCloseAfterAnswer && !FStopping;
    }

    // Routes the request framed from its head and answers; false when the answer could not go out.
    bool Process(TConnection& c, TAnswerStream& stream) {
        httplib::Request request = std::move(c.Request);
        TWebAnswer response;
        response.version = "HTTP/1.1";
        // A connection carries a bounded number of requests, so that none keeps its place for ever.
        if (++c.Served >= FKeepAliveMax) c.LastAnswer = true;
        // A Range that cannot be read is ignored: the answer goes whole (RFC 9110 14.2).
        if (request.has_header("Range")) ParseWebRanges(request.get_header_value("Range"), request.ranges);
        // Unless the front told the peer already, while it waited for the body.
        if (c.ExpectContinue && !c.ContinueSent) {
            if (!stream.WriteAll(CContinue)) return false;
        }
        bool routed = false;
        try {
            routed = Route(c, request, response);
        } catch (const std::exception& e) {
            response.status = 500;
            std::string what;
            for (const char* s = e.what(); *s; ++s) what += *s == '\r' ? "\\r" : *s == '\n' ? "\\n" : std::string(1, *s);
            response.set_header("EXCEPTION_WHAT", what);
        } catch (...) {
            response.status = 500;
            response.set_header("EXCEPTION_WHAT", "UNKNOWN");
        }
        if (routed) {
            // 206 only once a range is served, as the answer is written.
            if (response.status == -1) response.status = 200;
            return Answer(stream, request, response, true);
        }
        if (response.status == -1) response.status = 404;
        return Answer(stream, request, response, false);
    }

    static std::string_view Body(const TConnection& c) {
        return std::string_view(c.Buffer.data() + c.HeadEnd, c.RequestEnd - c.HeadEnd);
    }

    static bool Matches(const TRoute& route, httplib::Request& request) {
        return std::regex_match(request.path, request.matches, route.Pattern);
    }

    // True when a handler answered, or false with the status set when the request could not be
    // routed (-1 for none that matches).
    bool Route(TConnection& c, httplib::Request& request, TWebAnswer& response) {
        const std::string& method = request.method;
        if (method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE") {
            const httplib::ContentReader reader(
                [&](httplib::ContentReceiver receiver) {
                    return ReadWebBody(Body(c), request, response, FLimits.MaxBodyBytes, receiver, nullptr, nullptr);
                },
                [&](httplib::MultipartContentHeader header, httplib::ContentReceiver receiver) {
                    return ReadWebBody(Body(c), request, response, FLimits.MaxBodyBytes, nullptr, header, receiver);
                });
            const TRoutes* routes = method == "POST"    ? &FPostBody
                                    : method == "PUT"   ? &FPutBody
                                    : method == "PATCH" ? &FPatchBody
                                    : method == "DELETE" ? &FDeleteBody
                                                         : nullptr;
            if (routes)
                for (const TRoute& route : *routes)
                    if (Matches(route, request)) {
                        route.WithBody(request, response, reader);
                        return true;
                    }
            if (!ReadWholeWebBody(Body(c), request, response, FLimits.MaxBodyBytes)) return false;
        }
        const TRoutes* routes = method == "GET" || method == "HEAD" ? &FGet
                                : method == "POST"                  ? &FPost
                                : method == "OPTIONS"               ? &FOptions
                                : method == "PUT" || method == "DELETE" || method == "PATCH" ? &FNone
                                                                                             : nullptr;
        if (!routes) {
            response.status = 400;
            return false;
        }
        for (const TRoute& route : *routes)
            if (Matches(route, request)) {
                route.Plain(request, response);
                return true;
            }
        return false;
    }

    // The status line, the headers and the body, fixed or streamed in chunks.
    bool Answer(TAnswerStream& stream, const httplib::Request& request, TWebAnswer& response, bool withContent) {
        const httplib::ContentProviderWithoutLength& provider = response.ChunkedProvider();
        std::string contentType;
        std::string boundary;
        if (withContent) ApplyWebRanges(request, response, bool(provider), contentType, boundary);
        TConnection& c = stream.Connection();
        const bool http10 = request.version == "HTTP/1.0";
        // HTTP/1.0 knows no chunked coding: a streamed answer ends where its connection ends.
        const bool closeDelimited = provider && http10 && request.method != "HEAD";
        if (provider && http10) response.headers.erase("Transfer-Encoding");
        if (closeDelimited || SameWebToken(response.get_header_value("Connection"), "close")) c.LastAnswer = true;
        if (FStopping || c.LastAnswer) {
            response.set_header("Connection", "close");
        } else {
            if (http10) response.set_header("Connection", "keep-alive");
            response.set_header("Keep-Alive", "timeout=" + std::to_string(FKeepAliveSeconds) +
                                                  ", max=" + std::to_string(FKeepAliveMax));
        }
        if (!response.has_header("Content-Type") && (!response.body.empty() || provider))
            response.set_header("Content-Type", "text/plain");
        if (!response.has_header("Content-Length") && response.body.empty() && !provider)
            response.set_header("Content-Length", "0");
        if (!response.has_header("Accept-Ranges") && request.method == "HEAD")
            response.set_header("Accept-Ranges", "bytes");
        if (FPostRouting) FPostRouting(request, response);
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + WebStatusMessage(response.status) + "\r\n";
        // A value is written up to a NUL it may hold.
        for (const auto& [name, value] : response.headers) head.append(name.c_str()).append(": ").append(value.c_str()).append("\r\n");
        head += "\r\n";
        if (!provider || request.method == "HEAD") stream.FixedAnswer();
        stream.WriteAll(head);
        if (request.method == "HEAD") return true;
        if (!response.body.empty()) return stream.WriteAll(response.body);
        if (provider) return WriteChunked(stream, request, response, provider, !closeDelimited);
        return true;
    }

    // The provider's blocks as chunks, or bare when the connection's end ends them, compressed
    // for the request; a server that stops ends it.
    bool WriteChunked(TAnswerStream& stream, const httplib::Request& request,
                      const httplib::Response& response,
                      const httplib::ContentProviderWithoutLength& provider, bool chunked) {
        const auto compressor = MakeWebCompressor(WebAnswerEncoding(request, response));
        size_t offset = 0;
        bool available = true;
        bool ok = true;
        const auto chunk = [&](const char* data, size_t length, bool last) {
            std::string payload;
            if (!compressor->Compress(data, length, last,
                                      [&](const char* out, size_t size) { payload.append(out, size); }))
                return false;
            if (payload.empty()) return true;
            if (!chunked) return stream.WriteAll(payload);
            char size[24];
            const auto end = std::to_chars(size, size + sizeof size, payload.size(), 16).ptr;
            return stream.WriteAll(std::string(size, end) + "\r\n" + payload + "\r\n");
        };
        httplib::DataSink sink;
        sink.write = [&](const char* data, size_t length) {
            if (!ok) return false;
            available = length > 0;
            offset += length;
            ok = chunk(data, length, false);
            return ok;
        };
        sink.is_writable = [&] { return ok && stream.IsWritable(); };
        sink.done = [&] {
            if (!ok) return;
            available = false;
            ok = chunk(nullptr, 0, true) && (!chunked || stream.WriteAll("0\r\n\r\n"));
        };
        while (available && !FStopping) {
            if (!stream.IsWritable() || !provider(offset, sink) || !ok) return false;
        }
        return true;
    }

    const TWebLimits FLimits;
    const TWebBodyGate FGate;
    const TRoutes FNone;
    std::atomic<size_t> FCount{0};
    TBodyShares FBodies{FLimits.MaxHeldBodyBytes,
                        std::min(FLimits.MaxHeldBodyBytes, FLimits.MaxHeldBodyBytesPerPeer)};
    // The answers' rests that the front sends.
    std::atomic<size_t> FHeldAnswers{0};
    std::atomic<bool> FStopping{false};
    int FListenFd = -1;
    int FWake = -1;
    int FStop = -1;
    std::thread FFront;
    std::vector<std::thread> FWorkers;
    std::mutex FLock;
    std::condition_variable FReadyCondition;
    std::vector<TConnectionPtr> FAdopted;
    std::deque<TConnectionPtr> FReady;
    std::atomic<size_t> FReadyCount{0};
    std::vector<TConnectionPtr> FReturned;
};

TWebHTTPServer::TWebHTTPServer(const TWebLimits& limits, TWebBodyGate gate)
    : F(std::make_unique<TImpl>(limits, std::move(gate))) {}

TWebHTTPServer::~TWebHTTPServer() = default;

namespace {

TWebHTTPServer& AddRoute(TWebHTTPServer& server, TRoutes& routes, const std::string& pattern,
                         TWebHTTPServer::THandler plain, TWebHTTPServer::TBodyHandler withBody) {
    routes.push_back({std::regex(pattern), std::move(plain), std::move(withBody)});
    return server;
}

}  // namespace

TWebHTTPServer& TWebHTTPServer::Get(const std::string& pattern, THandler handler) {
    return AddRoute(*this, F->FGet, pattern, std::move(handler), {});
}
TWebHTTPServer& TWebHTTPServer::Post(const std::string& pattern, THandler handler) {
    return AddRoute(*this, F->FPost, pattern, std::move(handler), {});
}
TWebHTTPServer& TWebHTTPServer::Post(const std::string& pattern, TBodyHandler handler) {
    return AddRoute(*this, F->FPostBody, pattern, {}, std::move(handler));
}
TWebHTTPServer& TWebHTTPServer::Put(const std::string& pattern, TBodyHandler handler) {
    return AddRoute(*this, F->FPutBody, pattern, {}, std::move(handler));
}
TWebHTTPServer& TWebHTTPServer::Patch(const std::string& pattern, TBodyHandler handler) {
    return AddRoute(*this, F->FPatchBody, pattern, {}, std::move(handler));
}
TWebHTTPServer& TWebHTTPServer::Delete(const std::string& pattern, TBodyHandler handler) {
    return AddRoute(*this, F->FDeleteBody, pattern, {}, std::move(handler));
}
TWebHTTPServer& TWebHTTPServer::Options(const std::string& pattern, THandler handler) {
    return AddRoute(*this, F->FOptions, pattern, std::move(handler), {});
}

TWebHTTPServer& TWebHTTPServer::set_post_routing_handler(THandler handler) {
    F->FPostRouting = std::move(handler);
    return *this;
}
TWebHTTPServer& TWebHTTPServer::set_keep_alive_timeout(time_t seconds) {
    F->FKeepAliveSeconds = seconds;
    return *this;
}
TWebHTTPServer& TWebHTTPServer::set_keep_alive_max_count(size_t count) {
    F->FKeepAliveMax = count;
    return *this;
}
TWebHTTPServer& TWebHTTPServer::set_tcp_nodelay(bool on) {
    F->FNoDelay = on;
    return *this;
}

bool TWebHTTPServer::bind_to_port(const std::string& host, int port) {
    return F->Bind(host, port);
}
int TWebHTTPServer::bind_to_any_port(const std::string& host) {
    return F->Bind(host, 0) ? F->BoundPort() : -1;
}
bool TWebHTTPServer::listen_after_bind() {
    return F->AcceptLoop();
}
bool TWebHTTPServer::is_running() const {
    return F->FRunning;
}
void TWebHTTPServer::stop() {
    F->Stop();
}
size_t TWebHTTPServer::OpenConnections() const {
    return F->OpenCount();
}

std::unique_ptr<TWebHTTPServer> CreateWebHTTPServer(const TWebLimits& limits, TWebBodyGate gate) {
    return std::make_unique<TWebHTTPServer>(limits, std::move(gate));
}

size_t WebConnectionCount(const TWebHTTPServer& server) {
    return server.OpenConnections();
}

int ReadLimitedBody(const httplib::Request& request, const httplib::ContentReader& reader, size_t limit,
                    std::string& body) {
    body.clear();
    // A body declared too long is refused unread; the connection closes under it.
    if (request.has_header("Content-Length")) {
        const std::string declared = request.get_header_value("Content-Length");
        uint64_t length = 0;
        const auto parsed = std::from_chars(declared.data(), declared.data() + declared.size(), length);
        if (parsed.ec == std::errc() && length > limit) {
            GCloseAfterAnswer = true;
            return 413;
        }
    }
    size_t total = 0;
    bool over = false;
    const auto take = [&](const char* data, size_t length, bool keep) {
        if (length > limit - total) {
            over = true;
            return false;
        }
        total += length;
        if (keep) body.append(data, length);
        return true;
    };
    const bool read =
        request.is_multipart_form_data()
            ? reader([](const httplib::MultipartFormData&) { return true; },
                     [&](const char* data, size_t length) { return take(data, length, false); })
            : reader([&](const char* data, size_t length) { return take(data, length, true); });
    if (read && !over) return 0;
    body.clear();
    GCloseAfterAnswer = true;
    // The reader tells why it refused a body that decodes past the limit or in an unknown coding.
    if (over) return 413;
    const int refusal = LastWebBodyRefusal();
    return refusal == 413 || refusal == 415 ? refusal : 400;
}

}  // namespace varno
