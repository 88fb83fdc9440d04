/*
 * Makes backup archives of the settings files and databases, and checks and restores them. The
 * backup thread collects the ini files, copies the databases under their locks, adds backup.info
 * and writes the archive assembled in memory to disk in one go. Entry names are paths relative to
 * the config folder; BackupEntryTarget turns them back into places on disk and refuses what would
 * lead elsewhere. A restore checks the whole archive first, unpacks beside the targets and then
 * swaps the files, undoing the swaps when one fails.
 */
#include "acquisition/BackupUnit.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "model/JournalWritersUnit.h"
#include "storage/JournalUnit.h"
#include "storage/SQLiteUnit.h"
#include "core/DateTimeUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/IniFilesUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "core/UtilsUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/UsersUnit.h"
#include "core/UserInteractionUnit.h"

namespace varno {

namespace fs = std::filesystem;

void RegisterBackupStrings() {
    // Runs for each backup thread constructed, yet the strings are added just once, even when two
    // threads get here together.
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSBackupThreadUserCancelled, "The backup process was interrupted by the user!"},
            {&_RSBackupProgressGetFiles, "Determining files to backup"},
            {&_RSBackupProgressJournal, "Backuping event journal"},
            {&_RSBackupProgressGenerateBackupInfo, "Generating backup info"},
            {&_RSBackupProgressSaveToFile, "Saving backup to disk"},
            {&_RSBackupInvalidEntryName, "Invalid file name in the backup archive: \"%s\"!"},
            {&_RSBackupArchiveError, "Backup archive \"%s\" error: %s"},
        });
    });
}

namespace {

constexpr const char* CBackupInfoSection = "BackupInfo";
constexpr const char* CBackupInfoEntry = "backup.info";
// backup.info is a few hundred bytes; anything far larger is not one.
constexpr zip_uint64_t CMaxBackupInfoSize = 64 * 1024;

[[noreturn]] void RaiseZipError(const std::string& archive, const std::string& reason) {
    throw Exception(Format(_RSBackupArchiveError(), archive, reason));
}

std::string ZipErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The text belongs to the error object, so it is copied before zip_error_fini releases it.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// An archive assembled in memory. Entry data must stay alive until Close, when libzip reads and
// compresses it.
class TZipMemoryWriter {
public:
    TZipMemoryWriter() {
        zip_error_t error;
        zip_error_init(&error);
        // An empty buffer that grows as libzip writes the archive; no file is touched until the
        // finished bytes are handed out by Close.
        FBuffer = zip_source_buffer_create(nullptr, 0, 0, &error);
        if (!FBuffer) {
            const std::string text = zip_error_strerror(&error);
            zip_error_fini(&error);
            throw Exception(text);
        }
        // The buffer must outlive zip_close, which is when the archive is written into it.
        zip_source_keep(FBuffer);
        // On success the archive takes over one reference to the buffer. The extra one from
        // zip_source_keep stays with this object and is released in the destructor.
        FZip = zip_open_from_source(FBuffer, ZIP_TRUNCATE, &error);
        if (!FZip) {
            const std::string text = zip_error_strerror(&error);
            zip_error_fini(&error);
            zip_source_free(FBuffer);
            throw Exception(text);
        }
        zip_error_fini(&error);
    }
    ~TZipMemoryWriter() {
        // The order matters: the main archive may hold sources that read from the parts, and the
        // parts read from FData, which as a member is destroyed after this body. After a
        // successful Close the handle is null and there is nothing to discard.
        if (FZip) zip_discard(FZip);
        for (zip_t* part : FParts) zip_discard(part);
        zip_source_free(FBuffer);
    }
    TZipMemoryWriter(const TZipMemoryWriter&) = delete;
    TZipMemoryWriter& operator=(const TZipMemoryWriter&) = delete;

