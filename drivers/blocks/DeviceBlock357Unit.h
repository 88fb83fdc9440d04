// The desk blocks: 1 to 16 channels with LED segment indicators or a TFT panel, relays and
// current outputs, over a serial port, USB or UDP. Their archive is a sequence of 1536-byte
// copies of the live memory, each with its status bytes and clock.
#pragma once

#include <cstdint>

#include "drivers/blocks/DeviceBlock357OLEDUnit.h"
#include "drivers/common/DriverClassUnit.h"

namespace varno {

RESOURCESTRING(_RSBlock357Description,
               "представляющий собой стационарный настольный блок индикации с подключаемыми к нему (или "
               "встроенными в него) измерительными преобразователями.");
RESOURCESTRING(_RSBlock357CaseBoth,
               "Блок индикации выполнен в светлом металлическом корпусе или в чёрном пластиковом корпусе.");
RESOURCESTRING(_RSBlock357TFT, "Блок индикации имеет TFT-панель.");
RESOURCESTRING(_RSBlock357OutputsA, "Блок индикации имеет 4 реле и 2 токовых выхода, либо только 2 токовых выхода.");
RESOURCESTRING(_RSBlock357OutputsB, "Блок индикации имеет 4 реле и 2 токовых выхода.");
RESOURCESTRING(_RSBlock357OutputsC,
               "Блок индикации имеет 16 реле, либо 16 токовых выходов, либо 8 реле и 8 токовых выходов.");
RESOURCESTRING(_RSBlock357OutputsD,
               "Блок индикации имеет 16 реле, либо 16 токовых выходов, либо 8 реле и 8 токовых выходов, либо 4 "
               "реле и 2 токовых выхода.");

class TDeviceBlock357 : public TDeviceBlock2014 {
public:
    TDeviceBlock357();
};

// The archive parse on its own, for tests and fuzzing.
TArchiveParse ParseBlock357Records;

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceBlock357Classes();

}  // namespace varno
