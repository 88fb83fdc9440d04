// The gas analysers with a TFT display (USB): RUV-9 P-T-V, NAF-7 and GEF-7 in six versions; up
// to 48 self-described measures, one error byte each, 4-byte archive record headers.
#pragma once

#include "drivers/tft/DeviceQervUnit.h"

namespace varno {

class TDeviceQervGas : public TDeviceQervDescribed {
public:
    const TQervLayout& Layout() const override;
    TDeviceQervGas();
};

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceQervGasClasses();

}  // namespace varno
