// What the RUV-9 gas analysers share: the gas table (configuration bits 8..15 with their kinds,
// live addresses, sensor-failure bits and archive divisors), the archive stream of TIME blocks and value records, and the base of the two portable models (P-K-V and
// P-D-V), which differ only in identity, some status bits and the pressure warning's wording.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "drivers/common/CountedArchiveUnit.h"
#include "drivers/common/DeviceStatusBitsUnit.h"
#include "drivers/gas/GasAnalyzerUnit.h"
#include "model/ParameterTypeUnit.h"
#include "model/VarnoDeviceUnit.h"

namespace varno {

RESOURCESTRING(_RSRUV9ParseError, "Ошибка распознавания статистики!");

inline constexpr int32_t CCategoryRUV9 = 8;

// One row of the gas table: bit n of the configuration word selects the gas whose live value is
// at 4 * (n - 8), whose sensor fails with status bit n and whose archive integer is Divisor times
// the value.
struct TRUV9Gas {
    uint16_t ConfigBit;
    TDoubleParameterType Kind;
    int32_t Address;
    uint16_t SensorBit;
    int32_t Divisor;
};

inline constexpr std::array<TRUV9Gas, 8> CRUV9Gases = {{
    {8, TDoubleParameterType::dptCH4PercentTwo, 0, 8, 100},
    {9, TDoubleParameterType::dptO2PercentOne, 4, 9, 100},
    {10, TDoubleParameterType::dptCO2PPMZero, 8, 10, 100},
    {11, TDoubleParameterType::dptCOMGM3Zero, 12, 11, 10},
    {12, TDoubleParameterType::dptNH3MGM3One, 16, 12, 10},
    {13, TDoubleParameterType::dptH2SMGM3One, 20, 13, 10},
    {14, TDoubleParameterType::dptNO2MGM3One, 24, 14, 10},
    {15, TDoubleParameterType::dptSO2MGM3One, 28, 15, 10},
}};

// The gases whose value the instrument corrects for pressure (CH4, O2, CO2).
inline constexpr std::array<int32_t, 3> CRUV9PressureGases = {0, 4, 8};

inline constexpr uint32_t CRUV9Configuration = 0x1800;  // area I
inline constexpr uint32_t CRUV9LiveBlock = 128;
inline constexpr uint32_t CRUV9Clock = 80;
inline constexpr uint16_t CRUV9PressureBit = 1;

// The gas table's sensor-failure bits (value address -> status bit) ahead of a model's own
// error and warning bits; built once per table and only read afterwards.
std::vector<TStatusBit> WithRUV9SensorFailureBits(std::initializer_list<TStatusBit> head);

// The portables' table: the memory error, the pressure warning in the model's wording, the low
// battery at the model's bit and the overflow, then the gases' sensor failures.
std::vector<TStatusBit> RUV9PortableStatusBits(const TResourceString& pressureWarning,
                                               uint16_t batteryLowBit);

// Appends the channel "Канал 1" with one parameter per gas whose bit is set in Configuration,
// in table order; with LowestOnly only the gas of the lowest set bit. No bit: an empty channel.
void BuildRUV9Channel(TDevice& device, uint16_t configuration, bool lowestOnly = false);

// The archive stream: "TIME" blocks (clock bytes, period, spare bytes), value records of two
// bytes per gas parameter the device holds, "NEXT". Raises Exception(_RSRUV9ParseError) for a
// time block of no valid date. True when a time block was met. A device without gas parameters
// stores nothing and the walk still ends.
TArchiveParse ParseRUV9Stream;

// The portables' archive registers (area R; the period in area I); their clock is six bytes at CRUV9Clock.
inline constexpr TCountedArchive CRUV9Archive{.StatusAddress = 78,
                                              .StatusSize = 2,
                                              .OverflowBit = 7,
                                              .FillAddress = 76,
                                              .FillSize = 2,
                                              .WholeCount = 0xFFE0,
                                              .Tail = CountedArchiveTail(ParseRUV9Stream, 0x1802, 0)};

// Base of the portable RUV-9 P-K-V and P-D-V; registers nothing. The archive download and the
// period come from the counted-archive layout; the clock is six bytes and the clearing leaves
// the status word alone unless the overflow bit is set.
class TDeviceRUV9Portable : public TArchiveTailDevice {
public:
    explicit TDeviceRUV9Portable(const TDriverIdentity& identity)
        : TArchiveTailDevice(identity, CRUV9Archive) {}
    // The gases come from the instrument's configuration word.
    bool InitializeDevice() override;
    bool ReadDevice() override;

    bool SynchronizeDateTime() override;
    bool ResetStatistic() override;

protected:
    // The status word's device error, warnings (the pressure warning at CRUV9PressureBit) and
    // sensor failures, in the order they are reported.
    virtual std::span<const TStatusBit> StatusBits() const = 0;
    // A warning reported also in an error poll; nullptr when the model has none.
    virtual const TStatusBit* EarlyWarning() const { return nullptr; }
};

// English texts shared by the RUV-9 modules; safe to call more than once.
void RegisterRUV9Strings();

}  // namespace varno
