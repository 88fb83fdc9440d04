// The web server's HTTP/1.1 wire: an acceptor, one connection object per socket and a bounded
// handler pool apart from the I/O threads. Heads and bodies are read by the HTTP library's parser
// and answers written by its serializer, each wait bounded by a deadline; no thread waits on a
// peer. It bounds what one peer can make the server hold: head bytes and lines, the time a head,
// a body or a write may take, idle time, body bytes, and the number of connections.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "services/WebMessageUnit.h"

namespace varno {

// The longest request line and header line, line end included; a longer request line is
// answered 414, a longer header line 431.
constexpr size_t CWebLineLimit = 8192;

struct TWebLimits {
    // Above it the connection that has waited longest for a request gives way; when every one is
    // busy the newcomer is answered 503 and closed.
    size_t MaxConnections = 512;
    // The connections one peer (an IPv4 address, an IPv6 network of 64 bits) and one account may
    // hold; past its share a newcomer of the peer, or a request of the account, is answered 503.
    size_t MaxConnectionsPerPeer = MaxConnections / 8 ? MaxConnections / 8 : 1;
    size_t MaxConnectionsPerAccount = MaxConnections / 8 ? MaxConnections / 8 : 1;
    // A request's line and header lines together, and their count.
    size_t MaxHeadBytes = 64 * 1024;
    size_t MaxHeaderLines = 100;
    // A request body, as sent and decoded.
    size_t MaxBodyBytes = 1 << 20;
    // The bodies being read, by their declared lengths, together, and those of one peer (an IPv4
    // address, an IPv6 network of 64 bits) and of one account; past any a newcomer is answered 503.
    size_t MaxHeldBodyBytes = 64 << 20;
    size_t MaxHeldBodyBytesPerPeer = 8 << 20;
    // Answers written and not yet taken by their readers; past it a reader that takes nothing is
    // cut after AnswerStall instead of SendStall. A server that stops gives the answers under way
    // AnswerStall in all.
    size_t MaxHeldAnswerBytes = 64 << 20;
    // Requests one connection carries before it closes.
    size_t MaxRequests = 1000;
    // Idle time between requests, and the time from a request's first byte to its blank line.
    std::chrono::milliseconds KeepAlive{5000};
    std::chrono::milliseconds HeadTimeout{10000};
    // The whole wait for a body once its head was admitted.
    std::chrono::milliseconds BodyTimeout{30000};
    // An answer whose reader takes nothing of it for this long is cut; a slow reader is not.
    std::chrono::milliseconds SendStall{60000};
    std::chrono::milliseconds AnswerStall{5000};
    // Handler threads; three quarters of them at most make heavy answers (see TWebAnswer::Heavy), half
    // of those of one account at a time (alone it still draws in parallel; a second finds places),
    // with HeavyWaitingPerAccount more waiting.
    int Workers = 16;
    size_t HeavyRunningPerAccount = 6;
    size_t HeavyWaitingPerAccount = 8;
};

// What the server does with a request.
struct TWebHandlers {
    // Answers a request whose body, if any, was read and decoded; on a pool thread (but see AtOnce).
    std::function<void(TWebRequest& request, TWebAnswer& answer)> Handle;
    // Asked on a pool thread about a request whose head announces a body, before a byte of it is
    // read: true lets the body in (Account names whose share of the body bound it takes, empty
    // for none); false sends Answer and closes the connection. It may leave what it found in the
    // request's Admission for Handle.
    std::function<bool(TWebRequest& head, TWebAnswer& answer, std::string& account)> Gate;
    // Asked on the reading thread of a request whose body, if any, came whole with its head and
    // has no coding: true when Handle answers it from memory and never waits, so that it is
    // answered there, gate and all, without a trip through the pool (unless Handle answers it
    // Later). Unset: none is. It may leave what it found in the request's Route for Handle.
    std::function<bool(TWebRequest& head, std::string_view body)> AtOnce;
    // Called on every answer Handle made, and on the refusals of bodies that do not decode.
    std::function<void(TWebAnswer& answer)> Finish;
    // A handler's failure: the client gets a bare 500, this the reason.
    std::function<void(const std::string& what)> Failed;
};

class TWebHTTPServer {
public:
    TWebHTTPServer(const TWebLimits& limits, TWebHandlers handlers);
    ~TWebHTTPServer();
    TWebHTTPServer(const TWebHTTPServer&) = delete;
    TWebHTTPServer& operator=(const TWebHTTPServer&) = delete;

    // False, with errno, when the address cannot be listened on; port 0 takes a free one.
    bool Bind(const std::string& host, int port);
    int Port() const;
    // Serves until Stop; the calling thread is one of the I/O threads.
    void Run();
    bool Running() const;
    // Ends the accepting and every connection; Run returns once the handlers under way are done.
    void Stop();
    size_t ConnectionCount() const;

private:
    class TImpl;
    std::unique_ptr<TImpl> F;
};

// What a request's head says of its body and its connection.
struct TWebHeadFraming {
    bool HasLength = false;
    uint64_t ContentLength = 0;
    // By the Connection tokens and the version: HTTP/1.1 unless "close", HTTP/1.0 only with
    // "keep-alive".
    bool KeepAlive = false;
    // An HTTP/1.1 request that waits for "100 Continue" before it sends its body.
    bool ExpectContinue = false;
};

// Where a request's head ends in Bytes, which begin with its request line: 0 while it has not
// come whole; else the head's length, or minus the status that refuses it (414 for a request line
// over CWebLineLimit, 431 for a header line over it or a head past the limits).
long ScanWebHead(std::string_view bytes, const TWebLimits& limits);

// A whole head, as ScanWebHead found it, parsed per RFC 9112 into the request: method, target,
// version, headers, decoded path and query. 0 when it is well-formed, else the status to refuse it
// with before the connection closes: 400 for malformed framing (whitespace before a colon, a
// folded line, a control character, a missing, repeated or malformed Host in HTTP/1.1, a
// repeated or malformed Content-Length), 411 for any Transfer-Encoding, 501 for a method the
// server does not implement, 505 for another major version than 1 (HTTP/1.x past 1.1 is read as
// 1.1).
int ParseWebHead(std::string_view head, TWebRequest& request, TWebHeadFraming& framing);

// A body as read, its Content-Encoding undone within Limit into the request's body; 0, or the
// status to refuse it with (400, 413, 415).
int DecodeWebRequestBody(std::string_view body, TWebRequest& request, size_t limit);

}  // namespace varno
