// The portable gas analyser RUV-9 P-D-V (USB): black plastic case, two-line display; the gases
// and memory of the P-K-V, its own battery bits and pressure wording.
#pragma once

#include "drivers/gas/DeviceRUV9Unit.h"

namespace varno {

RESOURCESTRING(_RSNameRUV9PDV, "РУВ-9 П-Д-В");
RESOURCESTRING(_RSRUV9PDVDescription,
               "представляющий собой портативный прибор, выполненный в чёрном пластиковом корпусе с "
               "двухстрочным жидкокристаллическим индикатором.");

class TDeviceRUV9PDV : public TDeviceRUV9Portable {
public:
    TDeviceRUV9PDV();
protected:
    std::span<const TStatusBit> StatusBits() const override;
    // The critical battery is reported also when the device is in error.
    const TStatusBit* EarlyWarning() const override;
};

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceRUV9PDVClasses();

}  // namespace varno
