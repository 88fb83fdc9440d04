// The journal thread and database: schema, queue order, literal texts, start-up and shutdown,
// and a locked database that delays rows without losing them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "core/DateTimeUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "tests/storage/JournalTestSupport.h"

namespace varno {
namespace {

using test::TJournalFixture;
using TSeverity = TJournalEntry::TSeverity;

const std::string CEmptyGUID = "{00000000-0000-0000-0000-000000000000}";

// Reads the database through the command-line tool, independently of the storage classes under
// test. The command sits inside single quotes in the shell line, so it must not contain any
// itself; that is why the SQL in these tests quotes its strings with double quotes. Error output
// is merged into the result, so a failing command shows up in the comparison.
std::string RunSqlite3(const std::string& file, const std::string& command) {
    const std::string line = "sqlite3 -batch '" + file + "' '" + command + "' 2>&1";
    FILE* pipe = popen(line.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// Each test gets its own folder and a journal that is created but not yet started;
// InitializeJournal starts it.
class JournalTest : public ::testing::Test, public TJournalFixture {};

TEST_F(JournalTest, NewDatabaseGetsTheTableAndIndexExactly) {
    EXPECT_EQ(Journal->Name(), "JournalThread");
    Journal->InitializeJournal();
    const std::string file = TJournal::DatabaseFile();
    EXPECT_EQ(file, Folder.Path() + "/varnoscopia/databases/journal.sqlite3");
    // The tool prints the CREATE statements as they were stored, so a change of spacing or
    // brackets in the schema fails here too.
    EXPECT_EQ(RunSqlite3(file, ".schema Events"),
              "CREATE TABLE [Events] ([DateTime] INT64, [Severity] INTEGER, [Source] GUID, [User] GUID, "
              "[Text] TEXT);\n"
              "CREATE INDEX [idDateTime] ON [Events] ([DateTime] ASC);\n");
    EXPECT_EQ(RunSqlite3(file, "PRAGMA journal_mode"), "wal\n");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask drops the file-type bits of st_mode. The expected mode lets every account read and
    // write the file.
    EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST_F(JournalTest, NewDatabaseHasLargePagesInWriteAheadMode) {
    Journal->InitializeJournal();
    // SQLite cannot change the page size of a database once it is in WAL mode, so the size has to
    // be set before the journal mode.
    EXPECT_EQ(RunSqlite3(TJournal::DatabaseFile(), "PRAGMA page_size; PRAGMA journal_mode"), "32768\nwal\n");
}

// The other program may hold the file while it creates it: the start waits instead of failing.
TEST_F(JournalTest, DatabaseLockedAtStartIsWaitedFor) {
    // Far longer than the 300 ms for which the lock is held, so the start has to outlast the lock
    // instead of timing out.
    Journal->SetBusyTimeout(10000);
    TSQLiteConnection holder;
    holder.Open(TJournal::DatabaseFile());
    holder.ExecSQL("BEGIN EXCLUSIVE; CREATE TABLE Other (A INTEGER);");
    // The commit needs its own thread because InitializeJournal blocks this one while it waits.
    // The join below keeps holder alive until that thread is done with it.
    std::thread release([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.ExecSQL("COMMIT");
    });
    EXPECT_NO_THROW(Journal->InitializeJournal());
    release.join();
    EXPECT_EQ(RunSqlite3(TJournal::DatabaseFile(), "PRAGMA journal_mode"), "wal\n");
}

TEST_F(JournalTest, WriteAheadLogStaysBounded) {
    Journal->InitializeJournal();
    constexpr size_t CEntries = 3000;
    for (size_t i = 0; i < CEntries; ++i) Journal->JournalSchedulerException(std::to_string(i));
    ASSERT_TRUE(WaitHandedOver(CEntries, 60000));
    struct stat st {};
    // Taken while the journal is still open, since SQLite deletes the log when the last connection
    // closes.
    ASSERT_EQ(stat((TJournal::DatabaseFile() + "-wal").c_str(), &st), 0);
    // 4 MiB is 128 pages of 32768 bytes. SQLite's default checkpoint interval of 1000 pages would
    // let the log reach about 31 MiB.
    EXPECT_LE(st.st_size, off_t(4) * 1024 * 1024);
    EXPECT_EQ(Rows().size(), CEntries);
}

// What is queued when the journal is freed is written and still handed over, in order: the
// service prints every error entry before it stops.
TEST_F(JournalTest, EntriesQueuedAtShutdownAreStillHandedOverInOrder) {
    Journal->InitializeJournal();
    for (int i = 0; i < 50; ++i) Journal->JournalSchedulerException(std::to_string(i));
    Journal.reset();
    // Nothing pumps the main-thread queue between the reset and this check, so freeing the journal
    // must itself have delivered the remaining entries.
    ASSERT_EQ(HandedOver.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_NE(HandedOver[size_t(i)].Text.find("\"" + std::to_string(i) + "\""), std::string::npos) << i;
    EXPECT_EQ(Rows().size(), 50u);
}

TEST_F(JournalTest, ExistingTableIsKeptAsItIs) {
    const std::string file = TJournal::DatabaseFile();
    // Creates the table without the index, as another program might, with one row already in it.
    RunSqlite3(file,
               "CREATE TABLE [Events] ([DateTime] INT64, [Severity] INTEGER, [Source] GUID, [User] GUID, "
               "[Text] TEXT); INSERT INTO Events VALUES (1000, 2, \"a\", \"b\", \"old\");");
    Journal->InitializeJournal();
    Journal->JournalServiceStarted();
    ASSERT_TRUE(WaitHandedOver(1));
    // No CREATE ran: the index a foreign table lacks stays missing.
    EXPECT_EQ(RunSqlite3(file, "SELECT count(*) FROM sqlite_master WHERE type=\"index\""), "0\n");
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Text, "old");
    EXPECT_EQ(rows[1].Text, "Служба запущена");
}

TEST_F(JournalTest, ServiceStartedIsRussianInformationWithoutSourceOrUser) {
    // The 789 ms are there to be cut off: the row and the handed-over entry must both show
    // 1765700000000.
    TManualClock clock(1765700000789);
    SetClock(&clock);
    Journal->InitializeJournal();
    Journal->JournalServiceStarted();
    ASSERT_TRUE(WaitHandedOver(1));
    // The clock is a local object, so the global pointer to it is withdrawn before the test ends.
    SetClock(nullptr);
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].DateTime, 1765700000000);
    EXPECT_EQ(rows[0].Severity, 0);
    EXPECT_EQ(rows[0].Source, CEmptyGUID);
    EXPECT_EQ(rows[0].User, CEmptyGUID);
    EXPECT_EQ(rows[0].Text, "Служба запущена");
    ASSERT_EQ(HandedOver.size(), 1u);
    EXPECT_EQ(HandedOver[0].Text, "Служба запущена");
    EXPECT_EQ(HandedOver[0].Timestamp, 1765700000000);
}

TEST_F(JournalTest, TextsAreStoredLiterally) {
    Journal->InitializeJournal();
    // Holds printf marks, quotes and an SQL fragment, so it would come out changed if the text
    // were ever used as a format or pasted into a statement.
    const std::string tricky = "it's 100%s & %d 'quoted' '); DROP TABLE Events; --";
    Journal->JournalSchedulerException(tricky);
    // The first entry is already queued and must still come out in Russian: the language is the
    // one set when the entry was made, not when it is written. The fixture's destructor restores
    // Russian.
    TLanguageManager::GetInstance().SetEnglishLanguage();
    Journal->JournalBackupSuccess(tricky);
    ASSERT_TRUE(WaitHandedOver(2));
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Severity, 2);
    EXPECT_EQ(rows[0].Text,
              "Во время проверки времени наступления запланированных событий произошла ошибка: \"" + tricky +
                  "\"!");
    EXPECT_EQ(rows[1].Text, "Backup of configuration and databases finished (" + tricky + ")");
}

TEST_F(JournalTest, EntriesQueuedBeforeStartAreWrittenInOrder) {
    for (int i = 0; i < 5; ++i) Journal->JournalSchedulerException("early " + std::to_string(i));
    // Exact, because no thread is running yet to take entries from the queue.
    EXPECT_EQ(Journal->QueuedCount(), 5u);
    Journal->InitializeJournal();
    Journal->JournalSchedulerException("late");
    ASSERT_TRUE(WaitHandedOver(6));
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 6u);
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(rows[i].Text.find("\"early " + std::to_string(i) + "\""), std::string::npos);
    EXPECT_NE(rows[5].Text.find("\"late\""), std::string::npos);
    for (size_t i = 0; i < rows.size(); ++i) {
        // The callback must see the entries in the order of the rows, including those queued
        // before the start.
        EXPECT_EQ(HandedOver[i].Text, rows[i].Text);
        EXPECT_EQ(rows[i].DateTime % 1000, 0);
    }
}

TEST_F(JournalTest, IdenticalEventsInOneSecondGiveTwoRows) {
    // A standing clock gives both entries the same time, severity and text, so only the row id
    // tells them apart. A unique key or a merge of duplicates would lose one of them.
    TManualClock clock(1765700000000);
    SetClock(&clock);
    Journal->InitializeJournal();
    Journal->JournalServiceStopped();
    Journal->JournalServiceStopped();
    ASSERT_TRUE(WaitHandedOver(2));
    SetClock(nullptr);
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].DateTime, rows[1].DateTime);
    EXPECT_EQ(rows[0].Text, rows[1].Text);
    EXPECT_LT(rows[0].RowId, rows[1].RowId);
}

