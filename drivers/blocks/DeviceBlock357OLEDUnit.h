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

class TDeviceBlock357OLED : public TDeviceBlock2014 {
public:
    bool StatisticSize(uint32_t& size, bool restore) override;
    int32_t StatisticControlAddress() const override { return 0x3F1C; }
    int32_t StatisticPeriodAddress() const override { return 0x3F04; }
    int32_t ValuesAddress() const override { return 0x000; }
    int32_t StatusAddress() const override { return 0x464; }
    int32_t ClockAddress() const override { return 0x564; }
    int32_t StatisticAddress() const override { return 0; }
    int32_t MeasureAttributesAddress() const override { return 0x900; }
    int32_t MeasureAttributesCount() const override { return 256; }
    int32_t DisplayConfigsAddress() const override { return 0x1900; }
    int32_t DisplayConfigsCount() const override { return 16; }
    int32_t MeasuresCount() const override { return 256; }
    int32_t DisplayParametersCount() const override { return 6; }

    // Control word, status word, then the poll of values when the status shows no error.
    bool ReadDevice() override;

protected:
    // The class's bits of the status word (bytes 0..3) and control word (bits 32..63).
    virtual std::span<const TStatusBit> StatusBits() const = 0;
    // The archive memory read when it has overflowed or a restore is asked.
    virtual uint32_t WholeArchiveSize() const = 0;
};

}  // namespace varno