    void AddData(const std::string& name, std::string data) {
        // libzip keeps a bare pointer to these bytes. A deque leaves its elements in place when it
        // grows at the end; a vector would move them, and the inline bytes of short strings with
        // them.
        FData.push_back(std::move(data));
        const std::string& held = FData.back();
        // The last argument, 0, leaves the bytes owned by FData, so libzip does not free them.
        zip_source_t* source = zip_source_buffer(FZip, held.data(), held.size(), 0);
        if (!source) Fail();
        Add(name, source);
    }
    // The file is read at Close.
    void AddFile(const std::string& name, const std::string& path) {
        // Start 0 and length -1 take the whole file.
        zip_source_t* source = zip_source_file(FZip, path.c_str(), 0, -1);
        if (!source) Fail();
        Add(name, source);
    }
    // Compresses the file now, so that the caller may delete it at once: a file source is read
    // only at Close. The file goes into an archive of its own in memory, whose compressed entry
    // is copied as it is at Close.
    void AddFileNow(const std::string& name, const std::string& path) {
        {
            // Closing this inner writer forces the read and the compression to happen here. What
            // remains is a complete small archive held as bytes in FData.
            TZipMemoryWriter single;
            single.AddFile("entry", path);
            FData.push_back(single.Close());
        }
        const std::string& held = FData.back();
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* buffer = zip_source_buffer_create(held.data(), held.size(), 0, &error);
        // Opened over the bytes in FData, which therefore must live as long as the part does.
        zip_t* part = buffer ? zip_open_from_source(buffer, ZIP_RDONLY, &error) : nullptr;
        if (!part) {
            const std::string text = zip_error_strerror(&error);
            zip_error_fini(&error);
            if (buffer) zip_source_free(buffer);
            throw Exception(text);
        }
        zip_error_fini(&error);
        // From here the destructor discards the part, also when one of the following calls throws.
        FParts.push_back(part);
        // Takes entry 0, the single one of the part, in its compressed form, so Close neither
        // unpacks nor packs it a second time.
        zip_source_t* entry = zip_source_zip(FZip, part, 0, ZIP_FL_COMPRESSED, 0, 0);
        if (!entry) Fail();
        Add(name, entry);
    }
    // Writes the archive and returns its bytes.
    std::string Close() {
        // A successful zip_close frees the handle, so it is nulled to keep the destructor from
        // discarding it again. After a failure the handle is still valid: Fail reads its message
        // and the destructor discards it.
        if (zip_close(FZip) != 0) Fail();
        FZip = nullptr;
        zip_stat_t stat;
        zip_stat_init(&stat);
        // The size is needed to allocate the result in one piece; without it the bytes cannot be
        // fetched.
        if (zip_source_stat(FBuffer, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) FailSource();
        if (zip_source_open(FBuffer) != 0) FailSource();
        std::string bytes(size_t(stat.size), '\0');
        const zip_int64_t read = zip_source_read(FBuffer, bytes.data(), stat.size);
        zip_source_close(FBuffer);
        // A short read would hand out a truncated archive, so it counts as a failure.
        if (read < 0 || zip_uint64_t(read) != stat.size) FailSource();
        return bytes;
    }

private:
    void Add(const std::string& name, zip_source_t* source) {
        // The archive owns the source once this succeeds; after a failure it still belongs to the
        // caller and must be freed here. An entry of the same name is replaced.
        const zip_int64_t index = zip_file_add(FZip, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(source);
            Fail();
        }
        if (zip_set_file_compression(FZip, zip_uint64_t(index), ZIP_CM_DEFLATE, 0) != 0) Fail();
    }
    // Needs an open archive handle. Once Close has nulled it, errors are read from the buffer
    // through FailSource instead.
    [[noreturn]] void Fail() { throw Exception(zip_strerror(FZip)); }
    [[noreturn]] void FailSource() { throw Exception(zip_error_strerror(zip_source_error(FBuffer))); }

    zip_source_t* FBuffer = nullptr;
    zip_t* FZip = nullptr;
    std::deque<std::string> FData;
    // Archives of one entry each (AddFileNow), read at Close; their bytes are in FData.
    std::vector<zip_t*> FParts;
};

// An archive opened for reading.
class TZipReader {
public:
    explicit TZipReader(const std::string& file) : FFile(file) {
        int code = 0;
        FZip = zip_open(file.c_str(), ZIP_RDONLY, &code);
        if (!FZip) RaiseZipError(file, ZipErrorText(code));
    }
    ~TZipReader() {
        // Discarding closes the archive without writing anything back to the file.
        if (FZip) zip_discard(FZip);
    }
    TZipReader(const TZipReader&) = delete;
    TZipReader& operator=(const TZipReader&) = delete;

