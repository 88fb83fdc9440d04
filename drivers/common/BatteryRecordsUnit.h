// The archives of battery-marker records decoded from a per-model field table: each field a
// value of the record at a fixed place, read raw, compared with the raw value that stands for a
// failure (the failure text in the row instead), else scaled into the parameter's row entry; the
// battery charge of the last marker ends the row.
#pragma once

#include <cstdint>
#include <span>

#include "core/LanguageManagerUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/ParameterRowsUnit.h"

namespace varno {

class TDevice;

enum class TRecordParameter : uint8_t {
    Double,   // Raw / Divisor + Add into a double parameter
    Integer,  // the raw value through the integer parameter's polynomial
};

inline constexpr uint32_t CNoSentinel = UINT32_MAX;

struct TBatteryRecordField {
    int32_t Address;  // the parameter's address
    uint8_t Offset;   // from the record's start (its time takes bytes 0 to 3)
    uint8_t Width;    // 1 or 2 bytes, little-endian
    bool Signed;
    uint32_t Sentinel = CNoSentinel;  // the raw value that stands for a failure
    double Divisor = 1;
    double Add = 0;
    TRecordParameter Kind = TRecordParameter::Double;
};

struct TBatteryRecordTable {
    TBatteryRecordLayout Layout = {};
    std::span<const TBatteryRecordField> Fields = {};
    const TResourceString* Failure = nullptr;
    int32_t BatteryAddress = -1;
    TRecordParameter BatteryKind = TRecordParameter::Integer;
    // Markers carry percent: a double battery shown in other units takes none of them.
    bool BatteryPercentOnly = false;
    // A data record shorter than Layout.RecordLength ends the walk; otherwise only one too short
    // for a field whose parameter exists does.
    bool WholeRecords = false;
};

struct TBatteryRecordsDecoded {
    size_t Rows = 0;   // data records written
    bool Met = false;  // a data record was met, written or cut short
};

// Rows of the fields whose parameters exist, in table order, written as downloaded data.
TBatteryRecordsDecoded DecodeBatteryMarkerRecords(TDevice& device, std::span<const uint8_t> data,
                                                  const TBatteryRecordTable& table,
                                                  const TWalkProgress& progress);

// The thermohygrometers' record fields: temperature in tenths at 4, humidity at 6 and pressure
// above 700 mm Hg at 7, each failed when all ones.
inline constexpr TBatteryRecordField CClimateRecordFields[] = {
    {CClimateTemperature, 4, 2, true, 0xFFFF, 10},
    {CClimateHumidity, 6, 1, false, 0xFF},
    {CClimatePressure, 7, 1, true, 0xFF, 1, 700},
};

// The climate records with the sensor-failure text and the battery at BatteryAddress; true when
// a row was written.
bool DecodeClimateRecords(TDevice& device, std::span<const uint8_t> data, int32_t batteryAddress,
                          const TWalkProgress& progress);

}  // namespace varno
