// The thermoanemometer ZOF-6-02 (USB, two-line display): air velocity and temperature, a
// status word, the automatic archive as a TIME/NEXT stream of 4-byte records from F:0x200, and
// the manual store of 16-byte points from F:0 with their own date and time.
#pragma once

#include <cstdint>

#include "drivers/common/ArchiveTailUnit.h"
#include "drivers/common/ArchiveTailUnit.h"
#include "drivers/common/DriverClassUnit.h"

namespace varno {

RESOURCESTRING(_RSNameZOF602, "ЗОФ-6-02");
RESOURCESTRING(_RSZOF602Description,
               "представляющий собой портативный прибор в чёрном пластиковом корпусе с двухстрочным жидкокристаллическим сегментным индикатором.");

inline constexpr uint32_t CZOF602ArchiveFill = 0x14;  // area R
inline constexpr uint32_t CZOF602Status = 0x1A;       // area R, 2 bytes
inline constexpr uint32_t CZOF602Clock = 0x1C;        // area R, 6 bytes
inline constexpr uint32_t CZOF602ArchiveEnd = 0x22;   // area R
inline constexpr uint32_t CZOF602Period = 0x1802;     // area I
inline constexpr uint32_t CZOF602StorePoints = 0x1806;  // area I
inline constexpr uint32_t CZOF602ArchiveStart = 0x200;  // area F
inline constexpr uint16_t CZOF602OverflowBit = 8;
inline constexpr size_t CZOF602PointLength = 16;

// The archive parse, the recording period, the clock and the clearing.
extern const TArchiveTail CZOF602Tail;

class TDeviceZOF602 : public TArchiveTailDevice {
public:
    void CreateDeviceControlPopupMenu() override;
    bool ReadDevice() override;
    bool DownloadStatistic(std::vector<uint8_t>& data, bool restore, const TProgressProcedure& progress) override;
    bool ResetStatistic() override;
    bool DownloadManualStatistic(std::vector<uint8_t>& data, const TProgressProcedure& progress) override;
    bool ParseManualStatistic(const std::vector<uint8_t>& data, const TProgressProcedure& progress) override;
    bool ResetManualStatistic() override;
    TDeviceZOF602();
};

// The two parses on their own, for tests and fuzzing.
TArchiveParse ParseZOF602Stream;
TArchiveParse ParseZOF602Store;

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceZOF602Classes();

}  // namespace varno
