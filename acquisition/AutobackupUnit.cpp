/*
 * Keeps the automatic backup settings in an ini file, starts backup threads and limits how many
 * finished archives stay in SaveFolder. StartThread takes its target name from NextArchiveFile and
 * hooks the end of the thread to BackupThreadTerminated, which leads to Rotate. No counter is
 * stored: numbering and rotation both derive their numbers afresh from the file names through
 * CandidateFiles and ArchiveNumber.
 */
#include "acquisition/AutobackupUnit.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "acquisition/BackupUnit.h"
#include "core/IniFilesUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"

namespace varno {

std::unique_ptr<TAutobackup> GAutobackup;

namespace {
constexpr const char* CSection = "Autobackup";
constexpr const char* CSchedulePrefix = "Schedule";
constexpr const char* CArchiveMask = "kiv_autobackup_*.kivzip";
}  // namespace

std::string TAutobackup::AutobackupConfigFile() { return JoinPath(TPaths::ConfigFolder(), "autobackup.ini"); }

void TAutobackup::SaveAutobackup() const {
    TMemIniFile ini(AutobackupConfigFile());
    // Schedules are written by index, so keys of schedules since removed must go before the
    // present ones are written.
    ini.Clear();
    ini.WriteBool(CSection, "Active", Active);
    for (size_t i = 0; i < Schedules.size(); ++i)
        Schedules[i]->SaveSchedule(ini, CSection, CSchedulePrefix, static_cast<int>(i));
    ini.WriteString(CSection, "SaveFolder", SaveFolder);
    ini.WriteInteger(CSection, "Count", Count);
    ini.UpdateFile();
}

void TAutobackup::LoadAutobackup() {
    TMemIniFile ini(AutobackupConfigFile());
    Active = ini.ReadBool(CSection, "Active", Active);
    LoadSchedules(Schedules, ini, CSection, CSchedulePrefix);
    SaveFolder = ini.ReadString(CSection, "SaveFolder", SaveFolder);
    // The dialog offers 1 and more; a hand-edited count below that keeps the current one.
    ReadSettingsInteger(ini, CSection, "Count", 1, std::numeric_limits<int32_t>::max(), Count);
}

std::optional<int32_t> TAutobackup::ArchiveNumber(const std::string& fileName) {
    // The whole name must be "kiv_autobackup_" digits ".kivzip".
    static const std::string prefix = "kiv_autobackup_";
    static const std::string suffix = ".kivzip";
    // Prefix and suffix take 15 and 7 characters, so a name needs more than 22 to hold a digit:
    // "kiv_autobackup_12.kivzip" has 24 and leaves "12".
    if (fileName.size() <= prefix.size() + suffix.size() || fileName.compare(0, prefix.size(), prefix) != 0 ||
        fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    const std::string digits = fileName.substr(prefix.size(), fileName.size() - prefix.size() - suffix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    int32_t number = 0;
    if (!TryStrToInt(digits, number)) return std::nullopt;
    return number;
}

std::vector<std::string> TAutobackup::CandidateFiles() const {
    std::vector<std::string> names;
    DIR* dir = ::opendir(SaveFolder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (::fnmatch(CArchiveMask, name.c_str(), FNM_PERIOD) != 0) continue;
        struct stat info{};
        if (::stat(JoinPath(SaveFolder, name).c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
        names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string TAutobackup::NextArchiveFile() const {
    // 64 bits: the largest 32-bit number + 1 must not wrap to a negative name.
    int64_t largest = 0;
    // Gaps are not filled: with 3 and 7 in the folder the next is 8, so a new archive ranks above
    // those present. A folder that is empty or cannot be opened gives 1.
    for (const auto& name : CandidateFiles())
        if (const auto number = ArchiveNumber(name)) largest = std::max<int64_t>(largest, *number);
    return IncludeTrailingPathDelimiter(SaveFolder) + Format("kiv_autobackup_%d.kivzip", largest + 1);
}

void TAutobackup::Rotate() const {
    auto files = CandidateFiles();
    // A Count below 1 would delete the archive just written as well; keep at least that one.
    const size_t keep = static_cast<size_t>(std::max<int32_t>(Count, 1));
    while (files.size() > keep) {
        auto lowest = files.end();
        int32_t lowestNumber = 0;
        for (auto it = files.begin(); it != files.end(); ++it) {
            const auto number = ArchiveNumber(*it);
            // Numbers are compared, as the text order of the list puts 10 before 9. A name without
            // a number counts towards the total but is never picked.
            if (number && (lowest == files.end() || *number < lowestNumber)) {
                lowest = it;
                lowestNumber = *number;
            }
        }
        if (lowest == files.end()) break;
        // Going on after a failed delete would pick the same file again without end.
        if (!DeleteArchive(JoinPath(SaveFolder, *lowest))) break;
        files.erase(lowest);
    }
}

bool TAutobackup::DeleteArchive(const std::string& path) const { return ::unlink(path.c_str()) == 0; }

std::unique_ptr<TBackupThread> TAutobackup::StartThread() {
    auto thread = std::make_unique<TBackupThread>(NextArchiveFile(), nullptr, nullptr);
    // The handler holds this, so the object must stay at its address until the thread has ended.
    // It is set before Start, since the thread may finish at any moment after that.
    thread->OnTerminate = [this](TThread& ended) { BackupThreadTerminated(ended); };
    if (OnThreadStart) OnThreadStart(*thread);
    thread->Start();
    return thread;
}

void TAutobackup::BackupThreadTerminated(TThread& thread) {
    // A backup that ended with an exception must not cost an old archive. Rotation comes before
    // OnThreadEnd, so its listener finds the folder already rotated.
    if (!thread.FatalException()) Rotate();
    if (OnThreadEnd) OnThreadEnd(thread);
}

}  // namespace varno
