/*
 * Parses arbitrary bytes as INI text, reads three typed keys from each section found, then parses
 * the text written back; no exception is caught, so one escaping fails the run.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/IniFilesUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto ini = varno::TCustomIniFile::LoadFromMemoryStream(
        std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& section : ini->ReadSections()) {
        ini->ReadFloat(section, "a", 0);
        ini->ReadUInt64(section, "b", 0);
        ini->ReadGUID(section, "GUID", {});
    }
    auto again = varno::TCustomIniFile::LoadFromMemoryStream(ini->GetText());
    (void)again;
    return 0;
}
