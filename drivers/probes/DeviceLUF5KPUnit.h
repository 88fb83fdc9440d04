// The LUF-5 K-P probe hygrometer (USB): air temperature and dew point on the DAFO-3 K hardware;
// a probe of the wrong type puts the device in error.
#pragma once

#include <cstdint>

#include "drivers/common/DriverClassUnit.h"
#include "drivers/common/ParameterRowsUnit.h"
#include "drivers/dafo3m/DeviceDAFO3MUnit.h"
#include "drivers/probes/DeviceDAFO3KUnit.h"

namespace varno {

RESOURCESTRING(_RSNameLUF5KP, "ЛУФ-5 К-П");
RESOURCESTRING(_RSLUF5KPTransducerTypeError, "Неверный тип преобразователя!");

// Status bit: the probe fitted is not a dew-point probe.
inline constexpr uint16_t CLUF5KPWrongProbeBit = 18;

// Air temperature, dew point (at the humidity's address) and battery.
inline constexpr TParameterRow CLUF5KPRows[] = {
    DoubleRow(TDoubleParameterType::dptAirTemperature, CProbeTemperature),
    DoubleRow(TDoubleParameterType::dptDewPointTemperature, CProbeHumidity),
    IntegerRow(TIntegerParameterType::iptBatteryPercent, CProbeBattery),
};

// The archive parse on its own, for tests and fuzzing.
TArchiveParse ParseLUF5KPRecords;

class TDeviceLUF5KP : public TDeviceDAFO3M {
public:
    bool ReadDevice() override;
    TDeviceLUF5KP();
};

void RegisterDeviceLUF5KPClasses();

}  // namespace varno
