/*
 * Registers driver texts in layers: the common ones, then the shared ones, then the model's own,
 * with an optional once-guard for callers that share a set.
 */
#include "drivers/common/DriverRegistrationUnit.h"

#include "core/CommonErrorStringsUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/VarnoDeviceUnit.h"

namespace varno {

void RegisterTexts(std::initializer_list<TStringsRegistration> shared, TEnglishStrings strings) {
    for (const TStringsRegistration registration : shared) registration();
    if (strings.size() != 0) TLanguageManager::GetInstance().AddEnglishResourceStrings(strings);
}

void RegisterTextsOnce(std::once_flag& once, std::initializer_list<TStringsRegistration> shared,
                       TEnglishStrings strings) {
    // If a registration throws, the flag stays unset and the next call runs the whole list again.
    std::call_once(once, [&] { RegisterTexts(shared, strings); });
}

void RegisterDriverStrings(std::initializer_list<TStringsRegistration> shared, TEnglishStrings strings) {
    RegisterCommonErrorStrings();
    RegisterVarnoDeviceStrings();
    RegisterDeviceAliasStrings();
    RegisterTexts(shared, strings);
}

}  // namespace varno
