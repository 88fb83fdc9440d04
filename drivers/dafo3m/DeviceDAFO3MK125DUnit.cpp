/*
 * Gives the driver registry one USB driver class that serves four handheld models. One function
 * returns the device type, with its product IDs and major version, and another returns a catalogue
 * row per model. The identity object joins these two functions, and both the constructor and the
 * registration use that same object, so a created device and its class entry cannot differ in
 * identity. Polling and archive work are inherited.
 */
#include "drivers/dafo3m/DeviceDAFO3MK125DUnit.h"

#include "drivers/common/DriverRegistrationUnit.h"
#include "model/DeviceAliasUnit.h"

namespace varno {

static TDeviceType DeviceDAFO3M125DType() {
    return {.Identifier = StringToGUID("{1B6273A9-7B60-40AE-9BB7-D465D4B52A84}"),
            .CommunicationTerminals = {"TCommunicationTerminalVarnoUSB"},
            .PIDs = {0x1025, 0x1125, 0x1026, 0x1126},
            .MajorVersions = {1}};
}

static std::vector<TDeviceAlias> DeviceDAFO3M125DAliases() {
    // Only the 5-D row is created with this feature set. The K, 1 and 2 rows pass none, so a 5-D
    // differs from them by this feature as well as by its name and text.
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
const TDriverIdentity CDeviceDAFO3M125DIdentity{DeviceDAFO3M125DType, DeviceDAFO3M125DAliases};

void RegisterDeviceDAFO3M125DClasses() {
    RegisterDriverClass<TDeviceDAFO3M125D>(
        CDeviceDAFO3M125DIdentity, "TDeviceDAFO3M125D",
        {
            {&_RSDAFO3M125DWithPressure, "With the pressure measurement feature."},
            {&_RSDAFO3M125DDescription,
             "which is a portable device in a black plastic case with a segment LED indicator."},
            {&_RSNameDAFO3MK, "DAFO-3 M K"},
            {&_RSNameDAFO3M1, "DAFO-3 M 1"},
            {&_RSNameDAFO3M2, "DAFO-3 M 2"},
            {&_RSNameDAFO3M5D, "DAFO-3 M 5-D"},
            {&_RSDAFO3MKProbe, "With a non-removable transducer."},
        });
}

TDeviceDAFO3M125D::TDeviceDAFO3M125D() : TDeviceDAFO3MK1235D7(CDeviceDAFO3M125DIdentity) {}

}  // namespace varno
