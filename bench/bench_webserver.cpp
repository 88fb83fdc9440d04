// Web server on loopback: 8 keep-alive clients fetch the logo with a session cookie, against a
// bare cpp-httplib handler sending the same bytes in the same run; then one client's median round
// trip, for the logo (pool thread only) and for the root path (handed to the main thread, which
// waits as the idle service's main loop does). Then POSTed {"request":"PING"} at 1, 8 and 64
// keep-alive clients against a bare handler answering the same bytes, in three alternating pairs
// per count, without user accounts and with Basic credentials on every request. Run by hand
// ("bench_webserver post" runs the POST part alone); prints its figures.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/resource.h>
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
#include "services/TCPServerUnit.h"
#include "services/WebServerUnit.h"
#include "services/WebWireUnit.h"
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
const TWebLimits CShared{.MaxConnectionsPerPeer = 512, .MaxConnectionsPerAccount = 512};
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

// What the last PostRate cost per request, clients included: CPU microseconds and context switches.
struct TCost {
    double Micros = 0;
    double Switches = 0;
};
TCost GCost;

// Requests per second of Clients keep-alive clients POSTing Content for CRunTime, measured on a
// thread of its own while this (main) thread serves the hand-offs as the service's loop does.
double PostRate(uint16_t port, int clients, const std::string& headers, const std::string& content) {
    std::atomic<bool> stop{false};
    std::atomic<long> total{0};
    std::atomic<bool> done{false};
    std::thread run([&] {
        std::vector<std::thread> threads;
        for (int i = 0; i < clients; ++i)
            threads.emplace_back([&] {
                TClient client(port);
                std::string body;
                long count = 0;
                while (!stop && !client.Post("/", headers, content, body).empty()) ++count;
                total += count;
            });
        std::this_thread::sleep_for(CRunTime);
        stop = true;
        for (auto& t : threads) t.join();
        done = true;
    });
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    while (!done) TThread::CheckSynchronize(100);
    run.join();
    const double rate = double(total) / std::chrono::duration<double>(Clock::now() - start).count();
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    auto us = [](const timeval& t) { return double(t.tv_sec) * 1e6 + double(t.tv_usec); };
    const double n = std::max(1.0, double(total));
    GCost = {(us(after.ru_utime) - us(before.ru_utime) + us(after.ru_stime) - us(before.ru_stime)) / n,
             double(after.ru_nvcsw - before.ru_nvcsw + after.ru_nivcsw - before.ru_nivcsw) / n};
    return rate;
}