    zip_t* Handle() const { return FZip; }
    [[noreturn]] void Fail() const { RaiseZipError(FFile, zip_strerror(FZip)); }

private:
    std::string FFile;
    zip_t* FZip = nullptr;
};

constexpr const char* CTemporaryFolderPrefix = "kivbackup-";

// A folder "kivbackup-<pid>-XXXXXX" left by a backup of a program that no longer runs (killed
// midway), owned by this account. Folders of running programs may be in use and stay.
bool StaleTemporaryFolder(const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    const std::string prefix = CTemporaryFolderPrefix;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    const size_t dash = name.find('-', prefix.size());
    // The process number takes 1 to 9 digits and the dash is followed by six characters. For
    // "kivbackup-1234-AbC123" the prefix is 10 long, the second dash is at 14 and the size is 21,
    // so 21 - 14 = 7 fits.
    if (dash == std::string::npos || dash == prefix.size() || dash - prefix.size() > 9 || name.size() - dash != 7)
        return false;
    const std::string digits = name.substr(prefix.size(), dash - prefix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    // Nine digits give at most 999999999, which fits both long and a 32-bit pid_t.
    const pid_t pid = pid_t(std::stol(digits));
    if (pid <= 0 || pid == ::getpid()) return false;
    // Signal 0 sends nothing and just tests for the process. Success means it runs, and an error
    // other than ESRCH, such as EPERM for a process of another account, does not prove it gone; in
    // both cases the folder stays.
    if (::kill(pid, 0) == 0 || errno != ESRCH) return false;
    struct stat st {};
    // lstat looks at the entry itself, so a link to a folder is not taken for one.
    return ::lstat(entry.path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// A private folder for the database copies, removed with its content. Its name carries the
// process number, so that the next backup can tell a folder left by a killed program.
class TTemporaryFolder {
public:
    explicit TTemporaryFolder(const std::string& parent) {
        std::error_code ec;
        for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
            if (!StaleTemporaryFolder(*it)) continue;
            // A leftover that cannot be removed must not stop the new backup, so the error is
            // dropped.
            std::error_code removeError;
            fs::remove_all(it->path(), removeError);
        }
        // mkdtemp replaces the six X characters in place, which is why it gets the string's own
        // buffer, and creates the folder with access for its owner alone.
        std::string pattern = JoinPath(parent, Format("%s%d-XXXXXX", CTemporaryFolderPrefix, int(::getpid())));
        if (!::mkdtemp(pattern.data())) throw EFileError(pattern, std::strerror(errno));
        FPath = pattern;
    }
    ~TTemporaryFolder() {
        // The overload with an error code is used because a destructor must not throw while
        // another exception is on its way.
        std::error_code ec;
        fs::remove_all(FPath, ec);
    }
    TTemporaryFolder(const TTemporaryFolder&) = delete;
    TTemporaryFolder& operator=(const TTemporaryFolder&) = delete;
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw EFileError("Cannot read file \"" + path + "\": " + std::strerror(errno), path, std::strerror(errno));
    std::ostringstream buffer;
    // For an empty file this sets the fail bit of buffer, not the bad bit of in, so the result is
    // an empty string and no error.
    buffer << in.rdbuf();
    if (in.bad()) throw EFileError("Cannot read file \"" + path + "\"", path, "read error");
    return buffer.str();
}

// Writes beside the target and renames, so that a failed write leaves no partial archive.
void WriteWholeFile(const std::string& path, const std::string& bytes) {
    // In the same folder as the target, so that the rename stays within one file system and
    // replaces the target in a single step.
    const std::string temporary = path + ".part";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0) throw EFileError(path, std::strerror(errno));
    size_t written = 0;
    // write may take fewer bytes than offered, so the loop goes on from where it stopped.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is kept first, as close and unlink may overwrite it.
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throw EFileError(path, std::strerror(error));
        }
        written += size_t(n);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an incomplete file.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw EFileError(path, std::strerror(error));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw EFileError(path, std::strerror(error));
    }
}

bool EndsWithIni(const std::string& name) {
    // The length test comes first, since the subtraction would wrap for a name shorter than four
    // characters.
    return name.size() >= 4 && SameText(name.substr(name.size() - 4), ".ini");
}

std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/') {
            // Empty parts are dropped, so "/a//b/" gives "a" and "b". The clear that follows puts
            // the moved-from string back into a known state.
            if (!part.empty()) parts.push_back(std::move(part));
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(std::move(part));
    return parts;
}

// One file or folder name that stays where it is put.
bool SafeComponent(const std::string& part) {
    // The length 3 is given explicitly because the set of forbidden characters contains a zero
    // byte, at which a plain literal would end.
    return !part.empty() && part != "." && part != ".." && part.size() <= 255 &&
           part.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Folder-free name of a database file: one safe component.
bool SafeFileName(const std::string& name) { return SafeComponent(name); }

}  // namespace

// --- Names -----------------------------------------------------------------------------------

std::string ExtractRelativePath(const std::string& base, const std::string& target) {
    const auto baseParts = SplitPath(base);
    const auto targetParts = SplitPath(target);
    size_t common = 0;
    // The last part of the target is never counted as common, so the file name is always in the
    // result. With base "/a/b/c" and target "/a/d/x.ini" one part is shared, two are left in the
    // base, and the result is "../../d/x.ini".
    while (common < baseParts.size() && common + 1 < targetParts.size() &&
           baseParts[common] == targetParts[common])
        ++common;
    std::string result;
    for (size_t i = common; i < baseParts.size(); ++i) result += "../";
    for (size_t i = common; i < targetParts.size(); ++i) {
        result += targetParts[i];
        if (i + 1 < targetParts.size()) result += '/';
    }
    return result;
}

std::string BackupEntryTarget(const std::string& entryName, const std::string& configFolder,
                              const std::string& dataFolder) {
    // The two forms a database entry may have. They are compared as fixed text and not resolved,
    // so this is the one accepted form that contains "..". An empty result means that the name is
    // refused.
    static const std::string CStandardDatabases = "../../../var/lib/varnoscopia/databases/";
    static const std::string CPortableDatabases = "databases/";
    if (entryName.empty() || entryName.size() > 4096) return {};
    if (entryName.find('\0') != std::string::npos || entryName.find('\\') != std::string::npos) return {};
    for (const auto* prefix : {&CStandardDatabases, &CPortableDatabases}) {
        if (entryName.compare(0, prefix->size(), *prefix) == 0) {
            // What follows the prefix must be a single file name: "databases/x.sqlite3" goes to
            // the databases folder under dataFolder, while "databases/sub/x.sqlite3" is refused
            // for its slash.
            const std::string name = entryName.substr(prefix->size());
            if (!SafeFileName(name)) return {};
            return JoinPath(JoinPath(dataFolder, "databases"), name);
        }
    }
    if (entryName.front() == '/' || entryName.back() == '/') return {};
    // Every part must be a plain name: no "..", no ".", no empty part from "//".
    size_t start = 0;
    // For "views/a.ini", 11 characters long, the parts are 0 to 5 and 6 to 11; start then becomes
    // 12 and the loop ends. When no slash is left, find gives npos and min turns it into the
    // length.
    while (start <= entryName.size()) {
        const size_t end = std::min(entryName.find('/', start), entryName.size());
        if (!SafeComponent(entryName.substr(start, end - start))) return {};
        start = end + 1;
    }
    return JoinPath(configFolder, entryName);
}

