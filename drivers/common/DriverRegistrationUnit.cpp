#include "drivers/common/DriverRegistrationUnit.h"

#include "core/CommonErrorStringsUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/VarnoDeviceUnit.h"

namespace varno {

void RegisterDriverStrings(std::initializer_list<TStringsRegistration> shared, TEnglishStrings strings) {
    RegisterCommonErrorStrings();
    RegisterVarnoDeviceStrings();
    RegisterDeviceAliasStrings();
    for (const TStringsRegistration registration : shared) registration();
    if (strings.size() != 0) TLanguageManager::GetInstance().AddEnglishResourceStrings(strings);
}

}  // namespace varno
