// The poll cycle's own cost for a 20-parameter device read from memory (no database), and 1,000
// emulator-like devices polled every second over the four polling threads with every poll stored:
// missed periods and the process's processor time. BENCH_POLLING_SECONDS sets the run (60 s).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "storage/SQLiteUnit.h"
#include "tests/polling/PollingTestSupport.h"

using namespace varno;
using namespace varno::test;

namespace {

double ProcessCPUSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_PollDevice20Parameters(benchmark::State& state) {
    TPollingFixture fixture;
    // No journal entries to queue: the poll alone is measured.
    GJournal.reset();
    auto* device = fixture.NewDevice("Bench", 1000, 20);
    for (auto _ : state) {
        device->PollDevice();
        benchmark::DoNotOptimize(device->LastPoll);
    }
}
BENCHMARK(BM_PollDevice20Parameters)->Repetitions(9)->ReportAggregatesOnly(true);

// Stored rows with their data times, per device, read back after the run.
std::vector<int64_t> DataTimes(const TDevice& device, int64_t from, int64_t to) {
    TSQLiteConnection connection;
    connection.Open(device.DatabaseFile(), {}, SQLITE_OPEN_READONLY);
    TSQLiteStatement select(connection, Format("SELECT [DataDateTime] FROM [STATISTIC] WHERE [DataDateTime] BETWEEN "
                                               "%d AND %d ORDER BY [DataDateTime]",
                                               from, to));
    std::vector<int64_t> times;
    while (select.Step()) times.push_back(select.ColumnInt64(0));
    return times;
}

void BM_Polling1000Devices(benchmark::State& state) {
    const char* env = std::getenv("BENCH_POLLING_SECONDS");
    const int seconds = env ? std::max(5, std::atoi(env)) : 60;
    const size_t count = size_t(state.range(0));
    const uint64_t limit = RaiseOpenFileLimit();
    for (auto _ : state) {
        TPollingFixture fixture;
        if (!CheckOpenFileLimit(count, limit)) {
            state.SkipWithError("open files limit too low");
            return;
        }
        for (size_t i = 0; i < count; ++i) {
            auto* device = fixture.NewDevice(Format("Emulator %d", int(i)), 1000, 8);
            device->WriteStatistic = true;
            device->InitializeDatabase();
        }
        for (auto& device : fixture.Devices) device->StartPolling();
        // The service's main loop: run queued main-thread calls, waiting up to 100 ms for one.
        auto runFor = [](std::chrono::milliseconds span) {
            const auto end = std::chrono::steady_clock::now() + span;
            while (std::chrono::steady_clock::now() < end) TThread::CheckSynchronize(100);
        };
        runFor(std::chrono::milliseconds(2000));
        const int64_t from = NowUnixMsWholeSecond() + 1000;
        const double cpuStart = ProcessCPUSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        runFor(std::chrono::seconds(seconds));
        const double cpu = ProcessCPUSeconds() - cpuStart;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        const int64_t to = NowUnixMsWholeSecond() - 1000;
        for (auto& device : fixture.Devices) device->StopPolling();
        // Write-ahead logs grow by whole pages per stored row until a checkpoint folds them in.
        double walBytes = 0;
        for (auto& device : fixture.Devices) {
            std::error_code error;
            const auto size = std::filesystem::file_size(device->DatabaseFile() + "-wal", error);
            if (!error) walBytes += double(size);
        }

        int64_t missed = 0;
        int64_t rows = 0;
        size_t devicesWithGap = 0;
        for (auto& device : fixture.Devices) {
            const auto times = DataTimes(*device, from, to);
            rows += int64_t(times.size());
            const int64_t expected = (to - from) / 1000 + 1;
            const int64_t lost = expected - int64_t(times.size());
            missed += lost;
            if (lost > 0) ++devicesWithGap;
        }
        state.counters["threads"] = 4;
        state.counters["seconds"] = wall;
        state.counters["cpu_percent_of_one_core"] = cpu / wall * 100.0;
        state.counters["stored_rows"] = double(rows);
        state.counters["missed_periods"] = double(missed);
        state.counters["devices_with_missed_period"] = double(devicesWithGap);
        state.counters["wal_megabytes_per_device"] = walBytes / double(count) / 1e6;
    }
}
BENCHMARK(BM_Polling1000Devices)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