// --- backup.info -----------------------------------------------------------------------------

std::string OSVersionString() {
    std::string name;
    std::ifstream release("/etc/os-release");
    for (std::string line; std::getline(release, line);) {
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            // "PRETTY_NAME=" is 12 characters long; the next line strips the quotes around the
            // value if it has them.
            name = line.substr(12);
            if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'')) name = name.substr(1, name.size() - 2);
            break;
        }
    }
    utsname uts{};
    if (::uname(&uts) != 0) return name.empty() ? "Linux" : name;
    if (name.empty()) name = uts.sysname;
    // The pointer size tells the width of this program, which may differ from that of the kernel.
    return Format("%s (Version %s, %s)", name, uts.release, sizeof(void*) == 8 ? "64-bit Edition" : "32-bit Edition");
}

std::string TBackupThread::BackupInfoText(int64_t now) {
    TMemIniFile ini;
    // Timestamp, OSVersionString and Platform are the keys ExtractBackupInfo demands; an archive
    // without one of them would not be recognised as a backup. The time is in seconds.
    ini.WriteInt64(CBackupInfoSection, "Timestamp", now);
    ini.WriteString(CBackupInfoSection, "OSVersionString", OSVersionString());
    ini.WriteInteger(CBackupInfoSection, "Platform", static_cast<int32_t>(TPlatform::Linux));
    ini.WriteInteger(CBackupInfoSection, "MajorVersion", GMajorVersion);
    ini.WriteInteger(CBackupInfoSection, "MinorVersion", GMinorVersion);
    ini.WriteInteger(CBackupInfoSection, "MicroVersion", GMicroVersion);
    ini.WriteString(CBackupInfoSection, "LiteralVersion", GLiteralVersion);
    return ini.GetText();
}

bool TBackupThread::ExtractBackupInfo(const TCustomIniFile& ini, TBackupInfo& info) {
    // Reset first, so that a false result leaves no values of an earlier archive in info.
    info = TBackupInfo{};
    if (!ini.ValuesExists(CBackupInfoSection, {"Timestamp", "OSVersionString", "Platform"})) return false;
    info.Timestamp = ini.ReadInt64(CBackupInfoSection, "Timestamp", 0);
    info.OSVersionString = ini.ReadString(CBackupInfoSection, "OSVersionString", "");
    const int32_t platform = ini.ReadInteger(CBackupInfoSection, "Platform", 0);
    // An ordinal outside the enumeration is no platform this program knows.
    info.Platform = platform >= 0 && platform <= static_cast<int32_t>(TPlatform::Linux) ? static_cast<TPlatform>(platform)
                                                                                       : TPlatform::Windows;
    // -1 stands for a version part the file does not give, which keeps it apart from a real 0.
    info.MajorVersion = ini.ReadInteger(CBackupInfoSection, "MajorVersion", -1);
    info.MinorVersion = ini.ReadInteger(CBackupInfoSection, "MinorVersion", -1);
    info.MicroVersion = ini.ReadInteger(CBackupInfoSection, "MicroVersion", -1);
    info.LiteralVersion = ini.ReadString(CBackupInfoSection, "LiteralVersion", "");
    return true;
}

// Returns false for a readable archive that carries no usable backup.info, and throws when the
// archive itself cannot be opened or read.
bool TBackupThread::ExtractBackupInfo(const std::string& archiveFile, TBackupInfo& info) {
    info = TBackupInfo{};
    TZipReader archive(archiveFile);
    const zip_int64_t index = zip_name_locate(archive.Handle(), CBackupInfoEntry, 0);
    if (index < 0) return false;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.Handle(), zip_uint64_t(index), 0, &stat) != 0) archive.Fail();
    // The declared size decides how much memory is allocated below, so it is limited before the
    // entry is opened.
    if (!(stat.valid & ZIP_STAT_SIZE) || stat.size > CMaxBackupInfoSize) return false;
    zip_file_t* file = zip_fopen_index(archive.Handle(), zip_uint64_t(index), 0);
    if (!file) archive.Fail();
    std::string bytes(size_t(stat.size), '\0');
    // An empty entry skips the read; its empty text then fails the test for the required keys.
    const zip_int64_t read = bytes.empty() ? 0 : zip_fread(file, bytes.data(), stat.size);
    zip_fclose(file);
    if (read < 0 || zip_uint64_t(read) != stat.size) archive.Fail();
    const auto ini = TCustomIniFile::LoadFromMemoryStream(bytes);
    return ExtractBackupInfo(*ini, info);
}

