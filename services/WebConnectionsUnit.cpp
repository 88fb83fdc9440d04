#include "services/WebConnectionsUnit.h"

#include <arpa/inet.h>
#include <httplib.h>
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
#include <string_view>
#include <thread>
#include <vector>

// The server below reaches into the library's accept loop and request parser, whose inner
// members may change with any release without a compile error: another version must be read
// through again before it is built.
static_assert(std::string_view(CPPHTTPLIB_VERSION) == "0.11.4",
              "the web connection layer was written against cpp-httplib 0.11.4; check its use of the "
              "library's inner members before building with another version");

namespace varno {

namespace {

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Answers the front sends itself: the library never sees these requests.
constexpr const char* CHeadTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n"
    "Content-Length: 0\r\n\r\n";
// The library's own answers to a request line or a header line over its line limit.
constexpr const char* CURITooLong =
    "HTTP/1.1 414 URI Too Long\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr const char* CBadRequest =
    "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr size_t CLibraryLineLimit = 8192;
constexpr const char* CHeadTimeout =
    "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr const char* CLengthRequired =
    "HTTP/1.1 411 Length Required\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr const char* CBodyTooLarge =
    "HTTP/1.1 413 Payload Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr const char* CGateFailed =
    "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr const char* CContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr const char* CTooManyConnections =
    "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nRetry-After: 1\r\n"
    "Content-Length: 0\r\n\r\n";

// How long, and how much, a closing connection may still send of what it had started before it
// is cut.
constexpr int64_t CLingerMs = 2000;
constexpr size_t CLingerBytes = 1 << 20;
constexpr size_t CReceiveChunk = 16 * 1024;
constexpr size_t CHeldHeadBytes = 16 * 1024;
// How long a pool thread waits for a kept-alive client's next request before it hands the
// connection back to the front.
constexpr int64_t CQuickWaitMs = 2;

// Set by a handler that left part of its request unread: the connection cannot carry another.
thread_local bool GCloseAfterAnswer = false;

struct TConnection {
    TConnection(int fd, std::atomic<size_t>& count, std::atomic<size_t>& held) : Fd(fd), Count(count), Held(held) {
        ++Count;
    }
    ~TConnection() {
        ReleaseBody();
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
        Framed = Admitted = AwaitingBody = ExpectContinue = ContinueSent = false;
        Started = !Buffer.empty();
        Since = now;
    }

    // What a body the front waits for may still take of the front's share.
    void ReleaseBody() {
        Held -= Reserved;
        Reserved = 0;
    }

    const int Fd;
    std::atomic<size_t>& Count;
    std::atomic<size_t>& Held;
    size_t Reserved = 0;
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

std::string_view TrimmedView(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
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
        if (!SameText(name, "Content-Length") && !SameText(name, "Connection") && !SameText(name, "Transfer-Encoding"))
            text += name + ": " + value + "\r\n";
    text += "Connection: close\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n";
    return text + answer.body;
}

class TWebHTTPServer final : public httplib::Server {
public:
    TWebHTTPServer(const TWebLimits& limits, TWebBodyGate gate) : FLimits(limits), FGate(std::move(gate)) {
        new_task_queue = [this] { return new TQueue(*this); };
    }
    ~TWebHTTPServer() override { Shutdown(); }

    size_t ConnectionCount() const { return FCount; }

private:
    // The library's accept loop hands every socket to process_and_close_socket through this
    // queue, and shuts the queue down when it ends.
    class TQueue final : public httplib::TaskQueue {
    public:
        explicit TQueue(TWebHTTPServer& owner) : FOwner(owner) { FOwner.Start(); }
        void enqueue(std::function<void()> fn) override { fn(); }
        void shutdown() override { FOwner.Shutdown(); }

    private:
        TWebHTTPServer& FOwner;
    };

    // One request's view of its connection: its head and body, which the front has read whole,
    // and the socket for the answer, each wait of which is bounded.
    class TStream final : public httplib::Stream {
    public:
        TStream(const TWebHTTPServer& server, TConnection& connection) : FServer(server), FConnection(connection) {}

