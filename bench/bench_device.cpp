// Storing polled rows of a device with 20 double parameters, against a bare prepared INSERT of
// the same row, and loading a devices folder of 1,000 files.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "acquisition/DeviceDatabaseUnit.h"
#include "storage/SQLiteUnit.h"
#include "core/LanguageManagerUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "model/ModelStartupUnit.h"

using namespace varno;

namespace {

// Times three ways of storing the same kind of row: a hand-built prepared INSERT on the device's
// own connection, WriteToDatabaseRealTime, and WriteToDatabaseDownload with values as SQL text. A
// fourth benchmark times LoadDevices filling GDevices. The device does no input of its own;
// MakeDevice sets the values and SetTimestamp the time before a write. A TBenchFolder must exist
// before any device is made, because its constructor redirects the paths and registers the device
// class.
class TBenchDevice : public TDevice {
public:
    static TDeviceType ClassDeviceType() {
        TDeviceType type;
        type.Identifier = StringToGUID("{5E1A0B7C-2D3F-4A6B-8C9D-0E1F2A3B4C5D}");
        return type;
    }
    bool ReadDevice() override { return true; }
    std::vector<TDeviceAlias> DeviceAliases() const override { return {}; }
    TDeviceType DeviceType() const override { return ClassDeviceType(); }
    // Both times are set to the same value, as there is no device clock here that could differ
    // from the time of storing.
    void SetTimestamp(int64_t ms) {
        FCurrentDataTimestamp = ms;
        FDatabaseTimestamp = ms;
    }
};

// A portable installation in a fresh temporary folder, removed at the end.
class TBenchFolder {
public:
    TBenchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "bench_device_XXXXXX").string();
        FPath = ::mkdtemp(pattern.data());
        TPaths::SetExecutableFolderOverride(FPath + "/");
        TPaths::SetPortable(true);
        static std::once_flag once;
        // Folders are created per benchmark, but units and classes are registered once per
        // process.
        std::call_once(once, [] {
            RegisterModelUnits();
            RegisterDeviceStrings();
            RegisterDeviceClass(MakeDeviceClass<TBenchDevice>("TBenchDevice"));
        });
    }
    // The benchmarks declare the folder before the device, so the device is destroyed first and
    // the files are removed after it.
    ~TBenchFolder() {
        TPaths::SetPortable(false);
        TPaths::SetExecutableFolderOverride({});
        std::error_code error;
        std::filesystem::remove_all(FPath, error);
    }

private:
    std::string FPath;
};

std::unique_ptr<TBenchDevice> MakeDevice(int parameters) {
    auto device = TDevice::Create<TBenchDevice>();
    device->Name = "Bench";
    // The channel gets a plain pointer to its device. Returning the unique_ptr moves the pointer
    // and not the object, so this link stays valid.
    device->Channels.push_back(std::make_unique<TChannel>(device.get()));
    TChannel* channel = device->Channels.back().get();
    for (int i = 0; i < parameters; ++i) {
        auto parameter = std::make_unique<TMeasuredDoubleParameter>(channel);
        parameter->Name = Format("P%d", i);
        parameter->Decimal = 2;
        // Values differ by parameter and do not all fit the two decimals trivially: parameter 3
        // holds 20 + 3 * 0.37 = 21.11.
        parameter->Value = 20.0 + i * 0.37;
        channel->Parameters.push_back(std::move(parameter));
    }
    return device;
}