// --- Restore ---------------------------------------------------------------------------------

namespace {

// Every entry of the archive checked before anything is written: a name that leaves the two
// folders, a name met twice, or an entry that is neither a file nor a folder (a link, a device)
// refuses the whole archive. The file entries with their targets and indexes.
std::vector<TRestoredBackupEntry> ListBackupEntries(const TZipReader& archive, const std::string& configFolder,
                                                   const std::string& dataFolder,
                                                   std::vector<zip_uint64_t>& indexes) {
    // Works on names and attributes alone and reads no entry data, so it can refuse an archive
    // before the disk is touched.
    const zip_int64_t count = zip_get_num_entries(archive.Handle(), 0);
    if (count < 0) archive.Fail();
    std::vector<TRestoredBackupEntry> entries;
    std::set<std::string> names;
    std::set<std::string> targets;
    for (zip_uint64_t i = 0; i < zip_uint64_t(count); ++i) {
        const char* raw = zip_get_name(archive.Handle(), i, ZIP_FL_ENC_GUESS);
        if (!raw) archive.Fail();
        const std::string name = raw;
        if (!names.insert(name).second) throw Exception(Format(_RSBackupInvalidEntryName(), name));
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive.Handle(), i, 0, &system, &attributes) != 0) archive.Fail();
        const bool folder = !name.empty() && name.back() == '/';
        if (system == ZIP_OPSYS_UNIX) {
            // The upper 16 bits hold the Unix mode. Attributes 0xA1FF0000 give 0xA1FF, whose type
            // bits 0xA000 mean a symbolic link, so the entry is refused. A type of 0 states
            // nothing, and the trailing slash of the name decides alone.
            const mode_t type = mode_t(attributes >> 16) & S_IFMT;
            if (type != 0 && type != (folder ? S_IFDIR : S_IFREG))
                throw Exception(Format(_RSBackupInvalidEntryName(), name));
        }
        // Folder entries carry no data; the folders of the files are made as needed.
        if (folder) {
            // The slash is cut off because BackupEntryTarget refuses names that end in one.
            if (BackupEntryTarget(name.substr(0, name.size() - 1), configFolder, dataFolder).empty())
                throw Exception(Format(_RSBackupInvalidEntryName(), name));
            continue;
        }
        std::string target = BackupEntryTarget(name, configFolder, dataFolder);
        // Different names can share a target: the same database file under the long prefix and
        // under "databases/" ends in one place, and the second would overwrite the first.
        if (target.empty() || !targets.insert(target).second)
            throw Exception(Format(_RSBackupInvalidEntryName(), name));
        entries.push_back({name, std::move(target)});
        // Folder entries are skipped, so the position in entries can differ from the index in the
        // archive. Both lists grow together and must stay parallel.
        indexes.push_back(i);
    }
    // A name that is a file and also the folder of another ("x" and "x/y.ini") cannot be both.
    for (const auto& entry : entries)
        for (size_t slash = entry.Target.find('/', 1); slash != std::string::npos;
             slash = entry.Target.find('/', slash + 1))
            if (targets.count(entry.Target.substr(0, slash)))
                throw Exception(Format(_RSBackupInvalidEntryName(), entry.EntryName));
    return entries;
}

// The free bytes of the file system that would hold Path: that of its nearest existing folder.
bool FreeBytesFor(const std::string& path, uint64_t& free, uint64_t& device) {
    std::string folder = ExtractFilePath(path);
    for (;;) {
        struct stat st {};
        struct statvfs fs {};
        if (::stat(folder.c_str(), &st) == 0 && ::statvfs(folder.c_str(), &fs) == 0) {
            // f_bavail counts the blocks open to ordinary accounts, without those reserved for
            // root.
            free = uint64_t(fs.f_bavail) * fs.f_frsize;
            device = uint64_t(st.st_dev);
            return true;
        }
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        const size_t slash = folder.rfind('/');
        // The root folder is the last one tried; if that fails as well, there is no answer.
        if (slash == std::string::npos || folder.size() <= 1) return false;
        // Climbs one level and keeps the slash: "/a/b/c/" becomes "/a/b/".
        folder = folder.substr(0, slash + 1);
    }
}

}  // namespace

// Makes the same name checks as a restore, without writing. It returns quietly if the archive
// passes and throws otherwise; sizes, free space and entry data are not looked at.
void CheckBackupArchive(const std::string& archiveFile, const std::string& configFolder,
                        const std::string& dataFolder) {
    TZipReader archive(archiveFile);
    std::vector<zip_uint64_t> indexes;
    ListBackupEntries(archive, configFolder, dataFolder, indexes);
}

