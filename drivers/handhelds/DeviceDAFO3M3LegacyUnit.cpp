/*
 * Describes a serial handheld to its base class through a static model and decodes its archive
 * stream. The base class gets the memory size, status rows and parser from Model, while the
 * ParseStatistic override adds a firmware check in front of the base parse. The stream parser
 * itself does not check the firmware, so a direct call skips that condition. The two aliases
 * differ in name, description and the pressure feature.
 */
#include "drivers/handhelds/DeviceDAFO3M3LegacyUnit.h"

#include <array>

#include "core/CommonErrorStringsUnit.h"
#include "core/StringsUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/StreamFieldsUnit.h"
#include "model/DeviceAliasUnit.h"

namespace varno {

namespace {

const std::array<TStatusBit, 4> CDAFO3M3LegacyStatusBits = {{
    {0, TStatusBitKind::Error, &_RSEEPROMFailure},
    {10, TStatusBitKind::Error, &_RSInfoMemFailure},
    {3, TStatusBitKind::Warning, &_RSBatteryLow},
    {CSerialHandheldOverflowBit, TStatusBitKind::Warning, &_RSStatisticOverflow},
}};

// A null pressure text leaves out its line, so the plain alias gets two lines and the pressure
// alias three.
std::string Description(const TResourceString* pressure) {
    std::string text = Format("%s, %s", _RSDeviceNameDAFO3(), _RSDAFO3M3LegacyDescription());
    if (pressure) text += "\n" + (*pressure)();
    return text + "\n" + _RSDAFO3M3LegacyDiscontinued();
}

}  // namespace

static TDeviceType DeviceDAFO3M3LegacyType() {
    return SerialHandheldType("{97B607FE-46B1-4EC4-A22F-758B8010709A}", 4, true);
}

static std::vector<TDeviceAlias> DeviceDAFO3M3LegacyAliases() {
    // Feature bit 0 marks the pressure variant; the first alias is created without this set.
    TDeviceFeatures pressure;
    pressure.set(0);
    return {TDeviceAlias::Create(2, _RSNameDAFO3M3Legacy(), Description(nullptr)),
            TDeviceAlias::Create(2, _RSNameDAFO3M3DLegacy(), Description(&_RSDAFO3M3LegacyWithPressure), pressure)};
}
const TDriverIdentity CDeviceDAFO3M3LegacyIdentity{DeviceDAFO3M3LegacyType, DeviceDAFO3M3LegacyAliases};

TDeviceDAFO3M3Legacy::TDeviceDAFO3M3Legacy() : TDeviceDAFO3MSerialHandheld(CDeviceDAFO3M3LegacyIdentity) {}

const TSerialHandheldModel& TDeviceDAFO3M3Legacy::Model() const {
    // The model is static because a reference to it is returned, and it is built once on the first
    // call.
    static const TSerialHandheldModel model{.WholeMemorySize = CDAFO3M3LegacyMemory,
                                            .StatusBits = CDAFO3M3LegacyStatusBits,
                                            .PressureAvailable = true,
                                            .Tail = SerialHandheldTail(ParseDAFO3M3LegacyStream)};
    return model;
}

bool ParseDAFO3M3LegacyStream(TDevice& device, std::span<const uint8_t> data,
                              const TVarnoDevice::TProgressProcedure& progress) {
    // Each row names a parameter address and the place of its bytes in the sample. The pressure
    // row covers bytes 4 and 5, which exist only in the six-byte form chosen below, so the rows
    // and SampleLength must be changed together.
    static constexpr TStreamField fields[] = {
        {CSerialHandheldTemperature, 0, 2, true, 10},
        {CSerialHandheldHumidity, 2, 2, false, 10},
        {CSerialHandheldPressure, 4, 2, false, 1, 0, true},
    };
    TTimeNextLayout layout;
    // The pressure sample follows only on an instrument with the sensor.
    layout.SampleLength = FindIntegerParameterByAddress(device, CSerialHandheldPressure) ? 6 : 4;
    // KeepTime is used instead of Raise, so an impossible date does not end the parse with an
    // exception and no error text is needed.
    layout.InvalidDate = TInvalidHeaderDate::KeepTime;
    const TTimeNextWalkResult walked = DecodeTimeNextFields(device, data, layout, fields, progress);
    // Either an end tag or a time block is enough, so an archive that was closed without any
    // samples still counts as parsed.
    return walked.Ended || walked.Timed;
}

bool TDeviceDAFO3M3Legacy::ParseStatistic(const std::vector<uint8_t>& data, const TProgressProcedure& progress) {
    // The firmware version has to be obtained before MajorVersion is compared. When it can't be
    // had, or is not 4, the data is refused before a byte is decoded.
    if (!EnsureFirmwareVersion() || MajorVersion != 4) return false;
    return TDeviceDAFO3MSerialHandheld::ParseStatistic(data, progress);
}

void RegisterDeviceDAFO3M3LegacyClasses() {
    RegisterDriverClass<TDeviceDAFO3M3Legacy>(
        CDeviceDAFO3M3LegacyIdentity, "TDeviceDAFO3M3Legacy",
        {
            {&_RSNameDAFO3M3Legacy, "DAFO-3 M 3 (model before 2019)"},
            {&_RSNameDAFO3M3DLegacy, "DAFO-3 M 3-D (model before 2019)"},
            {&_RSDAFO3M3LegacyDescription,
             "which is a portable device in a black plastic case with a one-line liquid crystal display."},
            {&_RSDAFO3M3LegacyDiscontinued, "A discontinued model produced before 2019."},
            {&_RSDAFO3M3LegacyWithPressure, "With the pressure measurement feature."},
        });
}

}  // namespace varno
