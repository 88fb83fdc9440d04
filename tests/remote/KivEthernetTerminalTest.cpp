// The remote-copy TCP terminal on the wire: exact request bytes, answer lines, the archive
// header and rows with progress, and every way the link can fail, against a scripted server on
// loopback.
#include <gtest/gtest.h>

#include <atomic>

#include <chrono>

#include "core/IniFilesUnit.h"
#include "core/ExceptionsUnit.h"
#include "tests/mqtt/MQTTTestSupport.h"
#include "tests/remote/RemoteTestSupport.h"
#include "tests/support/TempFolder.h"

namespace varno::test {
namespace {

using namespace std::chrono_literals;

// Each test first scripts FServer, then calls FTerminal, which connects to it over loopback, and
// last compares the recorded requests and the values handed back. The script must be set before
// the call, because the call itself connects, sends and reads in one go.
class KivEthernetTerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterRemoteTestUnits();
        FTerminal.Host = "127.0.0.1";
        FTerminal.Port = FServer.Port();
        FTerminal.TechNumber = "12345678";
        // Replaces the default of 15000 ms, so a test that waits for silence ends in about a third
        // of a second. Scripted pauses have to stay below it.
        FTerminal.ReadTimeout = 300ms;
    }
    static int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
    }

    // Declared before the terminal, so it is destroyed after it and outlives any connection the
    // terminal holds.
    TScriptedLineServer FServer;
    TCommunicationTerminalKivEthernet FTerminal;
};

