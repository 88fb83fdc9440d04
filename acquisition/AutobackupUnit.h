// Automatic backups: the settings in autobackup.ini (on/off, schedules, folder, how many archives
// to keep), the numbered archive names "kiv_autobackup_<n>.kivzip" and their rotation after each
// successful backup.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/ScheduleUnit.h"

namespace varno {

class TBackupThread;
class TThread;

class TAutobackup {
public:
    using TNotifyEvent = std::function<void(TThread& sender)>;

    TAutobackup() = default;
    virtual ~TAutobackup() = default;
    TAutobackup(TAutobackup&&) = default;
    TAutobackup& operator=(TAutobackup&&) = default;

    bool Active = false;
    TScheduleList Schedules;
    std::string SaveFolder;
    // The settings dialog's least value: a schedule never set up saves what the next start reads.
    int32_t Count = 1;
    // Called with the backup thread just before it starts, and after it has ended.
    TNotifyEvent OnThreadStart;
    TNotifyEvent OnThreadEnd;

    void SaveAutobackup() const;
    void LoadAutobackup();
    // <config folder>/autobackup.ini; the folder is created when missing.
    static std::string AutobackupConfigFile();

    // Starts a backup into the next numbered archive of SaveFolder; the caller owns the thread and
    // frees it before starting the next one. Rotation runs in the main thread when it has ended.
    std::unique_ptr<TBackupThread> StartThread();

    // The number of a name that takes part in numbering and rotation; none for any other name.
    static std::optional<int32_t> ArchiveNumber(const std::string& fileName);
    // File names of SaveFolder (that folder only) matching "kiv_autobackup_*.kivzip".
    std::vector<std::string> CandidateFiles() const;
    // SaveFolder + "/" + "kiv_autobackup_%d.kivzip" with the largest number + 1.
    std::string NextArchiveFile() const;
    // Deletes the lowest-numbered archives while more than Count candidates are listed.
    void Rotate() const;

protected:
    // False when the file stays; the rotation then ends.
    virtual bool DeleteArchive(const std::string& path) const;

private:
    void BackupThreadTerminated(TThread& thread);
};

// Loaded at start-up by both programs; run by the scheduler.
extern std::unique_ptr<TAutobackup> GAutobackup;

}  // namespace varno
