// The DAFO-3 K-1 and K-Д-1 probe thermohygrometers with SD card (USB). The parameter set follows
// the instrument's configuration on the first poll: a pressure sensor (I:0x1800 bit 11) and a
// black-globe probe (status bit 17), which brings the two thermal-load indices.
#pragma once

#include <cstdint>

#include "drivers/sdcard/DevicePortableKSDUnit.h"

namespace varno {

RESOURCESTRING(_RSNameDAFO3K1, "ДАФО-3 К-1");
RESOURCESTRING(_RSNameDAFO3KD1, "ДАФО-3 К-Д-1");

inline constexpr int32_t CDAFO3K1BlackGlobe = 12;
inline constexpr uint32_t CDAFO3K1Configuration = 0x1800;

class TDeviceDAFO3K1 : public TDevicePortableKSD {
public:
    bool InitializeDevice() override;
    bool DecodeMemoryStatistic(std::span<const uint8_t> data, const TProgressProcedure& progress) override;
    bool DecodeSDCardStatistic(std::span<const uint8_t> data, const TProgressProcedure& progress) override;

    TDeviceDAFO3K1();
protected:
    std::span<const TSensorValue> SensorValues() const override;
};

void RegisterDeviceDAFO3K1Classes();

}  // namespace varno
