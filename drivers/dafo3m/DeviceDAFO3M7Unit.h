// The DAFO-3 M 7 and 7-D handhelds (USB).
#pragma once

#include "drivers/dafo3m/DeviceDAFO3MK1235D7Unit.h"

namespace varno {

RESOURCESTRING(_RSDAFO3M7Description,
               "представляющий собой портативный прибор в чёрном пластиковом корпусе с однострочным "
               "жидкокристаллическим индикатором.");
RESOURCESTRING(_RSNameDAFO3M7, "ДАФО-3 М 7");
RESOURCESTRING(_RSNameDAFO3M7D, "ДАФО-3 М 7-Д");
RESOURCESTRING(_RSDAFO3M7WithPressure, "С возможностью измерения атмосферного давления.");

class TDeviceDAFO3M7 : public TDeviceDAFO3MK1235D7 {
public:
    TDeviceDAFO3M7();
};

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceDAFO3M7Classes();

}  // namespace varno
