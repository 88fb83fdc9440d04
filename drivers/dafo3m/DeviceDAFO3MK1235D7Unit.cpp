/*
 * Polls temperature, humidity, pressure and battery charge from one 64-byte block and decodes an
 * archive of 8-byte records. BuildDAFO3MChannel creates the parameters under the addresses that
 * ReadDevice, the sensor bits and the record table all refer to. A derived class can pass in its
 * own identity and inherit the rest.
 */
#include "drivers/dafo3m/DeviceDAFO3MK1235D7Unit.h"

#include "core/CommonErrorStringsUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/BatteryRecordsUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "drivers/common/ParameterRowsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/VarnoIntegerParameterUnit.h"

namespace varno {

// Bit 9 lies beyond the first status byte, so ReadDevice passes four bytes of status together with
// this table.
const std::array<TStatusBit, 3> CDAFO3MSensorBits = {{
    {1, TStatusBitKind::SensorFailure, &_RSSensorFailure, CDAFO3MTemperature},
    {2, TStatusBitKind::SensorFailure, &_RSSensorFailure, CDAFO3MHumidity},
    {9, TStatusBitKind::SensorFailure, &_RSSensorFailure, CDAFO3MPressure},
}};

void BuildDAFO3MChannel(TDevice& device, const TDeviceFeatures& features) {
    // The pressure is kept above 700 mm Hg.
    static constexpr TParameterRow rows[] = {
        DoubleRow(TDoubleParameterType::dptTemperatureCelsiusOne, CDAFO3MTemperature),
        DoubleRow(TDoubleParameterType::dptHumidityPercentZero, CDAFO3MHumidity),
        IntegerRow(TIntegerParameterType::iptPressureMMHg, CDAFO3MPressure, 2, CDAFO3MFeaturePressure,
                   {700, 1}),
        IntegerRow(TIntegerParameterType::iptBatteryPercent, CDAFO3MBattery),
    };
    BuildRowsChannel(device, rows, features);
}

void TDeviceDAFO3MK1235D7::BuildDevice(const TDeviceFeatures& features) {
    TDeviceDAFO3M::BuildDevice(features);
    BuildDAFO3MChannel(*this, features);
    InitializeDevice();
}

namespace {

// The cast keeps the sign: 0xFFFF becomes -1, not 65535.
int16_t Int16At(const uint8_t* p) {
    return int16_t(LE16(p));
}

}  // namespace

bool TDeviceDAFO3MK1235D7::ReadDevice() {
    if (!TDeviceDAFO3M::ReadDevice()) return false;
    uint8_t block[64] = {};
    if (!GetCommunicationTerminalVarno().Read('R', 0, block, sizeof block)) return false;
    const std::span<const uint8_t> status(block + CDAFO3MStatus, 4);
    StoreSensorValues(*this, block, status, CDAFO3MSensorBits, std::array{CDAFO3MTemperature, CDAFO3MHumidity});
    // The parameter is missing on models built without the pressure feature. When its sensor bit
    // is set, the failure is stored and the value is not.
    if (auto* pressure = FindIntegerParameterByAddress(*this, CDAFO3MPressure))
        if (!SetSensorFailure(*pressure, status, CDAFO3MSensorBits, CDAFO3MPressure)) pressure->SetValue(Int16At(block + CDAFO3MPressure));
    if (auto* battery = FindIntegerParameterByAddress(*this, CDAFO3MBattery))
        battery->SetValue(Int16At(block + CDAFO3MBattery));
    return true;
}

bool ParseDAFO3MRecords(TDevice& device, std::span<const uint8_t> data,
                        const TVarnoDevice::TProgressProcedure& progress) {
    // Together the fields fill bytes 4 to 7 of a record: temperature in 4 and 5, humidity in 6,
    // pressure in 7.
    static constexpr TBatteryRecordField fields[] = {
        {CDAFO3MTemperature, 4, 2, true, 0xFFFF, 10},
        {CDAFO3MHumidity, 6, 1, false, 0xFF},
        {CDAFO3MPressure, 7, 1, true, 0xFF, 1, 0, TRecordParameter::Integer},
    };
    static constexpr TBatteryRecordTable table{
        .Fields = fields, .Failure = &_RSSensorFailure, .BatteryAddress = CDAFO3MBattery};
    // An archive that yields no row counts as a failed parse, even if the walk itself met battery
    // markers.
    return DecodeBatteryMarkerRecords(device, data, table, progress).Rows > 0;
}

TArchiveParser TDeviceDAFO3MK1235D7::ArchiveParser() const {
    return ParseDAFO3MRecords;
}

}  // namespace varno
