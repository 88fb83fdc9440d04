// Web server on loopback: 8 keep-alive clients fetch the logo with a session cookie, against a
// bare cpp-httplib handler sending the same bytes in the same run; then one client's median round
// trip, for the logo (pool thread only) and for the root path (handed to the main thread, which
// waits as the idle service's main loop does). Run by hand; prints its figures.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/WebBenchClient.h"
#include "core/PathsUnit.h"
#include "core/ThreadUnit.h"
#include "model/UsersUnit.h"
#include "services/WebServerUnit.h"
#include "shell/ProgramStartupUnit.h"
#include "tests/support/HttpAnswer.h"
#include "views/ImagesDataModuleUnit.h"

namespace varno {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int CClients = 8;
constexpr auto CRunTime = std::chrono::seconds(2);
constexpr int CRoundTrips = 2000;

using TClient = bench::TWebBenchClient;
using test::FreePort;

// Requests per second of 8 clients for CRunTime.
double Rate(uint16_t port, const std::string& headers) {
    std::atomic<bool> stop{false};
    std::atomic<long> total{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < CClients; ++i)
        clients.emplace_back([&] {
            TClient client(port);
            std::string body;
            long count = 0;
            while (!stop) {
                client.Get("/favicon.ico", headers, body);
                ++count;
            }
            total += count;
        });
    const auto start = Clock::now();
    std::this_thread::sleep_for(CRunTime);
    stop = true;
    for (auto& t : clients) t.join();
    return double(total) / std::chrono::duration<double>(Clock::now() - start).count();
}

// Median round trip in microseconds of one client; the main thread serves hand-offs meanwhile.
double MedianRoundTrip(uint16_t port, const std::string& path, const std::string& headers) {
    std::vector<double> times;
    std::atomic<bool> done{false};
    std::thread client([&] {
        TClient connection(port);
        std::string body;
        for (int i = 0; i < CRoundTrips; ++i) {
            const auto start = Clock::now();
            connection.Get(path, headers, body);
            times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        done = true;
    });
    while (!done) TThread::CheckSynchronize(100);
    client.join();
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

int Run(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication application(argc, argv);
    InitializeProgramUnits();
    TThread::SetMainThread();
    char folder[] = "/tmp/varno-webbench-XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    TPaths::SetExecutableFolderOverride(std::string(folder) + "/");
    TPaths::SetPortable(true);
    ImagesDataModule = std::make_unique<TImagesDataModule>();
    GUsers = std::make_unique<TUsers>();
    auto admin = std::make_unique<TUser>(TGUID::Create());
    admin->Name = "admin";
    admin->PasswordHash = TUser::HashPassword("pw");
    admin->AllPermissions = true;
    admin->AllObjects = true;
    GUsers->push_back(std::move(admin));

    GWebServer = std::make_unique<TWebServer>("127.0.0.1");
    GWebServer->DefaultPort = FreePort();
    GWebServer->ShouldBeActive = true;
    GWebServer->Activate();
    if (!GWebServer->Active()) return 1;
    const uint16_t port = GWebServer->DefaultPort;

    // The logo's bytes from a bare handler on the same pool and socket settings.
    const std::string logo = ImagesDataModule->CommonImageList.Item(1).PNG;
    httplib::Server bare;
    bare.set_tcp_nodelay(true);
    bare.new_task_queue = [] { return new httplib::ThreadPool(TWebServer::CThreadCount); };
    bare.set_keep_alive_max_count(100000);
    bare.Get("/favicon.ico", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(logo, "application/octet-stream");
    });
    const uint16_t barePort = FreePort();
    if (!bare.bind_to_port("127.0.0.1", barePort)) return 1;
    std::thread bareThread([&] { bare.listen_after_bind(); });

    // Log in once (the login runs on the main thread) and keep the session cookie.
    std::string cookie;
    std::atomic<bool> loggedIn{false};
    std::thread login([&] {
        TClient client(port);
        std::string body;
        const std::string head = client.Get("/favicon.ico", "Authorization: Basic YWRtaW46cHc=\r\n", body);
        const size_t at = head.find("VARNOSESSIONID=");
        if (at != std::string::npos) cookie = head.substr(at, head.find(';', at) - at);
        loggedIn = true;
    });
    while (!loggedIn) TThread::CheckSynchronize(100);
    login.join();
    if (cookie.empty()) return 1;
    const std::string headers = "Cookie: " + cookie + "\r\n";

    const double bareRate = Rate(barePort, "");
    const double webRate = Rate(port, headers);
    std::printf("8 keep-alive clients, logo %zu bytes: bare handler %.0f req/s, web server with session %.0f req/s "
                "(%.0f %%)\n",
                logo.size(), bareRate, webRate, 100.0 * webRate / bareRate);
    std::printf("one client, median round trip: logo %.1f us; root path through the main thread %.1f us\n",
                MedianRoundTrip(port, "/favicon.ico", headers), MedianRoundTrip(port, "/", headers));

    bare.stop();
    bareThread.join();
    GWebServer.reset();
    ImagesDataModule.reset();
    std::filesystem::remove_all(folder);
    FinalizeProgramUnits();
    return 0;
}

}  // namespace
}  // namespace varno

int main(int argc, char** argv) { return varno::Run(argc, argv); }
