// The VOF-1/16-T temperature meter-controller: a desktop display unit with sixteen displays,
// over a serial port, USB or UDP. It describes itself like the 2014 blocks; its channels
// (the first measure of each display in use) are built on the first poll and refreshed from
// the instrument on the first poll after every start of polling, keeping the parameters and
// their columns. The archive is a sequence of 1536-byte copies of the live memory.
#pragma once

#include <cstdint>
#include <vector>

#include "drivers/blocks/BlockDeviceUnit.h"
#include "drivers/blocks/BlockMemoryUnit.h"
#include "drivers/common/ArchiveTailUnit.h"
#include "drivers/common/DriverClassUnit.h"

namespace varno {

RESOURCESTRING(_RSVOF116TSensorConnectionError, "Ошибка подключения датчика или неверные настройки!");
RESOURCESTRING(_RSVOF116TDescription,
               "представляющий собой стационарный настольный блок индикации в светлом металлическом корпусе с "
               "цветным TFT-индикатором.");
RESOURCESTRING(_RSVOF116TOutputs,
               "Блок индикации имеет 16 реле, либо 16 токовых выходов, либо 8 реле и 8 токовых выходов.");

inline constexpr uint32_t CVOF116TValues = 0x0000;          // area R
inline constexpr uint32_t CVOF116TStatus = 0x0464;          // area R
inline constexpr uint32_t CVOF116TClock = 0x0564;           // area R
inline constexpr uint32_t CVOF116TStatusWord = 0x0568;      // area R
inline constexpr uint32_t CVOF116TMeasureAttributes = 0x0900;  // area I
inline constexpr uint32_t CVOF116TDisplayConfigs = 0x1900;  // area I
inline constexpr uint32_t CVOF116TStatisticSize = 0x3F00;   // area I
inline constexpr uint32_t CVOF116TPeriod = 0x3F04;          // area I
inline constexpr uint32_t CVOF116TControl = 0x3F1C;         // area I
inline constexpr int32_t CVOF116TMeasures = 256;
inline constexpr int32_t CVOF116TDisplays = 16;
inline constexpr uint32_t CVOF116TWholeArchive = 0x40000000;  // 1 GiB

// The archive parse, the recording period, the clock and the clearing.
extern const TArchiveTail CVOF116TTail;

class TDeviceBlockVOF116T : public TBlockDevice {
public:
    bool ReadDevice() override;
    bool InitializeDevice() override;
    bool DownloadStatistic(std::vector<uint8_t>& data, bool restore, const TProgressProcedure& progress) override;

    TDeviceBlockVOF116T();
protected:
    const char* MaxAddressSection() const override { return "DeviceBlockVOF116T"; }
    int32_t ImageMeasures() const override { return CVOF116TMeasures; }
};

// Builds or refreshes the channels from the plan: a measure the device already has (found by
// address) is updated in place in the channel that holds it; a new one goes to the channel of
// its display ("Канал N", made when missing). Each parameter stays in exactly one channel,
// and a measure shown by two displays belongs to the first. MaxAddress never falls.
void RefreshVOF116TChannels(TDevice& device, const std::vector<TBlockDisplayPlan>& plans, int32_t& maxAddress);

// The archive parse on its own, for tests and fuzzing.
TArchiveParse ParseVOF116TRecords;

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceBlockVOF116TClasses();

}  // namespace varno
