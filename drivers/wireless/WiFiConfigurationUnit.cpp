/*
 * Converts Wi-Fi settings between an instrument's raw block and an editable record, and runs the
 * dialog that changes them. Both directions use the same offset tables, so a field moved in a
 * table moves for reading and writing alike. Writing changes only the known fields, so the caller
 * should pass a block that already holds the instrument's current contents.
 */
#include "drivers/wireless/WiFiConfigurationUnit.h"

#include <algorithm>
#include <cstring>

#include "core/UserInteractionUnit.h"
#include "drivers/common/BlockFieldsUnit.h"

namespace varno {

namespace {

using TConfiguration = TVarnoPassiveJSONWiFiConfiguration;

// Where the block keeps the record's numbers and its two 32-byte texts.
constexpr TBlockField<TConfiguration, uint16_t> CWords[] = {
    {&TConfiguration::StatisticPeriod, 2},
    {&TConfiguration::SendMultiplier, 24},
    {&TConfiguration::ServerPort, 94},
};
constexpr TBlockField<TConfiguration, std::array<uint8_t, 4>> CAddresses[] = {
    {&TConfiguration::ServerIP, 90}};
constexpr TBlockField<TConfiguration, std::string> CTexts[] = {
    {&TConfiguration::AccessPoint, 26},
    {&TConfiguration::APPassword, 58},
};
// The fields adjoin: the texts fill bytes 26-57 and 58-89, and the address starts at 90. A longer
// field would run into its neighbour.
constexpr size_t CTextField = 32;
// Bit 9 of the configuration word at offset 0 switches the Wi-Fi on.
constexpr uint16_t CWiFiActiveBit = 9;

// A function-local static is constructed on first use, so it is ready even for a call made during
// start-up.
TShowWiFiConfigurationProcedure& ShowProcedure() {
    static TShowWiFiConfigurationProcedure procedure;
    return procedure;
}

}  // namespace

TVarnoPassiveJSONWiFiConfiguration WiFiConfigurationFromBlock(std::span<const uint8_t, CWiFiConfigurationBlockSize> block) {
    TVarnoPassiveJSONWiFiConfiguration configuration;
    for (const auto& text : CTexts) {
        const auto field = block.subspan(text.Offset, CTextField);
        // Without a NUL, find returns the field's end and the text is all 32 bytes.
        configuration.*text.Member =
            std::string(field.begin(), std::find(field.begin(), field.end(), uint8_t(0)));
    }
    ReadBlockFields<TConfiguration, std::array<uint8_t, 4>>(block, configuration, CAddresses);
    ReadBlockFields<TConfiguration, uint16_t>(block, configuration, CWords);
    uint16_t word = 0;
    GetBlockValue(block, word);
    configuration.WiFiActive = (word >> CWiFiActiveBit) & 1u;
    return configuration;
}

void WiFiConfigurationToBlock(const TVarnoPassiveJSONWiFiConfiguration& configuration,
                              std::span<uint8_t, CWiFiConfigurationBlockSize> block) {
    for (const auto& text : CTexts) {
        auto field = block.subspan(text.Offset, CTextField);
        const std::string& value = configuration.*text.Member;
        // Clearing first removes the tail of a longer old text and leaves the closing NUL: a
        // 40-character value is cut to 31, and byte 31 stays zero.
        std::fill(field.begin(), field.end(), uint8_t(0));
        std::memcpy(field.data(), value.data(), std::min(value.size(), CWiFiConfigurationTextLength));
    }
    WriteBlockFields<TConfiguration, std::array<uint8_t, 4>>(block, configuration, CAddresses);
    WriteBlockFields<TConfiguration, uint16_t>(block, configuration, CWords);
    uint16_t word = 0;
    // The current word is read back first so that its other bits survive. With 0x0005 in the
    // block, switching on gives 0x0205 and switching off gives 0x0005.
    GetBlockValue(block, word);
    word = configuration.WiFiActive ? uint16_t(word | 1u << CWiFiActiveBit) : uint16_t(word & ~(1u << CWiFiActiveBit));
    PutBlockValue(block, word);
}

bool ShowWiFiConfiguration(TVarnoPassiveJSONWiFiConfiguration& configuration) {
    const auto& procedure = ShowProcedure();
    // The dialog edits a copy, so a cancel after some changes leaves the caller's record as it
    // was.
    TVarnoPassiveJSONWiFiConfiguration edited = configuration;
    if (!(procedure ? procedure(edited) : UserInteraction().ShowWiFiConfiguration(edited))) return false;
    configuration = std::move(edited);
    return true;
}

void SetShowWiFiConfiguration(TShowWiFiConfigurationProcedure procedure) { ShowProcedure() = std::move(procedure); }

}  // namespace varno