// Runs in stages, each of which must succeed before the next: check names, add up sizes, compare
// free space, look at existing targets, unpack to temporary files, swap them in, remove the old
// files. No target is changed before the swap.
std::vector<TRestoredBackupEntry> ExtractBackupArchive(const std::string& archiveFile, const std::string& configFolder,
                                                       const std::string& dataFolder, uint64_t maxBytes) {
    TZipReader archive(archiveFile);
    std::vector<zip_uint64_t> indexes;
    std::vector<TRestoredBackupEntry> entries = ListBackupEntries(archive, configFolder, dataFolder, indexes);
    // Declared sizes first: what the whole restore would write is known before anything is.
    std::vector<zip_uint64_t> sizes;
    uint64_t total = 0;
    for (const zip_uint64_t index : indexes) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.Handle(), index, 0, &stat) != 0) archive.Fail();
        if (!(stat.valid & ZIP_STAT_SIZE)) RaiseZipError(archiveFile, "entry without a size");
        sizes.push_back(stat.size);
        total += stat.size;
        // The second test catches a sum that wrapped around 64 bits, as it is then smaller than
        // the size just added.
        if (total > maxBytes || total < stat.size)
            RaiseZipError(archiveFile, Format("the entries exceed %d bytes", int64_t(maxBytes)));
    }
    // The new files sit beside the old ones until the end: each file system keeps a margin free
    // after taking what goes to it.
    std::map<uint64_t, std::pair<uint64_t, uint64_t>> needs;  // device: needed, free
    for (size_t k = 0; k < entries.size(); ++k) {
        uint64_t free = 0;
        uint64_t device = 0;
        if (!FreeBytesFor(entries[k].Target, free, device)) continue;
        // try_emplace keeps the first reading of free space for a device, and later entries just
        // add to the need. Two files of 30 and 50 bytes on one device are thus weighed as 80
        // against a single figure.
        auto& need = needs.try_emplace(device, 0, free).first->second;
        need.first += sizes[k];
    }
    for (const auto& [device, need] : needs)
        if (need.first + GRestoreFreeSpaceMargin > need.second)
            RaiseZipError(archiveFile, Format("the entries need %d bytes, %d bytes are free", int64_t(need.first),
                                              int64_t(need.second)));
    // A link or folder planted at a target is refused, never replaced or written through.
    for (const auto& entry : entries) {
        struct stat st {};
        if (::lstat(entry.Target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            throw EFileError(entry.Target, "not a regular file");
    }

    // Each entry goes to a new file beside its target, checked against its declared size and
    // CRC; the targets are replaced only once every entry has been written whole.
    std::vector<std::string> written;
    auto removeWritten = [&written] {
        for (const auto& file : written) ::unlink(file.c_str());
    };
    std::vector<char> buffer(65536);
    try {
        for (size_t k = 0; k < entries.size(); ++k) {
            const std::string& target = entries[k].Target;
            if (!ForceDirectories(ExtractFilePath(target))) throw EFileError(target, "cannot create its folder");
            // Placed in the target's folder so that the later swap is a plain rename within one
            // file system. mkostemp fills in the six X characters and fails if the name is taken,
            // so an existing file is not opened.
            std::string temporary = ExtractFilePath(target) + "." + ExtractFileName(target) + ".restore-XXXXXX";
            const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
            if (fd < 0) throw EFileError(target, std::strerror(errno));
            // Noted as soon as it exists, so that a failure further on removes it too. The
            // position matches that in entries, which the swap below relies on.
            written.push_back(temporary);
            ::fchmod(fd, 0660);
            zip_file_t* file = zip_fopen_index(archive.Handle(), indexes[k], 0);
            if (!file) {
                ::close(fd);
                archive.Fail();
            }
            std::string reason;
            zip_uint64_t done = 0;
            for (;;) {
                // One byte more than is left shows an entry longer than it declared.
                const zip_uint64_t want = std::min<zip_uint64_t>(buffer.size(), sizes[k] - done + 1);
                const zip_int64_t n = zip_fread(file, buffer.data(), want);
                if (n < 0) {
                    reason = zip_file_strerror(file);
                    break;
                }
                // Reading on to this point is also what makes libzip compare the CRC, since it
                // does so at the end of the data.
                if (n == 0) break;
                if (done + zip_uint64_t(n) > sizes[k]) {
                    reason = "the entry is larger than it declares";
                    break;
                }
                // A write may be partial, so put advances by what was taken. An interrupted call
                // is repeated, and another failure sets reason, which ends both loops.
                for (zip_int64_t put = 0; put < n && reason.empty();) {
                    const ssize_t w = ::write(fd, buffer.data() + put, size_t(n - put));
                    if (w < 0 && errno == EINTR) continue;
                    if (w <= 0) reason = std::strerror(errno);
                    else put += w;
                }
                if (!reason.empty()) break;
                done += zip_uint64_t(n);
            }
            zip_fclose(file);
            if (reason.empty() && done != sizes[k]) reason = "the entry is shorter than it declares";
            if (reason.empty() && ::fsync(fd) != 0) reason = std::strerror(errno);
            // close stands first in the condition so that it runs even when there is already a
            // reason; the earlier reason is the one kept.
            if (::close(fd) != 0 && reason.empty()) reason = std::strerror(errno);
            if (!reason.empty()) throw EFileError(target, reason);
        }
    } catch (...) {
        removeWritten();
        throw;
    }
    // The old files step aside under names of their own until every new file is in place; a
    // failure puts them back, so that the restore happens whole or not at all.
    struct TReplaced {
        std::string Target;
        // Empty when there was no old file.
        std::string Old;
    };
    std::vector<TReplaced> replaced;
    // Undoes the swaps from the last to the first and goes on past failures, so that as many files
    // as possible return. The result lists the targets that could not be brought back.
    const auto putBack = [&] {
        std::vector<std::string> lost;
        for (size_t r = replaced.size(); r-- > 0;) {
            const TReplaced& item = replaced[r];
            // Without an old file the new one is removed. ENOENT is fine there, because the target
            // is noted before its new file arrives and may not exist yet.
            const bool ok = item.Old.empty() ? ::unlink(item.Target.c_str()) == 0 || errno == ENOENT
                                             : GRestoreRename(item.Old.c_str(), item.Target.c_str()) == 0;
            if (!ok) lost.push_back(item.Target);
        }
        return lost;
    };
    for (size_t k = 0; k < entries.size(); ++k) {
        const std::string& target = entries[k].Target;
        std::string old;
        int error = 0;
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0) {
            old = ExtractFilePath(target) + "." + ExtractFileName(target) + ".restore-old-XXXXXX";
            // Creates an empty file to reserve a unique name; the rename below then replaces it
            // with the old file.
            const int fd = ::mkostemp(old.data(), O_CLOEXEC);
            if (fd < 0) error = errno;
            else ::close(fd);
            if (!error && GRestoreRename(target.c_str(), old.c_str()) != 0) {
                error = errno;
                ::unlink(old.c_str());
            }
        }
        if (!error) {
            // Noted before the new file moves in, so that a failure of that rename also brings the
            // old file of this target back.
            replaced.push_back({target, old});
            if (GRestoreRename(written[k].c_str(), target.c_str()) != 0) error = errno;
        }
        if (error) {
            const std::vector<std::string> lost = putBack();
            // Files before k have already become targets and were dealt with by putBack; from k on
            // they still have their temporary names.
            for (size_t rest = k; rest < written.size(); ++rest) ::unlink(written[rest].c_str());
            // A separate exception tells the caller that the folders are now mixed, and which
            // targets are affected.
            if (!lost.empty()) throw EBackupRestoreIncomplete(target, std::strerror(error), lost);
            throw EFileError(target, std::strerror(error));
        }
    }
    // Reached when every swap has succeeded, so the old files are no longer needed for going back.
    for (const TReplaced& item : replaced) {
        if (!item.Old.empty()) ::unlink(item.Old.c_str());
        // The -wal and -shm files belong to the database that was replaced. SQLite could apply
        // such a leftover log to the restored file and damage it.
        if (ExtractFilePath(item.Target) == IncludeTrailingPathDelimiter(JoinPath(dataFolder, "databases"))) {
            ::unlink((item.Target + "-wal").c_str());
            ::unlink((item.Target + "-shm").c_str());
        }
    }
    return entries;
}

