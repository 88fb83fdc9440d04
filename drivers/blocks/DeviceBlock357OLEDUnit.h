// The memory map the desk blocks and the DIN-rail panel blocks share: a status word right
// after the clock, tested before every poll, and an archive whose used size the settings
// memory keeps and whose whole memory each class knows.
#pragma once

#include <cstdint>
#include <span>

#include "drivers/blocks/DeviceBlock2014Unit.h"
#include "drivers/common/DeviceStatusBitsUnit.h"

namespace varno {

inline constexpr uint32_t CBlock357OLEDStatusWord = 0x568;     // area R
inline constexpr uint32_t CBlock357OLEDStatisticSize = 0x3F00;  // area I
inline constexpr uint16_t CBlock357OLEDOverflowBit = 24;        // of the control word

// The shared layout with the class's own archive parse.
constexpr TBlock2014Layout Block357OLEDLayout(TArchiveParser parse) {
    return {.Tables = {0x900, 256, 0x1900, 16},
            .DisplayPositions = 6,
            .Images = {0x000, 0x464, 256},
            .ControlAddress = 0x3F1C,
            .StatisticAddress = 0,
            .Tail = {.Parse = parse,
                     .Period = {TPeriodForm::Seconds32, 0x3F04},
                     .Clock = {TClockForm::Seconds2000, 0x564},
                     .Clear = {TClearingForm::ControlBit, 0x3F1C}}};
}

class TDeviceBlock357OLED : public TDeviceBlock2014 {
public:
    bool StatisticSize(uint32_t& size, bool restore) override;

    // Control word, status word, then the poll of values when the status shows no error.
    bool ReadDevice() override;

protected:
    // The class's bits of the status word (bytes 0..3) and control word (bits 32..63).
    virtual std::span<const TStatusBit> StatusBits() const = 0;
    // The archive memory read when it has overflowed or a restore is asked.
    virtual uint32_t WholeArchiveSize() const = 0;
};

}  // namespace varno
