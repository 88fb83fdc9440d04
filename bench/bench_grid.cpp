// The grid view against the databases: merging two devices of 100,000 rows and 10 parameters
// each (UpdateTable) next to a bare sqlite3 read of the same rows, a PDF of 10,000 rows, and the
// automatic report of 100,000 rows in text, CSV and PDF written to a folder, and the web page of
// a grid of 10,000 rows next to the view's own update and HTML export alone.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QGuiApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "storage/SQLiteUnit.h"
#include "core/CoreStartupUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "model/ModelStartupUnit.h"
#include "model/ScheduleUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "services/WebServerUnit.h"
#include "views/ImagesDataModuleUnit.h"

using namespace varno;

namespace {

// Times the grid view's update, PDF, HTML and automatic report work on databases filled once with
// made-up rows. The benchmarks take their devices from one shared installation, built on first use
// in a temporary folder and removed at exit, so filling the databases stays outside the timed
// loops. A benchmark attaches one or both devices to a new grid, runs the view in its loop and
// then, where it uses a grid, checks the row count so that a wrong period or merge cannot pass as
// a fast result. The bare sqlite3 read gives the floor to compare the two-device update with.
constexpr int CRows = 100000;
constexpr int CParameters = 10;
constexpr int64_t CT0 = 1704096000000;  // 2024-01-01 08:00 UTC

// A device that does no exchange: ReadDevice succeeds at once, so its table holds only the rows
// that MakeDevice inserts.
class TBenchDevice : public TDevice {
public:
    static TDeviceType ClassDeviceType() {
        TDeviceType type;
        type.Identifier = StringToGUID("{6A2B1C0D-3E4F-4A5B-9C8D-7E6F5A4B3C2D}");
        return type;
    }
    bool ReadDevice() override { return true; }
    std::vector<TDeviceAlias> DeviceAliases() const override { return {}; }
    TDeviceType DeviceType() const override { return ClassDeviceType(); }
};

// Two devices with their databases filled once for every benchmark of the run. The second
// device's odd rows sit half a second off the first's, so half the rows merge and half append.
struct TBenchInstallation {
    std::string Folder;
    std::unique_ptr<QGuiApplication> Application;
    std::vector<std::unique_ptr<TBenchDevice>> Devices;

