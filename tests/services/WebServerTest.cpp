// What the web server reads from a browser (credentials, periods, numbers, cookies), the download
// name it writes, and its settings file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "core/DateTimeUnit.h"
#include "core/ThreadUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/PathsUnit.h"
#include "model/UsersUnit.h"
#include "services/WebServerUnit.h"
#include "tests/services/ServicesTestSupport.h"
#include "tests/support/HttpAnswer.h"
#include "tests/support/TempFolder.h"

namespace varno::test {
namespace {

using namespace WebRequestParsing;

struct TBasicCase {
    const char* Name;
    const char* Header;
    bool Ok;
    const char* User;
    const char* Password;
};

void PrintTo(const TBasicCase& c, std::ostream* os) { *os << c.Name; }

class BasicCredentials : public testing::TestWithParam<TBasicCase> {};

TEST_P(BasicCredentials, Decode) {
    const auto& c = GetParam();
    std::string user = "-", password = "-";
    ASSERT_EQ(ParseBasicCredentials(c.Header, user, password), c.Ok);
    if (!c.Ok) return;
    EXPECT_EQ(user, c.User);
    EXPECT_EQ(password, c.Password);
}

INSTANTIATE_TEST_SUITE_P(
    Web, BasicCredentials,
    testing::Values(TBasicCase{"Plain", "Basic YWRtaW46cHc=", true, "admin", "pw"},
                    TBasicCase{"AnyCase", "bAsIc YWRtaW46cHc=", true, "admin", "pw"},
                    // "a:b:c": the name ends at the first colon, the password keeps the rest.
                    TBasicCase{"ColonsInPassword", "Basic YTpiOmM=", true, "a", "b:c"},
                    TBasicCase{"NoColon", "Basic YWRtaW4=", true, "admin", ""},
                    // "Иван:пароль" in UTF-8
                    TBasicCase{"Cyrillic", "Basic 0JjQstCw0L060L/QsNGA0L7Qu9GM", true, "Иван", "пароль"},
                    TBasicCase{"BrokenBase64", "Basic %%%=", false, "", ""},
                    TBasicCase{"BadLength", "Basic YWRtaW46cH", false, "", ""},
                    TBasicCase{"Empty", "Basic ", false, "", ""},
                    TBasicCase{"OtherScheme", "Bearer YWRtaW46cHc=", false, "", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(WebRequestParsing, UserNamesAsPeopleTypeThem) {
    EXPECT_TRUE(ValidUserName("Иван Петров"));
    EXPECT_TRUE(ValidUserName(""));
    EXPECT_TRUE(ValidUserName(std::string(CMaxUserNameBytes, 'a')));
    EXPECT_FALSE(ValidUserName(std::string(CMaxUserNameBytes + 1, 'a')));
    for (const std::string& bad : std::vector<std::string>{"a\x01" "b", "a\nb", "tab\t", std::string("nul\0", 4), "del\x7F"})
        EXPECT_FALSE(ValidUserName(bad)) << bad;
}

TEST(WebRequestParsing, PeriodBounds) {
    const TDateTime day = EncodeDateTime({2024, 3, 1, 0, 0, 0, 0});
    const TDateTime atHalfPast = EncodeDateTime({2024, 3, 1, 14, 30, 0, 0});
    EXPECT_DOUBLE_EQ(ParsePeriodBound("2024-03-01"), day);
    EXPECT_DOUBLE_EQ(ParsePeriodBound("2024-03-01T14:30"), atHalfPast);
    EXPECT_DOUBLE_EQ(ParsePeriodBound("2024-03-01 14:30"), atHalfPast);
    EXPECT_DOUBLE_EQ(ParsePeriodBound("2024-03-01T14:30:15"), EncodeDateTime({2024, 3, 1, 14, 30, 15, 0}));
    for (const char* bad : {"", "2024", "2024-13-01", "2024-02-30", "2024-03-01X14:30", "2024-03-01T25:00",
                            "2024-03-01T14", "2024-03-01T14:30:", "2024-03-01T14:30:15Z", "01.03.2024"}) {
        try {
            ParsePeriodBound(bad);
            ADD_FAILURE() << bad;
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("'") + bad + "' is not a valid date and time");
        }
    }
}

TEST(WebRequestParsing, IntegersAndChunks) {
    EXPECT_EQ(ParseInteger("12"), 12);
    EXPECT_EQ(ParseInteger("-3"), -3);
    for (const char* bad : {"", "1.5", "0x10", "99999999999", "a"}) {
        try {
            ParseInteger(bad);
            ADD_FAILURE() << bad;
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("'") + bad + "' is not a valid integer value");
        }
    }
    // Four weeks overflow 32 bits.
    EXPECT_EQ(ChunkLengthMs(4, 4), 2419200000LL);
    EXPECT_EQ(ChunkLengthMs(0, 0), 0);
    EXPECT_EQ(ChunkLengthMs(2, 3), 3 * 3600 * 1000LL);
    EXPECT_THROW(ChunkLengthMs(5, 1), EConvertError);
    EXPECT_THROW(ChunkLengthMs(-1, 1), EConvertError);
}

TEST(WebRequestParsing, Cookies) {
    EXPECT_EQ(CookieValue("a=1; VARNOSESSIONID=abc; b=2", "VARNOSESSIONID"), "abc");
    EXPECT_EQ(CookieValue("XVARNOSESSIONID=abc", "VARNOSESSIONID"), "");
    EXPECT_EQ(CookieValue("VARNOSESSIONIDX=abc", "VARNOSESSIONID"), "");
    EXPECT_EQ(CookieValue(";;=; a", "VARNOSESSIONID"), "");
    EXPECT_EQ(CookieValue("", "VARNOSESSIONID"), "");
}

TEST(WebRequestParsing, DownloadNamesCannotEscapeTheirQuotes) {
    EXPECT_EQ(ContentDisposition("Цех 1", ".csv"),
              "attachment; filename=\"Цех 1.csv\"; filename*=UTF-8''%D0%A6%D0%B5%D1%85%201.csv");
    EXPECT_EQ(ContentDisposition("a\"b\\c/d\r\ne", ".txt"),
              "attachment; filename=\"a_b_c_d__e.txt\"; filename*=UTF-8''a_b_c_d__e.txt");
}

TEST(WebRequestParsing, SameOriginIsShownByFetchSiteOriginOrReferer) {
    struct TCase {
        const char *FetchSite, *Origin, *Referer, *Host;
        bool Same;
    } cases[] = {
        {"same-origin", "", "", "10.0.0.5:8077", true},
        {"none", "", "", "10.0.0.5:8077", true},  // typed into the address bar
        {"cross-site", "", "http://10.0.0.5:8077/", "10.0.0.5:8077", false},
        {"same-site", "", "", "10.0.0.5:8077", false},
        {"", "http://10.0.0.5:8077", "", "10.0.0.5:8077", true},
        {"", "http://evil.test", "http://10.0.0.5:8077/", "10.0.0.5:8077", false},
        {"", "null", "", "10.0.0.5:8077", false},
        {"", "", "http://10.0.0.5:8077/?request=frame", "10.0.0.5:8077", true},
        {"", "", "http://10.0.0.5:8077", "10.0.0.5:8077", true},
        {"", "", "http://10.0.0.5:80770/", "10.0.0.5:8077", false},
        {"", "", "http://evil.test/http://10.0.0.5:8077/", "10.0.0.5:8077", false},
        {"", "", "", "10.0.0.5:8077", false},  // nothing shows where it came from
        {"", "", "http:///", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SameOriginRequest(c.FetchSite, c.Origin, c.Referer, c.Host), c.Same)
            << c.FetchSite << " | " << c.Origin << " | " << c.Referer;
}

// Wrong passwords from one address or many, on a clock of the test's own.
class LoginThrottle : public testing::Test {
protected:
    int64_t Now = 1000000;
    TLoginThrottle Throttle{[this] { return Now; }};
    // One guess as a patient guesser makes it: waits as long as told, then fails.
    bool Guess(const std::string& address, const std::string& name = "admin") {
        Now += Throttle.WaitMs(address, name);
        int failures = 0;
        return Throttle.Failed(address, name, failures);
    }
};

TEST_F(LoginThrottle, AThousandGuessesTakeMoreThanAMinuteAndAreJournalledOnce) {
    const int64_t start = Now;
    int journalled = 0;
    for (int i = 0; i < 1000; ++i) {
        journalled += Guess("192.0.2.7");
        // Another address is never held up by it for another name, and for the same name only
        // for the name's short turn.
        ASSERT_EQ(Throttle.WaitMs("192.0.2.8", "guest"), 0) << i;
        ASSERT_LE(Throttle.WaitMs("192.0.2.8", "admin"), TLoginThrottle::CNameDelayMs) << i;
    }
    EXPECT_GE(Now - start, 60000);
    EXPECT_EQ(journalled, 1);
    // A few failures cost nothing; then the waits grow up to their cap.
    TLoginThrottle fresh([this] { return Now; });
    std::vector<int64_t> waits;
    for (int i = 0; i < 14; ++i) {
        int failures = 0;
        fresh.Failed("a", "name" + std::to_string(i), failures);
        waits.push_back(fresh.WaitMs("a", "other"));
    }
    EXPECT_EQ(waits, (std::vector<int64_t>{0, 0, 0, 0, 1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000,
                                           60000}));
}

TEST_F(LoginThrottle, AnHourWithoutFailuresStartsAfreshAndADayJournalsAgain) {
    for (int i = 0; i < 5; ++i) Guess("a");
    EXPECT_GT(Throttle.WaitMs("a", "admin"), 0);
    Now += TLoginThrottle::CForgetMs;
    EXPECT_EQ(Throttle.WaitMs("a", "admin"), 0);
    int failures = 0;
    EXPECT_FALSE(Throttle.Failed("a", "admin", failures));
    EXPECT_EQ(failures, 1);
    // Guessing without a pause for days: one entry per day.
    while (!Guess("a")) {
    }
    const int64_t first = Now;
    int journalled = 0;
    while (Now + TLoginThrottle::CMaxDelayMs < first + TLoginThrottle::CJournalPeriodMs) journalled += Guess("a");
    EXPECT_EQ(journalled, 0);
    while (!Guess("a")) {
    }
    EXPECT_GE(Now - first, TLoginThrottle::CJournalPeriodMs);
}

TEST_F(LoginThrottle, ManyAddressesAreBoundedAndTheOldestGoesFirst) {
    for (size_t i = 0; i < TLoginThrottle::CMaxAddresses + 10; ++i) {
        ++Now;
        const std::string address = "10.0." + std::to_string(i);
        for (int k = 0; k < 5; ++k) Guess(address, address);
    }
    EXPECT_EQ(Throttle.WaitMs("10.0.0", "10.0.0"), 0);
    const std::string last = "10.0." + std::to_string(TLoginThrottle::CMaxAddresses + 9);
    EXPECT_GT(Throttle.WaitMs(last, "x"), 0);
}

// Two thousand addresses that take turns at one name, as fast as they are answered: the name's
// attempts are checked one per short turn of either kind, the whole attack is journalled once,
// and its owner, from an address that never failed, is given a turn in the queue of new
// addresses, whose length is bounded.
TEST_F(LoginThrottle, ManyAddressesGuessingOneNameAreSlowedAndJournalledOnce) {
    const int64_t start = Now;
    int checked = 0, journalled = 0;
    int64_t longestOwnerWait = 0;
    for (int attempt = 0; Now - start < 60000; ++attempt, ++Now) {
        const std::string address = "10.1." + std::to_string(attempt % 2000);
        longestOwnerWait = std::max(longestOwnerWait, Throttle.WaitMs("198.51.100.1", "admin"));
        if (Throttle.WaitMs(address, "admin") > 0) continue;
        ++checked;
        int failures = 0;
        journalled += Throttle.Failed(address, "admin", failures);
    }
    EXPECT_LE(checked, TLoginThrottle::CNameFreeFailures + 60000 / TLoginThrottle::CNameDelayMs +
                           60000 / TLoginThrottle::CCleanTurnMs + 2);
    EXPECT_EQ(journalled, 1);
    EXPECT_LE(longestOwnerWait, TLoginThrottle::CMaxTurnAheadMs + TLoginThrottle::CCleanTurnMs);
    EXPECT_GT(longestOwnerWait, 0);
}

// Guessing one name from ever new addresses takes each turn the name gives addresses that never
// failed; its owner, from the address he logged in from before, is checked at once throughout,
// until a wrong password comes from there too.
TEST_F(LoginThrottle, AnOwnersKnownAddressIsNotHeldBackByGuessingFromNewOnes) {
    Throttle.Succeeded("198.51.100.1", "admin");
    int64_t longestOwnerWait = 0, longestStrangerWait = 0;
    for (int attempt = 0; attempt < 3000; ++attempt, Now += 10) {
        longestOwnerWait = std::max(longestOwnerWait, Throttle.WaitMs("198.51.100.1", "admin"));
        longestStrangerWait = std::max(longestStrangerWait, Throttle.WaitMs("203.0.113.9", "admin"));
        const std::string address = "10.3." + std::to_string(attempt);
        if (Throttle.WaitMs(address, "admin") > 0) continue;
        int failures = 0;
        Throttle.Failed(address, "admin", failures);
    }
    EXPECT_EQ(longestOwnerWait, 0);
    EXPECT_GT(longestStrangerWait, 0);
    // A wrong password from there: the address takes the name's turns as any other that failed.
    int failures = 0;
    Throttle.Failed("198.51.100.1", "admin", failures);
    Now += Throttle.WaitMs("10.3.5", "admin");
    Throttle.Failed("10.3.5", "admin", failures);
    EXPECT_GT(Throttle.WaitMs("198.51.100.1", "admin"), 0);
}

// Guesses at ever new names from ever new addresses fill the journal no further than its bound.
TEST_F(LoginThrottle, TheJournalOfManyNamesIsBounded) {
    int journalled = 0;
    for (int name = 0; name < 3 * TLoginThrottle::CMaxJournalled; ++name)
        for (int k = 0; k < TLoginThrottle::CNameFreeFailures; ++k)
            journalled += Guess("10.2." + std::to_string(name) + "." + std::to_string(k), "n" + std::to_string(name));
    EXPECT_EQ(journalled, TLoginThrottle::CMaxJournalled);
}

TEST(WebServerSettings, SavedLoadedAndPrivate) {
    TTempFolder folder;
    TPaths::SetExecutableFolderOverride(folder.Path() + "/");
    TPaths::SetPortable(true);
    {
        TWebServer server;
        EXPECT_FALSE(server.ShouldBeActive);
        EXPECT_EQ(server.DefaultPort, 8077);
        // A missing file keeps the defaults and does not listen.
        server.LoadWebServer();
        EXPECT_FALSE(server.Active());
        server.DefaultPort = 8078;
        server.SaveWebServer();
    }
    const std::string file = TWebServer::WebServerConfigFile();
    EXPECT_EQ(folder.ReadFile("varnoscopia/webserver.ini"), "[WebServer]\nActive=0\nPort=8078\n");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    TWebServer again;
    again.LoadWebServer();
    EXPECT_EQ(again.DefaultPort, 8078);
    EXPECT_FALSE(again.Active());
    TPaths::SetPortable(false);
    TPaths::SetExecutableFolderOverride("");
}

// A request waiting inside a hand-off to the main thread does not hold up the shutdown: the
// server serves the hand-off while it stops.
TEST(WebServerLife, StopsWhileARequestWaitsForTheMainThread) {
    TThread::SetMainThread();
    TWebServer server("127.0.0.1");
    server.DefaultPort = FreePort();
    server.ShouldBeActive = true;
    std::atomic<int> handOffs{0};
    server.OnSynchronizeStart = [&](TWebServer*) { ++handOffs; };
    server.Activate();
    ASSERT_TRUE(server.Active());

    std::atomic<bool> answered{false};
    std::thread client([&] {
        const std::string command = "curl -s --noproxy '*' --max-time 10 -o /dev/null -w '%{http_code}' "
                                    "http://127.0.0.1:" + std::to_string(server.DefaultPort) + "/";
        if (FILE* p = popen(command.c_str(), "r")) {
            char code[8] = {};
            (void)!fread(code, 1, sizeof code - 1, p);
            pclose(p);
            answered = std::string(code) == "200";
        }
    });
    // The root path is handed to the main thread, which does not serve it until it stops.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.WaitingHandOffs() == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(server.WaitingHandOffs(), 1u);
    EXPECT_FALSE(answered);
    server.StopListening();
    client.join();
    EXPECT_FALSE(server.Active());
    EXPECT_TRUE(answered);
    EXPECT_GE(handOffs.load(), 1);
}

// The threads that answer browsers go below the priority the service runs at, never above it,
// so that they yield to polling however the service was started.
TEST(WebServerLife, ConnectionThreadsRunBelowTheServicesOwnPriority) {
    TThread::SetMainThread();
    TTempFolder folder;
    TWebServer server("127.0.0.1");
    server.DefaultPort = FreePort();
    server.ShouldBeActive = true;
    const std::map<std::string, int> before = ThreadNiceValues();
    const int started = StartedAtLowerPriority([&] { server.Activate(); });
    ASSERT_TRUE(server.Active());
    TBackgroundCurl client(folder.Path() + "/icon", server.DefaultPort, "/favicon.ico");
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!client.Done() && std::chrono::steady_clock::now() < limit) TThread::CheckSynchronize(5);
    EXPECT_NE(client.Answer().Status, 0);
    // The server's threads, and of them the one that answered the lowest.
    int lowest = -20;
    for (const auto& [thread, nice] : ThreadNiceValues())
        if (!before.count(thread)) lowest = std::max(lowest, nice);
    server.StopListening();
    EXPECT_EQ(lowest, std::min(19, started + 10));
}

// The server in this process with user accounts and a clock of the test's own; curl is the
// browser, and the test's thread serves the hand-offs to the main thread meanwhile.
class WebServerLogin : public testing::Test {
protected:
    void SetUp() override {
        TThread::SetMainThread();
        FSavedUsers = std::move(GUsers);
        GUsers = std::make_unique<TUsers>();
        AddUser("admin", true);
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
        GUsers = std::move(FSavedUsers);
        UsersChanged();
    }
    void AddUser(const std::string& name, bool web) {
        auto user = std::make_unique<TUser>();
        user->Name = name;
        user->PasswordHash = TUser::HashPassword("pw");
        user->AllObjects = true;
        if (web) user->AllPermissions = true;
        GUsers->push_back(std::move(user));
    }
    THttpAnswer Fetch(const std::string& target, const std::string& options = {}) {
        const std::string headers = Folder.Path() + "/headers.txt", body = Folder.Path() + "/body.bin";
        std::filesystem::remove(headers);
        std::filesystem::remove(body);
        const std::string command = "curl -s -g --noproxy '*' --max-time 10 -D '" + headers + "' -o '" + body + "' " +
                                    options + " 'http://127.0.0.1:" + std::to_string(Server->DefaultPort) + target +
                                    "' >/dev/null 2>&1";
        std::atomic<bool> done{false};
        std::thread client([&] {
            (void)!std::system(command.c_str());
            done = true;
        });
        while (!done) TThread::CheckSynchronize(5);
        client.join();
        return ReadCurlAnswer(headers, body);
    }
    std::string Jar() const { return "-b '" + Folder.Path() + "/jar' -c '" + Folder.Path() + "/jar'"; }

    TTempFolder Folder;
    std::atomic<int64_t> Now{5000000};
    std::unique_ptr<TWebServer> Server;
    std::unique_ptr<TUsers> FSavedUsers;
};

TEST_F(WebServerLogin, SessionsAreStrictAndEndAfterTheirTimeOut) {
    auto answer = Fetch("/nothing", "-u admin:pw " + Jar());
    ASSERT_EQ(answer.Status, 200);
    const std::string cookie = answer.Header("Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
    EXPECT_EQ(Server->SessionCount(), 1u);
    // Each request keeps it alive for another time-out.
    for (int i = 0; i < 2; ++i) {
        Now += TWebServer::CSessionTimeoutMs - 1;
        EXPECT_EQ(Fetch("/nothing", Jar()).Status, 200) << i;
    }
    Now += TWebServer::CSessionTimeoutMs + 1;
    EXPECT_EQ(Fetch("/nothing", Jar()).Status, 401);
    EXPECT_EQ(Server->SessionCount(), 0u);
}

TEST_F(WebServerLogin, WrongPasswordsHoldBackTheirAddressOnly) {
    for (int i = 0; i < TLoginThrottle::CFreeFailures; ++i) EXPECT_EQ(Fetch("/nothing", "-u admin:wrong").Status, 401);
    // Now not even the right password is checked from there, until the wait is over; the browser
    // is asked for a login again meanwhile.
    auto answer = Fetch("/nothing", "-u admin:pw");
    EXPECT_EQ(answer.Status, 401);
    EXPECT_EQ(answer.Header("WWW-Authenticate"), "Basic realm=\"Varno Scopia 6.4.1.\"");
    EXPECT_EQ(answer.Header("Retry-After"), "1");
    EXPECT_EQ(answer.Body, "Слишком много неудачных попыток входа. Повторите через 1 с.");
    EXPECT_EQ(Fetch("/nothing", "-u admin:wrong").Header("Retry-After"), "1");
    // The right password from another address is answered at once.
    EXPECT_EQ(Fetch("/nothing", "--interface 127.0.0.2 -u admin:pw").Status, 200);
    // A session of the held-back address goes on; so do requests without credentials.
    EXPECT_EQ(Fetch("/nothing").Status, 401);
    Now += 1000;
    EXPECT_EQ(Fetch("/nothing", "-u admin:wrong").Status, 401);
    EXPECT_EQ(Fetch("/nothing", "-u admin:pw").Header("Retry-After"), "2");
    Now += 2000;
    EXPECT_EQ(Fetch("/nothing", "-u admin:pw " + Jar()).Status, 200);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Fetch("/nothing", "-u admin:wrong").Header("Retry-After").empty(), i == 0);
    EXPECT_EQ(Fetch("/nothing", Jar()).Status, 200);
}

// A name that failed often, from many addresses, is held back everywhere: each address that
// never failed is given a turn of its own after those given before, and the right password from
// there waits for it, and no longer.
TEST_F(WebServerLogin, WrongPasswordsFromManyAddressesHoldBackTheirName) {
    for (int i = 0; i < TLoginThrottle::CNameFreeFailures; ++i)
        EXPECT_EQ(Fetch("/nothing", "--interface 127.0.1." + std::to_string(i + 1) + " -u admin:wrong").Status, 401);
    EXPECT_EQ(Fetch("/nothing", "--interface 127.0.4.1 -u admin:wrong").Header("Retry-After"),
              std::to_string((TLoginThrottle::CCleanTurnMs + 999) / 1000));
    const auto answer = Fetch("/nothing", "--interface 127.0.2.1 -u admin:pw");
    EXPECT_EQ(answer.Status, 401);
    EXPECT_EQ(answer.Header("Retry-After"), std::to_string((2 * TLoginThrottle::CCleanTurnMs + 999) / 1000));
    // Other names are not held back.
    EXPECT_EQ(Fetch("/nothing", "--interface 127.0.3.1 -u guest:wrong").Header("Retry-After"), "");
    Now += 2 * TLoginThrottle::CCleanTurnMs;
    EXPECT_EQ(Fetch("/nothing", "--interface 127.0.2.1 -u admin:pw").Status, 200);
}

// A refused login's session has no user, so that the browser's next request is asked for a
// login again; however many refusals come, they push out only the refused user's own.
TEST_F(WebServerLogin, ARefusedLoginsSessionEvictsNoneOfOthers) {
    ASSERT_EQ(Fetch("/nothing", "-u admin:pw " + Jar()).Status, 200);
    for (size_t i = 0; i < TWebServer::CMaxSessionsPerUser + 3; ++i) {
        const auto answer = Fetch("/nothing", "-u guest:pw");
        EXPECT_EQ(answer.Status, 200);
        EXPECT_EQ(answer.Body, "\"Доступ к веб-серверу\" отсутствует в списке прав текущего пользователя!");
        EXPECT_NE(answer.Header("Set-Cookie"), "");
    }
    EXPECT_EQ(Server->SessionCount(), 1 + TWebServer::CMaxSessionsPerUser);
    EXPECT_EQ(Fetch("/nothing", Jar()).Status, 200);
}

TEST_F(WebServerLogin, PostedJSONNeedsTheLoginAndNoOtherSiteMayReadIt) {
    const std::string post = "-H 'Content-Type: text/plain' --data '{\"request\":\"data\"}' ";
    auto answer = Fetch("/", post);
    EXPECT_EQ(answer.Status, 401);
    EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), "");
    answer = Fetch("/", post + "-u admin:pw");
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), "");
    // Each request brings its credentials: no session is opened, so none of others is pushed out.
    EXPECT_EQ(answer.Header("Set-Cookie"), "");
    EXPECT_EQ(Server->SessionCount(), 0u);
    EXPECT_EQ(Fetch("/", post + "-u guest:pw").Body,
              "\"Доступ к веб-серверу\" отсутствует в списке прав текущего пользователя!");
    // A page's session serves as well.
    ASSERT_EQ(Fetch("/nothing", "-u admin:pw " + Jar()).Status, 200);
    EXPECT_EQ(Fetch("/", post + Jar()).Status, 200);

    // Without accounts: no login, and any site may read the answers.
    GUsers->clear();
    UsersChanged();
    answer = Fetch("/", post);
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), "*");
}

