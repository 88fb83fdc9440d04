// What the serial blocks with a TIME/NEXT stream archive share (NAF-7 24 V, VOF-1/2): the
// download of the stream in 32-byte blocks and the parse of its two signed 16-bit channels.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "drivers/common/ArchiveClearingUnit.h"
#include "drivers/common/ArchiveTailUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"

namespace varno {

class ICommunicationTerminalVarno;

// The status byte at Registers.StatusAddress, Progress(0), the 16-bit count at
// Registers.CountAddress (Capacity without it after an overflow or when a restore is asked),
// Progress(0), then the count, cut to Capacity, in 32-byte blocks from F:0. False at the first
// failed transfer.
bool DownloadStreamArchive(ICommunicationTerminalVarno& terminal, const TArchiveClearing& registers,
                           uint32_t capacity, bool restore, std::vector<uint8_t>& data,
                           const std::function<void(int32_t)>& progress);

// Each sample's signed 16-bit values at bytes 0 and 2, divided by their divisors, into the
// parameters at the two addresses, each when the device has it: a sample holds both whether or
// not it does. True at "NEXT" or when a valid time block was met.
bool ParseTwoChannelStream(TDevice& device, std::span<const uint8_t> data, const TTimeNextLayout& layout,
                           std::array<int32_t, 2> addresses, std::array<double, 2> divisors,
                           const TVarnoDevice::TProgressProcedure& progress);

}  // namespace varno
