// Journal throughput: entries queued from 8 threads at once until every row is in the database,
// checked afterwards for completeness and per-thread order.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "storage/JournalUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"

namespace varno {
namespace {

// Times the journal from the first queued entry until the rows are in its database, with eight
// threads writing at once. Each iteration makes a temporary folder and a new journal with the
// timer paused, queues the entries, frees the journal and then reads the database back, again off
// the clock. The text of an entry carries its thread and sequence number, which is what the check
// relies on.
constexpr int CThreads = 8;
// Must divide evenly by CThreads: 100,000 / 8 gives 12,500 entries per thread. With a remainder
// fewer entries would be queued than RowsComplete expects.
constexpr int CEntries = 100000;

// Points TPaths at a new folder for one iteration, so the database starts empty and old rows
// cannot upset the count. It must outlive the journal that writes there.
class TBenchFolder {
public:
    TBenchFolder() {
        std::string pattern = "/tmp/varno-bench-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        FPath = pattern;
        TPaths::SetExecutableFolderOverride(FPath);
        TPaths::SetPortable(true);
    }
    ~TBenchFolder() {
        TPaths::SetPortable(false);
        TPaths::SetExecutableFolderOverride({});
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }

private:
    std::string FPath;
};

// True when every thread's entries are all there, in the order that thread queued them.
bool RowsComplete(const std::string& file) {
    TSQLiteConnection connection;
    connection.Open(file, {}, SQLITE_OPEN_READONLY);
    // rowid gives the order of insertion, which is the order under test.
    TSQLiteStatement select(connection, "SELECT Text FROM Events ORDER BY rowid");
    std::vector<int> next(CThreads, 0);
    int rows = 0;
    while (select.Step()) {
        const std::string text = select.ColumnText(0);
        // The queued message follows the first quote in the stored text: "3:17" gives t = 3 and i
        // = 17.
        const auto quote = text.find('"');
        int t = -1, i = -1;
        if (quote == std::string::npos || std::sscanf(text.c_str() + quote + 1, "%d:%d", &t, &i) != 2)
            return false;
        // The range test comes first because t is used as an index. Each thread's numbers must
        // then run 0, 1, 2 and so on, so a gap, a repeat or a swap fails here.
        if (t < 0 || t >= CThreads || i != next[t]++) return false;
        ++rows;
    }
    // Entries lost from a thread's end leave no gap in the numbers; only the total shows them.
    return rows == CEntries;
}

// Returns when everything is queued, which may be before it is written.
void QueueFromThreads(TJournal& journal) {
    std::vector<std::thread> threads;
    for (int t = 0; t < CThreads; ++t)
        threads.emplace_back([&journal, t] {
            for (int i = 0; i < CEntries / CThreads; ++i)
                journal.JournalSchedulerException(Format("%d:%d", t, i));
        });
    for (auto& thread : threads) thread.join();
}

// Without a callback: the time until the journal, freed, has written the last row.
void BM_JournalEightWriters(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        TBenchFolder folder;
        auto journal = std::make_unique<TJournal>();
        journal->InitializeJournal();
        const std::string file = TJournal::DatabaseFile();
        state.ResumeTiming();
        QueueFromThreads(*journal);
        // Freeing the journal waits for the last row, so it belongs in the timed part and before
        // the check.
        journal.reset();
        state.PauseTiming();
        if (!RowsComplete(file)) state.SkipWithError("rows missing or out of order");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * CEntries);
}

// With the main thread taking every written entry, as the programs run it.
void BM_JournalEightWritersWithCallback(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        TBenchFolder folder;
        auto journal = std::make_unique<TJournal>();
        // A plain int is enough, since the callback runs in this thread from CheckSynchronize.
        int handedOver = 0;
        journal->SetJournalEventCallback([&handedOver](const TJournalEntry&) { ++handedOver; });
        journal->InitializeJournal();
        const std::string file = TJournal::DatabaseFile();
        state.ResumeTiming();
        // QueueFromThreads blocks until its threads end, so it gets a thread of its own and leaves
        // this one free to take entries.
        std::thread writers([&] { QueueFromThreads(*journal); });
        while (handedOver < CEntries) TThread::CheckSynchronize(5);
        writers.join();
        journal.reset();
        state.PauseTiming();
        if (!RowsComplete(file)) state.SkipWithError("rows missing or out of order");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * CEntries);
}

// Real time is reported because most of the work is done outside the benchmark's own thread.
BENCHMARK(BM_JournalEightWriters)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_JournalEightWritersWithCallback)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace varno
