#include "drivers/dafo3m/DeviceDAFO3M3Unit.h"

#include <mutex>

#include "core/CommonErrorStringsUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/DevicesUnit.h"

namespace varno {

TDeviceType TDeviceDAFO3M3::ClassDeviceType() {
    TDeviceType type;
    type.Identifier = StringToGUID("{64B0F055-F770-4D36-97FD-ACE69CE861C5}");
    type.CommunicationTerminals = {"TCommunicationTerminalVarnoCOM", "TCommunicationTerminalVarnoUSB"};
    type.PIDs = {0x111B};
    type.MajorVersions = {1};
    type.Discontinued = false;
    type.Platforms = TPlatforms{TPlatforms::All};
    return type;
}

std::vector<TDeviceAlias> TDeviceDAFO3M3::DeviceAliases() const {
    TDeviceFeatures pressure;
    pressure.set(CDAFO3MFeaturePressure);
    return {
        TDeviceAlias::Create(CDAFO3MCategory, _RSNameDAFO3M3(), DAFO3MDescription(_RSDAFO3M3Description)),
        TDeviceAlias::Create(CDAFO3MCategory, _RSNameDAFO3M3D(),
                             DAFO3MDescription(_RSDAFO3M3Description, &_RSDAFO3M3WithPressure), pressure),
    };
}

void RegisterDeviceDAFO3M3Classes() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The shared messages and names the driver uses.
        RegisterCommonErrorStrings();
        RegisterVarnoDeviceStrings();
        RegisterDeviceAliasStrings();
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSDAFO3M3WithPressure, "With the pressure measurement feature."},
            {&_RSDAFO3M3Description,
             "which is a portable device in a black plastic case with a one-line liquid crystal display."},
            {&_RSNameDAFO3M3, "DAFO-3 M 3"},
            {&_RSNameDAFO3M3D, "DAFO-3 M 3-D"},
        });
        RegisterDeviceClass(MakeDeviceClass<TDeviceDAFO3M3>("TDeviceDAFO3M3"));
    });
}

}  // namespace varno
