// The multichannel display blocks of the 2009 generation (DAFO-3/4-Sch2, LUF-5/2-Sch2,
// NAF-7/4-Sch2), serial or USB: channels from the display and measure tables in settings
// memory, a six-byte clock, an archive of clock-stamped records read in 64 KiB pages, and a
// clearing confirmed by the complement of the control word.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "drivers/blocks/BlockDeviceUnit.h"
#include "drivers/blocks/BlockMemoryUnit.h"
#include "drivers/common/ArchiveTailUnit.h"
#include "drivers/common/DriverClassUnit.h"

namespace varno {

RESOURCESTRING(_RSBlock2009Generic,
               "представляющий собой стационарный блок индикации с подключаемыми к нему измерительными "
               "преобразователями, корпус которого соответствует стандарту DIN 43700 (1/4).");
RESOURCESTRING(_RSBlock2009Outputs,
               "Блок индикации имеет 8 реле, либо 8 токовых выходов, либо 4 реле, либо 4 токовых выхода.");

// Settings memory (area I).
inline constexpr uint32_t CBlock2009Displays = 0xA00;
inline constexpr size_t CBlock2009DisplayCount = 32;
inline constexpr size_t CBlock2009DisplaySize = 15;
inline constexpr uint32_t CBlock2009Measures = 0xBE0;
inline constexpr int32_t CBlock2009MeasureCount = 96;
inline constexpr uint32_t CBlock2009ArchiveUsed = 0x1FC8;
inline constexpr uint32_t CBlock2009Selection = 0x1FCC;
inline constexpr size_t CBlock2009SelectionSize = 16;
inline constexpr uint32_t CBlock2009Period = 0x1FDC;
inline constexpr uint32_t CBlock2009Page = 0x1FE4;
inline constexpr uint32_t CBlock2009Control = 0x1FF4;
inline constexpr uint32_t CBlock2009ControlCheck = 0x1FF8;
// Live memory (area R).
inline constexpr uint32_t CBlock2009StatusImage = 0x264;
inline constexpr uint32_t CBlock2009Clock = 0x2C4;
inline constexpr uint32_t CBlock2009Status = 0x2CC;
// The archive memory.
inline constexpr uint32_t CBlock2009ArchiveSize = 0x40000;
inline constexpr uint32_t CBlock2009PageSize = 0x10000;
inline constexpr uint16_t CBlock2009OverflowBit = 24;  // of the control word

// The archive parse, the recording period, the clock and the clearing.
extern const TArchiveTail CBlock2009Tail;

class TDeviceBlock2009 : public TBlockDevice {
public:
    bool ReadDevice() override;
    bool InitializeDevice() override;
    bool DownloadStatistic(std::vector<uint8_t>& data, bool restore, const TProgressProcedure& progress) override;

    TDeviceBlock2009();
protected:
    const char* MaxAddressSection() const override { return "DeviceBlock2009"; }
    int32_t ImageMeasures() const override { return CBlock2009MeasureCount; }
};

// The displays in use with the measures of their first two positions, from the raw tables (96
// measure words, 32 display records, 16 selection bytes). A position naming a measure past the
// table is skipped; tables cut short give fewer displays or measures, never a read past them.
std::vector<TBlockDisplayPlan> PlanBlock2009Displays(std::span<const uint8_t> measureWords,
                                                     std::span<const uint8_t> displays,
                                                     std::span<const uint8_t> selection);

// The archive parse on its own, for tests and fuzzing.
TArchiveParse ParseBlock2009Records;

void RegisterDeviceBlock2009Classes();

}  // namespace varno