// The pages and downloads check the login before anything else and without the main thread,
// which only an authorised page takes one trip to; whatever fails on the way, only an
// authorised browser learns why.
TEST_F(WebServerLogin, PagesCheckTheLoginBeforeTheirOneHandOff) {
    std::atomic<int> handOffs{0};
    Server->OnSynchronizeStart = [&](TWebServer*) { ++handOffs; };
    const std::string unknown = TGUID::Create().ToString();
    const std::string frame = "/?request=frame&guid=" + unknown;
    const struct {
        std::string Target, Options;
        int Status;
        std::string Body;  // empty: an HTML page
    } cases[] = {
        {"/", "", 401, "Вход не выполнен"},
        {frame, "", 401, "Вход не выполнен"},
        {"/?request=frame&guid=nonsense", "", 401, "Вход не выполнен"},
        {"/", "-u admin:wrong", 401, "Вход не выполнен"},
        {"/", "-u guest:pw", 200, "\"Доступ к веб-серверу\" отсутствует в списке прав текущего пользователя!"},
        {"/?request=frame&guid=nonsense", "-u guest:pw", 200,
         "\"Доступ к веб-серверу\" отсутствует в списке прав текущего пользователя!"},
        {"/", "-u admin:pw", 200, ""},
        {frame, "-u admin:pw", 200, "Объект с идентификатором " + unknown + " не найден!"},
        {"/?request=device&guid=" + unknown, "", 401, "Вход не выполнен"},
        {"/?request=device&guid=" + unknown, "-u admin:pw", 200, "Объект с идентификатором " + unknown + " не найден!"},
        {"/?request=chart&guid=" + unknown, "-u admin:wrong", 401, "Вход не выполнен"},
        {"/?request=chart&guid=" + unknown, "-u admin:pw", 200, "Объект с идентификатором " + unknown + " не найден!"},
        {"/?request=device-chart&guid=nonsense", "", 401, "Вход не выполнен"},
    };
    for (const auto& c : cases) {
        handOffs = 0;
        const auto answer = Fetch(c.Target, c.Options);
        EXPECT_EQ(answer.Status, c.Status) << c.Target << " " << c.Options;
        if (c.Body.empty())
            EXPECT_EQ(answer.Body.find("<!DOCTYPE html>"), 3u) << c.Target << " " << c.Options;
        else
            EXPECT_EQ(answer.Body, c.Body) << c.Target << " " << c.Options;
        // Only an authorised page, which answers as itself or with its failure, goes to the main thread.
        const bool authorised = c.Options == "-u admin:pw";
        EXPECT_EQ(handOffs, authorised ? 1 : 0) << c.Target << " " << c.Options;
    }
    // A wrong window named by a logged-in browser is said so; the session's own check needs no trip.
    ASSERT_EQ(Fetch("/nothing", "-u admin:pw " + Jar()).Status, 200);
    handOffs = 0;
    EXPECT_EQ(Fetch("/?request=frame&guid=nonsense", Jar()).Body, "'nonsense' is not a valid GUID value");
    EXPECT_EQ(handOffs, 0);
    EXPECT_EQ(Fetch("/", Jar()).Status, 200);
    EXPECT_EQ(handOffs, 1);
    // Without accounts the page is one trip too.
    GUsers->clear();
    UsersChanged();
    handOffs = 0;
    EXPECT_EQ(Fetch("/").Status, 200);
    EXPECT_EQ(handOffs, 1);
}

