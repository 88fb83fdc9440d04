// TCP JSON requests POSTed to the web server: what a user of a users.ini may read through them,
// and that their login never waits for the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "core/UtilsUnit.h"
#include "model/DeviceUnit.h"
#include "model/UsersUnit.h"
#include "services/TCPServerUnit.h"
#include "services/WebServerUnit.h"
#include "tests/services/ServicesTestSupport.h"
#include "tests/support/HttpAnswer.h"
#include "tests/support/Threads.h"
#include "tests/support/WebPeer.h"

namespace varno::test {
namespace {

using namespace std::chrono_literals;

const char* const CDevice1 = "{11111111-0000-4000-8000-000000000001}";
const char* const CDevice2 = "{22222222-0000-4000-8000-000000000002}";
const char* const CWindowA = "{AAAAAAAA-0000-4000-8000-00000000000A}";
const char* const CWindowB = "{BBBBBBBB-0000-4000-8000-00000000000B}";

// Two windows of one device each, the TCP server open to every device, and the web server in
// this process; the users come from a users.ini in the portable folder.
class WebPostTest : public TServicesTest {
protected:
    void SetUp() override {
        TServicesTest::SetUp();
        TThread::SetMainThread();
        FDevice1 = AddStoredDevice(CDevice1, "Первый", "00000001");
        FDevice2 = AddStoredDevice(CDevice2, "Второй", "00000002");
        FWindowA = AddWindow("Цех А");
        FWindowA->SetGUID(StringToGUID(CWindowA));
        FWindowA->Attach(FDevice1);
        auto* windowB = AddWindow("Цех Б");
        windowB->SetGUID(StringToGUID(CWindowB));
        windowB->Attach(FDevice2);
        GTCPServer = std::make_unique<TTCPServer>(0, "127.0.0.1");
        GTCPServer->FullAccess = true;
        FSavedUsers = std::move(GUsers);
        GUsers = std::make_unique<TUsers>();
        UsersChanged();
        Server = std::make_unique<TWebServer>("127.0.0.1");
        Server->DefaultPort = FreePort();
        Server->ShouldBeActive = true;
        Server->OnSynchronizeStart = [this](TWebServer*) { ++Trips; };
        Server->Activate();
        ASSERT_TRUE(Server->Active());
    }
    void TearDown() override {
        Server.reset();
        GTCPServer.reset();
        GUsers = std::move(FSavedUsers);
        UsersChanged();
        TServicesTest::TearDown();
    }

    // A device with one parameter and one stored row at 1000 ms.
    TServedDevice* AddStoredDevice(const char* guid, const char* name, const char* techNumber) {
        TServedDevice* device = AddDevice(guid, name, techNumber);
        auto* parameter = device->AddDouble(device->AddChannel("Канал"), "Температура", 1);
        device->InitializeDatabase();
        device->Store().WriteToDatabaseDownload(1000, {{parameter->MeasureFieldName(), "21.5"}}, 1);
        return device;
    }

    // admin; "limited", who may reach window B only; "viewer", the same with the grid right.
    void WriteUsersFile() {
        const std::string hash = TUser::HashPassword("pw");
        std::filesystem::create_directories(std::filesystem::path(TUser::UsersConfigFile()).parent_path());
        std::ofstream(TUser::UsersConfigFile())
            << "[User0]\nGUID={C0000000-0000-4000-8000-000000000000}\nName=admin\nPasswordHash=" << hash
            << "\nAdmin=1\n"
            << "[User1]\nGUID={C0000000-0000-4000-8000-000000000001}\nName=limited\nPasswordHash=" << hash
            << "\nupWebServerAccess=1\nObject0=" << CWindowB << "\n"
            << "[User2]\nGUID={C0000000-0000-4000-8000-000000000002}\nName=viewer\nPasswordHash=" << hash
            << "\nupViewGridStatistic=1\nupWebServerAccess=1\nObject0=" << CWindowB << "\n";
        GUsers->clear();
        LoadUsers();
        ASSERT_EQ(GUsers->size(), 3u);
    }

    // curl on this thread: nothing serves the main thread's queue meanwhile, so a request that
    // waits for the main thread is not answered within the time.
    THttpAnswer PostBlocked(const std::string& body, const std::string& options = {}) {
        const std::string head = FFolder.File("head"), content = FFolder.File("body");
        std::filesystem::remove(head);
        std::filesystem::remove(content);
        const std::string command = "curl -s --noproxy '*' --max-time 3 -D '" + head + "' -o '" + content + "' " +
                                    options + " --data-binary '" + body + "' 'http://127.0.0.1:" +
                                    std::to_string(Server->DefaultPort) + "/' >/dev/null 2>&1";
        (void)!std::system(command.c_str());
        return ReadCurlAnswer(head, content);
    }
    // The same while this thread serves the main thread's queue (LIST walks the windows there).
    THttpAnswer Post(const std::string& body, const std::string& options = {}) {
        TBackgroundCurl client(FFolder.File("c"), Server->DefaultPort, "/", options + " --data-binary '" + body + "'");
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!client.Done() && std::chrono::steady_clock::now() < limit) TThread::CheckSynchronize(5);
        return client.Answer();
    }
    static std::string Error(const std::string& escapedMessage) {
        return "{\"success\":false,\"error\":\"" + escapedMessage + "\"}";
    }

