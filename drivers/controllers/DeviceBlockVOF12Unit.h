// The VOF-1/2 two-channel temperature meter-controller (serial): a 48-byte poll, a TIME/NEXT
// archive stream of 8-byte records read in 32-byte blocks and closed by the "NEXTPCED" trailer
// with the two channels' decimals, the period in half-seconds, the clock and the confirmed
// clearing. Firmware up to 1.4 keeps the archive length and clear registers elsewhere.
#pragma once

#include <cstdint>
#include <span>

#include "drivers/common/ArchiveTailUnit.h"
#include "drivers/common/DriverClassUnit.h"

namespace varno {

inline constexpr int32_t CVOF12Channel1 = 0x00;
inline constexpr int32_t CVOF12Channel2 = 0x04;
inline constexpr uint32_t CVOF12ArchiveLength = 0x10;
inline constexpr uint32_t CVOF12ClearRegister = 0x12;
inline constexpr uint32_t CVOF12OldArchiveLength = 0x20;
inline constexpr uint32_t CVOF12OldClearRegister = 0x22;
inline constexpr uint32_t CVOF12Status = 0x28;
inline constexpr uint32_t CVOF12Channel1Error = 0x29;
inline constexpr uint32_t CVOF12Channel2Error = 0x2A;
inline constexpr uint32_t CVOF12Clock = 0x2D;
inline constexpr uint32_t CVOF12Control = 0x1000;   // area I
inline constexpr uint32_t CVOF12Period = 0x1004;    // area I, half-seconds
inline constexpr uint32_t CVOF12Decimals = 0x1016;  // area I
inline constexpr uint16_t CVOF12OverflowBit = 2;
inline constexpr uint32_t CVOF12ArchiveCapacity = 0x10000;
inline constexpr uint16_t CVOF12COMBlock = 32;
// "NEXTPCED" and the two decimals, appended by the download.
inline constexpr size_t CVOF12TrailerLength = 10;

class TDeviceBlockVOF12 : public TDriverClass<TDeviceBlockVOF12, TArchiveTailDevice> {
public:
    static const TDriverIdentity Identity;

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

protected:
    const TArchiveTail& ArchiveTail() const override;
};

// The two temperature channels, appended to Device.
void BuildVOF12Channels(TDevice& device);
// The archive parse on its own, for tests and fuzzing.
TArchiveParse ParseVOF12Stream;

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceBlockVOF12Classes();

}  // namespace varno
