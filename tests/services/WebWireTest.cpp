// The wire answers as RFC 9110 and 9112 say: status lines, headers, fixed and chunked bodies,
// compression, ranges, HEAD, keep-alive and HTTP/1.0, on handlers chosen by path. Raw sockets on
// loopback.
#include <gtest/gtest.h>

#include <malloc.h>
#include <zlib.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "services/WebCodingsUnit.h"
#include "services/WebWireUnit.h"
#include "tests/services/WireServer.h"
#include "tests/support/WebPeer.h"

namespace varno::test {
namespace {

// Five blocks of growing size.
TWebProducer Blocks() {
    return [sent = 0](std::string& block, bool& last) mutable {
        block.assign(size_t(1000 + 3000 * sent), char('a' + sent));
        last = ++sent == 5;
        return true;
    };
}

std::string Page() {
    std::string page;
    for (int i = 0; i < 400; ++i) page += "<p>Строка " + std::to_string(i) + " of the page</p>\n";
    return page;
}

std::map<std::string, TWireServer::THandler> Routes() {
    return {
        {"/text",
         [](TWebRequest&, TWebAnswer& answer) {
             answer.SetHeader("Cache-Control", "no-cache");
             answer.SetContent(Page(), "text/html; charset=utf-8");
         }},
        {"/picture",
         [](TWebRequest&, TWebAnswer& answer) {
             std::string bytes(3000, '\0');
             for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
             answer.SetContent(bytes, "image/png");
         }},
        {"/stream", [](TWebRequest&, TWebAnswer& answer) { answer.SetStream("text/plain", Blocks()); }},
        {"/throw", [](TWebRequest&, TWebAnswer&) { throw std::runtime_error("broken\r\nhere"); }},
        {"/empty", [](TWebRequest&, TWebAnswer&) {}},
        {"/moved", [](TWebRequest&, TWebAnswer& answer) { answer.SetRedirect("/", 302); }},
        {"/echo*",
         [](TWebRequest& request, TWebAnswer& answer) {
             std::string text = request.Method + " " + request.Path + " HTTP/1." + std::to_string(request.Version % 10) +
                                " " + request.Target + "\n";
             for (const auto& [name, value] : request.Params) text += "param " + name + "=" + value + "\n";
             for (const auto& [name, value] : request.Headers)
                 if (name.starts_with("X-") || name == "REMOTE_ADDR") text += "header " + name + "=" + value + "\n";
             answer.SetContent(text, "text/plain");
         }},
        {"/body",
         [](TWebRequest& request, TWebAnswer& answer) {
             if (request.Method == "OPTIONS") answer.SetHeader("Allow", "GET, POST");
             else answer.SetContent("got " + request.Body, "text/plain");
         }},
    };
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

struct TRfcCase {
    const char* Name;
    std::vector<std::string> Requests;
    std::vector<std::string> Present;  // in the answers, in this order
    std::vector<std::string> Absent;
};

class WebWire : public testing::Test {
protected:
    static void SetUpTestSuite() { Server = new TWireServer(Routes()); }
    static void TearDownTestSuite() {
        delete Server;
        Server = nullptr;
    }
    static void Check(const std::vector<TRfcCase>& cases) {
        for (const TRfcCase& c : cases) {
            const std::string own = Exchange(Server->Port(), c.Requests);
            size_t at = 0;
            for (const std::string& part : c.Present) {
                const size_t found = own.find(part, at);
                EXPECT_NE(found, std::string::npos) << c.Name << ": " << part.substr(0, 60) << "\n" << own.substr(0, 600);
                if (found != std::string::npos) at = found + part.size();
            }
            for (const std::string& part : c.Absent)
                EXPECT_EQ(own.find(part), std::string::npos) << c.Name << ": " << part << "\n" << own.substr(0, 600);
        }
    }
    static inline TWireServer* Server = nullptr;
};

const std::string CHost = "Host: x\r\n";
const std::string CClosed = "Connection: close\r\n";

std::string Get(const std::string& target, const std::string& headers = {}) {
    return "GET " + target + " HTTP/1.1\r\n" + CHost + headers + "\r\n";
}

// The everyday answers: their status lines, framing, codings and ranges.
TEST_F(WebWire, AnswersWhatHandlersMake) {
    const std::string page = Page();
    const std::string length = "Content-Length: " + std::to_string(page.size()) + "\r\n";
    const std::string multipart =
        "--xx\r\nContent-Disposition: form-data; name=\"a\"; filename=\"f.txt\"\r\nContent-Type: text/plain\r\n\r\n"
        "first\r\n--xx--\r\n";
    Check({
        {"page", {Get("/text")}, {"HTTP/1.1 200 OK\r\n", "Keep-Alive: timeout=5, max=1000\r\n", length, "\r\n" + page}, {CClosed}},
        {"page gzip", {Get("/text", "Accept-Encoding: gzip\r\n")}, {"200 OK", "Content-Encoding: gzip\r\n", "\r\n\r\n\x1f\x8b"}, {}},
        {"picture not compressed", {Get("/picture", "Accept-Encoding: gzip, deflate, br\r\n")}, {"200 OK", "Content-Length: 3000\r\n"}, {"Content-Encoding"}},
        {"stream", {Get("/stream")}, {"Transfer-Encoding: chunked\r\n", "\r\n3e8\r\n" + std::string(1000, 'a'), "\r\n0\r\n\r\n"}, {"Content-Length", CClosed}},
        {"stream gzip", {Get("/stream", "Accept-Encoding: gzip\r\n")}, {"Content-Encoding: gzip\r\n", "\r\n0\r\n\r\n"}, {}},
        {"head", {"HEAD /text HTTP/1.1\r\n" + CHost + "\r\n", Get("/empty")}, {"200 OK", length, "\r\nHTTP/1.1 200 OK"}, {"<p>"}},
        {"empty", {Get("/empty")}, {"200 OK", "Content-Length: 0\r\n\r\n"}, {"Content-Type"}},
        {"redirect", {Get("/moved")}, {"HTTP/1.1 302 Found\r\n", "Location: /\r\n"}, {}},
        {"not found", {Get("/missing")}, {"HTTP/1.1 404 Not Found\r\n"}, {}},
        {"options", {"OPTIONS /body HTTP/1.1\r\n" + CHost + "\r\n"}, {"200 OK", "Allow: GET, POST\r\n"}, {}},
        {"range", {Get("/text", "Range: bytes=0-9\r\n")}, {"HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 0-9/"}, {}},
        {"close", {Get("/empty", CClosed), Get("/moved")}, {"200 OK", CClosed}, {"302"}},
        {"kept-alive pair", {Get("/text"), Get("/picture")}, {"200 OK", "200 OK", "image/png"}, {CClosed}},
        {"expect continue",
         {WithBody("POST /body HTTP/1.1\r\n" + CHost + "Expect: 100-continue\r\n", "hello")},
         {"HTTP/1.1 100 Continue\r\n\r\n", "200 OK", "got hello"}, {}},
        {"body", {WithBody("POST /body HTTP/1.1\r\n" + CHost, "plain body")}, {"200 OK", "got plain body"}, {}},
        {"empty body", {WithBody("POST /body HTTP/1.1\r\n" + CHost, "")}, {"200 OK", "got "}, {}},
        {"deflated body",
         {WithBody("POST /body HTTP/1.1\r\n" + CHost + "Content-Encoding: deflate\r\n", Deflated("the body, deflated"))},
         {"200 OK", "got the body, deflated"}, {}},
        {"broken deflated body",
         {WithBody("POST /body HTTP/1.1\r\n" + CHost + "Content-Encoding: gzip\r\n", "nonsense")},
         {"HTTP/1.1 400 Bad Request\r\n", CClosed}, {"got"}},
        // A multipart body is handed on as it came, to be read as text.
        {"multipart",
         {WithBody("POST /body HTTP/1.1\r\n" + CHost + "Content-Type: multipart/form-data; boundary=xx\r\n", multipart)},
         {"200 OK", "got " + multipart}, {}},
        {"delete without length", {"DELETE /body HTTP/1.1\r\n" + CHost + "\r\n"}, {"200 OK", "got "}, {}},
    });
}

// A handler's failure is a bare 500: its text never reaches the client.
TEST_F(WebWire, AFailureTellsTheClientNothingOfIt) {
    Check({{"exception", {Get("/throw"), Get("/empty")}, {"HTTP/1.1 500 Internal Server Error\r\n", "Content-Length: 0\r\n", "200 OK"},
            {"broken", "here", "EXCEPTION"}}});
}

// Where a lenient reader of heads would answer otherwise, the answers are those the RFCs ask for.
TEST_F(WebWire, AnswersAsTheRFCsSay) {
    Check({
        // A query may hold "?" (RFC 3986 section 3.4).
        {"question mark in the query", {Get("/echo?a=1?b=2")}, {"200 OK", " /echo?a=1?b=2\n"}, {}},
        // Field values are kept as sent: empty ones too, and never percent-decoded.
        {"header without value",
         {Get("/echo", "X-Empty:\r\nX-Spaces: \t \r\nX-Trail: v \t\r\n")},
         {"200 OK", "header X-Empty=\n", "header X-Spaces=\n", "header X-Trail=v\n"},
         {}},
        {"decoding",
         {Get("/ec%68o/%u0444?a=%41+b&a=%41+b&c=%zz&=x&d&e=1=2", "X-Code: a%41b\r\n")},
         {"GET /echo/ф HTTP/1.1", "param a=A b\n", "param c=%zz\n", "header X-Code=a%41b\n"},
         {}},
        // No pseudo-header stands for the peer's address.
        {"no pseudo-headers", {Get("/echo", "X-A: 1\r\n")}, {"header X-A=1\n"}, {"REMOTE_ADDR"}},
        {"line end without CR",
         {"GET /echo HTTP/1.1\r\nX-Bare: 1\n" + CHost + "X-Kept: 2\r\n\r\n"},
         {"400 Bad Request", CClosed},
         {}},
        // Heads over the line limit end their connection.
        {"long request line", {Get("/echo?x=" + std::string(9000, 'a')), Get("/empty")}, {"414 URI Too Long", CClosed}, {"200 OK"}},
        {"long header line",
         {Get("/echo", "X-Long: " + std::string(9000, 'b') + "\r\n"), Get("/empty")},
         {"431 Request Header Fields Too Large", CClosed},
         {"200 OK"}},
        // HTTP/1.0: kept alive only when asked, and then told so; a streamed answer has no
        // chunks, which that version does not know, and ends with its connection.
        {"HTTP/1.0", {"GET /text HTTP/1.0\r\n\r\n"}, {"200 OK", CClosed, "Content-Length: 14290\r\n"}, {"Keep-Alive"}},
        {"HTTP/1.0 kept alive",
         {"GET /empty HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", Get("/moved")},
         {"200 OK", "Connection: keep-alive\r\n", "Keep-Alive: timeout=5", "302 Found"},
         {CClosed}},
        {"HTTP/1.0 stream",
         {"GET /stream HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", Get("/empty")},
         {"200 OK", CClosed, "\r\n" + std::string(1000, 'a') + std::string(4000, 'b'), std::string(13000, 'e')},
         {"Transfer-Encoding", "Content-Length", "\r\n0\r\n", "Keep-Alive"}},
        {"HTTP/1.0 stream compressed",
         {"GET /stream HTTP/1.0\r\nAccept-Encoding: gzip\r\n\r\n"},
         {"200 OK", "Content-Encoding: gzip\r\n", CClosed, "\r\n\x1f\x8b"},
         {"Transfer-Encoding"}},
        {"HTTP/1.1 stream", {Get("/stream")}, {"Transfer-Encoding: chunked\r\n", "\r\n0\r\n\r\n"}, {CClosed}},
        // A minor version past 1.1 is read as 1.1 (RFC 9112 2.3).
        {"HTTP/1.2", {"GET /echo HTTP/1.2\r\n" + CHost + "\r\n", Get("/empty")}, {"HTTP/1.1 200 OK", "GET /echo HTTP/1.1", "200 OK"}, {CClosed}},
        {"HTTP/1.9 without Host", {"GET /echo HTTP/1.9\r\n\r\n"}, {"HTTP/1.1 400 Bad Request"}, {}},
        {"HTTP/2.0", {"GET /echo HTTP/2.0\r\n" + CHost + "\r\n"}, {"HTTP/1.1 505 HTTP Version Not Supported"}, {}},
        // A Host value is a name or an address and a port (RFC 9112 3.2).
        {"Host with a blank", {"GET /echo HTTP/1.1\r\nHost: a b\r\n\r\n"}, {"HTTP/1.1 400 Bad Request", CClosed}, {"200"}},
        {"Host with a slash", {"GET /echo HTTP/1.1\r\nHost: a/b\r\n\r\n"}, {"HTTP/1.1 400 Bad Request"}, {"200"}},
        {"Host with a bad port", {"GET /echo HTTP/1.1\r\nHost: a:8x\r\n\r\n"}, {"HTTP/1.1 400 Bad Request"}, {"200"}},
        {"Host that is fine",
         {"GET /echo HTTP/1.1\r\nHost: my-host.example:8077\r\n\r\n", "GET /echo HTTP/1.1\r\nHost: [::1]:80\r\n\r\n",
          "GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "GET /echo HTTP/1.1\r\nHost:\r\n\r\n"},
         {"200 OK", "200 OK", "200 OK", "200 OK"},
         {"400"}},
    });
}

// A port another server listens on is refused, not shared.
TEST_F(WebWire, APortInUseIsRefused) {
    TWebHTTPServer second(TWebLimits{}, {});
    EXPECT_FALSE(second.Bind("127.0.0.1", Server->Port()));
    EXPECT_EQ(errno, EADDRINUSE);
}


// Silent peers held above the cap, opened again as they are dropped, beside peers whose every
// request is refused and closed: connections given up to newcomers and connections closing after
// their answer are each ended once, on their own turn, and the server lives on.
TEST(WebWireLoad, EvictionBesideClosingAnswersKeepsTheServerUp) {
    using namespace std::chrono_literals;
    const TWebLimits limits{.MaxConnections = 8, .MaxConnectionsPerPeer = 64, .Workers = 4};
    TWireServer server({{"/",
                         [](TWebRequest&, TWebAnswer& answer) {
                             answer.Status = 401;
                             answer.SetHeader("Connection", "close");
                             answer.SetContent("login", "text/plain");
                         }}},
                       limits);
    const uint16_t port = server.Port();
    const auto open = [port] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        return fd;
    };
    std::atomic<bool> stop{false};
    std::atomic<size_t> refused{0};
    std::atomic<size_t> reopened{0};
    std::thread silent([&] {
        std::vector<pollfd> held;
        for (int i = 0; i < 16; ++i) held.push_back({open(), POLLIN, 0});
        while (!stop) {
            if (::poll(held.data(), held.size(), 20) <= 0) continue;
            for (pollfd& p : held) {
                if (!p.revents) continue;
                char byte[256];
                if (::recv(p.fd, byte, sizeof byte, MSG_DONTWAIT) > 0) continue;
                ::close(p.fd);
                p = {open(), POLLIN, 0};
                ++reopened;
            }
        }
        for (pollfd& p : held) ::close(p.fd);
    });
    std::vector<std::thread> askers;
    for (int i = 0; i < 4; ++i)
        askers.emplace_back([&] {
            while (!stop) {
                TPeer peer(port);
                if (!peer.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n")) continue;
                if (StatusOf(peer.Answer(2s)) == "401") ++refused;
            }
        });
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end && server.Server().Running()) std::this_thread::sleep_for(50ms);
    stop = true;
    for (std::thread& asker : askers) asker.join();
    silent.join();
    EXPECT_GT(refused.load(), 100u);
    EXPECT_GT(reopened.load(), 100u);
    TPeer probe(port);
    ASSERT_TRUE(probe.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(StatusOf(probe.Answer(5s)), "401");
}


// One address and one account each hold a share of the connections: past it a newcomer of that
// address, or a request of that account, is refused and closed while others are admitted.
TEST(WebWireShares, APeerOrAnAccountPastItsShareIsRefusedAlone) {
    using namespace std::chrono_literals;
    const TWebLimits limits{.MaxConnections = 16, .MaxConnectionsPerPeer = 2, .MaxConnectionsPerAccount = 2};
    TWebHandlers handlers;
    // A body's gate names its account; a GET's answer does.
    handlers.Gate = [](TWebRequest& head, TWebAnswer&, std::string& account) {
        account = head.Header("X-Account");
        return true;
    };
    TWireServer server({{"/",
                         [](TWebRequest& request, TWebAnswer& answer) {
                             answer.Account = request.Header("X-Account");
                             answer.SetContent("hello", "text/plain");
                         }}},
                       limits, handlers);
    const auto ask = [&](TPeer& peer, const std::string& account, bool post) {
        const std::string field = "X-Account: " + account + "\r\n";
        peer.Send(post ? "POST / HTTP/1.1\r\nHost: x\r\n" + field + "Content-Length: 2\r\n\r\n{}"
                       : "GET / HTTP/1.1\r\nHost: x\r\n" + field + "\r\n");
        return StatusOf(peer.Answer(3s));
    };
    // The address: two held, the third refused at once, another address admitted.
    TPeer first(server.Port(), 0, "127.0.0.2"), second(server.Port(), 0, "127.0.0.2");
    EXPECT_EQ(ask(first, "", false), "200");
    EXPECT_EQ(ask(second, "", false), "200");
    TPeer third(server.Port(), 0, "127.0.0.2");
    const std::string refusal = third.Answer(3s);
    EXPECT_EQ(StatusOf(refusal), "503");
    EXPECT_NE(refusal.find("Retry-After: "), std::string::npos);
    EXPECT_TRUE(third.ClosedWithin(3s));
    TPeer other(server.Port(), 0, "127.0.0.3");
    EXPECT_EQ(ask(other, "", false), "200");
    // The account, learnt from an answer and from a gate, on addresses of their own.
    for (const bool post : {false, true}) {
        const std::string account = post ? "bob" : "alice";
        std::vector<std::unique_ptr<TPeer>> held;
        for (int i = 0; i < 2; ++i) {
            held.push_back(std::make_unique<TPeer>(server.Port(), 0, ("127.0.1." + std::to_string(i + 10 * post)).c_str()));
            EXPECT_EQ(ask(*held.back(), account, post), "200") << account;
        }
        TPeer past(server.Port(), 0, post ? "127.0.1.30" : "127.0.1.31");
        EXPECT_EQ(ask(past, account, post), "503") << account;
        EXPECT_TRUE(past.ClosedWithin(3s)) << account;
        // The held connections go on being answered, and another account is admitted.
        EXPECT_EQ(ask(*held.front(), account, post), "200") << account;
        TPeer another(server.Port(), 0, post ? "127.0.1.32" : "127.0.1.33");
        EXPECT_EQ(ask(another, account + "2", post), "200") << account;
    }
}


// A handler that finds a request heavy has it answered again among its account's heavy work, the
// answer's blocks made there too: past the account's running places a request waits, past its
// waiting places it is refused, and quick requests are answered meanwhile.
TEST(WebWireHeavy, AnAccountsHeavyWorkKeepsToItsPlaces) {
    using namespace std::chrono_literals;
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int running = 0;
    const auto wait = [&](const std::function<bool()>& done) {
        std::unique_lock held(lock);
        return changed.wait_for(held, 5s, done);
    };
    TWireServer server({{"/heavy",
                         [&](TWebRequest& request, TWebAnswer& answer) {
                             std::unique_lock held(lock);
                             if (!request.Heavy) {
                                 answer.Later = true;
                                 answer.Heavy = "alice";
                                 return;
                             }
                             ++running;
                             changed.notify_all();
                             changed.wait(held, [&] { return open; });
                             answer.SetStream("text/plain", [sent = 0](std::string& block, bool& last) mutable {
                                 block = "block" + std::to_string(sent);
                                 last = ++sent == 3;
                                 return true;
                             });
                         }},
                        {"/quick", [](TWebRequest&, TWebAnswer& answer) { answer.SetContent("quick", "text/plain"); }}},
                       TWebLimits{.Workers = 4, .HeavyRunningPerAccount = 1, .HeavyWaitingPerAccount = 1});
    const std::string heavy = "GET /heavy HTTP/1.1\r\nHost: x\r\n\r\n";
    TPeer first(server.Port());
    ASSERT_TRUE(first.Send(heavy));
    ASSERT_TRUE(wait([&] { return running == 1; }));
    // Two more: one waits, the other is refused at once, whichever comes first.
    std::vector<std::unique_ptr<TPeer>> more;
    std::vector<std::string> answers;
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) {
        more.push_back(std::make_unique<TPeer>(server.Port()));
        ASSERT_TRUE(more.back()->Send(heavy));
        readers.emplace_back([&, peer = more.back().get()] {
            const std::string answer = peer->Answer(20s);
            std::lock_guard held(lock);
            answers.push_back(answer);
            changed.notify_all();
        });
    }
    ASSERT_TRUE(wait([&] { return answers.size() == 1; }));
    EXPECT_EQ(StatusOf(answers.front()), "503");
    EXPECT_NE(answers.front().find("Retry-After: "), std::string::npos);
    TPeer quick(server.Port());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(quick.Send("GET /quick HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(StatusOf(quick.Answer(5s)), "200");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    {
        std::lock_guard held(lock);
        EXPECT_EQ(running, 1);
        open = true;
        changed.notify_all();
    }
    const std::string answer = first.Answer(5s);
    EXPECT_EQ(StatusOf(answer), "200");
    EXPECT_EQ(ChunkedBody(answer), "block0block1block2");
    for (std::thread& reader : readers) reader.join();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(StatusOf(answers.back()), "200");
    EXPECT_EQ(ChunkedBody(answers.back()), "block0block1block2");
    std::lock_guard held(lock);
    EXPECT_EQ(running, 2);
}


// A stop cuts a stream whose reader takes nothing at once, rather than after the stall a whole
// answer under way is given: its producer stops with the server, so it could only end short.
TEST(WebWireStop, AStreamWhoseReaderTakesNothingHoldsNoStop) {
    using namespace std::chrono_literals;
    std::mutex lock;
    std::condition_variable changed;
    int made = 0;
    // A block larger than what the kernel holds for both sockets: its write waits for the reader.
    TWireServer server({{"/stream",
                         [&](TWebRequest&, TWebAnswer& answer) {
                             answer.SetStream("text/plain", [&](std::string& block, bool& last) {
                                 block.assign(size_t(32) << 20, 'x');
                                 last = false;
                                 std::lock_guard held(lock);
                                 ++made;
                                 changed.notify_all();
                                 return true;
                             });
                         }}},
                       TWebLimits{.AnswerStall = std::chrono::milliseconds(60000)});
    TPeer reader(server.Port(), 4096);
    ASSERT_TRUE(reader.Send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n"));
    {
        std::unique_lock held(lock);
        ASSERT_TRUE(changed.wait_for(held, 10s, [&] { return made == 1; }));
    }
    const auto start = std::chrono::steady_clock::now();
    server.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// What a streamed answer's compressor holds stays small however long its reader takes: many slow
// readers of compressed exports hold little memory each.
TEST(WebWireMemory, AStreamsCompressorHoldsLittle) {
    std::string text;
    for (int i = 0; text.size() < 64 * 1024; ++i) text += "2024-01-01 09:00:" + std::to_string(i % 60) + ";" + std::to_string(i * 7919 % 100003) + ";ok\n";
    for (const TWebEncoding encoding : {TWebEncoding::Gzip, TWebEncoding::Brotli}) {
        const auto held = [] {
            const struct mallinfo2 info = mallinfo2();
            return info.uordblks + info.hblkhd;
        };
        const size_t before = held();
        std::vector<std::unique_ptr<TWebCompressor>> streams;
        for (int i = 0; i < 16; ++i) {
            streams.push_back(MakeWebCompressor(encoding));
            for (size_t at = 0; at < text.size(); at += 16 * 1024)
                ASSERT_TRUE(streams.back()->Compress(text.data() + at, 16 * 1024, false,
                                                     [](const char*, size_t) {}));
        }
        EXPECT_LT((held() - before) / streams.size(), size_t(3) << 20) << WebEncodingName(encoding);
    }
}

}  // namespace
}  // namespace varno::test
