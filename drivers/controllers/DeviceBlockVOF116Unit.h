// The VOF-1/16 sixteen-channel temperature meter-controller (serial): sixteen fixed channels
// with decimals from the parameter memory, a seven-read poll with three per-channel error
// masks, and an archive read one record per request from a region of the parameter memory and
// then from 32 KiB flash pages. The record length depends on what the instrument records, so the
// download appends a "NEXTINFO" trailer that tells the parser how to read the records.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "drivers/common/ArchiveTailUnit.h"
#include "drivers/common/ArchiveTailUnit.h"
#include "drivers/common/DriverClassUnit.h"

namespace varno {

inline constexpr int CVOF116Channels = 16;
inline constexpr uint32_t CVOF116Clock = 0x0000;
inline constexpr uint32_t CVOF116WriteOffset = 0x002E;
inline constexpr uint32_t CVOF116PageInUse = 0x0030;
inline constexpr uint32_t CVOF116Status = 0x0031;
inline constexpr int32_t CVOF116Values = 0x027E;
inline constexpr uint32_t CVOF116OutOfRangeMask = 0x02E2;
inline constexpr uint32_t CVOF116SensorTypeMask = 0x02E4;
inline constexpr uint32_t CVOF116MemoryFault = 0x02E7;
inline constexpr uint32_t CVOF116FlashPages = 0x02ED;
inline constexpr uint32_t CVOF116ConnectionMask = 0x02EE;
inline constexpr uint32_t CVOF116OutputCodes = 0x0020;        // area I, 8 bytes
inline constexpr uint32_t CVOF116ClearCommand = 0x0032;       // area I
inline constexpr uint32_t CVOF116EnableMask = 0x00BE;         // area I
inline constexpr uint32_t CVOF116MultiplierIndices = 0x00CE;  // area I, 16 bytes
inline constexpr uint32_t CVOF116Period = 0x00E6;             // area I, seconds
inline constexpr uint32_t CVOF116RecordMask = 0x00E8;         // area I
inline constexpr uint32_t CVOF116RegionSize = 0x00EA;         // area I, KiB
inline constexpr uint32_t CVOF116Decimals = 0x13D0;           // area P, 16 bytes
inline constexpr uint32_t CVOF116Region = 0x2600;             // area P
inline constexpr uint32_t CVOF116FlashPageSize = 32768;
// Flash pages the download reads (0..8).
inline constexpr uint32_t CVOF116FlashPageLimit = 9;

// The trailer the download appends after the records, as stored (little-endian, packed).
struct TStatisticInformation {
    static constexpr size_t Size = 28;
    uint16_t StatisticFlags = 0;
    uint16_t RecordLength = 0;
    std::array<uint8_t, CVOF116Channels> StatisticMultiplierIndices{};

    void AppendTo(std::vector<uint8_t>& data) const;
    // False when Data is shorter than the trailer or its last 28 bytes do not start "NEXTINFO".
    bool ReadFrom(std::span<const uint8_t> data);
};

// Multiplier of the archive values of a channel by its index (0..9; any other index: 1).
float VOF116Multiplier(uint8_t index);
// 6 + 2 x (recorded channels + outputs with code 4 or 5).
uint16_t VOF116RecordLength(uint16_t recordMask, std::span<const uint8_t> outputCodes);

// The archive parse, the recording period, the clock and the clearing.
extern const TArchiveTail CVOF116Tail;

class TDeviceBlockVOF116 : public TArchiveTailDevice {
public:
    bool InitializeDevice() override;
    bool ReadDevice() override;
    bool DownloadStatistic(std::vector<uint8_t>& data, bool restore,
                           const TProgressProcedure& progress) override;
    // The clear command takes the period back and the record mask is written again first.
    bool ResetStatistic() override;
    TDeviceBlockVOF116();
};

// The sixteen channels: Active from the enable mask, StatisticAvailable from the record mask,
// decimals per channel; appended to Device.
void BuildVOF116Channels(TDevice& device, uint16_t recordMask, uint16_t enableMask,
                         std::span<const uint8_t, CVOF116Channels> decimals);
// The archive parse on its own, for tests and fuzzing: False for a missing or inconsistent
// trailer.
TArchiveParse ParseVOF116Records;

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceBlockVOF116Classes();

}  // namespace varno
