// The luxmeter KE-35 (USB): illuminance and battery charge, a status word, an archive of 8-byte
// records with battery markers, the recording period, the clock and the clearing.
#pragma once

#include <cstdint>

#include "drivers/common/CountedArchiveUnit.h"
#include "drivers/common/DriverClassUnit.h"

namespace varno {

RESOURCESTRING(_RSNameKE35, "КЕ-35");
RESOURCESTRING(_RSKE35Description, "представляющий собой портативный прибор в чёрном пластиковом корпусе.");

inline constexpr int32_t CKE35Illuminance = 0;
inline constexpr int32_t CKE35Battery = 0x24;

// The archive parse on its own, for tests and fuzzing.
TArchiveParse ParseKE35Records;

// The registers the archive menu reads and writes (area R; the period in area I).
inline constexpr TCountedArchive CKE35Archive{.StatusAddress = 0x0C,
                                              .StatusSize = 4,
                                              .OverflowBit = 8,
                                              .FillAddress = 0x08,
                                              .SizeAddress = 0x18,
                                              .Tail = CountedArchiveTail(ParseKE35Records, 0x1802, 0x10)};

inline constexpr TParameterRow CKE35Rows[] = {
    DoubleRow(TDoubleParameterType::dptIlluminanceLuxOne, CKE35Illuminance),
    IntegerRow(TIntegerParameterType::iptBatteryPercent, CKE35Battery, 4),
};

class TDeviceKE35 : public TArchiveTailDevice {
public:
    bool ReadDevice() override;
    TDeviceKE35();
};

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceKE35Classes();

}  // namespace varno
