/*
 * Resolves the folders for settings, data and the pid file from one portable flag, and holds the
 * path helpers this rests on. ParseCommandLine stores the arguments and sets the flag; the folders
 * are worked out anew at each call, so a later SetPortable or override shows in the next result.
 * GPathsLock guards the stored switches and the override and is not recursive, while the flag is
 * atomic and read without it.
 */
#include "core/PathsUnit.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>
#include <mutex>

#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"
#include "core/UtilsUnit.h"

namespace varno {

namespace {
std::atomic<bool> GPortable{false};
std::mutex GPathsLock;
std::string GExecutableOverride;
}  // namespace

// Callers hold GPathsLock for as long as they use the returned reference.
std::vector<std::string>& TPaths::Switches() {
    static std::vector<std::string> switches;
    return switches;
}

void TPaths::ParseCommandLine(int argc, const char* const* argv) {
    {
        // The inner block releases the lock before FindCmdLineSwitch takes it again; holding it
        // across that call would deadlock. Index 0, the program name, is left out.
        std::lock_guard lock(GPathsLock);
        Switches().clear();
        for (int i = 1; i < argc; ++i) Switches().emplace_back(argv[i]);
    }
    SetPortable(FindCmdLineSwitch("portable"));
}

bool TPaths::FindCmdLineSwitch(std::string_view name) {
    std::lock_guard lock(GPathsLock);
    for (const std::string& arg : Switches()) {
        std::string_view a = arg;
        while (!a.empty() && a.front() == '-') a.remove_prefix(1);
        if (SameText(a, name)) return true;
    }
    return false;
}

bool TPaths::Portable() { return GPortable.load(); }
void TPaths::SetPortable(bool portable) { GPortable.store(portable); }

std::string TPaths::ExecutableFolder() {
    {
        std::lock_guard lock(GPathsLock);
        if (!GExecutableOverride.empty()) return IncludeTrailingPathDelimiter(GExecutableOverride);
    }
    return ExtractFilePath(TApplicationHelper::GetExecutable());
}

void TPaths::SetExecutableFolderOverride(const std::string& folder) {
    std::lock_guard lock(GPathsLock);
    GExecutableOverride = folder;
}

namespace {
// The size check keeps the root itself: "/opt/x//" becomes "/opt/x", while "/" stays as it is.
std::string WithoutTrailingDelimiter(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}
}  // namespace

std::string TPaths::ConfigBase() {
    return Portable() ? WithoutTrailingDelimiter(ExecutableFolder()) : std::string("/usr/etc");
}

std::string TPaths::DataBase() {
    return Portable() ? WithoutTrailingDelimiter(ExecutableFolder()) : std::string("/var/lib");
}

std::string TPaths::ConfigFolder() {
    std::string folder = JoinPath(ConfigBase(), "varnoscopia");
    ForceDirectories(folder);
    return folder;
}

std::string TPaths::ConfigFile(std::string_view name) {
    const std::string folder = ConfigFolder();
    // ConfigFolder drops the result of its own attempt, so this second call is what reveals a
    // failure; on an existing folder it costs one stat.
    if (!ForceDirectories(folder)) RaiseLastOSError("Cannot create folder", folder);
    return JoinPath(folder, name);
}

std::string TPaths::DataFolder() {
    std::string folder = JoinPath(DataBase(), "varnoscopia");
    ForceDirectories(folder);
    return folder;
}

std::string TPaths::PidFolder() { return Portable() ? ExecutableFolder() : std::string("/run/varnoscopia/"); }

std::string IncludeTrailingPathDelimiter(std::string_view path) {
    std::string s(path);
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

// "/etc/" and "/x" give "/etc/x"; a first part that is empty or "/" gives a path from the root.
std::string JoinPath(std::string_view a, std::string_view b) {
    std::string left(a);
    while (!left.empty() && left.back() == '/') left.pop_back();
    while (!b.empty() && b.front() == '/') b.remove_prefix(1);
    return left + "/" + std::string(b);
}

std::string ExtractFileName(std::string_view path) {
    const size_t p = path.rfind('/');
    return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

std::string ExtractFilePath(std::string_view path) {
    const size_t p = path.rfind('/');
    return p == std::string_view::npos ? std::string() : std::string(path.substr(0, p + 1));
}

bool ForceDirectories(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    // Parents come first, by recursion: for "/a/b/c" with only "/a" present, "/a/b" is made and
    // then the whole path. A bare relative name has an empty parent and goes straight to mkdir.
    const std::string parent = ExtractFilePath(WithoutTrailingDelimiter(path));
    if (!parent.empty() && parent != path && parent != "/" && !ForceDirectories(WithoutTrailingDelimiter(parent)))
        return false;
    if (mkdir(path.c_str(), 0775) == 0) return true;
    // Another process may create the folder between stat and mkdir; that counts as success as long
    // as it is a folder.
    return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace varno

namespace varno {

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit, hence the fallback size.
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    // An unknown user also gives 0, but leaves found null. pw_dir points into buffer, so it must
    // be copied into the result before buffer goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

}  // namespace varno
