/*
 * Implements the status, archive, period and clearing operations shared by meters with one
 * register layout, along with the walk over their archive words. A model's ReadDevice calls the
 * one here first and then reads its own values. DownloadStatistic delivers raw bytes, which a
 * model's parser later passes to WalkLEDMeterWordStream with a callback that receives each value
 * and its time. ResetStatistic and DownloadStatistic are linked through the length register and
 * the overflow bit.
 */
#include "drivers/ledmeters/DevicePortableThermometerLEDUnit.h"

#include <mutex>

#include "core/CommonErrorStringsUnit.h"
#include "core/ExceptionsUnit.h"
#include "drivers/common/ArchiveReaderUnit.h"
#include "drivers/common/ArchiveWalkersUnit.h"
#include "drivers/common/CountedArchiveUnit.h"
#include "drivers/common/DeviceStatusBitsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/InstrumentTimeUnit.h"
#include "drivers/common/StatusBitRowsUnit.h"
#include "drivers/common/WritePeriodUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"

namespace varno {

namespace {

// The period register and the archive headers use the same scale: 240 quarters are 60 seconds, or
// 60000 ms.
constexpr uint32_t CQuartersPerSecond = 4;
constexpr uint16_t CControlClearBit = 15;

// Bits 2 and 6 are left out on purpose of this table: they concern the measured value, and the
// models test them through LEDMeterMeasureError.
const std::array<TStatusBit, 5> CStatusBits = {{
    DeviceErrorBit(0, _RSADCFailure),
    DeviceErrorBit(3, _RSBatteryCritical),
    DeviceWarningBit(1, _RSStatMemFailure),
    DeviceWarningBit(5, _RSBatteryLow),
    OverflowWarning(CLEDMeterOverflowBit),
}};

}  // namespace

const TArchiveTail& TDevicePortableThermometerLED::ArchiveTail() const {
    // Only the clock is described here. The period and clearing entries stay empty because this
    // class overrides those operations itself. The object is static because a reference to it is
    // returned.
    static const TArchiveTail tail{.Parse = nullptr,
                                   .Period = {},
                                   .Clock = {TClockForm::SixBytes, CLEDMeterClock},
                                   .Clear = {}};
    return tail;
}

bool TDevicePortableThermometerLED::ReadDevice() {
    if (!TVarnoDevice::ReadDevice()) return false;
    uint8_t status = 0;
    if (!GetCommunicationTerminalVarno().Read('R', CLEDMeterStatus, &status, 1)) return false;
    return ApplyDeviceStatusBits(*this, std::span<const uint8_t>(&status, 1), CStatusBits);
}

bool TDevicePortableThermometerLED::DownloadStatistic(std::vector<uint8_t>& data, bool restore,
                                                      const TProgressProcedure& progress) {
    data.clear();
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    uint8_t status = 0;
    if (!terminal.Read('R', CLEDMeterStatus, &status, 1)) return false;
    if (progress) progress(0);
    // The full capacity stands for a restore or when bit 7 (mask 0x80) reports overflow. Only
    // otherwise is the length register read to replace it.
    uint32_t length = CLEDMeterArchiveCapacity;
    if (!restore && !(status & (1u << CLEDMeterOverflowBit)) &&
        !ReadUnsigned(terminal, 'R', CLEDMeterArchiveLength, 2, length))
        return false;
    if (progress) progress(0);
    TArchiveReadLayout layout;
    layout.BlockSize = 16;
    layout.Capacity = 0x10000;  // the 16-bit length register bounds it
    return ReadArchiveBlocks(terminal, layout, length, data, progress);
}

bool TDevicePortableThermometerLED::GetWritePeriod(int32_t& period) {
    // Cleared first, so a failed read leaves the caller with zero and not an old period.
    period = 0;
    uint32_t quarters = 0;
    if (!ReadUnsigned(GetCommunicationTerminalVarno(), 'I', CLEDMeterPeriod, 2, quarters)) return false;
    period = int32_t(ScaledRegisterToPeriodMs(quarters, CQuartersPerSecond));
    return true;
}

bool TDevicePortableThermometerLED::SetWritePeriod(int32_t period) {
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    // The period must be written before the apply command, which makes the meter take it; if the
    // first write fails, the command is not sent.
    return WriteUnsigned(terminal, 'I', CLEDMeterPeriod, 2, PeriodMsToScaledRegister16(period, CQuartersPerSecond)) &&
           WriteUnsigned(terminal, 'R', CLEDMeterCommand, 2, CLEDMeterCommandApply);
}

bool TDevicePortableThermometerLED::ResetStatistic() {
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    // The chain stops at the first failure. The overflow bit is cleared last, so after a partial
    // clearing that began with it set, an ordinary download still reads the full capacity. The
    // control word is two bytes wide to reach bit 15, the status only one.
    return WriteUnsigned(terminal, 'R', CLEDMeterArchiveLength, 2, 0) &&
           WriteUnsigned(terminal, 'R', CLEDMeterCommand, 2, CLEDMeterCommandApply) &&
           RewriteWordBit(terminal, 'I', CLEDMeterControl, 2, CControlClearBit, true) &&
           RewriteWordBit(terminal, 'R', CLEDMeterStatus, 1, CLEDMeterOverflowBit, false);
}

bool LEDMeterMeasureError(uint8_t status) {
    return status & 0x44;
}

void WalkLEDMeterWordStream(std::span<const uint8_t> data, const TLEDMeterValueDecoder& decoder,
                            const TVarnoDevice::TProgressProcedure& progress) {
    // Zero doubles as the state "the next word starts a header". The start of the stream, a reset
    // word and a full group of values all lead back to it.
    int64_t timestamp = 0;
    int64_t periodMs = 0;
    int values = 0;
    size_t position = 0;
    // The position advances only after a length check, so the unsigned subtraction cannot wrap. A
    // single trailing byte is ignored.
    while (data.size() - position >= 2) {
        uint16_t word = LE16(data.data() + position);
        position += 2;
        if (word == CLEDMeterResetWord) {
            timestamp = 0;
            continue;
        }
        if (timestamp == 0) {
            if (data.size() - position < 6) break;
            // The first two clock bytes were already consumed as a word, so they are split again,
            // low byte first. With four more clock bytes and the two-byte period, a header takes
            // eight bytes, of which six remain to be checked for.
            const uint8_t clock[6] = {uint8_t(word), uint8_t(word >> 8), data[position], data[position + 1],
                                      data[position + 2], data[position + 3]};
            const uint16_t quarters = LE16(data.data() + position + 4);
            position += 6;
            if (!InstrumentTimeBytesToUnixMs(std::span<const uint8_t, 6>(clock, 6), timestamp))
                throw Exception(_RSLEDMeterStatisticParseError());
            periodMs = ScaledRegisterToPeriodMs(quarters, CQuartersPerSecond);
            // The first value follows its header directly and takes the header's time unchanged.
            // Later ones add one period each: with 60000 ms, the third value is 120000 ms after
            // the header.
            if (data.size() - position < 2) break;
            word = LE16(data.data() + position);
            position += 2;
            values = 0;
        } else {
            timestamp += periodMs;
        }
        ++values;
        if (decoder) decoder(timestamp, int16_t(word));
        // This comes after the callback, which still needs the time of the sixteenth value. A full
        // group is thus 8 + 16 * 2 = 40 bytes.
        if (values == CLEDMeterValuesPerHeader) timestamp = 0;
        if (progress) progress(WalkPercent(position, data.size()));
    }
}

void RegisterPortableThermometerLEDStrings() {
    // The flag is static so that it outlives the call; several models pass this function to their
    // registration, and the texts need adding only once.
    static std::once_flag once;
    RegisterTextsOnce(once, {RegisterCommonErrorStrings},
                      {
                          {&_RSLEDMeterMeasureError, "Measure error!"},
                          {&_RSLEDMeterStatisticParseError, "Statistic parse error!"},
                      });
}

}  // namespace varno
