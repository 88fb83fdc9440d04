// The rules of the Wi-Fi configuration dialog of instruments that push JSON, without a window:
// the texts in the instruments' 8-bit code page, the strict dotted server address, and the
// record and send periods.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/LanguageManagerUnit.h"

namespace varno {

struct TVarnoPassiveJSONWiFiConfiguration;

RESOURCESTRING(_RSValueIsNotIP, "Введённое значение не является IP-адресом!");

inline constexpr int CWiFiMinimalStatisticPeriod = 60;
// The instrument keeps the record period in 16 bits.
inline constexpr int CWiFiMaximalStatisticPeriod = 65535;
// What a time edit can show.
inline constexpr int CWiFiMaximalPeriod = 24 * 3600 - 1;

// The dialog's values: texts in UTF-8, periods in whole seconds.
struct TWiFiConfigurationView {
    std::string AccessPoint;
    std::string Password;
    std::string Server;
    int Port = 0;
    int StatisticPeriod = 0;
    int SendPeriod = 0;
    bool WiFiActive = false;
};

// A text field of the record (bytes up to the first zero, at most 32) in UTF-8.
std::string WiFiTextFromRecord(const std::string& bytes);
// The text in the instruments' code page, at most 31 bytes; false when a character has no place
// in it (the bytes then hold a replacement).
bool WiFiTextToRecord(const std::string& text, std::string& bytes);

// The record's address (a little-endian 32-bit number, first octet in the top byte) as dotted text.
std::string FormatServerIP(const std::array<uint8_t, 4>& address);
// True when Text is exactly the dotted form of an IPv4 address (no missing or zero-padded octet).
bool ParseServerIP(const std::string& text, std::array<uint8_t, 4>& address);

// Record period: at least one minute, at most what the instrument keeps.
int AdjustStatisticPeriod(int seconds);
// Send period: not shorter than the record period, the nearest multiple of it (a half goes to
// the even multiple), within what a time edit shows.
int AdjustSendPeriod(int sendSeconds, int statisticSeconds);
// Send period over record period, rounded as above.
int SendMultiplier(int sendSeconds, int statisticSeconds);

TWiFiConfigurationView WiFiConfigurationToView(const TVarnoPassiveJSONWiFiConfiguration& configuration);
// Writes the view into the record; raises the not-an-IP error (after the two texts) when the
// server text is not an address; the port always becomes the receiver's.
void WiFiConfigurationFromView(const TWiFiConfigurationView& view, TVarnoPassiveJSONWiFiConfiguration& configuration);

void RegisterWiFiConfigurationRulesStrings();

}  // namespace varno
