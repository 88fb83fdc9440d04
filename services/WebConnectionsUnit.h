// The web server's connection layer. One front thread watches every connection that waits for a
// request, so idle and slow peers hold a descriptor and a small buffer but no pool thread; a
// request goes to a pool thread only once its head has come whole. It bounds what one peer can
// make the server hold: head bytes and lines, the time a head may take, idle time, body bytes,
// and the number of connections.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace httplib {
class Server;
class ContentReader;
struct Request;
struct Response;
}  // namespace httplib

namespace varno {

struct TWebLimits {
    // Above it the connection that has waited longest for a request gives way; when every one is
    // busy the newcomer is answered 503 and closed.
    size_t MaxConnections = 512;
    // A request's line and header lines together, and their count.
    size_t MaxHeadBytes = 64 * 1024;
    size_t MaxHeaderLines = 100;
    // A request body.
    size_t MaxBodyBytes = 1 << 20;
    // The bodies the front waits for, by their declared lengths, together; past it a newcomer
    // is answered 503.
    size_t MaxHeldBodyBytes = 64 << 20;
    // Idle time between requests, and the time from a request's first byte to its blank line.
    std::chrono::milliseconds KeepAlive{5000};
    std::chrono::milliseconds HeadTimeout{10000};
    // One wait of a write while the server stops, and the whole wait for a body, which the front
    // reads as it reads heads.
    std::chrono::milliseconds IoTimeout{5000};
    std::chrono::milliseconds BodyTimeout{30000};
    // An answer whose reader takes nothing of it for this long is cut; a slow reader is not.
    std::chrono::milliseconds SendStall{60000};
    int Workers = 16;
};

// Asked on a pool thread about a request whose head announces a body, before a byte of the body
// is read: true lets the front read the body; false sends Answer and closes the connection. Head
// holds the method, target, version, headers and peer address (path and query not decoded).
using TWebBodyGate = std::function<bool(const httplib::Request& head, httplib::Response& answer)>;

// An HTTP server of the library whose connections are run by the layer above. A body comes with
// a Content-Length within the limit; a chunked body, and a body of POST, PUT or PATCH without
// its length, are refused with 411 unread.
std::unique_ptr<httplib::Server> CreateWebHTTPServer(const TWebLimits& limits, TWebBodyGate gate = {});

// The number of open connections of a server made by CreateWebHTTPServer.
size_t WebConnectionCount(const httplib::Server& server);

// Reads a request's body through the library's reader, holding at most Limit bytes (a multipart
// body is read and dropped). 0 when it was read whole, else the status to answer: 413 over the
// limit, 400 when the peer broke off or sent a malformed body.
int ReadLimitedBody(const httplib::Request& request, const httplib::ContentReader& reader, size_t limit,
                    std::string& body);

}  // namespace varno
