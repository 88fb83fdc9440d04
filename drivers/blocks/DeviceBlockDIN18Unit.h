// The small DIN 43700 (1/8) display blocks: at most 2 displays of up to 4 measures each, LED
// segment indicators, over a serial port or USB. Their archive records hold the block time
// and a float for each parameter the instrument archives.
#pragma once

#include <cstdint>

#include "drivers/blocks/DeviceBlock2014Unit.h"
#include "drivers/common/DriverClassUnit.h"

namespace varno {

RESOURCESTRING(_RSBlockDIN18Description,
               "представляющий собой стационарный блок индикации с подключаемыми к нему измерительными "
               "преобразователями, корпус которого соответствует стандарту DIN 43700 (1/8).");
RESOURCESTRING(_RSBlockDIN18Outputs,
               "Блок индикации имеет 2 реле, либо 2 токовых выхода, либо 1 реле и 1 токовый выход, либо не имеет "
               "выходных устройств.");

inline constexpr uint32_t CBlockDIN18StatisticUsed = 0xB4;   // area R
inline constexpr uint32_t CBlockDIN18StatisticWhole = 0xBC;  // area R
inline constexpr uint32_t CBlockDIN18StatusWord = 0xC0;      // area R

class TDeviceBlockDIN18 : public TDeviceBlock2014 {
public:
    bool StatisticSize(uint32_t& size, bool restore) override;
    const TBlock2014Layout& Layout() const override;

    // Status word, then the poll of values when it shows no error.
    bool ReadDevice() override;
    TDeviceBlockDIN18();
};

// The archive parse on its own: records of 4 + 4 x (archived parameters) bytes.
TArchiveParse ParseBlockDIN18Records;

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceBlockDIN18Classes();

}  // namespace varno
