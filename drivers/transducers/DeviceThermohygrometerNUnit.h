// Transducers without indicator polled over a serial line (DAFO-3 N, LUF-5 N, VARNIK-P): no
// archive or clock; the chosen model row's features decide which values exist.
#pragma once

#include "drivers/common/DriverClassUnit.h"
#include "drivers/common/ParameterRowsUnit.h"
#include "model/VarnoDeviceUnit.h"

namespace varno {

RESOURCESTRING(_RSTransducerNDescription, "представляющий собой портативный прибор без индикатора.");
RESOURCESTRING(_RSTransducerCasePlastic, "Прибор выполнен в чёрном пластиковом корпусе.");
RESOURCESTRING(_RSTransducerCaseMetal, "Прибор выполнен в светлом металлическом корпусе.");
RESOURCESTRING(_RSTransducerCaseBoth, "Прибор выполнен в светлом металлическом корпусе или в чёрном пластиковом корпусе.");
RESOURCESTRING(_RSTransducerIP54, "Корпус прибора имеет пылевлагозащиту (IP54)");
RESOURCESTRING(_RSTransducerExplosionProof, "Взрывозащищённое исполнение.");

// Features of the N rows.
inline constexpr size_t CTransducerNTemperature = 0;
inline constexpr size_t CTransducerNHumidity = 1;
inline constexpr size_t CTransducerNDewPoint = 2;
inline constexpr size_t CTransducerNPressure = 3;
// Value addresses (area R).
inline constexpr int32_t CTransducerTemperature = 0;
inline constexpr int32_t CTransducerSecondValue = 4;  // humidity or dew point
inline constexpr int32_t CTransducerPressure = 30;
inline constexpr uint32_t CTransducerNStatus = 20;

inline constexpr TParameterRow CTransducerNRows[] = {
    DoubleRow(TDoubleParameterType::dptTemperatureCelsiusOne, CTransducerTemperature,
              CTransducerNTemperature),
    DoubleRow(TDoubleParameterType::dptHumidityPercentZero, CTransducerSecondValue, CTransducerNHumidity),
    DoubleRow(TDoubleParameterType::dptDewPointTemperature, CTransducerSecondValue, CTransducerNDewPoint),
    DoubleRow(TDoubleParameterType::dptPressureMMHgZero, CTransducerPressure, CTransducerNPressure),
};

class TDeviceThermohygrometerN : public TDriverDevice {
public:
    bool ReadDevice() override;
    TDeviceThermohygrometerN();
};

void RegisterDeviceThermohygrometerNClasses();

}  // namespace varno
