// The web server inside the service, as a browser meets it: curl with a cookie jar against
// KivDaemon on loopback, users.ini with SHA-1 digests, a port held by socat, and bad input.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <map>

#include "tests/daemon/DaemonProcess.h"
#include "tests/daemon/HttpClient.h"

namespace varno::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string CDeviceGUID = "{59D5343E-F78C-11F1-B7A4-02FC00000001}";
const std::string CEmptyGUID = "%7B00000000-0000-0000-0000-000000000000%7D";

// The service with the demo device and its list window, three users and the web server on a
// free port.
class WebServerDaemon : public testing::Test {
protected:
    void SetUp() override {
        Port = FreePort();
        for (const char* sub : {"devices", "devicestrees"}) {
            fs::create_directories(Folder.File(std::string("varnoscopia/") + sub));
            for (const auto& e : fs::directory_iterator(std::string(DEMO_CONFIG_PATH) + "/" + sub))
                fs::copy_file(e.path(), Folder.File(std::string("varnoscopia/") + sub + "/" + e.path().filename().string()));
        }
        Folder.WriteFile("varnoscopia/webserver.ini", "[WebServer]\nActive=1\nPort=" + std::to_string(Port) + "\n");
    }
    void WriteUsers() {
        const std::string digest = Sha1("pw");
        Folder.WriteFile("varnoscopia/users.ini",
                         "[User0]\nGUID={11111111-1111-1111-1111-111111111111}\nName=admin\nPasswordHash=" + digest +
                             "\nAllPermissions=1\nAllObjects=1\n"
                             "[User1]\nGUID={22222222-2222-2222-2222-222222222222}\nName=guest\nPasswordHash=" +
                             digest +
                             "\nAllObjects=1\n"
                             "[User2]\nGUID={33333333-3333-3333-3333-333333333333}\nName=viewer\nPasswordHash=" +
                             digest + "\nupWebServerAccess=1\n");
    }
    void StartDaemon() {
        Daemon = std::make_unique<TDaemonProcess>(Folder);
        Daemon->Start();
        ASSERT_TRUE(Daemon->WaitStarted()) << Daemon->Output();
        ASSERT_TRUE(WaitUntil([&] { return Get("/favicon.ico").Status != 0; }, 10s));
    }
    void TearDown() override {
        if (Daemon && Daemon->Running()) {
            Daemon->Signal(SIGTERM);
            EXPECT_EQ(Daemon->WaitExit(), 0) << Daemon->Output();
        }
    }
    std::string Url(const std::string& target) const { return "'http://127.0.0.1:" + std::to_string(Port) + target + "'"; }
    THttpAnswer Get(const std::string& target, const std::string& options = {}) {
        return Curl(Folder.Path(), options + " " + Url(target));
    }
    size_t JournalCount(const std::string& text) {
        const auto lines = Lines(Daemon->JournalMessages());
        return size_t(std::count(lines.begin(), lines.end(), text));
    }

    TTempFolder Folder;
    uint16_t Port = 0;
    std::unique_ptr<TDaemonProcess> Daemon;
};