TEST_F(WebServerLogin, OnlyTheServersOwnPagesLogOut) {
    ASSERT_EQ(Fetch("/nothing", "-u admin:pw " + Jar()).Status, 200);
    for (const std::string headers :
         {"-H 'Sec-Fetch-Site: cross-site'", "-H 'Origin: http://evil.test'", "-H 'Referer: http://evil.test/'", ""}) {
        const auto answer = Fetch("/logout", headers + " " + Jar());
        EXPECT_EQ(answer.Status, 302) << headers;
        EXPECT_EQ(Fetch("/nothing", Jar()).Status, 200) << headers;
    }
    EXPECT_EQ(Fetch("/logout", "-H 'Sec-Fetch-Site: same-origin' " + Jar()).Status, 302);
    EXPECT_EQ(Fetch("/nothing", Jar()).Status, 401);
}

TEST_F(WebServerLogin, AnswersForbidFramingAndSniffing) {
    for (const std::string options : {"", "-u admin:pw", "-u admin:wrong"}) {
        const auto answer = Fetch("/nothing", options);
        EXPECT_EQ(answer.Header("X-Content-Type-Options"), "nosniff") << options;
        EXPECT_EQ(answer.Header("X-Frame-Options"), "DENY") << options;
        EXPECT_EQ(answer.Header("Content-Security-Policy"), "frame-ancestors 'none'") << options;
    }
}

