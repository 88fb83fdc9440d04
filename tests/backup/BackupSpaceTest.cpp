// What a backup needs of its temporary folder: one database copy at a time, never all of them,
// and nothing left behind by a backup that was killed.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "acquisition/BackupUnit.h"
#include "storage/SQLiteUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "core/UtilsUnit.h"
#include "model/DevicesUnit.h"
#include "tests/backup/BackupTestSupport.h"

namespace varno::test {
namespace {

namespace fs = std::filesystem;

// Bytes of the regular files below Folder.
uintmax_t FolderBytes(const std::string& folder) {
    uintmax_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) total += it->file_size(ec);
    return total;
}

// Notes the temporary folder's content at every progress step; a database copy of the step
// before must be gone by then.
class TMeasuringProgress : public IProgress {
public:
    TMeasuringProgress(std::string folder, std::atomic<uintmax_t>* largest)
        : FFolder(std::move(folder)), FLargest(largest) {}
    void UpdateProgress(const std::string& text, float) override { UpdateIndicator(text); }
    void UpdateIndicator(const std::string&) override {
        *FLargest = std::max<uintmax_t>(*FLargest, FolderBytes(FFolder));
    }
    bool Cancelled() const override { return false; }

private:
    std::string FFolder;
    std::atomic<uintmax_t>* FLargest;
};

std::string RunBackup(TBackupThread& thread) {
    thread.Start();
    thread.WaitFor();
    return thread.FatalExceptionMessage();
}

std::string IntegrityCheck(const std::string& file) {
    TSQLiteConnection connection;
    connection.Open(file, {}, SQLITE_OPEN_READONLY);
    TSQLiteStatement check(connection, "PRAGMA integrity_check");
    check.Step();
    return check.ColumnText(0);
}

int64_t CountRows(const std::string& file) {
    TSQLiteConnection connection;
    connection.Open(file, {}, SQLITE_OPEN_READONLY);
    TSQLiteStatement count(connection, "SELECT COUNT(*) FROM STATISTIC");
    count.Step();
    return count.ColumnInt64(0);
}

class BackupSpace : public TInstallationFixture {
protected:
    // A device whose database holds Rows rows of about 1 KB that do not compress.
    TDevice* AddFilledDevice(const std::string& name, int rows) {
        TDevice* device = AddDevice(name);
        device->Store().ExecuteSQL("BEGIN");
        for (int i = 0; i < rows; ++i)
            device->Store().ExecuteSQL(
                Format("INSERT INTO STATISTIC (InsertDateTime, DataDateTime, DataSource, [%s]) "
                       "VALUES (%d, %d, 0, hex(randomblob(500)))",
                       device->CommentFieldName(), i, 1000 * int64_t(i)));
        device->Store().ExecuteSQL("COMMIT");
        return device;
    }
    // Each database entry of Archive, extracted, passes the integrity check with all its rows.
    void ExpectDatabasesComplete(const std::string& archive, int rows) {
        for (const auto& device : *GDevices) {
            const std::string entry = "databases/" + device->GUID.ToString() + ".sqlite3";
            const std::string copy = FFolder->File("check.sqlite3");
            {
                std::ofstream out(copy, std::ios::binary | std::ios::trunc);
                const std::string bytes = ArchiveEntry(archive, entry);
                out.write(bytes.data(), std::streamsize(bytes.size()));
            }
            EXPECT_EQ(IntegrityCheck(copy), "ok") << device->Name;
            EXPECT_EQ(CountRows(copy), rows) << device->Name;
            ::unlink(copy.c_str());
        }
    }
};

TEST_F(BackupSpace, HoldsOneTemporaryCopyAtATime) {
    for (int i = 0; i < 5; ++i) AddFilledDevice(Format("Device %d", i), 100);
    const std::string temporary = FFolder->File("tmp");
    ForceDirectories(temporary);
    std::atomic<uintmax_t> largest{0};
    const std::string archive = FFolder->File("space.kivzip");
    TBackupThread thread(archive, nullptr, std::make_unique<TMeasuringProgress>(temporary, &largest));
    thread.TemporaryFolder = temporary;
    ASSERT_EQ(RunBackup(thread), "");
    // At every step, the copy made before it had already gone into the archive and been deleted.
    EXPECT_EQ(largest.load(), 0u);
    EXPECT_TRUE(fs::is_empty(temporary));
    ExpectDatabasesComplete(archive, 100);
}

// The temporary folder on a tmpfs that holds one copy but not all of them.
TEST_F(BackupSpace, SmallTemporaryFileSystemHoldingOneCopySuffices) {
    for (int i = 0; i < 20; ++i) AddFilledDevice(Format("Device %d", i), 150);
    int64_t largestCopy = 0;
    for (const auto& device : *GDevices) {
        TSQLiteStatement pages(device->Store().FDConnection(), "PRAGMA page_count");
        pages.Step();
        largestCopy = std::max(largestCopy, pages.ColumnInt64(0) * 32768);
    }
    const std::string temporary = FFolder->File("tmpfs");
    ForceDirectories(temporary);
    const std::string options = Format("size=%d,mode=0700", largestCopy * 3 / 2);
    if (::mount("tmpfs", temporary.c_str(), "tmpfs", 0, options.c_str()) != 0)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
    struct TUnmount {
        std::string Path;
        ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
    } unmount{temporary};
    ASSERT_LT(largestCopy * 3 / 2, largestCopy * int64_t(GDevices->size()));
    const std::string archive = FFolder->File("tmpfs.kivzip");
    TBackupThread thread(archive, nullptr, nullptr);
    thread.TemporaryFolder = temporary;
    ASSERT_EQ(RunBackup(thread), "");
    ExpectDatabasesComplete(archive, 150);
}

// A folder left by a backup whose program was killed goes at the next backup; folders of running
// programs stay.
TEST_F(BackupSpace, StaleTemporaryFolderOfAKilledBackupIsRemoved) {
    const std::string temporary = FFolder->File("tmp");
    ForceDirectories(temporary);
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    const std::string stale = JoinPath(temporary, Format("kivbackup-%d-AbCdEf", int(child)));
    const std::string running = JoinPath(temporary, Format("kivbackup-%d-GhIjKl", int(::getpid())));
    const std::string foreign = JoinPath(temporary, "kivbackup-other");
    for (const auto& folder : {stale, running, foreign}) {
        ForceDirectories(folder);
        std::ofstream(JoinPath(folder, "1.sqlite3")) << std::string(4096, 'x');
    }
    TBackupThread thread(FFolder->File("next.kivzip"), nullptr, nullptr);
    thread.TemporaryFolder = temporary;
    ASSERT_EQ(RunBackup(thread), "");
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(running));
    EXPECT_TRUE(fs::exists(foreign));
}

}  // namespace
}  // namespace varno::test
