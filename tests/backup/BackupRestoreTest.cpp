// Reading an archive back: entry names map only into the configuration and data folders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "acquisition/BackupUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/PathsUnit.h"
#include "tests/backup/BackupTestSupport.h"

namespace varno::test {
namespace {

TEST(BackupRelativePath, FollowsTheFoldersTheTargetDoesNotShare) {
    // The two paths share only the root, so each of the three parts usr, etc and varnoscopia costs
    // one "..", and the target's own parts follow.
    EXPECT_EQ(ExtractRelativePath("/usr/etc/varnoscopia", "/var/lib/varnoscopia/databases/{A}.sqlite3"),
              "../../../var/lib/varnoscopia/databases/{A}.sqlite3");
    // A closing slash on the base folder does not count as one more part: the result has no "..".
    EXPECT_EQ(ExtractRelativePath("/opt/kiv/varnoscopia/", "/opt/kiv/varnoscopia/databases/journal.sqlite3"),
              "databases/journal.sqlite3");
    EXPECT_EQ(ExtractRelativePath("/opt/kiv/varnoscopia", "/opt/kiv/varnoscopia/users/{B}/grid.ini"),
              "users/{B}/grid.ini");
}

struct TEntryCase {
    // Becomes the suffix of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    std::string Name;
    std::string Entry;
    std::string Target;  // relative to the test root; empty when refused
};

void PrintTo(const TEntryCase& c, std::ostream* os) { *os << c.Name; }

class BackupEntryNames : public ::testing::TestWithParam<TEntryCase> {};

TEST_P(BackupEntryNames, MapIntoKnownFoldersOrAreRefused) {
    const auto& c = GetParam();
    // The two folders differ, so the result shows which one was chosen. They are only text here:
    // the test creates nothing on disk.
    const std::string target = BackupEntryTarget(c.Entry, "/root/etc/varnoscopia", "/root/lib/varnoscopia");
    EXPECT_EQ(target, c.Target.empty() ? std::string() : "/root/" + c.Target);
}

// A name with ".." is accepted only in the one known form that leads to the databases folder, and
// it maps to the data folder passed in, not to the path it spells. The last case gives its length,
// 18, so that the string keeps the NUL and the 8 characters after it; without the length it would
// end as plain "users.ini", which is accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, BackupEntryNames,
    ::testing::Values(
        TEntryCase{"DeviceFile", "devices/{A}.ini", "etc/varnoscopia/devices/{A}.ini"},
        TEntryCase{"UsersFile", "users.ini", "etc/varnoscopia/users.ini"},
        TEntryCase{"ViewFile", "users/{B}/grid.ini", "etc/varnoscopia/users/{B}/grid.ini"},
        TEntryCase{"StandardDatabase", "../../../var/lib/varnoscopia/databases/{A}.sqlite3",
                   "lib/varnoscopia/databases/{A}.sqlite3"},
        TEntryCase{"StandardJournal", "../../../var/lib/varnoscopia/databases/journal.sqlite3",
                   "lib/varnoscopia/databases/journal.sqlite3"},
        TEntryCase{"PortableDatabase", "databases/{A}.sqlite3", "lib/varnoscopia/databases/{A}.sqlite3"},
        TEntryCase{"ClimbsToPasswd", "../../etc/passwd", ""},
        TEntryCase{"Absolute", "/etc/passwd", ""},
        TEntryCase{"ClimbsInside", "devices/../../../x.ini", ""},
        TEntryCase{"ClimbsAfterDatabasePrefix", "../../../var/lib/varnoscopia/databases/../../x", ""},
        TEntryCase{"DatabaseInSubfolder", "databases/sub/x.sqlite3", ""},
        TEntryCase{"OtherClimb", "../../../var/lib/other/x", ""},
        TEntryCase{"DotPart", "./users.ini", ""},
        TEntryCase{"EmptyPart", "devices//a.ini", ""},
        TEntryCase{"Backslash", "..\\..\\etc\\passwd", ""},
        TEntryCase{"Empty", "", ""},
        TEntryCase{"Folder", "devices/", ""},
        TEntryCase{"EmbeddedNul", std::string("users.ini\0/../../x", 18), ""}),
    [](const auto& info) { return info.param.Name; });

class BackupRestore : public ::testing::Test {
protected:
    TTempFolder Root;
    // Only names the folder. Creating it is left to the test or to the restore, and the same holds
    // for Data().
    std::string Config() const { return Root.Path() + "/etc/varnoscopia"; }
    std::string Data() const { return Root.Path() + "/lib/varnoscopia"; }
};

TEST_F(BackupRestore, PutsDatabasesInTheDataFolderAndDropsStaleLogs) {
    const std::string archive = Root.File("a.kivzip");
    // The databases come in under both accepted forms of name, one climbing and one plain, and
    // both must land in the same folder.
    WriteArchive(archive, {{"users.ini", "[User0]\nName=a\n"},
                           {"devices/{A}.ini", "[Device]\n"},
                           {"../../../var/lib/varnoscopia/databases/{A}.sqlite3", "db-a"},
                           {"databases/journal.sqlite3", "db-j"},
                           {"backup.info", "[BackupInfo]\n"}});
    ForceDirectories(Data() + "/databases");
    // SQLite takes files with these endings as belonging to the database beside them. Left in
    // place, the old log would be paired with the restored file.
    Root.WriteFile("lib/varnoscopia/databases/{A}.sqlite3-wal", "stale");
    Root.WriteFile("lib/varnoscopia/databases/{A}.sqlite3-shm", "stale");
    const auto restored = ExtractBackupArchive(archive, Config(), Data());
    ASSERT_EQ(restored.size(), 5u);
    EXPECT_EQ(Root.ReadFile("etc/varnoscopia/users.ini"), "[User0]\nName=a\n");
    EXPECT_EQ(Root.ReadFile("etc/varnoscopia/devices/{A}.ini"), "[Device]\n");
    EXPECT_EQ(Root.ReadFile("lib/varnoscopia/databases/{A}.sqlite3"), "db-a");
    EXPECT_EQ(Root.ReadFile("lib/varnoscopia/databases/journal.sqlite3"), "db-j");
    EXPECT_FALSE(FileExists(Data() + "/databases/{A}.sqlite3-wal"));
    EXPECT_FALSE(FileExists(Data() + "/databases/{A}.sqlite3-shm"));
}

TEST_F(BackupRestore, OneBadNameRefusesTheWholeArchive) {
    for (const std::string bad : {"../../etc/passwd", "/tmp/absolute.ini"}) {
        const std::string archive = Root.File("bad.kivzip");
        // The good entry comes first, so a restore that checks each name only when it reaches it
        // would already have written users.ini.
        WriteArchive(archive, {{"users.ini", "[User0]\n"}, {bad, "owned"}});
        try {
            ExtractBackupArchive(archive, Config(), Data());
            ADD_FAILURE() << bad << " was accepted";
        } catch (const Exception& e) {
            // The message has to contain the refused name, so that the user learns which entry it
            // was.
            EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
        }
        EXPECT_FALSE(FileExists(Config() + "/users.ini")) << bad;
        EXPECT_FALSE(FileExists(Root.Path() + "/etc/passwd"));
    }
}

TEST_F(BackupRestore, DoesNotWriteThroughAPlantedLink) {
    ForceDirectories(Config());
    Root.WriteFile("outside.txt", "keep");
    // The link stands exactly where users.ini is to be written. Opening the target for writing
    // would follow it and overwrite outside.txt.
    ASSERT_EQ(::symlink(Root.File("outside.txt").c_str(), (Config() + "/users.ini").c_str()), 0);
    const std::string archive = Root.File("a.kivzip");
    WriteArchive(archive, {{"users.ini", "[User0]\n"}});
    EXPECT_THROW(ExtractBackupArchive(archive, Config(), Data()), Exception);
    EXPECT_EQ(Root.ReadFile("outside.txt"), "keep");
}


// --- A restore that fails changes nothing ------------------------------------------------------

std::string ReadBytes(const std::string& file) {
    // Read in binary, so the archive's bytes arrive unchanged and offsets found in the string
    // match the file.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void WriteBytes(const std::string& file, const std::string& bytes) {
    // The stream is a temporary and closes at the end of the statement, so all bytes are in the
    // file before the restore opens it.
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}
// Bytes that do not compress, so that a changed byte lands in the entry's data.
std::string NoiseBytes(size_t size) {
    std::string bytes(size, '\0');
    // The start is fixed, so each run gets the same bytes and a failure can be repeated. It must
    // not be zero: shifts and XOR would keep zero at zero.
    uint32_t x = 2463534242u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return bytes;
}

class BackupRestoreSafety : public BackupRestore {
protected:
    // Puts live files where the archives will write, so a failed restore has something to damage.
    // The live texts differ from the archived ones, which tells the two states apart.
    void SetUp() override {
        ForceDirectories(Config());
        ForceDirectories(Data() + "/databases");
        Root.WriteFile("etc/varnoscopia/users.ini", "[User0]\nName=live\n");
        Root.WriteFile("lib/varnoscopia/databases/{A}.sqlite3", "live database");
    }
    // Called after each restore that must fail. The listing covers both target folders and lets
    // subfolders pass, because an empty folder may stay behind, but a file may not.
    void ExpectLiveFilesUnchanged() {
        EXPECT_EQ(Root.ReadFile("etc/varnoscopia/users.ini"), "[User0]\nName=live\n");
        EXPECT_EQ(Root.ReadFile("lib/varnoscopia/databases/{A}.sqlite3"), "live database");
        EXPECT_FALSE(FileExists(Config() + "/devices/{A}.ini"));
        // No temporary file is left beside the targets.
        for (const std::string& folder : {Config(), Data() + "/databases"})
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                EXPECT_TRUE(entry.path().filename() == "users.ini" || entry.path().filename() == "{A}.sqlite3" ||
                            entry.is_directory())
                    << entry.path();
    }
};

TEST_F(BackupRestoreSafety, CorruptDatabaseEntryLeavesTheLiveFilesAsTheyWere) {
    const std::string archive = Root.File("corrupt.kivzip");
    const std::string database = NoiseBytes(64 * 1024);
    WriteArchive(archive, {{"users.ini", "[User0]\nName=restored\n"},
                           {"devices/{A}.ini", "[Device]\n"},
                           {"databases/{A}.sqlite3", database}});
    std::string bytes = ReadBytes(archive);
    // The data did not shrink, so a piece from its middle is found as it is in the archive. If it
    // is not found, the next line stops the test rather than damage some other place.
    const size_t at = bytes.find(database.substr(30000, 64));
    ASSERT_NE(at, std::string::npos);
    // XOR with a value other than zero always changes the byte. The headers and sizes stay right,
    // so the damage shows only when the data is read and its checksum compared.
    bytes[at] = char(bytes[at] ^ 0x55);
    WriteBytes(archive, bytes);
    EXPECT_THROW(ExtractBackupArchive(archive, Config(), Data()), Exception);
    ExpectLiveFilesUnchanged();
}

// An entry that holds more than its declared size is refused, not written past it.
TEST_F(BackupRestoreSafety, EntryLargerThanDeclaredIsRefused) {
    const std::string archive = Root.File("lying.kivzip");
    const std::string database(100000, 'd');
    {
        int code = 0;
        // The archive is built with libzip directly because the entries have to be stored without
        // compression.
        zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        ASSERT_NE(zip, nullptr);
        // The null pointer stands for users.ini, whose text is the static string below.
        for (const auto& [name, data] : std::vector<std::pair<std::string, const std::string*>>{
                 {"users.ini", nullptr}, {"databases/{A}.sqlite3", &database}}) {
            // libzip keeps only the pointer to the bytes and reads them in zip_close, so they must
            // outlive the loop; a string local to one pass would be gone by then.
            static const std::string users = "[User0]\nName=restored\n";
            const std::string& bytes = data ? *data : users;
            zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
            const zip_int64_t index = zip_file_add(zip, name.c_str(), source, 0);
            ASSERT_GE(index, 0);
            // Stored data appears in the file as it is, so changing the declared size alone is
            // enough to make the entry contradict itself.
            zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_STORE, 0);
        }
        ASSERT_EQ(zip_close(zip), 0);
    }
    // Declare 10 bytes for the stored database in both headers; its data stays 100000 bytes.
    std::string bytes = ReadBytes(archive);
    // Walks through all headers with this signature and changes only those that carry the
    // database's name, which is 21 characters long. The users.ini entry stays correct.
    const auto declare = [&](const std::string& signature, size_t sizeOffset, size_t nameOffset) {
        for (size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
            if (bytes.compare(at + nameOffset, 21, "databases/{A}.sqlite3") != 0) continue;
            const uint32_t ten = 10;
            std::memcpy(&bytes[at + sizeOffset], &ten, 4);
        }
    };
    // In the local header the uncompressed size is at byte 22 and the name starts at 30; in the
    // central directory they are at 24 and 46. The compressed size before it keeps its 100000.
    declare(std::string("PK\x03\x04", 4), 22, 30);
    declare(std::string("PK\x01\x02", 4), 24, 46);
    WriteBytes(archive, bytes);
    EXPECT_THROW(ExtractBackupArchive(archive, Config(), Data()), Exception);
    ExpectLiveFilesUnchanged();
}

