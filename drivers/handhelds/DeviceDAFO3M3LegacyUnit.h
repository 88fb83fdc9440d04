// The DAFO-3 M 3 and M 3-D made before 2019 (serial, discontinued): firmware 4 only, pressure
// on the -D, a 32758-byte archive memory, and a parser that skips headers with impossible dates.
#pragma once

#include "drivers/common/DriverClassUnit.h"
#include "drivers/handhelds/SerialHandheldUnit.h"

namespace varno {

RESOURCESTRING(_RSNameDAFO3M3Legacy, "ДАФО-3 М 3 (модель выпуска до 2019 года)");
RESOURCESTRING(_RSNameDAFO3M3DLegacy, "ДАФО-3 М 3-Д (модель выпуска до 2019 года)");
RESOURCESTRING(_RSDAFO3M3LegacyDescription, "представляющий собой портативный прибор в чёрном пластиковом корпусе.");
RESOURCESTRING(_RSDAFO3M3LegacyDiscontinued, "Снятая с производства модель, выпускавшаяся до 2019 года.");
RESOURCESTRING(_RSDAFO3M3LegacyWithPressure, "С возможностью измерения атмосферного давления.");

inline constexpr uint32_t CDAFO3M3LegacyMemory = 32758;

class TDeviceDAFO3M3Legacy : public TDeviceDAFO3MSerialHandheld {
public:
    // Firmware 4 only.
    bool ParseStatistic(const std::vector<uint8_t>& data, const TProgressProcedure& progress) override;

    TDeviceDAFO3M3Legacy();
protected:
    const TSerialHandheldModel& Model() const override;
};

// The stream parse on its own (firmware not checked), for tests and fuzzing.
TArchiveParse ParseDAFO3M3LegacyStream;

void RegisterDeviceDAFO3M3LegacyClasses();

}  // namespace varno
