// The thermohygrometer DAFO-3 K-T and the hygrometer LUF-5 K-P-T with a TFT display (USB):
// up to 32 self-described measures, one error byte each, 7-byte archive record headers.
#pragma once

#include "drivers/tft/DeviceQervUnit.h"

namespace varno {

class TDeviceQervHumidity : public TDeviceQervDescribed {
public:
    const TQervLayout& Layout() const override;
    TDeviceQervHumidity();
};

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceQervHumidityClasses();

}  // namespace varno