// --- The thread ------------------------------------------------------------------------------

TBackupThread::TBackupThread(const std::string& backupFile, const TUser* user, std::unique_ptr<IProgress> progress)
    : TThread("TBackupThread"), FBackupFile(backupFile), FProgressForm(std::move(progress)) {
    RegisterBackupStrings();
    if (user) {
        // The thread keeps a copy of its own, so the caller's user object need not outlive the
        // constructor.
        FUser = std::make_unique<TUser>(user->GUID());
        FUser->Assign(*user);
    }
}

TBackupThread::~TBackupThread() {
    // The running thread uses members of this object, so they must not be destroyed before it has
    // ended. A thread never started has nothing to wait for.
    if (Started() && !Finished()) {
        Terminate();
        WaitFor();
    }
}

void TBackupThread::CloseProgress() { FProgressForm.reset(); }

std::string TBackupThread::ConfigFolder() { return TPaths::ConfigFolder(); }

void TBackupThread::ProgressStep(const std::string& text) {
    // With no progress object the step does nothing, and the cancel check below is passed over as
    // well.
    if (!FProgressForm) return;
    // Cancelling works between steps: the exception unwinds MakeArchive, which releases the locks
    // and removes the temporary folder.
    if (Terminated() || FProgressForm->Cancelled()) throw EAbort(_RSBackupThreadUserCancelled());
    IProgress* progress = FProgressForm.get();
    // text is captured by reference, so this relies on Synchronize returning after the update has
    // run.
    TThread::Synchronize([progress, &text] { progress->UpdateIndicator(text); });
}

