// The LUF-5 K-P-1 probe hygrometer with SD card (USB): air temperature, dew point, battery.
#pragma once

#include <cstdint>

#include "drivers/common/DriverClassUnit.h"
#include "drivers/sdcard/DevicePortableKSDUnit.h"

namespace varno {

RESOURCESTRING(_RSNameLUF5KP1, "ЛУФ-5 К-П-1");

inline constexpr int32_t CLUF5KP1Temperature = 0;
inline constexpr int32_t CLUF5KP1DewPoint = 4;

class TDeviceLUF5KP1 : public TDevicePortableKSD {
public:
    void BuildDevice(const TDeviceFeatures& features = {}) override;
    bool DecodeMemoryStatistic(std::span<const uint8_t> data, const TProgressProcedure& progress) override;
    bool DecodeSDCardStatistic(std::span<const uint8_t> data, const TProgressProcedure& progress) override;

    TDeviceLUF5KP1();
protected:
    std::span<const TSensorValue> SensorValues() const override;
};

void RegisterDeviceLUF5KP1Classes();

}  // namespace varno
