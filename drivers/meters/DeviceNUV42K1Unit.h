// The NUV-42 K-02-1 and K-03-1 probe thermometers (USB): temperature and battery (volts shown
// as percent), one 20-byte poll, an archive of 6-byte records between 8-byte battery markers.
#pragma once

#include <cstdint>

#include "drivers/common/CountedArchiveUnit.h"
#include "drivers/common/DriverClassUnit.h"

namespace varno {

RESOURCESTRING(_RSNameNUV42K021, "НУВ-42 К-02-1");
RESOURCESTRING(_RSNameNUV42K031, "НУВ-42 К-03-1");
RESOURCESTRING(_RSNUV42K1Description,
               "представляющий собой портативный прибор в чёрном пластиковом корпусе со щупом и однострочным "
               "жидкокристаллическим индикатором.");

inline constexpr int32_t CNUV42K1Temperature = 0;
inline constexpr int32_t CNUV42K1Battery = 4;

// The archive parse on its own, for tests and fuzzing.
TArchiveParse ParseNUV42K1Records;

// The registers the archive menu reads and writes (area R; the period in area I).
inline constexpr TCountedArchive CNUV42K1Archive{.StatusAddress = 16,
                                                 .StatusSize = 4,
                                                 .OverflowBit = 4,
                                                 .FillAddress = 8,
                                                 .SizeAddress = 24,
                                                 .Tail = CountedArchiveTail(ParseNUV42K1Records, 0x1802, 12)};

// The battery: 2.2 V is empty, 3.0 V full.
inline constexpr TParameterRow CNUV42K1Rows[] = {
    DoubleRow(TDoubleParameterType::dptTemperatureCelsiusOne, CNUV42K1Temperature),
    DoubleRow(TDoubleParameterType::dptBatteryPercentZero, CNUV42K1Battery, CRowAlways, {-275.0, 125.0}),
};

class TDeviceNUV42K1 : public TArchiveTailDevice {
public:
    bool ReadDevice() override;
    // The status word is read before the count is zeroed.
    bool ResetStatistic() override;
    TDeviceNUV42K1();
};

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceNUV42K1Classes();

}  // namespace varno
