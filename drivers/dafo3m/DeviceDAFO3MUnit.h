// Base of the DAFO-3 M handhelds and the probe instruments built on them: one layout of control
// registers in live memory (status word, archive fill and size, clock, command and page
// registers), one recording-period register and one archive read in pages. Derived drivers add
// the value block, the channel layout, the archive parser and their identity.
#pragma once

#include <array>
#include <cstdint>

#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/DeviceStatusBitsUnit.h"
#include "drivers/common/ArchiveTailUnit.h"

namespace varno {

// Registers of the family (area R unless stated).
inline constexpr uint32_t CDAFO3MStatus = 28;
inline constexpr uint32_t CDAFO3MArchiveFill = 24;
inline constexpr uint32_t CDAFO3MClock = 32;
inline constexpr uint32_t CDAFO3MArchiveSize = 50;
inline constexpr uint32_t CDAFO3MCommand = 56;
inline constexpr uint32_t CDAFO3MPage = 60;
inline constexpr uint32_t CDAFO3MPeriod = 0x1802;  // area I
inline constexpr uint32_t CDAFO3MClearCommand = 5;
// Status bits of the base.
inline constexpr uint16_t CDAFO3MOverflowBit = 8;
// The largest archive memory of the family; byte counts read from an instrument are cut to it.
inline constexpr uint32_t CDAFO3MArchiveCapacity = 8u << 20;

// Device errors and warnings of the status word, in the order their texts are joined.
extern const std::array<TStatusBit, 5> CDAFO3MStatusBits;

// The archive's byte count: the whole memory after Restore or with the overflow bit set, else
// the filled part; Progress(0) after the status word and after the count. False on a failed read.
bool ReadDAFO3MArchiveCount(ICommunicationTerminalVarno& terminal, bool restore, uint32_t& count,
                            const TVarnoDevice::TProgressProcedure& progress);

// The derived drivers name their parse through ArchiveParser.
class TDeviceDAFO3M : public TArchiveTailDevice {
public:
    // The status part of the poll: false with the device in error when an error bit is set.
    bool ReadDevice() override;
    bool DownloadStatistic(std::vector<uint8_t>& data, bool restore,
                           const TProgressProcedure& progress) override;
    bool ResetStatistic() override;

    // The archive read of the family for the device's terminal.
    TArchiveReadLayout ArchiveLayout() const;

    using TArchiveTailDevice::TArchiveTailDevice;
protected:
    const TArchiveTail& ArchiveTail() const override;
};

}  // namespace varno
