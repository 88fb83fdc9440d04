/*
 * Downloads an archive whose extent the instrument states in a register, and holds the small
 * register helpers for the recording period and single control bits. The download reads the status
 * first, since its overflow bit decides which count applies, and then reads blocks from the start
 * of area F. Each failed transfer ends the call with false.
 */
#include "drivers/common/CountedArchiveUnit.h"

#include "core/BitsUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/WritePeriodUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"

namespace varno {

namespace {
constexpr uint32_t CArchiveBlock = 128;
}

bool DownloadCountedArchive(ICommunicationTerminalVarno& terminal, const TCountedArchive& archive, bool restore,
                            std::vector<uint8_t>& data, const std::function<void(int32_t)>& progress) {
    data.clear();
    uint8_t status[4] = {};
    // Sizes above 4 are cut to the buffer, and the overflow bit is looked up only in the bytes
    // that were read.
    const uint16_t statusSize = archive.StatusSize > 4 ? 4 : archive.StatusSize;
    if (!terminal.Read(archive.StatusArea, archive.StatusAddress, status, statusSize)) return false;
    // These bytes are not used afterwards; only a failed read matters here.
    if (archive.ExtraStatusSize) {
        uint8_t extra[4] = {};
        const uint16_t size = archive.ExtraStatusSize > 4 ? 4 : archive.ExtraStatusSize;
        if (!terminal.Read('R', archive.ExtraStatusAddress, extra, size)) return false;
    }
    if (progress) progress(0);
    // After an overflow the archive has wrapped: only the whole memory holds all of it.
    const bool whole = restore || GetBit(std::span<const uint8_t>(status, statusSize), archive.OverflowBit);
    uint32_t count = archive.WholeCount;
    // A whole read with a WholeCount needs no register. Without one the count comes from
    // SizeAddress, and a partial read takes it from FillAddress.
    if (!(whole && archive.WholeCount) &&
        !ReadUnsigned(terminal, archive.CountArea, whole ? archive.SizeAddress : archive.FillAddress,
                      whole ? archive.SizeSize : archive.FillSize, count))
        return false;
    // Keeps a fill count larger than the memory from asking for more than it holds: 5000 against a
    // WholeCount of 4096 becomes 4096.
    if (archive.WholeCount && count > archive.WholeCount) count = archive.WholeCount;
    if (progress) progress(0);
    TArchiveReadLayout layout;
    layout.BlockSize = CArchiveBlock;
    layout.Area = 'F';
    layout.Start = 0;
    return ReadArchiveBlocks(terminal, layout, count, data, progress);
}

bool ReadPeriodSeconds16(ICommunicationTerminalVarno& terminal, char area, uint32_t address, int32_t& period) {
    period = 0;
    uint32_t seconds = 0;
    if (!ReadUnsigned(terminal, area, address, 2, seconds)) return false;
    period = int32_t(PeriodUnitsToMs(seconds));
    return true;
}

bool WritePeriodSeconds16(ICommunicationTerminalVarno& terminal, char area, uint32_t address, int32_t period) {
    return WriteUnsigned(terminal, area, address, 2, PeriodMsToRegister16(period));
}

// Reads the word, changes one bit and writes it back, so the other bits keep the values just read;
// if the read fails, nothing is written. The bit must lie within Size bytes: bit 26 needs a Size
// of 4.
bool RewriteWordBit(ICommunicationTerminalVarno& terminal, char area, uint32_t address, uint16_t size,
                    uint16_t bit, bool value) {
    uint8_t word[4] = {};
    if (size > 4) size = 4;
    if (!terminal.Read(area, address, word, size)) return false;
    SetBit(std::span<uint8_t>(word, size), bit, value ? 1 : 0);
    return terminal.Write(area, address, word, size);
}

}  // namespace varno