TEST_F(JournalTest, ShutdownWritesWhatIsStillQueued) {
    Journal->InitializeJournal();
    for (int i = 0; i < 200; ++i) Journal->JournalSchedulerException(std::to_string(i));
    Journal.reset();
    // Read after the journal is gone, so the rows must have been committed by the time its
    // destructor returned.
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_NE(rows[i].Text.find("\"" + std::to_string(i) + "\""), std::string::npos);
}

TEST_F(JournalTest, NeverInitialisedJournalWritesNothing) {
    Journal->JournalServiceStarted();
    // With no thread started, the queued entry is dropped and the database file is not even
    // created.
    Journal.reset();
    EXPECT_FALSE(FileExists(TJournal::DatabaseFile()));
}

TEST_F(JournalTest, InitializeRaisesWhenTheDatabaseCannotBeOpened) {
    // A folder where the file should be.
    ForceDirectories(TJournal::DatabaseFile());
    EXPECT_THROW(Journal->InitializeJournal(), ESQLiteError);
    EXPECT_FALSE(Journal->Started());
}

TEST_F(JournalTest, LockedDatabaseDelaysRowsWithoutLosingThem) {
    // An attempt gives up after about 30 ms and the next follows some 30 ms later, so the 200 ms
    // pause further down spans several failed retries.
    Journal->SetBusyTimeout(30);
    Journal->SetRetryInterval(30);
    Journal->InitializeJournal();
    TSQLiteConnection holder;
    holder.Open(TJournal::DatabaseFile(), CDefaultSQLitePragmas);
    // In WAL mode this shuts out other writers while readers can go on, so the journal can still
    // be read but not written.
    holder.ExecSQL("BEGIN EXCLUSIVE");

    for (int i = 0; i < 5; ++i) Journal->JournalSchedulerException("first " + std::to_string(i));
    // The failure is reported once, as an unwritten error entry.
    ASSERT_TRUE(WaitHandedOver(1));
    ASSERT_EQ(HandedOver.size(), 1u);
    EXPECT_EQ(HandedOver[0].Severity, TSeverity::Error);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(HandedOver[0].Text.rfind("Ошибка записи в журнал событий: \"", 0), 0u) << HandedOver[0].Text;
    // Taken by the thread but not written: still counted as queued.
    EXPECT_EQ(Journal->QueuedCount(), 5u);
    for (int i = 0; i < 5; ++i) Journal->JournalSchedulerException("second " + std::to_string(i));
    // Several retries fail meanwhile; none is reported again.
    test::PumpUntil([] { return false; }, 200);
    EXPECT_EQ(HandedOver.size(), 1u);
    // Five entries held by the thread for its retry and five still waiting behind them.
    EXPECT_EQ(Journal->QueuedCount(), 10u);

    holder.ExecSQL("COMMIT");
    // One failure report and the ten delayed entries.
    ASSERT_TRUE(WaitHandedOver(11));
    // The thread lets go of the written entries just after it handed them over.
    EXPECT_TRUE(test::PumpUntil([&] { return Journal->QueuedCount() == 0u; }, 10000)) << Journal->QueuedCount();
    const auto rows = Rows();
    // The failure report was handed over but not stored, so it has no row.
    ASSERT_EQ(rows.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        // Entry 7, for example, must be "second 2".
        const std::string tag = (i < 5 ? "\"first " : "\"second ") + std::to_string(i % 5) + "\"";
        EXPECT_NE(rows[i].Text.find(tag), std::string::npos) << rows[i].Text;
        // Index 0 is the failure report, so row i belongs to entry i + 1.
        EXPECT_EQ(HandedOver[i + 1].Text, rows[i].Text);
    }
    // A later failure is reported again.
    holder.ExecSQL("BEGIN EXCLUSIVE");
    Journal->JournalSchedulerException("third");
    // The twelfth entry is a new failure report: the successful write in between has made failures
    // reportable again. The thirteenth is "third" itself, written after the commit.
    ASSERT_TRUE(WaitHandedOver(12));
    EXPECT_EQ(HandedOver[11].Severity, TSeverity::Error);
    holder.ExecSQL("COMMIT");
    ASSERT_TRUE(WaitHandedOver(13));
    EXPECT_EQ(Rows().size(), 11u);
}

