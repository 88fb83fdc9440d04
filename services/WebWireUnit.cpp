#include "services/WebWireUnit.h"

// Asio uses std::exchange without including its header (GCC 12).
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "services/WebCodingsUnit.h"
#include "services/WebHandlerPoolUnit.h"
#include "services/WebRangesUnit.h"
#include "services/WebUrlUnit.h"

namespace varno {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using TClock = std::chrono::steady_clock;
using TBodyParser = http::request_parser<http::string_body>;

// --- Framing -------------------------------------------------------------------------------------

namespace {

// Empty lines before request lines that a connection may send in all, before it is cut.
constexpr size_t CMaxBlankBytes = 1024;
constexpr size_t CReadChunk = 16 * 1024;
// How long, and how much, a closing connection still reads so that its peer sees the last answer.
constexpr std::chrono::milliseconds CLinger{2000};
constexpr size_t CLingerBytes = 1 << 20;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool ImplementedMethod(std::string_view method) {
    static constexpr std::string_view CMethods[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
    return std::find(std::begin(CMethods), std::end(CMethods), method) != std::end(CMethods);
}

// A Host value (RFC 9112 3.2, RFC 3986 3.2.2): a registered name or an IP literal, and a port.
bool ValidHost(std::string_view host) {
    size_t end = host.size();
    if (!host.empty() && host.front() == '[') {
        end = host.find(']');
        if (end == std::string_view::npos) return false;
        for (char c : host.substr(1, end - 1))
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
        ++end;
    } else {
        end = host.find(':');
        if (end == std::string_view::npos) end = host.size();
        static constexpr std::string_view CSpecials = "-._~%!$&'()*+,;=";
        for (char c : host.substr(0, end))
            if (!std::isalnum(static_cast<unsigned char>(c)) && CSpecials.find(c) == std::string_view::npos)
                return false;
    }
    if (end == host.size()) return true;
    if (host[end] != ':') return false;
    return std::all_of(host.begin() + long(end) + 1, host.end(), IsDigit);
}

// Lines that begin with a blank: a folded field line (obs-fold), or whitespace between the request
// line and the first field, which a recipient may read as a field of its own.
bool HasLineStartingWithBlank(std::string_view head) {
    for (size_t at = head.find('\n'); at != std::string_view::npos && at + 1 < head.size(); at = head.find('\n', at + 1))
        if (IsWebBlank(head[at + 1])) return true;
    return false;
}

// The head parsed into Parser, and what it says checked; 0 or the status to refuse it with.
int FrameHead(TBodyParser& parser, std::string_view head, TWebRequest& request, TWebHeadFraming& framing) {
    if (HasLineStartingWithBlank(head)) return 400;
    // A version the parser knows no answer for: HTTP/1.x past 1.1 is answered as 1.1 (RFC 9112
    // 2.3), another major version is not supported.
    std::string patched;
    const size_t lineEnd = head.find("\r\n");
    if (lineEnd != std::string_view::npos && lineEnd >= 9) {
        const std::string_view version = head.substr(lineEnd - 9, 9);
        if (version.starts_with(" HTTP/") && IsDigit(version[6]) && version[7] == '.' && IsDigit(version[8])) {
            if (version[6] != '1') return 505;
            if (version[8] > '1') {
                patched.assign(head);
                patched[lineEnd - 1] = '1';
                head = patched;
            }
        }
    }
    parser.header_limit(std::numeric_limits<std::uint32_t>::max());
    // The declared length is weighed against our own limit after the head, for a 413: the
    // parser's default limit would refuse it as malformed.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::error_code error;
    const size_t used = parser.put(asio::buffer(head.data(), head.size()), error);
    const auto& message = parser.get();
    const bool coded = message.count(http::field::transfer_encoding) > 0;
    // The parser refuses a Transfer-Encoding beside a Content-Length, in either order.
    if (error == http::error::bad_transfer_encoding || (error == http::error::bad_content_length && coded)) return 411;
    if (error || !parser.is_header_done() || used != head.size()) return 400;
    // A message whose length two fields give, or a list gives, is refused: a peer in front may
    // have taken another of them (RFC 9112 section 6.3).
    const size_t lengths = message.count(http::field::content_length);
    if (lengths > 1) return 400;
    if (lengths == 1) {
        const auto value = message[http::field::content_length];
        if (value.empty() || !std::all_of(value.begin(), value.end(), IsDigit)) return 400;
    }
    const bool http11 = message.version() == 11;
    const size_t hosts = message.count(http::field::host);
    if (http11 ? hosts != 1 : hosts > 1) return 400;
    if (hosts == 1) {
        const auto host = message[http::field::host];
        if (!ValidHost({host.data(), host.size()})) return 400;
    }
    const auto method = message.method_string();
    request.Method.assign(method.data(), method.size());
    if (!ImplementedMethod(request.Method)) return 501;
    // A body coded for transfer is never read; the client is told to send its length.
    if (coded) return 411;
    const auto target = message.target();
    request.Target.assign(target.data(), target.size());
    if (!ParseWebTarget(request.Method, request.Target, request.Path, request.Params)) return 400;
    request.Version = http11 ? 11 : 10;
    bool expect = false;
    for (const auto& field : message) {
        const auto name = field.name_string();
        const auto value = field.value();
        if (field.name() == http::field::expect) expect = expect || SameWebToken({value.data(), value.size()}, "100-continue");
        request.Headers.Add(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
    }
    framing.HasLength = lengths == 1;
    framing.ContentLength = framing.HasLength ? parser.content_length().value_or(0) : 0;
    framing.KeepAlive = parser.keep_alive();
    // An HTTP/1.0 client never waits for an interim answer (RFC 9110 section 10.1.1).
    framing.ExpectContinue = http11 && expect;
    return 0;
}

// Where the head of Bytes ends, scanned on from the line at At, Lines lines read; see ScanWebHead.
long ScanHead(std::string_view bytes, const TWebLimits& limits, size_t& at, size_t& lines) {
    for (;;) {
        const size_t newline = bytes.find('\n', at);
        const size_t end = newline == std::string_view::npos ? bytes.size() : newline + 1;
        if (end - at > CWebLineLimit) return lines == 0 ? -414 : -431;
        if (newline == std::string_view::npos) break;
        if (lines > 0 && end - at == 2 && bytes[at] == '\r') return end > limits.MaxHeadBytes ? -431 : long(end);
        if (++lines > limits.MaxHeaderLines + 1) return -431;
        at = end;
    }
    return bytes.size() > limits.MaxHeadBytes ? -431 : 0;
}

// What peers and accounts hold of a bound (the bytes of bodies being read, the connections):
// together within it, and each peer and account within its share, so that nobody takes the whole.
// An empty peer or account holds nothing.
class TShares {
public:
    TShares(size_t total, size_t peerShare, size_t accountShare)
        : FTotal(total), FPeerShare(std::min(peerShare, total)), FAccountShare(std::min(accountShare, total)) {}

    bool Reserve(const std::string& peer, const std::string& account, size_t amount) {
        std::lock_guard lock(FLock);
        if (FHeld + amount > FTotal || Held(FByPeer, peer) + amount > FPeerShare ||
            Held(FByAccount, account) + amount > FAccountShare)
            return false;
        FHeld += amount;
        if (!peer.empty()) FByPeer[peer] += amount;
        if (!account.empty()) FByAccount[account] += amount;
        return true;
    }
    void Release(const std::string& peer, const std::string& account, size_t amount) {
        std::lock_guard lock(FLock);
        FHeld -= amount;
        Take(FByPeer, peer, amount);
        Take(FByAccount, account, amount);
    }

private:
    using TMap = std::unordered_map<std::string, size_t>;
    static size_t Held(const TMap& map, const std::string& key) {
        const auto it = key.empty() ? map.end() : map.find(key);
        return it == map.end() ? 0 : it->second;
    }
    static void Take(TMap& map, const std::string& key, size_t amount) {
        const auto it = key.empty() ? map.end() : map.find(key);
        if (it != map.end() && (it->second -= amount) == 0) map.erase(it);
    }
    const size_t FTotal;
    const size_t FPeerShare;
    const size_t FAccountShare;
    std::mutex FLock;
    size_t FHeld = 0;
    TMap FByPeer;
    TMap FByAccount;
};

// Shares reserved, given back once.
struct THold {
    TShares* Shares = nullptr;
    std::string Peer, Account;
    size_t Amount = 0;
    void Release() {
        if (Amount) Shares->Release(Peer, Account, std::exchange(Amount, 0));
    }
};

// Whose share a body takes: an IPv4 address, or an IPv6 network of 64 bits, which one subscriber
// usually has whole.
std::string PeerKey(const asio::ip::address& address) {
    if (address.is_v4()) return address.to_string();
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
    const auto bytes = v6.to_bytes();
    return std::string(reinterpret_cast<const char*>(bytes.data()), 8);
}

// The whole of a refusal the wire sends before it closes: no body, and for 503 when to retry.
const std::string& Refusal(int status) {
    static const auto CTexts = [] {
        std::map<int, std::string> texts;
        for (const int code : {400, 408, 411, 413, 414, 431, 501, 503, 505}) {
            const auto reason = http::obsolete_reason(http::status(code));
            texts[code] = "HTTP/1.1 " + std::to_string(code) + " " + std::string(reason.data(), reason.size()) +
                          "\r\nConnection: close\r\n" + (code == 503 ? "Retry-After: 1\r\n" : "") +
                          "Content-Length: 0\r\n\r\n";
        }
        return texts;
    }();
    const auto it = CTexts.find(status);
    return it == CTexts.end() ? CTexts.at(400) : it->second;
}

// The refusal of a head the wire takes no further: a body sent with no length, or past the limit.
int Unframed(const TWebRequest& request, const TWebHeadFraming& framing, const TWebLimits& limits) {
    const std::string& method = request.Method;
    if (!framing.HasLength && (method == "POST" || method == "PUT" || method == "PATCH")) return 411;
    return framing.ContentLength > limits.MaxBodyBytes ? 413 : 0;
}

const std::string CContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// A request's head as it comes: the empty lines before it passed over (a peer that sends nothing
// else is cut in the end), and where it ends found.
struct THeadWait {
    bool Started = false;
    TClock::time_point Start;
    size_t At = 0, Lines = 0;  // of the scan
    size_t Blanks = 0;

    // 0 while the head has not come whole, else its length, or minus the status to refuse it with.
    long Feed(beast::flat_buffer& buffer, const TWebLimits& limits) {
        const auto* data = static_cast<const char*>(buffer.data().data());
        size_t blank = 0;
        while (blank + 2 <= buffer.size() && data[blank] == '\r' && data[blank + 1] == '\n') blank += 2;
        if (blank) {
            buffer.consume(blank);
            if ((Blanks += blank) > CMaxBlankBytes) return -431;
        }
        if (buffer.size() > 0 && !std::exchange(Started, true)) Start = TClock::now();
        if (!Started) return 0;
        return ScanHead({static_cast<const char*>(buffer.data().data()), buffer.size()}, limits, At, Lines);
    }
};

// A connection's one deadline, on its strand: the wait under way is cancelled once it passes, and
// TimedOut tells its handler why. The timer is set again only when it would come too late, so
// that a request sets none of its own: one that comes early waits on.
class TDeadline {
public:
    explicit TDeadline(tcp::socket& socket) : FSocket(socket), FTimer(socket.get_executor()) {}
    // True when the timer must be armed for it.
    bool Set(TClock::time_point at) {
        FAt = std::min(at, FLatest);
        TimedOut = false;
        return FArmedAt > FAt;
    }
    // A stop's: no wait outlasts it.
    bool Cap(TClock::time_point latest) {
        FLatest = latest;
        FAt = std::min(FAt, latest);
        return FArmedAt > FAt;
    }
    void Arm(std::shared_ptr<void> owner) {
        FArmedAt = FAt;
        FTimer.expires_at(FAt);
        FTimer.async_wait([this, owner = std::move(owner)](beast::error_code error) mutable {
            if (error) return;
            FArmedAt = TClock::time_point::max();
            if (FAt == TClock::time_point::max()) return;
            if (TClock::now() < FAt) return Arm(std::move(owner));
            TimedOut = true;
            beast::error_code ignored;
            FSocket.cancel(ignored);
        });
    }
    void Cancel() { FTimer.cancel(); }
    bool TimedOut = false;

private:
    tcp::socket& FSocket;
    asio::steady_timer FTimer;
    TClock::time_point FAt = TClock::time_point::max();
    TClock::time_point FArmedAt = TClock::time_point::max();
    TClock::time_point FLatest = TClock::time_point::max();
};

// An answer's head for the serializer: its fields, none with a line end it could smuggle in, and
// the framing the wire chose.
void FrameAnswer(const TWebAnswer& answer, const TWebRequest& request, bool last, const TWebLimits& limits,
                 http::response<http::buffer_body>& response) {
    const bool streamed = bool(answer.Producer);
    response = {};
    response.version(11);
    response.result(unsigned(answer.Status));
    for (const auto& [name, value] : answer.Headers) {
        if (SameWebToken(name, "Connection") || SameWebToken(name, "Content-Length") ||
            SameWebToken(name, "Transfer-Encoding") || SameWebToken(name, "Keep-Alive"))
            continue;
        // A value is written up to a NUL it may hold, and never with a line end.
        std::string text = value.substr(0, value.find('\0'));
        std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
        response.insert(name, text);
    }
    if (!answer.HasHeader("Content-Type") && (!answer.Body.empty() || streamed))
        response.set(http::field::content_type, "text/plain");
    if (last) {
        response.set(http::field::connection, "close");
    } else {
        if (request.Version == 10) response.set(http::field::connection, "keep-alive");
        response.set(http::field::keep_alive, "timeout=" + std::to_string(std::max<long>(1, long(limits.KeepAlive.count() / 1000))) +
                                                  ", max=" + std::to_string(limits.MaxRequests));
    }
    if (!streamed) response.set(http::field::content_length, std::to_string(answer.Body.size()));
    else if (request.Version != 10 && request.Method != "HEAD") response.chunked(true);
    auto& body = response.body();
    body.data = nullptr;
    body.more = false;
    if (!streamed && request.Method != "HEAD" && !answer.Body.empty()) {
        body.data = const_cast<char*>(answer.Body.data());
        body.size = answer.Body.size();
    }
}

// A gate's or handler's work: a failure answers a bare 500, its reason told to Failed.
template <class TWork>
void Guarded(const TWebHandlers& handlers, TWebAnswer& answer, TWork work) {
    std::string failure;
    try {
        return work();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception";
    }
    answer = TWebAnswer();
    answer.Status = 500;
    if (handlers.Failed) handlers.Failed(failure);
}

// The answer under way on a connection: its head and fixed body for the serializer, or its
// stream's blocks one at a time. A fixed body's bytes count towards the server's bound while held.
struct TOutgoing {
    std::shared_ptr<TWebAnswer> Answer;
    http::response<http::buffer_body> Response;
    std::optional<http::serializer<false, http::buffer_body>> Serializer;
    std::unique_ptr<TWebCompressor> Compressor;  // while a stream goes out
    std::string Block;
    size_t Held = 0;

    // True when the answer streams: its blocks follow.
    bool Begin(std::shared_ptr<TWebAnswer> answer, const TWebRequest& request, bool last, const TWebLimits& limits,
               TWebEncoding coding, std::atomic<size_t>& held) {
        Answer = std::move(answer);
        FrameAnswer(*Answer, request, last, limits, Response);
        held += (Held = Response.body().data ? Answer->Body.size() : 0);
        Serializer.emplace(Response);
        if (!Answer->Producer || request.Method == "HEAD") return false;
        Response.body().more = true;
        Compressor = MakeWebCompressor(coding);
        return true;
    }
    // On the pool: the producer's next block, compressed; false when it failed.
    bool Make(bool& last, const TWebHandlers& handlers) {
        Block.clear();
        bool made = false;
        TWebAnswer failed;
        Guarded(handlers, failed, [&] {
            std::string bytes;
            made = Answer->Producer(bytes, last) &&
                   Compressor->Compress(bytes.data(), bytes.size(), last,
                                        [&](const char* data, size_t length) { Block.append(data, length); });
        });
        return made;
    }
    // The block made, for the serializer; false when it is empty and more is to come.
    bool Put(bool last) {
        auto& body = Response.body();
        body.data = Block.empty() ? nullptr : Block.data();
        body.size = Block.size();
        body.more = !last;
        return !Block.empty() || last;
    }
    // A stream its reader left ends among its account's heavy work, so that what it frees goes back
    // with heavy work's memory, not into a reading thread's heap.
    void Abandon(TWebHandlerPool& pool, const std::string& heavy) {
        if (Answer && Answer->Producer && !heavy.empty())
            pool.Heavy(heavy, [answer = std::move(Answer)]() mutable { answer.reset(); }, true);
    }
    // True when a stream ended.
    bool End(std::atomic<size_t>& held) {
        held -= std::exchange(Held, 0);
        Serializer.reset();
        Answer.reset();
        std::string().swap(Block);
        return std::exchange(Compressor, nullptr) != nullptr;
    }
};

}  // namespace

long ScanWebHead(std::string_view bytes, const TWebLimits& limits) {
    size_t at = 0, lines = 0;
    return ScanHead(bytes, limits, at, lines);
}

int ParseWebHead(std::string_view head, TWebRequest& request, TWebHeadFraming& framing) {
    TBodyParser parser;
    return FrameHead(parser, head, request, framing);
}

int DecodeWebRequestBody(std::string_view body, TWebRequest& request, size_t limit) {
    request.Body.clear();
    return DecodeWebBody(request.Headers.Joined("Content-Encoding"), body, limit, [&](const char* data, size_t length) {
        request.Body.append(data, length);
        return true;
    });
}

// --- Connections ---------------------------------------------------------------------------------

class TWebHTTPServer::TImpl {
public:
    class TConnection;

    TImpl(const TWebLimits& limits, TWebHandlers handlers)
        : FLimits(limits),
          FHandlers(std::move(handlers)),
          FBodies(limits.MaxHeldBodyBytes, limits.MaxHeldBodyBytesPerPeer, limits.MaxHeldBodyBytesPerPeer),
          FHolders(std::numeric_limits<size_t>::max(), limits.MaxConnectionsPerPeer, limits.MaxConnectionsPerAccount),
          FPool(TWebPoolLimits::ForWorkers(limits.Workers, limits.HeavyRunningPerAccount, limits.HeavyWaitingPerAccount)) {}
    ~TImpl() {
        Stop();
        FPool.Stop();
        FPool.Join();
    }

    bool Bind(const std::string& host, int port);
    void Run();
    void Stop();
    void Accept();
    void Adopt(tcp::socket socket);
    // The connections of a peer and of an account, each within its share of the cap: false when
    // the account has its share already. Leave gives both back.
    bool Claim(TConnection& connection, const std::string& account);
    void Leave(TConnection& connection);

    const TWebLimits FLimits;
    const TWebHandlers FHandlers;
    TShares FBodies;
    TShares FHolders;  // of the connections
    std::atomic<size_t> FCount{0};
    std::atomic<size_t> FHeldAnswers{0};
    std::atomic<bool> FStopping{false};
    std::atomic<bool> FRunning{false};
    std::mutex FLock;
    std::list<std::weak_ptr<TConnection>> FConnections;
    // The acceptor's context reads too; the others share the connections out in turn, each run
    // by one thread, so that reading scales with the peers without threads waking each other.
    std::vector<std::unique_ptr<asio::io_context>> FReaders;
    std::atomic<size_t> FNextReader{0};
    asio::io_context FIo;
    tcp::acceptor FAcceptor{FIo};
    asio::steady_timer FAcceptRetry{FIo};
    TWebHandlerPool FPool;
};

// One socket's requests in turn, in one straight path: head, gate, body, handler, answer, next.
// The connection's own state (socket, deadline, shares) is touched on its strand alone; a gate, a
// handler or a streamed answer's block that runs on the pool touches only the request and its
// answer, and hands its result back to the strand.
class TWebHTTPServer::TImpl::TConnection : public std::enable_shared_from_this<TConnection> {
public:
    enum class TState { Idle, Busy, Closing };
    TConnection(TImpl& server, tcp::socket socket, std::string address, std::string peer)
        : Peer(std::move(peer)), FServer(server), FLimits(server.FLimits), FSocket(std::move(socket)),
          FDeadline(FSocket), FAddress(std::move(address)) { ++FServer.FCount; }
    ~TConnection() {
        if (!FServer.FStopping) FOut.Abandon(FServer.FPool, FHeavy);  // a stopping server's pool may be gone
        FBodyHold.Release();
        FServer.FHeldAnswers -= FOut.Held;
        FServer.Leave(*this);
        --FServer.FCount;
    }
    void Start() { asio::dispatch(FSocket.get_executor(), [self = shared_from_this()] { self->ReadHead(); }); }
    // From any thread: ends the connection unless an answer is under way, which goes out first; a
    // server that stops gives it the short stall in all, so that no reader holds the stop. A stream
    // is cut at once: its producer stops with the server, so it would end short all the same.
    void Abort() {
        asio::post(FSocket.get_executor(), [self = shared_from_this()] {
            if (self->State != TState::Busy || (self->FServer.FStopping && self->FOut.Compressor))
                return self->Close();
            if (self->FServer.FStopping && self->FDeadline.Cap(TClock::now() + self->FLimits.AnswerStall))
                self->FDeadline.Arm(self);
        });
    }

    std::atomic<TState> State{TState::Idle};
    std::atomic<int64_t> Since{TClock::now().time_since_epoch().count()};
    // On its strand: whose shares of the connections it takes.
    const std::string Peer;
    std::string Account;
    bool Counted = false;

private:
    // The one place that decides where a request's work runs: here when it is answered at once,
    // else on the pool, among its account's heavy work once a handler said it is heavy.
    template <class TWork>
    void Step(TWork work) {
        if (FRequest.AtOnce) return work();
        // The I/O threads run on until the result is back: a stop finishes the answers under way.
        auto run = [self = shared_from_this(), work = std::move(work), io = asio::make_work_guard(FServer.FIo),
                    reader = asio::make_work_guard(FSocket.get_executor())]() mutable {
            if (!self->FServer.FStopping) return work();
            asio::post(self->FSocket.get_executor(), [self] { self->Close(); });
        };
        if (FHeavy.empty()) return FServer.FPool.Quick(std::move(run));
        if (!FServer.FPool.Heavy(FHeavy, std::move(run), FOut.Answer != nullptr)) Refuse(503);
    }
    // A step's result, back on the strand.
    template <class TNext>
    void Then(TNext next) {
        if (FRequest.AtOnce) return next();
        asio::post(FSocket.get_executor(), [self = shared_from_this(), next = std::move(next)]() mutable {
            if (!self->FClosed) next();
        });
    }
    void SetState(TState state) { State = state, Since = TClock::now().time_since_epoch().count(); }
    void Deadline(TClock::time_point at) { if (FDeadline.Set(at)) FDeadline.Arm(shared_from_this()); }
    void ReadHead() {
        if (FClosed) return;
        const long end = FHead.Feed(FBuffer, FLimits);
        if (end < 0) return Refuse(int(-end));
        if (end > 0) return OnHead(size_t(end));
        Deadline(FHead.Started ? FHead.Start + FLimits.HeadTimeout : TClock::now() + FLimits.KeepAlive);
        FSocket.async_read_some(FBuffer.prepare(CReadChunk), [self = shared_from_this()](beast::error_code error, size_t n) {
            if (self->FClosed) return;
            // A request begun and not ended in time is told so; an idle connection just closes.
            if (self->FDeadline.TimedOut) return self->FHead.Started ? self->Refuse(408) : self->Close();
            if (error) return self->Close();
            self->FBuffer.commit(n);
            self->ReadHead();
        });
    }

    void OnHead(size_t length) {
        SetState(TState::Busy);
        FRequest = TWebRequest();
        FBody.emplace();
        TWebHeadFraming framing;
        const int status = FrameHead(*FBody, {static_cast<const char*>(FBuffer.data().data()), length}, FRequest, framing);
        FBuffer.consume(length);
        FHead = {.Blanks = FHead.Blanks};
        if (const int refusal = status ? status : Unframed(FRequest, framing, FLimits)) return Refuse(refusal);
        FRequest.RemoteAddress = FAddress;
        // A connection carries a bounded number of requests, so that none keeps its place for ever.
        FLast = !framing.KeepAlive || ++FServed >= FLimits.MaxRequests;
        FBodyLength = size_t(framing.ContentLength);
        FContinue = framing.ExpectContinue;
        // Decided once: a request the handlers answer from memory, its plain body here already, is
        // answered on this thread, gate and all.
        const bool whole = !FContinue && FBuffer.size() >= FBodyLength;
        const auto& atOnce = FServer.FHandlers.AtOnce;
        FRequest.AtOnce = whole && atOnce && !FRequest.HasHeader("Content-Encoding") &&
                          atOnce(FRequest, {static_cast<const char*>(FBuffer.data().data()), FBodyLength});
        if (FBodyLength == 0) return Run();
        if (!FServer.FHandlers.Gate) return Admit({}, whole);
        Step([this, whole] {
            auto answer = std::make_shared<TWebAnswer>();
            std::string account;
            bool admitted = false;
            Guarded(FServer.FHandlers, *answer, [&] { admitted = FServer.FHandlers.Gate(FRequest, *answer, account); });
            Then([this, whole, answer, account, admitted] {
                if (admitted) return Admit(account, whole);
                FLast = true;
                Write(answer, TWebEncoding::None);
            });
        });
    }

    // An admitted body is read within its shares, the account's connections within theirs; "100
    // Continue" invites it. One that came whole with its head is held already.
    void Admit(const std::string& account, bool whole) {
        if (!whole && !FServer.FBodies.Reserve(Peer, account, FBodyLength)) return Refuse(503);
        FBodyHold = {&FServer.FBodies, Peer, account, whole ? 0 : FBodyLength};
        if (!account.empty() && !FServer.Claim(*this, account)) return Refuse(503);
        FBody->body_limit(FLimits.MaxBodyBytes);
        if (whole) {
            beast::error_code error;
            FBuffer.consume(FBody->put(FBuffer.data(), error));
            if (error || !FBody->is_done()) return Refuse(400);
            return Run(true);
        }
        SetState(TState::Idle);
        FContinue ? Send(CContinue, FLimits.SendStall, [this] { ReadBody(); }) : ReadBody();
    }
    void ReadBody() {
        Deadline(TClock::now() + FLimits.BodyTimeout);
        http::async_read(FSocket, FBuffer, *FBody, [self = shared_from_this()](beast::error_code error, size_t) {
            self->FBodyHold.Release();
            if (self->FClosed) return;
            if (self->FDeadline.TimedOut) return self->Refuse(408);
            // A body that ends half-way is told so, should the peer still read.
            if (error == http::error::end_of_stream || error == http::error::partial_message) return self->Refuse(400);
            if (error) return self->Close();
            self->Run(true);
        });
    }

    // The body decoded, the handler, the answer's coding and ranges. A handler that must wait, or
    // finds the request heavy, has it answered again where that may be.
    void Run(bool body = false) {
        SetState(TState::Busy);
        Deadline(TClock::time_point::max());
        Step([this, body] {
            auto answer = std::make_shared<TWebAnswer>();
            const auto& handlers = FServer.FHandlers;
            Guarded(handlers, *answer, [&] {
                if (const int refusal = body ? DecodeWebRequestBody(FBody->get().body(), FRequest, FLimits.MaxBodyBytes) : 0) {
                    answer->Status = refusal;
                    return answer->SetHeader("Connection", "close");
                }
                FBody.reset();
                handlers.Handle(FRequest, *answer);
            });
            if (answer->Later && (FRequest.AtOnce || (!answer->Heavy.empty() && !FRequest.Heavy))) {
                FHeavy = answer->Heavy;
                FRequest.Heavy = !FHeavy.empty();
                if (!FRequest.AtOnce) return Then([this] { Run(); });
                FRequest.AtOnce = false;
                return Run();
            }
            if (handlers.Finish) handlers.Finish(*answer);
            const TWebEncoding coding = PrepareWebAnswer(FRequest, *answer);
            Then([this, answer, coding] { Write(answer, coding); });
        });
    }

    // The answer's head, then its fixed body or its producer's blocks as they come.
    void Write(std::shared_ptr<TWebAnswer> answer, TWebEncoding coding) {
        if (!answer->Account.empty() && !FServer.Claim(*this, answer->Account)) return Refuse(503);
        SetState(TState::Busy);
        // HTTP/1.0 knows no chunked coding: a streamed answer ends where its connection ends.
        FLast = FLast || (answer->Producer && FRequest.Version == 10 && FRequest.Method != "HEAD") ||
                FServer.FStopping || SameWebToken(answer->Header("Connection"), "close");
        if (!answer->Heavy.empty()) FHeavy = answer->Heavy;
        if (!FOut.Begin(std::move(answer), FRequest, FLast, FLimits, coding, FServer.FHeldAnswers)) return WriteSome();
        // The blocks are made on the pool, among the account's heavy work when the answer is.
        FRequest.AtOnce = false;
        NextBlock();
    }

    // The producer is asked for its next block only once the last one went out: the wire holds
    // one block of an answer at a time.
    void NextBlock() {
        Deadline(TClock::time_point::max());
        Step([this] {
            bool last = false;
            const bool made = FOut.Make(last, FServer.FHandlers);
            Then([this, last, made] {
                // Bytes are out already: a failure can only end the answer short.
                if (!made) return Close();
                if (!FOut.Put(last)) return NextBlock();
                WriteSome();
            });
        });
    }

    // What the socket takes goes out at once, the rest as the reader takes it: a reader that takes
    // nothing for the stall time is cut, a slow one waited for.
    void WriteSome() {
        for (;;) {
            beast::error_code error;
            http::write_some(FSocket, *FOut.Serializer, error);
            if (error == http::error::need_buffer) return NextBlock();
            if (error == asio::error::would_block || error == asio::error::try_again) break;
            if (error) return Close();
            if (FOut.Serializer->is_done()) return Answered();
        }
        const bool crowded = FServer.FHeldAnswers > FLimits.MaxHeldAnswerBytes || FServer.FStopping;
        Deadline(TClock::now() + (crowded ? FLimits.AnswerStall : FLimits.SendStall));
        http::async_write_some(FSocket, *FOut.Serializer, [self = shared_from_this()](beast::error_code error, size_t) {
            if (self->FClosed) return;
            if (error == http::error::need_buffer && !self->FDeadline.TimedOut) return self->NextBlock();
            if (error || self->FDeadline.TimedOut) return self->Close();
            if (!self->FOut.Serializer->is_done()) return self->WriteSome();
            self->Answered();
        });
    }

    void Answered() {
        // A stream's memory goes back to the system once heavy work rests.
        if (FOut.End(FServer.FHeldAnswers)) FServer.FPool.GiveBackWhenIdle();
        FRequest = TWebRequest();
        FHeavy.clear();
        if (FLast) return Linger();
        SetState(TState::Idle);
        if (FBuffer.size() == 0 && FBuffer.capacity() > 4 * CReadChunk) FBuffer.shrink_to_fit();
        // Requests sent ahead are taken one per turn, so that answering them at once never nests.
        if (FBuffer.size() == 0) return ReadHead();
        asio::post(FSocket.get_executor(), [self = shared_from_this()] { self->ReadHead(); });
    }

    // Refusals end their connection: the answer, then the linger.
    void Refuse(int status) {
        if (FClosed) return;
        SetState(TState::Busy);
        FBodyHold.Release();
        Send(Refusal(status), FLimits.AnswerStall, [this] { Linger(); });
    }
    // A fixed text (a refusal, "100 Continue"), then Next; a reader that takes none of it is cut.
    template <class TNext>
    void Send(const std::string& text, std::chrono::milliseconds stall, TNext next) {
        Deadline(TClock::now() + stall);
        asio::async_write(FSocket, asio::buffer(text), [self = shared_from_this(), next](beast::error_code error, size_t) {
            if (self->FClosed) return;
            if (error || self->FDeadline.TimedOut) return self->Close();
            next();
        });
    }

    // The last answer sent, the peer's bytes are read a moment more so that it gets the answer whole.
    void Linger() {
        SetState(TState::Closing);
        FBodyHold.Release();
        beast::error_code ignored;
        FSocket.shutdown(tcp::socket::shutdown_send, ignored);
        Deadline(TClock::now() + CLinger);
        Drain();
    }
    void Drain() {
        FBuffer.clear();
        FSocket.async_read_some(FBuffer.prepare(CReadChunk), [self = shared_from_this()](beast::error_code error, size_t n) {
            if (self->FClosed) return;
            if (error || self->FDeadline.TimedOut || (self->FDrained += n) > CLingerBytes) return self->Close();
            self->Drain();
        });
    }
    void Close() {
        if (FClosed) return;
        FClosed = true;
        FDeadline.Cancel();
        FBodyHold.Release();
        FServer.Leave(*this);
        beast::error_code ignored;
        FSocket.shutdown(tcp::socket::shutdown_both, ignored);
        FSocket.close(ignored);
    }

    TImpl& FServer;
    const TWebLimits& FLimits;
    tcp::socket FSocket;
    TDeadline FDeadline;
    bool FClosed = false;
    beast::flat_buffer FBuffer;
    const std::string FAddress;
    THeadWait FHead;
    size_t FServed = 0;
    bool FLast = false;  // the connection closes after the answer under way
    // The request under way: its parser, its body's length and share, where its heavy work runs.
    TWebRequest FRequest;
    std::optional<TBodyParser> FBody;
    size_t FBodyLength = 0;
    bool FContinue = false;
    THold FBodyHold;
    std::string FHeavy;
    TOutgoing FOut;
    size_t FDrained = 0;
};

bool TWebHTTPServer::TImpl::Claim(TConnection& connection, const std::string& account) {
    if (connection.Account == account || !connection.Counted) return connection.Counted;
    if (!FHolders.Reserve({}, account, 1)) return false;
    FHolders.Release({}, connection.Account, 1);
    connection.Account = account;
    return true;
}

void TWebHTTPServer::TImpl::Leave(TConnection& connection) {
    if (std::exchange(connection.Counted, false)) FHolders.Release(connection.Peer, connection.Account, 1);
}

bool TWebHTTPServer::TImpl::Bind(const std::string& host, int port) {
    beast::error_code error;
    const auto address = asio::ip::make_address(host, error);
    if (error) {
        errno = EADDRNOTAVAIL;
        return false;
    }
    const tcp::endpoint endpoint(address, uint16_t(port));
    FAcceptor.open(endpoint.protocol(), error);
    if (!error) FAcceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) FAcceptor.bind(endpoint, error);
    // The kernel's whole queue, so that many peers connecting at once are not dropped.
    if (!error) FAcceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        beast::error_code ignored;
        FAcceptor.close(ignored);
        errno = error.value();
        return false;
    }
    return true;
}

void TWebHTTPServer::TImpl::Run() {
    if (!FAcceptor.is_open() || FStopping) return;
    FRunning = true;
    // Readers, each with a reactor of its own, answer the requests answered at once, so that many
    // clients are answered side by side. Two per core: with one, each reader shares its core with
    // its clients and the scheduler keeps moving them (measured: a third more requests answered).
    const unsigned readers = std::clamp(2 * std::thread::hardware_concurrency(), 2u, 32u);
    FReaders.clear();
    for (unsigned i = 1; i < readers; ++i) FReaders.push_back(std::make_unique<asio::io_context>(1));
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    std::vector<std::thread> threads;
    for (const auto& reader : FReaders) {
        guards.push_back(asio::make_work_guard(*reader));
        threads.emplace_back([&io = *reader] { io.run(); });
    }
    Accept();
    FIo.run();
    // The other readers end once their connections have.
    for (auto& guard : guards) guard.reset();
    for (std::thread& thread : threads) thread.join();
    // Handlers under way may wait for the main thread, which goes on serving them meanwhile.
    FPool.Stop();
    FPool.Join();
    FRunning = false;
}

void TWebHTTPServer::TImpl::Stop() {
    FStopping = true;
    asio::post(FIo, [this] {
        beast::error_code ignored;
        FAcceptor.close(ignored);
        FAcceptRetry.cancel();
        std::lock_guard lock(FLock);
        for (const auto& weak : FConnections)
            if (const auto connection = weak.lock()) connection->Abort();
    });
}

void TWebHTTPServer::TImpl::Accept() {
    const size_t reader = FNextReader++ % (FReaders.size() + 1);
    asio::io_context& io = reader == 0 ? FIo : *FReaders[reader - 1];
    FAcceptor.async_accept(asio::make_strand(io), [this](beast::error_code error, tcp::socket socket) {
        if (FStopping || error == asio::error::operation_aborted) return;
        if (error) {
            // Out of descriptors: the peers wait in the queue a moment.
            FAcceptRetry.expires_after(std::chrono::milliseconds(10));
            FAcceptRetry.async_wait([this](beast::error_code e) {
                if (!e) Accept();
            });
            return;
        }
        Adopt(std::move(socket));
        Accept();
    });
}

// A peer past its share of the cap is refused while others are admitted. Over the cap the
// connection that has waited longest for a request gives way, one that closes first; when every
// other is being answered the newcomer is refused.
void TWebHTTPServer::TImpl::Adopt(tcp::socket socket) {
    beast::error_code error;
    const auto remote = socket.remote_endpoint(error);
    std::string address = error ? std::string() : remote.address().to_string();
    std::string peer = error ? std::string() : PeerKey(remote.address());
    const auto refuse = [&] {
        const std::string& CBusy = Refusal(503);
        (void)!::send(socket.native_handle(), CBusy.data(), CBusy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    };
    if (!FHolders.Reserve(peer, {}, 1)) return refuse();
    std::lock_guard lock(FLock);
    std::erase_if(FConnections, [](const std::weak_ptr<TConnection>& weak) { return weak.expired(); });
    if (FCount >= FLimits.MaxConnections) {
        std::shared_ptr<TConnection> oldest;
        auto rank = [](const TConnection& c) {
            return std::pair(c.State == TConnection::TState::Closing ? 0 : 1, c.Since.load());
        };
        auto at = FConnections.end();
        for (auto it = FConnections.begin(); it != FConnections.end(); ++it) {
            const auto connection = it->lock();
            if (!connection || connection->State == TConnection::TState::Busy) continue;
            if (!oldest || rank(*connection) < rank(*oldest)) {
                oldest = connection;
                at = it;
            }
        }
        if (!oldest) {
            FHolders.Release(peer, {}, 1);
            return refuse();
        }
        FConnections.erase(at);
        oldest->Abort();
    }
    socket.set_option(tcp::no_delay(true), error);
    socket.non_blocking(true, error);
    // Not made with its control block: the list's weak reference keeps that alone once it ends.
    std::shared_ptr<TConnection> connection(new TConnection(*this, std::move(socket), std::move(address), std::move(peer)));
    connection->Counted = true;
    FConnections.push_back(connection);
    connection->Start();
}

TWebHTTPServer::TWebHTTPServer(const TWebLimits& limits, TWebHandlers handlers)
    : F(std::make_unique<TImpl>(limits, std::move(handlers))) {}
TWebHTTPServer::~TWebHTTPServer() = default;
bool TWebHTTPServer::Bind(const std::string& host, int port) { return F->Bind(host, port); }
void TWebHTTPServer::Run() { F->Run(); }
bool TWebHTTPServer::Running() const { return F->FRunning; }
void TWebHTTPServer::Stop() { F->Stop(); }
size_t TWebHTTPServer::ConnectionCount() const { return F->FCount; }

int TWebHTTPServer::Port() const {
    beast::error_code error;
    const auto endpoint = F->FAcceptor.local_endpoint(error);
    return error ? -1 : endpoint.port();
}

}  // namespace varno
