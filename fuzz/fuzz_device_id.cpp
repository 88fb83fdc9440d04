/*
 * Passes one arbitrary byte string, unterminated, to four device ID functions and drops their
 * results, so only a crash or escaping exception fails.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/DeviceIDUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view id(reinterpret_cast<const char*>(data), size);
    varno::FormatDeviceIDCaption(id);
    varno::ExtractTechNumberFromID(id);
    varno::ExtractFirmwareMajorVersion(id);
    varno::ExtractFirmwareMinorVersion(id);
    return 0;
}