    // The order matters: the path override and portable mode are set before MakeDevice creates the
    // databases, and the platform variable before QGuiApplication, which reads it when
    // constructed.
    TBenchInstallation() {
        InitializeCoreUnits();
        RegisterModelUnits();
        RegisterGridStatisticFrameStrings();
        std::string pattern = (std::filesystem::temp_directory_path() / "bench_grid_XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the string's own buffer, so the pattern has to be a
        // writable std::string.
        Folder = ::mkdtemp(pattern.data());
        TPaths::SetExecutableFolderOverride(Folder + "/");
        TPaths::SetPortable(true);
        for (auto [link, face] : {std::pair{"dejavusans.ttf", "DejaVuSans.ttf"}, {"dejavusansbd.ttf", "DejaVuSans-Bold.ttf"},
                                  {"dejavusansmono.ttf", "DejaVuSansMono.ttf"},
                                  {"dejavusansmonobd.ttf", "DejaVuSansMono-Bold.ttf"}})
            std::filesystem::create_symlink(std::string("/usr/share/fonts/truetype/dejavu/") + face, Folder + "/" + link);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // QGuiApplication keeps a reference to argc and uses argv for its whole life, so they are
        // static and not locals of the constructor.
        static int argc = 1;
        static char name[] = "bench_grid";
        static char* argv[] = {name, nullptr};
        Application = std::make_unique<QGuiApplication>(argc, argv);
        ImagesDataModule = std::make_unique<TImagesDataModule>();
        for (int d = 0; d < 2; ++d) Devices.push_back(MakeDevice(d));
    }
    // The devices go first, because they hold their databases open in the folder that is deleted
    // at the end. Application is a member and is destroyed after this body, so the image module is
    // still released while the Qt application exists.
    ~TBenchInstallation() {
        Devices.clear();
        ImagesDataModule.reset();
        TPaths::SetPortable(false);
        std::error_code error;
        std::filesystem::remove_all(Folder, error);
    }

    // Builds a device with one channel of ten parameters and fills its STATISTIC table through the
    // device's own connection. The two devices differ only in their names and in the times of
    // their odd rows.
    std::unique_ptr<TBenchDevice> MakeDevice(int index) {
        auto device = TDevice::Create<TBenchDevice>();
        device->Name = Format("Цех %d", index + 1);
        device->Channels.push_back(std::make_unique<TChannel>(device.get()));
        TChannel* channel = device->Channels.back().get();
        for (int i = 0; i < CParameters; ++i) {
            auto parameter = std::make_unique<TMeasuredDoubleParameter>(channel);
            parameter->Name = Format("P%d", i);
            parameter->Symbol = Format("P%d", i);
            parameter->Decimal = 2;
            channel->Parameters.push_back(std::move(parameter));
        }
        // Has to follow the loop above: the insert names one column per parameter, and the table
        // must already have them.
        device->InitializeDatabase();
        std::string columns = "DataDateTime, DataSource";
        std::string marks = "?, ?";
        for (auto* p : device->Parameters()) {
            columns += ", [" + p->MeasureFieldName() + "]";
            marks += ", ?";
        }
        sqlite3* db = device->Store().FDConnection().Handle();
        // One transaction around all the inserts; otherwise SQLite would commit each of the
        // 100,000 rows separately and the setup would take far longer.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, ("INSERT INTO STATISTIC (" + columns + ") VALUES (" + marks + ")").c_str(), -1, &insert,
                           nullptr);
        for (int r = 0; r < CRows; ++r) {
            // A stepped statement must be reset before new values can be bound; on the first pass
            // this does nothing.
            sqlite3_reset(insert);
            // Row 2 falls at CT0 + 2000 in both devices and merges, while row 3 falls at CT0 +
            // 3000 in the first and CT0 + 3500 in the second and stays apart.
            sqlite3_bind_int64(insert, 1, CT0 + int64_t(r) * 1000 + (index == 1 && r % 2 ? 500 : 0));
            sqlite3_bind_int(insert, 2, r % 3);
            // Parameters are numbered from 1 in SQLite and the first two are taken, hence 3 + i.
            // For i = 3 and r = 250 the value is 20 + 3 + 50 * 0.01 = 23.5. The note columns are
            // not written.
            for (int i = 0; i < CParameters; ++i) sqlite3_bind_double(insert, 3 + i, 20.0 + i + (r % 100) * 0.01);
            sqlite3_step(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        return device;
    }

    // Built by the first benchmark that calls it and shared by the later ones, which must
    // therefore leave the rows unchanged.
    static TBenchInstallation& Get() {
        static TBenchInstallation installation;
        return installation;
    }
};

// What any reader must do at least: step through the period's rows of both devices and take
// every value the grid shows (time, source, each measure and note).
void BM_BareSqliteRead(benchmark::State& state) {
    auto& installation = TBenchInstallation::Get();
    size_t values = 0;
    for (auto _ : state) {
        for (auto& device : installation.Devices) {
            std::string columns = "DataDateTime, DataSource";
            for (auto* p : device->Parameters())
                columns += ", [" + p->MeasureFieldName() + "], [" + p->CommentFieldName() + "]";
            // Each iteration opens its own read-only connection, so opening the file and preparing
            // the query count towards the time.
            sqlite3* db = nullptr;
            sqlite3_open_v2(device->DatabaseFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
            sqlite3_stmt* select = nullptr;
            sqlite3_prepare_v2(db,
                               ("SELECT " + columns + " FROM STATISTIC WHERE DataDateTime BETWEEN ? AND ? "
                                "ORDER BY DataDateTime")
                                   .c_str(),
                               -1, &select, nullptr);
            sqlite3_bind_int64(select, 1, CT0);
            sqlite3_bind_int64(select, 2, CT0 + int64_t(CRows) * 1000);
            // Time and source, then a measure and a note for each parameter: 2 + 2 * 10 = 22
            // columns. It must match the column list built above.
            const int count = 2 + 2 * CParameters;
            while (sqlite3_step(select) == SQLITE_ROW) {
                for (int c = 0; c < count; ++c) {
                    // A NULL has no value to fetch and is not counted.
                    if (sqlite3_column_type(select, c) == SQLITE_NULL) continue;
                    // From column 2 on, measures stand at even and notes at odd positions: 2 is
                    // the first measure, 3 its note. Source is column 1, also odd, so the c >= 2
                    // test keeps it among the numbers.
                    if (c >= 2 && c % 2 == 1) benchmark::DoNotOptimize(sqlite3_column_text(select, c));
                    else benchmark::DoNotOptimize(sqlite3_column_double(select, c));
                    ++values;
                }
            }
            sqlite3_finalize(select);
            sqlite3_close(db);
        }
    }
    benchmark::DoNotOptimize(values);
    state.SetItemsProcessed(state.iterations() * 2 * CRows);
}
BENCHMARK(BM_BareSqliteRead)->Unit(benchmark::kMillisecond);

void BM_UpdateTableTwoDevices(benchmark::State& state) {
    auto& installation = TBenchInstallation::Get();
    TGridStatisticFrame grid(false);
    for (auto& device : installation.Devices) grid.Attach(device.get());
    // The end lies one second past the last whole-second row, so the second device's last row, at
    // 99,999.5 s, is inside the period.
    const TDateTime start = UnixMsToDateTime(CT0), end = UnixMsToDateTime(CT0 + int64_t(CRows) * 1000);
    for (auto _ : state) grid.UpdateGridFromAutoreport(start, end);
    // The 50,000 even rows of both devices share their times and merge; the 50,000 odd rows of
    // each stay separate. That makes 50,000 + 2 * 50,000 = 150,000 rows.
    if (grid.RowCount() != CRows * 3 / 2) state.SkipWithError("unexpected row count");
    state.SetItemsProcessed(state.iterations() * 2 * CRows);
}
BENCHMARK(BM_UpdateTableTwoDevices)->Unit(benchmark::kMillisecond);

void BM_SaveGridPDF10000Rows(benchmark::State& state) {
    auto& installation = TBenchInstallation::Get();
    TGridStatisticFrame grid(true);
    grid.Attach(installation.Devices[0].get());
    // Both ends of the period count: rows 0 to 9999, one second apart, are 10,000 rows, so the end
    // is 9999 seconds and not 10,000.
    grid.UpdateGridFromAutoreport(UnixMsToDateTime(CT0), UnixMsToDateTime(CT0 + 9999 * 1000));
    if (grid.RowCount() != 10000) state.SkipWithError("unexpected row count");
    size_t size = 0;
    for (auto _ : state) {
        // A new string in each iteration, so the size reported is that of one document.
        std::string pdf;
        grid.SaveGridPDF(pdf, nullptr);
        size = pdf.size();
    }
    state.counters["bytes"] = double(size);
}
BENCHMARK(BM_SaveGridPDF10000Rows)->Unit(benchmark::kMillisecond);

// What one report holds the service's main loop for (no mail): refresh, three formats, files.
// Argument: how many of the device's ten parameters the grid shows.
void BM_AutoreportGrid100000Rows(benchmark::State& state) {
    auto& installation = TBenchInstallation::Get();
    TGridStatisticFrame grid(true);
    grid.Attach(installation.Devices[0].get());
    // The first two columns stay visible, followed by as many parameters as the argument says.
    // With Arg(1) hiding starts at index 3, with Arg(10) at index 12.
    for (size_t i = 2 + size_t(state.range(0)); i < grid.Columns().size(); ++i) grid.Columns()[i].Visible = false;
    TAutoreportGrid& report = grid.AutoreportGrid();
    report.SaveAsTXT = report.SaveAsCSV = report.SaveAsPDF = true;
    report.SaveToFolder = true;
    report.SaveFolder = installation.Folder + "/reports";
    TSchedule schedule;
    schedule.Active = true;
    // A week back from just after the last row: the whole table.
    schedule.Periodicity = TSchedulePeriodicity::Weekly;
    // The rows span 100,000 seconds, about 28 hours, so a week back from here starts well before
    // CT0.
    schedule.Upcoming = UnixMsToDateTime(CT0 + int64_t(CRows) * 1000);
    for (auto _ : state) report.Execute(schedule);
    if (grid.RowCount() != CRows) state.SkipWithError("unexpected row count");
    state.SetItemsProcessed(state.iterations() * CRows);
}
// Three iterations are fixed because a single report of this size is long; the library would
// otherwise choose the number itself.
BENCHMARK(BM_AutoreportGrid100000Rows)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(3);

// The grid page's own part must stay small next to what the view does anyway.
void BM_GridUpdateAndHTMLExport10000Rows(benchmark::State& state) {
    auto& installation = TBenchInstallation::Get();
    TGridStatisticFrame grid(true);
    grid.Attach(installation.Devices[0].get());
    const TDateTime start = UnixMsToDateTime(CT0), end = UnixMsToDateTime(CT0 + 9999 * 1000);
    size_t lines = 0;
    for (auto _ : state) {
        // Declared inside the loop so that the lines of one export do not add to those of the one
        // before.
        std::vector<std::string> html;
        grid.UpdateGridFromWebInterface(start, end);
        grid.ExportGridHTMForWebInterface(html);
        lines = html.size();
    }
    if (grid.RowCount() != 10000) state.SkipWithError("unexpected row count");
    state.counters["lines"] = double(lines);
}
BENCHMARK(BM_GridUpdateAndHTMLExport10000Rows)->Unit(benchmark::kMillisecond);

void BM_GridWebPage10000Rows(benchmark::State& state) {
    auto& installation = TBenchInstallation::Get();
    RegisterWebServerStrings();
    TGridStatisticFrame grid(true);
    grid.Attach(installation.Devices[0].get());
    TWebServer server("127.0.0.1");
    const TDateTime start = UnixMsToDateTime(CT0), end = UnixMsToDateTime(CT0 + 9999 * 1000);
    size_t size = 0;
    // The page is built by a direct call, so no HTTP request or transfer to a browser is part of
    // the time.
    for (auto _ : state) size = server.Pages().GridPage(grid, nullptr, start, end).size();
    if (grid.RowCount() != 10000) state.SkipWithError("unexpected row count");
    state.counters["bytes"] = double(size);
}
BENCHMARK(BM_GridWebPage10000Rows)->Unit(benchmark::kMillisecond);

}  // namespace
