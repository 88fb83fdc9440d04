/*
 * Builds the DAFO-3 catalogue texts: the description is composed first, and the pressure pair
 * hands it to the shared alias builder, so both rows start with the same words.
 */
#include "drivers/common/DAFO3AliasesUnit.h"

#include "core/StringsUnit.h"
#include "drivers/common/ModelAliasesUnit.h"

namespace varno {

std::string DAFO3MDescription(const TResourceString& generic, const TResourceString* secondLine) {
    std::string text = Format("%s, %s", _RSDeviceNameDAFO3(), generic());
    // Resource strings are called here, not stored, so the text is fixed at the moment of the
    // call; a null secondLine adds no line break either.
    if (secondLine) text += "\n" + (*secondLine)();
    return text;
}

std::vector<TDeviceAlias> DAFO3PressureAliases(const TResourceString& plain,
                                               const TResourceString& withPressure,
                                               const TResourceString& generic,
                                               const TResourceString& pressureLine,
                                               const TResourceString* secondLine) {
    // The last argument, 0, is the feature bit set on the pressure variant only.
    return PressureAliasPair(CDAFO3Category, plain(), withPressure(), DAFO3MDescription(generic, secondLine),
                             pressureLine(), 0);
}

}  // namespace varno
