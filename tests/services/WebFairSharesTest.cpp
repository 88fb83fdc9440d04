// The web server's fair shares on real sockets: one address (with no user accounts, one account)
// that opens every slow reader it can or repeats whole-period exports and charts, while another
// address's fresh page and late-bodied POSTed ping are answered within a second.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "services/TCPServerUnit.h"
#include "services/WebServerUnit.h"
#include "storage/JournalUnit.h"
#include "tests/support/HttpAnswer.h"
#include "tests/support/WebPeer.h"
#include "tests/views/ViewsTestSupport.h"
#include "views/ChartStatisticFrameUnit.h"
#include "views/GridStatisticFrameUnit.h"

namespace varno::test {
namespace {

using namespace std::chrono_literals;

// Where the attacks come from, and where the probes do.
constexpr const char* CAttacker = "127.0.0.1";
constexpr const char* CProbe = "127.0.0.2";
constexpr int64_t CMinutes = 300000;

// The probes of another address, one after the other while an attack runs: a fresh GET of the
// index page and a POSTed ping whose body follows its head 50 ms late, so that it goes through
// the handler pool; each timed to its whole answer, a failed one counted as never answered.
class TProbes {
public:
    explicit TProbes(uint16_t port) : FPort(port), FThread([this] { Run(); }) {}
    ~TProbes() { Stop(); }

    // A probe under way may wait for the main thread: it is served until the probe ends.
    void Stop() {
        FStop = true;
        if (!FThread.joinable()) return;
        while (!FDone) TThread::CheckSynchronize(5);
        FThread.join();
    }
    // The probes answered within a second, and all of them.
    std::pair<size_t, size_t> Within() {
        Stop();
        const size_t within = size_t(std::count_if(FSeconds.begin(), FSeconds.end(), [](double s) { return s < 1.0; }));
        return {within, FSeconds.size()};
    }
    double Slowest() const { return FSeconds.empty() ? 0 : *std::max_element(FSeconds.begin(), FSeconds.end()); }

private:
    void Run() {
        while (!FStop) {
            FSeconds.push_back(Probe("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", {}, "<html"));
            const std::string ping = R"({"request":"PING"})";
            FSeconds.push_back(Probe("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                         std::to_string(ping.size()) + "\r\n\r\n",
                                     ping, "kivVersion"));
            std::this_thread::sleep_for(100ms);
        }
        FDone = true;
    }
    double Probe(const std::string& head, const std::string& body, const char* expected) {
        const auto begin = std::chrono::steady_clock::now();
        TPeer peer(FPort, 0, CProbe);
        std::string answer;
        if (peer.Connected() && peer.Send(head)) {
            // The body's 50 ms are the client's own.
            if (!body.empty()) std::this_thread::sleep_for(50ms);
            if (body.empty() || peer.Send(body)) answer = peer.Answer(5s);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() -
                               (body.empty() ? 0 : 0.05);
        return StatusOf(answer) == "200" && answer.find(expected) != std::string::npos ? seconds : 99.0;
    }

    uint16_t FPort;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FDone{false};
    std::vector<double> FSeconds;
    std::thread FThread;
};

class WebFairSharesTest : public TGridFixture {
protected:
    void SetUp() override {
        TGridFixture::SetUp();
        RegisterWebServerStrings();
        RegisterDevicesTreeFrameStrings();
        TThread::SetMainThread();
        GJournal = std::make_unique<TJournal>();
        GJournal->InitializeJournal();
        FDevice = AddDevice("Цех", "T", 1, &FParameter);
        FStart = LocalMs(2023, 1, 1, 0, 0, 0);
        SeedMinutes(FDevice, FParameter, FStart, CMinutes, "i * 0.25");
        FGrid = std::make_unique<TGridStatisticFrame>(true);
        FGrid->SetCaption("Сетка");
        FGrid->Attach(FDevice);
        FChart = std::make_unique<TChartStatisticFrame>(true);
        FChart->SetCaption("Тренд");
        FChart->Attach(FParameter);
        GTCPServer = std::make_unique<TTCPServer>(0, "127.0.0.1");
        FServer = std::make_unique<TWebServer>("127.0.0.1");
        FServer->DefaultPort = FreePort();
        FServer->ShouldBeActive = true;
        FServer->Activate();
        ASSERT_TRUE(FServer->Active());
    }
    void TearDown() override {
        FServer.reset();
        GTCPServer.reset();
        FChart.reset();
        FGrid.reset();
        GJournal.reset();
        TGridFixture::TearDown();
    }

