// Takes apart the identification line that instruments answer: model name, technological
// (serial) number, firmware token and its major and minor numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varno {

std::string ExtractDeviceNameFromID(std::string_view id);
// The first eight consecutive digits, or empty text.
std::string ExtractTechNumberFromID(std::string_view id);
// "r" + digit + "." + one to three digits, or empty text.
std::string ExtractFirmwareFromID(std::string_view id);
int32_t ExtractFirmwareMajorVersion(std::string_view id);
int32_t ExtractFirmwareMinorVersion(std::string_view id);
// "Name (firmware)", the bare name, or the text unchanged.
std::string FormatDeviceIDCaption(std::string_view id);

}  // namespace varno
