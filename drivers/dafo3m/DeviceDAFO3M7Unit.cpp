/*
 * Supplies the type, aliases and texts of a USB handheld group whose class adds no behaviour to
 * TDeviceDAFO3MK1235D7.
 */
#include "drivers/dafo3m/DeviceDAFO3M7Unit.h"

#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/DAFO3AliasesUnit.h"
#include "model/DeviceAliasUnit.h"

namespace varno {

static TDeviceType DeviceDAFO3M7Type() {
    // Both PIDs lead to this one type. No serial terminal is listed, so USB is the single kind of
    // connection it names.
    return {.Identifier = StringToGUID("{F1C08728-B28F-4BB9-AB4B-5A9C7992EF0C}"),
            .CommunicationTerminals = {"TCommunicationTerminalVarnoUSB"},
            .PIDs = {0x1026, 0x1126},
            .MajorVersions = {1}};
}

static std::vector<TDeviceAlias> DeviceDAFO3M7Aliases() {
    return DAFO3PressureAliases(_RSNameDAFO3M7, _RSNameDAFO3M7D, _RSDAFO3M7Description,
                                _RSDAFO3M7WithPressure);
}
const TDriverIdentity CDeviceDAFO3M7Identity{DeviceDAFO3M7Type, DeviceDAFO3M7Aliases};

void RegisterDeviceDAFO3M7Classes() {
    RegisterDriverClass<TDeviceDAFO3M7>(
        CDeviceDAFO3M7Identity, "TDeviceDAFO3M7",
        {
            {&_RSDAFO3M7WithPressure, "With the pressure measurement feature."},
            {&_RSDAFO3M7Description,
             "which is a portable device in a black plastic case with a one-line liquid crystal display."},
            {&_RSNameDAFO3M7, "DAFO-3 M 7"},
            {&_RSNameDAFO3M7D, "DAFO-3 M 7-D"},
        });
}

// The base constructor takes the identity, which is all that sets this class apart from its base.
TDeviceDAFO3M7::TDeviceDAFO3M7() : TDeviceDAFO3MK1235D7(CDeviceDAFO3M7Identity) {}

}  // namespace varno
