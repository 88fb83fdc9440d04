/*
 * Converts between the instrument's Wi-Fi record and the dialog's view, and keeps the periods
 * within their limits. The record stores the send period as a multiple of the record period, so
 * the record period is settled first and the multiplier derived from it.
 */
#include "settings/WiFiConfigurationRulesUnit.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"
#include "drivers/wireless/WiFiConfigurationUnit.h"
#include "exchange/relay/VarnoPassiveJSONUDPServerUnit.h"

namespace varno {

namespace {

constexpr size_t CWiFiTextField = 32;

}  // namespace

std::string WiFiTextFromRecord(const std::string& bytes) {
    const std::string field = bytes.substr(0, std::min(bytes.size(), CWiFiTextField));
    // Without a zero byte find returns npos and the whole field is kept.
    return Cp1251ToUtf8(field.substr(0, field.find('\0')));
}

bool WiFiTextToRecord(const std::string& text, std::string& bytes) {
    bytes = Utf8ToCp1251(text);
    // Converting back and comparing reveals replaced characters. It happens before the cut below,
    // so a long text is shortened but still reports true.
    const bool representable = Cp1251ToUtf8(bytes) == text;
    if (bytes.size() > CWiFiConfigurationTextLength) bytes.resize(CWiFiConfigurationTextLength);
    return representable;
}

std::string FormatServerIP(const std::array<uint8_t, 4>& address) {
    return Format("%d.%d.%d.%d", int(address[3]), int(address[2]), int(address[1]), int(address[0]));
}

bool ParseServerIP(const std::string& text, std::array<uint8_t, 4>& address) {
    in_addr parsed{};
    if (text.size() > 15 || ::inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
    const auto* octets = reinterpret_cast<const uint8_t*>(&parsed.s_addr);
    const std::array<uint8_t, 4> candidate = {octets[3], octets[2], octets[1], octets[0]};
    // Formatting back has to give the same text, which rules out other spellings such as padded
    // octets. The caller's address stays untouched on failure.
    if (FormatServerIP(candidate) != text) return false;
    address = candidate;
    return true;
}

int AdjustStatisticPeriod(int seconds) {
    return std::clamp(seconds, CWiFiMinimalStatisticPeriod, CWiFiMaximalStatisticPeriod);
}

int SendMultiplier(int sendSeconds, int statisticSeconds) {
    if (statisticSeconds <= 0) return 1;
    // In the default rounding mode 150 / 60 = 2.5 gives 2 and 210 / 60 = 3.5 gives 4.
    return int(std::nearbyint(double(sendSeconds) / double(statisticSeconds)));
}

int AdjustSendPeriod(int sendSeconds, int statisticSeconds) {
    if (statisticSeconds <= 0) return sendSeconds;
    if (sendSeconds < statisticSeconds) sendSeconds = statisticSeconds;
    // With 80000 and 50000 the ratio 1.6 rounds to 2, but 100000 exceeds 86399, so the loop goes
    // back to 1 and the result is 50000.
    int multiplier = std::max(1, SendMultiplier(sendSeconds, statisticSeconds));
    // Rounding up past the edit's last second takes the multiple below it.
    while (multiplier > 1 && int64_t(multiplier) * statisticSeconds > CWiFiMaximalPeriod) --multiplier;
    return multiplier * statisticSeconds;
}

TWiFiConfigurationView WiFiConfigurationToView(const TVarnoPassiveJSONWiFiConfiguration& configuration) {
    TWiFiConfigurationView view;
    view.AccessPoint = WiFiTextFromRecord(configuration.AccessPoint);
    view.Password = WiFiTextFromRecord(configuration.APPassword);
    view.Server = FormatServerIP(configuration.ServerIP);
    view.Port = configuration.ServerPort;
    view.StatisticPeriod = configuration.StatisticPeriod;
    view.SendPeriod = int(configuration.SendMultiplier) * view.StatisticPeriod;
    view.WiFiActive = configuration.WiFiActive;
    return view;
}

void WiFiConfigurationFromView(const TWiFiConfigurationView& view, TVarnoPassiveJSONWiFiConfiguration& configuration) {
    WiFiTextToRecord(view.AccessPoint, configuration.AccessPoint);
    WiFiTextToRecord(view.Password, configuration.APPassword);
    std::array<uint8_t, 4> address{};
    if (!ParseServerIP(view.Server, address)) throw Exception(_RSValueIsNotIP());
    configuration.ServerIP = address;
    configuration.ServerPort = CVarnoPassiveJSONUDPServerDefaultPort;
    // The adjusted value is also the divisor below: a view with 30 and 120 seconds stores 60 and
    // the multiplier 2.
    const int statistic = AdjustStatisticPeriod(view.StatisticPeriod);
    configuration.StatisticPeriod = uint16_t(statistic);
    // Clamped before the cast, which would otherwise wrap around beyond 16 bits.
    configuration.SendMultiplier = uint16_t(std::clamp(SendMultiplier(view.SendPeriod, statistic), 0, 65535));
    configuration.WiFiActive = view.WiFiActive;
}

void RegisterWiFiConfigurationRulesStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({{&_RSValueIsNotIP, "Invalid IP-address!"}});
    });
}

}  // namespace varno
