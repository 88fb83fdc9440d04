// The web server's connection layer. One front thread watches every connection that waits for a
// request, so idle and slow peers hold a descriptor and a small buffer but no pool thread; a
// request goes to a pool thread only once its head has come whole. It bounds what one peer can
// make the server hold: head bytes and lines, the time a head may take, idle time, body bytes,
// and the number of connections.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace httplib {
class Server;
class ContentReader;
struct Request;
}  // namespace httplib

namespace varno {

struct TWebLimits {
    // Above it the connection that has waited longest for a request gives way; when every one is
    // busy the newcomer is answered 503 and closed.
    size_t MaxConnections = 512;
    // A request's line and header lines together, and their count.
    size_t MaxHeadBytes = 64 * 1024;
    size_t MaxHeaderLines = 100;
    // A request body after any transfer or content decoding.
    size_t MaxBodyBytes = 1 << 20;
    // Idle time between requests, and the time from a request's first byte to its blank line.
    std::chrono::milliseconds KeepAlive{5000};
    std::chrono::milliseconds HeadTimeout{10000};
    // One wait of a read or write while a request is served, and the whole wait for its body.
    std::chrono::milliseconds IoTimeout{5000};
    std::chrono::milliseconds BodyTimeout{30000};
    int Workers = 16;
};

// An HTTP server of the library whose connections are run by the layer above.
std::unique_ptr<httplib::Server> CreateWebHTTPServer(const TWebLimits& limits);

// The number of open connections of a server made by CreateWebHTTPServer.
size_t WebConnectionCount(const httplib::Server& server);

// Reads a request's body through the library's reader, holding at most Limit bytes (a multipart
// body is read and dropped). 0 when it was read whole, else the status to answer: 413 over the
// limit, 400 when the peer broke off or sent a malformed body.
int ReadLimitedBody(const httplib::Request& request, const httplib::ContentReader& reader, size_t limit,
                    std::string& body);

}  // namespace varno
