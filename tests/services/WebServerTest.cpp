// What the web server reads from a browser (credentials, periods, numbers, cookies), the download
// name it writes, and its settings file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/DateTimeUnit.h"
#include "core/ThreadUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/PathsUnit.h"
#include "services/WebServerUnit.h"
#include "tests/services/ServicesTestSupport.h"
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
    for (int i = 0; i < 50 && !answered; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    server.StopListening();
    client.join();
    EXPECT_FALSE(server.Active());
    EXPECT_TRUE(answered);
    EXPECT_GE(handOffs.load(), 1);
}

}  // namespace
}  // namespace varno::test
