// The record every device class returns about itself: identifier, terminals, product
// identifiers, firmware generations, discontinued flag and platforms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/GUIDUnit.h"

namespace varno {

enum class TPlatform : uint8_t { Windows = 0, macOS = 1, iOS = 2, Android = 3, WinRT = 4, Linux = 5 };

// Bit set over TPlatform: bit 0 Windows ... bit 5 Linux.
struct TPlatforms {
    uint8_t Bits = 0;
    static constexpr uint8_t All = 0x3F;
    bool Contains(TPlatform p) const { return (Bits >> static_cast<int>(p)) & 1u; }
    TPlatforms& Include(TPlatform p) { Bits |= uint8_t(1u << static_cast<int>(p)); return *this; }
    bool operator==(const TPlatforms&) const = default;
};

struct TDeviceType {
    TGUID Identifier;
    // Class names of the terminal kinds the class may use, in the class's order (terminal
    // classes are registered by class name).
    std::vector<std::string> CommunicationTerminals;
    std::vector<int32_t> PIDs;
    std::vector<int32_t> MajorVersions;
    bool Discontinued = false;
    TPlatforms Platforms{TPlatforms::All};
};

}  // namespace varno
