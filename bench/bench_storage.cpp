// Storage figures run by hand: a backup of 200 devices with 5 MB databases each (time, peak space
// of the temporary folder, archive size) and the write-ahead log of a device database and of the
// journal after 10,000 stored rows.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "acquisition/BackupUnit.h"
#include "storage/JournalUnit.h"
#include "storage/SQLiteUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "model/DevicesUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "model/ModelStartupUnit.h"
#include "model/UsersUnit.h"

namespace varno {
namespace {

namespace fs = std::filesystem;

// Each benchmark builds its own TBenchInstallation, which points the program's paths at a
// temporary folder, starts the journal and creates the global lists. AddDevice then supplies
// devices with real databases, and the benchmarks write to them by SQL or through the journal.
// Sizes are taken from the files while the installation still exists, since its destructor closes
// everything and removes the folder. The device class only fills in what TDevice demands, and its
// rows never come from ReadDevice.
class TBenchDevice : public TDevice {
public:
    static TDeviceType ClassDeviceType() {
        TDeviceType type;
        type.Identifier = StringToGUID("{5B0E2C71-94D3-4F6A-8E21-7C3D9A1B4E60}");
        return type;
    }
    bool ReadDevice() override { return true; }
    std::vector<TDeviceAlias> DeviceAliases() const override { return {}; }
    TDeviceType DeviceType() const override { return ClassDeviceType(); }
};

// A portable installation in a temporary folder with a running journal.
class TBenchInstallation {
public:
    // The path override comes before the journal and lists are created, so the files they open
    // land in the temporary folder. mkdtemp replaces the X characters in place, which is why FPath
    // is assigned only after the call.
    TBenchInstallation() {
        std::string pattern = "/var/tmp/varno-bench-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        FPath = pattern;
        TPaths::SetExecutableFolderOverride(FPath);
        TPaths::SetPortable(true);
        RegisterModelUnits();
        RegisterJournalStrings();
        RegisterBackupStrings();
        GJournal = std::make_unique<TJournal>();
        GJournal->InitializeJournal();
        GDevices = std::make_unique<TDeviceList>();
        GUsers = std::make_unique<TUsers>();
    }
    // Devices, users and journal go first, while the paths still point at the folder.
    // CheckSynchronize(0) then runs main-thread calls still queued, without waiting for more. The
    // error code keeps a failed removal from throwing out of the destructor.
    ~TBenchInstallation() {
        GDevices.reset();
        GUsers.reset();
        GJournal.reset();
        TThread::CheckSynchronize(0);
        TPaths::SetPortable(false);
        TPaths::SetExecutableFolderOverride({});
        std::error_code ec;
        fs::remove_all(FPath, ec);
    }
    const std::string& Path() const { return FPath; }

