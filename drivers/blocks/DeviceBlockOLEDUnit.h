// The panel blocks for a DIN rail with an OLED indicator, 2 relays and 2 current outputs,
// over a serial port or USB. Their archive records hold the block time and one float per
// measured parameter of the device, without status bytes.
#pragma once

#include <cstdint>

#include "drivers/blocks/DeviceBlock357OLEDUnit.h"
#include "drivers/common/DriverClassUnit.h"

namespace varno {

RESOURCESTRING(_RSBlockOLEDDescription,
               "представляющий собой стационарный блок индикации с подключаемыми к нему измерительными "
               "преобразователями и предназначенный для крепления на DIN-рейку.");
RESOURCESTRING(_RSBlockOLEDCase, "Блок индикации выполнен в сером пластиковом корпусе.");
RESOURCESTRING(_RSBlockOLEDIndicator, "Блок индикации имеет OLED-индикатор.");
RESOURCESTRING(_RSBlockOLEDOutputs, "Блок индикации имеет 2 реле и 2 токовых выхода.");

class TDeviceBlockOLED : public TDeviceBlock2014 {
public:
    TDeviceBlockOLED();
};

// The archive parse on its own: records of 4 + 4 x (measured parameters) bytes.
TArchiveParse ParseBlockOLEDRecords;

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceBlockOLEDClasses();

}  // namespace varno
