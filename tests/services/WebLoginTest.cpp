// Logins as guessers, owners, browsers and scripts make them: the throttle on a clock of the
// test's own, and the real server on loopback, each client on a connection of its own from an
// address of its own (any 127.x.y.z reaches the server).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/ThreadUnit.h"
#include "model/JournalWritersUnit.h"
#include "model/UsersUnit.h"
#include "services/WebServerUnit.h"
#include "storage/JournalUnit.h"
#include "tests/services/ServicesTestSupport.h"
#include "tests/support/HttpAnswer.h"
#include "tests/support/WebPeer.h"

namespace varno::test {
namespace {

std::string Base64(const std::string& text) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < text.size(); i += 3) {
        const size_t n = std::min<size_t>(3, text.size() - i);
        uint32_t bits = 0;
        for (size_t k = 0; k < 3; ++k) bits = bits << 8 | (k < n ? uint8_t(text[i + k]) : 0);
        for (size_t k = 0; k < 4; ++k) out += k <= n ? digits[(bits >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

std::string Basic(const std::string& name, const std::string& password) {
    return "Authorization: Basic " + Base64(name + ":" + password) + "\r\n";
}

// One request on a connection of its own from the loopback address Source, read to its end.
THttpAnswer Request(uint16_t port, const std::string& source, const std::string& headers,
                    const std::string& target = "/nothing") {
    THttpAnswer answer;
    TPeer peer(port, 0, source.c_str());
    if (!peer.Connected()) return answer;
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n";
    peer.Send(request);
    const std::string text = peer.ReadUntil([](const std::string&) { return false; }, std::chrono::seconds(10));
    const size_t end = text.find("\r\n\r\n");
    if (text.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return answer;
    answer.Status = std::atoi(text.c_str() + 9);
    for (size_t line = text.find("\r\n") + 2; line < end;) {
        const size_t next = text.find("\r\n", line);
        const std::string field = text.substr(line, next - line);
        if (const size_t colon = field.find(": "); colon != std::string::npos)
            answer.Headers.emplace(field.substr(0, colon), field.substr(colon + 2));
        line = next + 2;
    }
    answer.Body = text.substr(end + 4);
    return answer;
}

// The session cookie an answer sets, as a browser sends it back.
std::string CookieOf(const THttpAnswer& answer) {
    const std::string cookie = answer.Header("Set-Cookie");
    return cookie.empty() ? std::string() : "Cookie: " + cookie.substr(0, cookie.find(';')) + "\r\n";
}

// --- The throttle on the test's clock --------------------------------------------------------------

class LoginTurns : public testing::Test {
protected:
    int64_t Now = 1000000;
    TLoginThrottle Throttle{[this] { return Now; }};
    // An attempt with a wrong password when it is let through; true: it was checked.
    bool Try(const std::string& address, const std::string& name) {
        if (Throttle.WaitMs(address, name) > 0) return false;
        int failures = 0;
        Throttle.Failed(address, name, failures);
        return true;
    }
    // The name failed from enough addresses that never failed before to be held back.
    void HoldBack(const std::string& name, const std::string& prefix = "192.0.2.") {
        for (int i = 0; i < TLoginThrottle::CNameFreeFailures; ++i) {
            ++Now;
            Try(prefix + std::to_string(i), name);
        }
    }
};

// Each name keeps the addresses it logged in from, its most recent ones, whatever other names do;
// where it logged in before, guessing at it holds nobody back.
TEST_F(LoginTurns, KnownAddressesAreKeptPerNameAndSurviveOtherNamesLogins) {
    Throttle.Succeeded("198.51.100.1", "admin");
    std::vector<std::string> operatorAddresses;
    for (int i = 0; i < 10000; ++i) {
        ++Now;
        operatorAddresses.push_back("10.4." + std::to_string(i / 250) + "." + std::to_string(i % 250));
        Throttle.Succeeded(operatorAddresses.back(), "operator");
    }
    HoldBack("admin");
    HoldBack("operator", "192.0.3.");
    EXPECT_EQ(Throttle.WaitMs("198.51.100.1", "admin"), 0);
    EXPECT_GT(Throttle.WaitMs("198.51.100.2", "admin"), 0);
    // The operator's own most recent addresses are his known ones; his older ones gave way.
    EXPECT_EQ(Throttle.WaitMs(operatorAddresses.back(), "operator"), 0);
    EXPECT_EQ(Throttle.WaitMs(operatorAddresses[operatorAddresses.size() - TLoginThrottle::CMaxKnownAddresses],
                              "operator"),
              0);
    EXPECT_GT(Throttle.WaitMs(operatorAddresses[operatorAddresses.size() - TLoginThrottle::CMaxKnownAddresses - 1],
                              "operator"),
              0);
    // So many names logging in that the oldest name gives way: then only its own.
    for (size_t i = 0; i + 2 < TLoginThrottle::CMaxNames; ++i) Throttle.Succeeded("10.7.0.1", "n" + std::to_string(i));
    EXPECT_EQ(Throttle.WaitMs("198.51.100.1", "admin"), 0);
    Throttle.Succeeded("10.7.0.1", "one more");
    EXPECT_GT(Throttle.WaitMs("198.51.100.1", "admin"), 0);
    EXPECT_EQ(Throttle.WaitMs(operatorAddresses.back(), "operator"), 0);
}

// A guesser that moves to a new address 31 times a minute and tries its current and its last
// address every tenth of a second, for an hour: the owner, coming from an address of his own
// that never failed, is checked within two turns each time, and the name is checked no more
// often than its two turns allow.
TEST_F(LoginTurns, AnOwnerFromANewAddressIsCheckedWithinSecondsWhileGuessersMoveOn) {
    const int64_t start = Now;
    const int64_t moveMs = 60000 / 31;
    int checked = 0;
    std::vector<int64_t> ownerWaits;
    const std::set<int64_t> ownerComes = {start + 60000, start + 5 * 60000 + 777, start + 20 * 60000 + 1234,
                                          start + 59 * 60000 + 99};
    int64_t ownerSince = -1;
    std::string ownerAddress;
    for (; Now - start < 60 * 60000; Now += 100) {
        const int64_t move = (Now - start) / moveMs;
        checked += Try("10.6." + std::to_string(move), "admin");
        if (move > 0) checked += Try("10.6." + std::to_string(move - 1), "admin");
        for (const int64_t comes : ownerComes)
            if (Now - 100 < comes && comes <= Now) {
                ownerSince = Now;
                ownerAddress = "198.51.100." + std::to_string(ownerWaits.size() + 1);
            }
        if (ownerSince >= 0 && Throttle.WaitMs(ownerAddress, "admin") == 0) {
            Throttle.Succeeded(ownerAddress, "admin");
            ownerWaits.push_back(Now - ownerSince);
            ownerSince = -1;
        }
    }
    ASSERT_EQ(ownerWaits.size(), ownerComes.size());
    for (const int64_t wait : ownerWaits) EXPECT_LE(wait, 2 * TLoginThrottle::CCleanTurnMs);
    EXPECT_LE(checked, TLoginThrottle::CNameFreeFailures + 60 * (60000 / TLoginThrottle::CNameDelayMs +
                                                                  60000 / TLoginThrottle::CCleanTurnMs));
}

// Many new addresses at once, far more than the turns: each is given a turn in order, up to a
// bound ahead; one given a turn is answered by it however often it asks, and is checked then.
TEST_F(LoginTurns, NewAddressesTakeTurnsInOrderUpToABound) {
    HoldBack("admin");
    Now += TLoginThrottle::CNameDelayMs;
    std::vector<int64_t> waits;
    for (int i = 0; i < 100; ++i) waits.push_back(Throttle.WaitMs("10.8." + std::to_string(i) + ".1", "admin"));
    const size_t given = size_t(TLoginThrottle::CMaxTurnAheadMs / TLoginThrottle::CCleanTurnMs) + 1;
    for (size_t i = 0; i < given; ++i) EXPECT_EQ(waits[i], int64_t(i) * TLoginThrottle::CCleanTurnMs) << i;
    for (size_t i = given; i < waits.size(); ++i) EXPECT_GT(waits[i], TLoginThrottle::CMaxTurnAheadMs) << i;
    Now += 5 * TLoginThrottle::CCleanTurnMs;
    EXPECT_EQ(Throttle.WaitMs("10.8.5.1", "admin"), 0);
    EXPECT_EQ(Throttle.WaitMs("10.8.6.1", "admin"), TLoginThrottle::CCleanTurnMs);
    EXPECT_TRUE(Try("10.8.5.1", "admin"));
    // Having failed, it is an address like any other that failed: the name's other turn.
    EXPECT_TRUE(Try("10.8.5.1", "admin"));
    EXPECT_EQ(Throttle.WaitMs("10.8.5.1", "admin"), TLoginThrottle::CNameDelayMs);
    EXPECT_EQ(Throttle.WaitMs("10.8.7.1", "admin"), 2 * TLoginThrottle::CCleanTurnMs);
    // A turn not taken in time is lost; asked again, the address is given a new one at the end.
    Now += TLoginThrottle::CTurnKeptMs + TLoginThrottle::CCleanTurnMs;
    EXPECT_EQ(Throttle.WaitMs("10.9.0.1", "admin"), 0);
    EXPECT_EQ(Throttle.WaitMs("10.8.6.1", "admin"), TLoginThrottle::CCleanTurnMs);
}

// A guesser asks fast from ever new addresses, five every tenth of a second, and so fills every
// turn ahead the moment one comes free; the owner, from an address of another network that never
// failed, asks every five seconds as a person retyping would: he is still checked within a minute.
TEST_F(LoginTurns, AGuesserFillingEveryTurnFromFreshAddressesLeavesTheOwnerATurn) {
    HoldBack("admin");
    const int64_t start = Now;
    int fresh = 0;
    int checked = 0;
    int64_t ownerFrom = -1, ownerIn = -1;
    for (; Now - start < 3 * 60000 && ownerIn < 0; Now += 100) {
        for (int i = 0; i < 5; ++i, ++fresh)
            checked += Try("10.9." + std::to_string(fresh / 250 % 250) + "." + std::to_string(fresh % 250 + 1), "admin");
        // The queue is full ahead before the owner comes.
        if (Now - start < 60000 || (Now - start) % 5000 != 0) continue;
        if (ownerFrom < 0) ownerFrom = Now;
        if (Throttle.WaitMs("203.0.113.9", "admin") == 0) {
            Throttle.Succeeded("203.0.113.9", "admin");
            ownerIn = Now;
        }
    }
    ASSERT_GE(ownerIn, 0);
    EXPECT_LE(ownerIn - ownerFrom, 60000);
    // The guesser was checked no more often than the turns allow.
    EXPECT_LE(checked, int((Now - start) / TLoginThrottle::CCleanTurnMs) + 2);
}

// A network one of whose addresses failed on a name asks for it as addresses that failed do, its
// new addresses too, for as long as that failure is remembered; for other names, from where the
// name logged in before, and for turns given before the failure, nothing changes.
TEST_F(LoginTurns, ANetworkThatFailedOnANameHasNoMoreTurnsOfIt) {
    Throttle.Succeeded("192.0.2.50", "admin");
    // Ten failures from one network: the failed addresses' turn comes in three seconds, the next
    // turn of a new address in one and a half.
    HoldBack("admin");
    const int64_t networkFailed = Now;
    EXPECT_EQ(Throttle.WaitMs("192.0.2.200", "admin"), TLoginThrottle::CNameDelayMs);
    EXPECT_EQ(Throttle.WaitMs("198.51.100.7", "admin"), TLoginThrottle::CCleanTurnMs);
    EXPECT_EQ(Throttle.WaitMs("192.0.2.50", "admin"), 0);
    EXPECT_EQ(Throttle.WaitMs("192.0.2.200", "operator"), 0);
    // Two addresses of a network given turns; the first fails in its own: the second keeps its
    // turn, a third of that network asks as the failed ones do, and its failure takes their turn.
    Now += TLoginThrottle::CNameDelayMs;
    ASSERT_EQ(Throttle.WaitMs("10.8.1.1", "admin"), 0);
    ASSERT_EQ(Throttle.WaitMs("10.8.1.2", "admin"), TLoginThrottle::CCleanTurnMs);
    EXPECT_TRUE(Try("10.8.1.1", "admin"));
    EXPECT_EQ(Throttle.WaitMs("10.8.1.2", "admin"), TLoginThrottle::CCleanTurnMs);
    EXPECT_TRUE(Try("10.8.1.3", "admin"));
    EXPECT_EQ(Throttle.WaitMs("10.8.1.4", "admin"), TLoginThrottle::CNameDelayMs);
    EXPECT_EQ(Throttle.WaitMs("10.8.1.2", "admin"), TLoginThrottle::CCleanTurnMs);
    // An IPv6 network is its /64, an IPv4 address written as IPv6 its IPv4 /24.
    for (int i = 0; i < TLoginThrottle::CNameFreeFailures; ++i) {
        ++Now;
        Try(i == 0 ? "2001:db8:0:1::1" : "192.0.3." + std::to_string(i), "guest");
    }
    EXPECT_EQ(Throttle.WaitMs("2001:db8:0:1:ffff::2", "guest"), TLoginThrottle::CNameDelayMs);
    EXPECT_EQ(Throttle.WaitMs("::ffff:192.0.3.99", "guest"), TLoginThrottle::CNameDelayMs);
    EXPECT_EQ(Throttle.WaitMs("2001:db8:0:2::1", "guest"), TLoginThrottle::CCleanTurnMs);
    // An hour after its last failure the network is forgotten, while the name, failing from
    // elsewhere, is still held back: its new addresses take turns again.
    Now = networkFailed + TLoginThrottle::CForgetMs - 1;
    EXPECT_TRUE(Try("10.7.0.1", "admin"));
    EXPECT_TRUE(Try("10.8.1.1", "admin"));
    EXPECT_EQ(Throttle.WaitMs("192.0.2.201", "admin"), TLoginThrottle::CNameDelayMs);
    ++Now;
    EXPECT_EQ(Throttle.WaitMs("192.0.2.202", "admin"), TLoginThrottle::CCleanTurnMs - 1);
}

// The networks remembered as failed are bounded: when every place is taken, the one that failed
// longest ago gives way, and its new addresses take turns again.
TEST_F(LoginTurns, TheNetworksRememberedAreBounded) {
    for (size_t i = 0; i <= TLoginThrottle::CMaxAddresses; ++i) {
        ++Now;
        int failures = 0;
        Throttle.Failed("10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1", "admin", failures);
    }
    EXPECT_EQ(Throttle.WaitMs("10.0.1.2", "admin"), 0);
    EXPECT_EQ(Throttle.WaitMs("10.0.0.2", "admin"), TLoginThrottle::CCleanTurnMs);
}

// A guesser that holds a few networks and asks from each again and again, each time from an
// address it never used, five every tenth of a second; while an address of one of its networks
// waits for a turn it asks from its others, unless each of them waits already. Each address told
// to wait comes back when told and guesses then. The owner, from a network of his own, asks every
// five seconds once the guessing has gone on for a minute: he is let in within a minute, however
// many networks the guesser reuses.
TEST_F(LoginTurns, AnOwnerFromANewNetworkGetsInWhileAGuesserReusesItsNetworks) {
    for (const int networks : {1, 20, 64}) {
        TLoginThrottle throttle([this] { return Now; });
        Now = 1000000;
        const auto guess = [&](const std::string& address) {
            int failures = 0;
            throttle.Failed(address, "admin", failures);
        };
        for (int i = 0; i < TLoginThrottle::CNameFreeFailures; ++i, ++Now) guess("192.0.2." + std::to_string(i + 1));
        const int64_t start = Now;
        // The guesser's addresses that wait for their time, with their networks.
        std::multimap<int64_t, std::pair<std::string, int>> waiting;
        std::vector<int> waitingOf(networks, 0), used(networks, 0);
        int next = 0, checked = 0;
        int64_t ownerFrom = -1, ownerIn = -1;
        for (; Now - start < 4 * 60000 && ownerIn < 0; Now += 100) {
            for (auto it = waiting.begin(); it != waiting.end() && it->first <= Now; it = waiting.erase(it)) {
                --waitingOf[it->second.second];
                if (throttle.WaitMs(it->second.first, "admin") == 0) guess(it->second.first), ++checked;
            }
            for (int i = 0; i < 5; ++i) {
                int network = next;
                for (int k = 0; k < networks && waitingOf[network] > 0; ++k) network = (network + 1) % networks;
                next = (network + 1) % networks;
                char address[64];
                std::snprintf(address, sizeof address, "2001:db8:%x::%x", network + 1, ++used[network]);
                const int64_t wait = throttle.WaitMs(address, "admin");
                if (wait == 0) {
                    guess(address), ++checked;
                } else if (wait <= TLoginThrottle::CMaxTurnAheadMs) {
                    waiting.emplace(Now + wait, std::make_pair(std::string(address), network));
                    ++waitingOf[network];
                }
            }
            if (Now - start < 60000 || (Now - start) % 5000 != 0) continue;
            if (ownerFrom < 0) ownerFrom = Now;
            if (throttle.WaitMs("203.0.113.9", "admin") == 0) {
                throttle.Succeeded("203.0.113.9", "admin");
                ownerIn = Now;
            }
        }
        ASSERT_GE(ownerIn, 0) << networks << " networks";
        EXPECT_LE(ownerIn - ownerFrom, 60000) << networks << " networks";
        // The guesser was checked no more often than the two kinds of turns allow.
        EXPECT_LE(checked, int((Now - start) / TLoginThrottle::CCleanTurnMs + (Now - start) / TLoginThrottle::CNameDelayMs) + 2)
            << networks << " networks";
    }
}

// --- The server -------------------------------------------------------------------------------------

// The server in this process with a journal, user accounts and a clock of the test's own.
class WebLogin : public TServicesTest {
protected:
    void SetUp() override {
        TServicesTest::SetUp();
        TThread::SetMainThread();
        GJournal = std::make_unique<TJournal>();
        GJournal->InitializeJournal();
        FSavedUsers = std::move(GUsers);
        GUsers = std::make_unique<TUsers>();
        AddUser("admin", true);
        AddUser("operator", true);
        AddUser("guest", false);
        UsersChanged();
        Server = std::make_unique<TWebServer>("127.0.0.1");
        Server->DefaultPort = FreePort();
        Server->ShouldBeActive = true;
        Server->Clock = [this] { return Now.load(); };
        Server->Activate();
        ASSERT_TRUE(Server->Active());
    }
    void TearDown() override {
        Server.reset();
        GJournal.reset();
        GUsers = std::move(FSavedUsers);
        UsersChanged();
        TServicesTest::TearDown();
    }
    TUser* AddUser(const std::string& name, bool web) {
        auto user = std::make_unique<TUser>();
        user->Name = name;
        user->PasswordHash = TUser::HashPassword("pw");
        user->AllObjects = true;
        if (web) user->Permissions.set(size_t(TUserPermission::upWebServerAccess));
        GUsers->push_back(std::move(user));
        return GUsers->back().get();
    }
    THttpAnswer Get(const std::string& source, const std::string& headers) {
        return Request(Server->DefaultPort, source, headers);
    }
    // The journal's rows with this text, once everything queued is written.
    size_t JournalRows(const std::string& text) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (GJournal->QueuedCount() > 0 && std::chrono::steady_clock::now() < limit) TThread::CheckSynchronize(5);
        sqlite3* db = nullptr;
        size_t rows = 0;
        if (sqlite3_open_v2(TJournal::DatabaseFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM Events WHERE Text = ?", -1, &statement, nullptr);
            sqlite3_bind_text(statement, 1, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(statement) == SQLITE_ROW) rows = size_t(sqlite3_column_int64(statement, 0));
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return rows;
    }
    static std::string LoggedIn(const std::string& name) {
        return "Пользователь \"" + name + "\" вошёл в систему через веб-интерфейс";
    }

    std::atomic<int64_t> Now{5000000};
    std::unique_ptr<TWebServer> Server;
    std::unique_ptr<TUsers> FSavedUsers;
};

// Ten thousand logins of another user, each from an address of its own, leave the admin's
// address known: guessing at his name does not hold him back there.
TEST_F(WebLogin, AnOwnersAddressSurvivesOtherUsersLoginsFromTenThousandAddresses) {
    ASSERT_EQ(Get("127.0.0.2", Basic("admin", "pw")).Status, 200);
    for (int i = 0; i < 10000; ++i) {
        const std::string address = "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        ASSERT_EQ(Get(address, Basic("operator", "pw")).Status, 200) << address;
    }
    // Each login opened a session; the operator's own oldest gave way.
    EXPECT_LE(Server->SessionCount(), 1 + TWebServer::CMaxSessionsPerUser);
    for (int i = 0; i < TLoginThrottle::CNameFreeFailures; ++i)
        ASSERT_EQ(Get("127.2.0." + std::to_string(i + 1), Basic("admin", "guess")).Status, 401);
    const auto held = Get("127.3.0.1", Basic("admin", "pw"));
    EXPECT_EQ(held.Status, 401);
    EXPECT_FALSE(held.Header("Retry-After").empty());
    EXPECT_EQ(Get("127.0.0.2", Basic("admin", "pw")).Status, 200);
}

// A guesser at the admin's name moves to a new address 31 times a minute and tries every quarter
// of a second; the admin, from an address he never used, is asked to log in again while he is
// held back, and is let in within seconds.
TEST_F(WebLogin, TheAdminLogsInFromANewAddressWhileAGuesserMovesOn) {
    const int64_t start = Now;
    const int64_t moveMs = 60000 / 31;
    int64_t adminSince = -1, adminWait = -1;
    int adminHeld = 0;
    for (int step = 0; Now - start < 3 * 60000 && adminWait < 0; ++step, Now += 250) {
        const int64_t move = (Now - start) / moveMs;
        const std::string guesser = "127.4." + std::to_string(move / 250) + "." + std::to_string(move % 250 + 1);
        ASSERT_NE(Get(guesser, Basic("admin", "guess" + std::to_string(step))).Status, 200);
        if (Now - start < 2 * 60000) continue;
        if (adminSince < 0) adminSince = Now;
        const auto answer = Get("127.5.0.1", Basic("admin", "pw"));
        if (answer.Status == 200) {
            adminWait = Now - adminSince;
            break;
        }
        ++adminHeld;
        // Asked again, so that a browser shows its login dialog anew.
        EXPECT_EQ(answer.Status, 401);
        EXPECT_EQ(answer.Header("WWW-Authenticate"), "Basic realm=\"Varno Scopia 6.4.1.\"");
        EXPECT_FALSE(answer.Header("Retry-After").empty());
    }
    ASSERT_GE(adminWait, 0) << "held back " << adminHeld << " times";
    EXPECT_LE(adminWait, 2 * TLoginThrottle::CCleanTurnMs);
}

// A guesser at the admin's name asks fast, each time from an address it never used, and so takes
// every turn that comes free; the admin, from a new address of another network, asks every five
// seconds and is let in within a minute of his first try.
TEST_F(WebLogin, TheAdminGetsInFromANewAddressWhileAGuesserAsksFastFromFreshOnes) {
    for (int i = 0; i < TLoginThrottle::CNameFreeFailures; ++i)
        ASSERT_EQ(Get("127.2.0." + std::to_string(i + 1), Basic("admin", "guess")).Status, 401);
    const int64_t start = Now;
    int fresh = 0;
    int64_t adminFrom = -1, adminIn = -1;
    for (int step = 0; Now - start < 3 * 60000 && adminIn < 0; ++step, Now += 250) {
        for (int i = 0; i < 4; ++i, ++fresh) {
            const std::string guesser =
                "127.8." + std::to_string(fresh / 250 % 250) + "." + std::to_string(fresh % 250 + 1);
            ASSERT_EQ(Get(guesser, Basic("admin", "guess" + std::to_string(fresh))).Status, 401);
        }
        if (Now - start < 45000 || (Now - start) % 5000 != 0) continue;
        if (adminFrom < 0) adminFrom = Now;
        const auto answer = Get("127.9.0.1", Basic("admin", "pw"));
        if (answer.Status == 200) adminIn = Now;
        else EXPECT_FALSE(answer.Header("Retry-After").empty());
    }
    ASSERT_GE(adminIn, 0);
    EXPECT_LE(adminIn - adminFrom, 60000);
}

// A guesser at the admin's name holds 64 networks and asks from each again and again, each time
// from an address it never used there, four every quarter of a second; while an address of one
// of its networks waits for a turn it asks from its others, and each address told to wait comes
// back when told. The admin, from a new address of another network, asks every five seconds once
// the guessing has gone on for a minute, and is let in within a minute of his first try.
TEST_F(WebLogin, TheAdminGetsInFromANewNetworkWhileAGuesserReusesManyNetworks) {
    for (int i = 0; i < TLoginThrottle::CNameFreeFailures; ++i)
        ASSERT_EQ(Get("127.2.0." + std::to_string(i + 1), Basic("admin", "guess")).Status, 401);
    const int networks = 64;
    const int64_t start = Now;
    std::multimap<int64_t, std::pair<std::string, int>> waiting;
    std::vector<int> waitingOf(networks, 0), used(networks, 0);
    int next = 0, step = 0;
    // A guess; false: it was told to wait, then how long.
    const auto guess = [&](const std::string& address, int64_t& wait) {
        const auto answer = Get(address, Basic("admin", "guess" + std::to_string(++step)));
        EXPECT_EQ(answer.Status, 401);
        const std::string retry = answer.Header("Retry-After");
        wait = retry.empty() ? 0 : std::stoll(retry) * 1000;
        return retry.empty();
    };
    int64_t adminFrom = -1, adminIn = -1;
    for (; Now - start < 4 * 60000 && adminIn < 0; Now += 250) {
        int64_t wait = 0;
        for (auto it = waiting.begin(); it != waiting.end() && it->first <= Now; it = waiting.erase(it)) {
            --waitingOf[it->second.second];
            guess(it->second.first, wait);
        }
        for (int i = 0; i < 4; ++i) {
            int network = next;
            for (int k = 0; k < networks && waitingOf[network] > 0; ++k) network = (network + 1) % networks;
            next = (network + 1) % networks;
            const std::string address =
                "127.10." + std::to_string(network) + "." + std::to_string(++used[network]);
            if (!guess(address, wait) && wait <= TLoginThrottle::CMaxTurnAheadMs) {
                waiting.emplace(Now + wait, std::make_pair(address, network));
                ++waitingOf[network];
            }
        }
        if (Now - start < 60000 || (Now - start) % 5000 != 0) continue;
        if (adminFrom < 0) adminFrom = Now;
        if (Get("127.9.0.1", Basic("admin", "pw")).Status == 200) adminIn = Now;
    }
    ASSERT_GE(adminIn, 0);
    EXPECT_LE(adminIn - adminFrom, 60000);
}

// Refused, a browser is asked to log in again and can give another name: a user without web
// access reads why once, and his next request is asked for a login; a name held back by guessing
// is asked for a login at once.
TEST_F(WebLogin, ARefusedLoginIsAskedForAgainAndAnotherNameGetsIn) {
    auto answer = Get("127.0.0.1", Basic("guest", "pw"));
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Body, "\"Доступ к веб-серверу\" отсутствует в списке прав текущего пользователя!");
    const std::string cookie = CookieOf(answer);
    ASSERT_FALSE(cookie.empty());
    answer = Get("127.0.0.1", cookie + Basic("guest", "pw"));
    EXPECT_EQ(answer.Status, 401);
    EXPECT_EQ(answer.Header("WWW-Authenticate"), "Basic realm=\"Varno Scopia 6.4.1.\"");
    answer = Get("127.0.0.1", cookie + Basic("admin", "pw"));
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(Get("127.0.0.1", CookieOf(answer)).Status, 200);

    for (int i = 0; i < TLoginThrottle::CNameFreeFailures; ++i)
        ASSERT_EQ(Get("127.2.0." + std::to_string(i + 1), Basic("operator", "guess")).Status, 401);
    Now += 60000;
    // Two new addresses: the first takes the name's turn, the second is held back.
    EXPECT_EQ(Get("127.2.1.1", Basic("operator", "guess")).Status, 401);
    answer = Get("127.2.2.1", Basic("operator", "pw"));
    EXPECT_EQ(answer.Status, 401);
    EXPECT_EQ(answer.Header("WWW-Authenticate"), "Basic realm=\"Varno Scopia 6.4.1.\"");
    EXPECT_EQ(answer.Header("Retry-After"), std::to_string((TLoginThrottle::CCleanTurnMs + 999) / 1000));
    EXPECT_EQ(answer.Body, "Слишком много неудачных попыток входа. Повторите через 2 с.");
    EXPECT_EQ(Get("127.2.2.1", Basic("admin", "pw")).Status, 200);
}

// Eight scripts that send their credentials with every request and keep no cookie, for an hour:
// each logs in once, in one session, while the users stay as they are; a change of the users is
// a login anew with the rights as they are then. Browsers of one address still each have their
// own session.
TEST_F(WebLogin, ScriptsSendingCredentialsEveryTimeLogInOnce) {
    const int clients = 8, requests = 150;
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            for (int i = 0; i < requests; ++i) {
                Now += 60 * 60000 / (clients * requests);
                answered += Get("127.6.0." + std::to_string(c + 1), Basic("operator", "pw")).Status == 200;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(answered, clients * requests);
    EXPECT_EQ(JournalRows(LoggedIn("operator")), size_t(clients));
    EXPECT_EQ(Server->SessionCount(), size_t(clients));

    // The operator loses his web access: his scripts are refused at their next request.
    (*GUsers)[1]->Permissions.reset();
    UsersChanged();
    EXPECT_EQ(Get("127.6.0.1", Basic("operator", "pw")).Body,
              "\"Доступ к веб-серверу\" отсутствует в списке прав текущего пользователя!");
    (*GUsers)[1]->Permissions.set(size_t(TUserPermission::upWebServerAccess));
    UsersChanged();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Get("127.6.0.1", Basic("operator", "pw")).Status, 200);
    EXPECT_EQ(JournalRows(LoggedIn("operator")), size_t(clients + 1));

    // Two browsers on one computer: the second's login is a session of its own, and the first's
    // logout leaves it logged in.
    const auto first = Get("127.7.0.1", Basic("admin", "pw"));
    const std::string firstCookie = CookieOf(first);
    ASSERT_EQ(Get("127.7.0.1", firstCookie).Status, 200);
    const auto second = Get("127.7.0.1", Basic("admin", "pw"));
    const std::string secondCookie = CookieOf(second);
    EXPECT_NE(firstCookie, secondCookie);
    const auto logout = Request(Server->DefaultPort, "127.7.0.1", firstCookie + "Sec-Fetch-Site: same-origin\r\n",
                                "/logout");
    EXPECT_EQ(logout.Status, 302);
    EXPECT_EQ(Get("127.7.0.1", firstCookie).Status, 401);
    EXPECT_EQ(Get("127.7.0.1", secondCookie).Status, 200);
    EXPECT_EQ(JournalRows(LoggedIn("admin")), 2u);
}

// Two browsers of one user on one computer that both log in before either brings its cookie
// back hold sessions of their own however the rest interleaves: a logout ends only its own, also
// when its redirect comes back before the other browser's cookie first does. A script that never
// brings a cookie back still logs in once, in a session of its own.
TEST_F(WebLogin, BrowsersThatLogInAtOnceHoldSessionsOfTheirOwn) {
    // Follow: the logged-out browser follows the logout's redirect and is asked for a login.
    enum TAction { Login, Return, Logout, Follow };
    struct TStep {
        int Browser;
        TAction Action;
    };
    const std::vector<std::vector<TStep>> cases{
        {{0, Login}, {1, Login}, {0, Return}, {1, Return}, {0, Logout}},
        {{0, Login}, {1, Login}, {1, Return}, {0, Return}, {0, Logout}},
        {{0, Login}, {1, Login}, {0, Return}, {0, Logout}, {1, Return}},
        {{0, Login}, {1, Login}, {1, Return}, {1, Logout}, {0, Return}},
        {{0, Login}, {0, Return}, {1, Login}, {1, Return}, {1, Logout}},
        {{0, Login}, {1, Login}, {0, Return}, {0, Logout}, {0, Follow}, {1, Return}},
        {{0, Login}, {1, Login}, {1, Return}, {1, Logout}, {1, Follow}, {0, Return}, {0, Return}},
        {{0, Login}, {1, Login}, {0, Return}, {1, Return}, {0, Logout}, {0, Follow}, {1, Return}},
    };
    int address = 0;
    for (const auto& steps : cases) {
        SCOPED_TRACE(::testing::PrintToString(address));
        const std::string source = "127.8.0." + std::to_string(++address);
        const size_t before = JournalRows(LoggedIn("admin"));
        std::string cookies[2];
        bool out[2] = {false, false};
        bool gone[2] = {false, false};
        for (const TStep& step : steps) {
            std::string& cookie = cookies[step.Browser];
            // A browser sends its credentials with every request once it has them.
            switch (step.Action) {
                case Login: {
                    const auto answer = Get(source, Basic("admin", "pw"));
                    ASSERT_EQ(answer.Status, 200);
                    cookie = CookieOf(answer);
                    ASSERT_FALSE(cookie.empty());
                    break;
                }
                case Return: {
                    // Still its session: no cookie anew.
                    const auto answer = Get(source, cookie + Basic("admin", "pw"));
                    EXPECT_EQ(answer.Status, 200);
                    EXPECT_EQ(answer.Header("Set-Cookie"), "");
                    break;
                }
                case Logout:
                    EXPECT_EQ(Request(Server->DefaultPort, source,
                                      cookie + Basic("admin", "pw") + "Sec-Fetch-Site: same-origin\r\n", "/logout")
                                  .Status,
                              302);
                    out[step.Browser] = true;
                    break;
                case Follow:
                    EXPECT_EQ(Request(Server->DefaultPort, source, cookie + Basic("admin", "pw"), "/").Status, 401);
                    gone[step.Browser] = true;
                    break;
            }
        }
        EXPECT_NE(cookies[0], cookies[1]);
        for (int b : {0, 1}) {
            if (gone[b]) continue;
            EXPECT_EQ(Get(source, cookies[b] + Basic("admin", "pw")).Status, out[b] ? 401 : 200) << b;
        }
        EXPECT_EQ(JournalRows(LoggedIn("admin")), before + 2);
    }

    // Then a script from one of those addresses: one login, one session, however many requests.
    const size_t sessions = Server->SessionCount();
    const size_t before = JournalRows(LoggedIn("admin"));
    for (int i = 0; i < 3 * int(TWebServer::CMaxTokensPerSession); ++i)
        ASSERT_EQ(Get("127.8.0.1", Basic("admin", "pw")).Status, 200);
    EXPECT_EQ(Server->SessionCount(), sessions + 1);
    EXPECT_EQ(JournalRows(LoggedIn("admin")), before + 1);
}

}  // namespace
}  // namespace varno::test
