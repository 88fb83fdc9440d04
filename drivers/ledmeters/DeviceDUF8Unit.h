// The DUF-8 handheld heat-flux density meter (serial): heat flux or temperature, whichever probe
// is in use; the idle quantity is dormant in polls and "inactive" in archive rows.
#pragma once

#include "drivers/common/DriverClassUnit.h"
#include "drivers/ledmeters/DevicePortableThermometerLEDUnit.h"

namespace varno {

inline constexpr int32_t CDUF8HeatFlux = 0;
inline constexpr int32_t CDUF8Temperature = 4;
// The temperature the meter reports while it measures heat flux.
inline constexpr float CDUF8NoTemperature = 32768.0f;

inline constexpr TParameterRow CDUF8Rows[] = {
    DoubleRow(TDoubleParameterType::dptHeatFluxOneWM2One, CDUF8HeatFlux),
    DoubleRow(TDoubleParameterType::dptTemperatureCelsiusOne, CDUF8Temperature),
};

// The archive parse on its own, for tests and fuzzing: False when a parameter is missing.
TArchiveParse ParseDUF8Stream;

class TDeviceDUF8 : public TDevicePortableThermometerLED {
public:
    bool ReadDevice() override;
    TDeviceDUF8();
};

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceDUF8Classes();

}  // namespace varno