// Browsers of one trip to the main thread share an answer only as the same user in the same
// session: each login is checked on its own, and each page shows its own user.
TEST_F(WebServerLogin, ATripSharesAnswersOnlyWithinOneUserAndSession) {
    AddUser("viewer", true);
    UsersChanged();
    ASSERT_EQ(Fetch("/nothing", "-u admin:pw " + Jar()).Status, 200);
    std::atomic<int> trips{0};
    Server->OnSynchronizeStart = [&](TWebServer*) { ++trips; };
    // Its cookie came back: the jar's session is the browser's own.
    ASSERT_EQ(Fetch("/nothing", Jar()).Status, 200);
    const struct {
        std::string Options;
        int Status;
        std::string User;  // shown by the page
    } cases[] = {
        {"-u admin:pw", 200, "admin"}, {"-u viewer:pw", 200, "viewer"}, {"-b '" + Folder.Path() + "/jar'", 200, "admin"},
        {"-u admin:pw", 200, "admin"}, {"", 401, ""},                    {"-u viewer:wrong", 401, ""},
        {"-b '" + Folder.Path() + "/jar'", 200, "admin"},
    };
    std::vector<std::unique_ptr<TBackgroundCurl>> clients;
    for (const auto& c : cases)
        clients.push_back(std::make_unique<TBackgroundCurl>(Folder.Path() + "/c" + std::to_string(clients.size()),
                                                            Server->DefaultPort, "/", c.Options));
    // The refused ones are answered at once; the others wait for the one trip.
    const size_t authorised = size_t(std::count_if(std::begin(cases), std::end(cases), [](const auto& c) {
        return c.Status == 200;
    }));
    const auto refusedDone = [&] {
        for (size_t i = 0; i < std::size(cases); ++i)
            if (cases[i].Status != 200 && !clients[i]->Done()) return false;
        return true;
    };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((Server->WaitingHandOffs() < authorised || !refusedDone()) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(Server->WaitingHandOffs(), authorised);
    while (std::chrono::steady_clock::now() < limit &&
           !std::all_of(clients.begin(), clients.end(), [](const auto& client) { return client->Done(); }))
        TThread::CheckSynchronize(5);
    EXPECT_EQ(trips, 1);
    std::set<std::string> cookies;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const THttpAnswer answer = clients[i]->Answer();
        EXPECT_EQ(answer.Status, c.Status) << c.Options;
        if (c.Status != 200) {
            EXPECT_EQ(answer.Body, "Вход не выполнен") << c.Options;
            continue;
        }
        EXPECT_NE(answer.Body.find("<p id=\"user\">" + c.User + " ("), std::string::npos) << c.Options;
        // A login by password opens a session, which the same credentials without a cookie from
        // the same address share, each login with a cookie of its own (the first brought back
        // claims it); the session's browsers open none.
        const std::string cookie = answer.Header("Set-Cookie");
        EXPECT_EQ(cookie.empty(), c.Options.rfind("-b", 0) == 0) << c.Options;
        if (!cookie.empty()) cookies.insert(cookie);
    }
    EXPECT_EQ(cookies.size(), 3u);
}

}  // namespace
}  // namespace varno::test
