// A model's channel stated as data: one row a parameter in channel order, present always or only
// when a bit of the model's configuration (its features or its configuration word) is set.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "model/DeviceAliasUnit.h"
#include "model/ParameterTypeUnit.h"

namespace varno {

class TChannel;
class TDevice;
class TParameter;

inline constexpr int32_t CRowAlways = -1;

// Where the thermohygrometers keep temperature, relative humidity and pressure in their live
// block (area R, 32-bit floats).
inline constexpr int32_t CClimateTemperature = 0;
inline constexpr int32_t CClimateHumidity = 4;
inline constexpr int32_t CClimatePressure = 8;

struct TParameterRow {
    bool Integer = false;
    TDoubleParameterType DoubleKind = {};
    TIntegerParameterType IntegerKind = {};
    int32_t Address = 0;
    int32_t Size = 4;
    char Memory = 'R';
    bool Statistic = true;
    int32_t Bit = CRowAlways;  // the configuration bit the parameter needs
    bool BitClear = false;     // needs the bit clear instead
    // The output polynomial c0 + c1*x; {0, 1} leaves the parameter's own.
    std::array<double, 2> Polynomial = {0, 1};
};

// A double parameter of 4 bytes.
constexpr TParameterRow DoubleRow(TDoubleParameterType kind, int32_t address, int32_t bit = CRowAlways,
                                  std::array<double, 2> polynomial = {0, 1}) {
    return {.DoubleKind = kind, .Address = address, .Bit = bit, .Polynomial = polynomial};
}

// An integer parameter (the battery charge and pressures: 2 bytes unless the model says 4).
constexpr TParameterRow IntegerRow(TIntegerParameterType kind, int32_t address, int32_t size = 2,
                                   int32_t bit = CRowAlways, std::array<double, 2> polynomial = {0, 1}) {
    return {.Integer = true,
            .IntegerKind = kind,
            .Address = address,
            .Size = size,
            .Bit = bit,
            .Polynomial = polynomial};
}

// The radio signal of a wireless instrument: no memory area and no statistic.
constexpr TParameterRow SignalRow(int32_t address) {
    return {.Integer = true,
            .IntegerKind = TIntegerParameterType::ipSignalDBM,
            .Address = address,
            .Size = 0,
            .Memory = 0,
            .Statistic = false};
}

// The thermohygrometers' channel: temperature, relative humidity, the pressure when PressureBit
// is set and the 2-byte battery charge at BatteryAddress.
constexpr std::array<TParameterRow, 4> ClimateRows(int32_t pressureBit, int32_t batteryAddress) {
    return {DoubleRow(TDoubleParameterType::dptTemperatureCelsiusOne, CClimateTemperature),
            DoubleRow(TDoubleParameterType::dptHumidityPercentZero, CClimateHumidity),
            DoubleRow(TDoubleParameterType::dptPressureMMHgZero, CClimatePressure, pressureBit),
            IntegerRow(TIntegerParameterType::iptBatteryPercent, batteryAddress)};
}

// The row in place of another one: present when its bit is clear.
constexpr TParameterRow OnClearBit(TParameterRow row) {
    row.BitClear = true;
    return row;
}

// The rows present under Configuration appended to Channel in order; the parameters made.
std::vector<TParameter*> AddParameterRows(TChannel& channel, std::span<const TParameterRow> rows,
                                          const TDeviceFeatures& configuration = {});

// The two thermal-load indices calculated from the sources (air, black globe, humidity, ...), the
// fourth argument being the pressure in hPa (a source or a constant).
void AddThermalLoadIndices(TChannel& channel, const std::vector<TParameter*>& sources, const char* hPa);

// "Channel 1" with the rows present under Configuration, appended to the device.
void BuildRowsChannel(TDevice& device, std::span<const TParameterRow> rows,
                      const TDeviceFeatures& configuration = {});

}  // namespace varno
