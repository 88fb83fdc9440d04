// The DAFO-3 M 3 and 3-D handhelds (serial or USB).
#pragma once

#include "drivers/dafo3m/DeviceDAFO3MK1235D7Unit.h"

namespace varno {

RESOURCESTRING(_RSDAFO3M3Description,
               "представляющий собой портативный прибор в чёрном пластиковом корпусе с выносным "
               "измерительным преобразователем.");
RESOURCESTRING(_RSNameDAFO3M3, "ДАФО-3 М 3");
RESOURCESTRING(_RSNameDAFO3M3D, "ДАФО-3 М 3-Д");
RESOURCESTRING(_RSDAFO3M3WithPressure, "С возможностью измерения атмосферного давления.");

class TDeviceDAFO3M3 : public TDeviceDAFO3MK1235D7 {
public:
    TDeviceDAFO3M3();
};

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceDAFO3M3Classes();

}  // namespace varno
