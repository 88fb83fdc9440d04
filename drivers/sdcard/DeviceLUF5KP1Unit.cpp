/*
 * Describes a two-value probe, temperature and dew point, to the shared SD-card handheld code. The
 * same two addresses tie everything together: they are offsets in the live block, keys of the
 * channel's parameters, and targets of both archive decoders. A change to an address or to the
 * value order must therefore be carried through the tables, the rows and the column list.
 */
#include "drivers/sdcard/DeviceLUF5KP1Unit.h"

#include "core/CommonErrorStringsUnit.h"
#include "core/StringsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/ParameterRowsUnit.h"
#include "drivers/sdcard/SDCardHandheldUnit.h"
#include "model/DeviceAliasUnit.h"

namespace varno {

namespace {

constexpr int32_t CCategoryLUF5 = 1;

// Pairs a value's offset in the live block with the status bit that reports its sensor failure:
// bit 1 for the float at offset 0, bit 2 for the float at offset 4.
constexpr TSensorValue CValues[] = {
    {CLUF5KP1Temperature, 1},
    {CLUF5KP1DewPoint, 2},
};

// Order and widths fix the layout: after the 4-byte time the first value sits at byte 4 and the
// second at byte 6, giving 8-byte records. A raw 235 becomes 23.5, a signed raw -15 becomes -1.5,
// and 0xFFFF marks a failure.
constexpr TSDCardRecordField CRecordFields[] = {
    {CLUF5KP1Temperature, 2, true, 10.0, 0.0, 0xFFFF},
    {CLUF5KP1DewPoint, 2, true, 10.0, 0.0, 0xFFFF},
};

}  // namespace

static TDeviceType DeviceLUF5KP1Type() {
    return SDCardProbeType("{C8520037-FF37-4437-8BC2-F3D85261A95D}");
}

static std::vector<TDeviceAlias> DeviceLUF5KP1Aliases() {
    return {TDeviceAlias::Create(CCategoryLUF5, _RSNameLUF5KP1(),
                                 Format("%s, %s", _RSDeviceNameLUF5(), _RSSDCardTwoLineDescription()))};
}
const TDriverIdentity CDeviceLUF5KP1Identity{DeviceLUF5KP1Type, DeviceLUF5KP1Aliases};

TDeviceLUF5KP1::TDeviceLUF5KP1() : TDevicePortableKSD(CDeviceLUF5KP1Identity) {}

void TDeviceLUF5KP1::BuildDevice(const TDeviceFeatures& features) {
    static constexpr TParameterRow rows[] = {
        DoubleRow(TDoubleParameterType::dptTemperatureCelsiusOne, CLUF5KP1Temperature),
        DoubleRow(TDoubleParameterType::dptDewPointTemperature, CLUF5KP1DewPoint),
        IntegerRow(TIntegerParameterType::iptBatteryPercent, CSDCardBattery),
    };
    TDevicePortableKSD::BuildDevice(features);
    // No features are passed on, so the features argument affects only the base build above.
    BuildRowsChannel(*this, rows);
    Initialized = true;
    InitializeDevice();
}

std::span<const TSensorValue> TDeviceLUF5KP1::SensorValues() const {
    return CValues;
}

bool TDeviceLUF5KP1::DecodeMemoryStatistic(std::span<const uint8_t> data, const TProgressProcedure& progress) {
    return DecodeSDCardRecords(*this, data, CRecordFields, 4, _RSUnknownError, progress);
}

bool TDeviceLUF5KP1::DecodeSDCardStatistic(std::span<const uint8_t> data, const TProgressProcedure& progress) {
    return DecodeSDCardLines(
        *this, data,
        [](size_t count) -> std::optional<std::vector<int32_t>> {
            // The count must be exactly two; a line with a third column produces no row, even if
            // its first two values are readable.
            if (count != 2) return std::nullopt;
            return std::vector<int32_t>{CLUF5KP1Temperature, CLUF5KP1DewPoint};
        },
        _RSUnknownError, progress);
}

void RegisterDeviceLUF5KP1Classes() {
    RegisterDriverClass<TDeviceLUF5KP1>(CDeviceLUF5KP1Identity, "TDeviceLUF5KP1",
                                        {
                                            {&_RSNameLUF5KP1, "LUF-5 K-P-1"},
                                        },
                                        {RegisterSDCardHandheldStrings});
}

}  // namespace varno