TEST_F(WebServerDaemon, LoginSessionsAndLogout) {
    WriteUsers();
    StartDaemon();
    EXPECT_EQ(JournalCount("Веб-сервер запущен на порту " + std::to_string(Port)), 1u);

    auto answer = Get("/favicon.ico");
    EXPECT_EQ(answer.Status, 401);
    EXPECT_EQ(answer.Header("WWW-Authenticate"), "Basic realm=\"Varno Scopia 6.4.1.\"");
    EXPECT_EQ(answer.Header("Content-Type"), "text/plain; charset=utf-8");
    // With accounts no other site may read the answers.
    EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), "");
    EXPECT_EQ(answer.Header("X-Frame-Options"), "DENY");
    EXPECT_EQ(answer.Body, "Вход не выполнен");
    EXPECT_EQ(Get("/favicon.ico", "-u admin:wrong").Status, 401);

    const std::string jar = "-b '" + Folder.File("jar") + "' -c '" + Folder.File("jar") + "'";
    answer = Get("/favicon.ico", "-u admin:pw " + jar);
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Header("Content-Type"), "application/octet-stream");
    ASSERT_GE(answer.Body.size(), 24u);
    EXPECT_EQ(answer.Body.substr(1, 3), "PNG");
    // Width and height of the IHDR chunk: 64 x 64.
    EXPECT_EQ(answer.Body.substr(16, 8), std::string("\0\0\0\x40\0\0\0\x40", 8));
    const std::string cookie = answer.Header("Set-Cookie");
    EXPECT_NE(cookie.find("VARNOSESSIONID="), std::string::npos);
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    ASSERT_TRUE(WaitUntil([&] { return JournalCount("Пользователь \"admin\" вошёл в систему через веб-интерфейс") == 1; }, 5s));

    // The cookie alone admits, without a second login.
    EXPECT_EQ(Get("/favicon.ico", jar).Status, 200);
    EXPECT_EQ(JournalCount("Пользователь \"admin\" вошёл в систему через веб-интерфейс"), 1u);

    // A logout that another site's page made the browser ask for ends nothing.
    EXPECT_EQ(Get("/logout", "-H 'Sec-Fetch-Site: cross-site' " + jar).Status, 302);
    EXPECT_EQ(Get("/favicon.ico", jar).Status, 200);
    answer = Get("/logout", "-H 'Sec-Fetch-Site: same-origin' " + jar);
    EXPECT_EQ(answer.Status, 302);
    EXPECT_EQ(answer.Header("Location"), "/");
    ASSERT_TRUE(WaitUntil([&] { return JournalCount("Пользователь \"admin\" вышел из системы через веб-интерфейс") == 1; }, 5s));
    // Credentials with the old cookie: refused once so the browser asks, then a fresh login.
    EXPECT_EQ(Get("/favicon.ico", "-u admin:pw " + jar).Status, 401);
    EXPECT_EQ(Get("/favicon.ico", "-u admin:pw " + jar).Status, 200);

    // A user without web access gets the message, and his next request is asked for a login.
    const std::string guestJar = "-b '" + Folder.File("guest") + "' -c '" + Folder.File("guest") + "'";
    answer = Get("/", "-u guest:pw " + guestJar);
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(answer.Body, "\"Доступ к веб-серверу\" отсутствует в списке прав текущего пользователя!");
    answer = Get("/", "-u guest:pw " + guestJar);
    EXPECT_EQ(answer.Status, 401);
    EXPECT_EQ(answer.Header("WWW-Authenticate"), "Basic realm=\"Varno Scopia 6.4.1.\"");
}

TEST_F(WebServerDaemon, GuessingIsHeldBackAndJournalledOnce) {
    WriteUsers();
    StartDaemon();
    // One name guessed from two addresses: each address has five checked at once (its own
    // clock may let a few more through as its waits run out), and the name, having failed ten
    // times from anywhere, holds back further guesses from both.
    int refused = 0, held = 0;
    for (const char* address : {"127.0.0.1", "127.0.0.3"})
        for (int i = 0; i < 20; ++i) {
            const auto answer =
                Get("/favicon.ico", std::string("--interface ") + address + " -u admin:guess" + std::to_string(i));
            // Held back or not, the browser is asked for a login again.
            EXPECT_EQ(answer.Status, 401);
            refused += answer.Header("Retry-After").empty();
            held += !answer.Header("Retry-After").empty();
        }
    EXPECT_GE(refused, 10);
    EXPECT_LE(refused, 16);
    EXPECT_EQ(refused + held, 40);
    // The administrator from an address of a network that never failed is let in at once.
    EXPECT_EQ(Get("/favicon.ico", "--interface 127.0.1.2 -u admin:pw").Status, 200);
    const std::string entry =
        "Повторные неудачные попытки входа в веб-интерфейс под именем \"admin\" (последняя с адреса 127.0.0.3): "
        "попытки задерживаются";
    ASSERT_TRUE(WaitUntil([&] { return JournalCount(entry) == 1; }, 5s)) << Daemon->JournalMessages();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(JournalCount(entry), 1u);
}

TEST_F(WebServerDaemon, WithoutAccountsNothingAsksForALogin) {
    StartDaemon();
    for (const std::string target : {"/", "/favicon.ico", "/logout", "/nothing", "/?request=frame&guid=x"})
        EXPECT_NE(Get(target).Status, 401) << target;
    EXPECT_EQ(Get("/favicon.ico").Status, 200);
    EXPECT_EQ(Get("/", "-u admin:pw").Status, 200);
}

TEST_F(WebServerDaemon, PostedJSONNeedsNoLoginWithoutAccounts) {
    StartDaemon();
    const auto answer = Get("/", "--data '{\"request\":\"PING\"}'");
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Body, "{\"success\":true,\"data\":{\"kivVersion\":\"6.4.1.\"}}");
    EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(answer.Header("Set-Cookie"), "");
}

