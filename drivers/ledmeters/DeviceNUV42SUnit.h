// The NUV-42 S-01 (LED) and K-01 (LCD) handheld thermometers (serial): one temperature, the
// measurement-error bits of the status byte, and archive value words in tenths of a degree.
#pragma once

#include "drivers/common/DriverClassUnit.h"
#include "drivers/ledmeters/DevicePortableThermometerLEDUnit.h"

namespace varno {

inline constexpr int32_t CNUV42STemperature = 0;

inline constexpr TParameterRow CNUV42SRows[] = {
    DoubleRow(TDoubleParameterType::dptTemperatureCelsiusOne, CNUV42STemperature)};

// The archive parse on its own, for tests and fuzzing: False when the temperature is missing.
TArchiveParse ParseNUV42SStream;

class TDeviceNUV42S : public TDevicePortableThermometerLED {
public:
    bool ReadDevice() override;
    TDeviceNUV42S();
};

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceNUV42SClasses();

}  // namespace varno
