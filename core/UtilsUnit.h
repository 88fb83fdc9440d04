// Small shared services: linear lookups in arrays, the GUID file-name test, the running
// program's path and the program's version.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/GUIDUnit.h"

namespace varno {

// Index of the first element equal to Value, or -1.
struct TArrayClassHelper {
    static int IndexOf(const TGUID& value, std::span<const TGUID> items);
    static int IndexOf(int32_t value, std::span<const int32_t> items);
    static int IndexOf(int64_t value, std::span<const int64_t> items);
    static int IndexOf(const void* value, std::span<const void* const> items);
    // Compares the four bytes: 0.0 and -0.0 differ.
    static int IndexOf(float value, std::span<const float> items);
    // Exact, case-sensitive.
    static int IndexOf(std::string_view value, std::span<const std::string> items);
    static bool Intersects(std::span<const int32_t> a, std::span<const int32_t> b);
};

// True for a bare file name that is a braced GUID followed by ".ini" (any letter case).
bool IsGUIDIniFile(const std::string& folder, const std::string& entryName);

struct TApplicationHelper {
    // Full path of the running program; empty when /proc/self/exe cannot be read.
    static std::string GetExecutable();
};

// The program's version, filled once by LoadVersionInfo from the embedded "versioninfo" text.
extern int32_t GMajorVersion;
extern int32_t GMinorVersion;
extern int32_t GMicroVersion;
extern std::string GLiteralVersion;

// The embedded text (empty when the program carries none).
std::string_view VersionInfoResource();
void LoadVersionInfo();
void LoadVersionInfo(std::string_view resource);
// -1 when the given version is older than the program's, 1 when newer, 0 when equal.
int CompareWithProgramVersion(int32_t major, int32_t minor, int32_t micro);
// "6.4.1" followed by the literal part.
std::string ProgramVersionText();

}  // namespace varno