// Call wraps one terminal method behind a common signature, so that methods with different
// parameters fit one table. Bytes is the whole expected request, with its closing CR LF.
struct TRequestCase {
    const char* Name;
    std::function<bool(TCommunicationTerminalKivEthernet&, std::string&)> Call;
    const char* Bytes;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in a failure instead
// of the raw bytes of the struct, so it must stay in the namespace of the type.
void PrintTo(const TRequestCase& c, std::ostream* os) { *os << c.Name; }

class KivEthernetRequestTest : public KivEthernetTerminalTest, public ::testing::WithParamInterface<TRequestCase> {};

TEST_P(KivEthernetRequestTest, SendsOneLineAndHandsBackTheAnswerLine) {
    // Two lines are offered, and only the first may be handed back, without its CR LF. The second
    // shows that one exchange takes one line and leaves the rest.
    FServer.Script({{0, "{\"success\":true,\"data\":{\"x\":1}}\r\n"}, {0, "{\"ignored\":true}\r\n"}});
    // The stale text proves that the call replaces the string and does not append to it.
    std::string answer = "stale";
    ASSERT_TRUE(GetParam().Call(FTerminal, answer));
    EXPECT_EQ(answer, "{\"success\":true,\"data\":{\"x\":1}}");
    // An assertion that stops the test, since the next line indexes the list.
    ASSERT_EQ(FServer.Requests().size(), 1u);
    EXPECT_EQ(FServer.Requests()[0], GetParam().Bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KivEthernetRequestTest,
    ::testing::Values(
        TRequestCase{"Ping", [](auto& t, auto& a) { return t.Ping(a); }, "{\"request\":\"ping\"}\r\n"},
        TRequestCase{"List", [](auto& t, auto& a) { return t.List(a); }, "{\"request\":\"list\"}\r\n"},
        TRequestCase{"DataValues", [](auto& t, auto& a) { return t.Data(a, "values"); },
                     "{\"request\":\"data\",\"device\":\"12345678\",\"type\":\"values\"}\r\n"},
        TRequestCase{"DataFull", [](auto& t, auto& a) { return t.Data(a, "full"); },
                     "{\"request\":\"data\",\"device\":\"12345678\",\"type\":\"full\"}\r\n"},
        TRequestCase{"DataStructure", [](auto& t, auto& a) { return t.Data(a, "structure"); },
                     "{\"request\":\"data\",\"device\":\"12345678\",\"type\":\"structure\"}\r\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The result tells only whether a line came back, not what it says: success false inside the JSON
// still returns true, and the caller has to read the answer. Archive differs, as it rejects such a
// header. The line here ends in LF alone, which is accepted as well as CR LF.
TEST_F(KivEthernetTerminalTest, ServerErrorAnswerIsASuccessfulExchange) {
    FServer.Script({{0, "{\"success\":false,\"error\":\"Device not found!\"}\n"}});
    std::string answer;
    EXPECT_TRUE(FTerminal.Data(answer, "full"));
    EXPECT_EQ(answer, "{\"success\":false,\"error\":\"Device not found!\"}");
}

// The device number is escaped, not pasted in: a"b\c goes out as a\"b\\c. Without that, a quote in
// the number would end the JSON string early and break the request.
TEST_F(KivEthernetTerminalTest, TechNumberIsSentAsAJSONString) {
    FTerminal.TechNumber = "a\"b\\c";
    FServer.Script({{0, "{}\r\n"}});
    std::string answer;
    ASSERT_TRUE(FTerminal.Data(answer, "values"));
    EXPECT_EQ(FServer.Requests()[0], "{\"request\":\"data\",\"device\":\"a\\\"b\\\\c\",\"type\":\"values\"}\r\n");
}

TEST_F(KivEthernetTerminalTest, AnswerSplitAcrossPacketsIsJoined) {
    // The line is complete only at its CR LF, 100 ms after the first piece. The two pauses of 50
    // ms stay well within the read timeout of 300 ms.
    FServer.Script({{0, "{\"success\":"}, {50, "true}"}, {50, "\r\n"}});
    std::string answer;
    ASSERT_TRUE(FTerminal.Ping(answer));
    EXPECT_EQ(answer, "{\"success\":true}");
}

// A refused connection has to be reported at once and not after ConnectTimeout, which is 3000 ms
// by default. The one limit of 1000 ms covers both calls, and both must also clear the stale
// output they were given.
TEST_F(KivEthernetTerminalTest, ClosedPortFailsAtOnce) {
    const uint16_t closed = FreeLoopbackPort();
    FTerminal.Port = closed;
    const auto started = std::chrono::steady_clock::now();
    std::string answer = "stale";
    EXPECT_FALSE(FTerminal.Ping(answer));
    EXPECT_EQ(answer, "");
    std::vector<std::string> lines{"stale"};
    EXPECT_FALSE(FTerminal.Archive(0, 1, lines, nullptr));
    EXPECT_TRUE(lines.empty());
    EXPECT_LT(ElapsedMs(started), 1000);
}

TEST_F(KivEthernetTerminalTest, UnknownHostFails) {
    // The top-level name invalid is reserved and never resolves, so the failure comes from the
    // name lookup.
    FTerminal.Host = "no-such-host.invalid";
    std::string answer;
    EXPECT_FALSE(FTerminal.Ping(answer));
}

TEST_F(KivEthernetTerminalTest, SilentServerFailsAfterTheReadTimeout) {
    // No lines are scripted and the connection is held open, so only the read timeout can end the
    // call. Without the flag the server would close, which is a different failure.
    FServer.Script({}, true);
    const auto started = std::chrono::steady_clock::now();
    std::string answer;
    EXPECT_FALSE(FTerminal.Ping(answer));
    const int64_t elapsed = ElapsedMs(started);
    // The lower bound sits 10 ms under the timeout of 300 ms, as ElapsedMs cuts off fractions. It
    // shows that the terminal really waited.
    EXPECT_GE(elapsed, 290);
    EXPECT_LT(elapsed, 1500);
    EXPECT_EQ(answer, "");
}

TEST_F(KivEthernetTerminalTest, ServerClosingWithoutALineFails) {
    // The text arrives, but the connection closes before any line end. An unfinished line counts
    // as no answer, and a plain exchange reports this by false, where Archive raises once its
    // header has been read.
    FServer.Script({{0, "{\"success\":true"}});
    std::string answer;
    EXPECT_FALSE(FTerminal.Ping(answer));
}

// The answer is well formed and ends properly, yet its 5000 characters exceed the bound of 1024.
// It is refused whole, and no cut-off part reaches the caller.
TEST_F(KivEthernetTerminalTest, AnswerLongerThanTheBoundFails) {
    FTerminal.MaxLineLength = 1024;
    FServer.Script({{0, "{\"data\":\"" + std::string(5000, 'x') + "\"}\r\n"}});
    std::string answer;
    EXPECT_FALSE(FTerminal.Data(answer, "full"));
    EXPECT_EQ(answer, "");
}

TEST_F(KivEthernetTerminalTest, DefaultsAndTimeoutsAreTheProgramOnes) {
    // A new object is needed, because SetUp has already changed the host, port, number and read
    // timeout of FTerminal.
    TCommunicationTerminalKivEthernet fresh;
    EXPECT_EQ(fresh.Host, "");
    EXPECT_EQ(fresh.Port, 15445);
    EXPECT_EQ(fresh.TechNumber, "");
    EXPECT_EQ(fresh.ConnectTimeout, 3000ms);
    EXPECT_EQ(fresh.ReadTimeout, 15000ms);
    EXPECT_EQ(TCommunicationTerminalKivEthernet::CommunicationTerminalName(), "Varno Scopia (TCP/IP)");
    EXPECT_EQ(fresh.Description(), "[Varno Scopia (TCP/IP)]");
}

TEST_F(KivEthernetTerminalTest, SettingsRoundTripThroughTheDeviceFile) {
    TTempFolder folder;
    const std::string file = folder.File("device.ini");
    FTerminal.Host = "scada.local";
    FTerminal.Port = 16000;
    // The leading zeros show that the number is kept as text. Read as an integer it would come
    // back as 1234 and name another device.
    FTerminal.TechNumber = "00001234";
    FTerminal.Save(file, "CommunicationTerminal");
    const std::string text = folder.ReadFile("device.ini");
    EXPECT_NE(text.find("Terminal=TCommunicationTerminalKivEthernet"), std::string::npos) << text;
    EXPECT_NE(text.find("Host=scada.local"), std::string::npos);
    EXPECT_NE(text.find("Port=16000"), std::string::npos);
    EXPECT_NE(text.find("TechNumber=00001234"), std::string::npos);

    // The loader returns the base type and picks the class from the Terminal key, so the casts
    // below check both the concrete class and its interface. The raw pointer is valid only while
    // loaded lives.
    auto loaded = TCommunicationTerminal::LoadCommunicationTerminal(file, "CommunicationTerminal");
    auto* remote = dynamic_cast<TCommunicationTerminalKivEthernet*>(loaded.get());
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->Host, "scada.local");
    EXPECT_EQ(remote->Port, 16000);
    EXPECT_EQ(remote->TechNumber, "00001234");
    EXPECT_NE(dynamic_cast<ICommunicationTerminalKivEthernet*>(loaded.get()), nullptr);
}

// --- Archive -------------------------------------------------------------------------------------

TEST_F(KivEthernetTerminalTest, ArchiveSendsBareNumbersAndCollectsTheRows) {
    // The rows value in the header decides how many lines are read after it. The header itself is
    // not among the collected lines.
    FServer.Script({{0, Line("{\"success\":true,\"data\":{\"id\":1,\"rows\":3}}")},
                    {0, Line("{\"success\":true,\"data\":{\"timestamp\":1}}")},
                    {0, Line("{\"success\":true,\"data\":{\"timestamp\":2}}")},
                    {0, Line("{\"success\":true,\"data\":{\"timestamp\":3}}")}});
    // Row i is announced before it is read, as i * 100 / rows rounded to the nearest whole: with 3
    // rows that is 0, 33 and 67. The value 100 is therefore never reported, even on success.
    std::vector<int> progress;
    std::vector<std::string> lines;
    // A negative start and an end beyond 32 bits check that both go out as plain signed 64-bit
    // numbers, without quotes.
    ASSERT_TRUE(FTerminal.Archive(-5, 1765700000000, lines, [&](int p) { progress.push_back(p); }));
    EXPECT_EQ(FServer.Requests()[0],
              "{\"request\":\"archive\",\"device\":\"12345678\",\"start\":-5,\"end\":1765700000000}\r\n");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "{\"success\":true,\"data\":{\"timestamp\":1}}");
    EXPECT_EQ(lines[2], "{\"success\":true,\"data\":{\"timestamp\":3}}");
    // Before the connection, before the request, the header, then one per row.
    EXPECT_EQ(progress, (std::vector<int>{0, 0, 0, 0, 33, 67}));
}

TEST_F(KivEthernetTerminalTest, ArchiveRepeatsProgressWhileARowIsAwaited) {
    // The last row comes only once the client has waited for it through two read slices.
    std::atomic<int> awaitingLast{0};
    // The last row has a condition besides its delay: it is held back until the callback has seen
    // 67 twice. If progress were not repeated during a wait, the row would never be sent and
    // Archive would fail.
    FServer.Script({{0, Line("{\"success\":true,\"data\":{\"rows\":3}}")},
                    {0, Line("{\"r\":0}")},
                    {0, Line("{\"r\":1}")},
                    {0, Line("{\"r\":2}"), [&] { return awaitingLast.load() >= 2; }}});
    std::vector<int> progress;
    std::vector<std::string> lines;
    ASSERT_TRUE(FTerminal.Archive(0, 1, lines, [&](int p) {
        progress.push_back(p);
        // Counts the reports made for the last of three rows, 2 * 100 / 3 rounded to 67. The first
        // comes before the wait, the later ones during it.
        if (p == 67) ++awaitingLast;
    }));
    EXPECT_EQ(lines.size(), 3u);
    const auto sixtySevens = std::count(progress.begin(), progress.end(), 67);
    // A lower bound only, since the number of repeats depends on timing.
    EXPECT_GE(sixtySevens, 2);
    EXPECT_EQ(progress.back(), 67);
}

// Zero rows is a valid archive, not a failure. The stale entry must still go, and a null progress
// callback is allowed.
TEST_F(KivEthernetTerminalTest, ArchiveWithNoRowsSucceedsEmpty) {
    FServer.Script({{0, Line("{\"success\":true,\"data\":{\"id\":1,\"rows\":0}}")}});
    std::vector<std::string> lines{"stale"};
    EXPECT_TRUE(FTerminal.Archive(0, 1, lines, nullptr));
    EXPECT_TRUE(lines.empty());
}

struct THeaderCase {
    const char* Name;
    const char* Header;
};
void PrintTo(const THeaderCase& c, std::ostream* os) { *os << c.Name; }

// Runs Archive against headers that break one rule each. All of them must give false, not an
// exception.
class KivEthernetBadHeaderTest : public KivEthernetTerminalTest, public ::testing::WithParamInterface<THeaderCase> {};

TEST_P(KivEthernetBadHeaderTest, FailsWithoutReadingRows) {
    // A row stands ready behind the bad header, so a terminal that went on reading would have
    // something to collect and the check for empty lines would catch it.
    FServer.Script({{0, Line(GetParam().Header)}, {0, Line("{\"row\":1}")}});
    std::vector<std::string> lines;
    EXPECT_FALSE(FTerminal.Archive(0, 1, lines, nullptr));
    EXPECT_TRUE(lines.empty());
}

// The header must be a JSON object with success true and a data object whose rows is a whole
// number, not negative. The text "1" is not converted and 1.5 is not rounded; both are refused.
// The case names become part of the test names, so they may hold only letters, digits and
// underscores and must differ.
INSTANTIATE_TEST_SUITE_P(
    Table, KivEthernetBadHeaderTest,
    ::testing::Values(THeaderCase{"NotJSON", "rows=1"}, THeaderCase{"ServerError", "{\"success\":false,\"error\":\"x\"}"},
                      THeaderCase{"NoSuccess", "{\"data\":{\"rows\":1}}"},
                      THeaderCase{"DataNotObject", "{\"success\":true,\"data\":[1]}"},
                      THeaderCase{"RowsText", "{\"success\":true,\"data\":{\"rows\":\"1\"}}"},
                      THeaderCase{"RowsFraction", "{\"success\":true,\"data\":{\"rows\":1.5}}"},
                      THeaderCase{"RowsNegative", "{\"success\":true,\"data\":{\"rows\":-1}}"},
                      THeaderCase{"TopLevelArray", "[{\"success\":true,\"data\":{\"rows\":1}}]"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Silence on an open connection gives false and keeps the rows already read, here two of three. A
// caller must not take a filled list for a complete archive; only the result tells.
TEST_F(KivEthernetTerminalTest, ArchiveWhoseLastRowNeverComesFailsKeepingTheRowsRead) {
    FServer.Script({{0, Line("{\"success\":true,\"data\":{\"rows\":3}}")}, {0, Line("{\"r\":0}")}, {0, Line("{\"r\":1}")}},
                   true);
    std::vector<std::string> lines;
    EXPECT_FALSE(FTerminal.Archive(0, 1, lines, nullptr));
    EXPECT_EQ(lines, (std::vector<std::string>{"{\"r\":0}", "{\"r\":1}"}));
}

TEST_F(KivEthernetTerminalTest, ArchiveWithoutHeaderFailsAfterTheReadTimeout) {
    // Nothing is sent at all, so the wait for the header alone has to run into the read timeout.
    FServer.Script({}, true);
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::string> lines;
    EXPECT_FALSE(FTerminal.Archive(0, 1, lines, nullptr));
    EXPECT_GE(ElapsedMs(started), 290);
    EXPECT_LT(ElapsedMs(started), 2000);
}

// The header promises three rows, but the server closes after one. Unlike a timeout, this raises,
// and the row already read is not handed over.
TEST_F(KivEthernetTerminalTest, ConnectionBrokenDuringTheAnswerRaises) {
    FServer.Script({{0, Line("{\"success\":true,\"data\":{\"rows\":3}}")}, {0, Line("{\"r\":0}")}});
    std::vector<std::string> lines;
    EXPECT_THROW(FTerminal.Archive(0, 1, lines, nullptr), Exception);
    EXPECT_TRUE(lines.empty());
}

// With two rows the callback gets 50 before the second one, 1 * 100 / 2, and throws there. The
// exception must reach the caller unchanged in type, and the connection must not stay open behind
// it.
TEST_F(KivEthernetTerminalTest, ProgressThatRaisesEndsTheTransferAndClosesTheConnection) {
    FServer.Script({{0, Line("{\"success\":true,\"data\":{\"rows\":2}}")}, {0, Line("{\"r\":0}")}}, true);
    std::vector<std::string> lines;
    EXPECT_THROW(FTerminal.Archive(0, 1, lines,
                                   [](int percent) {
                                       if (percent == 50) throw Exception("stop");
                                   }),
                 Exception);
    // The server is told to hold its side open, so the close it counts comes from the terminal. It
    // notices this a little later, hence the wait.
    EXPECT_TRUE(WaitUntil([&] { return FServer.ClosedByPeer() == 1; }, 2000));
}

// The line bound holds for rows as well as for single answers: the short header passes, the row of
// 4096 characters does not.
TEST_F(KivEthernetTerminalTest, ArchiveRowLongerThanTheBoundFails) {
    FTerminal.MaxLineLength = 1024;
    FServer.Script({{0, Line("{\"success\":true,\"data\":{\"rows\":1}}")}, {0, Line(std::string(4096, '7'))}});
    std::vector<std::string> lines;
    EXPECT_FALSE(FTerminal.Archive(0, 1, lines, nullptr));
    EXPECT_TRUE(lines.empty());
}

TEST_F(KivEthernetTerminalTest, ArchiveLargerThanItsBoundFails) {
    // This bound is on the sum, not on one line. Each row of 60 characters is short enough alone,
    // but two make 120, so the limit is passed by the second row at the latest. The rows read
    // before that are dropped, unlike after a timeout.
    FTerminal.MaxArchiveBytes = 100;
    FServer.Script({{0, Line("{\"success\":true,\"data\":{\"rows\":3}}")},
                    {0, Line(std::string(60, '1'))},
                    {0, Line(std::string(60, '2'))},
                    {0, Line(std::string(60, '3'))}});
    std::vector<std::string> lines;
    EXPECT_FALSE(FTerminal.Archive(0, 1, lines, nullptr));
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace varno::test
