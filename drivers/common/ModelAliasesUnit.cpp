/*
 * Makes the two catalogue rows of a model, which differ in name, in the added description line and
 * in one feature bit.
 */
#include "drivers/common/ModelAliasesUnit.h"

namespace varno {

std::vector<TDeviceAlias> PressureAliasPair(int32_t category, const std::string& plain,
                                            const std::string& withPressure, const std::string& description,
                                            const std::string& pressureLine, size_t pressureFeature) {
    // Only the second row receives these features; the plain one is created without any.
    TDeviceFeatures pressure;
    pressure.set(pressureFeature);
    return {TDeviceAlias::Create(category, plain, description),
            TDeviceAlias::Create(category, withPressure, description + "\n" + pressureLine, pressure)};
}

}  // namespace varno
