/*
 * Connects a USB thermohygrometer to the shared handheld base while replacing that base's poll and
 * archive download. A poll fetches one block and takes the status, the climate values and the
 * battery from it. A download works from the handheld's status, fill and size registers, and the
 * parser attached to the driver identity decodes the archive bytes into rows. The rows are fixed
 * at compile time, with the pressure depending on the model chosen.
 */
#include "drivers/loggers/DeviceDAFO3M71Unit.h"

#include "core/CommonErrorStringsUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/BatteryValueUnit.h"
#include "drivers/common/BatteryRecordsUnit.h"
#include "drivers/common/CatalogueRowsUnit.h"
#include "drivers/common/CountedArchiveUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/ModelAliasesUnit.h"
#include "drivers/common/ParameterRowsUnit.h"
#include "drivers/common/StatusBitRowsUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceAliasUnit.h"

namespace varno {

namespace {

// Must equal the feature number given to ClimateRows in CDAFO3M71Rows, or the pressure alias would
// no longer match the pressure row.
constexpr size_t CFeaturePressure = 0;

// Kept apart from the device-level table CDAFO3MStatusBits; ReadDevice passes both, and they index
// the same 4-byte status word.
const std::array<TStatusBit, 3> CSensorBits = {{
    SensorFailureBit(1, CClimateTemperature),
    SensorFailureBit(2, CClimateHumidity),
    SensorFailureBit(9, CClimatePressure),
}};

constexpr int32_t CFloatAddresses[] = {CClimateTemperature, CClimateHumidity, CClimatePressure};

}  // namespace

static TDeviceType DeviceDAFO3M71Type() {
    return USBDeviceType("{F3098AE1-AB08-476C-B077-64D5847DA851}", {0x111B}, {3});
}

static std::vector<TDeviceAlias> DeviceDAFO3M71Aliases() {
    return PressureAliasPair(CFamilyDAFO3.Category, _RSNameDAFO3M71(), _RSNameDAFO3M7D1(),
                             FamilyDescription(CFamilyDAFO3, _RSDAFO3M71Description()),
                             _RSDAFO3M71WithPressure(), CFeaturePressure);
}
// The archive pointer is null because DownloadStatistic describes the archive itself; only the
// parser is attached here.
const TDriverIdentity CDeviceDAFO3M71Identity{
    DeviceDAFO3M71Type, DeviceDAFO3M71Aliases, CDAFO3M71Rows, nullptr, nullptr, ParseDAFO3M71Records};

TDeviceDAFO3M71::TDeviceDAFO3M71() : TDeviceDAFO3M(CDeviceDAFO3M71Identity) {}

bool TDeviceDAFO3M71::ReadDevice() {
    // One read of the value block holds the status word too; the base's own status read is
    // not used.
    uint8_t block[64] = {};
    // The call names TVarnoDevice to step over the direct base class. If it fails, the && stops
    // before the block is polled. The 64 bytes take in the battery at address 54.
    return TVarnoDevice::ReadDevice() &&
           PollValueBlockWithBattery(*this, block,
                                     {CDAFO3MStatus, 4, CDAFO3MStatusBits, CSensorBits, CFloatAddresses},
                                     CDAFO3M71Battery);
}

bool TDeviceDAFO3M71::DownloadStatistic(std::vector<uint8_t>& data, bool restore,
                                        const TProgressProcedure& progress) {
    // The last partial block is read too, so the newest records are not lost; a size of 0
    // reads nothing.
    static constexpr TCountedArchive archive{.StatusAddress = CDAFO3MStatus,
                                             .StatusSize = 4,
                                             .OverflowBit = CDAFO3MOverflowBit,
                                             .FillAddress = CDAFO3MArchiveFill,
                                             .SizeAddress = CDAFO3MArchiveSize};
    // The descriptor carries no Tail, since the parser is reached through the identity; restore
    // and progress are handed on unchanged.
    return DownloadCountedArchive(GetCommunicationTerminalVarno(), archive, restore, data, progress);
}

bool ParseDAFO3M71Records(TDevice& device, std::span<const uint8_t> data,
                          const TVarnoDevice::TProgressProcedure& progress) {
    // A record cut after its time ends the walk without a row.
    static constexpr TBatteryRecordTable table{.Layout = {.MinimumToStart = 4},
                                               .Fields = CClimateRecordFields,
                                               .Failure = &_RSMeasureOutOfRange,
                                               .BatteryAddress = CDAFO3M71Battery,
                                               .WholeRecords = true};
    // The decoder's result is not used, so an empty archive also counts as parsed.
    DecodeBatteryMarkerRecords(device, data, table, progress);
    return true;
}

void RegisterDeviceDAFO3M71Classes() {
    // The English names are those of the older models, as the maker registers them.
    RegisterDriverClass<TDeviceDAFO3M71>(
        CDeviceDAFO3M71Identity, "TDeviceDAFO3M71",
        {
            {&_RSNameDAFO3M71, "DAFO-3 M 7"},
            {&_RSNameDAFO3M7D1, "DAFO-3 M 7-D"},
            {&_RSDAFO3M71Description,
             "which is a portable device in a black plastic case with a two-line liquid crystal display."},
            {&_RSDAFO3M71WithPressure, "With the pressure measurement feature."},
        });
}

}  // namespace varno
