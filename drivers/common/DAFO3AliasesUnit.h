// The catalogue rows of the DAFO-3 thermohygrometers: their category and the description every
// model of the family builds the same way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/LanguageManagerUnit.h"
#include "drivers/common/CatalogueRowsUnit.h"
#include "model/DeviceAliasUnit.h"

namespace varno {

// "ДАФО-3" in the shared category list.
inline constexpr int32_t CDAFO3Category = CFamilyDAFO3.Category;

// The family name and the model's Generic text joined by "%s, %s", then "\n" and SecondLine
// when there is one.
std::string DAFO3MDescription(const TResourceString& generic, const TResourceString* secondLine = nullptr);

// A model sold plain and with the pressure sensor (model feature 0): both rows take the
// description above, the variant's ends with "\n" and PressureLine.
std::vector<TDeviceAlias> DAFO3PressureAliases(const TResourceString& plain,
                                               const TResourceString& withPressure,
                                               const TResourceString& generic,
                                               const TResourceString& pressureLine,
                                               const TResourceString* secondLine = nullptr);

}  // namespace varno
