#include "drivers/dafo3m/DeviceDAFO3MK125DUnit.h"

#include <mutex>

#include "core/CommonErrorStringsUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/DevicesUnit.h"

namespace varno {

TDeviceType TDeviceDAFO3M125D::ClassDeviceType() {
    TDeviceType type;
    type.Identifier = StringToGUID("{1B6273A9-7B60-40AE-9BB7-D465D4B52A84}");
    type.CommunicationTerminals = {"TCommunicationTerminalVarnoUSB"};
    type.PIDs = {0x1025, 0x1125, 0x1026, 0x1126};
    type.MajorVersions = {1};
    type.Discontinued = false;
    type.Platforms = TPlatforms{TPlatforms::All};
    return type;
}

std::vector<TDeviceAlias> TDeviceDAFO3M125D::DeviceAliases() const {
    TDeviceFeatures pressure;
    pressure.set(CDAFO3MFeaturePressure);
    return {
        TDeviceAlias::Create(CDAFO3MCategory, _RSNameDAFO3MK(),
                             DAFO3MDescription(_RSDAFO3M125DDescription, &_RSDAFO3MKProbe)),
        TDeviceAlias::Create(CDAFO3MCategory, _RSNameDAFO3M1(), DAFO3MDescription(_RSDAFO3M125DDescription)),
        TDeviceAlias::Create(CDAFO3MCategory, _RSNameDAFO3M2(), DAFO3MDescription(_RSDAFO3M125DDescription)),
        TDeviceAlias::Create(CDAFO3MCategory, _RSNameDAFO3M5D(),
                             DAFO3MDescription(_RSDAFO3M125DDescription, &_RSDAFO3M125DWithPressure),
                             pressure),
    };
}

void RegisterDeviceDAFO3M125DClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The shared messages and names the driver uses.
        RegisterCommonErrorStrings();
        RegisterVarnoDeviceStrings();
        RegisterDeviceAliasStrings();
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSDAFO3M125DWithPressure, "With the pressure measurement feature."},
            {&_RSDAFO3M125DDescription,
             "which is a portable device in a black plastic case with a segment LED indicator."},
            {&_RSNameDAFO3MK, "DAFO-3 M K"},
            {&_RSNameDAFO3M1, "DAFO-3 M 1"},
            {&_RSNameDAFO3M2, "DAFO-3 M 2"},
            {&_RSNameDAFO3M5D, "DAFO-3 M 5-D"},
            {&_RSDAFO3MKProbe, "With a non-removable transducer."},
        });
        RegisterDeviceClass(MakeDeviceClass<TDeviceDAFO3M125D>("TDeviceDAFO3M125D"));
    });
}

}  // namespace varno
