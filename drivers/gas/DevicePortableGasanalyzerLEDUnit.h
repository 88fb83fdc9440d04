// The single-gas portable analysers NAF-7 and GEF-7 with LED indicator (USB): the model row names
// the gas (O2, CO2 or CO); an archive of 8-byte records (32-bit local time, single value). Only
// the desktop program registers this driver.
#pragma once

#include <cstdint>

#include "drivers/common/CountedArchiveUnit.h"
#include "drivers/common/DriverClassUnit.h"
#include "model/DeviceAliasUnit.h"

namespace varno {

RESOURCESTRING(_RSNameNAF7NKP, "НАФ-7 Н-К-П");
RESOURCESTRING(_RSNameNAF7VKP, "НАФ-7 В-К-П");
RESOURCESTRING(_RSNameNAF7VKPD, "НАФ-7 В-К-П-Д");
RESOURCESTRING(_RSNameNAF7NCOP, "НАФ-7 Н-СО-П");
RESOURCESTRING(_RSNameNAF7VCOP, "НАФ-7 В-СО-П");
RESOURCESTRING(_RSNameNAF7VCOPD, "НАФ-7 В-СО-П-Д");
RESOURCESTRING(_RSNameGEF7NP, "ГЕФ-7 Н-П");
RESOURCESTRING(_RSNameGEF7VP, "ГЕФ-7 В-П");
RESOURCESTRING(_RSNameGEF7VPD, "ГЕФ-7 В-П-Д");
RESOURCESTRING(_RSPortableGasanalyzerLEDDescription,
               "представляющий собой портативный прибор, выполненный в чёрном пластиковом корпусе с "
               "однострочным жидкокристаллическим индикатором.");

// Feature numbers of the model rows: the gas.
inline constexpr size_t CGasLEDFeatureO2 = 0;
inline constexpr size_t CGasLEDFeatureCO2 = 1;
inline constexpr size_t CGasLEDFeatureCO = 2;

inline constexpr int32_t CGasLEDOxygen = 4;
inline constexpr int32_t CGasLEDCarbonDioxide = 8;
inline constexpr int32_t CGasLEDCarbonMonoxide = 12;
inline constexpr uint32_t CGasLEDLiveBlock = 128;
inline constexpr uint32_t CGasLEDArchiveCommand = 96;
inline constexpr uint16_t CGasLEDPressureBit = 1;

// The archive parse on its own, for tests and fuzzing: records of time 0 are passed over; true
// when a row was written.
TArchiveParse ParsePortableGasanalyzerLEDRecords;

// The registers the archive menu reads and writes (area R; the period in area I).
inline constexpr TCountedArchive CGasLEDArchive{.StatusAddress = 78,
                                                .StatusSize = 2,
                                                .OverflowBit = 6,
                                                .FillAddress = 76,
                                                .SizeAddress = 92,
                                                .FillSize = 2,
                                                .Tail = CountedArchiveTail(ParsePortableGasanalyzerLEDRecords, 0x1802, 80)};

// The archive download, period and clock come from the counted-archive layout.
class TDevicePortableGasanalyzerLED : public TArchiveTailDevice {
public:
    void BuildDevice(const TDeviceFeatures& features = {}) override;
    bool ReadDevice() override;

    // The extent, the overflow bit when set, then the archive command.
    bool ResetStatistic() override;
    TDevicePortableGasanalyzerLED();
};

// Appends the channel "Канал 1" with the gas of each feature number present (0 O2, 1 CO2, 2 CO).
void BuildPortableGasanalyzerLEDChannel(TDevice& device, const TDeviceFeatures& features);

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDevicePortableGasanalyzerLEDClasses();

}  // namespace varno
