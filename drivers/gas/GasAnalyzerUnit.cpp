/*
 * Clears counted archives and walks archives of timed fixed-length records. Clearing works on the
 * instrument through the terminal and stops at the first failed transfer, while the walk works on
 * bytes already downloaded and hands each accepted record to a callback. The two paths share no
 * state.
 */
#include "drivers/gas/GasAnalyzerUnit.h"

#include <algorithm>
#include <mutex>

#include "core/BitsUnit.h"
#include "core/CommonErrorStringsUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/CountedArchiveUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/InstrumentTimeUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/VarnoDeviceUnit.h"

namespace varno {

namespace {

bool ClearWordBitIfSet(ICommunicationTerminalVarno& terminal, char area, uint32_t address, uint16_t size,
                       uint16_t bit) {
    uint8_t word[4] = {};
    // The size is capped to the four-byte buffer, so a larger StatusSize can't overrun it.
    size = std::min<uint16_t>(size, 4);
    if (!terminal.Read(area, address, word, size)) return false;
    const std::span<uint8_t> bytes(word, size);
    // A bit outside the word counts as nothing to clear and gives success without a write. With
    // size 2, bit 7 lies in byte 0 and is tested, whereas bit 16 gives 16 / 8 = 2 and returns
    // here.
    if (size_t(bit / 8) >= size || !GetBit(bytes, bit)) return true;
    SetBit(bytes, bit, 0);
    return terminal.Write(area, address, word, size);
}

}  // namespace

bool ClearCountedArchive(ICommunicationTerminalVarno& terminal, const TCountedArchive& archive) {
    // The fill count is zeroed first; if that write fails, the overflow bit is left as it was.
    if (!WriteUnsigned(terminal, archive.CountArea, archive.FillAddress, archive.FillSize, 0)) return false;
    return ClearWordBitIfSet(terminal, archive.StatusArea, archive.StatusAddress, archive.StatusSize,
                             archive.OverflowBit);
}

size_t WalkTimedRecords(std::span<const uint8_t> data, size_t length, uint32_t skipTime,
                        const std::function<void(int64_t timestamp, const uint8_t* record)>& decoder,
                        const std::function<void(int32_t)>& progress) {
    // The minimum of 4 covers the time field read by LE32 and also keeps a length of 0 from
    // looping forever.
    length = std::max<size_t>(length, 4);
    size_t decoded = 0;
    // The unsigned subtraction can't wrap, because offset moves on only when a whole record was
    // left. Ten bytes with length 4 give records at 0 and 4, then stop with two bytes over.
    for (size_t offset = 0; data.size() - offset >= length; offset += length) {
        const uint8_t* record = data.data() + offset;
        if (const uint32_t time = LE32(record); time != skipTime) {
            decoder(InstrumentTime1970ToUnixMs(time), record);
            ++decoded;
        }
        if (progress) progress(WalkPercent(offset + length, data.size()));
    }
    return decoded;
}

void RegisterGasAnalyzerStrings() {
    static std::once_flag once;
    RegisterTextsOnce(
        once, {RegisterCommonErrorStrings, RegisterVarnoDeviceStrings, RegisterDeviceAliasStrings},
        {
            {&_RSPressureManual, "The pressure sensor is broken or missing, manual pressure value is used"},
            {&_RSPressureDefault, "The pressure sensor is broken or missing, default pressure value is used"},
        });
}

}  // namespace varno
