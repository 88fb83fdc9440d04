// What the two older serial handhelds (DAFO-3 M 3 made before 2019, DAFO-3 M-S) share: a
// 16-byte live block with the status word at R:14, 16-bit archive fill and period registers, a
// six-byte calendar clock, an archive of TIME/NEXT streams read in 16-byte blocks, and the
// four-step clearing. The models add their status bits, memory size, pressure and parser as one
// table.
#pragma once

#include <cstdint>
#include <span>

#include "drivers/common/ArchiveTailUnit.h"
#include "drivers/common/DeviceStatusBitsUnit.h"

namespace varno {

struct TDeviceType;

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

// What a model adds to the shared memory map.
struct TSerialHandheldModel {
    // Archive memory read whole after an overflow or for a restore.
    uint32_t WholeMemorySize = 0;
    std::span<const TStatusBit> StatusBits;
    // The model fits a pressure sensor (integer value at R:12) with feature 0.
    bool PressureAvailable = false;
    TArchiveTail Tail;
};

// The period (I:16, seconds) and the clock (R:20, six bytes) with the model's parse.
constexpr TArchiveTail SerialHandheldTail(TArchiveParser parse) {
    return {.Parse = parse,
            .Period = {TPeriodForm::Seconds16, CSerialHandheldPeriod},
            .Clock = {TClockForm::SixBytes, CSerialHandheldClock},
            .Clear = {}};
}

// Both answer only on a serial port, with no USB product: their type differs in its identifier,
// the firmware and whether the model is discontinued.
TDeviceType SerialHandheldType(const char* identifier, int32_t major, bool discontinued);

class TDeviceDAFO3MSerialHandheld : public TArchiveTailDevice {
public:
    bool ReadDevice() override;
    void BuildDevice(const TDeviceFeatures& features = {}) override;
    bool DownloadStatistic(std::vector<uint8_t>& data, bool restore, const TProgressProcedure& progress) override;
    bool ResetStatistic() override;

    using TArchiveTailDevice::TArchiveTailDevice;
protected:
    virtual const TSerialHandheldModel& Model() const = 0;
    const TArchiveTail& ArchiveTail() const override { return Model().Tail; }
};

}  // namespace varno
