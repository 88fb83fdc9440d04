/*
 * Describes one group of handhelds by its type, aliases and texts, while the polling and the
 * archive parsing come unchanged from TDeviceDAFO3MK1235D7.
 */
#include "drivers/dafo3m/DeviceDAFO3M3Unit.h"

#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/DAFO3AliasesUnit.h"
#include "model/DeviceAliasUnit.h"

namespace varno {

static TDeviceType DeviceDAFO3M3Type() {
    return {.Identifier = StringToGUID("{64B0F055-F770-4D36-97FD-ACE69CE861C5}"),
            .CommunicationTerminals = {"TCommunicationTerminalVarnoCOM", "TCommunicationTerminalVarnoUSB"},
            .PIDs = {0x111B},
            .MajorVersions = {1}};
}

static std::vector<TDeviceAlias> DeviceDAFO3M3Aliases() {
    return DAFO3PressureAliases(_RSNameDAFO3M3, _RSNameDAFO3M3D, _RSDAFO3M3Description,
                                _RSDAFO3M3WithPressure);
}
// Functions are passed here, not their results, so the type and the aliases are built when those
// functions are called.
const TDriverIdentity CDeviceDAFO3M3Identity{DeviceDAFO3M3Type, DeviceDAFO3M3Aliases};

void RegisterDeviceDAFO3M3Classes() {
    // The English texts are keyed by the addresses of the strings in the header, so a string added
    // there needs an entry here.
    RegisterDriverClass<TDeviceDAFO3M3>(
        CDeviceDAFO3M3Identity, "TDeviceDAFO3M3",
        {
            {&_RSDAFO3M3WithPressure, "With the pressure measurement feature."},
            {&_RSDAFO3M3Description,
             "which is a portable device in a black plastic case with a one-line liquid crystal display."},
            {&_RSNameDAFO3M3, "DAFO-3 M 3"},
            {&_RSNameDAFO3M3D, "DAFO-3 M 3-D"},
        });
}

TDeviceDAFO3M3::TDeviceDAFO3M3() : TDeviceDAFO3MK1235D7(CDeviceDAFO3M3Identity) {}

}  // namespace varno