        bool Broken() const { return FBroken; }

        bool is_readable() const override {
            if (!const_cast<TStream*>(this)->Flush()) return false;
            return FConnection.Offset < FConnection.RequestEnd;
        }
        bool is_writable() const override { return WaitWritable(); }

        // The request ends where its framing says: past it the library reads the end of its
        // stream, never the socket.
        ssize_t read(char* ptr, size_t size) override {
            if (!Flush()) return -1;
            TConnection& c = FConnection;
            const size_t n = std::min(size, c.RequestEnd - std::min(c.Offset, c.RequestEnd));
            std::memcpy(ptr, c.Buffer.data() + c.Offset, n);
            c.Offset += n;
            return ssize_t(n);
        }

        // An answer under way is finished when the server stops; a streaming one asks
        // is_writable between its blocks and ends there. A short head is held and leaves with
        // the first bytes of its body: one send, and one wake-up of the peer, per small answer.
        ssize_t write(const char* ptr, size_t size) override {
            // The front already told the peer to send its body.
            if (FConnection.ContinueSent && !FWritten && std::string_view(ptr, size).starts_with("HTTP/1.1 100 "))
                return ssize_t(size);
            if (!FWritten && size <= CHeldHeadBytes) {
                FWritten = true;
                FHead.assign(ptr, size);
                return ssize_t(size);
            }
            FWritten = true;
            return Send(ptr, size);
        }

        // What is held goes out before any read and when the answer ends.
        bool Flush() {
            if (FHead.empty()) return true;
            return Send(nullptr, 0) >= 0;
        }

        void get_remote_ip_and_port(std::string& ip, int& port) const override {
            AddressOf(FConnection.Fd, true, ip, port);
        }
        void get_local_ip_and_port(std::string& ip, int& port) const override {
            AddressOf(FConnection.Fd, false, ip, port);
        }
        socket_t socket() const override { return FConnection.Fd; }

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
                if (!WaitWritable()) return Fail(-1);
            }
        }

        // A reader that takes nothing for the stall time is gone; a slow one is waited for. A
        // stopping server gives an answer under way the write time-out more.
        bool WaitWritable() const {
            int64_t deadline = NowMs() + FServer.FLimits.SendStall.count();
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
        ssize_t Fail(ssize_t result) {
            FBroken = true;
            return result;
        }

        const TWebHTTPServer& FServer;
        TConnection& FConnection;
        bool FBroken = false;
        bool FWritten = false;
        std::string FHead;
        size_t FHeadSent = 0;
    };

    enum class TReceived { Waiting, Ready, TooLarge, Gone, Cut };
    enum class TPrepared { Serve, Parked, Closed };

    bool process_and_close_socket(socket_t sock) override {
        if (FStopping) {
            ::close(sock);
            return false;
        }
        const int on = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto connection = std::make_unique<TConnection>(sock, FCount, FHeldBodies);
        connection->Since = NowMs();
        {
            std::lock_guard lock(FLock);
            FAdopted.push_back(std::move(connection));
        }
        Wake();
        return true;
    }

    void Start() {
        // The library's backlog of 5 would drop connection attempts while many peers connect.
        ::listen(svr_sock_.load(), SOMAXCONN);
        FWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        FStop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        FFront = std::thread([this] { FrontLoop(); });
        for (int i = 0; i < FLimits.Workers; ++i) FWorkers.emplace_back([this] { WorkerLoop(); });
    }

    void Shutdown() {
        if (!FFront.joinable()) return;
        {
            std::lock_guard lock(FLock);
            FStopping = true;
        }
        ::eventfd_write(FStop, 1);
        Wake();
        FReadyCondition.notify_all();
        FFront.join();
        for (auto& worker : FWorkers) worker.join();
        FWorkers.clear();
        FAdopted.clear();
        FReady.clear();
        FReturned.clear();
        ::close(FWake);
        ::close(FStop);
    }