TEST_F(JournalTest, AFailedBatchIsKeptWholeAndWrittenLaterInOrder) {
    Journal->SetBusyTimeout(30);
    Journal->SetRetryInterval(30);
    Journal->InitializeJournal();
    TSQLiteConnection holder;
    holder.Open(TJournal::DatabaseFile(), CDefaultSQLitePragmas);
    // An entry the database refuses in the middle of a batch.
    holder.ExecSQL("CREATE TRIGGER [Refuse] BEFORE INSERT ON [Events] WHEN NEW.[Text] LIKE '%refused%' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    holder.ExecSQL("BEGIN EXCLUSIVE");
    // Queued while the file is locked, so that the three are drained as one batch.
    for (const char* text : {"before", "refused", "after"}) Journal->JournalSchedulerException(text);
    // The failure report shows that the thread has tried to write and met the lock.
    ASSERT_TRUE(WaitHandedOver(1));
    holder.ExecSQL("COMMIT");
    // Retries meet the trigger: nothing of the batch is written, not even the entry before it.
    test::PumpUntil([] { return false; }, 200);
    EXPECT_TRUE(Rows().empty());
    // The next retry can now store the whole batch, with "refused" in its original place.
    holder.ExecSQL("DROP TRIGGER [Refuse]");
    ASSERT_TRUE(WaitHandedOver(4));
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const char* tag = std::array{"\"before\"", "\"refused\"", "\"after\""}[i];
        EXPECT_NE(rows[i].Text.find(tag), std::string::npos) << rows[i].Text;
        // The offset of one also shows that the trigger's error was not reported separately. It
        // belongs to the same unbroken run of failures as the lock, so a second report would have
        // shifted these entries.
        EXPECT_EQ(HandedOver[i + 1].Text, rows[i].Text);
    }
}

