// The summary view over a year of one row a minute for 10 parameters in daily chunks:
// SummarizeMemoryTable next to one bare pass over the same rows computing the same aggregates
// (count, maximum, minimum, sum per chunk and parameter).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QGuiApplication>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "core/CoreStartupUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "model/ModelStartupUnit.h"
#include "views/MemoryTableUnit.h"
#include "views/SummaryStatisticFrameUnit.h"

using namespace varno;

namespace {

// Both benchmarks work on one TBenchInstallation, built on first use and kept until the process
// ends. It writes the year of rows to a device database and has a summary frame load them into its
// memory table. One benchmark then repeats the frame's own summary over that table, the other
// folds the same table by hand, so neither time includes SQLite or the loading.
constexpr int CParameters = 10;
// 365 days of 1,440 minutes make 525,600 rows.
constexpr int64_t CRows = 365LL * 1440;
constexpr int64_t CT0 = 1704067200000;  // 2024-01-01 00:00 UTC
constexpr int64_t CDay = 86400000;

class TBenchDevice : public TDevice {
public:
    bool ReadDevice() override { return true; }
    std::vector<TDeviceAlias> DeviceAliases() const override { return {}; }
    TDeviceType DeviceType() const override { return {}; }
};

// The application is declared before the frame and is destroyed after it, so the frame never
// outlives the Qt application object.
struct TBenchInstallation {
    std::string Folder;
    std::unique_ptr<QGuiApplication> Application;
    std::unique_ptr<TSummaryStatisticFrame> Summary;

    TBenchInstallation() {
        InitializeCoreUnits();
        RegisterModelUnits();
        std::string pattern = (std::filesystem::temp_directory_path() / "bench_summary_XXXXXX").string();
        Folder = ::mkdtemp(pattern.data());
        TPaths::SetExecutableFolderOverride(Folder + "/");
        TPaths::SetPortable(true);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // QGuiApplication keeps references to argc and argv for its whole life, so they are
        // static. The platform is set in the environment above because the constructor reads it,
        // and offscreen needs no display.
        static int argc = 1;
        static char name[] = "bench_summary";
        static char* argv[] = {name, nullptr};
        Application = std::make_unique<QGuiApplication>(argc, argv);
        GDevices = std::make_unique<TDeviceList>();
        auto device = TDevice::Create<TBenchDevice>();
        device->Name = "Цех";
        device->Channels.push_back(std::make_unique<TChannel>(device.get()));
        for (int i = 0; i < CParameters; ++i) {
            auto parameter = std::make_unique<TMeasuredDoubleParameter>(device->Channels[0].get());
            parameter->Name = Format("P%d", i);
            parameter->Decimal = 1;
            device->Channels[0]->Parameters.push_back(std::move(parameter));
        }
        device->InitializeDatabase();
        // Columns and marks grow together: ten parameters give 12 of each. Marks 1 and 2 are time
        // and source, and parameter i is bound at 3 + i.
        std::string columns = "DataDateTime, DataSource", marks = "?, ?";
        for (auto* p : device->Parameters()) {
            columns += ", [" + p->MeasureFieldName() + "]";
            marks += ", ?";
        }
        sqlite3* db = device->Store().FDConnection().Handle();
        // One transaction around all rows avoids 525,600 separate commits.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, ("INSERT INTO STATISTIC (" + columns + ") VALUES (" + marks + ")").c_str(), -1, &insert,
                           nullptr);
        for (int64_t r = 0; r < CRows; ++r) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // the reset comes first; on the first row it does nothing.
            sqlite3_reset(insert);
            sqlite3_bind_int64(insert, 1, CT0 + r * 60000);
            sqlite3_bind_int(insert, 2, 0);
            // Values repeat every 97 rows. Row 100 of parameter 3 gets 20 + 3 + 3 * 0.1 = 23.3.
            for (int i = 0; i < CParameters; ++i) sqlite3_bind_double(insert, 3 + i, 20.0 + i + double(r % 97) * 0.1);
            sqlite3_step(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        // The pointer is taken before the move empties the owner; the list keeps the device alive
        // for the frame.
        TDevice* raw = device.get();
        GDevices->Append(std::move(device));
        Summary = std::make_unique<TSummaryStatisticFrame>(true);
        Summary->Attach(raw);
        // The frame is filled here once, outside the timed loops; BM_LinearPass relies on the
        // loaded table.
        Summary->UpdateSummaryFromAutoreport(UnixMsToDateTime(CT0), UnixMsToDateTime(CT0 + 365 * CDay));
    }
    // The frame goes before the device it is attached to, and the devices before the folder that
    // holds their database.
    ~TBenchInstallation() {
        Summary.reset();
        GDevices.reset();
        TPaths::SetPortable(false);
        std::error_code error;
        std::filesystem::remove_all(Folder, error);
    }
    // The static object is built by whichever benchmark asks first, so either can be run alone by
    // a filter.
    static TBenchInstallation& Get() {
        static TBenchInstallation installation;
        return installation;
    }
};

void BM_SummarizeMemoryTable(benchmark::State& state) {
    TSummaryStatisticFrame& summary = *TBenchInstallation::Get().Summary;
    for (auto _ : state) {
        summary.SummarizeMemoryTable();
        benchmark::DoNotOptimize(summary.Summary().size());
    }
    state.counters["chunks"] = double(summary.Summary().empty() ? 0 : summary.Summary()[0]->ChunkCount());
}
BENCHMARK(BM_SummarizeMemoryTable)->Unit(benchmark::kMillisecond);

// The least a summary must do: read every value once and fold it into its chunk's aggregates.
void BM_LinearPass(benchmark::State& state) {
    TSummaryStatisticFrame& summary = *TBenchInstallation::Get().Summary;
    const TMemoryTable& table = summary.MemoryTable();
    const int time = table.FieldIndex("DataDateTime");
    std::vector<int> fields;
    for (TParameter* p : summary.AttachedParameters()) fields.push_back(table.FieldIndex(p->GetMeasureFieldName()));
    const int64_t start = summary.StartDataTimestamp();
    for (auto _ : state) {
        // The starting extremes are the wrong way round on purpose: the first value replaces both.
        // A chunk with Count 0 still holds them.
        struct TAggregate {
            int64_t Count = 0;
            double Max = -std::numeric_limits<double>::max(), Min = std::numeric_limits<double>::max(), Sum = 0;
        };
        // Each parameter has 366 slots, the 365 days and one more for a row exactly at the end,
        // whose index is 365. Parameter 2, chunk 10 is at 2 * 366 + 10 = 742.
        std::vector<TAggregate> aggregates(fields.size() * 366);
        const size_t rows = table.RecordCount();
        for (size_t i = 0; i < rows; ++i) {
            const TMemoryTable::TRecord record = table.RecordAt(i);
            // Times must not lie before start, or the unsigned index would become huge. A row
            // 1,500 minutes after start gives 90,000,000 / 86,400,000 = 1, the second day.
            const size_t chunk = size_t((table.AsInt(record, time) - start) / CDay);
            for (size_t f = 0; f < fields.size(); ++f) {
                // A null value is left out of the count as well as of the sum and extremes.
                if (table.IsNull(record, fields[f])) continue;
                const double v = table.AsFloat(record, fields[f]);
                TAggregate& a = aggregates[f * 366 + chunk];
                a.Max = std::max(a.Max, v);
                a.Min = std::min(a.Min, v);
                a.Sum += v;
                ++a.Count;
            }
        }
        benchmark::DoNotOptimize(aggregates.data());
    }
}
BENCHMARK(BM_LinearPass)->Unit(benchmark::kMillisecond);

}  // namespace
