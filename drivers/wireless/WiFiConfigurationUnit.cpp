#include "drivers/wireless/WiFiConfigurationUnit.h"

#include <algorithm>
#include <cstring>

#include "core/UserInteractionUnit.h"

namespace varno {

namespace {

constexpr size_t CConfigurationWord = 0;
constexpr size_t CStatisticPeriod = 2;
constexpr size_t CSendMultiplier = 24;
constexpr size_t CAccessPoint = 26;
constexpr size_t CAPPassword = 58;
constexpr size_t CServerIP = 90;
constexpr size_t CServerPort = 94;
constexpr size_t CTextField = 32;
constexpr uint16_t CWiFiActiveBit = 9;

uint16_t Get16(std::span<const uint8_t> block, size_t at) { return uint16_t(block[at] | block[at + 1] << 8); }

void Put16(std::span<uint8_t> block, size_t at, uint16_t value) {
    block[at] = uint8_t(value);
    block[at + 1] = uint8_t(value >> 8);
}

std::string GetText(std::span<const uint8_t> block, size_t at) {
    const auto field = block.subspan(at, CTextField);
    const auto end = std::find(field.begin(), field.end(), uint8_t(0));
    return std::string(field.begin(), end);
}

void PutText(std::span<uint8_t> block, size_t at, const std::string& text) {
    auto field = block.subspan(at, CTextField);
    std::fill(field.begin(), field.end(), uint8_t(0));
    std::memcpy(field.data(), text.data(), std::min(text.size(), CWiFiConfigurationTextLength));
}

TShowWiFiConfigurationProcedure& ShowProcedure() {
    static TShowWiFiConfigurationProcedure procedure;
    return procedure;
}

}  // namespace

TVarnoPassiveJSONWiFiConfiguration WiFiConfigurationFromBlock(std::span<const uint8_t, CWiFiConfigurationBlockSize> block) {
    TVarnoPassiveJSONWiFiConfiguration configuration;
    configuration.AccessPoint = GetText(block, CAccessPoint);
    configuration.APPassword = GetText(block, CAPPassword);
    std::copy_n(block.begin() + CServerIP, 4, configuration.ServerIP.begin());
    configuration.ServerPort = Get16(block, CServerPort);
    configuration.StatisticPeriod = Get16(block, CStatisticPeriod);
    configuration.SendMultiplier = Get16(block, CSendMultiplier);
    configuration.WiFiActive = (Get16(block, CConfigurationWord) >> CWiFiActiveBit) & 1u;
    return configuration;
}

void WiFiConfigurationToBlock(const TVarnoPassiveJSONWiFiConfiguration& configuration,
                              std::span<uint8_t, CWiFiConfigurationBlockSize> block) {
    PutText(block, CAccessPoint, configuration.AccessPoint);
    PutText(block, CAPPassword, configuration.APPassword);
    std::copy(configuration.ServerIP.begin(), configuration.ServerIP.end(), block.begin() + CServerIP);
    Put16(block, CServerPort, configuration.ServerPort);
    Put16(block, CStatisticPeriod, configuration.StatisticPeriod);
    Put16(block, CSendMultiplier, configuration.SendMultiplier);
    uint16_t word = Get16(block, CConfigurationWord);
    word = configuration.WiFiActive ? uint16_t(word | 1u << CWiFiActiveBit) : uint16_t(word & ~(1u << CWiFiActiveBit));
    Put16(block, CConfigurationWord, word);
}

bool ShowWiFiConfiguration(TVarnoPassiveJSONWiFiConfiguration& configuration) {
    const auto& procedure = ShowProcedure();
    TVarnoPassiveJSONWiFiConfiguration edited = configuration;
    if (!(procedure ? procedure(edited) : UserInteraction().ShowWiFiConfiguration(edited))) return false;
    configuration = std::move(edited);
    return true;
}

void SetShowWiFiConfiguration(TShowWiFiConfigurationProcedure procedure) { ShowProcedure() = std::move(procedure); }

}  // namespace varno
