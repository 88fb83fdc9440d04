// The stationary single-gas analyser RUV-9 S-P (USB, two relays the program leaves alone): the
// lowest gas of its configuration word, polled only; no archive, clock or period.
#pragma once

#include "drivers/common/DriverClassUnit.h"
#include "drivers/gas/DeviceRUV9Unit.h"

namespace varno {

RESOURCESTRING(_RSNameRUV9SP, "РУВ-9 С-П");
RESOURCESTRING(_RSRUV9SPDescription,
               "представляющий собой стационарный прибор в сером пластиковом корпусе с однострочным "
               "сегментным светодиодным индикатором.");
RESOURCESTRING(_RSRUV9SPRelays, "Прибор имеет 2 реле.");

inline constexpr uint32_t CRUV9SPStatus = 72;

class TDeviceRUV9SP : public TDriverDevice {
public:
    bool InitializeDevice() override;
    bool ReadDevice() override;
    TDeviceRUV9SP();
};

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceRUV9SPClasses();

}  // namespace varno
