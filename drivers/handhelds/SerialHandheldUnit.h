// What the two older serial handhelds (DAFO-3 M 3 made before 2019, DAFO-3 M-S) share: a
// 16-byte live block with the status word at R:14, 16-bit archive fill and period registers, a
// six-byte calendar clock, an archive of TIME/NEXT streams read in 16-byte blocks, and the
// four-step clearing. The models add their status bits, memory size, pressure and parser.
#pragma once

#include <cstdint>
#include <span>

#include "drivers/common/DeviceStatusBitsUnit.h"
#include "model/VarnoDeviceUnit.h"

namespace varno {

// Registers (area R unless stated).
inline constexpr uint32_t CSerialHandheldStatus = 14;
inline constexpr uint32_t CSerialHandheldFill = 16;
inline constexpr uint32_t CSerialHandheldClearing = 18;
inline constexpr uint32_t CSerialHandheldClock = 20;
inline constexpr uint32_t CSerialHandheldConfiguration = 0;  // area I
inline constexpr uint32_t CSerialHandheldPeriod = 16;        // area I
inline constexpr uint16_t CSerialHandheldClearingValue = 10;
inline constexpr uint16_t CSerialHandheldOverflowBit = 8;
inline constexpr uint16_t CSerialHandheldClearedBit = 15;  // of the configuration word
inline constexpr uint32_t CSerialHandheldBlock = 16;

// Value addresses, which are also the parameters' identities.
inline constexpr int32_t CSerialHandheldTemperature = 0;
inline constexpr int32_t CSerialHandheldHumidity = 4;
inline constexpr int32_t CSerialHandheldPressure = 12;

class TDeviceDAFO3MSerialHandheld : public TVarnoDevice {
public:
    void CreateDeviceControlPopupMenu() override;
    bool ReadDevice() override;
    void BuildDevice(const TDeviceFeatures& features = {}) override;
    bool DownloadStatistic(std::vector<uint8_t>& data, bool restore, const TProgressProcedure& progress) override;
    bool GetWritePeriod(int32_t& period) override;
    bool SetWritePeriod(int32_t period) override;
    bool SynchronizeDateTime() override;
    bool ResetStatistic() override;

protected:
    // Archive memory read whole after an overflow or for a restore.
    virtual uint32_t WholeMemorySize() const = 0;
    virtual std::span<const TStatusBit> StatusBits() const = 0;
    // The model fits a pressure sensor (integer value at R:12) with feature 0.
    virtual bool PressureAvailable() const { return false; }
};

}  // namespace varno
