// What the web server's connections can make it hold: idle and slow peers, heads and bodies over
// the limits, more connections than the cap, and answers that stream. Raw sockets on loopback;
// the POSTed JSON requests need no main thread, so most cases use them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/ThreadUnit.h"
#include "model/UsersUnit.h"
#include "services/TCPServerUnit.h"
#include "services/WebServerUnit.h"
#include "services/WebWireUnit.h"
#include "tests/services/WireServer.h"
#include "tests/support/WebPeer.h"
#include "tests/services/ServicesTestSupport.h"

namespace varno::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* CPing = "{\"request\":\"PING\"}";
constexpr const char* CPingAnswer = "{\"success\":true,\"data\":{\"kivVersion\":\"6.4.1.\"}}";

std::string Post(const std::string& body, const std::string& extraHeaders = {}) {
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

std::string Chunked(const std::string& body, size_t chunk) {
    std::string text;
    char size[32];
    for (size_t at = 0; at < body.size(); at += chunk) {
        const std::string part = body.substr(at, chunk);
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        text += size + part + "\r\n";
    }
    return text + "0\r\n\r\n";
}

// The whole of a refusal the front sends before it closes: no body, and for 503 when to retry.
std::string Refusal(const std::string& status) {
    static const std::map<std::string, std::string> CReasons{
        {"400", "Bad Request"},       {"408", "Request Timeout"},   {"411", "Length Required"},
        {"413", "Payload Too Large"}, {"414", "URI Too Long"},      {"431", "Request Header Fields Too Large"},
        {"503", "Service Unavailable"}};
    return "HTTP/1.1 " + status + " " + CReasons.at(status) + "\r\nConnection: close\r\n" +
           (status == "503" ? "Retry-After: 1\r\n" : "") + "Content-Length: 0\r\n\r\n";
}

class WebConnections : public testing::Test {
protected:
    void SetUp() override {
        // A main thread of its own answers the server's hand-overs (the login check), while the
        // test's thread plays the peers.
        std::promise<void> ready;
        FMain = std::thread([this, &ready] {
            TThread::SetMainThread();
            ready.set_value();
            while (!FStop)
                if (FHoldMain) {
                    FHolding = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                } else {
                    FHolding = false;
                    TThread::CheckSynchronize(5);
                }
        });
        ready.get_future().wait();
        GTCPServer = std::make_unique<TTCPServer>(0, "127.0.0.1");
        FServer = std::make_unique<TWebServer>("127.0.0.1");
        FServer->DefaultPort = FreePort();
        FServer->ShouldBeActive = true;
    }
    void TearDown() override {
        FHoldMain = false;
        FServer->StopListening();
        FServer.reset();
        GTCPServer.reset();
        FStop = true;
        FMain.join();
        TThread::SetMainThread();
    }
    void Listen(const TWebLimits& limits) {
        FServer->SetConnectionLimits(limits);
        FServer->Activate();
        ASSERT_TRUE(FServer->Active());
    }
    uint16_t Port() const { return FServer->DefaultPort; }

    std::unique_ptr<TWebServer> FServer;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FHoldMain{false};  // the main thread serves nothing while set
    std::atomic<bool> FHolding{false};   // ... and has stopped serving
    // Until the main thread has seen the hold, a hand-over posted now could still be served.
    void HoldMain() {
        FHoldMain = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!FHolding && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(FHolding);
    }
    std::thread FMain;
};

// Silent peers, peers that dribble a request line and kept-alive peers outnumber the pool
// threads many times over, and a fresh request is still answered at once.
TEST_F(WebConnections, AFreshRequestIsAnsweredWhileIdleAndSlowPeersHoldConnections) {
    // One address plays every peer.
    Listen(TWebLimits{.MaxConnectionsPerPeer = 512, .Workers = 4});
    std::vector<std::unique_ptr<TPeer>> idle, slow, kept;
    for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<TPeer>(Port()));
    for (int i = 0; i < 20; ++i) {
        slow.push_back(std::make_unique<TPeer>(Port()));
        ASSERT_TRUE(slow.back()->Send("G"));
    }
    for (int i = 0; i < 8; ++i) {
        kept.push_back(std::make_unique<TPeer>(Port()));
        ASSERT_TRUE(kept.back()->Send(Post(CPing)));
        EXPECT_EQ(StatusOf(kept.back()->Answer()), "200");
    }
    std::atomic<bool> stop{false};
    std::thread dribble([&] {
        for (int tick = 0; tick < 100 && !stop; ++tick) {
            for (auto& peer : slow) peer->Send("E");
            std::this_thread::sleep_for(50ms);
        }
    });
    for (int round = 0; round < 3; ++round) {
        TPeer fresh(Port());
        ASSERT_TRUE(fresh.Send(Post(CPing)));
        const std::string answer = fresh.Answer(3s);
        EXPECT_EQ(StatusOf(answer), "200");
        EXPECT_NE(answer.find(CPingAnswer), std::string::npos);
    }
    stop = true;
    dribble.join();
}

struct TTimeoutCase {
    const char* Name;
    const char* Sent;
    const char* Status;  // what the server says before it closes; empty: nothing
};

class WebIdleTimeouts : public WebConnections, public testing::WithParamInterface<TTimeoutCase> {};

