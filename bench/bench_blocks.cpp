// Parsing 100,000 desk-block archive records (1536 bytes each) of a block with 16 parameters
// into the device's database, in one transaction as the download action runs it; and the
// same parse with rows built but not stored.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/PathsUnit.h"
#include "drivers/DriverClassesUnit.h"
#include "drivers/blocks/DeviceBlock357Unit.h"
#include "shell/ProgramStartupUnit.h"

using namespace varno;

namespace {

// Builds a synthetic archive in memory and times ParseStatistic over it, once with a database and
// once without. Archive and Block share CParameters, so the measures written into a record match
// the channels built from the display plans. The stored variant needs a TBenchFolder before the
// device, since it redirects the program's paths to a temporary folder, and it wraps the parse in
// a download session that must be committed.
constexpr size_t CRecords = 100000;
constexpr int CParameters = 16;

// Records a minute apart; every 50th record has a failed measure.
std::vector<uint8_t> Archive() {
    std::vector<uint8_t> data(CRecords * 1536, 0);
    for (size_t r = 0; r < CRecords; ++r) {
        uint8_t* record = data.data() + r * 1536;
        for (int k = 0; k < CParameters; ++k) {
            // Parameter k of record r is 20 + k + (r % 100) / 10, so record 105 holds 23.5 for
            // parameter 3.
            const float value = 20.0f + float(k) + float(r % 100) / 10.0f;
            std::memcpy(record + 4 * k, &value, 4);
        }
        // The marked byte moves with the record number: record 50 marks parameter 50 % 16 = 2, at
        // offset 0x466.
        if (r % 50 == 0) record[0x464 + r % CParameters] = 0x01;
        const uint32_t time = uint32_t(700000000 + r * 60);
        std::memcpy(record + 0x564, &time, 4);
    }
    return data;
}

// Three displays of 6, 6 and 4 measures.
std::unique_ptr<TDeviceBlock357> Block() {
    static std::once_flag once;
    // Both benchmarks call Block, and the registration must happen once per process.
    std::call_once(once, [] {
        InitializeProgramUnits();
        RegisterDriverClasses();
    });
    std::vector<TBlockDisplayPlan> plans(3);
    for (int k = 0; k < CParameters; ++k) {
        TBlockMeasurePlan measure;
        // Measure numbers run on across the displays: measure 13 is the second one of display 2,
        // not number 1 again.
        measure.Measure = k;
        measure.Name = "T" + std::to_string(k);
        measure.Symbol = "T";
        measure.Decimal = 1;
        measure.Archived = true;
        plans[size_t(k / 6)].Display = k / 6;
        plans[size_t(k / 6)].Measures.push_back(measure);
    }
    auto device = TDevice::Create<TDeviceBlock357>();
    device->Name = "Bench";
    int32_t maxAddress = 0;
    BuildBlock2014Channels(*device, plans, maxAddress);
    return device;
}

class TBenchFolder {
public:
    TBenchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "bench_blocks_XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the writable buffer of the
        // string.
        FPath = ::mkdtemp(pattern.data());
        TPaths::SetExecutableFolderOverride(FPath + "/");
        TPaths::SetPortable(true);
    }
    ~TBenchFolder() {
        TPaths::SetPortable(false);
        TPaths::SetExecutableFolderOverride({});
        // With an error code remove_all reports a failure instead of throwing, which a destructor
        // must not do.
        std::error_code error;
        std::filesystem::remove_all(FPath, error);
    }

private:
    std::string FPath;
};

void BM_ParseDeskRecordsIntoDatabase(benchmark::State& state) {
    const std::vector<uint8_t> data = Archive();
    for (auto _ : state) {
        state.PauseTiming();
        TBenchFolder folder;
        auto device = Block();
        device->Initialized = true;
        device->InitializeDatabase();
        state.ResumeTiming();
        {
            TDeviceDownloadSession session(*device);
            if (!device->ParseStatistic(data, [](int32_t) {})) state.SkipWithError("parse failed");
            // The commit lies inside the timed part, so its cost is included in the rate.
            session.Commit();
        }
        state.PauseTiming();
        // The device goes before the folder leaves scope, so it no longer exists when its database
        // files are removed.
        device.reset();
        state.ResumeTiming();
    }
    state.counters["rows/s"] =
        benchmark::Counter(double(CRecords) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseDeskRecordsIntoDatabase)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_ParseDeskRecordsRowsOnly(benchmark::State& state) {
    const std::vector<uint8_t> data = Archive();
    auto device = Block();
    for (auto _ : state) benchmark::DoNotOptimize(device->ParseStatistic(data, [](int32_t) {}));
    state.counters["rows/s"] =
        benchmark::Counter(double(CRecords) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseDeskRecordsRowsOnly)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
