#include "drivers/blocks/DeviceBlock357OLEDUnit.h"

#include "drivers/common/ArchiveReaderUnit.h"

namespace varno {

bool TDeviceBlock357OLED::ReadDevice() {
    if (!ReadBlockStatusWords(*this, GetCommunicationTerminalVarno(), Layout().ControlAddress,
                              CBlock357OLEDStatusWord, StatusBits()))
        return false;
    return TDeviceBlock2014::ReadDevice();
}

bool TDeviceBlock357OLED::StatisticSize(uint32_t& size, bool restore) {
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    uint32_t control = 0;
    if (!ReadUnsigned(terminal, 'I', CBlock357OLEDStatisticSize, 4, size)) return false;
    if (!ReadUnsigned(terminal, 'I', Layout().ControlAddress, 4, control)) return false;
    // After an overflow the archive has wrapped: only the whole memory holds all of it.
    if (restore || (control >> CBlock357OLEDOverflowBit & 1)) size = WholeArchiveSize();
    return true;
}

}  // namespace varno
