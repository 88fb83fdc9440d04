// The web server's own HTTP server answers byte for byte as the HTTP library's server did, on the
// same handlers, where that server answered as RFC 9110 and 9112 say: status lines, headers,
// fixed and chunked bodies, compression, ranges, HEAD and keep-alive. Where it did not (heads it
// read leniently, HTTP/1.0), the RFCs are the reference. Raw sockets on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <httplib.h>

#include "services/WebConnectionsUnit.h"
#include "services/WebWireUnit.h"

namespace varno::test {
namespace {

using namespace std::chrono_literals;

// Sends each request on one fresh connection and reads its whole answer, framed as it says.
std::string Exchange(uint16_t port, const std::vector<std::string>& requests) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "no connection";
    }
    std::string text;
    size_t at = 0;
    bool closed = false;
    const auto fill = [&](size_t size) {
        while (text.size() < size && !closed) {
            pollfd p{fd, POLLIN, 0};
            char chunk[65536];
            const ssize_t n = ::poll(&p, 1, 5000) > 0 ? ::recv(fd, chunk, sizeof chunk, 0) : 0;
            if (n <= 0) closed = true;
            else text.append(chunk, size_t(n));
        }
        return text.size() >= size;
    };
    const auto until = [&](const std::string& mark) {
        size_t found;
        while ((found = text.find(mark, at)) == std::string::npos && fill(text.size() + 1)) {
        }
        return found;
    };
    for (size_t i = 0; i < requests.size() && !closed;) {
        const std::string& request = requests[i];
        (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        const size_t headEnd = until("\r\n\r\n");
        if (headEnd == std::string::npos) break;
        std::string head = text.substr(at, headEnd + 4 - at);
        at = headEnd + 4;
        if (head.starts_with("HTTP/1.1 100 ")) {
            const size_t next = until("\r\n\r\n");
            if (next == std::string::npos) break;
            head = text.substr(at, next + 4 - at);
            at = next + 4;
        }
        ++i;
        const bool noBody = request.starts_with("HEAD ");
        const size_t length = head.find("Content-Length: ");
        if (noBody) continue;
        if (head.find("Transfer-Encoding: chunked") != std::string::npos) {
            for (;;) {
                const size_t line = until("\r\n");
                if (line == std::string::npos) break;
                const size_t size = std::stoul(text.substr(at, line - at), nullptr, 16);
                at = line + 2 + size + 2;
                fill(at);
                if (size == 0) break;
            }
        } else if (length != std::string::npos) {
            at += std::stoul(head.substr(length + 16));
            fill(at);
        } else {
            // Delimited by the connection's end.
            while (fill(text.size() + 1)) {
            }
        }
    }
    ::close(fd);
    return text;
}

// Five blocks of growing size, streamed through each server's own setter.
httplib::ContentProviderWithoutLength Blocks() {
    return [sent = 0](size_t, httplib::DataSink& sink) mutable {
        const std::string block(size_t(1000 + 3000 * sent), char('a' + sent));
        if (!sink.write(block.data(), block.size())) return false;
        if (++sent == 5) sink.done();
        return true;
    };
}
void SetStream(httplib::Response& response) {
    response.set_chunked_content_provider("text/plain", Blocks());
}
void SetStream(TWebAnswer& response) {
    response.SetChunkedProvider("text/plain", Blocks());
}

// The same routes on both servers.
template <class TServer>
void AddRoutes(TServer& server) {
    server.set_keep_alive_max_count(100000);
    server.set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
        response.set_header("X-Frame-Options", "DENY");
    });
    server.Get("/text", [](const httplib::Request&, httplib::Response& response) {
        std::string page;
        for (int i = 0; i < 400; ++i) page += "<p>Строка " + std::to_string(i) + " of the page</p>\n";
        response.set_header("Cache-Control", "no-cache");
        response.set_content(page, "text/html; charset=utf-8");
    });
    server.Get("/picture", [](const httplib::Request&, httplib::Response& response) {
        std::string bytes(3000, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
        response.set_content(bytes, "image/png");
    });
    server.Get("/stream", [](const httplib::Request&, auto& response) { SetStream(response); });
    // An answer made elsewhere and copied in streams as well.
    server.Get("/copied", [](const httplib::Request&, auto& response) {
        std::remove_reference_t<decltype(response)> made;
        SetStream(made);
        response = made;
    });
    server.Get("/throw", [](const httplib::Request&, httplib::Response&) -> void {
        throw std::runtime_error("broken\r\nhere");
    });
    server.Get("/empty", [](const httplib::Request&, httplib::Response&) {});
    server.Get("/moved", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/", 302); });
    server.Get("/echo.*", [](const httplib::Request& request, httplib::Response& response) {
        std::string text = request.method + " " + request.path + " " + request.version + " " + request.target + "\n";
        for (const auto& [name, value] : request.params) text += "param " + name + "=" + value + "\n";
        for (const auto& [name, value] : request.headers)
            if (name.starts_with("X-") || name == "REMOTE_ADDR") text += "header " + name + "=" + value + "\n";
        response.set_content(text, "text/plain");
    });
    server.Options(".*", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Allow", "GET, POST");
    });
    server.Post("/body", [](const httplib::Request& request, httplib::Response& response,
                            const httplib::ContentReader& reader) {
        std::string text;
        if (request.is_multipart_form_data()) {
            const bool read = reader(
                [&](const httplib::MultipartFormData& part) {
                    text += "part " + part.name + " " + part.filename + " " + part.content_type + "\n";
                    return true;
                },
                [&](const char* data, size_t length) {
                    text.append(data, length);
                    return true;
                });
            if (!read) return;
        } else if (!reader([&](const char* data, size_t length) {
                       text.append(data, length);
                       return true;
                   })) {
            return;
        }
        response.set_content("got " + text, "text/plain");
    });
}