    TServedDevice* FDevice1 = nullptr;
    TServedDevice* FDevice2 = nullptr;
    TDevicesTreeFrame* FWindowA = nullptr;
    std::unique_ptr<TWebServer> Server;
    std::unique_ptr<TUsers> FSavedUsers;
    std::atomic<int> Trips{0};
};

constexpr const char* CList = R"({"request":"LIST"})";
constexpr const char* CData1 = R"({"request":"DATA","device":"00000001","type":"values"})";
constexpr const char* CData2 = R"({"request":"DATA","device":"00000002","type":"values"})";
constexpr const char* CArchive1 = R"({"request":"ARCHIVE","device":"00000001","start":0,"end":5000})";
constexpr const char* CArchive2 = R"({"request":"ARCHIVE","device":"00000002","start":0,"end":5000})";

TEST_F(WebPostTest, ALimitedUserReadsOnlyTheWindowsAndDevicesHisPagesShow) {
    WriteUsersFile();
    const std::string refused = Error("Доступ к прибору запрещён!");
    const std::string noGridRight =
        Error("\\\"Просмотр и экспорт табличной статистики\\\" отсутствует в списке прав текущего пользователя!");
    const std::string onlyB = R"({"success":true,"data":[{"devices":[{"name":"Второй","techNumber":"00000002"}],)"
                              R"("caption":"Цех Б","guid":"{BBBBBBBB-0000-4000-8000-00000000000B}"}]})";
    const struct {
        const char* User;
        const char* Body;
        std::string Answer;  // empty: a success whose text names the device asked for
        const char* Names;
    } cases[] = {
        {"limited", CList, onlyB, ""},
        {"limited", CData1, refused, ""},
        {"limited", CArchive1, refused, ""},
        {"limited", CData2, "", R"("success":true)"},
        {"limited", CArchive2, noGridRight, ""},
        {"viewer", CArchive2, "", R"("rows":1)"},
        {"viewer", CArchive1, refused, ""},
        {"admin", CList, "", "00000001"},
        {"admin", CList, "", "00000002"},
        {"admin", CData1, "", R"("success":true)"},
        {"admin", CArchive1, "", R"("rows":1)"},
    };
    for (const auto& c : cases) {
        const THttpAnswer answer = Post(c.Body, std::string("-u ") + c.User + ":pw");
        EXPECT_EQ(answer.Status, 200) << c.User << " " << c.Body;
        if (!c.Answer.empty())
            EXPECT_EQ(answer.Body, c.Answer) << c.User << " " << c.Body;
        else
            EXPECT_NE(answer.Body.find(c.Names), std::string::npos) << c.User << " " << c.Body << ": " << answer.Body;
        EXPECT_EQ(answer.Body.rfind("{\"success\":false", 0) == 0, c.Answer.find("\"success\":false") == 1)
            << c.User << " " << c.Body;
    }
    // The plain TCP port knows no web user: the server's own rules alone.
    EXPECT_NE(GTCPServer->ProceedJSONRequest(CData1).front().find("\"success\":true"), std::string::npos);
}

// Without users.ini, and with one, a POST is answered while the main thread is busy elsewhere:
// its login reads the users' copy on the connection's thread.
TEST_F(WebPostTest, ThePostsLoginNeverWaitsForTheMainThread) {
    const std::string ping = R"({"request":"PING"})";
    const std::string version = Format(R"({"success":true,"data":{"kivVersion":"%d.%d.%d.%s"}})", GMajorVersion,
                                       GMinorVersion, GMicroVersion, GLiteralVersion);
    THttpAnswer answer = PostBlocked(ping);
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Body, version);

    WriteUsersFile();
    const struct {
        std::string Body, Options;
        int Status;
        std::string Answer;
    } cases[] = {
        {ping, "-u admin:pw", 200, version},
        {ping, "", 401, "Вход не выполнен"},
        {ping, "-u admin:wrong", 401, "Вход не выполнен"},
        {CData1, "-u limited:pw", 200, Error("Доступ к прибору запрещён!")},
    };
    for (const auto& c : cases) {
        answer = PostBlocked(c.Body, c.Options);
        EXPECT_EQ(answer.Status, c.Status) << c.Body << " " << c.Options;
        EXPECT_EQ(answer.Body, c.Answer) << c.Body << " " << c.Options;
    }
    // The copy follows the users as the main thread changes them.
    GUsers->clear();
    UsersChanged();
    EXPECT_EQ(PostBlocked(ping).Body, version);
    EXPECT_EQ(Trips, 0);
}

