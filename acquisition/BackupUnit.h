// Backup archives: a worker thread that zips every INI file of the configuration folder, an
// online copy of every device database and of the journal, and backup.info; and the reading side
// (backup.info, and a restore that only writes into the folders it maps entries to).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/ExceptionsUnit.h"
#include "core/LanguageManagerUnit.h"
#include "core/ThreadUnit.h"
#include "model/DeviceTypeUnit.h"
#include "core/UserInteractionUnit.h"

namespace varno {

class TCustomIniFile;
class TUser;

RESOURCESTRING(_RSBackupThreadUserCancelled, "Процесс создания резервной копии был прерван пользователем!");
RESOURCESTRING(_RSBackupProgressGetFiles, "Определение списка файлов");
RESOURCESTRING(_RSBackupProgressJournal, "Журнал событий");
RESOURCESTRING(_RSBackupProgressGenerateBackupInfo, "Создание описания резервной копии");
RESOURCESTRING(_RSBackupProgressSaveToFile, "Сохранение архива на диск");
RESOURCESTRING(_RSBackupInvalidEntryName, "Недопустимое имя файла в архиве резервной копии: \"%s\"!");
RESOURCESTRING(_RSBackupArchiveError, "Ошибка архива резервной копии \"%s\": %s");

// English texts of this unit; safe to call more than once.
void RegisterBackupStrings();

class TBackupThread : public TThread {
public:
    // The content of backup.info.
    struct TBackupInfo {
        int64_t Timestamp = 0;  // Unix seconds, UTC
        std::string OSVersionString;
        TPlatform Platform = TPlatform::Windows;
        int32_t MajorVersion = 0;
        int32_t MinorVersion = 0;
        int32_t MicroVersion = 0;
        std::string LiteralVersion;
    };

    // Suspended until Start. User (may be null) is copied; Progress (may be null) is owned.
    TBackupThread(const std::string& backupFile, const TUser* user, std::unique_ptr<IProgress> progress);
    ~TBackupThread() override;

    const std::string& BackupFile() const { return FBackupFile; }
    const TUser* User() const { return FUser.get(); }
    IProgress* ProgressForm() const { return FProgressForm.get(); }
    // Main thread, once the thread has ended.
    void CloseProgress();

    // Where the database copies are made, one at a time; empty: the system's temporary folder.
    std::string TemporaryFolder;

    static std::string ConfigFolder();
    // True and Info filled when section "BackupInfo" holds "Timestamp", "OSVersionString" and
    // "Platform"; False with Info cleared otherwise.
    static bool ExtractBackupInfo(const TCustomIniFile& ini, TBackupInfo& info);
    // The same for the archive's "backup.info"; False when there is none. An archive that cannot
    // be opened raises.
    static bool ExtractBackupInfo(const std::string& archiveFile, TBackupInfo& info);
    // backup.info of the running program at Now (Unix seconds).
    static std::string BackupInfoText(int64_t now);

protected:
    void Execute() override;

private:
    void ProgressStep(const std::string& text);
    void MakeArchive();

    std::string FBackupFile;
    std::unique_ptr<TUser> FUser;
    std::unique_ptr<IProgress> FProgressForm;
};

// The run-time text naming the operating system and its version.
std::string OSVersionString();

// Target's path relative to the folder Base: every folder of Base that Target does not share
// becomes "../", followed by Target's remaining parts. Both are absolute; "/" separates.
std::string ExtractRelativePath(const std::string& base, const std::string& target);

// Where a restore puts an archive entry: database entries (with the standard folders
// "../../../var/lib/varnoscopia/databases/<file>", in the portable mode "databases/<file>") go to
// <DataFolder>/databases/<file>; other relative names below ConfigFolder. Empty for a name that is
// absolute, climbs with "..", holds "." or empty parts, a backslash or a NUL, or ends in "/".
std::string BackupEntryTarget(const std::string& entryName, const std::string& configFolder,
                              const std::string& dataFolder);

struct TRestoredBackupEntry {
    std::string EntryName;
    std::string Target;
};

// Writes every file entry of Archive to its BackupEntryTarget. Every name is checked before
// anything is written: one refused name (a name that is also another's folder among them)
// refuses the archive (_RSBackupInvalidEntryName). Each entry is written beside its target and
// checked (declared size, CRC); the targets are replaced only when all entries succeeded, the old
// files kept aside until every rename succeeded and put back on a failure, so a failed restore
// leaves every file as it was (EBackupRestoreIncomplete when some could not be put back). The
// declared sizes together may not exceed MaxBytes, nor, per file system, its free space less
// GRestoreFreeSpaceMargin. A restored database loses a stale "-wal"/"-shm" beside it, which would
// otherwise be replayed onto the copy. Raises on archive and file errors.
// What one restore may write at most; an archive whose entries declare more is refused.
inline constexpr uint64_t CMaxRestoreBytes = uint64_t(64) * 1024 * 1024 * 1024;

// A restore whose failure could not put every old file back: Lost names the files left with their
// new content (or none).
class EBackupRestoreIncomplete : public EFileError {
public:
    EBackupRestoreIncomplete(const std::string& target, const std::string& reason, std::vector<std::string> lost)
        : EFileError(target, reason), Lost(std::move(lost)) {}
    std::vector<std::string> Lost;
};

// What a restore leaves free on each file system it writes to, beyond what it writes.
inline uint64_t GRestoreFreeSpaceMargin = uint64_t(64) * 1024 * 1024;
// The renames of a restore; a test puts a failing one in.
inline int (*GRestoreRename)(const char* from, const char* to) = ::rename;

// The checks ExtractBackupArchive makes before it writes anything (names, duplicates, entries that
// are neither files nor folders), alone; raises on the first refused entry.
void CheckBackupArchive(const std::string& archiveFile, const std::string& configFolder,
                        const std::string& dataFolder);

std::vector<TRestoredBackupEntry> ExtractBackupArchive(const std::string& archiveFile, const std::string& configFolder,
                                                       const std::string& dataFolder,
                                                       uint64_t maxBytes = CMaxRestoreBytes);

}  // namespace varno
