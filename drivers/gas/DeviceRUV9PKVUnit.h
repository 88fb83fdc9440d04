// The portable gas analyser RUV-9 P-K-V (USB): black metal case, one-line display; up to eight
// gases chosen by the instrument's configuration word.
#pragma once

#include "drivers/gas/DeviceRUV9Unit.h"

namespace varno {

RESOURCESTRING(_RSNameRUV9PKV, "РУВ-9 П-К-В");
RESOURCESTRING(_RSRUV9PKVDescription,
               "представляющий собой портативный прибор, выполненный в чёрном металлическом корпусе с "
               "однострочным жидкокристаллическим индикатором.");

class TDeviceRUV9PKV : public TDeviceRUV9Portable {
public:
    TDeviceRUV9PKV();
protected:
    std::span<const TStatusBit> StatusBits() const override;
};

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceRUV9PKVClasses();

}  // namespace varno