// The whole restore is bounded: an archive declaring more than the bound writes nothing.
TEST_F(BackupRestoreSafety, ArchiveBeyondTheBoundWritesNothing) {
    const std::string archive = Root.File("large.kivzip");
    // The zeros shrink to very little, so the archive file itself is far below the bound. What
    // counts is the unpacked size, 1 MiB against the 512 KiB allowed.
    WriteArchive(archive, {{"users.ini", "[User0]\nName=restored\n"},
                           {"databases/{A}.sqlite3", std::string(1024 * 1024, '\0')}});
    EXPECT_THROW(ExtractBackupArchive(archive, Config(), Data(), 512 * 1024), Exception);
    ExpectLiveFilesUnchanged();
    // Within the bound, every entry replaces its file.
    EXPECT_EQ(ExtractBackupArchive(archive, Config(), Data(), 2 * 1024 * 1024).size(), 2u);
    EXPECT_EQ(Root.ReadFile("etc/varnoscopia/users.ini"), "[User0]\nName=restored\n");
}

// A name that is a file and the folder of another passes no check and writes nothing.
TEST_F(BackupRestoreSafety, ANameThatIsAlsoAFolderRefusesTheArchive) {
    // The clash appears with the file first, with the folder first, and with a name the program
    // itself uses. In each archive users.ini is a good entry ahead of it and must not be written
    // either.
    const std::vector<std::vector<std::pair<std::string, std::string>>> archives = {
        {{"users.ini", "[User0]\nName=restored\n"}, {"x", "file"}, {"x/y.ini", "[Y]\n"}},
        {{"users.ini", "[User0]\nName=restored\n"}, {"x/y/z.ini", "[Z]\n"}, {"x/y", "file"}},
        {{"users.ini", "[User0]\nName=restored\n"}, {"users.ini/x", "x"}},
    };
    for (const auto& entries : archives) {
        const std::string archive = Root.File("both.kivzip");
        WriteArchive(archive, entries);
        // The check alone, without a restore, must come to the same refusal.
        EXPECT_THROW(CheckBackupArchive(archive, Config(), Data()), Exception) << entries[1].first;
        EXPECT_THROW(ExtractBackupArchive(archive, Config(), Data()), Exception) << entries[1].first;
        ExpectLiveFilesUnchanged();
        // Neither the file x nor a folder x may have been made before the clash was noticed.
        EXPECT_FALSE(std::filesystem::exists(Config() + "/x"));
    }
}

