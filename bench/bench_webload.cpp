// Requests per second and 99th-percentile round trip of one page of a running web server, with
// 1, 8 and 64 keep-alive clients, beside a bare cpp-httplib handler that serves the same bytes
// in the same run (its pool as large as the clients, the library's best case), and the same bare
// handler on the web server's wire (its I/O threads and pool of 16).
// Last, the web server's rate at 8 and 64 clients against its own rate at 1.
// Usage: bench_webload <port> <path and query> [seconds per run [clients]]. Run by hand; prints
// its figures. With a client count it runs the web server alone with that many clients, once.
// A "{start}" and an "{end}" in the query become, in each request, the local date-times of an
// hour of its own: the N-th starts N % 1800 seconds after the Unix second in VARNO_PERIOD_BASE
// (default: two hours ago). Every run with the same base asks the same periods, each as long, so
// that runs with different client counts do the same work and no two requests nearby share one.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/WebBenchClient.h"
#include "services/WebWireUnit.h"

namespace {

using Clock = std::chrono::steady_clock;

using TClient = varno::bench::TWebBenchClient;

struct TFigures {
    double Rate = 0;
    double P99Ms = 0;
};

std::time_t PeriodBase() {
    static const std::time_t base = [] {
        const char* given = std::getenv("VARNO_PERIOD_BASE");
        return given && *given ? std::time_t(std::atoll(given)) : std::time(nullptr) - 7200;
    }();
    return base;
}

std::string LocalText(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// The target with "{start}" and "{end}" replaced by the N-th request's own hour.
std::string Nth(const std::string& target, long n) {
    const std::time_t start = PeriodBase() + n % 1800;
    std::string result = target;
    for (const auto& [name, when] : {std::pair<const char*, std::time_t>{"{start}", start}, {"{end}", start + 3600}})
        if (const size_t at = result.find(name); at != std::string::npos)
            result.replace(at, std::strlen(name), LocalText(when));
    return result;
}

TFigures Measure(uint16_t port, const std::string& target, int clients, double seconds) {
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<double> times;
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] {
            TClient client(port);
            std::string body;
            std::vector<double> own;
            for (long n = i * 7; !stop; n += clients * 7) {
                const auto start = Clock::now();
                if (client.Get(Nth(target, n), "", body).empty()) break;
                own.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
            std::lock_guard guard(lock);
            times.insert(times.end(), own.begin(), own.end());
        });
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    TFigures figures;
    figures.Rate = double(times.size()) / std::chrono::duration<double>(Clock::now() - start).count();
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        figures.P99Ms = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    }
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <port> <path> [seconds [clients]]\n", argv[0]);
        return 2;
    }
    const uint16_t port = uint16_t(std::atoi(argv[1]));
    const std::string target = argv[2];
    const double seconds = argc > 3 ? std::atof(argv[3]) : 3.0;
    std::string page;
    {
        TClient client(port);
        if (client.Get(Nth(target, 0), "", page).empty() || page.empty()) {
            std::fprintf(stderr, "no page at %s\n", target.c_str());
            return 1;
        }
    }
    std::printf("page %s: %zu bytes\n", target.c_str(), page.size());
    if (argc > 4) {
        const int clients = std::max(1, std::atoi(argv[4]));
        const TFigures web = Measure(port, target, clients, seconds);
        std::printf("%2d clients: web server %7.1f req/s p99 %7.2f ms\n", clients, web.Rate, web.P99Ms);
        return 0;
    }
    const std::string path = target.substr(0, target.find('?'));
    // The page's bytes from a handler that does nothing else, on the server given.
    const auto bareRun = [&](auto& bare, int clients) {
        bare.set_tcp_nodelay(true);
        bare.set_keep_alive_max_count(100000);
        bare.Get(path, [&](const httplib::Request&, httplib::Response& response) {
            response.set_header("Cache-Control", "no-cache");
            response.set_content(page, "text/html; charset=utf-8");
        });
        const int barePort = bare.bind_to_any_port("127.0.0.1");
        std::thread bareThread([&] { bare.listen_after_bind(); });
        while (!bare.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const TFigures figures = Measure(uint16_t(barePort), target, clients, seconds);
        bare.stop();
        bareThread.join();
        return figures;
    };
    // The same bytes from the web server's wire alone.
    const auto wireRun = [&](int clients) {
        varno::TWebHandlers handlers;
        handlers.Handle = [&](varno::TWebRequest&, varno::TWebAnswer& answer) {
            answer.SetHeader("Cache-Control", "no-cache");
            answer.SetContent(page, "text/html; charset=utf-8");
        };
        varno::TWebHTTPServer wire(varno::TWebLimits{}, std::move(handlers));
        wire.Bind("127.0.0.1", 0);
        std::thread wireThread([&] { wire.Run(); });
        while (!wire.Running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const TFigures figures = Measure(uint16_t(wire.Port()), target, clients, seconds);
        wire.Stop();
        wireThread.join();
        return figures;
    };
    std::vector<double> rates;
    for (const int clients : {1, 8, 64}) {
        httplib::Server library;
        library.new_task_queue = [clients] { return new httplib::ThreadPool(std::max(16, clients)); };
        const TFigures bare = bareRun(library, clients);
        const TFigures layer = wireRun(clients);
        const TFigures web = Measure(port, target, clients, seconds);
        std::printf("%2d clients: web server %7.0f req/s p99 %7.2f ms | bare handler %7.0f req/s p99 %7.2f ms | "
                    "ratio %.2f | bare handler on the wire %7.0f req/s p99 %7.2f ms\n",
                    clients, web.Rate, web.P99Ms, bare.Rate, bare.P99Ms, web.Rate / bare.Rate, layer.Rate,
                    layer.P99Ms);
        std::fflush(stdout);
        rates.push_back(web.Rate);
    }
    std::printf("web server at 8 clients: %.2fx its rate at 1; at 64: %.2fx\n", rates[1] / rates[0], rates[2] / rates[0]);
    return 0;
}