    void Wake() { ::eventfd_write(FWake, 1); }

    int64_t Deadline(const TConnection& c) const {
        if (c.Closing) return c.Since + CLingerMs;
        if (c.AwaitingBody) return c.Since + FLimits.BodyTimeout.count();
        return c.Since + (c.Started ? FLimits.HeadTimeout : FLimits.KeepAlive).count();
    }

    // The last answer on a connection: sent as far as the socket takes it at once, then the
    // connection lingers so that the peer reads it before the close.
    static void CloseWith(TConnection& c, std::string_view answer, int64_t now) {
        if (!answer.empty()) (void)!::send(c.Fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        ::shutdown(c.Fd, SHUT_WR);
        c.ReleaseBody();
        c.Closing = true;
        c.Buffer.clear();
        c.Offset = 0;
        c.Since = now;
    }

    // The head ends at the first blank line after the request line, as the library reads it.
    TReceived ScanHead(TConnection& c) const {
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
            if (c.Lines > FLimits.MaxHeaderLines + 1) return TReceived::TooLarge;
        }
        size_t& longest = c.Lines == 0 ? c.FirstLine : c.LongestLine;
        longest = std::max(longest, c.Buffer.size() - c.Scanned);
        return c.Buffer.size() > FLimits.MaxHeadBytes ? TReceived::TooLarge : TReceived::Waiting;
    }

    // A line over the library's limit is answered as the library answers it.
    static const char* TooLargeAnswer(const TConnection& c) {
        if (c.FirstLine > CLibraryLineLimit) return CURITooLong;
        if (c.LongestLine > CLibraryLineLimit) return CBadRequest;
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
                (void)!::send(connection->Fd, CTooManyConnections, std::strlen(CTooManyConnections),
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
                // A request the peer sent before its answer came may be whole already.
                if (!c->Closing && !c->AwaitingBody && c->Started && ScanHead(*c) == TReceived::Ready) {
                    HandOver(std::move(c));
                    continue;
                }
                waiting.push_back(std::move(c));
            }
            for (auto& c : adopted) Admit(waiting, std::move(c));

            fds.assign(1, pollfd{FWake, POLLIN, 0});
            polled.clear();
            int64_t next = now + 1000;
            for (auto it = waiting.begin(); it != waiting.end(); ++it) {
                fds.push_back(pollfd{(*it)->Fd, POLLIN, 0});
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
                if (fds[i].revents) state = Receive(c, now);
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
                    // Idle ones go quietly; a head that never ended is told why.
                    if (c.Closing || !c.Started) {
                        waiting.erase(it);
                    } else {
                        CloseWith(c, CHeadTimeout, now);
                    }
                }
            }
        }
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

    // The framing of a request from its head; a refusal's answer, else null with RequestEnd set.
    const char* Frame(TConnection& c) const {
        const std::string_view head(c.Buffer.data(), c.HeadEnd);
        size_t at = head.find('\n') + 1;
        const std::string_view method = head.substr(0, head.find(' '));
        bool hasLength = false;
        uint64_t length = 0;
        while (at < head.size()) {
            const size_t end = head.find('\n', at);
            const std::string_view line = head.substr(at, end - at);
            at = end + 1;
            const size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            const std::string_view name = line.substr(0, colon);
            const std::string_view value = TrimmedView(line.substr(colon + 1));
            if (SameText(name, "Transfer-Encoding")) return CLengthRequired;
            if (SameText(name, "Expect")) c.ExpectContinue = SameText(value, "100-continue");
            if (!SameText(name, "Content-Length")) continue;
            uint64_t declared = 0;
            const auto parsed = std::from_chars(value.data(), value.data() + value.size(), declared);
            if (value.empty() || parsed.ec != std::errc() || parsed.ptr != value.data() + value.size() ||
                (hasLength && declared != length))
                return CBadRequest;
            hasLength = true;
            length = declared;
        }
        if (!hasLength && (method == "POST" || method == "PUT" || method == "PATCH")) return CLengthRequired;
        if (length > FLimits.MaxBodyBytes) return CBodyTooLarge;
        c.RequestEnd = c.HeadEnd + size_t(length);
        c.Framed = true;
        return nullptr;
    }