namespace {
// Fails the rename number GFailAt (counting from 1) and, when GFailAfter, every later one.
int GRenames = 0;
// Set by TRenameHook together with the counter, so only one hook may be alive at a time.
int GFailAt = 0;
bool GFailAfter = false;
int FailingRename(const char* from, const char* to) {
    ++GRenames;
    if (GRenames == GFailAt || (GFailAfter && GRenames > GFailAt)) {
        // Behaves like a rename that the system refused: it sets errno, returns -1 and leaves both
        // names untouched.
        errno = EIO;
        return -1;
    }
    return ::rename(from, to);
}
// Installs the failing rename for one scope. The destructor puts the real one back on every way
// out, also after a failed assertion, so later tests are not affected.
struct TRenameHook {
    TRenameHook(int failAt, bool failAfter) {
        GRenames = 0;
        GFailAt = failAt;
        GFailAfter = failAfter;
        GRestoreRename = FailingRename;
    }
    ~TRenameHook() { GRestoreRename = ::rename; }
};
}  // namespace

// Whichever rename fails, every old file is back and no new or set-aside file is left.
TEST_F(BackupRestoreSafety, AFailedRenamePutsEveryOldFileBack) {
    const std::string archive = Root.File("a.kivzip");
    WriteArchive(archive, {{"users.ini", "[User0]\nName=restored\n"},
                           {"databases/{A}.sqlite3", "restored database"},
                           {"devices/{A}.ini", "[Device]\n"}});
    // Two renames per replaced file, one for the new one.
    for (int failAt = 1; failAt <= 5; ++failAt) {
        // A new hook in each pass starts the count again. Two replaced files need 2 * 2 renames
        // and the new device file one, so the loop covers all five.
        TRenameHook hook(failAt, false);
        try {
            ExtractBackupArchive(archive, Config(), Data());
            ADD_FAILURE() << failAt;
        } catch (const EBackupRestoreIncomplete& e) {
            // This exception says that old files could not be put back. With a single failing
            // rename the way back must work, so here it is a failure of the test.
            ADD_FAILURE() << failAt << ": " << e.what();
        } catch (const Exception&) {
        }
        // Also makes sure that the next pass starts from the same live files.
        ExpectLiveFilesUnchanged();
    }
    {
        // A complete restore makes only five renames, so the sixth is not reached and the restore
        // succeeds. If it needed more, this would fail and show that the loop is too short.
        TRenameHook hook(6, false);
        EXPECT_EQ(ExtractBackupArchive(archive, Config(), Data()).size(), 3u);
    }
    EXPECT_EQ(Root.ReadFile("etc/varnoscopia/users.ini"), "[User0]\nName=restored\n");
    EXPECT_EQ(Root.ReadFile("lib/varnoscopia/databases/{A}.sqlite3"), "restored database");
    // Exactly users.ini and the devices folder remain, so no set-aside copy of the old file is
    // left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Config()), std::filesystem::directory_iterator()), 2);
}

