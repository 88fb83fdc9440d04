// The DAFO-3 M 7-1 and M 7-Д-1 thermohygrometers (USB, two-line display): temperature, relative
// humidity, pressure on the -Д-1 model (row feature 0) and battery. Their control registers,
// status word, period and clock are those of the DAFO-3 M handhelds, so the driver builds on
// that base; the value block, the archive read and its parse are its own.
#pragma once

#include <cstdint>

#include "drivers/common/ArchiveTailUnit.h"
#include "drivers/common/DriverClassUnit.h"
#include "drivers/common/ParameterRowsUnit.h"
#include "drivers/dafo3m/DeviceDAFO3MUnit.h"

namespace varno {

RESOURCESTRING(_RSNameDAFO3M71, "ДАФО-3 М 7-1");
RESOURCESTRING(_RSNameDAFO3M7D1, "ДАФО-3 М 7-Д-1");
RESOURCESTRING(_RSDAFO3M71Description,
               "представляющий собой портативный прибор в чёрном пластиковом корпусе с двухстрочным "
               "жидкокристаллическим индикатором.");
RESOURCESTRING(_RSDAFO3M71WithPressure, "С возможностью измерения атмосферного давления.");

inline constexpr int32_t CDAFO3M71Battery = 54;
// The pressure is row feature 0.
inline constexpr auto CDAFO3M71Rows = ClimateRows(0, CDAFO3M71Battery);

// The archive parse on its own, for tests and fuzzing; always true.
TArchiveParse ParseDAFO3M71Records;

class TDeviceDAFO3M71 : public TDeviceDAFO3M {
public:
    bool ReadDevice() override;
    bool DownloadStatistic(std::vector<uint8_t>& data, bool restore,
                           const TProgressProcedure& progress) override;
    TDeviceDAFO3M71();
};

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceDAFO3M71Classes();

}  // namespace varno