void TBackupThread::Execute() {
    if (GJournal) JournalBackupStart(*GJournal, FUser.get());
    try {
        MakeArchive();
    } catch (const EAbort&) {
        // Caught ahead of the general handler so that a cancelled backup is journaled as an abort
        // and not as an error. Both handlers rethrow, so the failure also reaches the code that
        // runs the thread.
        if (GJournal) JournalBackupAbort(*GJournal, FUser.get());
        throw;
    } catch (const std::exception& e) {
        if (GJournal) GJournal->JournalBackupException(e.what());
        throw;
    }
    if (GJournal) GJournal->JournalBackupSuccess(FBackupFile);
}

void TBackupThread::MakeArchive() {
    // The whole archive is built in memory, so the target file is not touched until every part has
    // been collected. A cancel or error before that leaves an earlier file of the same name as it
    // was.
    TZipMemoryWriter archive;
    const std::string configFolder = ConfigFolder();

    ProgressStep(_RSBackupProgressGetFiles());
    std::vector<std::string> iniFiles;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(configFolder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && EndsWithIni(it->path().filename().string())) iniFiles.push_back(it->path().string());
    }
    // An error ends the loop early, and the files found so far would make an incomplete backup, so
    // the whole run fails instead.
    if (ec) throw EFileError("Cannot list folder \"" + configFolder + "\": " + ec.message(), configFolder, ec.message());
    // Directory order is not defined; sorting gives the entries a stable order.
    std::sort(iniFiles.begin(), iniFiles.end());
    for (const auto& file : iniFiles) {
        ProgressStep(ExtractFileName(file));
        // The content is read at once, so later changes to the file do not reach the archive.
        archive.AddData(ExtractRelativePath(configFolder, file), ReadWholeFile(file));
    }

    // The copies are made under every device connection's lock and the journal's, so that they
    // agree with each other; pollers and the journal thread wait meanwhile.
    TTemporaryFolder temporary(TemporaryFolder.empty() ? fs::temp_directory_path().string() : TemporaryFolder);
    {
        // Pinned: the main thread may delete a device meanwhile; it is freed once the copy let go.
        std::vector<TDeviceList::TPin> devices;
        if (GDevices) devices = GDevices->PinAll();
        // Declared after the pins, so that an exception releases the locks first and the devices
        // they belong to afterwards.
        std::vector<std::unique_lock<std::recursive_mutex>> deviceLocks;
        for (const auto& device : devices) deviceLocks.emplace_back(device->Store().FDConnection().Lock());
        // Stays empty when there is no journal, which is why owns_lock is asked before unlocking.
        std::unique_lock<std::recursive_mutex> journalLock;
        if (GJournal) journalLock = std::unique_lock(GJournal->FDConnection().Lock());

        int number = 0;
        auto copy = [&](TSQLiteBackup& backup, const std::string& databaseFile) {
            // Copies are simply numbered, 1.sqlite3, 2.sqlite3 and so on, so equal file names from
            // different folders cannot collide.
            const std::string copyFile = JoinPath(temporary.Path(), Format("%d.sqlite3", ++number));
            backup.BackupToFile(copyFile);
            // One copy at a time: the temporary folder need not hold every database at once.
            archive.AddFileNow(ExtractRelativePath(configFolder, databaseFile), copyFile);
            ::unlink(copyFile.c_str());
        };
        for (const auto& device : devices) {
            ProgressStep(device->Name);
            if (device->Store().Connected()) {
                auto backup = device->Store().CreateFDSQLiteBackup();
                // The entry is named after the real database and not after the numbered copy, so a
                // restore finds its place.
                copy(*backup, device->DatabaseFile());
                continue;
            }
            // A device whose database is not open (an instrument that never connected) must not
            // cost the backup of everything else: it gives what lies on disk, nothing when no file.
            const std::string databaseFile = device->DatabaseFile();
            if (!FileExists(databaseFile)) continue;
            // The file is opened on a connection of its own for the length of the copy. Just
            // SQLite errors are answered with the raw file; others end the backup.
            try {
                TSQLiteConnection connection;
                connection.Open(databaseFile, {}, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX);
                TSQLiteBackup backup(connection);
                copy(backup, databaseFile);
            } catch (const ESQLiteError&) {
                // Not readable as a database: the file as it is.
                archive.AddFileNow(ExtractRelativePath(configFolder, databaseFile), databaseFile);
            }
        }
        if (GJournal) {
            ProgressStep(_RSBackupProgressJournal());
            auto backup = GJournal->CreateFDSQLiteBackup();
            copy(*backup, TJournal::DatabaseFile());
        }
        // The journal's lock goes first, then the devices', as they were taken.
        if (journalLock.owns_lock()) journalLock.unlock();
        deviceLocks.clear();
    }

    ProgressStep(_RSBackupProgressGenerateBackupInfo());
    // NowUnixMs counts milliseconds and the timestamp is in seconds, hence the division.
    archive.AddData(CBackupInfoEntry, BackupInfoText(NowUnixMs() / 1000));

    ProgressStep(_RSBackupProgressSaveToFile());
    // The ini files are compressed here, the databases already were. This and the write to disk
    // come after the locks are released, so pollers do not wait for them.
    const std::string bytes = archive.Close();
    WriteWholeFile(FBackupFile, bytes);
}

}  // namespace varno
