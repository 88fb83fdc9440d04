// The VOF-1/2 two-channel temperature meter-controller (serial): a 48-byte poll, a TIME/NEXT
// archive stream of 8-byte records read in 32-byte blocks and closed by the "NEXTPCED" trailer
// with the two channels' decimals, the period in half-seconds, the clock and the confirmed
// clearing. Firmware up to 1.4 keeps the archive length and clear registers elsewhere.
#pragma once

#include <cstdint>

#include "drivers/common/ArchiveTailUnit.h"
#include "drivers/common/DriverClassUnit.h"

namespace varno {

// The archive parse, the recording period, the clock and the clearing.
extern const TArchiveTail CVOF12Tail;

class TDeviceBlockVOF12 : public TArchiveTailDevice {
public:
    // The block answers at most 32 data bytes per serial request.
    void OnCommunicationTerminalChanged() override;
    void BuildDevice(const TDeviceFeatures& features = {}) override;
    bool ReadDevice() override;
    bool DownloadStatistic(std::vector<uint8_t>& data, bool restore,
                           const TProgressProcedure& progress) override;
    // The clear register moved with firmware 1.5.
    bool ResetStatistic() override;

    // Firmware 1.0 to 1.4 (known numbers assumed).
    bool OldFirmware() const { return MajorVersion == 1 && MinorVersion <= 4; }
    TDeviceBlockVOF12();
};

// The two temperature channels, appended to Device.
void BuildVOF12Channels(TDevice& device);
// The archive parse on its own, for tests and fuzzing.
TArchiveParse ParseVOF12Stream;

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceBlockVOF12Classes();

}  // namespace varno
