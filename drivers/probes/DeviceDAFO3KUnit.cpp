/*
 * Builds the instrument's only channel on the first poll from a bit of the status word, then polls
 * values and decodes the archive with shared helpers. InitializeDevice picks the parameter set,
 * ReadDevice fills it, and ParseDAFO3KRecords sizes the records by whether the black-globe
 * parameter exists, so the channel has to be built before an archive is parsed. The identity
 * carries no parameter rows because they depend on the probe.
 */
#include "drivers/probes/DeviceDAFO3KUnit.h"

#include "core/BitsUnit.h"
#include "core/CommonErrorStringsUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/BatteryValueUnit.h"
#include "drivers/common/BatteryRecordsUnit.h"
#include "drivers/common/CatalogueRowsUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/ParameterRowsUnit.h"
#include "drivers/common/StatusBitRowsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/DevicesUnit.h"

namespace varno {

// Bit 19 lies in the third status byte (19 / 8 = 2), so the status passed along with this table
// must span more than the first two bytes.
const std::array<TStatusBit, 3> CDAFO3KSensorBits = {{
    SensorFailureBit(1, CProbeTemperature),
    SensorFailureBit(19, CProbeBlackGlobe),
    SensorFailureBit(2, CProbeHumidity),
}};

// The type and the aliases are lambdas, so the resource strings are fetched when a caller asks for
// them and not while this constant is initialised.
const TDriverIdentity CDeviceDAFO3KIdentity{
    [] { return USBDeviceType("{E893B568-1C61-4BC1-AD30-EE1BCDAE1ED7}", {0x1127}, {1}); },
    [] { return std::vector{FamilyAlias(CFamilyDAFO3, _RSNameDAFO3K(), _RSProbeHandheldDescription())}; },
    {},
    nullptr,
    nullptr,
    ParseDAFO3KRecords};

// Appends a channel on each call, so it must run once per device. With thermalLoad the channel
// gets air, black-globe and humidity values; without it, the plain temperature and humidity.
void BuildDAFO3KChannel(TDevice& device, bool thermalLoad) {
    // Bit 0: the thermal-load probe, air and black-globe temperatures in place of the plain one.
    static constexpr TParameterRow measured[] = {
        DoubleRow(TDoubleParameterType::dptAirTemperature, CProbeTemperature, 0),
        OnClearBit(DoubleRow(TDoubleParameterType::dptTemperatureCelsiusOne, CProbeTemperature, 0)),
        DoubleRow(TDoubleParameterType::dptBlackBallTemperature, CProbeBlackGlobe, 0),
        DoubleRow(TDoubleParameterType::dptHumidityPercentZero, CProbeHumidity),
    };
    static constexpr TParameterRow battery[] = {
        IntegerRow(TIntegerParameterType::iptBatteryPercent, CProbeBattery)};
    auto channel = std::make_unique<TChannel>(&device);
    channel->Name = _RSChannelOne();
    const std::vector<TParameter*> sources =
        AddParameterRows(*channel, measured, TDeviceFeatures(thermalLoad));
    // No row here measures pressure, so the indices are given a constant: the standard atmosphere
    // in hPa. The battery is added afterwards and therefore stays out of the sources.
    if (thermalLoad) AddThermalLoadIndices(*channel, sources, "1013.25");
    AddParameterRows(*channel, battery);
    device.Channels.push_back(std::move(channel));
}

TDeviceDAFO3K::TDeviceDAFO3K() : TDeviceDAFO3M(CDeviceDAFO3KIdentity) {}

bool TDeviceDAFO3K::InitializeDevice() {
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    // The configuration word does not change the layout; a failed read still leaves the device
    // unbuilt, so the next poll tries again.
    uint8_t configuration[2] = {};
    if (!terminal.Read('I', CProbeConfiguration, configuration, sizeof configuration)) return false;
    // Four bytes are needed because the probe bit, 17, lies beyond the first two.
    uint8_t status[4] = {};
    if (!terminal.Read('R', CDAFO3MStatus, status, sizeof status)) return false;
    BuildDAFO3KChannel(*this, GetBit(status, CDAFO3KThermalLoadBit));
    return TDeviceDAFO3M::InitializeDevice();
}

bool TDeviceDAFO3K::ReadDevice() {
    if (!TDeviceDAFO3M::ReadDevice()) return false;
    // The read starts at register 0, so a register address is also an offset into the block: the
    // battery at 54 falls inside the 64 bytes.
    uint8_t block[64] = {};
    if (!GetCommunicationTerminalVarno().Read('R', 0, block, sizeof block)) return false;
    const std::span<const uint8_t> status(block + CDAFO3MStatus, 4);
    StoreSensorValues(*this, block, status, CDAFO3KSensorBits,
                      std::array{CProbeTemperature, CProbeBlackGlobe, CProbeHumidity});
    StoreBatteryValue(*this, block, CProbeBattery);
    return true;
}

bool ParseDAFO3KRecords(TDevice& device, std::span<const uint8_t> data,
                        const TVarnoDevice::TProgressProcedure& progress) {
    // The climate records' temperature and humidity, then the black-globe temperature.
    static constexpr std::array fields = {CClimateRecordFields[0], CClimateRecordFields[1],
                                          TBatteryRecordField{CProbeBlackGlobe, 8, 2, true, 0xFFFF, 10}};
    // Unlike a constant table, this one is completed per device. The globe's two bytes start at
    // offset 8, which only a 16-byte record contains.
    TBatteryRecordTable table{
        .Fields = fields, .Failure = &_RSMeasureOutOfRange, .BatteryAddress = CProbeBattery};
    // The thermal-load records carry the black-globe value and are twice as long; markers stay 8.
    table.Layout.RecordLength = FindDoubleParameterByAddress(device, CProbeBlackGlobe) ? 16 : 8;
    table.Layout.MarkerLength = 8;
    table.Layout.MinimumToStart = 4;
    DecodeBatteryMarkerRecords(device, data, table, progress);
    // The result does not depend on how many rows were decoded.
    return true;
}

void RegisterDeviceDAFO3KClasses() {
    RegisterDriverClass<TDeviceDAFO3K>(
        CDeviceDAFO3KIdentity, "TDeviceDAFO3K",
        {
            {&_RSNameDAFO3K, "DAFO-3 K"},
            {&_RSProbeHandheldDescription,
             "which is a portable device in a black plastic case with a one-line liquid crystal display."},
        });
}

}  // namespace varno
