// What the USB loggers and meters with a flat archive share: a status word that tells whether
// the archive has wrapped, a filled-count and a whole-memory register, 128-byte blocks from F:0;
// their archive tail is a 16-bit recording period in whole seconds and a 32-bit clock.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "drivers/common/ArchiveTailUnit.h"

namespace varno {

class ICommunicationTerminalVarno;

// The parse, the 16-bit recording period in seconds in area I and the 32-bit clock in area R.
constexpr TArchiveTail CountedArchiveTail(TArchiveParser parse, uint32_t periodAddress, uint32_t clockAddress,
                                          TClockForm clock = TClockForm::Seconds1970) {
    return {.Parse = parse,
            .Period = {TPeriodForm::Seconds16, periodAddress},
            .Clock = {clock, clockAddress},
            .Clear = {}};
}

struct TCountedArchive {
    // The word whose overflow bit makes the download read the whole memory.
    char StatusArea = 'R';
    uint32_t StatusAddress = 0;
    uint16_t StatusSize = 4;
    uint16_t OverflowBit = 8;
    // A second word read (and not used) before the count, where the instrument expects it.
    uint16_t ExtraStatusSize = 0;
    uint32_t ExtraStatusAddress = 0;
    // 32-bit byte counts in area R.
    uint32_t FillAddress = 0;
    uint32_t SizeAddress = 0;
    // Instruments whose counts live elsewhere or are narrower.
    char CountArea = 'R';
    uint16_t FillSize = 4;
    uint16_t SizeSize = 4;
    // A fixed whole-memory size in place of the SizeAddress register (0: read the register);
    // when set, a larger fill count is cut to it.
    uint32_t WholeCount = 0;
    // The model's parse, period and clock; the clearing is the counted archive's own.
    TArchiveTail Tail = CountedArchiveTail(nullptr, 0x1802, 0);
};

// Status word, Progress(0), the fill count (the whole memory when Restore or the overflow bit
// is set), Progress(0), then the count in 128-byte blocks with a shorter last block. A count of
// 0 reads nothing. False at the first failed transfer.
bool DownloadCountedArchive(ICommunicationTerminalVarno& terminal, const TCountedArchive& archive, bool restore,
                            std::vector<uint8_t>& data, const std::function<void(int32_t)>& progress);

// A 16-bit period register in whole seconds, as milliseconds.
bool ReadPeriodSeconds16(ICommunicationTerminalVarno& terminal, char area, uint32_t address, int32_t& period);
// Milliseconds rounded to whole seconds (halves to even), clamped at 65535.
bool WritePeriodSeconds16(ICommunicationTerminalVarno& terminal, char area, uint32_t address, int32_t period);

// Reads Size bytes, sets Bit to Value and writes the word back; false when either fails.
bool RewriteWordBit(ICommunicationTerminalVarno& terminal, char area, uint32_t address, uint16_t size,
                    uint16_t bit, bool value);

}  // namespace varno