std::string Deflated(const std::string& text) {
    uLongf size = compressBound(uLong(text.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
              uLong(text.size()), 6);
    out.resize(size);
    return out;
}

std::string WithBody(const std::string& head, const std::string& body) {
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Where two answers part, shown around that place; empty when they are alike.
std::string Difference(const std::string& a, const std::string& b) {
    if (a == b) return {};
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    const auto shown = [&](const std::string& text) {
        std::string out;
        for (char c : text.substr(at < 60 ? 0 : at - 60, 120))
            out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n\n") : std::string(1, c);
        return out;
    };
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", from byte " +
           std::to_string(at) + ":\n" + shown(a) + "\n---- against ----\n" + shown(b);
}

struct TWireCase {
    TWireCase(const char* name, std::string request) : Name(name), Requests{std::move(request)} {}
    TWireCase(const char* name, std::vector<std::string> requests) : Name(name), Requests(std::move(requests)) {}
    const char* Name;
    std::vector<std::string> Requests;
};

class WebWire : public testing::Test {
protected:
    static void SetUpTestSuite() {
        Library = new httplib::Server;
        Own = CreateWebHTTPServer(TWebLimits{}).release();
        AddRoutes(*Library);
        AddRoutes(*Own);
        LibraryPort = uint16_t(Library->bind_to_any_port("127.0.0.1"));
        OwnPort = uint16_t(Own->bind_to_any_port("127.0.0.1"));
        Threads.emplace_back([] { Library->listen_after_bind(); });
        Threads.emplace_back([] { Own->listen_after_bind(); });
        while (!Library->is_running() || !Own->is_running()) std::this_thread::sleep_for(1ms);
    }
    static void TearDownTestSuite() {
        Library->stop();
        Own->stop();
        for (auto& thread : Threads) thread.join();
        Threads.clear();
        delete Library;
        delete Own;
    }
    static inline httplib::Server* Library = nullptr;
    static inline TWebHTTPServer* Own = nullptr;
    static inline uint16_t LibraryPort = 0;
    static inline uint16_t OwnPort = 0;
    static inline std::vector<std::thread> Threads;
};

TEST_F(WebWire, AnswersAsTheLibrarysServer) {
    const std::string host = "Host: x\r\n";
    const auto get = [&](const std::string& target, const std::string& headers = {}) {
        return "GET " + target + " HTTP/1.1\r\n" + host + headers + "\r\n";
    };
    const std::string multipart =
        "--xx\r\nContent-Disposition: form-data; name=\"a\"; filename=\"f.txt\"\r\nContent-Type: text/plain\r\n\r\n"
        "first\r\n--xx\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\nsecond\r\n--xx--\r\n";
    const std::vector<TWireCase> cases = {
        {"page", get("/text")},
        {"page gzip", get("/text", "Accept-Encoding: gzip\r\n")},
        {"picture not compressed", get("/picture", "Accept-Encoding: gzip, deflate, br\r\n")},
        {"stream", get("/stream")},
        {"stream gzip", get("/stream", "Accept-Encoding: gzip\r\n")},
        {"copied stream", get("/copied", "Accept-Encoding: gzip\r\n")},
        {"head", "HEAD /text HTTP/1.1\r\n" + host + "\r\n"},
        {"head gzip", "HEAD /text HTTP/1.1\r\n" + host + "Accept-Encoding: gzip\r\n\r\n"},
        {"head stream", "HEAD /stream HTTP/1.1\r\n" + host + "\r\n"},
        {"exception", get("/throw")},
        {"empty", get("/empty")},
        {"redirect", get("/moved")},
        {"not found", get("/missing")},
        {"options", "OPTIONS /text HTTP/1.1\r\n" + host + "\r\n"},
        {"range", get("/text", "Range: bytes=0-9\r\n")},
        {"range suffix", get("/text", "Range: bytes=-5\r\n")},
        {"range open", get("/text", "Range: bytes=5-\r\n")},
        {"close", std::vector<std::string>{get("/empty", "Connection: close\r\n"), get("/moved")}},
        {"kept-alive pair", std::vector<std::string>{get("/text"), get("/picture")}},
        {"expect continue", WithBody("POST /body HTTP/1.1\r\n" + host + "Expect: 100-continue\r\n", "hello")},
        {"expect continue on GET", get("/empty", "Expect: 100-continue\r\n")},
        {"body", WithBody("POST /body HTTP/1.1\r\n" + host, "plain body")},
        {"empty body", WithBody("POST /body HTTP/1.1\r\n" + host, "")},
        {"no route for the body", WithBody("POST /elsewhere HTTP/1.1\r\n" + host, "x")},
        {"deflated body", WithBody("POST /body HTTP/1.1\r\n" + host + "Content-Encoding: deflate\r\n",
                                   Deflated("the body, deflated"))},
        {"broken deflated body", WithBody("POST /body HTTP/1.1\r\n" + host + "Content-Encoding: gzip\r\n", "nonsense")},
        {"multipart", WithBody("POST /body HTTP/1.1\r\n" + host + "Content-Type: multipart/form-data; boundary=xx\r\n",
                               multipart)},
        {"multipart without boundary",
         WithBody("POST /body HTTP/1.1\r\n" + host + "Content-Type: multipart/form-data\r\n", multipart)},
        {"multipart unfinished",
         WithBody("POST /body HTTP/1.1\r\n" + host + "Content-Type: multipart/form-data; boundary=xx\r\n",
                  multipart.substr(0, 60))},
        {"delete without length", "DELETE /body HTTP/1.1\r\n" + host + "\r\n"},
        {"put without route", WithBody("PUT /body HTTP/1.1\r\n" + host, "x")},
    };
    // Where the library's answers part from RFC 9110 (brotli's quality, ranges past the end, of
    // streams or malformed, unknown request codings) WebRangesAndCodingsTest holds the rules.
    for (const TWireCase& c : cases) {
        const std::string library = Exchange(LibraryPort, c.Requests);
        const std::string own = Exchange(OwnPort, c.Requests);
        ASSERT_FALSE(library.empty()) << c.Name;
        EXPECT_EQ(Difference(own, library), "") << c.Name;
    }
}

struct TRfcCase {
    const char* Name;
    std::vector<std::string> Requests;
    std::vector<std::string> Present;  // in the answers, in this order
    std::vector<std::string> Absent;
};

// Where the library's server read a head leniently or answered HTTP/1.0 as HTTP/1.1, the
// answers are those the RFCs ask for.
TEST_F(WebWire, AnswersAsTheRFCsSay) {
    const std::string host = "Host: x\r\n";
    const auto get = [&](const std::string& target, const std::string& headers = {}) {
        return "GET " + target + " HTTP/1.1\r\n" + host + headers + "\r\n";
    };
    const std::string closed = "Connection: close\r\n";
    const std::vector<TRfcCase> cases = {
        // A query may hold "?" (RFC 3986 section 3.4).
        {"question mark in the query", {get("/echo?a=1?b=2")}, {"200 OK", " /echo?a=1?b=2\n"}, {}},
        // Field values are kept as sent: empty ones too, and never percent-decoded.
        {"header without value",
         {get("/echo", "X-Empty:\r\nX-Spaces: \t \r\nX-Trail: v \t\r\n")},
         {"200 OK", "header X-Empty=\n", "header X-Spaces=\n", "header X-Trail=v\n"},
         {}},
        {"decoding",
         {get("/ec%68o/%u0444?a=%41+b&a=%41+b&c=%zz&=x&d&e=1=2", "X-Code: a%41b\r\n")},
         {"GET /echo/ф HTTP/1.1", "param a=A b\n", "param c=%zz\n", "header X-Code=a%41b\n"},
         {}},
        {"line end without CR",
         {"GET /echo HTTP/1.1\r\nX-Bare: 1\n" + host + "X-Kept: 2\r\n\r\n"},
         {"400 Bad Request", closed},
         {}},
        // Heads over the line limit end their connection.
        {"long request line",
         {get("/echo?x=" + std::string(9000, 'a')), get("/empty")},
         {"414 URI Too Long", closed},
         {"200 OK"}},
        {"long header line",
         {get("/echo", "X-Long: " + std::string(9000, 'b') + "\r\n"), get("/empty")},
         {"431 Request Header Fields Too Large", closed},
         {"200 OK"}},
        // HTTP/1.0: kept alive only when asked, and then told so; a streamed answer has no
        // chunks, which that version does not know, and ends with its connection.
        {"HTTP/1.0",
         {"GET /text HTTP/1.0\r\n\r\n"},
         {"200 OK", closed, "Content-Length: 14290\r\n"},
         {"Keep-Alive"}},
        {"HTTP/1.0 kept alive",
         {"GET /empty HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", get("/moved")},
         {"200 OK", "Connection: keep-alive\r\n", "Keep-Alive: timeout=5", "302 Found"},
         {closed}},
        {"HTTP/1.0 stream",
         {"GET /stream HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", get("/empty")},
         {"200 OK", closed, "\r\n\r\n" + std::string(1000, 'a') + std::string(4000, 'b'),
          std::string(13000, 'e')},
         {"Transfer-Encoding", "Content-Length", "\r\n0\r\n", "Keep-Alive"}},
        {"HTTP/1.0 stream compressed",
         {"GET /stream HTTP/1.0\r\nAccept-Encoding: gzip\r\n\r\n"},
         {"200 OK", closed, "Content-Encoding: gzip\r\n", "\r\n\r\n\x1f\x8b"},
         {"Transfer-Encoding"}},
        {"HTTP/1.1 stream", {get("/stream")}, {"Transfer-Encoding: chunked\r\n", "\r\n0\r\n\r\n"}, {closed}},
    };
    for (const TRfcCase& c : cases) {
        const std::string own = Exchange(OwnPort, c.Requests);
        size_t at = 0;
        for (const std::string& part : c.Present) {
            const size_t found = own.find(part, at);
            EXPECT_NE(found, std::string::npos) << c.Name << ": " << part.substr(0, 60) << "\n"
                                                << own.substr(0, 600);
            if (found != std::string::npos) at = found + part.size();
        }
        for (const std::string& part : c.Absent)
            EXPECT_EQ(own.find(part), std::string::npos) << c.Name << ": " << part << "\n"
                                                         << own.substr(0, 600);
    }
}

// A port another server listens on is refused, not shared.
TEST_F(WebWire, APortInUseIsRefused) {
    auto second = CreateWebHTTPServer(TWebLimits{});
    EXPECT_FALSE(second->bind_to_port("127.0.0.1", OwnPort));
    EXPECT_EQ(errno, EADDRINUSE);
}

}  // namespace
}  // namespace varno::test
