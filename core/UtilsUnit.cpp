/*
 * Provides linear array searches, a file name test, the executable's path and the program version.
 * The IndexOf overloads share one template and differ only in how they compare elements. The
 * version globals stay zero and empty until LoadVersionInfo fills them, so it has to run before
 * CompareWithProgramVersion or ProgramVersionText gives a meaningful result.
 */
#include "core/UtilsUnit.h"

#include <unistd.h>

#include <cstring>
#include <vector>

#include "core/IniFilesUnit.h"
#include "core/StringsUnit.h"

namespace varno {

namespace {
// Returns the lowest matching index, so duplicates after the first are never reported; an empty
// span gives -1.
template <typename T, typename Eq>
int FindIndex(std::span<const T> items, Eq eq) {
    for (size_t i = 0; i < items.size(); ++i)
        if (eq(items[i])) return static_cast<int>(i);
    return -1;
}
}  // namespace

int TArrayClassHelper::IndexOf(const TGUID& value, std::span<const TGUID> items) {
    return FindIndex(items, [&](const TGUID& g) { return g == value; });
}
int TArrayClassHelper::IndexOf(int32_t value, std::span<const int32_t> items) {
    return FindIndex(items, [&](int32_t v) { return v == value; });
}
int TArrayClassHelper::IndexOf(int64_t value, std::span<const int64_t> items) {
    return FindIndex(items, [&](int64_t v) { return v == value; });
}
int TArrayClassHelper::IndexOf(const void* value, std::span<const void* const> items) {
    return FindIndex(items, [&](const void* v) { return v == value; });
}
int TArrayClassHelper::IndexOf(float value, std::span<const float> items) {
    // Comparing bytes also lets a NaN be found by a NaN with the same bits, which == would never
    // match.
    return FindIndex(items, [&](float v) { return std::memcmp(&v, &value, sizeof v) == 0; });
}
int TArrayClassHelper::IndexOf(std::string_view value, std::span<const std::string> items) {
    return FindIndex(items, [&](const std::string& v) { return v == value; });
}
// Stops at the first shared value; if either span is empty the answer is false. The cost grows
// with the product of both lengths.
bool TArrayClassHelper::Intersects(std::span<const int32_t> a, std::span<const int32_t> b) {
    for (int32_t v : a)
        if (IndexOf(v, b) >= 0) return true;
    return false;
}

bool IsGUIDIniFile(const std::string& /*folder*/, const std::string& entryName) {
    // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}.ini", nothing before or after.
    if (entryName.size() != 42) return false;
    // The length 42 is 38 characters of braced GUID plus 4 of extension. Checking it first keeps
    // both substr calls within the name.
    if (!SameText(std::string_view(entryName).substr(38), ".ini")) return false;
    TGUID g;
    return TryStringToGUID(std::string_view(entryName).substr(0, 38), g);
}

std::string TApplicationHelper::GetExecutable() {
    std::vector<char> buffer(4096, 0);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return {};
    // readlink writes no terminating zero, so the length must come from its return value.
    return std::string(buffer.data(), static_cast<size_t>(n));
}

int32_t GMajorVersion = 0;
int32_t GMinorVersion = 0;
int32_t GMicroVersion = 0;
std::string GLiteralVersion;

void LoadVersionInfo(std::string_view resource) {
    // An empty resource leaves the current version values as they are.
    if (resource.empty()) return;
    auto ini = TCustomIniFile::LoadFromMemoryStream(resource);
    GMajorVersion = ini->ReadInteger("VersionInfo", "MajorVersion", 0);
    GMinorVersion = ini->ReadInteger("VersionInfo", "MinorVersion", 0);
    GMicroVersion = ini->ReadInteger("VersionInfo", "MicroVersion", 0);
    GLiteralVersion = ini->ReadString("VersionInfo", "LiteralVersion", "");
}

void LoadVersionInfo() { LoadVersionInfo(VersionInfoResource()); }

// The first differing part decides. With program version 6.4.1, the version 6.3.9 gives -1 at the
// minor part, and the 9 is never looked at.
int CompareWithProgramVersion(int32_t major, int32_t minor, int32_t micro) {
    const int32_t given[3] = {major, minor, micro};
    const int32_t program[3] = {GMajorVersion, GMinorVersion, GMicroVersion};
    for (int i = 0; i < 3; ++i) {
        if (given[i] < program[i]) return -1;
        if (given[i] > program[i]) return 1;
    }
    return 0;
}

std::string ProgramVersionText() {
    // The literal part is joined without a separator: 6, 4, 1 and "-beta" give "6.4.1-beta".
    return Format("%d.%d.%d%s", GMajorVersion, GMinorVersion, GMicroVersion, GLiteralVersion);
}

}  // namespace varno