    // Frames a request whose head came, asks the gate about its body, and takes what came of
    // the body; one whose body is still to come waits for it in the front.
    TPrepared Prepare(TConnection& c) {
        const int64_t now = NowMs();
        if (!c.Framed) {
            if (const char* refusal = Frame(c)) {
                CloseWith(c, refusal, now);
                return TPrepared::Closed;
            }
        }
        if (c.RequestEnd == c.HeadEnd || c.Admitted) return TPrepared::Serve;
        if (FGate) {
            httplib::Request head;
            httplib::Response answer;
            bool admitted = false;
            try {
                ReadHead(c, head);
                admitted = FGate(head, answer);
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
        // The bodies the front waits for share a bound: past it a body has to come again later.
        const size_t declared = c.RequestEnd - c.HeadEnd;
        if (FHeldBodies.fetch_add(declared) + declared > FLimits.MaxHeldBodyBytes) {
            FHeldBodies -= declared;
            CloseWith(c, CTooManyConnections, now);
            return TPrepared::Closed;
        }
        c.Reserved = declared;
        if (c.ExpectContinue) {
            (void)!::send(c.Fd, CContinue, std::strlen(CContinue), MSG_DONTWAIT | MSG_NOSIGNAL);
            c.ContinueSent = true;
        }
        c.AwaitingBody = true;
        c.Since = now;
        return TPrepared::Parked;
    }

    static void ReadHead(const TConnection& c, httplib::Request& head) {
        const std::string_view text(c.Buffer.data(), c.HeadEnd);
        size_t end = text.find('\n');
        const std::string_view line = TrimmedView(text.substr(0, end));
        const size_t first = line.find(' ');
        const size_t last = line.rfind(' ');
        head.method = std::string(line.substr(0, first));
        if (first != std::string_view::npos && last > first) {
            head.target = std::string(line.substr(first + 1, last - first - 1));
            head.version = std::string(line.substr(last + 1));
        }
        head.path = head.target.substr(0, head.target.find('?'));
        for (size_t at = end + 1; at < text.size(); at = end + 1) {
            end = text.find('\n', at);
            const std::string_view header = text.substr(at, end - at);
            const size_t colon = header.find(':');
            if (colon != std::string_view::npos)
                head.headers.emplace(std::string(header.substr(0, colon)), std::string(TrimmedView(header.substr(colon + 1))));
        }
        AddressOf(c.Fd, true, head.remote_addr, head.remote_port);
    }

    // One request; true when the connection can carry the next.
    bool Serve(TConnection& c) {
        TStream stream(*this, c);
        GCloseAfterAnswer = false;
        bool closed = false;
        bool ok = false;
        try {
            ok = process_request(stream, FStopping, closed, nullptr);
        } catch (...) {
            ok = false;
        }
        if (!stream.Flush()) ok = false;
        return ok && !closed && !stream.Broken() && !GCloseAfterAnswer && !FStopping;
    }

    const TWebLimits FLimits;
    const TWebBodyGate FGate;
    std::atomic<size_t> FCount{0};
    std::atomic<size_t> FHeldBodies{0};
    std::atomic<bool> FStopping{false};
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

}  // namespace

std::unique_ptr<httplib::Server> CreateWebHTTPServer(const TWebLimits& limits, TWebBodyGate gate) {
    return std::make_unique<TWebHTTPServer>(limits, std::move(gate));
}

size_t WebConnectionCount(const httplib::Server& server) {
    const auto* web = dynamic_cast<const TWebHTTPServer*>(&server);
    return web ? web->ConnectionCount() : 0;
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
    return over ? 413 : 400;
}

}  // namespace varno