// POSTed PING against a bare handler of the library answering the same bytes, its pool as large
// as the clients (the library's best case), and against the same handler on the web server's
// wire, all at the web server's connection priority: three rounds per client count,
// the order alternating.
void PostPing(uint16_t port, const std::string& headers, const char* caption) {
    const std::string ping = "{\"request\":\"PING\"}";
    std::string answer;
    {
        std::atomic<bool> got{false};
        std::thread once([&] {
            TClient client(port);
            client.Post("/", headers, ping, answer);
            got = true;
        });
        while (!got) TThread::CheckSynchronize(100);
        once.join();
    }
    std::printf("POSTed PING, %s: answer %s\n", caption, answer.c_str());
    for (const int clients : {1, 8, 64}) {
        httplib::Server bare;
        bare.new_task_queue = [clients] { return new httplib::ThreadPool(std::max(16, clients)); };
        bare.set_tcp_nodelay(true);
        bare.set_keep_alive_max_count(100000);
        bare.Post("/", [&](const httplib::Request&, httplib::Response& response) {
            // At the priority the web server's own handler threads take, so that a busy machine
            // shares out its time alike.
            YieldToPolling();
            response.set_content(answer, "text/plain");
        });
        const uint16_t barePort = uint16_t(bare.bind_to_any_port("127.0.0.1"));
        // The same handler on the web server's wire: what the wire costs.
        TWebHandlers handlers;
        // Answered where it was read, as the web server answers a ping.
        handlers.AtOnce = [](const TWebRequest&, std::string_view) { return true; };
        handlers.Handle = [&](TWebRequest&, TWebAnswer& response) {
            YieldToPolling();
            response.SetContent(answer, "text/plain");
        };
        TWebHTTPServer layered(CShared, std::move(handlers));
        layered.Bind("127.0.0.1", 0);
        const uint16_t layeredPort = uint16_t(layered.Port());
        std::thread bareThread([&] { bare.listen_after_bind(); });
        std::thread layeredThread([&] { layered.Run(); });
        while (!bare.is_running() || !layered.Running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::vector<double> ratios;
        std::vector<double> layerRatios;
        std::printf("  %2d clients:", clients);
        for (int pair = 0; pair < 3; ++pair) {
            double bareRate = 0;
            double layeredRate = 0;
            double webRate = 0;
            TCost bareCost, webCost;
            const auto bareRun = [&] {
                bareRate = PostRate(barePort, clients, "", ping);
                bareCost = GCost;
            };
            const auto webRun = [&] {
                webRate = PostRate(port, clients, headers, ping);
                webCost = GCost;
            };
            if (pair % 2 == 0) {
                bareRun();
                layeredRate = PostRate(layeredPort, clients, "", ping);
                webRun();
            } else {
                webRun();
                layeredRate = PostRate(layeredPort, clients, "", ping);
                bareRun();
            }
            ratios.push_back(webRate / bareRate);
            layerRatios.push_back(webRate / layeredRate);
            std::printf(" | web %.0f, bare %.0f, bare on the wire %.0f req/s (%.2fx; per request web %.0f us %.1f "
                        "switches, bare %.0f us %.1f)",
                        webRate, bareRate, layeredRate, webRate / bareRate, webCost.Micros, webCost.Switches,
                        bareCost.Micros, bareCost.Switches);
            std::fflush(stdout);
        }
        std::sort(ratios.begin(), ratios.end());
        std::sort(layerRatios.begin(), layerRatios.end());
        std::printf(" | median %.2fx the bare handler, %.2fx the bare handler on the wire\n", ratios[1],
                    layerRatios[1]);
        bare.stop();
        layered.Stop();
        bareThread.join();
        layeredThread.join();
    }
}

int Run(int argc, char** argv) {
    const bool postOnly = argc > 1 && std::string(argv[1]) == "post";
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
    UsersChanged();
    // The POSTed requests' routine; it does not listen.
    GTCPServer = std::make_unique<TTCPServer>(0, "127.0.0.1");

    GWebServer = std::make_unique<TWebServer>("127.0.0.1");
    GWebServer->DefaultPort = FreePort();
    GWebServer->ShouldBeActive = true;
    // Every client comes from one address with one login: each may hold every connection.
    GWebServer->SetConnectionLimits(CShared);
    GWebServer->Activate();
    if (!GWebServer->Active()) return 1;
    const uint16_t port = GWebServer->DefaultPort;

    // The logo's bytes from a bare handler on the same pool and socket settings.
    const std::string logo = ImagesDataModule->CommonImageList.Item(1).PNG;
    httplib::Server bare;
    bare.set_tcp_nodelay(true);
    bare.new_task_queue = [] { return new httplib::ThreadPool(size_t(TWebLimits{}.Workers)); };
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

    if (!postOnly) {
        const double bareRate = Rate(barePort, "");
        const double webRate = Rate(port, headers);
        std::printf("8 keep-alive clients, logo %zu bytes: bare handler %.0f req/s, web server with session %.0f "
                    "req/s (%.0f %%)\n",
                    logo.size(), bareRate, webRate, 100.0 * webRate / bareRate);
        std::printf("one client, median round trip: logo %.1f us; root path through the main thread %.1f us\n",
                    MedianRoundTrip(port, "/favicon.ico", headers), MedianRoundTrip(port, "/", headers));
    }
    PostPing(port, "Authorization: Basic YWRtaW46cHc=\r\n", "with users, Basic credentials on each request");
    GUsers->clear();
    UsersChanged();
    PostPing(port, "", "without users");

    bare.stop();
    bareThread.join();
    GWebServer.reset();
    GTCPServer.reset();
    ImagesDataModule.reset();
    std::filesystem::remove_all(folder);
    FinalizeProgramUnits();
    return 0;
}

}  // namespace
}  // namespace varno

int main(int argc, char** argv) { return varno::Run(argc, argv); }
