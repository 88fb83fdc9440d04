#include "drivers/loggers/DeviceDAFO3M71Unit.h"

#include <cstring>
#include <mutex>

#include "core/CommonErrorStringsUnit.h"
#include "core/StringsUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/BatteryRecordsUnit.h"
#include "drivers/common/CountedArchiveUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/ModelAliasesUnit.h"
#include "drivers/common/ParameterRowsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/DevicesUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"

namespace varno {

namespace {

constexpr int32_t CCategoryDAFO3 = 2;
constexpr size_t CFeaturePressure = 0;

const std::array<TStatusBit, 3> CSensorBits = {{
    {1, TStatusBitKind::SensorFailure, &_RSSensorFailure, CClimateTemperature},
    {2, TStatusBitKind::SensorFailure, &_RSSensorFailure, CClimateHumidity},
    {9, TStatusBitKind::SensorFailure, &_RSSensorFailure, CClimatePressure},
}};

constexpr int32_t CFloatAddresses[] = {CClimateTemperature, CClimateHumidity, CClimatePressure};

}  // namespace

static TDeviceType DeviceDAFO3M71Type() {
    return {.Identifier = StringToGUID("{F3098AE1-AB08-476C-B077-64D5847DA851}"),
            .CommunicationTerminals = {"TCommunicationTerminalVarnoUSB"},
            .PIDs = {0x111B},
            .MajorVersions = {3}};
}

static std::vector<TDeviceAlias> DeviceDAFO3M71Aliases() {
    return PressureAliasPair(CCategoryDAFO3, _RSNameDAFO3M71(), _RSNameDAFO3M7D1(),
                             Format("%s, %s", _RSDeviceNameDAFO3(), _RSDAFO3M71Description()),
                             _RSDAFO3M71WithPressure(), CFeaturePressure);
}
const TDriverIdentity TDeviceDAFO3M71::Identity{DeviceDAFO3M71Type, DeviceDAFO3M71Aliases};

void BuildDAFO3M71Channel(TDevice& device, const TDeviceFeatures& features) {
    static constexpr auto rows = ClimateRows(CFeaturePressure, CDAFO3M71Battery);
    BuildRowsChannel(device, rows, features);
}

void TDeviceDAFO3M71::BuildDevice(const TDeviceFeatures& features) {
    TDeviceDAFO3M::BuildDevice(features);
    BuildDAFO3M71Channel(*this, features);
    InitializeDevice();
}

bool TDeviceDAFO3M71::ReadDevice() {
    // One read of the value block holds the status word too; the base's own status read is
    // not used.
    if (!TVarnoDevice::ReadDevice()) return false;
    uint8_t block[64] = {};
    if (!PollValueBlock(*this, block, {CDAFO3MStatus, 4, CDAFO3MStatusBits, CSensorBits, CFloatAddresses}))
        return false;
    if (auto* battery = FindIntegerParameterByAddress(*this, CDAFO3M71Battery))
        battery->SetValue(int16_t(LE16(block + CDAFO3M71Battery)));
    return true;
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
    DecodeBatteryMarkerRecords(device, data, table, progress);
    return true;
}

TArchiveParser TDeviceDAFO3M71::ArchiveParser() const {
    return ParseDAFO3M71Records;
}

void RegisterDeviceDAFO3M71Classes() {
    // The English names are those of the older models, as the maker registers them.
    RegisterDriverClass<TDeviceDAFO3M71>(
        "TDeviceDAFO3M71",
        {
            {&_RSNameDAFO3M71, "DAFO-3 M 7"},
            {&_RSNameDAFO3M7D1, "DAFO-3 M 7-D"},
            {&_RSDAFO3M71Description,
             "which is a portable device in a black plastic case with a two-line liquid crystal display."},
            {&_RSDAFO3M71WithPressure, "With the pressure measurement feature."},
        });
}

}  // namespace varno
