// Software overhead of one read exchange over a pty against the simulated instrument, with the
// simulator holding each answer back for the wire time of request and answer at 115200 bit/s.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "exchange/ExchangeLockUnit.h"
#include "exchange/serial/VarnoSerialUnit.h"
#include "tests/sim/SocatPair.h"
#include "tests/sim/VarnoSerialSimulator.h"

namespace {

constexpr uint32_t kSpeed = 115200;

void RunReadExchange(benchmark::State& state, bool emulateWire) {
    const uint16_t count = static_cast<uint16_t>(state.range(0));
    char pattern[] = "/tmp/bench_exchange_XXXXXX";
    if (!::mkdtemp(pattern)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string folder = pattern;
    varno::test::TSocatPair pair(folder);
    if (pair.Ok()) {
        varno::test::TVarnoSerialSimulator sim(pair.PortB());
        sim.SetMemory('R', 0, std::vector<uint8_t>(count, 0x5A));
        if (emulateWire) sim.SetEmulatedSpeed(kSpeed);
        sim.Start();
        std::vector<uint8_t> buffer(count);
        // 10 bits per character: request "$AAAARRMMMMCCSS\r" and answer "!AAAARR" + data + "SS\r".
        const double wireSeconds = (16.0 + 7 + 2.0 * count + 3) * 10 / kSpeed;
        std::vector<double> overheads;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            if (!varno::ReadCOM(pair.PortA(), kSpeed, 1, 'R', 0, buffer.data(), count, 64)) {
                state.SkipWithError("read failed");
                break;
            }
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            overheads.push_back(wall - (emulateWire ? wireSeconds : 0));
            state.SetIterationTime(overheads.back());
        }
        state.counters["wire_ms"] = emulateWire ? wireSeconds * 1000 : 0;
        if (!overheads.empty()) {
            std::sort(overheads.begin(), overheads.end());
            state.counters["median_us"] = overheads[overheads.size() / 2] * 1e6;
            state.counters["p99_us"] = overheads[overheads.size() * 99 / 100] * 1e6;
        }
        sim.Stop();
        ::unlink(varno::ExchangeLockFilePath(pair.PortA()).c_str());
    } else {
        state.SkipWithError("socat did not make the pty pair");
    }
    pair.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// Manual time = wall time minus the emulated wire time.
void BM_ReadExchangeOverhead(benchmark::State& state) { RunReadExchange(state, true); }
// Over the bare pty, which has no baud rate: the whole wall time is software.
void BM_ReadExchangeBarePty(benchmark::State& state) { RunReadExchange(state, false); }

}  // namespace

BENCHMARK(BM_ReadExchangeOverhead)->Arg(4)->Arg(64)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadExchangeBarePty)->Arg(4)->Arg(64)->UseManualTime()->Unit(benchmark::kMicrosecond);