// A POSTed request sent the moment the web port first takes a connection is answered as any
// later one: the port opens once what answers it exists.
TEST_F(WebServerDaemon, APostAtTheFirstMomentThePortAcceptsIsAnswered) {
    Daemon = std::make_unique<TDaemonProcess>(Folder);
    Daemon->Start();
    const std::string body = "{\"request\":\"PING\"}";
    const std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(Port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int fd = -1;
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (fd < 0 && std::chrono::steady_clock::now() < limit && Daemon->Running()) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
        ::close(fd);
        fd = -1;
        std::this_thread::sleep_for(100us);
    }
    ASSERT_GE(fd, 0) << Daemon->Output();
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    const timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string answer;
    char block[4096];
    for (ssize_t n; (n = ::recv(fd, block, sizeof block, 0)) > 0;) answer.append(block, size_t(n));
    ::close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\n{\"success\":true,\"data\":{\"kivVersion\":\"6.4.1.\"}}")) << answer;
    ASSERT_TRUE(Daemon->WaitStarted()) << Daemon->Output();
}

// Any page a user visits could send the JSON requests as text/plain: with accounts they need the
// login, and no answer lets the page read it.
TEST_F(WebServerDaemon, PostedJSONNeedsTheLoginWithAccounts) {
    WriteUsers();
    StartDaemon();
    const std::string post = "-H 'Content-Type: text/plain' -H 'Origin: http://evil.test' ";
    for (const std::string body : {"{\"request\":\"data\"}", "{\"request\":\"PING\"}", "{\"request\":\"list\"}"}) {
        const auto answer = Get("/", post + "--data '" + body + "'");
        EXPECT_EQ(answer.Status, 401) << body;
        EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), "") << body;
        EXPECT_EQ(answer.Body, "Вход не выполнен") << body;
    }
    auto answer = Get("/", post + "-u viewer:pw --data '{\"request\":\"PING\"}'");
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Body, "{\"success\":true,\"data\":{\"kivVersion\":\"6.4.1.\"}}");
    EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), "");
    EXPECT_EQ(answer.Header("Set-Cookie"), "");
    answer = Get("/", post + "-u admin:pw --data '{\"request\":\"data\"}'");
    EXPECT_EQ(answer.Status, 200);
    EXPECT_NE(answer.Body.find("\"success\""), std::string::npos) << answer.Body;
    // An empty body goes through the login.
    EXPECT_EQ(Get("/", "--data ''").Status, 401);
}

