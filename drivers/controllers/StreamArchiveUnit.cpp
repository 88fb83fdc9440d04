/*
 * Fetches a stream archive in blocks and turns it into database rows for two channels.
 * DownloadStreamArchive leaves the raw bytes in data, and ParseTwoChannelStream works on such
 * bytes without a terminal. The callers supply what differs between devices: registers, capacity,
 * record layout, addresses and divisors.
 */
#include "drivers/controllers/StreamArchiveUnit.h"

#include "core/BitsUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/DriverLookupsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/VarnoDoubleParameterUnit.h"

namespace varno {

namespace {
constexpr uint32_t CStreamBlock = 32;
}

bool DownloadStreamArchive(ICommunicationTerminalVarno& terminal, const TArchiveClearing& registers,
                           uint32_t capacity, bool restore, std::vector<uint8_t>& data,
                           const std::function<void(int32_t)>& progress) {
    data.clear();
    uint8_t status = 0;
    if (!terminal.Read('R', registers.StatusAddress, &status, 1)) return false;
    if (progress) progress(0);
    uint32_t count = capacity;
    // The count register is read when neither a restore nor the overflow bit calls for the full
    // capacity; otherwise count keeps the capacity set above.
    if (!restore && !GetBit(std::span<const uint8_t>(&status, 1), registers.OverflowBit) &&
        !ReadUnsigned(terminal, 'R', registers.CountAddress, 2, count))
        return false;
    if (progress) progress(0);
    TArchiveReadLayout layout;
    layout.BlockSize = CStreamBlock;
    layout.Capacity = capacity;
    return ReadArchiveBlocks(terminal, layout, count, data, progress);
}

bool ParseTwoChannelStream(TDevice& device, std::span<const uint8_t> data, const TTimeNextLayout& layout,
                           std::array<int32_t, 2> addresses, std::array<double, 2> divisors,
                           const TVarnoDevice::TProgressProcedure& progress) {
    auto* first = FindDoubleParameterByAddress(device, addresses[0]);
    auto* second = FindDoubleParameterByAddress(device, addresses[1]);
    TFieldDataArray row;
    const TTimeNextWalkResult walked = WalkTimeNextStream(
        data, layout,
        [&](const TTimeNextSample& sample) {
            // The row is shared by all samples, so the previous fields must go first.
            row.clear();
            // The cast to a signed type must come before the division: 0xFFF6 is -10 and with a
            // divisor of 10 gives -1.0, not 6552.6.
            if (first)
                row.push_back(first->MeasureFieldData(int16_t(LE16(sample.Bytes.data())) / divisors[0]));
            // The second value stays at byte 2 even when the first parameter is missing.
            if (second)
                row.push_back(second->MeasureFieldData(int16_t(LE16(sample.Bytes.data() + 2)) / divisors[1]));
            device.Store().WriteToDatabaseDownload(sample.Timestamp, row, 1);
        },
        progress);
    return walked.Ended || walked.Timed;
}

}  // namespace varno
