// The DAFO-3 M 6 and M 6-Д handheld thermohygrometers with SD card and one-line display (USB):
// temperature, humidity, pressure on the -Д model (row feature 0) and battery. Registers,
// archives and SD-card file are those of the SD-card probe handhelds.
#pragma once

#include <cstdint>

#include "drivers/common/DriverClassUnit.h"
#include "drivers/common/ParameterRowsUnit.h"
#include "drivers/sdcard/DevicePortableKSDUnit.h"

namespace varno {

RESOURCESTRING(_RSNameDAFO3M6, "ДАФО-3 М 6");
RESOURCESTRING(_RSNameDAFO3M6D, "ДАФО-3 М 6-Д");
RESOURCESTRING(_RSDAFO3M6Description,
               "представляющий собой портативный прибор в чёрном пластиковом корпусе с однострочным "
               "жидкокристаллическим сегментным индикатором.");

inline constexpr uint32_t CDAFO3M6Command = 56;

class TDeviceDAFO3M6 : public TDevicePortableKSD {
public:
    void BuildDevice(const TDeviceFeatures& features = {}) override;
    bool ResetStatistic() override;
    bool DecodeMemoryStatistic(std::span<const uint8_t> data, const TProgressProcedure& progress) override;
    bool DecodeSDCardStatistic(std::span<const uint8_t> data, const TProgressProcedure& progress) override;

    TDeviceDAFO3M6();
protected:
    // For a model derived from it, with that model's identity.
    explicit TDeviceDAFO3M6(const TDriverIdentity& identity);
    std::span<const TSensorValue> SensorValues() const override;
};

// The channel of the M 6 and M 6-1 (pressure with row feature 0), appended to Device.
void BuildDAFO3M6Channel(TDevice& device, const TDeviceFeatures& features);
// The 8-byte records of the M 6 family (temperature, humidity, pressure).
bool DecodeDAFO3M6Records(TDevice& device, std::span<const uint8_t> data, size_t minimumToStart,
                          const TVarnoDevice::TProgressProcedure& progress);
// The SD-card lines with the columns temperature, humidity, pressure; Exact: exactly 3.
bool DecodeDAFO3M6Lines(TDevice& device, std::span<const uint8_t> data, bool exact,
                        const TVarnoDevice::TProgressProcedure& progress);

void RegisterDeviceDAFO3M6Classes();

}  // namespace varno
