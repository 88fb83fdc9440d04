// Base of the handheld meters with an LED (or small LCD) indicator and one memory layout
// (NUV-42 S-01 and K-01, DUF-8): the status byte, the archive read in 16-byte blocks, the period
// in quarter-seconds followed by a command word, the six-byte clock, the clearing, and the walk
// of the archive's word stream whose value words each model decodes its own way.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "drivers/common/ArchiveTailUnit.h"

namespace varno {

RESOURCESTRING(_RSLEDMeterMeasureError, "Ошибка измерения!");
RESOURCESTRING(_RSLEDMeterStatisticParseError, "Ошибка распознавания статистики!");

inline constexpr uint32_t CLEDMeterArchiveLength = 12;
inline constexpr uint32_t CLEDMeterCommand = 14;
inline constexpr uint32_t CLEDMeterStatus = 16;
inline constexpr uint32_t CLEDMeterClock = 18;
inline constexpr uint32_t CLEDMeterControl = 0x1000;  // area I
inline constexpr uint32_t CLEDMeterPeriod = 0x1004;   // area I, quarter-seconds
inline constexpr uint16_t CLEDMeterOverflowBit = 7;
inline constexpr uint16_t CLEDMeterCommandApply = 4;
// What a download of a full memory reads: 2047 blocks of 16 bytes and one of 6.
inline constexpr uint32_t CLEDMeterArchiveCapacity = 32758;
inline constexpr uint16_t CLEDMeterResetWord = 0x8000;
inline constexpr int CLEDMeterValuesPerHeader = 16;

// The models name their parse through ArchiveParser.
class TDevicePortableThermometerLED : public TArchiveTailDevice {
public:
    // The status byte's device errors and warnings; the models read their values after it.
    bool ReadDevice() override;
    bool DownloadStatistic(std::vector<uint8_t>& data, bool restore,
                           const TProgressProcedure& progress) override;
    // Quarter-seconds, taken on the apply command.
    bool GetWritePeriod(int32_t& period) override;
    bool SetWritePeriod(int32_t period) override;
    bool ResetStatistic() override;

    using TArchiveTailDevice::TArchiveTailDevice;
protected:
    const TArchiveTail& ArchiveTail() const override;
};

// True when the status byte reports a measurement error (bits 2 and 6).
bool LEDMeterMeasureError(uint8_t status);

// One value word of the stream with its time (UTC Unix ms).
using TLEDMeterValueDecoder = std::function<void(int64_t timestamp, int16_t word)>;

// Walks the word stream: time headers (six clock bytes, then the period in quarter-seconds), up
// to sixteen value words per header, and reset words 0x8000 that make the next word start a
// header. A header with an impossible date raises Exception("Ошибка распознавания статистики!");
// a stream that ends inside or right after a header simply ends.
void WalkLEDMeterWordStream(std::span<const uint8_t> data, const TLEDMeterValueDecoder& decoder,
                            const TVarnoDevice::TProgressProcedure& progress);

// English texts of the unit; safe to call more than once.
void RegisterPortableThermometerLEDStrings();

}  // namespace varno
