// The INI writer: whatever a section name, key or value holds, each stays on its own line, so a
// written text can never add sections or keys when it is read back.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/IniFilesUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string section = provider.ConsumeRandomLengthString(256);
    const std::string key = provider.ConsumeRandomLengthString(256);
    const std::string value = provider.ConsumeRemainingBytesAsString();
    varno::TMemIniFile ini;
    ini.WriteString(section, key, value);
    const std::string text = ini.GetText();
    // "[section]\n" and "key=value\n": two line ends, no carriage return.
    if (std::count(text.begin(), text.end(), '\n') != 2 || text.find('\r') != std::string::npos) std::abort();
    auto reread = varno::TCustomIniFile::LoadFromMemoryStream(text);
    if (reread->ReadSections().size() > 1) std::abort();
    return 0;
}
