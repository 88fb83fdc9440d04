#include "services/WebWireUnit.h"

// Asio uses std::exchange without including its header (GCC 12).
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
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
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "services/WebCodingsUnit.h"
#include "services/WebRangesUnit.h"
#include "services/WebUrlUnit.h"

namespace varno {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using TClock = std::chrono::steady_clock;
using THeadParser = http::request_parser<http::empty_body>;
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
int FrameHead(THeadParser& parser, std::string_view head, TWebRequest& request, TWebHeadFraming& framing) {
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

// Marks the pool's threads while they run a connection's step.
class TOnPool {
public:
    TOnPool() { FHere = true; }
    ~TOnPool() { FHere = false; }
    TOnPool(const TOnPool&) = delete;
    TOnPool& operator=(const TOnPool&) = delete;
    static bool Here() { return FHere; }

private:
    static thread_local bool FHere;
};
thread_local bool TOnPool::FHere = false;

// Where the head of Bytes ends, scanned from Scan on; see ScanWebHead.
struct THeadScan {
    size_t At = 0;
    size_t Lines = 0;
};

long ScanHead(std::string_view bytes, const TWebLimits& limits, THeadScan& scan) {
    for (;;) {
        const size_t newline = bytes.find('\n', scan.At);
        const size_t end = newline == std::string_view::npos ? bytes.size() : newline + 1;
        if (end - scan.At > CWebLineLimit) return scan.Lines == 0 ? -414 : -431;
        if (newline == std::string_view::npos) break;
        if (scan.Lines > 0 && end - scan.At == 2 && bytes[scan.At] == '\r')
            return end > limits.MaxHeadBytes ? -431 : long(end);
        if (++scan.Lines > limits.MaxHeaderLines + 1) return -431;
        scan.At = end;
    }
    return bytes.size() > limits.MaxHeadBytes ? -431 : 0;
}

// The bodies being read, by their declared lengths: together within a bound, and those of one
// peer and of one account within a share of it, so that nobody can take the whole.
class TBodyShares {
public:
    TBodyShares(size_t total, size_t share) : FTotal(total), FShare(std::min(share, total)) {}

    bool Reserve(const std::string& peer, const std::string& account, size_t bytes) {
        std::lock_guard lock(FLock);
        const size_t own = Held(FByPeer, peer);
        const size_t owner = account.empty() ? 0 : Held(FByAccount, account);
        if (FHeld + bytes > FTotal || own + bytes > FShare || owner + bytes > FShare) return false;
        FHeld += bytes;
        FByPeer[peer] += bytes;
        if (!account.empty()) FByAccount[account] += bytes;
        return true;
    }
    void Release(const std::string& peer, const std::string& account, size_t bytes) {
        std::lock_guard lock(FLock);
        FHeld -= bytes;
        Take(FByPeer, peer, bytes);
        if (!account.empty()) Take(FByAccount, account, bytes);
    }

private:
    using TMap = std::unordered_map<std::string, size_t>;
    static size_t Held(const TMap& map, const std::string& key) {
        const auto it = map.find(key);
        return it == map.end() ? 0 : it->second;
    }
    static void Take(TMap& map, const std::string& key, size_t bytes) {
        const auto it = map.find(key);
        if (it != map.end() && (it->second -= bytes) == 0) map.erase(it);
    }
    const size_t FTotal;
    const size_t FShare;
    std::mutex FLock;
    size_t FHeld = 0;
    TMap FByPeer;
    TMap FByAccount;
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

std::string Refusal(int status) {
    const auto reason = http::obsolete_reason(http::status(status));
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason.data(), reason.size()) +
           "\r\nConnection: close\r\n" + (status == 503 ? "Retry-After: 1\r\n" : "") + "Content-Length: 0\r\n\r\n";
}

const std::string CContinue = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace

long ScanWebHead(std::string_view bytes, const TWebLimits& limits) {
    THeadScan scan;
    return ScanHead(bytes, limits, scan);
}

int ParseWebHead(std::string_view head, TWebRequest& request, TWebHeadFraming& framing) {
    THeadParser parser;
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
          FBodies(limits.MaxHeldBodyBytes, limits.MaxHeldBodyBytesPerPeer),
          FPool(size_t(std::max(1, limits.Workers))) {}
    ~TImpl() {
        Stop();
        FPool.join();
    }

    bool Bind(const std::string& host, int port);
    void Run();
    void Stop();
    void Accept();
    void Adopt(tcp::socket socket);

    const TWebLimits FLimits;
    const TWebHandlers FHandlers;
    TBodyShares FBodies;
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
    asio::thread_pool FPool;
};

// One socket's requests in turn. Its steps run on the socket's strand; handlers, gates and
// streamed blocks run on the pool and come back to the strand with their result.
class TWebHTTPServer::TImpl::TConnection : public std::enable_shared_from_this<TConnection> {
public:
    enum class TState { Idle, Busy, Closing };

    TConnection(TImpl& server, tcp::socket socket)
        : FServer(server), FStream(std::move(socket)), FTimer(FStream.get_executor()), FIdleTimer(FStream.get_executor()) {
        ++FServer.FCount;
        beast::error_code error;
        const auto remote = FStream.socket().remote_endpoint(error);
        if (!error) {
            FAddress = remote.address().to_string();
            FPeerKey = PeerKey(remote.address());
        }
        FStream.socket().set_option(tcp::no_delay(true), error);
        FStream.socket().non_blocking(true, error);
    }
    ~TConnection() {
        ReleaseBody();
        ReleaseAnswer();
        --FServer.FCount;
    }

    void Start() { asio::dispatch(FStream.get_executor(), [self = shared_from_this()] { self->ReadHead(); }); }
    // From any thread: the connection ends at once unless an answer is under way, which goes out
    // first. Its steps run on the pool meanwhile, and nothing else may touch it. A server that
    // stops gives that answer the short stall, so that no reader, slow or silent, holds the stop
    // (and the thread that waits for it).
    void Abort() {
        asio::post(FStream.get_executor(), [self = shared_from_this()] {
            if (self->State != TState::Busy) return self->Close();
            if (self->FServer.FStopping) self->Arm(TClock::now() + self->FServer.FLimits.AnswerStall);
        });
    }

    std::atomic<TState> State{TState::Idle};
    std::atomic<int64_t> Since{TClock::now().time_since_epoch().count()};

private:
    template <class TFunction>
    void OnPool(TFunction function) {
        // The I/O threads run on until the result is back: a server that stops finishes the
        // answers under way.
        asio::post(FServer.FPool, [self = shared_from_this(), work = asio::make_work_guard(FServer.FIo),
                                   reader = asio::make_work_guard(FStream.get_executor()),
                                   function = std::move(function)]() mutable {
            const TOnPool onPool;
            if (!self->FServer.FStopping) return function();
            self->OnStrand([self] { self->Close(); });
        });
    }
    template <class TFunction>
    void OnStrand(TFunction function) {
        asio::post(FStream.get_executor(), std::move(function));
    }
    void SetState(TState state) {
        State = state;
        Since = TClock::now().time_since_epoch().count();
    }
    // The head and body deadlines answer 408, so they cancel the read rather than close the socket;
    // a stop's deadline cancels an answer's write the same way, which then closes it.
    void Arm(TClock::time_point deadline) {
        FTimer.expires_at(deadline);
        FTimer.async_wait([self = shared_from_this()](beast::error_code error) {
            if (error) return;
            self->FTimedOut = true;
            beast::error_code ignored;
            self->FStream.socket().cancel(ignored);
        });
    }
    void Disarm() { FTimer.cancel(); }

    void ReadHead() {
        if (FClosed) return;
        // Empty lines before a request line are passed over, so that a stray line end after a body
        // starts no request; a peer that sends nothing else is cut in the end.
        const auto* data = static_cast<const char*>(FBuffer.data().data());
        size_t blank = 0;
        while (blank + 2 <= FBuffer.size() && data[blank] == '\r' && data[blank + 1] == '\n') blank += 2;
        if (blank) {
            FBuffer.consume(blank);
            if ((FBlanks += blank) > CMaxBlankBytes) return Refuse(431);
        }
        if (FBuffer.size() > 0 && !FStarted) {
            FStarted = true;
            FHeadStart = TClock::now();
        }
        const std::string_view bytes(static_cast<const char*>(FBuffer.data().data()), FBuffer.size());
        if (FStarted) {
            const long end = ScanHead(bytes, FServer.FLimits, FScan);
            if (end < 0) return Refuse(int(-end));
            if (end > 0) return OnHead(bytes.substr(0, size_t(end)));
        }
        if (!FStarted) return WaitIdle();
        Arm(FHeadStart + FServer.FLimits.HeadTimeout);
        FStream.expires_never();
        FStream.async_read_some(FBuffer.prepare(CReadChunk), [self = shared_from_this()](beast::error_code error, size_t n) {
            self->Disarm();
            if (self->FClosed) return;
            if (self->FTimedOut) return self->Refuse(408);
            if (error) return self->Close();
            self->FBuffer.commit(n);
            self->ReadHead();
        });
    }

    // Between requests the idle deadline is looked at when its timer comes, which is set again
    // only if it came too early: no timer is set or cancelled per request.
    void WaitIdle() {
        FIdleSince = TClock::now();
        if (!FIdleArmed) {
            FIdleArmed = true;
            FIdleTimer.expires_at(FIdleSince + FServer.FLimits.KeepAlive);
            FIdleTimer.async_wait([self = shared_from_this()](beast::error_code error) { self->IdleTimer(error); });
        }
        auto& socket = FStream.socket();
        socket.async_read_some(FBuffer.prepare(CReadChunk), [self = shared_from_this()](beast::error_code error, size_t n) {
            self->FIdleSince = {};
            if (self->FClosed) return;
            if (error) return self->Close();
            self->FBuffer.commit(n);
            self->ReadHead();
        });
    }
    void IdleTimer(beast::error_code error) {
        FIdleArmed = false;
        if (error || FClosed || FIdleSince == TClock::time_point{}) return;
        const auto deadline = FIdleSince + FServer.FLimits.KeepAlive;
        if (TClock::now() >= deadline) return Close();
        FIdleArmed = true;
        FIdleTimer.expires_at(deadline);
        FIdleTimer.async_wait([self = shared_from_this()](beast::error_code e) { self->IdleTimer(e); });
    }

    void OnHead(std::string_view head) {
        SetState(TState::Busy);
        FRequest = TWebRequest();
        FHead.emplace();
        TWebHeadFraming framing;
        const int status = FrameHead(*FHead, head, FRequest, framing);
        FBuffer.consume(head.size());
        FStarted = false;
        FScan = {};
        if (status) return Refuse(status);
        const std::string& method = FRequest.Method;
        if (!framing.HasLength && (method == "POST" || method == "PUT" || method == "PATCH")) return Refuse(411);
        if (framing.ContentLength > FServer.FLimits.MaxBodyBytes) return Refuse(413);
        FRequest.RemoteAddress = FAddress;
        // A connection carries a bounded number of requests, so that none keeps its place for ever.
        FLast = !framing.KeepAlive || ++FServed >= FServer.FLimits.MaxRequests;
        if (framing.ContentLength == 0) return AtOnce({}) ? Serve(std::string()) : Dispatch({});
        FBodyLength = size_t(framing.ContentLength);
        FContinue = framing.ExpectContinue;
        // A body that came whole with its head is already held: once admitted it is answered on
        // the same thread.
        const bool whole = !FContinue && FBuffer.size() >= FBodyLength;
        if (whole && AtOnce({static_cast<const char*>(FBuffer.data().data()), FBodyLength})) return GateWhole();
        if (!FServer.FHandlers.Gate) return Admit({});
        OnPool([this, whole] { whole ? GateWhole() : Gate(); });
    }

    bool AtOnce(std::string_view body) {
        const auto& atOnce = FServer.FHandlers.AtOnce;
        FRequest.AtOnce = atOnce && !FRequest.HasHeader("Content-Encoding") && atOnce(FRequest, body);
        return FRequest.AtOnce;
    }

    // The gate's answer to a request it turns away, or nothing when it lets the body in.
    std::shared_ptr<TWebAnswer> Refused(std::string& account) {
        if (!FServer.FHandlers.Gate) return nullptr;
        auto answer = std::make_shared<TWebAnswer>();
        try {
            if (FServer.FHandlers.Gate(FRequest, *answer, account)) return nullptr;
        } catch (const std::exception& e) {
            *answer = Failure(e.what());
        }
        FLast = true;
        return answer;
    }

    // On the pool: a body still to come is read once admitted.
    void Gate() {
        std::string account;
        if (auto answer = Refused(account)) return Write(answer);
        OnStrand([self = shared_from_this(), account] { self->Admit(account); });
    }

    // A body already held, answered where its gate ran.
    void GateWhole() {
        std::string account;
        if (auto answer = Refused(account)) return Write(answer);
        FBody.emplace(std::move(*FHead));
        FBody->body_limit(FServer.FLimits.MaxBodyBytes);
        beast::error_code error;
        FBuffer.consume(FBody->put(FBuffer.data(), error));
        if (error || !FBody->is_done()) {
            if (!TOnPool::Here()) return Refuse(400);
            return OnStrand([self = shared_from_this()] { self->Refuse(400); });
        }
        Serve(std::move(FBody->get().body()));
    }

    // Only an admitted body is read, and only within its shares; "100 Continue" invites it.
    void Admit(const std::string& account) {
        if (FClosed) return;
        if (!FServer.FBodies.Reserve(FPeerKey, account, FBodyLength)) return Refuse(503);
        FReserved = FBodyLength;
        FAccount = account;
        SetState(TState::Idle);
        if (!FContinue) return ReadBody();
        FStream.expires_after(FServer.FLimits.SendStall);
        asio::async_write(FStream, asio::buffer(CContinue), [self = shared_from_this()](beast::error_code error, size_t) {
            if (self->FClosed) return;
            if (error) return self->Close();
            self->ReadBody();
        });
    }

    void ReadBody() {
        FBody.emplace(std::move(*FHead));
        FBody->body_limit(FServer.FLimits.MaxBodyBytes);
        Arm(TClock::now() + FServer.FLimits.BodyTimeout);
        FStream.expires_never();
        http::async_read(FStream, FBuffer, *FBody, [self = shared_from_this()](beast::error_code error, size_t) {
            self->Disarm();
            self->ReleaseBody();
            if (self->FClosed) return;
            if (self->FTimedOut) return self->Refuse(408);
            // A body that ends half-way is told so, should the peer still read.
            if (error == http::error::end_of_stream || error == http::error::partial_message) return self->Refuse(400);
            if (error) return self->Close();
            self->Dispatch(std::move(self->FBody->get().body()));
        });
    }

    static TWebAnswer Failure(const std::string& what) {
        (void)what;
        TWebAnswer answer;
        answer.Status = 500;
        return answer;
    }

    // The request to the pool; without a body, one decoded already stays.
    void Dispatch(std::optional<std::string> body) {
        SetState(TState::Busy);
        OnPool([this, body = std::move(body)] { Serve(body); });
    }

    // On the pool, or where AtOnce let it: the body decoded, the handler, the answer's codings and
    // ranges, and the answer started from here; nothing else of the connection runs meanwhile.
    void Serve(const std::optional<std::string>& body) {
        {
            auto answer = std::make_shared<TWebAnswer>();
            const auto& handlers = FServer.FHandlers;
            try {
                if (const int refusal =
                        body ? DecodeWebRequestBody(*body, FRequest, FServer.FLimits.MaxBodyBytes) : 0) {
                    answer->Status = refusal;
                    answer->SetHeader("Connection", "close");
                } else {
                    handlers.Handle(FRequest, *answer);
                    if (answer->Later && FRequest.AtOnce) {
                        FRequest.AtOnce = false;
                        return Dispatch(std::nullopt);
                    }
                }
            } catch (const std::exception& e) {
                *answer = Failure(e.what());
                if (handlers.Failed) handlers.Failed(e.what());
            } catch (...) {
                *answer = Failure({});
                if (handlers.Failed) handlers.Failed("unknown exception");
            }
            if (handlers.Finish) handlers.Finish(*answer);
            PrepareWebAnswer(FRequest, *answer);
            Write(answer);
        }
    }

    // The answer's head, then its fixed body or its producer's blocks as they come.
    void Write(std::shared_ptr<TWebAnswer> answer) {
        // A pool thread hands the answer to the socket's strand: only there is the socket touched.
        if (TOnPool::Here())
            return OnStrand([self = shared_from_this(), answer = std::move(answer)]() mutable {
                self->Write(std::move(answer));
            });
        if (FClosed) return;
        SetState(TState::Busy);
        FAnswer = std::move(answer);
        const bool head = FRequest.Method == "HEAD";
        const bool http10 = FRequest.Version == 10;
        const bool streamed = bool(FAnswer->Producer);
        // HTTP/1.0 knows no chunked coding: a streamed answer ends where its connection ends.
        if ((streamed && http10 && !head) || SameWebToken(FAnswer->Header("Connection"), "close") || FServer.FStopping)
            FLast = true;
        FResponse = {};
        FResponse.version(11);
        FResponse.result(unsigned(FAnswer->Status));
        for (const auto& [name, value] : FAnswer->Headers) {
            if (SameWebToken(name, "Connection") || SameWebToken(name, "Content-Length") ||
                SameWebToken(name, "Transfer-Encoding") || SameWebToken(name, "Keep-Alive"))
                continue;
            // A value is written up to a NUL it may hold, and never with a line end.
            std::string text = value.substr(0, value.find('\0'));
            std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
            FResponse.insert(name, text);
        }
        if (!FAnswer->HasHeader("Content-Type") && (!FAnswer->Body.empty() || streamed))
            FResponse.set(http::field::content_type, "text/plain");
        if (FLast) {
            FResponse.set(http::field::connection, "close");
        } else {
            if (http10) FResponse.set(http::field::connection, "keep-alive");
            FResponse.set(http::field::keep_alive,
                          "timeout=" + std::to_string(std::max<long>(1, long(FServer.FLimits.KeepAlive.count() / 1000))) +
                              ", max=" + std::to_string(FServer.FLimits.MaxRequests));
        }
        if (!streamed) FResponse.set(http::field::content_length, std::to_string(FAnswer->Body.size()));
        else if (!http10 && !head) FResponse.chunked(true);
        auto& body = FResponse.body();
        body.data = nullptr;
        body.more = false;
        if (!streamed && !head && !FAnswer->Body.empty()) {
            body.data = FAnswer->Body.data();
            body.size = FAnswer->Body.size();
            FHeldAnswer = FAnswer->Body.size();
            FServer.FHeldAnswers += FHeldAnswer;
        }
        FSerializer.emplace(FResponse);
        if (streamed && !head) {
            body.more = true;
            FCompressor = MakeWebCompressor(FAnswer->Header("Content-Encoding") == "gzip" ? TWebEncoding::Gzip
                                            : FAnswer->Header("Content-Encoding") == "br" ? TWebEncoding::Brotli
                                                                                          : TWebEncoding::None);
            return NextBlock();
        }
        WriteSome();
    }

    // The producer is asked for its next block only once the last one went out.
    void NextBlock() {
        OnPool([this] {
            auto block = std::make_shared<std::string>();
            bool last = false;
            bool ok = false;
            try {
                std::string made;
                ok = FAnswer->Producer(made, last);
                if (ok)
                    ok = FCompressor->Compress(made.data(), made.size(), last,
                                               [&](const char* data, size_t length) { block->append(data, length); });
            } catch (const std::exception& e) {
                if (FServer.FHandlers.Failed) FServer.FHandlers.Failed(e.what());
                ok = false;
            }
            OnStrand([self = shared_from_this(), block, last, ok] {
                // Bytes are out already: a failure can only end the answer short.
                if (!ok) return self->Close();
                if (self->FClosed) return;
                self->FBlock = std::move(*block);
                auto& body = self->FResponse.body();
                body.data = self->FBlock.empty() ? nullptr : self->FBlock.data();
                body.size = self->FBlock.size();
                body.more = !last;
                if (self->FBlock.empty() && !last) return self->NextBlock();
                self->WriteSome();
            });
        });
    }

    // What the socket takes at once goes out from this thread; the rest when the reader takes
    // it. A reader that takes nothing for the stall time is cut; a slow one is waited for.
    void WriteSome() {
        for (;;) {
            beast::error_code error;
            http::write_some(FStream.socket(), *FSerializer, error);
            if (error == http::error::need_buffer) return NextBlock();
            if (error == asio::error::would_block || error == asio::error::try_again) break;
            if (error) return Close();
            if (FSerializer->is_done()) return Answered();
        }
        const bool crowded = FServer.FHeldAnswers > FServer.FLimits.MaxHeldAnswerBytes || FServer.FStopping;
        FStream.expires_after(crowded ? FServer.FLimits.AnswerStall : FServer.FLimits.SendStall);
        http::async_write_some(FStream, *FSerializer, [self = shared_from_this()](beast::error_code error, size_t) {
            if (self->FClosed) return;
            if (error == http::error::need_buffer) return self->NextBlock();
            if (error) return self->Close();
            if (!self->FSerializer->is_done()) return self->WriteSome();
            self->Answered();
        });
    }

    void Answered() {
        ReleaseAnswer();
        FSerializer.reset();
        FAnswer.reset();
        FBlock.clear();
        FCompressor.reset();
        FRequest = TWebRequest();
        if (FLast) return Linger();
        SetState(TState::Idle);
        // The reading goes back to the socket's strand; requests sent ahead are taken one per turn
        // of the reader, so that answering them at once never nests.
        if (TOnPool::Here() || FBuffer.size() > 0) return OnStrand([self = shared_from_this()] { self->ReadHead(); });
        ReadHead();
    }

    // Refusals end their connection: the answer, then the linger.
    void Refuse(int status) {
        if (FClosed) return;
        SetState(TState::Busy);
        ReleaseBody();
        FRefusal = Refusal(status);
        FStream.expires_after(FServer.FLimits.AnswerStall);
        asio::async_write(FStream, asio::buffer(FRefusal), [self = shared_from_this()](beast::error_code error, size_t) {
            if (self->FClosed) return;
            if (error) return self->Close();
            self->Linger();
        });
    }

    // The last answer sent, the connection reads on a moment so that the peer gets it whole
    // before the close.
    void Linger() {
        SetState(TState::Closing);
        ReleaseBody();
        beast::error_code ignored;
        FStream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        FStream.expires_after(CLinger);
        Drain();
    }
    void Drain() {
        FBuffer.clear();
        FStream.async_read_some(FBuffer.prepare(CReadChunk), [self = shared_from_this()](beast::error_code error, size_t n) {
            if (self->FClosed) return;
            if (error || (self->FDrained += n) > CLingerBytes) return self->Close();
            self->Drain();
        });
    }

    void Close() {
        if (FClosed) return;
        FClosed = true;
        Disarm();
        FIdleTimer.cancel();
        ReleaseBody();
        beast::error_code ignored;
        FStream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        FStream.close();
    }

    void ReleaseBody() {
        if (FReserved) FServer.FBodies.Release(FPeerKey, FAccount, FReserved);
        FReserved = 0;
    }
    void ReleaseAnswer() {
        FServer.FHeldAnswers -= FHeldAnswer;
        FHeldAnswer = 0;
    }

    TImpl& FServer;
    beast::tcp_stream FStream;
    asio::steady_timer FTimer;
    // The idle wait under way since, or zero; its timer, when one is set.
    asio::steady_timer FIdleTimer;
    TClock::time_point FIdleSince;
    bool FIdleArmed = false;
    beast::flat_buffer FBuffer;
    std::string FAddress;
    std::string FPeerKey;
    bool FClosed = false;
    bool FTimedOut = false;
    // The head under way.
    bool FStarted = false;
    TClock::time_point FHeadStart;
    THeadScan FScan;
    size_t FBlanks = 0;
    size_t FServed = 0;
    bool FLast = false;  // the connection closes after the answer under way
    // The request under way, its body and its share.
    TWebRequest FRequest;
    std::optional<THeadParser> FHead;
    std::optional<TBodyParser> FBody;
    size_t FBodyLength = 0;
    bool FContinue = false;
    size_t FReserved = 0;
    std::string FAccount;
    // The answer under way.
    std::shared_ptr<TWebAnswer> FAnswer;
    http::response<http::buffer_body> FResponse;
    std::optional<http::serializer<false, http::buffer_body>> FSerializer;
    std::unique_ptr<TWebCompressor> FCompressor;
    std::string FBlock;
    size_t FHeldAnswer = 0;
    std::string FRefusal;
    size_t FDrained = 0;
};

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
    FPool.join();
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

// Over the cap the connection that has waited longest for a request gives way, one that closes
// first; when every other is being answered the newcomer is refused.
void TWebHTTPServer::TImpl::Adopt(tcp::socket socket) {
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
            static const std::string CBusy = Refusal(503);
            (void)!::send(socket.native_handle(), CBusy.data(), CBusy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            return;
        }
        FConnections.erase(at);
        oldest->Abort();
    }
    auto connection = std::make_shared<TConnection>(*this, std::move(socket));
    FConnections.push_back(connection);
    connection->Start();
}

TWebHTTPServer::TWebHTTPServer(const TWebLimits& limits, TWebHandlers handlers)
    : F(std::make_unique<TImpl>(limits, std::move(handlers))) {}

TWebHTTPServer::~TWebHTTPServer() = default;

bool TWebHTTPServer::Bind(const std::string& host, int port) {
    return F->Bind(host, port);
}

int TWebHTTPServer::Port() const {
    beast::error_code error;
    const auto endpoint = F->FAcceptor.local_endpoint(error);
    return error ? -1 : endpoint.port();
}

void TWebHTTPServer::Run() {
    F->Run();
}

bool TWebHTTPServer::Running() const {
    return F->FRunning;
}

void TWebHTTPServer::Stop() {
    F->Stop();
}

size_t TWebHTTPServer::ConnectionCount() const {
    return F->FCount;
}

}  // namespace varno