    // A whole-period download of View in Format; N tells clients apart, so that none shares
    // another's answer.
    std::string Download(const char* request, const TAttachableFrame& view, int format, int n = 0) const {
        const std::string guid = view.GUIDString();
        return Format("/?request=%s&guid=%%7B%s%%7D&start=2022-12-31T00:00&end=2024-01-01T00:00&format=%d&n=%d",
                      request, guid.substr(1, guid.size() - 2), format, n);
    }
    // Serves the main thread's hand-offs for Seconds.
    static void Serve(std::chrono::steady_clock::duration time) {
        const auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end) TThread::CheckSynchronize(5);
    }
    // Clients repeating Target from the attacking address for Time, beside the probes; the
    // answers' statuses counted.
    std::map<std::string, int> Repeat(int clients, const std::function<std::string(int)>& target,
                                      std::chrono::seconds time, TProbes& probes) {
        std::map<std::string, int> statuses;
        std::mutex lock;
        const auto end = std::chrono::steady_clock::now() + time;
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&, c] {
                while (std::chrono::steady_clock::now() < end) {
                    TPeer peer(FServer->DefaultPort, 0, CAttacker);
                    peer.Send("GET " + target(c) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
                    // A request waits its turn behind the account's others: on a loaded machine that
                    // may take longer than one export.
                    const std::string answer = peer.Answer(60s);
                    std::string status = StatusOf(answer);
                    if (status == "503" && answer.find("Retry-After: ") == std::string::npos) status = "503 no retry";
                    if (status == "200" && answer.size() < answer.find("\r\n\r\n") + 4 + 1000) status = "200 short";
                    {
                        std::lock_guard guard(lock);
                        ++statuses[status.empty() ? "none" : status];
                    }
                    if (status == "503") std::this_thread::sleep_for(100ms);
                }
            });
        Serve(time + 2s);
        probes.Stop();
        // The clients' last answers may still wait for a trip.
        std::atomic<bool> joined{false};
        std::thread joiner([&] {
            for (auto& thread : threads) thread.join();
            joined = true;
        });
        const auto limit = std::chrono::steady_clock::now() + 90s;
        while (!joined && std::chrono::steady_clock::now() < limit) TThread::CheckSynchronize(5);
        joiner.join();
        return statuses;
    }
    static void ExpectProbesAnswered(TProbes& probes) {
        const auto [within, all] = probes.Within();
        EXPECT_GE(all, 10u);
        EXPECT_GE(double(within), 0.95 * double(all)) << within << " of " << all << " probes within 1 s, slowest "
                                                      << probes.Slowest() << " s";
    }

    TPlayedDevice* FDevice = nullptr;
    TMeasuredDoubleParameter* FParameter = nullptr;
    int64_t FStart = 0;
    std::unique_ptr<TGridStatisticFrame> FGrid;
    std::unique_ptr<TChartStatisticFrame> FChart;
    std::unique_ptr<TWebServer> FServer;
};

TEST_F(WebFairSharesTest, SlowReadersOfOneAccountGetTheirShareAndOthersAreAnswered) {
    TProbes probes(FServer->DefaultPort);
    std::vector<std::unique_ptr<TPeer>> readers;
    for (int i = 0; i < 520; ++i) {
        readers.push_back(std::make_unique<TPeer>(FServer->DefaultPort, 16 * 1024, CAttacker));
        readers.back()->Send("GET " + Download("grid", *FGrid, 1, i) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    // They read nothing meanwhile.
    Serve(10s);
    ExpectProbesAnswered(probes);
    int streamed = 0, refused = 0, other = 0;
    for (auto& reader : readers) {
        const std::string head = reader->ReadUntil(
            [](const std::string& text) { return text.find("\r\n\r\n") != std::string::npos; }, 100ms);
        const std::string status = StatusOf(head);
        if (status == "200") ++streamed;
        else if (status == "503" && head.find("Retry-After: ") != std::string::npos) ++refused;
        else ++other;
    }
    EXPECT_GE(streamed, 1);
    EXPECT_GE(refused, 1) << "readers past their share are told to come back";
    EXPECT_EQ(other, 0);
    readers.clear();
}

TEST_F(WebFairSharesTest, RepeatedWholePeriodExportsOfOneAccountLeaveOthersAnswered) {
    TProbes probes(FServer->DefaultPort);
    const auto statuses = Repeat(32, [&](int c) { return Download("grid", *FGrid, 0, c); }, 10s, probes);
    ExpectProbesAnswered(probes);
    EXPECT_GE(statuses.count("200") ? statuses.at("200") : 0, 1);
    for (const auto& [status, count] : statuses) EXPECT_TRUE(status == "200" || status == "503") << status << " " << count;
}

TEST_F(WebFairSharesTest, RepeatedWholePeriodChartsOfOneAccountLeaveOthersAnswered) {
    TProbes probes(FServer->DefaultPort);
    const auto statuses = Repeat(20, [&](int c) { return Download("chart", *FChart, 1, c); }, 10s, probes);
    ExpectProbesAnswered(probes);
    EXPECT_GE(statuses.count("200") ? statuses.at("200") : 0, 1);
    for (const auto& [status, count] : statuses) EXPECT_TRUE(status == "200" || status == "503") << status << " " << count;
}

}  // namespace
}  // namespace varno::test
