// The journal view against a journal database of 200,000 events in the period: UpdateTable
// followed by ShowTable with a text filter, next to a bare sqlite3 read of the same rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/CoreStartupUnit.h"
#include "core/GUIDUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "model/ModelStartupUnit.h"
#include "storage/JournalUnit.h"
#include "views/JournalFrameUnit.h"

using namespace varno;

namespace {

// Times the journal view's update with a text filter and with a source filter, beside a plain
// sqlite3 read of the same period. All three use one database, created by the journal itself and
// then filled directly with regular made-up events on first use. Since the events follow fixed
// patterns, the number of rows that the text filter must leave is known and is checked after the
// loop.
constexpr int CEvents = 200000;
constexpr int64_t CT0 = 1704096000000;  // 2024-01-01 08:00 UTC

// Owns the temporary folder with the journal database. The paths stay pointed at it while the
// benchmarks run, because they look the file up through TJournal::DatabaseFile.
struct TBenchJournal {
    std::string Folder;

    TBenchJournal() {
        InitializeCoreUnits();
        RegisterModelUnits();
        RegisterJournalStrings();
        RegisterJournalFrameStrings();
        std::string pattern = (std::filesystem::temp_directory_path() / "bench_journal_view_XXXXXX").string();
        Folder = ::mkdtemp(pattern.data());
        TPaths::SetExecutableFolderOverride(Folder + "/");
        TPaths::SetPortable(true);
        {
            // The journal makes its database and table as the programs do.
            TJournal journal;
            // The journal is destroyed at the end of this block, before the file is opened
            // directly below, so the two do not write to it at the same time.
            journal.InitializeJournal();
        }
        sqlite3* db = nullptr;
        sqlite3_open(TJournal::DatabaseFile().c_str(), &db);
        // A single transaction spares a commit for each of the 200,000 rows.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO [Events] ([DateTime],[Severity],[Source],[User],[Text]) VALUES (?,?,?,?,?)",
                           -1, &insert, nullptr);
        std::vector<std::string> sources;
        for (int i = 0; i < 50; ++i) sources.push_back(TGUID::Create().ToString());
        // The text of a default TGUID, used for events without a source and as the user of every
        // event.
        const std::string none = TGUID{}.ToString();
        for (int r = 0; r < CEvents; ++r) {
            // Every seventh row, from row 0, is an error text and the rest report success. The
            // text filter's expected count depends on this pattern.
            const std::string text =
                r % 7 ? Format("Прибор \"Цех %d\" опрошен успешно", r % 50) : Format("Ошибка связи с прибором %d", r % 50);
            sqlite3_reset(insert);
            // Events are 100 ms apart, so the last lies at CT0 + 19,999,900 ms, inside the period
            // that ends at CT0 + 20,000,000.
            sqlite3_bind_int64(insert, 1, CT0 + int64_t(r) * 100);
            sqlite3_bind_int(insert, 2, r % 3);
            // Every fourth row has no source: row 8 gets the empty GUID, row 53 gets sources[3].
            sqlite3_bind_text(insert, 3, r % 4 ? sources[size_t(r % 50)].c_str() : none.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 4, none.c_str(), -1, SQLITE_TRANSIENT);
            // SQLITE_TRANSIENT makes SQLite copy the string, so the binding does not point into
            // text after it is destroyed at the end of the pass.
            sqlite3_bind_text(insert, 5, text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    ~TBenchJournal() {
        TPaths::SetPortable(false);
        std::error_code error;
        std::filesystem::remove_all(Folder, error);
    }
    // The first call fills the database; the benchmarks make it before their loops so that this is
    // not timed.
    static TBenchJournal& Get() {
        static TBenchJournal journal;
        return journal;
    }
};

// What any reader must do at least: step through the period's events and take every column.
void BM_BareSqliteRead(benchmark::State& state) {
    TBenchJournal::Get();
    size_t rows = 0;
    for (auto _ : state) {
        // Opening, preparing and closing are repeated in each iteration and are part of the
        // measured time.
        sqlite3* db = nullptr;
        sqlite3_open_v2(TJournal::DatabaseFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT [DateTime],[Severity],[Source],[User],[Text],[rowid] FROM [Events] "
                           "WHERE ([DateTime]>=?) AND ([DateTime]<=?) ORDER BY [DateTime],[rowid]",
                           -1, &select, nullptr);
        sqlite3_bind_int64(select, 1, CT0);
        sqlite3_bind_int64(select, 2, CT0 + int64_t(CEvents) * 100);
        while (sqlite3_step(select) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_int64(select, 0));
            benchmark::DoNotOptimize(sqlite3_column_int64(select, 1));
            // Columns 2 to 4 are the source, user and text; the others are read as integers.
            for (int c = 2; c < 5; ++c) benchmark::DoNotOptimize(sqlite3_column_text(select, c));
            benchmark::DoNotOptimize(sqlite3_column_int64(select, 5));
            ++rows;
        }
        sqlite3_finalize(select);
        sqlite3_close(db);
    }
    // rows adds up over all iterations, so it is compared with their number times the events and
    // not with one pass.
    if (rows != size_t(state.iterations()) * CEvents) state.SkipWithError("unexpected row count");
    state.SetItemsProcessed(state.iterations() * CEvents);
}
BENCHMARK(BM_BareSqliteRead)->Unit(benchmark::kMillisecond);

void BM_UpdateTableWithTextFilter(benchmark::State& state) {
    TBenchJournal::Get();
    TJournalFrame frame(false);
    // The stored word begins with a capital, so the count below is reached only if the filter
    // ignores case in Cyrillic too.
    frame.TextFilter = "ошибка";
    const TDateTime start = UnixMsToDateTime(CT0), end = UnixMsToDateTime(CT0 + int64_t(CEvents) * 100);
    for (auto _ : state) frame.UpdateJournalFromAutoreport(start, end);
    // The query must return every event and the filter keep rows 0, 7, 14 and so on. That is
    // 200,000 / 7 rounded up: (200,000 + 6) / 7 = 28,572.
    if (frame.QueryRowCount() != CEvents || frame.RowCount() != (CEvents + 6) / 7)
        state.SkipWithError("unexpected row count");
    state.SetItemsProcessed(state.iterations() * CEvents);
}
BENCHMARK(BM_UpdateTableWithTextFilter)->Unit(benchmark::kMillisecond);

void BM_UpdateTableWithSourceFilter(benchmark::State& state) {
    TBenchJournal::Get();
    TJournalFrame frame(false);
    // This filter applies to the source instead of the text. No row count is checked here, so only
    // the time is reported.
    frame.SourceFilter = "удал";
    const TDateTime start = UnixMsToDateTime(CT0), end = UnixMsToDateTime(CT0 + int64_t(CEvents) * 100);
    for (auto _ : state) frame.UpdateJournalFromAutoreport(start, end);
    state.SetItemsProcessed(state.iterations() * CEvents);
}
BENCHMARK(BM_UpdateTableWithSourceFilter)->Unit(benchmark::kMillisecond);

}  // namespace
