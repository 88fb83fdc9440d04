// Backup archives taken from a live installation: entries, online copies while a writer inserts,
// backup.info, cancellation and failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "acquisition/BackupUnit.h"
#include "core/ExceptionsUnit.h"
#include "storage/SQLiteUnit.h"
#include "core/DateTimeUnit.h"
#include "core/IniFilesUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "core/UtilsUnit.h"
#include "model/DevicesUnit.h"
#include "model/JournalWritersUnit.h"
#include "model/UsersUnit.h"
#include "tests/backup/BackupTestSupport.h"

namespace varno::test {
namespace {

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The entry name is relative to the configuration folder. The tests also append it to the restored
// folder, so the same string finds the copy on disk.
std::string DatabaseEntry(const TDevice& device) { return "databases/" + device.GUID.ToString() + ".sqlite3"; }

// The file is opened read-only without the create flag, so a missing copy is not replaced by a new
// empty database. COUNT(*) gives exactly one row, so a single Step reaches it.
int64_t CountRows(const std::string& file) {
    TSQLiteConnection connection;
    connection.Open(file, {}, SQLITE_OPEN_READONLY);
    TSQLiteStatement count(connection, "SELECT COUNT(*) FROM STATISTIC");
    count.Step();
    return count.ColumnInt64(0);
}

// SQLite answers with the single row "ok" for a sound database and with descriptions of the
// problems otherwise. Only the first row is returned, so a failed comparison shows the first
// problem.
std::string IntegrityCheck(const std::string& file) {
    TSQLiteConnection connection;
    connection.Open(file, {}, SQLITE_OPEN_READONLY);
    TSQLiteStatement check(connection, "PRAGMA integrity_check");
    check.Step();
    return check.ColumnText(0);
}

// A file that cannot be opened reads as an empty string, so a caller that compares two files needs
// another check that they exist.
std::string ReadWhole(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Ends the thread and returns its fatal error's message (empty on success).
std::string RunBackup(TBackupThread& thread) {
    thread.Start();
    // The message is read only after the thread has ended; before that a failure could still be on
    // its way.
    thread.WaitFor();
    return thread.FatalExceptionMessage();
}

// Adds nothing to the fixture: the subclass only gives these tests a suite name of their own.
class BackupArchive : public TInstallationFixture {};

// Two writers insert during the whole backup, one through the device's connection and one through
// a foreign connection. Afterwards the test checks the entry list and its order, the integrity of
// each restored copy, the row counts and the journal entry.
TEST_F(BackupArchive, CopiesEveryDatabaseConsistentlyWhileAWriterInserts) {
    TDevice* first = AddDevice("Boiler room");
    TDevice* second = AddDevice("Warehouse");
    std::atomic<bool> stop{false};
    std::atomic<int> inserted{0};
    // Inserts through the device's own connection lock, as polling stores its rows.
    std::thread writer([&] {
        // The writer ends by itself after 20 seconds or 20000 rows, whichever comes first, so it
        // does not insert without end when the backup hangs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int i = 0; i < 20000 && !stop && std::chrono::steady_clock::now() < deadline; ++i) {
            // Row i gets the time 1000 * i, so the first rows hold 0, 1000 and 2000 and no two
            // rows of this writer share a time.
            first->Store().ExecuteSQL(
                Format("INSERT OR IGNORE INTO STATISTIC (InsertDateTime, DataDateTime, DataSource) "
                       "VALUES (%d, %d, 0)",
                       i, 1000 * int64_t(i)));
            // Counted after the insert has returned, so for a moment the table can hold one row
            // more than the counter says.
            ++inserted;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Another program writes the second database through a connection of its own: the copy is
    // one snapshot of it.
    std::atomic<int> foreign{0};
    std::thread other([&] {
        TSQLiteConnection connection;
        // SQLite retries a locked database for up to 10000 ms instead of reporting it busy at
        // once, so a moment in which the backup holds the file does not stop this writer.
        connection.Open(second->DatabaseFile(), {"PRAGMA busy_timeout = 10000"});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int i = 0; i < 20000 && !stop && std::chrono::steady_clock::now() < deadline; ++i) {
            TSQLiteStatement insert(connection,
                                    "INSERT OR IGNORE INTO STATISTIC (InsertDateTime, DataDateTime, DataSource) "
                                    "VALUES (?, ?, 0)");
            insert.Bind(1, int64_t(i)).Bind(2, int64_t(i) * 1000);
            insert.Execute();
            ++foreign;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The backup starts only when each writer has stored 50 rows. The lower bounds on the copied
    // rows below rest on this.
    ASSERT_TRUE(PumpUntil([&] { return inserted >= 50 && foreign >= 50; }));
    const std::string archive = FFolder->File("manual.kivzip");
    TUser user;
    user.Name = "admin";
    TBackupThread thread(archive, &user, nullptr);
    const std::string error = RunBackup(thread);
    // The writers stop only after the backup has ended, so inserts overlap all of its copies. Both
    // are joined before the assertion, because a failed ASSERT returns from the test and
    // destroying a joinable std::thread ends the process.
    stop = true;
    writer.join();
    other.join();
    ASSERT_EQ(error, "");

    const auto entries = ArchiveEntries(archive);
    EXPECT_TRUE(Contains(entries, "users.ini"));
    EXPECT_TRUE(Contains(entries, "devices/" + first->GUID.ToString() + ".ini"));
    EXPECT_TRUE(Contains(entries, "devices/" + second->GUID.ToString() + ".ini"));
    EXPECT_TRUE(Contains(entries, DatabaseEntry(*first)));
    EXPECT_TRUE(Contains(entries, DatabaseEntry(*second)));
    EXPECT_TRUE(Contains(entries, "databases/journal.sqlite3"));
    // back() on an empty vector is undefined, so the test must stop here when nothing was listed.
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(), "backup.info");
    // Device databases in list order, then the journal, then backup.info.
    const auto at = [&](const std::string& name) { return std::find(entries.begin(), entries.end(), name) - entries.begin(); };
    // A name that is not found gets the index entries.size(), which fails on the left side of the
    // comparison but would pass on the right. The presence checks above cover that case.
    EXPECT_LT(at(DatabaseEntry(*first)), at(DatabaseEntry(*second)));
    EXPECT_LT(at(DatabaseEntry(*second)), at("databases/journal.sqlite3"));

    // Another program reads the archive the same way.
    const std::string listing = RunCommand("command -p python3 -m zipfile -l '" + archive + "' 2>&1");
    // The command joins its error output to the listing, so a reader that fails explains itself in
    // the message of the failed check.
    for (const auto& name : {std::string("users.ini"), DatabaseEntry(*first), std::string("backup.info"),
                             std::string("databases/journal.sqlite3")})
        EXPECT_NE(listing.find(name), std::string::npos) << listing;

    TTempFolder restore;
    const std::string config = restore.Path() + "/varnoscopia";
    // Configuration and data folder are the same here, so the databases land in config/databases,
    // where the checks below look for them.
    const auto restored = ExtractBackupArchive(archive, config, config);
    // One item comes back for each entry, backup.info included.
    EXPECT_EQ(restored.size(), entries.size());
    for (const auto* device : {first, second}) {
        const std::string copy = config + "/" + DatabaseEntry(*device);
        EXPECT_EQ(IntegrityCheck(copy), "ok");
    }
    EXPECT_EQ(IntegrityCheck(config + "/databases/journal.sqlite3"), "ok");
    const int64_t copied = CountRows(config + "/" + DatabaseEntry(*first));
    EXPECT_GE(copied, 50);
    // The writer has been joined, so the counter is final. A row that was copied before it was
    // counted is included by now, and the bound holds.
    EXPECT_LE(copied, inserted.load());
    EXPECT_GE(CountRows(config + "/" + DatabaseEntry(*second)), 50);
    // The journal is written by a thread of its own, so the entry may appear only after the backup
    // has ended and has to be waited for.
    EXPECT_TRUE(WaitJournalText(Format(_RSEventBackupSuccess(), archive)));
}

TEST_F(BackupArchive, BackupInfoHoldsTheKeysInOrder) {
    // The clock holds milliseconds while backup.info stores whole seconds: 1700000000123 is
    // expected back as 1700000000.
    TManualClock clock(1700000000123);
    SetClock(&clock);
    const std::string archive = FFolder->File("info.kivzip");
    TBackupThread thread(archive, nullptr, nullptr);
    const std::string error = RunBackup(thread);
    // The clock lives on this test's stack, so the global pointer is cleared before the first
    // assertion that could leave the test early.
    SetClock(nullptr);
    ASSERT_EQ(error, "");
    const auto ini = TCustomIniFile::LoadFromMemoryStream(ArchiveEntry(archive, "backup.info"));
    EXPECT_EQ(ini->ReadSections(), std::vector<std::string>{"BackupInfo"});
    // ReadSection gives the key names in file order, so a key that is added, dropped or moved
    // fails here.
    EXPECT_EQ(ini->ReadSection("BackupInfo"),
              (std::vector<std::string>{"Timestamp", "OSVersionString", "Platform", "MajorVersion", "MinorVersion",
                                        "MicroVersion", "LiteralVersion"}));
    TBackupThread::TBackupInfo info;
    // The same archive is read back through the reader the program uses, which ties the written
    // keys to the parsed fields.
    ASSERT_TRUE(TBackupThread::ExtractBackupInfo(archive, info));
    EXPECT_EQ(info.Timestamp, 1700000000);
    EXPECT_EQ(info.Platform, TPlatform::Linux);
    // The text differs from machine to machine, so only its presence can be checked.
    EXPECT_FALSE(info.OSVersionString.empty());
    EXPECT_EQ(info.MajorVersion, GMajorVersion);
    EXPECT_EQ(info.MinorVersion, GMinorVersion);
    EXPECT_EQ(info.MicroVersion, GMicroVersion);
    EXPECT_EQ(info.LiteralVersion, GLiteralVersion);
}

TEST_F(BackupArchive, WithoutDevicesHoldsTheIniFilesJournalAndInfo) {
    // A file two folders deep shows that the entry name keeps the path below the configuration
    // folder.
    ForceDirectories(ConfigFolder() + "/users/{11111111-2222-3333-4444-555555555555}");
    TMemIniFile view(ConfigFolder() + "/users/{11111111-2222-3333-4444-555555555555}/grid.ini");
    view.WriteString("Grid", "Caption", "Сводка");
    view.UpdateFile();
    const std::string archive = FFolder->File("empty.kivzip");
    TBackupThread thread(archive, nullptr, nullptr);
    ASSERT_EQ(RunBackup(thread), "");
    auto entries = ArchiveEntries(archive);
    // Sorting makes the comparison independent of the order in which the ini files were found. The
    // list is compared whole, so an unexpected extra entry fails as well.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"backup.info", "databases/journal.sqlite3", "users.ini",
                                                 "users/{11111111-2222-3333-4444-555555555555}/grid.ini"}));
    // The Cyrillic caption must come back byte for byte, which a change of encoding on the way
    // would break.
    EXPECT_NE(ArchiveEntry(archive, "users/{11111111-2222-3333-4444-555555555555}/grid.ini").find("Сводка"),
              std::string::npos);
}

// Cancels when the progress shows Text.
class TCancellingProgress : public IProgress {
public:
    explicit TCancellingProgress(std::string text, std::vector<std::string>* shown)
        : FText(std::move(text)), FShown(shown) {}
    // The fraction is dropped and the text forwarded, so both kinds of progress call end up in one
    // list in the order they were made.
    void UpdateProgress(const std::string& text, float) override { UpdateIndicator(text); }
    void UpdateIndicator(const std::string& text) override {
        FShown->push_back(text);
        // The flag is never cleared again. A text that no step shows gives a pure recorder, which
        // is how ProgressShowsEveryStep uses this class with "-".
        if (text == FText) FCancelled = true;
    }
    bool Cancelled() const override { return FCancelled; }

private:
    std::string FText;
    // Not owned: the vector must outlive the progress. The tests read it only after the backup
    // thread has ended, so it needs no lock.
    std::vector<std::string>* FShown;
    // Atomic, so that Cancelled may be asked from a thread other than the one that sets the flag.
    std::atomic<bool> FCancelled{false};
};

TEST_F(BackupArchive, CancelDuringTheDatabaseCopiesWritesNothingAndReleasesTheLocks) {
    TDevice* first = AddDevice("First");
    TDevice* second = AddDevice("Second");
    std::vector<std::string> shown;
    const std::string archive = FFolder->File("cancelled.kivzip");
    TUser user;
    // The step that copies a database shows the device's name, so the text "First" cancels at the
    // first of the two databases.
    TBackupThread thread(archive, &user, std::make_unique<TCancellingProgress>("First", &shown));
    const std::string error = RunBackup(thread);
    EXPECT_EQ(error, _RSBackupThreadUserCancelled());
    EXPECT_FALSE(FileExists(archive));
    // The archive is written under this temporary name first, so a cancelled run must leave
    // neither of the two files.
    EXPECT_FALSE(FileExists(archive + ".part"));
    EXPECT_EQ(shown.front(), _RSBackupProgressGetFiles());
    // Nothing is shown after the cancelling text, so the copy of the second database was not
    // announced.
    EXPECT_EQ(shown.back(), "First");
    // No lock is left held: another thread takes each one at once.
    std::thread probe([&] {
        for (auto* device : {first, second}) {
            // try_lock fails at once where lock would hang the test. A separate thread asks, so a
            // lock still held by the test's own thread would be noticed too.
            EXPECT_TRUE(device->Store().FDConnection().Lock().try_lock());
            device->Store().FDConnection().Lock().unlock();
        }
        // The journal thread takes its own lock for a moment while it writes the abort entry.
        bool taken = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The result is kept in taken, because the unlock below is allowed only to the thread that
        // really got the lock.
        while (!(taken = GJournal->FDConnection().Lock().try_lock()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(taken);
        if (taken) GJournal->FDConnection().Lock().unlock();
    });
    probe.join();
    EXPECT_TRUE(WaitJournalText(_RSEventBackupAbort()));
    thread.CloseProgress();
    EXPECT_EQ(thread.ProgressForm(), nullptr);
}

TEST_F(BackupArchive, ProgressShowsEveryStep) {
    AddDevice("Only");
    std::vector<std::string> shown;
    // No step shows "-", so the progress only records and the backup runs to its end.
    TBackupThread thread(FFolder->File("steps.kivzip"), nullptr, std::make_unique<TCancellingProgress>("-", &shown));
    ASSERT_EQ(RunBackup(thread), "");
    const std::vector<std::string> tail{"Only", _RSBackupProgressJournal(), _RSBackupProgressGenerateBackupInfo(),
                                        _RSBackupProgressSaveToFile()};
    // At least six texts are needed: the four of the tail, the opening one and one file name. The
    // check also keeps shown.end() minus four inside the vector.
    ASSERT_GE(shown.size(), tail.size() + 2);
    EXPECT_EQ(shown.front(), _RSBackupProgressGetFiles());
    // Compared from the end, because the number of file names shown before these four steps is
    // left open.
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), shown.end() - long(tail.size())));
    EXPECT_TRUE(Contains(shown, "users.ini"));
}

// An instrument that never connected has no open database; it must not cost the backup of the
// rest. Each such device gives what lies on disk: a copy of its database, its bytes when they
// are no database, nothing without a file.
TEST_F(BackupArchive, DevicesWithoutAnOpenDatabaseGiveWhatIsOnDisk) {
    TDevice* open = AddDevice("Calculator");
    open->Store().ExecuteSQL(
        "INSERT INTO STATISTIC (InsertDateTime, DataDateTime, DataSource) VALUES (1, 1000, 0)");
    // The device is saved and put into the global list, but nothing opens its store, unlike a
    // device from AddDevice. The list owns the object, and the returned pointer is only borrowed.
    const auto unconnected = [&](const std::string& name) {
        auto device = TDevice::Create<TBackupTestDevice>();
        device->Name = name;
        TDevice::SaveDevice(*device);
        GDevices->Append(std::move(device));
        return GDevices->back().get();
    };
    TDevice* missing = unconnected("USB never connected");
    TDevice* closed = unconnected("Closed");
    {
        TSQLiteConnection connection;
        // The connection closes at the end of this block. SQLite then moves the log into the main
        // file, so the database on disk is complete and nobody holds it.
        connection.Open(closed->DatabaseFile(), {"PRAGMA journal_mode = WAL"});
        // The table has a single column, so the copy cannot depend on the program's own schema.
        // CountRows needs only the table's name.
        connection.ExecSQL("CREATE TABLE STATISTIC (InsertDateTime INT64); INSERT INTO STATISTIC VALUES (7)");
    }
    TDevice* garbage = unconnected("Not a database");
    {
        std::ofstream(garbage->DatabaseFile(), std::ios::binary) << "not sqlite";
    }
    // The case is worth something only if the store is really closed, so this is made sure before
    // the backup.
    ASSERT_FALSE(missing->Store().Connected());
    const std::string archive = FFolder->File("partial.kivzip");
    TBackupThread thread(archive, nullptr, nullptr);
    ASSERT_EQ(RunBackup(thread), "");

    const auto entries = ArchiveEntries(archive);
    for (const auto* device : {open, missing, closed, garbage})
        EXPECT_TRUE(Contains(entries, "devices/" + device->GUID.ToString() + ".ini")) << device->Name;
    EXPECT_TRUE(Contains(entries, DatabaseEntry(*open)));
    EXPECT_FALSE(Contains(entries, DatabaseEntry(*missing)));
    EXPECT_TRUE(Contains(entries, DatabaseEntry(*closed)));
    // A file that is no database goes in as it is, without a change to its ten bytes.
    EXPECT_EQ(ArchiveEntry(archive, DatabaseEntry(*garbage)), "not sqlite");
    EXPECT_TRUE(Contains(entries, "users.ini"));
    EXPECT_TRUE(Contains(entries, "databases/journal.sqlite3"));
    // Opening a missing database could create an empty one; the backup must not leave such a file
    // behind.
    EXPECT_FALSE(FileExists(missing->DatabaseFile()));

    // The archive restores whole.
    TTempFolder restore;
    const std::string config = restore.Path() + "/varnoscopia";
    EXPECT_EQ(ExtractBackupArchive(archive, config, config).size(), entries.size());
    EXPECT_EQ(CountRows(config + "/" + DatabaseEntry(*open)), 1);
    EXPECT_EQ(CountRows(config + "/" + DatabaseEntry(*closed)), 1);
    EXPECT_FALSE(FileExists(config + "/" + DatabaseEntry(*missing)));
    // The restored device files must equal the live ones byte for byte, also for the device that
    // has no database.
    for (const auto* device : {open, missing})
        EXPECT_EQ(ReadWhole(config + "/devices/" + device->GUID.ToString() + ".ini"),
                  ReadWhole(ConfigFolder() + "/devices/" + device->GUID.ToString() + ".ini"));
    EXPECT_TRUE(WaitJournalText(Format(_RSEventBackupSuccess(), archive)));
}

// A folder cannot be opened as a file, so the write fails even when the tests run as root, where
// withdrawn permissions would not help.
TEST_F(BackupArchive, AFailedWriteIsJournalledAndLeavesNoArchive) {
    AddDevice("Fine");
    const std::string archive = FFolder->File("failed.kivzip");
    ForceDirectories(archive + ".part");  // the archive's temporary name is taken by a folder
    TBackupThread thread(archive, nullptr, nullptr);
    const std::string error = RunBackup(thread);
    EXPECT_NE(error, "");
    EXPECT_FALSE(FileExists(archive));
    // The journal entry must carry the same message that the thread reports to its caller.
    EXPECT_TRUE(WaitJournalText(Format(_RSEventBackupException(), error)));
}

// --- backup.info -----------------------------------------------------------------------------

struct TInfoCase {
    std::string Name;
    // The whole content of the backup.info entry.
    std::string Text;
    bool Result;
    // Empty both when the key is absent and when the file is refused.
    std::string Literal;
    // -1 for an accepted file without the key, 0 for a refused file.
    int32_t Major;
};

// GoogleTest finds this by its name and prints the case's name instead of the raw bytes of the
// struct.
void PrintTo(const TInfoCase& c, std::ostream* os) { *os << c.Name; }

class BackupInfoText : public ::testing::TestWithParam<TInfoCase> {};

TEST_P(BackupInfoText, ExtractsOnlyWithTheThreeRequiredKeys) {
    const auto& c = GetParam();
    TTempFolder folder;
    const std::string archive = folder.File("a.kivzip");
    WriteArchive(archive, {{"users.ini", "[User0]\n"}, {"backup.info", c.Text}});
    TBackupThread::TBackupInfo info;
    // Both values differ from the expected result of each case, so a field that the reader leaves
    // untouched shows up, also when it returns false.
    info.LiteralVersion = "stale";
    info.MajorVersion = 42;
    EXPECT_EQ(TBackupThread::ExtractBackupInfo(archive, info), c.Result);
    EXPECT_EQ(info.LiteralVersion, c.Literal);
    EXPECT_EQ(info.MajorVersion, c.Major);
}

// Timestamp, OSVersionString and Platform decide the result; the version keys may be absent.
// Platform=0 is accepted, so presence counts and not the value. A byte order mark must not hide
// the section header behind it.
INSTANTIATE_TEST_SUITE_P(
    Table, BackupInfoText,
    ::testing::Values(
        TInfoCase{"Complete",
                  "[BackupInfo]\nTimestamp=1700000000\nOSVersionString=Debian\nPlatform=5\nMajorVersion=2\n"
                  "MinorVersion=1\nMicroVersion=7\nLiteralVersion=beta\n",
                  true, "beta", 2},
        TInfoCase{"WithByteOrderMark",
                  "\xEF\xBB\xBF[BackupInfo]\nTimestamp=1\nOSVersionString=x\nPlatform=0\nMajorVersion=3\n"
                  "LiteralVersion=rc\n",
                  true, "rc", 3},
        TInfoCase{"NoLiteralVersion", "[BackupInfo]\nTimestamp=1\nOSVersionString=x\nPlatform=5\n", true, "", -1},
        TInfoCase{"NoPlatform", "[BackupInfo]\nTimestamp=1\nOSVersionString=x\nLiteralVersion=beta\n", false, "", 0},
        TInfoCase{"OtherSection", "[Info]\nTimestamp=1\nOSVersionString=x\nPlatform=5\n", false, "", 0}),
    [](const auto& info) { return info.param.Name; });

// A readable archive without backup.info is an ordinary answer, false. A file that is no archive,
// or does not exist, is an error and raises.
TEST(BackupInfoArchive, WithoutBackupInfoIsFalseAndABrokenArchiveRaises) {
    TTempFolder folder;
    const std::string archive = folder.File("a.kivzip");
    WriteArchive(archive, {{"users.ini", "[User0]\n"}});
    TBackupThread::TBackupInfo info;
    EXPECT_FALSE(TBackupThread::ExtractBackupInfo(archive, info));
    folder.WriteFile("junk.kivzip", "not a zip file at all");
    EXPECT_THROW(TBackupThread::ExtractBackupInfo(folder.File("junk.kivzip"), info), Exception);
    EXPECT_THROW(TBackupThread::ExtractBackupInfo(folder.File("absent.kivzip"), info), Exception);
}

}  // namespace
}  // namespace varno::test
