// The colours a settings dialog gives an edit: a value it cannot take, a value another device
// already uses (a warning only), or a plain one.
#pragma once

#include <cstdint>

namespace varno {

inline constexpr uint32_t CValueMarkNormal = 0xFF000000;
inline constexpr uint32_t CValueMarkInUse = 0xFFB8860B;
inline constexpr uint32_t CValueMarkInvalid = 0xFFFF0000;

// Invalid wins over in use.
uint32_t ValueMarkColor(bool valid, bool inUse = false);

}  // namespace varno
