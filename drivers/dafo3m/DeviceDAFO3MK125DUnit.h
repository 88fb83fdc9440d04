// The DAFO-3 M K, 1, 2 and 5-D handhelds (USB).
#pragma once

#include "drivers/dafo3m/DeviceDAFO3MK1235D7Unit.h"

namespace varno {

RESOURCESTRING(_RSDAFO3M125DDescription,
               "представляющий собой портативный прибор в чёрном пластиковом корпусе.");
RESOURCESTRING(_RSNameDAFO3MK, "ДАФО-3 М К");
RESOURCESTRING(_RSNameDAFO3M1, "ДАФО-3 М 1");
RESOURCESTRING(_RSNameDAFO3M2, "ДАФО-3 М 2");
RESOURCESTRING(_RSNameDAFO3M5D, "ДАФО-3 М 5-Д");
RESOURCESTRING(_RSDAFO3MKProbe, "С несъёмным зондом.");
RESOURCESTRING(_RSDAFO3M125DWithPressure, "С возможностью измерения атмосферного давления.");

class TDeviceDAFO3M125D : public TDeviceDAFO3MK1235D7 {
public:
    TDeviceDAFO3M125D();
};

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceDAFO3M125DClasses();

}  // namespace varno