TEST_F(JournalTest, ShutdownWhileLockedEndsAndWritesOnceFree) {
    Journal->SetBusyTimeout(30);
    Journal->SetRetryInterval(30);
    Journal->InitializeJournal();
    {
        TSQLiteConnection holder;
        holder.Open(TJournal::DatabaseFile(), CDefaultSQLitePragmas);
        holder.ExecSQL("BEGIN EXCLUSIVE");
        Journal->JournalSchedulerException("kept");
        // Waits for the failure report, so the entry has already been taken by the thread and
        // refused once before the lock is released.
        ASSERT_TRUE(WaitHandedOver(1));
        holder.ExecSQL("COMMIT");
    }
    // The retry may not have come yet: the shutdown writes the entry.
    Journal.reset();
    const auto rows = Rows();
    // Exactly one row, whether the retry or the shutdown wrote it: the two must not both do so.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].Text.find("\"kept\""), std::string::npos);
}

TEST_F(JournalTest, ConcurrentWritersKeepTheirOwnOrder) {
    Journal->InitializeJournal();
    constexpr int CThreads = 4, CEach = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < CThreads; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < CEach; ++i) Journal->JournalSchedulerException(Format("%d:%d", t, i));
        });
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(WaitHandedOver(CThreads * CEach));
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), size_t(CThreads * CEach));
    // The next number expected from each thread. The threads may interleave freely; what must hold
    // is that each one's own entries keep their order.
    std::vector<int> next(CThreads, 0);
    for (const auto& row : rows) {
        const auto quote = row.Text.find('"');
        int t = 0, i = 0;
        // The number pair follows the first quote of the message: "2:17" gives thread 2, entry 17.
        ASSERT_EQ(std::sscanf(row.Text.c_str() + quote + 1, "%d:%d", &t, &i), 2);
        EXPECT_EQ(i, next[t]++);
    }
}

