// Where the programs keep their files: the system folders, or everything beside the executable
// with the "portable" switch. Resolved here and nowhere else.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varno {

class TPaths {
public:
    // Reads the command-line switches ("portable", "dumpstatistic", ...); call once at start-up.
    static void ParseCommandLine(int argc, const char* const* argv);
    // True when the switch was given: the bare word or with "-"/"--" in front, any letter case.
    static bool FindCmdLineSwitch(std::string_view name);

    static bool Portable();
    static void SetPortable(bool portable);

    // Folder of the running program, with a trailing "/". Tests may point it elsewhere.
    static std::string ExecutableFolder();
    static void SetExecutableFolderOverride(const std::string& folder);

    // "/usr/etc" or the executable's folder, without a trailing delimiter.
    static std::string ConfigBase();
    // "/var/lib" or the executable's folder.
    static std::string DataBase();
    // <ConfigBase>/varnoscopia, created when missing.
    static std::string ConfigFolder();
    // The file of that name in ConfigFolder; raises when the folder cannot be created.
    static std::string ConfigFile(std::string_view name);
    // <DataBase>/varnoscopia, created when missing.
    static std::string DataFolder();
    // "/run/varnoscopia/" or the executable's folder, with a trailing "/". Not created.
    static std::string PidFolder();

private:
    static std::vector<std::string>& Switches();
};

// Joins two path parts with a single "/".
std::string IncludeTrailingPathDelimiter(std::string_view path);
std::string JoinPath(std::string_view a, std::string_view b);
std::string ExtractFileName(std::string_view path);
std::string ExtractFilePath(std::string_view path);  // with the trailing "/"
// Creates the folder with all missing parents; false when it cannot.
bool ForceDirectories(const std::string& path);
// The user's home folder: HOME, or the account's folder when HOME is unset or empty (a program
// started bare); empty when neither is known.
std::string HomeFolder();
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

}  // namespace varno
