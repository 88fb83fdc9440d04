// The DAFO-3 M-S (serial): the older handheld with an LED indicator; battery-critical is an
// error, the archive memory is 32750 bytes, and a header with an impossible date fails the parse.
#pragma once

#include "drivers/common/DriverClassUnit.h"
#include "drivers/handhelds/SerialHandheldUnit.h"

namespace varno {

RESOURCESTRING(_RSNameDAFO3MS, "ДАФО-3 М-С");
RESOURCESTRING(_RSDAFO3MSDescription,
               "представляющий собой портативный прибор в чёрном пластиковом корпусе с сегментный "
               "светодиодным индикатором.");
RESOURCESTRING(_RSDAFO3MSParseError, "Ошибка распознавания статистики!");

inline constexpr uint32_t CDAFO3MSMemory = 32750;

class TDeviceDAFO3MS : public TDeviceDAFO3MSerialHandheld {
public:
    TDeviceDAFO3MS();
protected:
    const TSerialHandheldModel& Model() const override;
};

// The stream parse on its own, for tests and fuzzing; raises on an impossible header date.
TArchiveParse ParseDAFO3MSStream;

void RegisterDeviceDAFO3MSClasses();

}  // namespace varno