TEST_F(JournalTest, HandOverRunsInTheMainThread) {
    bool inMainThread = false;
    // Replaces the fixture's callback, so it has to collect the entries as well or WaitHandedOver
    // would time out.
    Journal->SetJournalEventCallback([&](const TJournalEntry& entry) {
        inMainThread = TThread::IsMainThread();
        HandedOver.push_back(entry);
    });
    Journal->InitializeJournal();
    Journal->JournalServiceStarted();
    ASSERT_TRUE(WaitHandedOver(1));
    EXPECT_TRUE(inMainThread);
}

TEST_F(JournalTest, OnlineBackupCopiesTheJournalWhileItWrites) {
    Journal->InitializeJournal();
    for (int i = 0; i < 300; ++i) Journal->JournalSchedulerException(std::to_string(i));
    const std::string copy = Folder.File("journal-copy.sqlite3");
    {
        auto backup = Journal->CreateFDSQLiteBackup();
        // The backup reads through the journal's own connection, so its lock is held throughout to
        // keep the journal thread from using that connection meanwhile.
        std::lock_guard lock(Journal->FDConnection().Lock());
        backup->BackupToFile(copy);
    }
    for (int i = 300; i < 600; ++i) Journal->JournalSchedulerException(std::to_string(i));
    ASSERT_TRUE(WaitHandedOver(600));
    EXPECT_EQ(RunSqlite3(copy, "PRAGMA integrity_check"), "ok\n");
    const auto copied = test::ReadJournalRows(copy);
    // Entries still queued when the copy was made are missing from it, so its size varies. What it
    // does hold must be an unbroken run from entry 0.
    EXPECT_LE(copied.size(), 300u);
    for (size_t i = 0; i < copied.size(); ++i)
        EXPECT_NE(copied[i].Text.find("\"" + std::to_string(i) + "\""), std::string::npos);
    EXPECT_EQ(Rows().size(), 600u);
}

// --- The service's side ----------------------------------------------------------------------

TEST(JournalConsoleTest, OnlyErrorEntriesArePrintedOneLineEach) {
    std::ostringstream out;
    const auto callback = ConsoleJournalEventCallback(out);
    callback(TJournalEntry::Create(TSeverity::Info, "info"));
    callback(TJournalEntry::Create(TSeverity::Warning, "warning"));
    // The format mark must be printed as it stands.
    callback(TJournalEntry::Create(TSeverity::Error, "error 100%s"));
    EXPECT_EQ(out.str(), "error 100%s\n");
}

// Ends with an exception that escapes Execute, as the journal thread would on a fatal error.
class TFailingThread : public TThread {
protected:
    void Execute() override { throw Exception("disk I/O error"); }
};

TEST(JournalConsoleTest, FatalEndOfTheThreadIsPrinted) {
    RegisterJournalStrings();
    TLanguageManager::GetInstance().SetEnglishLanguage();
    std::ostringstream out;
    const auto handler = JournalThreadTerminatedHandler(ConsoleJournalEventCallback(out));
    TFailingThread thread;
    // Set before Start, because the thread may fail as soon as it runs.
    thread.OnTerminate = handler;
    thread.Start();
    thread.WaitFor();
    // This test has no fixture to restore the language, so it does so itself. The printed text was
    // already made in English, as WaitFor returns after the handler has run.
    TLanguageManager::GetInstance().SetRussianLanguage();
    EXPECT_EQ(out.str(),
              "A critical error occurred in the event journal system: \"disk I/O error\"! Restart the "
              "program to restore "
              "event journal functionality!\n");

    // Built after the switch back, so it is Russian. The entry's text keeps a line break between
    // its two sentences, while the English output above is a single line.
    const TJournalEntry russian = JournalThreadFatalEntry("x");
    EXPECT_EQ(russian.Severity, TSeverity::Error);
    EXPECT_EQ(russian.Text,
              "Критическая ошибка в системе журналирования событий программы: \"x\"!\n"
              "Перезапустите программу для возобновления работы системы журналирования!");
}

}  // namespace
}  // namespace varno
