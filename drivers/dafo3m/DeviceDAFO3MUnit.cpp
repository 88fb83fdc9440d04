/*
 * Polls the status word, downloads the paged archive and clears it for a family of instruments,
 * all through the device's terminal. A download first gets its byte count from
 * ReadDAFO3MArchiveCount, then hands that count and the ArchiveLayout result to ReadArchiveBlocks.
 * The overflow bit ties the parts together: the poll reports it, the count depends on it and
 * ResetStatistic clears it.
 */
#include "drivers/dafo3m/DeviceDAFO3MUnit.h"

#include "core/BitsUnit.h"
#include "core/CommonErrorStringsUnit.h"
#include "drivers/common/CountedArchiveUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"

namespace varno {

const std::array<TStatusBit, 5> CDAFO3MStatusBits = {{
    {15, TStatusBitKind::Error, &_RSInfoMemFailure},
    {3, TStatusBitKind::Error, &_RSBatteryCritical},
    {13, TStatusBitKind::Warning, &_RSBatteryLow},
    {12, TStatusBitKind::Warning, &_RSDateTimeInvalid},
    {CDAFO3MOverflowBit, TStatusBitKind::Warning, &_RSStatisticOverflow},
}};

bool TDeviceDAFO3M::ReadDevice() {
    if (!TVarnoDevice::ReadDevice()) return false;
    uint8_t status[4] = {};
    if (!GetCommunicationTerminalVarno().Read('R', CDAFO3MStatus, status, sizeof status)) return false;
    return ApplyDeviceStatusBits(*this, status, CDAFO3MStatusBits);
}

bool ReadDAFO3MArchiveCount(ICommunicationTerminalVarno& terminal, bool restore, uint32_t& count,
                            const TVarnoDevice::TProgressProcedure& progress) {
    // Two bytes are enough here: the only bit tested is number 8, which falls in the second byte.
    uint8_t status[2] = {};
    if (!terminal.Read('R', CDAFO3MStatus, status, sizeof status)) return false;
    if (progress) progress(0);
    // After an overflow the archive has wrapped: only the whole memory holds all of it.
    const bool whole = restore || GetBit(status, CDAFO3MOverflowBit);
    if (!ReadUnsigned(terminal, 'R', whole ? CDAFO3MArchiveSize : CDAFO3MArchiveFill, 4, count)) return false;
    if (progress) progress(0);
    return true;
}

TArchiveReadLayout TDeviceDAFO3M::ArchiveLayout() const {
    TArchiveReadLayout layout;
    layout.BlockSize = HandheldArchiveBlockSize(GetCommunicationTerminalVarno());
    layout.Area = 'F';
    layout.Start = 0;
    layout.Page = TArchivePageRegister{'R', CDAFO3MPage};
    layout.Capacity = CDAFO3MArchiveCapacity;
    return layout;
}

bool TDeviceDAFO3M::DownloadStatistic(std::vector<uint8_t>& data, bool restore,
                                      const TProgressProcedure& progress) {
    // Emptied first, so that a failed count read does not leave the bytes of an earlier download.
    data.clear();
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    const TArchiveReadLayout layout = ArchiveLayout();
    uint32_t count = 0;
    return ReadDAFO3MArchiveCount(terminal, restore, count, progress) &&
           ReadArchiveBlocks(terminal, layout, count, data, progress);
}

const TArchiveTail& TDeviceDAFO3M::ArchiveTail() const {
    // The parser is null at this level because derived drivers supply their own. Static storage
    // keeps the returned reference valid after the call.
    static constexpr TArchiveTail tail = CountedArchiveTail(nullptr, CDAFO3MPeriod, CDAFO3MClock);
    return tail;
}

bool TDeviceDAFO3M::ResetStatistic() {
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    // A failed write ends the sequence. If the fill is zeroed but the overflow bit stays set, the
    // next download still takes the whole memory, so both must succeed before the clear command is
    // sent.
    if (!WriteUnsigned(terminal, 'R', CDAFO3MArchiveFill, 4, 0)) return false;
    if (!RewriteWordBit(terminal, 'R', CDAFO3MStatus, 4, CDAFO3MOverflowBit, false)) return false;
    return WriteUnsigned(terminal, 'R', CDAFO3MCommand, 4, CDAFO3MClearCommand);
}

}  // namespace varno