    // The returned pointer is owned by GDevices and is valid only while the list keeps the device.
    // It is read back from the list because the local pointer is empty after the move.
    TDevice* AddDevice(const std::string& name) {
        auto device = TDevice::Create<TBenchDevice>();
        device->Name = name;
        device->WriteStatistic = true;
        device->Channels.push_back(std::make_unique<TChannel>(device.get()));
        auto parameter = std::make_unique<TMeasuredDoubleParameter>(device->Channels.back().get());
        parameter->Name.assign(1, 'T');  // GCC 12 warns wrongly on = "T" here
        device->Channels.back()->Parameters.push_back(std::move(parameter));
        // The channel and parameter are attached before this call, so the database is made for the
        // complete device.
        device->InitializeDatabase();
        TDevice::SaveDevice(*device);
        GDevices->Append(std::move(device));
        return GDevices->back().get();
    }

private:
    std::string FPath;
};

// The sampler walks this folder while the backup works in it, so errors go to a code: an exception
// leaving the sampler's thread would end the process. A folder that can't be opened counts as 0.
uintmax_t FolderBytes(const std::string& folder) {
    uintmax_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) total += it->file_size(ec);
    return total;
}

// A file that does not exist counts as 0 bytes, which suits a log that has not been created yet.
int64_t FileSize(const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
}

void BM_Backup200DevicesOf5MB(benchmark::State& state) {
    TBenchInstallation installation;
    const int devices = int(state.range(0));
    for (int d = 0; d < devices; ++d) {
        TDevice* device = installation.AddDevice(Format("Device %d", d));
        // About 5 MB: 4,800 rows of about 1 KB of values that compress about two to one.
        device->Store().ExecuteSQL("BEGIN");
        // hex() turns 500 random bytes into 1,000 characters carrying 4 bits each, so 4,800 rows
        // hold 4.8 million characters. The surrounding transaction spares a commit per row.
        for (int i = 0; i < 4800; ++i)
            device->Store().ExecuteSQL(
                Format("INSERT INTO STATISTIC (InsertDateTime, DataDateTime, DataSource, [%s]) "
                       "VALUES (%d, %d, 0, hex(randomblob(500)))",
                       device->CommentFieldName(), i, 1000 * int64_t(i)));
        device->Store().ExecuteSQL("COMMIT");
        // This moves the rows from the write-ahead log into the database file and empties the log,
        // so the file sizes summed below include them.
        device->Store().ExecuteSQL("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    // The backup gets a subfolder of its own, so the sampler does not count the databases and the
    // archive beside it.
    const std::string temporary = (fs::path(installation.Path()) / "tmp").string();
    fs::create_directories(temporary);
    int64_t databaseBytes = 0;
    for (const auto& device : *GDevices) databaseBytes += FileSize(device->DatabaseFile());
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::atomic<uintmax_t> peak{0};
        std::thread sampler([&] {
            while (!stop) {
                // Only this thread writes peak, so a plain read and store is enough. A rise and
                // fall between two walks can go unseen, which makes the figure a lower bound.
                peak = std::max<uintmax_t>(peak, FolderBytes(temporary));
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
        const std::string archive = (fs::path(installation.Path()) / "bench.kivzip").string();
        TBackupThread thread(archive, nullptr, nullptr);
        thread.TemporaryFolder = temporary;
        thread.Start();
        thread.WaitFor();
        // The sampler is stopped and joined before the counters are read, so peak is final, and
        // because destroying a std::thread that is still joinable terminates the process.
        stop = true;
        sampler.join();
        if (thread.FatalException()) state.SkipWithError(thread.FatalExceptionMessage().c_str());
        state.counters["peak_temp_MB"] = double(peak.load()) / 1e6;
        state.counters["databases_MB"] = double(databaseBytes) / 1e6;
        state.counters["archive_MB"] = double(FileSize(archive)) / 1e6;
        ::unlink(archive.c_str());
    }
}
BENCHMARK(BM_Backup200DevicesOf5MB)->Arg(200)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// 10,000 rows stored one at a time, as polling stores them: the largest and the last size of the
// device's write-ahead log.
void BM_DeviceWALAfter10000Rows(benchmark::State& state) {
    TBenchInstallation installation;
    TDevice* device = installation.AddDevice("WAL");
    const std::string wal = device->DatabaseFile() + "-wal";
    int64_t largest = 0;
    int64_t row = 0;
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i, ++row) {
            // With no BEGIN around it, each insert commits by itself and reaches the log as its
            // own transaction.
            device->Store().ExecuteSQL(
                Format("INSERT INTO STATISTIC (InsertDateTime, DataDateTime, DataSource) "
                       "VALUES (%d, %d, 0)",
                       row, 1000 * row));
            // The log is measured after every row, since its last size alone would not show an
            // earlier maximum. This stat call is part of the measured time.
            largest = std::max(largest, FileSize(wal));
        }
    }
    // The device is still open here; SQLite normally removes the log when the last connection
    // closes.
    state.counters["wal_largest_MB"] = double(largest) / 1e6;
    state.counters["wal_last_MB"] = double(FileSize(wal)) / 1e6;
}
BENCHMARK(BM_DeviceWALAfter10000Rows)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JournalWALAfter10000Rows(benchmark::State& state) {
    TBenchInstallation installation;
    const std::string wal = TJournal::DatabaseFile() + "-wal";
    for (auto _ : state) {
        // Entries are queued faster than they need to be written, so the loop below waits until
        // the queue has been emptied.
        for (int i = 0; i < 10000; ++i) GJournal->JournalSchedulerException(std::to_string(i));
        while (GJournal->QueuedCount() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The last batch is being written; closing the journal would remove the log.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    state.counters["wal_last_MB"] = double(FileSize(wal)) / 1e6;
}
BENCHMARK(BM_JournalWALAfter10000Rows)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace varno