void BM_BarePreparedInsert(benchmark::State& state) {
    TBenchFolder folder;
    auto device = MakeDevice(20);
    device->InitializeDatabase();
    TSQLiteConnection& connection = device->Store().FDConnection();
    // The column names are asked of the device, so they follow the table that InitializeDatabase
    // has made.
    std::string columns = "[InsertDateTime], [DataDateTime], [DataSource], [" + device->CommentFieldName() + "], [" +
                          device->Channels[0]->CommentFieldName() + "]";
    std::string marks = "?, ?, ?, ?, ?";
    for (auto* parameter : device->Parameters()) {
        columns += ", [" + parameter->MeasureFieldName() + "], [" + parameter->CommentFieldName() + "]";
        // A value and a comment per parameter: 5 + 20 * 2 = 45 marks in all, which must agree with
        // the bindings in the loop.
        marks += ", ?, ?";
    }
    TSQLiteStatement insert(connection, "INSERT OR IGNORE INTO [STATISTIC] (" + columns + ") VALUES (" + marks + ")");
    const auto parameters = device->Parameters();
    int64_t t = 1000;
    for (auto _ : state) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        insert.Reset();
        insert.Bind(1, int64_t(1700000000000)).Bind(2, t).Bind(3, int64_t(0)).BindNull(4).BindNull(5);
        // SQLite numbers its marks from 1 and the first five are taken, so parameter n binds its
        // value at 6 + 2n and its comment at 7 + 2n.
        int index = 6;
        for (auto* parameter : parameters) {
            // The cast holds because MakeDevice creates no other parameter class.
            insert.Bind(index++, static_cast<TMeasuredDoubleParameter*>(parameter)->Value);
            insert.BindNull(index++);
        }
        insert.Execute();
        // Every row gets its own second. With a repeated time, INSERT OR IGNORE could skip the row
        // and the loop would time something else.
        t += 1000;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BarePreparedInsert)->Unit(benchmark::kMicrosecond);

void BM_WriteToDatabaseRealTime(benchmark::State& state) {
    TBenchFolder folder;
    auto device = MakeDevice(20);
    device->InitializeDatabase();
    int64_t t = 1000;
    for (auto _ : state) {
        device->SetTimestamp(t);
        device->Store().WriteToDatabaseRealTime();
        t += 1000;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteToDatabaseRealTime)->Unit(benchmark::kMicrosecond);

// The same row as a statement of literals parsed each time (the download path without a
// session): what the prepared path saves.
void BM_PolledRowAsLiterals(benchmark::State& state) {
    TBenchFolder folder;
    auto device = MakeDevice(20);
    device->InitializeDatabase();
    int64_t t = 1000;
    TFieldDataArray row;
    for (auto _ : state) {
        device->SetTimestamp(t);
        // The fields are pasted into the statement as SQL text, so the word NULL stands for an
        // empty comment. assign also drops the fields of the previous row and keeps the capacity;
        // a full row has 2 + 20 * 2 = 42 fields.
        row.assign({{device->CommentFieldName(), "NULL"}});
        for (const auto& channel : device->Channels) {
            row.emplace_back(channel->CommentFieldName(), "NULL");
            for (const auto& parameter : channel->Parameters) {
                const auto* d = static_cast<const TMeasuredDoubleParameter*>(parameter.get());
                row.emplace_back(parameter->MeasureFieldName(), SQLDoubleLiteral(d->Value, d->Decimal));
                row.emplace_back(parameter->CommentFieldName(), "NULL");
            }
        }
        device->Store().WriteToDatabaseDownload(t, row, 0);
        t += 1000;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PolledRowAsLiterals)->Unit(benchmark::kMicrosecond);

// Loads 1,000 device files of 20 parameters; Arg 1 starts without databases (each is created),
// Arg 0 finds them from the previous load.
void BM_LoadDevices1000(benchmark::State& state) {
    TBenchFolder folder;
    for (int i = 0; i < 1000; ++i) TDevice::SaveDevice(*MakeDevice(20));
    const bool fresh = state.range(0) != 0;
    // One untimed load creates the databases, so the timed loads of this variant find them in
    // place.
    if (!fresh) {
        GDevices = std::make_unique<TDeviceList>();
        LoadDevices();
        GDevices.reset();
    }
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            // Deleting the databases is preparation and stays outside the time, while creating
            // them again in LoadDevices is measured.
            std::filesystem::remove_all(TDevice::DevicesDatabaseDirectory());
            state.ResumeTiming();
        }
        GDevices = std::make_unique<TDeviceList>();
        LoadDevices();
        if (GDevices->size() != 1000) state.SkipWithError("not every device loaded");
        state.PauseTiming();
        // The list is emptied with the timer paused, so closing 1,000 devices is not counted as
        // loading, and the next pass starts without open databases.
        GDevices.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadDevices1000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
