// The pushed-JSON receiver: cost of handling one datagram, loopback round trips, and a flood of
// a million datagrams for random technological numbers (memory and answering afterwards).
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>

#include "core/StringsUnit.h"
#include "exchange/relay/CommunicationTerminalVarnoPassiveJSONUnit.h"
#include "exchange/relay/VarnoPassiveJSONUDPServerUnit.h"
#include "exchange/udp/SocketUnit.h"
#include "core/KivDaemonUtilityUnit.h"

using namespace varno;

namespace {

size_t ResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return size_t(std::stoull(line.substr(6))) * 1024;
    return 0;
}

// A receiver on a free loopback port and a peer socket aimed at it.
struct TLoopback {
    TLoopback() {
        SetRunningAsDaemon(true);
        RegisterCommunicationTerminalVarnoPassiveJSONClasses();
        GReceivedVarnoPassiveJSONs->Clear();
        GVarnoPassiveJSONUDPServer->SetBinding("127.0.0.1", 0);
        GVarnoPassiveJSONUDPServer->Activate();
        Peer = OpenUDPSocket();
        sockaddr_in local{};
        ResolveIPv4("127.0.0.1", 0, local);
        BindSocket(Peer, local);
        ResolveIPv4("127.0.0.1", GVarnoPassiveJSONUDPServer->BoundPort(), Server);
    }
    ~TLoopback() { GVarnoPassiveJSONUDPServer->Release(); }
    void Send(const std::string& text) {
        SendDatagram(Peer, reinterpret_cast<const uint8_t*>(text.data()), text.size(), &Server);
    }
    bool Answered(int timeoutMs) {
        uint8_t buffer[256];
        return ReceiveDatagram(Peer, buffer, sizeof buffer, std::chrono::milliseconds(timeoutMs)) > 0;
    }
    TSocket Peer;
    sockaddr_in Server{};
};

void BM_ProcessDatagram(benchmark::State& state) {
    TReceivedVarnoPassiveJSONs store;
    std::mt19937 random(1);
    std::uniform_int_distribution<int> number(0, 99999999);
    int64_t i = 0;
    for (auto _ : state) {
        const std::string datagram = Format(
            R"({"techNumber":"%08d","deviceName":"ДАФО","timestamp":%d,"temperature":21.5,"humidity":40})",
            number(random), ++i);
        benchmark::DoNotOptimize(ProcessVarnoPassiveJSONDatagram(store, datagram, "127.0.0.1"));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProcessDatagram);

void BM_LoopbackRoundTrip(benchmark::State& state) {
    TLoopback loopback;
    for (auto _ : state) {
        loopback.Send(R"({"techNumber":"12345678","timestamp":1700000000})");
        if (!loopback.Answered(1000)) state.SkipWithError("no answer");
        GReceivedVarnoPassiveJSONs->Take("12345678", false);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoopbackRoundTrip)->UseRealTime();

// One million datagrams sent as fast as the socket takes them; the kernel drops what the
// listener cannot take in time. Reports what was stored, the memory growth and whether a fresh
// datagram is answered afterwards.
void BM_FloodOfAMillion(benchmark::State& state) {
    for (auto _ : state) {
        const size_t before = ResidentBytes();
        TLoopback loopback;
        std::mt19937 random(7);
        std::uniform_int_distribution<int> number(0, 99999999);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 1000000; ++i) {
            loopback.Send(Format(R"({"techNumber":"%08d","timestamp":%d})", number(random), i));
            // Let the listener keep up now and then, and throw the answers away.
            if (i % 256 == 255) DrainInput(loopback.Peer);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        DrainInput(loopback.Peer);
        bool answered = false;
        for (int attempt = 0; attempt < 50 && !answered; ++attempt) {
            loopback.Send(R"({"techNumber":"answer-me"})");
            answered = loopback.Answered(100);
        }
        state.counters["send_s"] = seconds;
        state.counters["numbers_kept"] = double(GReceivedVarnoPassiveJSONs->TechNumberCount());
        state.counters["store_MB"] = double(GReceivedVarnoPassiveJSONs->TotalBytes()) / 1048576.0;
        state.counters["rss_growth_MB"] = (double(ResidentBytes()) - double(before)) / 1048576.0;
        state.counters["answered_after"] = answered ? 1 : 0;
    }
}
BENCHMARK(BM_FloodOfAMillion)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
