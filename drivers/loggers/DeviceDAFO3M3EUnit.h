// The DAFO-3 M 3-E thermohygrometer, reached over USB or over Ethernet (UDP): temperature,
// relative humidity and, when its settings word says so, pressure. A 32-bit settings word
// carries the pressure option, the archive overflow flag and the clearing command; the archive
// holds 16-byte records of floats with a clock counted from 2000.
#pragma once

#include <cstdint>

#include "drivers/common/CountedArchiveUnit.h"
#include "drivers/common/DriverClassUnit.h"
#include "drivers/common/ParameterRowsUnit.h"

namespace varno {

RESOURCESTRING(_RSNameDAFO3M3E, "ДАФО-3 М 3-Е");
RESOURCESTRING(_RSNameDAFO3M3DE, "ДАФО-3 М 3-Д-Е");
RESOURCESTRING(_RSDAFO3M3EDescription,
               "представляющий собой портативный прибор в чёрном пластиковом корпусе с выносным измерительным "
               "преобразователем.");
RESOURCESTRING(_RSDAFO3M3EWithPressure, "С возможностью измерения атмосферного давления.");

inline constexpr uint32_t CDAFO3M3EStatus = 32;
inline constexpr uint32_t CDAFO3M3ESettings = 16;  // area I
inline constexpr uint16_t CDAFO3M3EPressureBit = 17;
inline constexpr uint16_t CDAFO3M3EClearBit = 26;

// The archive parse on its own, for tests and fuzzing.
TArchiveParse ParseDAFO3M3ERecords;

// The overflow flag lives in the settings word (area I); the status word is read before the
// count, as the instrument expects. The clock counts from 2000.
inline constexpr TCountedArchive CDAFO3M3EArchive{
    .StatusArea = 'I',
    .StatusAddress = CDAFO3M3ESettings,
    .StatusSize = 4,
    .OverflowBit = 24,
    .ExtraStatusSize = 4,
    .ExtraStatusAddress = CDAFO3M3EStatus,
    .FillAddress = 40,
    .SizeAddress = 48,
    .Tail = CountedArchiveTail(ParseDAFO3M3ERecords, 20, 36, TClockForm::Seconds2000),
};

class TDeviceDAFO3M3E : public TArchiveTailDevice {
public:
    bool ReadDevice() override;
    bool InitializeDevice() override;

    bool ResetStatistic() override;
    TDeviceDAFO3M3E();
};

// The channel the settings word describes, appended to Device.
void BuildDAFO3M3EChannel(TDevice& device, uint32_t settings);

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceDAFO3M3EClasses();

}  // namespace varno
