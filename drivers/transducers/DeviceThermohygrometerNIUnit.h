// Explosion-protected transducers (DAFO-3 N-I, LUF-5 N-I, LUF-5 N-V-I): temperature always, and
// humidity or dew point by the chosen row; one 24-byte read with a status word at R:22.
#pragma once

#include "drivers/common/DriverClassUnit.h"
#include "drivers/transducers/DeviceThermohygrometerNUnit.h"
#include "model/VarnoDeviceUnit.h"

namespace varno {

RESOURCESTRING(_RSNameDAFO3NI, "ДАФО-3 Н-И");
RESOURCESTRING(_RSNameLUF5NI, "ЛУФ-5 Н-И");
RESOURCESTRING(_RSNameLUF5NVI, "ЛУФ-5 Н-В-И");
RESOURCESTRING(_RSTransducerNIDescription,
               "представляющий собой портативный прибор в металлическом корпусе с двухстрочным "
               "жидкокристаллическим индикатором.");

inline constexpr uint32_t CTransducerNIStatus = 22;

// Humidity is the first feature, the dew point the second.
inline constexpr TParameterRow CTransducerNIRows[] = {
    DoubleRow(TDoubleParameterType::dptTemperatureCelsiusOne, CTransducerTemperature),
    DoubleRow(TDoubleParameterType::dptHumidityPercentZero, CTransducerSecondValue, 0),
    DoubleRow(TDoubleParameterType::dptDewPointTemperature, CTransducerSecondValue, 1),
};

class TDeviceThermohygrometerNI : public TDriverDevice {
public:
    bool ReadDevice() override;
    TDeviceThermohygrometerNI();
};

void RegisterDeviceThermohygrometerNIClasses();

}  // namespace varno
