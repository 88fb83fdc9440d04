/*
 * Supplies the model data and the stream parser for a serial handheld whose other behaviour comes
 * from the base class. Model hands over the memory size, the status rows and the parser, and the
 * parser decodes two values per sample through the shared field decoder. It can fail in two ways,
 * by returning false or by raising an exception.
 */
#include "drivers/handhelds/DeviceDAFO3MSUnit.h"

#include <array>

#include "core/CommonErrorStringsUnit.h"
#include "core/StringsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/StreamFieldsUnit.h"
#include "model/DeviceAliasUnit.h"

namespace varno {

namespace {

const std::array<TStatusBit, 5> CDAFO3MSStatusBits = {{
    {0, TStatusBitKind::Error, &_RSEEPROMFailure},
    {4, TStatusBitKind::Error, &_RSBatteryCritical},
    {10, TStatusBitKind::Error, &_RSInfoMemFailure},
    {3, TStatusBitKind::Warning, &_RSBatteryLow},
    {CSerialHandheldOverflowBit, TStatusBitKind::Warning, &_RSStatisticOverflow},
}};

}  // namespace

static TDeviceType DeviceDAFO3MSType() {
    return SerialHandheldType("{61B64CEC-1F76-41A8-9726-EEE0255F81F2}", 1, false);
}

static std::vector<TDeviceAlias> DeviceDAFO3MSAliases() {
    return {TDeviceAlias::Create(2, _RSNameDAFO3MS(),
                                 Format("%s, %s", _RSDeviceNameDAFO3(), _RSDAFO3MSDescription()))};
}
const TDriverIdentity CDeviceDAFO3MSIdentity{DeviceDAFO3MSType, DeviceDAFO3MSAliases};

TDeviceDAFO3MS::TDeviceDAFO3MS() : TDeviceDAFO3MSerialHandheld(CDeviceDAFO3MSIdentity) {}

const TSerialHandheldModel& TDeviceDAFO3MS::Model() const {
    // PressureAvailable is not named here, so it keeps the default of its type.
    static const TSerialHandheldModel model{.WholeMemorySize = CDAFO3MSMemory,
                                            .StatusBits = CDAFO3MSStatusBits,
                                            .Tail = SerialHandheldTail(ParseDAFO3MSStream)};
    return model;
}

bool ParseDAFO3MSStream(TDevice& device, std::span<const uint8_t> data,
                        const TVarnoDevice::TProgressProcedure& progress) {
    // The two fields take bytes 0 to 3 of a sample. SampleLength is not set below, so the layout's
    // default has to cover these four bytes.
    static constexpr TStreamField fields[] = {
        {CSerialHandheldTemperature, 0, 2, true, 10},
        {CSerialHandheldHumidity, 2, 2, true, 10},
    };
    TTimeNextLayout layout;
    // An impossible header date raises an exception with this text, so a caller can't rely on the
    // returned flag alone.
    layout.InvalidDate = TInvalidHeaderDate::Raise;
    layout.InvalidDateText = &_RSDAFO3MSParseError;
    // Only a time block counts as success; an end tag without one gives false.
    return DecodeTimeNextFields(device, data, layout, fields, progress).Timed;
}

void RegisterDeviceDAFO3MSClasses() {
    RegisterDriverClass<TDeviceDAFO3MS>(
        CDeviceDAFO3MSIdentity, "TDeviceDAFO3MS",
        {
            {&_RSNameDAFO3MS, "DAFO-3 M-S"},
            {&_RSDAFO3MSDescription,
             "which is a portable device in a black plastic case with a segment LED indicator."},
            {&_RSDAFO3MSParseError, "Statistic parse error!"},
        });
}

}  // namespace varno
