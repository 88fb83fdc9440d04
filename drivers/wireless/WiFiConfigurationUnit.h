// The Wi-Fi settings of an instrument that pushes JSON: the record the settings dialog edits,
// its place in the instrument's 96-byte settings block, and the dialog call, which the program's
// user interaction answers (the service cancels).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace varno {

inline constexpr size_t CWiFiConfigurationBlockSize = 96;
// The two texts hold at most this many characters (a NUL ends each 32-byte field).
inline constexpr size_t CWiFiConfigurationTextLength = 31;

struct TVarnoPassiveJSONWiFiConfiguration {
    std::string AccessPoint;  // 8-bit characters as the instrument keeps them
    std::string APPassword;   // a secret: never logged, shown only masked
    std::array<uint8_t, 4> ServerIP{};
    uint16_t ServerPort = 0;
    uint16_t StatisticPeriod = 0;  // seconds
    uint16_t SendMultiplier = 0;   // the sending period is SendMultiplier x StatisticPeriod
    bool WiFiActive = false;
};

// The record's fields from their places in the block (a text ends at its first NUL).
TVarnoPassiveJSONWiFiConfiguration WiFiConfigurationFromBlock(std::span<const uint8_t, CWiFiConfigurationBlockSize> block);
// The record into the block: the texts zero-filled and cut to 31 characters, bit 9 of the
// configuration word from WiFiActive; every other byte stays as it is.
void WiFiConfigurationToBlock(const TVarnoPassiveJSONWiFiConfiguration& configuration,
                              std::span<uint8_t, CWiFiConfigurationBlockSize> block);

// Shows the dialog filled from Configuration; true and the record changed when the user
// confirms, false and the record untouched otherwise.
bool ShowWiFiConfiguration(TVarnoPassiveJSONWiFiConfiguration& configuration);
using TShowWiFiConfigurationProcedure = std::function<bool(TVarnoPassiveJSONWiFiConfiguration&)>;
// A test's script in place of the user interaction; an empty function restores it.
void SetShowWiFiConfiguration(TShowWiFiConfigurationProcedure procedure);

}  // namespace varno
