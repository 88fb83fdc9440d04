// The catalogue rows of a model sold plain and as a variant with the pressure feature.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/DeviceAliasUnit.h"

namespace varno {

// The plain model, then the variant with PressureFeature set, whose description ends with the
// pressure line.
std::vector<TDeviceAlias> PressureAliasPair(int32_t category, const std::string& plain,
                                            const std::string& withPressure, const std::string& description,
                                            const std::string& pressureLine, size_t pressureFeature);

}  // namespace varno
