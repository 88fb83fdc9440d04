// Parsing a DAFO-3 M archive of 1,000,000 8-byte records into the device's database, in one
// transaction as the download action runs it, and the record walker alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/PathsUnit.h"
#include "drivers/DriverClassesUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/dafo3m/DeviceDAFO3M3Unit.h"
#include "shell/ProgramStartupUnit.h"

using namespace varno;

namespace {

// Generates one archive layout and runs it through three depths of work: the record walker alone,
// ParseStatistic on a device without a database, and ParseStatistic inside a committed download
// session. Comparing the three rates shows how much of the time goes to decoding, to building rows
// and to storing them. The archive is made before the timed loops, and the storing variant gets a
// new folder and device per iteration.
constexpr size_t CRecords = 1000000;

// Records one minute apart from local 2023-11-14 22:13:20, a battery marker before every 100th.
std::vector<uint8_t> Archive(size_t records) {
    std::vector<uint8_t> data;
    // Eight bytes per record and per marker, with one marker for each started hundred; the last 8
    // cover the rounding when records is not a multiple of 100.
    data.reserve(records * 8 + records / 100 * 8 + 8);
    uint32_t time = 1700000000;
    for (size_t i = 0; i < records; ++i) {
        // A marker has a zero time and carries the battery value in its fifth byte. The value
        // falls by one per marker from 90 to 41 and starts again: record 4900 gives 90 - 49 = 41,
        // record 5000 gives 90.
        if (i % 100 == 0) data.insert(data.end(), {0, 0, 0, 0, uint8_t(90 - i / 100 % 50), 0, 0, 0});
        const int16_t t = int16_t(200 + i % 50);
        // Numbers are stored low byte first: the first time, 1700000000 or 0x6553F100, becomes 00
        // F1 53 65, and the value 200 becomes C8 00.
        data.insert(data.end(), {uint8_t(time), uint8_t(time >> 8), uint8_t(time >> 16), uint8_t(time >> 24),
                                 uint8_t(t), uint8_t(t >> 8), uint8_t(40 + i % 20), uint8_t(50 + i % 10)});
        // The last time stays below 1,760,000,001, well inside 32 bits.
        time += 60;
    }
    return data;
}

class TBenchFolder {
public:
    TBenchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "bench_drivers_XXXXXX").string();
        FPath = ::mkdtemp(pattern.data());
        TPaths::SetExecutableFolderOverride(FPath + "/");
        TPaths::SetPortable(true);
        static std::once_flag once;
        std::call_once(once, [] {
            InitializeProgramUnits();
            RegisterDriverClasses();
        });
    }
    ~TBenchFolder() {
        TPaths::SetPortable(false);
        TPaths::SetExecutableFolderOverride({});
        std::error_code error;
        std::filesystem::remove_all(FPath, error);
    }

private:
    std::string FPath;
};

void BM_ParseMillionRecordsIntoDatabase(benchmark::State& state) {
    const std::vector<uint8_t> data = Archive(CRecords);
    for (auto _ : state) {
        state.PauseTiming();
        TBenchFolder folder;
        auto device = TDevice::Create<TDeviceDAFO3M3>();
        device->Name = "Bench";
        TDeviceFeatures pressure;
        pressure.set(CDAFO3MFeaturePressure);
        // Building the device happens while the timer is paused, so the figure covers the session,
        // the parse and the commit.
        device->BuildDevice(pressure);
        state.ResumeTiming();
        {
            TDeviceDownloadSession session(*device);
            if (!device->ParseStatistic(data, [](int32_t) {})) state.SkipWithError("parse failed");
            session.Commit();
        }
        state.PauseTiming();
        // Destroyed before the folder leaves scope, so the device is gone when its files are
        // deleted.
        device.reset();
        state.ResumeTiming();
    }
    state.counters["rows/s"] =
        benchmark::Counter(double(CRecords) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseMillionRecordsIntoDatabase)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_RecordWalkerAlone(benchmark::State& state) {
    const std::vector<uint8_t> data = Archive(CRecords);
    for (auto _ : state) {
        int64_t sum = 0;
        WalkBatteryMarkerRecords(
            data, {},
            [&](const TBatteryRecord& r) {
                // Both fields go into a sum that is handed to DoNotOptimize, so the compiler
                // cannot drop the walk as unused work.
                sum += r.Timestamp + r.Battery;
                return true;
            },
            nullptr);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["records/s"] =
        benchmark::Counter(double(CRecords) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecordWalkerAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// The parse with rows built but not stored: a device without a database.
void BM_ParseMillionRecordsRowsOnly(benchmark::State& state) {
    const std::vector<uint8_t> data = Archive(CRecords);
    static std::once_flag once;
    // No TBenchFolder is made here, so the registration is done in place and the benchmark also
    // works when it is run alone.
    std::call_once(once, [] {
        InitializeProgramUnits();
        RegisterDriverClasses();
    });
    auto device = TDevice::Create<TDeviceDAFO3M3>();
    TDeviceFeatures pressure;
    pressure.set(CDAFO3MFeaturePressure);
    // Adds the channel without the rest of BuildDevice, with the same pressure feature as the
    // storing variant, so both parse the same fields.
    BuildDAFO3MChannel(*device, pressure);
    for (auto _ : state) benchmark::DoNotOptimize(device->ParseStatistic(data, [](int32_t) {}));
    state.counters["rows/s"] =
        benchmark::Counter(double(CRecords) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseMillionRecordsRowsOnly)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
