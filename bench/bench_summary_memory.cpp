// Peak memory of a summary of a year in one-minute chunks (525 600 chunks) over a device file of a
// year of one-minute rows, each parameter with a threshold: on the desktop's path (the update
// button's read, summary and display, then the text saved to a file) and as a web download of the
// device's summary from the web server on loopback, the body read and dropped by the client as it
// comes. Each runs in a process of its own and prints the resident memory before the summary, its
// peak above that, the time and the bytes written. Run by hand: bench_summary_memory [parameters]
// (default 1).
#include <httplib.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/CoreStartupUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "model/ModelStartupUnit.h"
#include "model/ThresholdUnit.h"
#include "services/WebServerUnit.h"
#include "tests/support/HttpAnswer.h"
#include "views/SummaryStatisticFrameUnit.h"
#include "views/ViewsStartupUnit.h"

using namespace varno;

namespace {

// The main function forks one child per mode, so neither measurement inherits memory grown by the
// other. In the child, Run prepares a temporary installation and a filled device, resets the
// kernel's peak counter and then takes the desktop path or the web path. The desktop path calls
// the frame directly; the web path starts a server and a client thread while the main thread
// serves queued calls. Both meet again at the peak reading and the printed line.
constexpr int64_t CMinutes = 525600;
constexpr int64_t CT0 = 1672531200000;  // 2023-01-01 00:00 UTC
using Clock = std::chrono::steady_clock;

// The device is only a holder for channels and a database; its rows are written by SQL in
// MakeDevice, so ReadDevice has nothing to do.
class TBenchDevice : public TDevice {
public:
    bool ReadDevice() override { return true; }
    std::vector<TDeviceAlias> DeviceAliases() const override { return {}; }
    TDeviceType DeviceType() const override { return {}; }
};

// Kilobytes of the process's "VmRSS" or "VmHWM".
long StatusKB(const char* key) {
    std::ifstream status("/proc/self/status");
    // The key is given without its colon, and the extra 1 steps over it. For "VmRSS:    2048 kB"
    // atol starts after the colon, skips the blanks and stops at the unit, giving 2048. An absent
    // key gives -1.
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size() + 1);
    return -1;
}

