// 1,000 emulator-like devices polled every second over the four polling threads, every poll
// stored, while the service's main loop runs a grid view's automatic report that is mailed to a
// server that accepts and never answers (the client's default 20 s waits). Two ways: the report
// run by the scheduler (the mail leaves on the scheduler's delivery thread) and the same report
// run inline on the main thread. Figures: missed periods and the longest main-loop pass.
// BENCH_AUTOREPORT_SECONDS sets the run (30 s).
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "acquisition/SchedulerUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "notifications/clients/SMTPClientUnit.h"
#include "storage/SQLiteUnit.h"
#include "tests/polling/PollingTestSupport.h"
#include "tests/sim/SMTPPeers.h"
#include "views/AutoreportRunUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/ViewsStartupUnit.h"

using namespace varno;
using namespace varno::test;

namespace {

// Each iteration builds its devices, a stalled mail peer, a mail client and a grid whose automatic
// report is saved as TXT and CSV and mailed, then imitates the service's main loop with runFor.
// After a warm-up the report is started through the scheduler or called directly, and both paths
// feed the same longestPassMs. Polling is stopped before StoredRows opens each device's database
// read-only and counts the rows dated from "from" to "to", both ends included. The shortfall
// against one row per second gives the missed periods.
int64_t StoredRows(const TDevice& device, int64_t from, int64_t to) {
    TSQLiteConnection connection;
    connection.Open(device.DatabaseFile(), {}, SQLITE_OPEN_READONLY);
    TSQLiteStatement select(connection, Format("SELECT COUNT(*) FROM [STATISTIC] WHERE [DataDateTime] BETWEEN "
                                               "%d AND %d",
                                               from, to));
    return select.Step() ? select.ColumnInt64(0) : 0;
}

// Arg 1: the scheduler runs the report; arg 0: the report runs inline on the main thread.
void BM_PollingWhileAReportIsMailedToAStalledServer(benchmark::State& state) {
    const char* env = std::getenv("BENCH_AUTOREPORT_SECONDS");
    // Unset gives 30 s. Text that is not a number becomes 0 in atoi and is raised to 10, which
    // leaves time for the report to fall due inside the run.
    const int seconds = env ? std::max(10, std::atoi(env)) : 30;
    const bool scheduled = state.range(0) != 0;
    constexpr size_t CDevices = 1000;
    const uint64_t limit = RaiseOpenFileLimit();
    // QGuiApplication keeps references to argc and argv, so they are static like the application
    // itself. The function is entered again for the second argument, and a process may hold just
    // one application.
    static int argc = 1;
    static char name[] = "bench_autoreport";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QGuiApplication application(argc, argv);
    for (auto _ : state) {
        TPollingFixture fixture;
        if (!CheckOpenFileLimit(CDevices, limit)) {
            state.SkipWithError("open files limit too low");
            return;
        }
        RegisterViewsUnits();
        for (size_t i = 0; i < CDevices; ++i) {
            auto* device = fixture.NewDevice(Format("Emulator %d", int(i)), 1000, 8);
            device->WriteStatistic = true;
            device->InitializeDatabase();
        }
        TSMTPFaultPeer peer(TSMTPFault::Stall);
        GSMTPClient = std::make_unique<TSMTPClient>();
        GSMTPClient->Server = "127.0.0.1";
        GSMTPClient->Port = peer.Port();
        GSMTPClient->Email = "kiv@plant.test";
        GSMTPClient->EmailRecipientsLists.push_back(std::make_unique<TEmailRecipients>());
        GSMTPClient->EmailRecipientsLists.back()->Emails = {"duty@plant.test"};
        auto grid = std::make_unique<TGridStatisticFrame>(true);
        grid->SetCaption("Report");
        grid->Attach(fixture.Devices[0].get());
        TAutoreportGrid& report = grid->AutoreportGrid();
        report.SaveAsTXT = report.SaveAsCSV = true;
        report.SendViaEmail = true;
        // The report names its recipients by the GUID of a list, so the list has to be in the
        // client before this line.
        report.EmailRecipients = {GSMTPClient->EmailRecipientsLists.back()->GUID()};
        auto scheduler = std::make_unique<TScheduler>();

        for (auto& device : fixture.Devices) device->StartPolling();
        double longestPassMs = 0;
        // The deadline is checked between passes, so a span can overrun by one pass, and a zero or
        // negative span runs none.
        auto runFor = [&](std::chrono::milliseconds span) {
            const auto end = std::chrono::steady_clock::now() + span;
            while (std::chrono::steady_clock::now() < end) {
                const auto passStart = std::chrono::steady_clock::now();
                TThread::CheckSynchronize(100);
                scheduler->RunDueTasks();
                longestPassMs = std::max(longestPassMs, std::chrono::duration<double, std::milli>(
                                                            std::chrono::steady_clock::now() - passStart)
                                                            .count());
            }
        };
        runFor(std::chrono::milliseconds(2000));
        // The passes of the two warm-up seconds, when all devices start together, are dropped from
        // the figure.
        longestPassMs = 0;
        // The counted span begins one second from now and ends one second before the run's end, so
        // the partly covered periods at both edges do not count as missed.
        const int64_t from = NowUnixMsWholeSecond() + 1000;
        // Due one second into the measured span.
        auto schedule = std::make_unique<TSchedule>();
        schedule->Active = true;
        schedule->Periodicity = TSchedulePeriodicity::Daily;
        // Date values count in days, so 1.0 / 86400 adds one second.
        schedule->Upcoming = NowDateTime() + 1.0 / 86400;
        if (scheduled) {
            // Active is set and the schedule handed over in this branch alone. In the inline run
            // the scheduler still makes its passes but is given no schedule for this report.
            report.Active = true;
            report.Schedules.push_back(std::move(schedule));
            runFor(std::chrono::seconds(seconds));
        } else {
            // Waiting one second starts the inline report at about the same moment as the
            // scheduled one.
            runFor(std::chrono::seconds(1));
            const auto passStart = std::chrono::steady_clock::now();
            report.Execute(*schedule);
            // The call is made outside runFor, so its duration has to be entered as a pass by
            // hand.
            longestPassMs = std::max(longestPassMs, std::chrono::duration<double, std::milli>(
                                                        std::chrono::steady_clock::now() - passStart)
                                                        .count());
            // The rest of the run is shortened by the whole seconds the report took: with 30 s and
            // a report of 20.4 s, 29 - 20 = 9 s remain.
            runFor(std::chrono::seconds(std::max(1, seconds - 1)) -
                   std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - passStart));
        }
        // Taken before polling stops, so the time needed to stop 1,000 devices is not counted as
        // lost periods.
        const int64_t to = NowUnixMsWholeSecond() - 1000;
        for (auto& device : fixture.Devices) device->StopPolling();
        // The stop of a stalled send is part of the figure too.
        const auto stopStart = std::chrono::steady_clock::now();
        // The scheduler goes first, while the grid, the mail client and the peer still exist,
        // because a delivery may still be in progress.
        scheduler.reset();
        const double stopMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopStart).count();
        grid.reset();
        TApplicationFrames::GetInstance().Clear();
        GSMTPClient.reset();

        int64_t missed = 0;
        size_t devicesWithGap = 0;
        for (auto& device : fixture.Devices) {
            // Both ends count, hence the + 1: from 5000 to 33000 ms is 28 + 1 = 29 expected rows,
            // and 27 stored rows mean 2 lost.
            const int64_t lost = (to - from) / 1000 + 1 - StoredRows(*device, from, to);
            // Clamped at zero so that a device with surplus rows cannot hide the losses of
            // another.
            missed += std::max<int64_t>(0, lost);
            if (lost > 0) ++devicesWithGap;
        }
        state.counters["missed_periods"] = double(missed);
        state.counters["devices_with_missed_period"] = double(devicesWithGap);
        state.counters["longest_main_loop_pass_ms"] = longestPassMs;
        state.counters["scheduler_stop_ms"] = stopMs;
    }
}
BENCHMARK(BM_PollingWhileAReportIsMailedToAStalledServer)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