// A short answer goes out whole with its length; an archive longer than a block streams, and
// arrives whole all the same.
TEST_F(WebPostTest, ShortAnswersGoOutWholeAndLongArchivesStream) {
    auto* parameter = FDevice1->Channels[0]->Parameters[0].get();
    for (int64_t t = 2000; t < 2000 + 1500 * 1000; t += 1000)
        FDevice1->Store().WriteToDatabaseDownload(t, {{parameter->MeasureFieldName(), "21.5"}}, 1);
    const std::string archive = R"({"request":"ARCHIVE","device":"00000001","start":0,"end":9000000})";
    std::string expected;
    for (const auto& line : GTCPServer->ProceedJSONRequest(archive)) expected += line;
    ASSERT_GT(expected.size(), 64u * 1024);
    THttpAnswer answer = PostBlocked(archive);
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Header("Transfer-Encoding"), "chunked");
    EXPECT_TRUE(answer.Body == expected) << answer.Body.size() << " bytes of " << expected.size();
    answer = PostBlocked(CData1);
    EXPECT_EQ(answer.Header("Content-Length"), std::to_string(answer.Body.size()));
    EXPECT_EQ(answer.Body, GTCPServer->ProceedJSONRequest(CData1).front());
}

// Readers of a long archive that stop reading hold no thread between its blocks, nor its device:
// another POST is answered, the device is deleted at once, and each reader that reads on gets
// the whole archive as the TCP port sends it.
TEST_F(WebPostTest, ALongArchiveReadSlowlyHoldsNoThreadNorItsDevice) {
    {
        TDeviceDownloadSession session(*FDevice1);
        const std::string field = FDevice1->Channels[0]->Parameters[0]->MeasureFieldName();
        for (int64_t t = 2000; t < 2000 + 100000 * 1000; t += 1000)
            ASSERT_TRUE(session.InsertRow({{"InsertDateTime", "1"},
                                           {"DataDateTime", std::to_string(t)},
                                           {"DataSource", "1"},
                                           {field, std::to_string(t % 997) + ".5"}}));
        session.Commit();
    }
    const std::string archive = R"({"request":"ARCHIVE","device":"00000001","start":0,"end":200000000})";
    std::string expected;
    for (const auto& line : GTCPServer->ProceedJSONRequest(archive)) expected += line;
    // More than the kernel's buffers on both sides hold.
    ASSERT_GT(expected.size(), 8u << 20);
    const std::string request = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(archive.size()) +
                                "\r\n\r\n" + archive;
    // Whatever starts once has started.
    {
        TPeer whole(Server->DefaultPort);
        ASSERT_TRUE(whole.Send(request));
        EXPECT_TRUE(ChunkedBody(whole.Answer(10s)) == expected);
    }
    const int threads = ThreadCount();
    std::vector<std::unique_ptr<TPeer>> readers;
    for (int i = 0; i < 6; ++i) {
        readers.push_back(TPeer::WithSmallBuffer(Server->DefaultPort));
        ASSERT_TRUE(readers.back()->Send(request));
        ASSERT_NE(readers.back()->ReadUntil([](const std::string& t) { return t.find("\r\n\r\n") != t.npos; }, 5s)
                      .find("HTTP/1.1 200"),
                  std::string::npos);
    }
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_EQ(PostBlocked(CData2).Body, GTCPServer->ProceedJSONRequest(CData2).front());

    const auto deleting = std::chrono::steady_clock::now();
    FWindowA->Deattach(FDevice1);
    GDevices->Free(GDevices->Extract(FDevice1));
    FDevice1 = nullptr;
    EXPECT_LT(std::chrono::steady_clock::now() - deleting, 5s);
    for (auto& reader : readers) EXPECT_TRUE(ChunkedBody(reader->Answer(30s)) == expected);
}

// The check the connection layer may make from a request's head alone, on any thread.
TEST_F(WebPostTest, AHeadIsCheckedOnAnyThreadWithoutTheMainThread) {
    WriteUsersFile();
    const struct {
        std::string Authorization;
        bool Authorised;
        int Status;
        const char* User;
    } cases[] = {
        {"Basic YWRtaW46cHc=", true, 0, "admin"},          // admin:pw
        {"Basic bGltaXRlZDpwdw==", true, 0, "limited"},    // limited:pw
        {"Basic YWRtaW46d3Jvbmc=", false, 401, ""},        // admin:wrong
        {"", false, 401, ""},
        {"Basic %%%=", false, 400, ""},  // no Base64: a bad request, checked against nothing
    };
    for (const auto& c : cases) {
        TWebLogin login;
        std::thread([&] { login = Server->CheckRequestLogin({"", c.Authorization, "192.0.2.1"}, false); }).join();
        EXPECT_EQ(login.Authorised, c.Authorised) << c.Authorization;
        EXPECT_EQ(login.Status, c.Status) << c.Authorization;
        EXPECT_EQ(login.User ? login.User->Name : "", c.User) << c.Authorization;
    }
    EXPECT_EQ(Server->SessionCount(), 0u);
    EXPECT_EQ(Trips, 0);
}

}  // namespace
}  // namespace varno::test