// The peak starts again from what is resident now.
bool ResetPeak() {
    // Writing 5 to clear_refs sets VmHWM back to the current resident size. The flush forces the
    // write at once, so a refusal by the kernel shows in the stream's state and the result is
    // false.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

// GDevices owns the device, so the returned pointer is valid until Run resets the list.
TDevice* MakeDevice(int parameters) {
    GDevices = std::make_unique<TDeviceList>();
    auto device = TDevice::Create<TBenchDevice>();
    device->Name = "Цех";
    device->Channels.push_back(std::make_unique<TChannel>(device.get()));
    for (int i = 0; i < parameters; ++i) {
        auto parameter = std::make_unique<TMeasuredDoubleParameter>(device->Channels[0].get());
        parameter->Name = Format("P%d", i);
        parameter->Decimal = 1;
        auto threshold = std::make_unique<TDoubleThreshold>(parameter.get());
        threshold->Value = 90;
        threshold->Direction = TThresholdDirection::Up;
        parameter->Thresholds.push_back(std::move(threshold));
        device->Channels[0]->Parameters.push_back(std::move(parameter));
    }
    device->InitializeDatabase();
    std::string columns = "DataDateTime, DataSource", marks = "?, ?";
    // The columns follow the order of Parameters(), and the values below are bound by the same
    // position, so the statement fits whatever number of parameters was asked for.
    for (auto* p : device->Parameters()) {
        columns += ", [" + p->MeasureFieldName() + "]";
        marks += ", ?";
    }
    sqlite3* db = device->Store().FDConnection().Handle();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, ("INSERT INTO STATISTIC (" + columns + ") VALUES (" + marks + ")").c_str(), -1, &insert,
                       nullptr);
    for (int64_t r = 0; r < CMinutes; ++r) {
        sqlite3_reset(insert);
        sqlite3_bind_int64(insert, 1, CT0 + r * 60000);
        sqlite3_bind_int(insert, 2, 0);
        // Values climb from 0 to 99.9 in steps of 0.1 and start again every 1,000 rows, so they
        // pass the threshold of 90 again and again. Row 950 of parameter 3 gets 953 / 10 = 95.3.
        for (int i = 0; i < parameters; ++i) sqlite3_bind_double(insert, 3 + i, double((r + i) % 1000) / 10);
        sqlite3_step(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    TDevice* raw = device.get();
    GDevices->Append(std::move(device));
    return raw;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The result becomes the child's exit code: 0 after a printed measurement, 1 when the web path
// fails.
int Run(const std::string& mode, int parameters) {
    std::string pattern = (std::filesystem::temp_directory_path() / "bench_summary_memory_XXXXXX").string();
    // mkdtemp returns a pointer into pattern, which the string copies. The paths are redirected
    // before any unit is registered or database made.
    const std::string folder = ::mkdtemp(pattern.data());
    TPaths::SetExecutableFolderOverride(folder + "/");
    TPaths::SetPortable(true);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // These are static because QGuiApplication refers to them for as long as it exists.
    static int argc = 1;
    static char name[] = "bench_summary_memory";
    static char* argv[] = {name, nullptr};
    QGuiApplication application(argc, argv);
    InitializeCoreUnits();
    RegisterModelUnits();
    RegisterViewsUnits();
    RegisterWebServerStrings();
    RegisterDevicesTreeFrameStrings();
    // This names the current thread as the one that runs queued main-thread calls, which the web
    // path does through CheckSynchronize.
    TThread::SetMainThread();
    TDevice* device = MakeDevice(parameters);
    // The reset comes after the device is filled, so memory used for the set-up does not count as
    // the summary's peak. The resident size is read straight afterwards as the base line.
    const bool reset = ResetPeak();
    const long before = StatusKB("VmRSS");
    const auto started = Clock::now();
    uint64_t bytes = 0;
    double summarized = 0;
    if (mode == "desktop") {
        TSummaryStatisticFrame summary(true);
        summary.Attach(device);
        // The range of 525,600 * 60,000 ms is exactly 365 days, cut into chunks of 60,000 ms, one
        // for each stored row.
        summary.UpdateSummaryFromWebInterface(60000, UnixMsToDateTime(CT0), UnixMsToDateTime(CT0 + CMinutes * 60000));
        summarized = Seconds(started);
        // The file is written while the summary is still held, so the peak covers both together.
        const std::string file = folder + "/summary.txt";
        summary.SaveSummaryTXT(file, nullptr);
        bytes = std::filesystem::file_size(file);
    } else {
        TDevicesTreeFrame tree(true);
        tree.Attach(device);
        TWebServer server("127.0.0.1");
        server.DefaultPort = test::FreePort();
        server.ShouldBeActive = true;
        server.Activate();
        if (!server.Active()) return 1;
        // This is the only variable read while the client thread runs, hence atomic. The plain
        // bytes and status are read after join().
        std::atomic<bool> done{false};
        int status = 0;
        // The request runs on a thread of its own because the main thread must keep serving calls
        // queued for it until the answer is complete.
        std::thread client([&] {
            httplib::Client http("127.0.0.1", server.DefaultPort);
            // The read timeout is ten minutes, since the client may wait long for data while the
            // year is being summarized.
            http.set_read_timeout(600, 0);
            const std::string target = "/?request=device-summary&guid=" + device->GetGUID().ToString() +
                                       "&format=0&chunk-type=1&chunk-value=1&start=2023-01-01T00:00"
                                       "&end=2024-01-01T00:00";
            // The receiver counts each piece and lets it go, so the client, which shares the
            // measured process, does not hold the whole body. Returning true asks for the next
            // piece; false would cancel the download.
            const auto answer = http.Get(target, [&](const char*, size_t length) {
                bytes += length;
                return true;
            });
            // No answer at all is recorded as -1, which fails the check for 200 like any other
            // status. The flag is set last, after the status is stored.
            status = answer ? answer->status : -1;
            done = true;
        });
        while (!done) TThread::CheckSynchronize(5);
        client.join();
        if (status != 200) {
            std::printf("web download failed: %d\n", status);
            return 1;
        }
    }
    const double total = Seconds(started);
    // VmHWM is a high-water mark, so it still shows the peak although the summary or server has
    // already been destroyed.
    const long peak = StatusKB("VmHWM");
    // The figure "above" is the peak less the resident size before. When the reset failed, the
    // line says so, because the peak may then stem from filling the device.
    std::printf("%-8s %d parameter(s), %lld chunks each: resident before %.1f MB, peak %.1f MB (%.1f MB above)%s; "
                "%.2f s%s, %.1f MB of text\n",
                mode.c_str(), parameters, (long long)CMinutes, before / 1024.0, peak / 1024.0, (peak - before) / 1024.0,
                reset ? "" : " [peak not reset: includes the set-up]", total,
                summarized > 0 ? Format(" (summary shown after %.2f s)", summarized).c_str() : "", bytes / 1048576.0);
    // The device and its database are closed before their folder is removed.
    GDevices.reset();
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number, zero or a negative count becomes 1.
    const int parameters = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    for (const char* mode : {"desktop", "web"}) {
        // Output still in the buffer would be copied by fork and printed by both processes.
        std::fflush(stdout);
        // The fork comes before Qt, the database and any thread exist, so each child builds its
        // own from nothing.
        const pid_t child = ::fork();
        if (child == 0) {
            const int result = Run(mode, parameters);
            std::fflush(stdout);
            // _Exit runs no exit handlers or static destructors and need not write buffered
            // output, so stdout is flushed just before.
            std::_Exit(result);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child ended by a signal counts as failed too. The first failure ends the run, so after
        // a failed desktop mode the web mode is not started.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    }
    return 0;
}
