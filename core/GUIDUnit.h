// The GUID type: braced upper-case text, time-based creation, parsing that fails cleanly.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace varno {

struct TGUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    uint8_t D4[8] = {};

    static TGUID Empty() { return TGUID{}; }
    // A new time-based GUID.
    static TGUID Create();
    // A new GUID whose first group is FirstGroup and whose rest is random: time-based ones of one
    // process differ mostly in the first group, so keeping another's first group would repeat it.
    static TGUID CreateWithFirstGroup(uint32_t firstGroup);

    bool IsEmpty() const;
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
    std::string ToString() const;

    auto operator<=>(const TGUID&) const = default;
    bool operator==(const TGUID&) const = default;
};

// Braced GUID text, hexadecimal digits of either case. False, leaving Guid unchanged, for any
// other text.
bool TryStringToGUID(std::string_view text, TGUID& guid);
// Raises EConvertError for text that is no braced GUID.
TGUID StringToGUID(std::string_view text);
inline std::string GUIDToString(const TGUID& guid) { return guid.ToString(); }

}  // namespace varno

template <>
struct std::hash<varno::TGUID> {
    size_t operator()(const varno::TGUID& g) const noexcept {
        uint64_t a = (uint64_t(g.D1) << 32) | (uint64_t(g.D2) << 16) | g.D3;
        uint64_t b = 0;
        for (int i = 0; i < 8; ++i) b = (b << 8) | g.D4[i];
        return std::hash<uint64_t>()(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};