// When the old files cannot be put back either, the failure names them.
TEST_F(BackupRestoreSafety, AFailureThatCannotPutFilesBackNamesThem) {
    const std::string archive = Root.File("a.kivzip");
    WriteArchive(archive, {{"users.ini", "[User0]\nName=restored\n"}, {"databases/{A}.sqlite3", "restored database"}});
    // users.ini is replaced (renames 1 and 2), the database set aside (3); its new file fails (4), and
    // so do the renames that would put the old ones back.
    TRenameHook hook(4, true);
    try {
        ExtractBackupArchive(archive, Config(), Data());
        ADD_FAILURE() << "accepted";
    } catch (const EBackupRestoreIncomplete& e) {
        // The database comes before users.ini, the reverse of the order in which they were
        // replaced. The full paths tell the user which files to look after.
        EXPECT_EQ(e.Lost, (std::vector<std::string>{Data() + "/databases/{A}.sqlite3", Config() + "/users.ini"}));
    }
}

// The new files sit beside the old ones: what they need must be free, with a margin.
TEST_F(BackupRestoreSafety, AnArchiveLargerThanTheFreeSpaceWritesNothing) {
    const std::string archive = Root.File("a.kivzip");
    WriteArchive(archive, {{"users.ini", "[User0]\nName=restored\n"}, {"databases/{A}.sqlite3", "restored database"}});
    // The margin is global, so its value is kept in order to be put back below.
    const uint64_t margin = GRestoreFreeSpaceMargin;
    // No disk has 2^62 bytes free, so the restore is refused without filling one. The value still
    // leaves room in 64 bits for the archive's own size to be added.
    GRestoreFreeSpaceMargin = uint64_t(1) << 62;
    try {
        ExtractBackupArchive(archive, Config(), Data());
        ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
        // Looks for the reason in the message, so that a failure of another kind does not pass for
        // this one.
        EXPECT_NE(std::string(e.what()).find("bytes are free"), std::string::npos) << e.what();
    }
    // Put back before the last restore, which must succeed with the same archive, and before other
    // tests run.
    GRestoreFreeSpaceMargin = margin;
    ExpectLiveFilesUnchanged();
    EXPECT_EQ(ExtractBackupArchive(archive, Config(), Data()).size(), 2u);
}

}  // namespace
}  // namespace varno::test