TEST_F(WebServerDaemon, QueriesAreCheckedInOrder) {
    WriteUsers();
    StartDaemon();
    const std::string unknown = "%7B12345678-0000-0000-0000-000000000000%7D";
    struct TCase {
        std::string User, Query, Body;
    } cases[] = {
        // The format is read before the view is looked up.
        {"admin", "request=grid&guid=" + unknown, "'' is not a valid integer value"},
        {"admin", "request=grid&guid=" + unknown + "&format=1",
         "Объект с идентификатором {12345678-0000-0000-0000-000000000000} не найден!"},
        {"admin", "request=grid&guid=" + unknown + "&format=3", "Недопустимое значение параметра format: \"3\"!"},
        {"admin", "request=frame&guid=" + unknown,
         "Объект с идентификатором {12345678-0000-0000-0000-000000000000} не найден!"},
        {"admin", "request=frame&guid=%3Cb%3E", "'<b>' is not a valid GUID value"},
        {"admin", "request=summary&guid=" + unknown + "&chunk-type=5",
         "Недопустимое значение параметра chunk-type: \"5\"!"},
        {"admin", "request=device&guid=" + unknown,
         "Объект с идентификатором {12345678-0000-0000-0000-000000000000} не найден!"},
        {"viewer", "request=device&guid=" + CDeviceGUID,
         "Текущий пользователь не имеет доступа к объекту \"Демонстрация\"!"},
        {"viewer", "request=common-journal", "\"Просмотр и экспорт журнала событий\" отсутствует в списке прав текущего пользователя!"},
        {"admin", "request=image&guid=" + CEmptyGUID + "&list=Nothing&index=1", "Не найден список изображений!"},
        {"admin", "request=image&guid=" + CEmptyGUID + "&list=CommonImageList&index=7", "Изображение не найдено!"},
        {"admin", "request=common-journal&start=2024-02-30", "'2024-02-30' is not a valid date and time"},
    };
    for (const auto& c : cases) {
        const auto answer = Get("/?" + c.Query, "-u " + c.User + ":pw");
        EXPECT_EQ(answer.Status, 200) << c.Query;
        EXPECT_EQ(answer.Header("Content-Type"), "text/plain; charset=utf-8") << c.Query;
        EXPECT_EQ(answer.Body, c.Body) << c.Query;
    }

    auto answer = Get("/?request=image&guid=" + CEmptyGUID + "&list=CommonImageList&index=1", "-u admin:pw");
    EXPECT_EQ(answer.Header("Content-Type"), "image/png");
    EXPECT_EQ(answer.Header("Cache-Control"), "max-age=31536000");
    EXPECT_EQ(answer.Body, Get("/favicon.ico", "-u admin:pw").Body);

    answer = Get("/?request=device&guid=" + CDeviceGUID, "-u admin:pw");
    EXPECT_EQ(answer.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(answer.Header("Cache-Control"), "no-cache");
    // Unknown requests and paths get no content.
    for (const std::string target : {"/?request=nothing", "/index.html", "/style.css?x=1"}) {
        answer = Get(target, "-u admin:pw");
        EXPECT_EQ(answer.Status, 200) << target;
        EXPECT_EQ(answer.Body, "") << target;
    }
    // The style sheet lies beside the executable in portable mode.
    EXPECT_NE(Get("/style.css", "-u admin:pw").Body.find("Cannot open file"), std::string::npos);
    Folder.WriteFile("style.css", "body { color: black; }\n");
    answer = Get("/style.css", "-u admin:pw");
    EXPECT_EQ(answer.Header("Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(answer.Body, "body { color: black; }\n");
}

TEST_F(WebServerDaemon, ATakenPortIsJournalledAndTheServiceGoesOn) {
    // socat holds the web port before the service starts.
    const std::string socat = Folder.File("socat.pid");
    RunCommand("socat TCP-LISTEN:" + std::to_string(Port) + ",bind=127.0.0.1,reuseaddr,fork /dev/null >/dev/null 2>&1 & echo $! > '" +
               socat + "'");
    // Ends socat however the test ends.
    struct TSocatGuard {
        std::string PidFile;
        ~TSocatGuard() {
            const std::string pid = ReadAll(PidFile);
            if (!pid.empty()) ::kill(std::stoi(pid), SIGTERM);
        }
    } guard{socat};
    ASSERT_TRUE(WaitUntil([&] { return RunCommand("ss -ltn 'sport = :" + std::to_string(Port) + "'").find(
                                           std::to_string(Port)) != std::string::npos; },
                          5s));
    Daemon = std::make_unique<TDaemonProcess>(Folder);
    Daemon->Start();
    ASSERT_TRUE(Daemon->WaitStarted()) << Daemon->Output();
    ASSERT_TRUE(WaitUntil([&] { return Daemon->JournalMessages().find("Критическая ошибка веб-сервера: \"") != std::string::npos; },
                          10s))
        << Daemon->JournalMessages();
    // The main thread prints the entry after the journal thread stored it.
    EXPECT_TRUE(WaitUntil([&] { return Daemon->Output().find("Критическая ошибка веб-сервера: \"") != std::string::npos; }, 5s))
        << Daemon->Output();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(Daemon->Running());
}

TEST_F(WebServerDaemon, BadInputIsRefusedAndTheServerStaysUp) {
    WriteUsers();
    StartDaemon();
    // Idle connections do not keep fresh requests out. They come from four other loopback
    // addresses, 25 each, so that each address stays within its share of the connections.
    std::vector<int> idle;
    for (int i = 0; i < 100; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + i % 4);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(Port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            idle.push_back(fd);
        else ::close(fd);
    }
    EXPECT_EQ(idle.size(), 100u);
    // Each idle connection holds a pool thread for the 5 s keep-alive time at most, so the fresh
    // request waits for a few rounds of them, never for ever.
    EXPECT_EQ(Get("/favicon.ico", "--max-time 60 -u admin:pw").Status, 200);
    for (int fd : idle) ::close(fd);

    Folder.WriteFile("big.json", std::string(2 << 20, 'x'));
    const struct {
        const char* Name;
        std::string Target, Options;
        int Status;
    } cases[] = {
        {"long URI", "/?x=" + std::string(64 * 1024, 'a'), "", 414},
        {"big header", "/", "-H 'X-Big: " + std::string(100 * 1024, 'b') + "'", 431},
        {"big POST", "/", "-H 'Content-Type: application/json' --data-binary @'" + Folder.File("big.json") + "'", 413},
        {"broken Base64", "/", "-H 'Authorization: Basic %%%='", 400},
        {"other scheme", "/", "-H 'Authorization: Digest x'", 401},
        {"garbage cookie", "/", "-H 'Cookie: VARNOSESSIONID=zz; ;=;a'", 401},
        {"forged cookie", "/", "-H 'Cookie: VARNOSESSIONID=0123456789abcdef0123456789abcdef'", 401},
    };
    for (const auto& c : cases) EXPECT_EQ(Get(c.Target, c.Options).Status, c.Status) << c.Name;
    EXPECT_EQ(Get("/favicon.ico", "-u admin:pw").Status, 200);
    EXPECT_TRUE(Daemon->Running());
}

}  // namespace
}  // namespace varno::test
