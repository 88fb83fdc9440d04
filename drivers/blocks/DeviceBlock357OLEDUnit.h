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

// What a model of the family states besides the shared layout: whether it is a desk block, whose
// status word also tells of its SD card and TFT panel, and the archive memory read when the
// archive has overflowed or a restore is asked.
struct TBlock357OLEDModel {
    TBlock2014Layout Layout;
    bool Desk;
    uint32_t WholeArchive;
};

// What the 2014 base answers for a desk or panel block besides its model's layout: control word
// and status word before every poll (false on an error shown or a failed read), and the archive
// bytes to download (Restore asks for the whole archive memory).
bool ReadBlock357OLEDStatus(TDeviceBlock2014& device, const TBlock357OLEDModel& model);
bool Block357OLEDStatisticSize(TDeviceBlock2014& device, const TBlock357OLEDModel& model, uint32_t& size,
                               bool restore);

// The bits of the status word (bytes 0..3) and control word (bits 32..63) of a desk or a panel
// block.
std::span<const TStatusBit> Block357OLEDStatusBits(bool desk);

}  // namespace varno
