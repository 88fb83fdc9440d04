/*
 * Selects the fault bits that a desk or panel block reports and works out how many archive bytes
 * to fetch. Both kinds share one bit table, from which two fixed lists are filtered; the model
 * passed in decides the list, the control word address and the whole archive size. Nothing about a
 * device is kept between calls, so the words are read anew each time.
 */
#include "drivers/blocks/DeviceBlock357OLEDUnit.h"

#include <vector>

#include "core/CommonErrorStringsUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"

namespace varno {

namespace {

struct TFamilyStatusBit {
    TStatusBit Bit;
    bool DeskOnly;  // the SD card and the TFT panel
};

// Numbers below 32 fall in the status word and the rest in the control word, so the overflow entry
// is 32 + 24 = 56.
const TFamilyStatusBit CFamilyStatusBits[] = {
    {{0, TStatusBitKind::Error, &_RSLSEFailure}, false},
    {{2, TStatusBitKind::Error, &_RSConfigError}, false},
    {{3, TStatusBitKind::Error, &_RSInfoMemFailure}, false},
    {{5, TStatusBitKind::Error, &_RSSDFailure}, true},
    {{6, TStatusBitKind::Error, &_RSSDMissing}, true},
    {{1, TStatusBitKind::Warning, &_RSDateTimeInvalid}, false},
    {{7, TStatusBitKind::Warning, &_RSTFTFailure}, true},
    {{32 + CBlock357OLEDOverflowBit, TStatusBitKind::Warning, &_RSStatisticOverflow}, false},
};

std::vector<TStatusBit> SelectStatusBits(bool desk) {
    std::vector<TStatusBit> bits;
    for (const TFamilyStatusBit& bit : CFamilyStatusBits)
        if (desk || !bit.DeskOnly) bits.push_back(bit.Bit);
    return bits;
}

}  // namespace

std::span<const TStatusBit> Block357OLEDStatusBits(bool desk) {
    // The caller gets a view and not a copy, so the lists are static and must not change once
    // built.
    static const std::vector<TStatusBit> deskBits = SelectStatusBits(true);
    static const std::vector<TStatusBit> panelBits = SelectStatusBits(false);
    return desk ? deskBits : panelBits;
}

bool ReadBlock357OLEDStatus(TDeviceBlock2014& device, const TBlock357OLEDModel& model) {
    return ReadBlockStatusWords(device, device.GetCommunicationTerminalVarno(), model.Layout.ControlAddress,
                                CBlock357OLEDStatusWord, Block357OLEDStatusBits(model.Desk));
}

bool Block357OLEDStatisticSize(TDeviceBlock2014& device, const TBlock357OLEDModel& model, uint32_t& size,
                               bool restore) {
    ICommunicationTerminalVarno& terminal = device.GetCommunicationTerminalVarno();
    uint32_t control = 0;
    // Size is already overwritten if the control read then fails, so it counts only when the
    // result is true.
    if (!ReadUnsigned(terminal, 'I', CBlock357OLEDStatisticSize, 4, size)) return false;
    if (!ReadUnsigned(terminal, 'I', model.Layout.ControlAddress, 4, control)) return false;
    // After an overflow the archive has wrapped: only the whole memory holds all of it.
    if (restore || (control >> CBlock357OLEDOverflowBit & 1)) size = model.WholeArchive;
    return true;
}

}  // namespace varno
