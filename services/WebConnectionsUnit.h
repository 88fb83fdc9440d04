// The web server's connection layer. One front thread watches every connection that waits for a
// request, so idle and slow peers hold a descriptor and a small buffer but no pool thread; a
// request goes to a pool thread only once its head has come whole. It bounds what one peer can
// make the server hold: head bytes and lines, the time a head may take, idle time, body bytes,
// and the number of connections.
#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

namespace httplib {
class ContentReader;
struct Request;
struct Response;
}  // namespace httplib

namespace varno {

class TWebAnswer;  // services/WebWireUnit.h

struct TWebLimits {
    // Above it the connection that has waited longest for a request gives way; when every one is
    // busy the newcomer is answered 503 and closed.
    size_t MaxConnections = 512;
    // A request's line and header lines together, and their count.
    size_t MaxHeadBytes = 64 * 1024;
    size_t MaxHeaderLines = 100;
    // A request body.
    size_t MaxBodyBytes = 1 << 20;
    // The bodies the front waits for, by their declared lengths, together, and those of one
    // peer (an IPv4 address, an IPv6 network of 64 bits); past either a newcomer is answered 503.
    size_t MaxHeldBodyBytes = 64 << 20;
    size_t MaxHeldBodyBytesPerPeer = 8 << 20;
    // The rests of fixed answers that readers did not take at once, which the front sends.
    size_t MaxHeldAnswerBytes = 64 << 20;
    // Idle time between requests, and the time from a request's first byte to its blank line.
    std::chrono::milliseconds KeepAlive{5000};
    std::chrono::milliseconds HeadTimeout{10000};
    // One wait of a write while the server stops, and the whole wait for a body, which the front
    // reads as it reads heads.
    std::chrono::milliseconds IoTimeout{5000};
    std::chrono::milliseconds BodyTimeout{30000};
    // An answer whose reader takes nothing of it for this long is cut; a slow reader is not.
    std::chrono::milliseconds SendStall{60000};
    // The same for a fixed answer that a pool thread sends itself, the front's bound being full.
    std::chrono::milliseconds AnswerStall{5000};
    int Workers = 16;
};

// Asked on a pool thread about a request whose head announces a body, before a byte of the body
// is read: true lets the front read the body; false sends Answer and closes the connection. Head
// holds the request as parsed from its head, without its body.
using TWebBodyGate = std::function<bool(const httplib::Request& head, TWebAnswer& answer)>;

// The web server's HTTP/1.1 server: its own accept loop, front and pool, which parse each
// request's head (RFC 9112) into the library's request type, route it to the handlers given
// here and write the answer the handler left in its TWebAnswer. A body comes with a
// Content-Length within the limit; a chunked body, and a body of POST, PUT or PATCH without its
// length, are refused with 411 unread. A malformed head is refused and its connection closed.
// One connection's requests are answered in turn: the next is read once the answer before it
// has gone out, whose rest the front sends when the reader is slow.
class TWebHTTPServer {
public:
    using THandler = std::function<void(const httplib::Request&, TWebAnswer&)>;
    using TBodyHandler = std::function<void(const httplib::Request&, TWebAnswer&, const httplib::ContentReader&)>;

    TWebHTTPServer(const TWebLimits& limits, TWebBodyGate gate);
    ~TWebHTTPServer();
    TWebHTTPServer(const TWebHTTPServer&) = delete;
    TWebHTTPServer& operator=(const TWebHTTPServer&) = delete;

    // The first handler of the method whose pattern matches the whole decoded path answers; HEAD
    // is answered by GET's without the body. A body handler reads the body itself, through the
    // reader; for a plain one the body is read before it is called.
    TWebHTTPServer& Get(const std::string& pattern, THandler handler);
    TWebHTTPServer& Post(const std::string& pattern, THandler handler);
    TWebHTTPServer& Post(const std::string& pattern, TBodyHandler handler);
    TWebHTTPServer& Put(const std::string& pattern, TBodyHandler handler);
    TWebHTTPServer& Patch(const std::string& pattern, TBodyHandler handler);
    TWebHTTPServer& Delete(const std::string& pattern, TBodyHandler handler);
    TWebHTTPServer& Options(const std::string& pattern, THandler handler);
    // Called on every answer just before it goes out, refusals of malformed requests included.
    TWebHTTPServer& set_post_routing_handler(THandler handler);
    // What the Keep-Alive header of each answer tells the peer; after max requests the
    // connection closes.
    TWebHTTPServer& set_keep_alive_timeout(time_t seconds);
    TWebHTTPServer& set_keep_alive_max_count(size_t count);
    TWebHTTPServer& set_tcp_nodelay(bool on);

    // False, with errno, when the address cannot be listened on.
    bool bind_to_port(const std::string& host, int port);
    // The port chosen, or -1.
    int bind_to_any_port(const std::string& host);
    // Accepts until stop(); false when listening failed.
    bool listen_after_bind();
    bool is_running() const;
    // Ends the accept loop, whether or not it has started yet, and the connections.
    void stop();

    size_t OpenConnections() const;

private:
    class TImpl;
    std::unique_ptr<TImpl> F;
};

std::unique_ptr<TWebHTTPServer> CreateWebHTTPServer(const TWebLimits& limits, TWebBodyGate gate = {});

// The number of open connections of a server made by CreateWebHTTPServer.
size_t WebConnectionCount(const TWebHTTPServer& server);

// Reads a request's body through the library's reader, holding at most Limit bytes decoded (a
// multipart body is read and dropped). 0 when it was read whole, else the status to answer: 413
// over the limit, before or after its Content-Encoding is undone; 415 for a coding not known; 400
// when the peer broke off or sent a malformed body.
int ReadLimitedBody(const httplib::Request& request, const httplib::ContentReader& reader, size_t limit,
                    std::string& body);

}  // namespace varno