TEST_P(WebIdleTimeouts, CloseTheConnection) {
    Listen(TWebLimits{.KeepAlive = 200ms, .HeadTimeout = 300ms});
    TPeer peer(Port());
    ASSERT_TRUE(peer.Send(GetParam().Sent));
    EXPECT_TRUE(peer.ClosedWithin(5s));
    const std::string answer = peer.ReadUntil([](const std::string&) { return true; });
    EXPECT_EQ(StatusOf(answer), GetParam().Status);
    if (*GetParam().Status) {
        EXPECT_EQ(answer, Refusal(GetParam().Status));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, WebIdleTimeouts,
                         testing::Values(TTimeoutCase{"Silent", "", ""},
                                         TTimeoutCase{"HalfARequestLine", "GET / HT", "408"},
                                         TTimeoutCase{"HeadWithoutItsBlankLine", "GET / HTTP/1.1\r\nHost: x\r\n", "408"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A kept-alive connection idle past its time is closed too, after its answer.
TEST_F(WebConnections, AKeptAliveConnectionIsClosedWhenIdle) {
    Listen(TWebLimits{.KeepAlive = 200ms});
    TPeer peer(Port());
    ASSERT_TRUE(peer.Send(Post(CPing)));
    EXPECT_EQ(StatusOf(peer.Answer()), "200");
    EXPECT_TRUE(peer.ClosedWithin(5s));
}

struct TRefusalCase {
    const char* Name;
    std::string Request;
    const char* Status;
};

void PrintTo(const TRefusalCase& c, std::ostream* out) { *out << c.Name; }

std::string ManyHeaderLines(int count, size_t length = 20) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += "X-Line-" + std::to_string(i) + ": " + std::string(length, 'a') + "\r\n";
    return lines;
}

const std::string CBigBody(100 * 1024, '{');

class WebRefusals : public WebConnections, public testing::WithParamInterface<TRefusalCase> {};

// Heads and bodies past the limits are refused with their status, and the connection closes,
// without the server reading the rest.
TEST_P(WebRefusals, AnswerWithTheirStatus) {
    Listen(TWebLimits{.MaxHeadBytes = 8 * 1024, .MaxHeaderLines = 20, .MaxBodyBytes = 64 * 1024});
    TPeer peer(Port());
    ASSERT_TRUE(peer.Send(GetParam().Request));
    const std::string answer = peer.Answer();
    EXPECT_EQ(StatusOf(answer), GetParam().Status) << answer.substr(0, 200);
    if (std::string(GetParam().Status) == "200") {
        EXPECT_NE(answer.find(CPingAnswer), std::string::npos);
    } else {
        EXPECT_EQ(answer, Refusal(GetParam().Status));
        EXPECT_TRUE(peer.ClosedWithin(5s));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WebRefusals,
    testing::Values(
        TRefusalCase{"HeaderLinesWithinTheLimit", Post(CPing, ManyHeaderLines(18)), "200"},
        TRefusalCase{"TooManyHeaderLines", Post(CPing, ManyHeaderLines(21)), "431"},
        TRefusalCase{"TooManyHeaderBytes", Post(CPing, ManyHeaderLines(10, 1000)), "431"},
        // A field line over the line limit is a header too large (RFC 6585), a request line a URI.
        TRefusalCase{"EndlessHeaderLine", "GET / HTTP/1.1\r\nX-Long: " + std::string(200 * 1024, 'a'), "431"},
        TRefusalCase{"EndlessRequestLine", "GET /?x=" + std::string(200 * 1024, 'a'), "414"},
        // A body's length is known before any of it is read: chunked bodies and bodies without
        // their length are refused unread.
        TRefusalCase{"ChunkedBodyWithinTheLimit",
                     "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(CPing, 5),
                     "411"},
        TRefusalCase{
            "ChunkedBodyOverTheLimit",
            "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(CBigBody, 4096),
            "411"},
        TRefusalCase{"ChunkedBodyWithALength",
                     "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n" +
                         Chunked(CPing, 5),
                     "411"},
        TRefusalCase{"DeclaredLengthOverTheLimit", Post(CBigBody), "413"},
        TRefusalCase{"BodyWithoutLengthOverTheLimit", "POST / HTTP/1.1\r\nHost: x\r\n\r\n" + CBigBody, "411"},
        TRefusalCase{"BodyWithoutLength", std::string("POST / HTTP/1.1\r\nHost: x\r\n\r\n") + CPing, "411"},
        TRefusalCase{"LengthThatIsNoNumber",
                     std::string("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1e3\r\n\r\n") + CPing, "400"},
        TRefusalCase{
            "TwoLengthsThatDiffer",
            std::string("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 18\r\nContent-Length: 19\r\n\r\n") +
                CPing,
            "400"},
        TRefusalCase{
            "EndlessChunkSizeLine",
            "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(200 * 1024, '0'),
            "411"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The statuses of the whole answers at the start of Text, in order, interim ones included; an
// answer is framed by its Content-Length.
std::vector<std::string> Statuses(const std::string& text) {
    std::vector<std::string> statuses;
    for (size_t at = 0; at < text.size();) {
        const size_t head = text.find("\r\n\r\n", at);
        if (head == std::string::npos) break;
        const size_t length = text.find("\r\nContent-Length: ", at);
        size_t end = head + 4;
        if (!text.compare(at + 9, 3, "100")) {
        } else if (length < head) {
            end += std::stoul(text.substr(length + 18));
            if (end > text.size()) break;
        } else {
            break;
        }
        statuses.push_back(text.substr(at + 9, 3));
        at = end;
    }
    return statuses;
}

struct TFramingCase {
    const char* Name;
    std::string Request;
    std::vector<std::string> Statuses;
    bool Closes;  // the connection closes after the last answer, which says so
};

void PrintTo(const TFramingCase& c, std::ostream* out) {
    *out << c.Name;
}

std::string PostWith(const std::string& lines, const std::string& version = "HTTP/1.1") {
    return "POST / " + version + "\r\n" + lines + "\r\n" + CPing;
}
const std::string CLength = "Content-Length: " + std::to_string(std::string(CPing).size()) + "\r\n";

class WebFraming : public WebConnections, public testing::WithParamInterface<TFramingCase> {};

// Request framing as RFC 9112 reads it: what a proxy in front could read otherwise is refused
// and its connection closed; what the RFC lets a server accept is answered.
TEST_P(WebFraming, AnswersAsTheRFCsSay) {
    Listen(TWebLimits{});
    const TFramingCase& c = GetParam();
    TPeer peer(Port());
    ASSERT_TRUE(peer.Send(c.Request));
    const std::string text =
        peer.ReadUntil([&](const std::string& t) { return Statuses(t).size() >= c.Statuses.size(); }, 10s);
    EXPECT_EQ(Statuses(text), c.Statuses) << text;
    const size_t last = text.rfind("HTTP/1.1 ");
    const std::string lastHead = text.substr(last, text.find("\r\n\r\n", last) - last);
    if (c.Closes) {
        EXPECT_NE(lastHead.find("\r\nConnection: close"), std::string::npos) << lastHead;
        EXPECT_TRUE(peer.ClosedWithin(5s));
        return;
    }
    EXPECT_EQ(text.find("Connection: close"), std::string::npos) << text;
    peer.Forget();
    ASSERT_TRUE(peer.Send(Post(CPing)));
    EXPECT_NE(peer.Answer().find(CPingAnswer), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WebFraming,
    testing::Values(
        TFramingCase{"Plain", PostWith("Host: x\r\n" + CLength), {"200"}, false},
        // Whitespace between a field's name and its colon (RFC 9112 section 5.1).
        TFramingCase{"BlankBeforeColon", PostWith("Host: x\r\nContent-Length : 18\r\n"), {"400"}, true},
        TFramingCase{"BlankBeforeColonOfTransferEncoding",
                     PostWith("Host: x\r\n" + CLength + "Transfer-Encoding : chunked\r\n"),
                     {"400"},
                     true},
        TFramingCase{"TabBeforeColon", PostWith("Host\t: x\r\n" + CLength), {"400"}, true},
        // Folded lines, and whitespace before the first field (section 5.2, 2.2).
        TFramingCase{"FoldedLine", PostWith("Host: x\r\nX-A: 1\r\n 2\r\n" + CLength), {"400"}, true},
        TFramingCase{"FoldedWithTab", PostWith("Host: x\r\nX-A: 1\r\n\t2\r\n" + CLength), {"400"}, true},
        TFramingCase{"BlankBeforeFirstField", PostWith(" Host: x\r\n" + CLength), {"400"}, true},
        // Lengths (section 6.3).
        TFramingCase{"TwoEqualLengths", PostWith("Host: x\r\n" + CLength + CLength), {"400"}, true},
        TFramingCase{"LengthList", PostWith("Host: x\r\nContent-Length: 18, 18\r\n"), {"400"}, true},
        TFramingCase{"SignedLength", PostWith("Host: x\r\nContent-Length: +18\r\n"), {"400"}, true},
        TFramingCase{"NegativeLength", PostWith("Host: x\r\nContent-Length: -1\r\n"), {"400"}, true},
        TFramingCase{"LengthPastAnyNumber",
                     PostWith("Host: x\r\nContent-Length: 99999999999999999999999\r\n"),
                     {"400"},
                     true},
        TFramingCase{"EmptyLength", PostWith("Host: x\r\nContent-Length:\r\n"), {"400"}, true},
        // Control characters in a field (RFC 9110 section 5.5), and a line end without CR.
        TFramingCase{"ControlInValue", PostWith("Host: x\r\nX-A: a\x01z\r\n" + CLength), {"400"}, true},
        TFramingCase{"NulInValue",
                     PostWith("Host: x\r\nX-A: a" + std::string(1, '\0') + "z\r\n" + CLength),
                     {"400"},
                     true},
        TFramingCase{"DeleteInValue", PostWith("Host: x\r\nX-A: a\x7fz\r\n" + CLength), {"400"}, true},
        TFramingCase{"ControlInName", PostWith("Host: x\r\nX\x01A: 1\r\n" + CLength), {"400"}, true},
        TFramingCase{"CarriageReturnInValue", PostWith("Host: x\r\nX-A: a\rz\r\n" + CLength), {"400"}, true},
        TFramingCase{
            "LineFeedAlone", "POST / HTTP/1.1\nHost: x\r\n" + CLength + "\r\n" + CPing, {"400"}, true},
        // Host (section 3.2): exactly one in HTTP/1.1; HTTP/1.0 may leave it out.
        TFramingCase{"NoHost", PostWith(CLength), {"400"}, true},
        TFramingCase{"TwoHosts", PostWith("Host: x\r\nHost: y\r\n" + CLength), {"400"}, true},
        TFramingCase{"NoHostInHTTP10", PostWith(CLength, "HTTP/1.0"), {"200"}, true},
        // Any Transfer-Encoding of a request is told to send a length instead, however spelled
        // and whatever stands beside it.
        TFramingCase{"Chunked", PostWith("Host: x\r\nTransfer-Encoding: chunked\r\n"), {"411"}, true},
        TFramingCase{
            "ChunkedInLowerCase", PostWith("Host: x\r\ntransfer-encoding: chunked\r\n"), {"411"}, true},
        TFramingCase{"ChunkedThenIdentity",
                     PostWith("Host: x\r\nTransfer-Encoding: chunked, identity\r\n"),
                     {"411"},
                     true},
        TFramingCase{
            "OtherCoding", PostWith("Host: x\r\nTransfer-Encoding: gzip\r\n" + CLength), {"411"}, true},
        TFramingCase{"ChunkedAfterLength",
                     PostWith("Host: x\r\n" + CLength + "Transfer-Encoding: chunked\r\n"),
                     {"411"},
                     true},
        TFramingCase{"ChunkedBeforeLength",
                     PostWith("Host: x\r\nTransfer-Encoding: chunked\r\n" + CLength),
                     {"411"},
                     true},
        TFramingCase{"ChunkedOnGet",
                     "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
                     {"411"},
                     true},
        // Methods the server does not implement are refused before their body: no "100
        // Continue" invites it.
        TFramingCase{"Pri",
                     "PRI / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Encoding: br\r\n" +
                         CLength + "\r\n",
                     {"501"},
                     true},
        TFramingCase{"Connect", "CONNECT x:443 HTTP/1.1\r\nHost: x:443\r\n\r\n", {"501"}, true},
        TFramingCase{"Trace", "TRACE / HTTP/1.1\r\nHost: x\r\n\r\n", {"501"}, true},
        TFramingCase{"UnknownMethod", "FETCH / HTTP/1.1\r\nHost: x\r\n\r\n", {"501"}, true},
        TFramingCase{
            "MethodInLowerCase", "post / HTTP/1.1\r\nHost: x\r\n" + CLength + "\r\n" + CPing, {"501"}, true},
        // Versions.
        TFramingCase{"Http2Preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", {"505"}, true},
        TFramingCase{"OtherVersion", PostWith("Host: x\r\n" + CLength, "HTTP/3.0"), {"505"}, true},
        TFramingCase{"MalformedVersion", PostWith("Host: x\r\n" + CLength, "HTTP/1.1x"), {"400"}, true},
        TFramingCase{"TwoBlanksInRequestLine",
                     "POST  / HTTP/1.1\r\nHost: x\r\n" + CLength + "\r\n" + CPing,
                     {"400"},
                     true},
        TFramingCase{
            "TargetWithoutSlash", "POST x HTTP/1.1\r\nHost: x\r\n" + CLength + "\r\n" + CPing, {"400"}, true},
        TFramingCase{"AbsoluteForm",
                     "POST http://x/ HTTP/1.1\r\nHost: x\r\n" + CLength + "\r\n" + CPing,
                     {"200"},
                     false},
        // Empty lines before a request line are passed over (section 2.2): a stray line end after
        // a body does not break the next request.
        TFramingCase{"EmptyLinesFirst", "\r\n\r\n" + Post(CPing), {"200"}, false},
        TFramingCase{"StrayLineEndAfterBody", Post(CPing) + "\r\n" + Post(CPing), {"200", "200"}, false},
        // Connection tokens, without regard to case (section 9.3, 9.6).
        TFramingCase{
            "CloseCapitalised", PostWith("Host: x\r\nConnection: Close\r\n" + CLength), {"200"}, true},
        TFramingCase{"CloseAmongTokens",
                     PostWith("Host: x\r\nConnection: keep-alive, CLOSE\r\n" + CLength),
                     {"200"},
                     true},
        TFramingCase{
            "UpgradeAlone", PostWith("Host: x\r\nConnection: Upgrade\r\n" + CLength), {"200"}, false},
        TFramingCase{"Http10Closes", PostWith(CLength, "HTTP/1.0"), {"200"}, true},
        TFramingCase{
            "Http10KeptAlive", PostWith("Connection: keep-alive\r\n" + CLength, "HTTP/1.0"), {"200"}, false},
        TFramingCase{"Http10KeptAliveAmongTokens",
                     PostWith("Connection: Foo, Keep-Alive\r\n" + CLength, "HTTP/1.0"),
                     {"200"},
                     false},
        // An HTTP/1.0 client is never asked to wait for "100 Continue".
        TFramingCase{"Http10ExpectsNothing",
                     PostWith("Connection: keep-alive\r\nExpect: 100-continue\r\n" + CLength, "HTTP/1.0"),
                     {"200"},
                     false}),
    [](const auto& info) { return std::string(info.param.Name); });

// A connection carries the number of requests its answers announce, the last answer says that
// it closes, and it does; what was sent beyond is not answered.
TEST_F(WebConnections, AConnectionCarriesABoundedNumberOfRequests) {
    Listen(TWebLimits{});
    TPeer peer(Port());
    std::string requests;
    for (size_t i = 0; i <= TWebLimits{}.MaxRequests; ++i) requests += Post(CPing);
    ASSERT_TRUE(peer.Send(requests));
    peer.ReadUntil(
        [](const std::string& t) { return Statuses(t).size() >= TWebLimits{}.MaxRequests; },
        20s);
    EXPECT_TRUE(peer.ClosedWithin(5s));
    const std::string all = peer.Forget();
    EXPECT_EQ(Statuses(all), std::vector<std::string>(TWebLimits{}.MaxRequests, "200"));
    EXPECT_NE(all.find("Keep-Alive: timeout=5, max=" + std::to_string(TWebLimits{}.MaxRequests)),
              std::string::npos);
    const size_t last = all.rfind("HTTP/1.1 ");
    EXPECT_EQ(all.find("Connection: close"), all.find("Connection: close", last)) << all.substr(last);
    EXPECT_NE(all.find("Connection: close", last), std::string::npos);
}

// Above the cap the connection that waited longest for a request gives way to a newcomer.
TEST_F(WebConnections, TheCapMakesRoomByClosingTheLongestIdle) {
    Listen(TWebLimits{.MaxConnections = 4, .MaxConnectionsPerPeer = 8});
    std::vector<std::unique_ptr<TPeer>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<TPeer>(Port()));
        std::this_thread::sleep_for(20ms);
    }
    TPeer fresh(Port());
    ASSERT_TRUE(fresh.Send(Post(CPing)));
    EXPECT_EQ(StatusOf(fresh.Answer()), "200");
    EXPECT_TRUE(idle.front()->ClosedWithin(5s));
    EXPECT_FALSE(idle.back()->ClosedWithin(100ms));
}

// When every connection is being answered, a newcomer is told so and closed.
TEST_F(WebConnections, TheCapRefusesANewcomerWhenAllAreBusy) {
    Listen(TWebLimits{.MaxConnections = 2, .Workers = 2});
    // The root page waits for the main thread, which serves nothing until the test stops.
    HoldMain();
    std::vector<std::unique_ptr<TPeer>> busy;
    for (int i = 0; i < 2; ++i) {
        busy.push_back(std::make_unique<TPeer>(Port()));
        ASSERT_TRUE(busy.back()->Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    std::this_thread::sleep_for(200ms);
    TPeer refused(Port());
    EXPECT_EQ(refused.Answer(), Refusal("503"));
    EXPECT_TRUE(refused.ClosedWithin(5s));
}

// A ping is answered by the thread that read it: while every handler thread waits for a main
// thread that serves nothing, pings on new and on kept-alive connections are still answered,
// and a request that needs a handler thread is not.
TEST_F(WebConnections, APingIsAnsweredWhileEveryHandlerThreadWaits) {
    Listen(TWebLimits{.Workers = 2});
    TPeer kept(Port());
    ASSERT_TRUE(kept.Send(Post(CPing)));
    EXPECT_EQ(StatusOf(kept.Answer()), "200");
    HoldMain();
    std::vector<std::unique_ptr<TPeer>> busy;
    for (int i = 0; i < 2; ++i) {
        busy.push_back(std::make_unique<TPeer>(Port()));
        ASSERT_TRUE(busy.back()->Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    TPeer waiting(Port());
    ASSERT_TRUE(waiting.Send(Post("{\"request\":\"LIST\"}")));
    for (TPeer* peer : {&kept, static_cast<TPeer*>(nullptr)}) {
        TPeer fresh(Port());
        TPeer& asking = peer ? *peer : fresh;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(asking.Send(Post(CPing)));
        const std::string answer = asking.Answer(5s);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), CPingAnswer) << answer;
    }
    EXPECT_FALSE(waiting.ClosedWithin(200ms));
    EXPECT_EQ(waiting.Answer(100ms), "");
    FHoldMain = false;
    EXPECT_NE(waiting.Answer(5s).find("\"success\":true"), std::string::npos);
    for (const auto& peer : busy) EXPECT_EQ(StatusOf(peer->Answer(5s)), "200");
}

// Pings sent ahead in one write are answered in order, one each, up to the connection's bound.
TEST_F(WebConnections, PingsSentAheadAreAnsweredInOrderUpToTheBound) {
    Listen(TWebLimits{.MaxRequests = 300});
    std::string ahead;
    for (int i = 0; i < 400; ++i) ahead += Post(CPing);
    TPeer peer(Port());
    ASSERT_TRUE(peer.Send(ahead));
    EXPECT_TRUE(peer.ClosedWithin(10s));
    const std::string answers = peer.ReadUntil([](const std::string&) { return true; });
    size_t count = 0;
    for (size_t at = answers.find(CPingAnswer); at != std::string::npos; at = answers.find(CPingAnswer, at + 1))
        ++count;
    EXPECT_EQ(count, 300u);
    EXPECT_NE(answers.rfind("Connection: close"), std::string::npos);
}

// A connection in use is never closed as idle, however its requests fall against its idle time.
TEST_F(WebConnections, AConnectionInUseOutlivesItsIdleTime) {
    Listen(TWebLimits{.KeepAlive = 200ms});
    TPeer peer(Port());
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(peer.Send(Post(CPing)));
        EXPECT_EQ(StatusOf(peer.Answer(5s)), "200") << i;
        EXPECT_FALSE(peer.ClosedWithin(120ms)) << i;
    }
    EXPECT_TRUE(peer.ClosedWithin(5s));
}

// A POSTed request's short answer goes out whole, with its length (a long archive streams).
TEST_F(WebConnections, APostedShortAnswerGoesOutWhole) {
    Listen(TWebLimits{});
    TPeer peer(Port());
    ASSERT_TRUE(peer.Send(Post(CPing)));
    const std::string answer = peer.Answer();
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(std::string(CPingAnswer).size())), std::string::npos)
        << answer;
    EXPECT_NE(answer.find("Access-Control-Allow-Origin: *"), std::string::npos);
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), CPingAnswer) << answer;
    // The connection carries the next request.
    ASSERT_TRUE(peer.Send(Post("{\"request\":\"NOPE\"}")));
    EXPECT_NE(peer.Answer().find("\"success\":false"), std::string::npos);
}

// Answers with nothing to follow their head leave at once: an interim "100 Continue" the peer
// waits for before it sends its body, and the head of a HEAD answer.
TEST_F(WebConnections, HeadsWithNoBodyToFollowLeaveAtOnce) {
    Listen(TWebLimits{});
    TPeer peer(Port());
    const auto headEnded = [](const std::string& text) { return text.find("\r\n\r\n") != std::string::npos; };
    ASSERT_TRUE(peer.Send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: " +
                          std::to_string(std::string(CPing).size()) + "\r\n\r\n"));
    EXPECT_EQ(peer.ReadUntil(headEnded, 5s), "HTTP/1.1 100 Continue\r\n\r\n");
    peer.Forget();
    ASSERT_TRUE(peer.Send(CPing));
    EXPECT_NE(peer.Answer().find(CPingAnswer), std::string::npos);

    ASSERT_TRUE(peer.Send("HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const std::string head = peer.ReadUntil(headEnded, 5s);
    EXPECT_EQ(StatusOf(head), "200") << head;
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
    peer.Forget();
    // The connection carries the next request.
    ASSERT_TRUE(peer.Send(Post(CPing)));
    EXPECT_NE(peer.Answer().find(CPingAnswer), std::string::npos);
}

// A body whose peer stops sending half-way and ends its stream is told so, and holds nothing.
TEST_F(WebConnections, ABodyThatStopsHalfWayIsABadRequest) {
    Listen(TWebLimits{.Workers = 1});
    TPeer peer(Port());
    const std::string whole = Post(CPing);
    ASSERT_TRUE(peer.Send(whole.substr(0, whole.size() - 5)));
    peer.ShutdownWrite();
    EXPECT_EQ(StatusOf(peer.Answer()), "400");
    EXPECT_TRUE(peer.ClosedWithin(5s));
    // The one pool thread was never held.
    TPeer fresh(Port());
    ASSERT_TRUE(fresh.Send(Post(CPing)));
    EXPECT_NE(fresh.Answer(2s).find(CPingAnswer), std::string::npos);
}

// A body the request's handler leaves unread is skipped whole: what follows it on the connection
// is the next request, never a part of the body.
TEST_F(WebConnections, AnUnreadBodyIsSkippedWhole) {
    Listen(TWebLimits{});
    TPeer peer(Port());
    const std::string hidden = Post("{\"request\":\"NOPE\"}");
    ASSERT_TRUE(peer.Send("GET /nothing HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(hidden.size()) +
                          "\r\n\r\n" + hidden + Post(CPing)));
    // Both answers, which may come in one read.
    const std::string answers =
        peer.ReadUntil([](const std::string& text) { return text.find(CPingAnswer) != std::string::npos; }, 5s);
    EXPECT_NE(answers.find(CPingAnswer), std::string::npos) << answers;
    EXPECT_EQ(answers.find("\"success\":false"), std::string::npos) << answers;
}

// A body that comes too slowly waits in the front, never on a pool thread, until its time is up.
TEST_F(WebConnections, ABodyThatNeverEndsIsCutAtItsTimeOut) {
    Listen(TWebLimits{.BodyTimeout = 300ms, .Workers = 1});
    TPeer peer(Port());
    ASSERT_TRUE(peer.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 900000\r\n\r\n{"));
    EXPECT_EQ(StatusOf(peer.Answer()), "408");
    EXPECT_TRUE(peer.ClosedWithin(5s));
}

// The bodies the front waits for share a bound; one that is whole, or gone, gives its share back.
TEST_F(WebConnections, BodiesWaitedForShareABound) {
    Listen(TWebLimits{.MaxBodyBytes = 64 * 1024, .MaxHeldBodyBytes = 100 * 1024});
    const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 61440\r\n\r\n{";
    // Told to go on, the first waits in the front.
    TPeer first(Port());
    ASSERT_TRUE(first.Send("POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 61440\r\n\r\n{"));
    EXPECT_EQ(first.ReadUntil([](const std::string& text) { return text.ends_with("\r\n\r\n"); }, 5s),
              "HTTP/1.1 100 Continue\r\n\r\n");
    first.Forget();
    TPeer second(Port());
    ASSERT_TRUE(second.Send(head));
    EXPECT_EQ(StatusOf(second.Answer()), "503");
    EXPECT_TRUE(second.ClosedWithin(5s));
    // The first body comes whole: its share is free again.
    ASSERT_TRUE(first.Send(std::string(61439, ' ')));
    EXPECT_EQ(StatusOf(first.Answer()), "200");
    TPeer third(Port());
    ASSERT_TRUE(third.Send(head + std::string(61439, ' ')));
    EXPECT_EQ(StatusOf(third.Answer()), "200");
}

const std::string CAdmin = "Authorization: Basic YWRtaW46cHc=\r\n";  // admin:pw

// One peer's slow bodies take at most its share of the bound: 64 bodies of the largest size
// from one address leave another's POSTs answered, whose body comes after its head, with and
// without "100 Continue".
TEST_F(WebConnections, OnePeersSlowBodiesTakeOnlyItsShare) {
    Listen(TWebLimits{.MaxBodyBytes = 1 << 20});
    const TWebLimits& limits = FServer->ConnectionLimits();
    ASSERT_EQ(limits.MaxHeldBodyBytes, 64u << 20);
    const std::string head =
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(limits.MaxBodyBytes) + "\r\n\r\n{";
    std::vector<std::unique_ptr<TPeer>> slow;
    for (int i = 0; i < 64; ++i) {
        slow.push_back(std::make_unique<TPeer>(Port(), 0, "127.0.0.2"));
        ASSERT_TRUE(slow.back()->Connected());
        ASSERT_TRUE(slow.back()->Send(head));
    }
    // Those past the share are told to come again later.
    size_t refused = 0;
    for (auto& peer : slow)
        if (StatusOf(peer->ReadUntil([](const std::string& text) { return !text.empty(); }, 200ms)) == "503")
            ++refused;
    EXPECT_EQ(refused, 64 - limits.MaxHeldBodyBytesPerPeer / limits.MaxBodyBytes);

    const std::string length = "Content-Length: " + std::to_string(std::string(CPing).size()) + "\r\n";
    for (const bool expect : {false, true}) {
        TPeer other(Port(), 0, "127.0.0.1");
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(other.Send("POST / HTTP/1.1\r\nHost: x\r\n" +
                               std::string(expect ? "Expect: 100-continue\r\n" : "") + length + "\r\n"));
        if (expect) {
            EXPECT_EQ(other.ReadUntil([](const std::string& text) { return text.ends_with("\r\n\r\n"); }, 5s),
                      "HTTP/1.1 100 Continue\r\n\r\n");
            other.Forget();
        } else {
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(other.Send(CPing));
        const std::string answer = other.Answer(5s);
        EXPECT_NE(answer.find(CPingAnswer), std::string::npos) << expect << " " << answer.substr(0, 200);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << expect;
    }
}

// Users for a test; the previous list comes back after it.
class TTestUsers {
public:
    TTestUsers() : FSaved(std::move(GUsers)) {
        GUsers = std::make_unique<TUsers>();
        for (const char* name : {"admin", "viewer"}) {
            auto user = std::make_unique<TUser>();
            user->Name = name;
            user->PasswordHash = TUser::HashPassword("pw");
            user->AllObjects = user->AllPermissions = true;
            GUsers->push_back(std::move(user));
        }
        UsersChanged();
    }
    ~TTestUsers() {
        GUsers = std::move(FSaved);
        UsersChanged();
    }

private:
    std::unique_ptr<TUsers> FSaved;
};

// Sixty-four logged-in peers that drip their bodies hold no pool thread: the front reads the
// bodies as it reads heads, and a fresh request of a logged-in user is answered at once.
TEST_F(WebConnections, DrippedBodiesLeaveTheFreshRequestsAnswered) {
    TTestUsers users;
    // One address and one account play every peer.
    Listen(TWebLimits{.MaxConnectionsPerPeer = 512, .MaxConnectionsPerAccount = 512});
    std::vector<std::unique_ptr<TPeer>> drips;
    for (int i = 0; i < 64; ++i) {
        drips.push_back(std::make_unique<TPeer>(Port()));
        ASSERT_TRUE(drips.back()->Send("POST / HTTP/1.1\r\nHost: x\r\n" + CAdmin + "Content-Length: 900000\r\n\r\n{"));
    }
    for (int round = 0; round < 3; ++round) {
        for (auto& drip : drips) ASSERT_TRUE(drip->Send(" "));
        TPeer fresh(Port());
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(fresh.Send(Post(CPing, CAdmin)));
        const std::string answer = fresh.Answer(5s);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << round;
        EXPECT_NE(answer.find(CPingAnswer), std::string::npos) << answer;
    }
    for (auto& drip : drips) EXPECT_FALSE(drip->ClosedWithin(1ms));
}

// A body is read only once its login passed: without it the answer comes at once, no "100
// Continue" invites the body, and the connection closes under it.
TEST_F(WebConnections, ABodyIsReadOnlyAfterItsLogin) {
    TTestUsers users;
    Listen(TWebLimits{});
    const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 900000\r\n";
    TPeer stranger(Port());
    ASSERT_TRUE(stranger.Send(head + "Authorization: Basic YWRtaW46d3Jvbmc=\r\n\r\n"));  // admin:wrong
    const std::string refused = stranger.Answer(5s);
    EXPECT_EQ(StatusOf(refused), "401") << refused;
    EXPECT_NE(refused.find("WWW-Authenticate: Basic realm="), std::string::npos) << refused;
    EXPECT_NE(refused.find("X-Frame-Options: DENY"), std::string::npos) << refused;
    EXPECT_TRUE(stranger.ClosedWithin(5s));

    TPeer admitted(Port());
    const std::string small = "POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n" + CAdmin +
                              "Content-Length: " + std::to_string(std::string(CPing).size()) + "\r\n\r\n";
    ASSERT_TRUE(admitted.Send(small));
    EXPECT_EQ(admitted.ReadUntil([](const std::string& text) { return text.ends_with("\r\n\r\n"); }, 5s),
              "HTTP/1.1 100 Continue\r\n\r\n");
    admitted.Forget();
    ASSERT_TRUE(admitted.Send(CPing));
    const std::string answer = admitted.Answer(5s);
    EXPECT_EQ(StatusOf(answer), "200") << answer;
    EXPECT_NE(answer.find(CPingAnswer), std::string::npos) << answer;
}

// "Basic" and a name of 300 letters with its password.
std::string LongName() {
    std::string encoded = "Basic ";
    for (int i = 0; i < 100; ++i) encoded += "YWFh";  // "aaa"
    return encoded + "OnB3";                          // ":pw"
}

// Basic credentials that no browser sends are a bad request, checked against nothing.
TEST_F(WebConnections, MalformedCredentialsAreABadRequest) {
    TTestUsers users;
    Listen(TWebLimits{});
    // Broken Base64, a length that is no multiple of four, a name with a control character, and a
    // name longer than any.
    for (const std::string& credentials : std::vector<std::string>{
             "Basic %%%=", "Basic YWRtaW46cH", "basic YQFiOnB3", LongName()}) {
        TPeer peer(Port());
        ASSERT_TRUE(peer.Send("GET /nothing HTTP/1.1\r\nHost: x\r\nAuthorization: " + credentials + "\r\n\r\n"));
        const std::string answer = peer.Answer(5s);
        EXPECT_EQ(StatusOf(answer), "400") << credentials;
        EXPECT_NE(answer.find("Неверно записаны учётные данные"), std::string::npos) << credentials;
    }
}

// One user's logins without a cookie, however many, end no session of another user.
TEST_F(WebConnections, OneUsersLoginsEndNoSessionOfAnother) {
    TTestUsers users;
    Listen(TWebLimits{});
    TPeer admin(Port());
    ASSERT_TRUE(admin.Send("GET /nothing HTTP/1.1\r\nHost: x\r\n" + CAdmin + "\r\n"));
    const std::string first = admin.Answer(5s);
    const size_t at = first.find("VARNOSESSIONID=");
    ASSERT_NE(at, std::string::npos) << first;
    const std::string cookie = "Cookie: " + first.substr(at, first.find(';', at) - at) + "\r\n";

    auto viewer = std::make_unique<TPeer>(Port());
    const std::string request = "GET /nothing HTTP/1.1\r\nHost: x\r\nAuthorization: Basic dmlld2VyOnB3\r\n\r\n";
    for (size_t i = 0; i < TWebServer::CMaxSessions + 10; ++i) {
        ASSERT_TRUE(viewer->Send(request));
        const std::string answer = viewer->Answer(5s);
        ASSERT_EQ(StatusOf(answer), "200") << i;
        // A connection carries a bounded number of requests.
        if (answer.find("Connection: close") != std::string::npos) viewer = std::make_unique<TPeer>(Port());
    }
    EXPECT_LE(FServer->SessionCount(), 1 + TWebServer::CMaxSessionsPerUser);
    ASSERT_TRUE(admin.Send("GET /nothing HTTP/1.1\r\nHost: x\r\n" + cookie + "\r\n"));
    EXPECT_EQ(StatusOf(admin.Answer(5s)), "200");
}

// Anonymous peers that pipeline requests and read none of their 401 answers hold no pool
// thread: a fresh logged-in request is answered at once beside 16, and beside 64, of them.
TEST_F(WebConnections, PipeliningPeersThatReadNothingHoldNoPoolThread) {
    TTestUsers users;
    // One address plays every peer.
    Listen(TWebLimits{.MaxConnectionsPerPeer = 512});
    std::string pipelined;
    while (pipelined.size() < 2 * 1024 * 1024) pipelined += "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    for (const int count : {16, 64}) {
        std::vector<std::unique_ptr<TPeer>> attackers;
        for (int i = 0; i < count; ++i) attackers.push_back(std::make_unique<TPeer>(Port(), 4096));
        // Each sends until the server stops taking its requests, or all of them went.
        std::vector<size_t> sent(size_t(count), 0);
        for (int round = 0; round < 20; ++round) {
            for (int i = 0; i < count; ++i) attackers[size_t(i)]->SendWhileTaken(pipelined, sent[size_t(i)]);
            std::this_thread::sleep_for(50ms);
        }
        for (int round = 0; round < 3; ++round) {
            TPeer fresh(Port());
            const auto start = std::chrono::steady_clock::now();
            ASSERT_TRUE(fresh.Send("GET /nothing HTTP/1.1\r\nHost: x\r\n" + CAdmin + "\r\n"));
            const std::string answer = fresh.Answer(5s);
            EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << count << " " << round;
            EXPECT_EQ(StatusOf(answer), "200") << count << " " << answer.substr(0, 200);
        }
        // Each has an answer under way; the first comes whole once its peer reads.
        const std::string first = attackers.front()->Answer(5s);
        EXPECT_EQ(StatusOf(first), "401") << first.substr(0, 200);
    }
}

// The same with answers of a few kilobytes and no bound on the requests of a connection, so
// that the socket takes only part of what each peer asked for: the rest waits in the front, and
// the next requests unread.
TEST(WebConnectionsAnswers, PipeliningPeersThatReadNothingHoldNoPoolThread) {
    const std::string page(3000, 'p');
    TWireServer listening({{"/page", [&](TWebRequest&, TWebAnswer& response) { response.SetContent(page, "text/html"); }}},
                          TWebLimits{.MaxRequests = std::numeric_limits<size_t>::max()});
    const int port = listening.Port();
    ASSERT_GT(port, 0);

    std::string pipelined;
    while (pipelined.size() < 2 * 1024 * 1024) pipelined += "GET /page HTTP/1.1\r\nHost: x\r\n\r\n";
    std::vector<std::unique_ptr<TPeer>> attackers;
    for (int i = 0; i < 16; ++i) attackers.push_back(std::make_unique<TPeer>(uint16_t(port), 4096));
    std::vector<size_t> sent(attackers.size(), 0);
    for (int round = 0; round < 20; ++round) {
        for (size_t i = 0; i < attackers.size(); ++i) attackers[i]->SendWhileTaken(pipelined, sent[i]);
        std::this_thread::sleep_for(50ms);
    }
    for (int round = 0; round < 3; ++round) {
        TPeer fresh{uint16_t(port)};
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(fresh.Send("GET /page HTTP/1.1\r\nHost: x\r\n\r\n"));
        EXPECT_EQ(StatusOf(fresh.Answer(5s)), "200");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << round;
    }
    listening.Stop();
}

// A server that stops gives the answers under way their short stall: neither a reader that takes
// nothing nor one that takes a little now and then holds the stop, or the thread that asked for it.
TEST(WebConnectionsAnswers, NoSlowReaderHoldsTheStop) {
    const std::string big(16 << 20, 'b');
    TWireServer listening({{"/big", [&](TWebRequest&, TWebAnswer& answer) { answer.SetContent(big, "text/plain"); }}},
                          TWebLimits{.SendStall = 3s, .AnswerStall = 300ms});
    const int port = listening.Port();
    ASSERT_GT(port, 0);
    auto silent = TPeer::WithSmallBuffer(uint16_t(port));
    auto dripping = TPeer::WithSmallBuffer(uint16_t(port));
    for (TPeer* peer : {silent.get(), dripping.get()}) {
        ASSERT_TRUE(peer->Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
        ASSERT_FALSE(peer->ReadUntil([](const std::string& text) { return text.size() > 1000; }, 5s).empty());
    }
    std::atomic<bool> stopped{false};
    std::thread drip([&] {
        // Bounded, so that a stop that waits for it ends all the same.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!stopped && std::chrono::steady_clock::now() < until) {
            dripping->ReadSlowly(16 * 1024, 50ms, 50ms);
            dripping->Forget();
        }
    });
    const auto start = std::chrono::steady_clock::now();
    listening.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    stopped = true;
    drip.join();
}

// A big fixed answer that its reader takes slowly is finished by the front, whole and in order,
// while the one pool thread answers others; the request sent behind it is answered after it.
TEST(WebConnectionsAnswers, AFixedAnswersRestGoesOutFromTheFront) {
    const std::string big = [] {
        std::string text(4 << 20, ' ');
        for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 23);
        return text;
    }();
    TWireServer listening({{"/big", [&](TWebRequest&, TWebAnswer& response) { response.SetContent(big, "text/plain"); }},
                           {"/small", [](TWebRequest&, TWebAnswer& response) { response.SetContent("s", "text/plain"); }}},
                          TWebLimits{.Workers = 1});
    const int port = listening.Port();
    ASSERT_GT(port, 0);

    auto reader = TPeer::WithSmallBuffer(uint16_t(port));
    ASSERT_TRUE(reader->Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\nGET /small HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_FALSE(reader->ReadUntil([](const std::string& text) { return text.size() > 1000; }, 5s).empty());
    TPeer other{uint16_t(port)};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(other.Send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(StatusOf(other.Answer(5s)), "200");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    const std::string answer = reader->Answer(30s);
    const size_t body = answer.find("\r\n\r\n") + 4;
    EXPECT_EQ(answer.substr(body, big.size()) == big, true) << answer.size();
    // What came behind the body, and what is still to come of the next answer.
    std::string next = answer.substr(std::min(answer.size(), body + big.size()));
    if (!next.ends_with("\r\n\r\ns")) next += reader->Answer(5s);
    EXPECT_TRUE(next.starts_with("HTTP/1.1 200 OK\r\n") && next.ends_with("\r\n\r\ns"))
        << next.substr(0, 300);
    listening.Stop();
}

// Past the front's bound for answers' rests, a pool thread sends a fixed answer itself, and a
// reader that takes nothing of it frees the thread after the short stall, not the long one.
TEST(WebConnectionsAnswers, AFixedAnswerNobodyReadsIsCutAfterTheShortStall) {
    const std::string big(8 << 20, 'b');
    TWireServer listening({{"/big", [&](TWebRequest&, TWebAnswer& response) { response.SetContent(big, "text/plain"); }},
                           {"/small", [](TWebRequest&, TWebAnswer& response) { response.SetContent("s", "text/plain"); }}},
                          TWebLimits{.MaxHeldAnswerBytes = 0, .AnswerStall = 300ms, .Workers = 1});
    const int port = listening.Port();
    ASSERT_GT(port, 0);

    auto stalled = TPeer::WithSmallBuffer(uint16_t(port));
    ASSERT_TRUE(stalled->Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::this_thread::sleep_for(100ms);
    TPeer other{uint16_t(port)};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(other.Send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(StatusOf(other.Answer(10s)), "200");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_TRUE(stalled->ClosedWithin(10s));
    listening.Stop();
}

// A reader that pauses for longer than a write's time-out still gets the whole streamed answer;
// only one that takes nothing for the stall time is cut.
TEST(WebConnectionsStream, ASlowReaderGetsTheWholeStreamedAnswer) {
    constexpr size_t CBlock = 64 * 1024;
    constexpr size_t CBlocks = 160;  // more than the kernel's buffers on both sides hold
    TWireServer listening({{"/export", [](TWebRequest&, TWebAnswer& response) {
        response.SetStream("text/plain", [sent = size_t(0)](std::string& block, bool& last) mutable {
            block.assign(CBlock, char('a' + sent % 26));
            last = ++sent == CBlocks;
            return true;
        });
    }}});
    const int port = listening.Port();
    ASSERT_GT(port, 0);

    auto reader = TPeer::WithSmallBuffer(uint16_t(port));
    ASSERT_TRUE(reader->Send("GET /export HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_FALSE(reader->ReadUntil([](const std::string& text) { return text.size() > CBlock; }, 5s).empty());
    // Longer than a write waited before.
    std::this_thread::sleep_for(6s);
    const std::string answer = reader->Answer(30s);
    listening.Stop();
    ASSERT_TRUE(answer.ends_with("\r\n0\r\n\r\n")) << answer.size();
    EXPECT_EQ(ChunkedBody(answer).size(), CBlock * CBlocks);
}

}  // namespace
}  // namespace varno::test

namespace varno::test {
namespace {

// CPU time this process spent, in milliseconds.
double ProcessCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
}

// A fresh request that must be answered within a second.
void ExpectProbeAnswered(uint16_t port, const std::string& request, const std::string& expected, const char* when) {
    TPeer probe(port);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(probe.Send(request)) << when;
    const std::string answer = probe.Answer(5s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << when;
    EXPECT_NE(answer.find(expected), std::string::npos) << when << ": " << answer.substr(0, 200);
}

enum class TLeaving { Close, Reset, HalfClose };

struct TAbandonCase {
    const char* Name;
    TLeaving Leaving;
};

class WebAbandonedBodies : public WebConnections, public testing::WithParamInterface<TAbandonCase> {};

// Peers that leave in the middle of their bodies, by a close, a reset or a half-close, free their
// connections and their shares at once and leave the server idle.
TEST_P(WebAbandonedBodies, FreeTheirConnectionsAtOnce) {
    Listen(TWebLimits{.MaxBodyBytes = 1 << 20});
    {
        std::vector<std::unique_ptr<TPeer>> leaving;
        for (int i = 0; i < 50; ++i) {
            leaving.push_back(std::make_unique<TPeer>(Port()));
            ASSERT_TRUE(leaving.back()->Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 900000\r\n\r\n{\"request\":"));
        }
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (FServer->ConnectionCount() < 50 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
        for (auto& peer : leaving) {
            if (GetParam().Leaving == TLeaving::Reset) peer->Reset();
            if (GetParam().Leaving == TLeaving::HalfClose) peer->ShutdownWrite();
        }
        // Those past the address's share were refused at once; the others are told their body broke off.
        if (GetParam().Leaving == TLeaving::HalfClose)
            for (auto& peer : leaving) {
                const std::string status = StatusOf(peer->Answer(5s));
                EXPECT_TRUE(status == "400" || status == "503") << status;
            }
    }
    const auto start = std::chrono::steady_clock::now();
    while (FServer->ConnectionCount() > 0 && std::chrono::steady_clock::now() - start < 5s)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(FServer->ConnectionCount(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // Nothing spins once they are gone.
    const double before = ProcessCpuMs();
    std::this_thread::sleep_for(500ms);
    EXPECT_LT(ProcessCpuMs() - before, 75.0) << "CPU ms in 500 ms";
    ExpectProbeAnswered(Port(), Post(CPing), CPingAnswer, "after");
    // Their shares came back: a body of the largest size from the same address is read.
    TPeer whole(Port());
    ASSERT_TRUE(whole.Send(Post(CPing + std::string(900000 - std::string(CPing).size(), ' '))));
    EXPECT_NE(whole.Answer(10s).find(CPingAnswer), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, WebAbandonedBodies,
                         testing::Values(TAbandonCase{"Closed", TLeaving::Close}, TAbandonCase{"Reset", TLeaving::Reset},
                                         TAbandonCase{"HalfClosed", TLeaving::HalfClose}),
                         [](const auto& info) { return std::string(info.param.Name); });

// One account that POSTs from many addresses takes only its own share of the bodies being read:
// another user's POST, whose body follows its head 50 ms later, is answered within a second.
TEST_F(WebConnections, OneAccountOnManyAddressesTakesOnlyItsShare) {
    TTestUsers users;
    Listen(TWebLimits{.MaxBodyBytes = 1 << 20});
    const TWebLimits& limits = FServer->ConnectionLimits();
    const std::string head = "POST / HTTP/1.1\r\nHost: x\r\n" + CAdmin +
                             "Content-Length: " + std::to_string(limits.MaxBodyBytes) + "\r\n\r\n{";
    std::vector<std::unique_ptr<TPeer>> drips;
    for (int i = 0; i < 72; ++i) {
        const std::string source = "127.0.0." + std::to_string(2 + i);
        drips.push_back(std::make_unique<TPeer>(Port(), 0, source.c_str()));
        ASSERT_TRUE(drips.back()->Connected()) << source;
        ASSERT_TRUE(drips.back()->Send(head));
    }
    size_t refused = 0;
    for (auto& peer : drips)
        if (StatusOf(peer->ReadUntil([](const std::string& text) { return !text.empty(); }, 300ms)) == "503") ++refused;
    EXPECT_EQ(refused, 72 - limits.MaxHeldBodyBytesPerPeer / limits.MaxBodyBytes);
    for (int round = 0; round < 3; ++round) {
        TPeer other(Port(), 0, "127.0.0.1");
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(other.Send("POST / HTTP/1.1\r\nHost: x\r\nAuthorization: Basic dmlld2VyOnB3\r\nContent-Length: " +
                               std::to_string(std::string(CPing).size()) + "\r\n\r\n"));
        std::this_thread::sleep_for(50ms);
        for (auto& drip : drips) drip->Send(" ");
        ASSERT_TRUE(other.Send(CPing));
        const std::string answer = other.Answer(5s);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << round;
        EXPECT_NE(answer.find(CPingAnswer), std::string::npos) << round << " " << answer.substr(0, 200);
    }
}

// A user's connections hold only their share: past it a request of that user is refused, GETs
// and POSTs alike, while another user is answered.
TEST_F(WebConnections, OneUsersConnectionsTakeOnlyTheirShare) {
    TTestUsers users;
    Listen(TWebLimits{.MaxConnectionsPerAccount = 2});
    const std::string get = "GET /nothing HTTP/1.1\r\nHost: x\r\n" + CAdmin + "\r\n";
    std::vector<std::unique_ptr<TPeer>> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(std::make_unique<TPeer>(Port()));
        ASSERT_TRUE(held.back()->Send(get));
        EXPECT_EQ(StatusOf(held.back()->Answer()), "200");
    }
    for (const std::string& request : {get, Post(CPing, CAdmin)}) {
        TPeer past(Port());
        ASSERT_TRUE(past.Send(request));
        EXPECT_EQ(past.Answer(), Refusal("503")) << request;
        EXPECT_TRUE(past.ClosedWithin(5s));
    }
    TPeer other(Port());
    ASSERT_TRUE(other.Send("GET /nothing HTTP/1.1\r\nHost: x\r\nAuthorization: Basic dmlld2VyOnB3\r\n\r\n"));
    EXPECT_EQ(StatusOf(other.Answer()), "200");
    ASSERT_TRUE(held.front()->Send(get));
    EXPECT_EQ(StatusOf(held.front()->Answer()), "200");
}

// A multipart POST goes to the dispatcher as it came, as text: it is answered as a request line
// that is no JSON, never with an empty page.
TEST_F(WebConnections, AMultipartPostIsReadAsText) {
    Listen(TWebLimits{});
    TPeer peer(Port());
    const std::string form = "--xx\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n" + std::string(CPing) + "\r\n--xx--\r\n";
    ASSERT_TRUE(peer.Send(Post(form, "Content-Type: multipart/form-data; boundary=xx\r\n")));
    const std::string answer = peer.Answer(5s);
    EXPECT_EQ(StatusOf(answer), "200") << answer;
    const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
    EXPECT_NE(body.find("\"success\":false"), std::string::npos) << answer;
}

// Slow readers of big answers hold no handler thread: a fresh request beside sixteen of them is
// answered within a second, for a fixed and for a streamed answer; a streamed answer's blocks are
// made only as fast as its reader takes them.
TEST(WebSlowReaders, HoldNoThread) {
    constexpr size_t CBlock = 64 * 1024;
    constexpr size_t CBlocks = 256;
    std::atomic<size_t> made{0};
    const std::string big(4 << 20, 'b');
    TWireServer server(
        {{"/fixed", [&](TWebRequest&, TWebAnswer& answer) { answer.SetContent(big, "text/plain"); }},
         {"/export",
          [&](TWebRequest&, TWebAnswer& answer) {
              answer.SetStream("text/csv", [&, sent = size_t(0)](std::string& block, bool& last) mutable {
                  ++made;
                  block.assign(CBlock, char('a' + sent % 26));
                  last = ++sent == CBlocks;
                  return true;
              });
          }},
         {"/small", [](TWebRequest&, TWebAnswer& answer) { answer.SetContent("s", "text/plain"); }}},
        TWebLimits{.Workers = 2});
    for (const char* target : {"/fixed", "/export"}) {
        made = 0;
        std::vector<std::unique_ptr<TPeer>> readers;
        for (int i = 0; i < 16; ++i) {
            readers.push_back(TPeer::WithSmallBuffer(server.Port()));
            ASSERT_TRUE(readers.back()->Send("GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        }
        std::atomic<bool> stop{false};
        std::thread slow([&] {
            while (!stop)
                for (auto& reader : readers) reader->ReadSlowly(16 * 1024, 20ms, 20ms);
        });
        for (int round = 0; round < 3; ++round) {
            std::this_thread::sleep_for(300ms);
            ExpectProbeAnswered(server.Port(), "GET /small HTTP/1.1\r\nHost: x\r\n\r\n", "\r\n\r\ns", target);
        }
        stop = true;
        slow.join();
        // Blocks are made as the readers take them (and the kernel's buffers hold), far from all.
        if (std::string(target) == "/export") {
            EXPECT_LT(made.load(), 16 * CBlocks / 2);
        }
    }
}

}  // namespace
}  // namespace varno::test
