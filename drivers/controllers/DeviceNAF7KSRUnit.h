// The NAF-7 panel display blocks powered by 12..24 V (serial): one or two oxygen inputs chosen by
// the configuration word, a 16-byte poll, a TIME/NEXT archive stream of 4-byte records read in
// 32-byte blocks, the period in seconds, the clock and the confirmed clearing.
#pragma once

#include <cstdint>

#include "drivers/common/ArchiveTailUnit.h"
#include "drivers/common/ArchiveTailUnit.h"
#include "drivers/common/DriverClassUnit.h"

namespace varno {

// The archive parse, the recording period, the clock and the clearing.
extern const TArchiveTail CNAF7KSRTail;

class TDeviceNAF7KSR : public TArchiveTailDevice {
public:
    bool InitializeDevice() override;
    bool ReadDevice() override;
    bool DownloadStatistic(std::vector<uint8_t>& data, bool restore,
                           const TProgressProcedure& progress) override;
    TDeviceNAF7KSR();
};

// The channels of the inputs the configuration word says are in use, appended to Device.
void BuildNAF7KSRChannels(TDevice& device, uint32_t configuration);
// The archive parse on its own, for tests and fuzzing: True at "NEXT" or when a valid time block
// was met.
TArchiveParse ParseNAF7KSRStream;

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceNAF7KSRClasses();

}  // namespace varno
