/*
 * Supplies the identity, channel layout, archive decoding and registration of a climate handheld
 * built on the shared SD-card base. Building adds climate rows to the channel, and the features
 * passed in decide on the pressure row. A downloaded archive comes back through one of two decode
 * overrides, for binary records or text lines. Both forward to free functions that take the device
 * as an argument, so other models can use them with their own limits.
 */
#include "drivers/sdcard/DeviceDAFO3M6Unit.h"

#include "core/CommonErrorStringsUnit.h"
#include "core/StringsUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/DAFO3AliasesUnit.h"
#include "drivers/common/ParameterRowsUnit.h"
#include "drivers/sdcard/SDCardHandheldUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"

namespace varno {

namespace {

// Index of the row feature on which ClimateRows makes the pressure row depend.
constexpr size_t CFeaturePressure = 0;

}  // namespace

static TDeviceType DeviceDAFO3M6Type() {
    return {.Identifier = StringToGUID("{DC0C5423-1F45-4F49-BEC3-722227D49273}"),
            .CommunicationTerminals = {"TCommunicationTerminalVarnoUSB"},
            .PIDs = {0x1026, 0x1126},
            .MajorVersions = {1}};
}

static std::vector<TDeviceAlias> DeviceDAFO3M6Aliases() {
    return DAFO3PressureAliases(_RSNameDAFO3M6, _RSNameDAFO3M6D, _RSDAFO3M6Description,
                                _RSSDCardWithPressure);
}
const TDriverIdentity CDeviceDAFO3M6Identity{DeviceDAFO3M6Type, DeviceDAFO3M6Aliases};

TDeviceDAFO3M6::TDeviceDAFO3M6(const TDriverIdentity& identity) : TDevicePortableKSD(identity) {}

// The row table is static and constexpr, so one copy serves every call; the features passed in
// select among its rows.
void BuildDAFO3M6Channel(TDevice& device, const TDeviceFeatures& features) {
    static constexpr auto rows = ClimateRows(CFeaturePressure, CSDCardBattery);
    BuildRowsChannel(device, rows, features);
}

bool DecodeDAFO3M6Records(TDevice& device, std::span<const uint8_t> data, size_t minimumToStart,
                          const TVarnoDevice::TProgressProcedure& progress) {
    // The shared field table puts temperature at byte 4, humidity at byte 6 and pressure at byte 7
    // of an 8-byte record. A raw temperature of 235 stands for 23.5 and a raw pressure of 45 for
    // 745.
    return DecodeSDCardRecords(device, data, CSDCardClimateFields, minimumToStart, _RSMeasureOutOfRange,
                               progress);
}

bool DecodeDAFO3M6Lines(TDevice& device, std::span<const uint8_t> data, bool exact,
                        const TVarnoDevice::TProgressProcedure& progress) {
    return DecodeSDCardLines(
        device, data,
        [exact](size_t count) -> std::optional<std::vector<int32_t>> {
            // Without exact, extra columns are tolerated: a line with five gives its first three
            // and the rest are ignored. With exact, the same line yields no row.
            if (exact ? count != 3 : count < 3) return std::nullopt;
            // The order must follow the columns of the line, since values are paired with
            // addresses by position. Pressure is listed even for a device without that parameter,
            // because the line decoder skips an address it finds no parameter for.
            return std::vector<int32_t>{CClimateTemperature, CClimateHumidity, CClimatePressure};
        },
        _RSSensorFailure, progress);
}

TDeviceDAFO3M6::TDeviceDAFO3M6() : TDeviceDAFO3M6(CDeviceDAFO3M6Identity) {}

void TDeviceDAFO3M6::BuildDevice(const TDeviceFeatures& features) {
    TDevicePortableKSD::BuildDevice(features);
    // The channel is added after the base has built the device and before InitializeDevice runs,
    // so initialization sees the complete device.
    BuildDAFO3M6Channel(*this, features);
    InitializeDevice();
}

std::span<const TSensorValue> TDeviceDAFO3M6::SensorValues() const {
    return CSDCardClimateValues;
}

bool TDeviceDAFO3M6::ResetStatistic() {
    // The instrument starts its new archive on the command that follows the clearing.
    constexpr uint32_t CStartArchive = 5;
    // A failed clearing returns here, so the start command is not sent after it.
    if (!TDevicePortableKSD::ResetStatistic()) return false;
    return WriteUnsigned(GetCommunicationTerminalVarno(), 'R', CDAFO3M6Command, 4, CStartArchive);
}

bool TDeviceDAFO3M6::DecodeMemoryStatistic(std::span<const uint8_t> data, const TProgressProcedure& progress) {
    return DecodeDAFO3M6Records(*this, data, 4, progress);
}

bool TDeviceDAFO3M6::DecodeSDCardStatistic(std::span<const uint8_t> data, const TProgressProcedure& progress) {
    return DecodeDAFO3M6Lines(*this, data, false, progress);
}

void RegisterDeviceDAFO3M6Classes() {
    RegisterDriverClass<TDeviceDAFO3M6>(
        CDeviceDAFO3M6Identity, "TDeviceDAFO3M6",
        {
            {&_RSNameDAFO3M6, "DAFO-3 M 6"},
            {&_RSNameDAFO3M6D, "DAFO-3 M 6-D"},
            {&_RSDAFO3M6Description,
             "which is a portable device in a black plastic case with a one-line liquid crystal display."},
        },
        {RegisterSDCardHandheldStrings});
}

}  // namespace varno
