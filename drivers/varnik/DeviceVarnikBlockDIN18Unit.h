// The VARNIK gas, dust and light transducers without indicator (serial or USB): one or two
// values fixed by the chosen model row, with the value status bytes and the device status word
// of the DIN 1/8 blocks; no archive, clock or recording period.
#pragma once

#include "drivers/common/DriverClassUnit.h"
#include "drivers/common/ParameterRowsUnit.h"
#include "model/VarnoDeviceUnit.h"

namespace varno {

RESOURCESTRING(_RSVarnikGasModel, "ВАРНИК-П-Г");
RESOURCESTRING(_RSVarnikDustModel, "ВАРНИК-П-ДП");
RESOURCESTRING(_RSVarnikLuxModel, "ВАРНИК-П-ЛМ");
RESOURCESTRING(_RSVarnikDescription, "представляющий собой прибор в светлом металлическом корпусе без индикатора.");

inline constexpr uint32_t CVarnikValues = 0x00;
inline constexpr uint32_t CVarnikValueStatus = 0x90;
inline constexpr uint32_t CVarnikDeviceStatus = 0xC0;

// The value of each feature, in feature order.
inline constexpr size_t CVarnikDustFeature = 8;
// One value a feature, each at address 0; the dust block adds PM10 at 4.
inline constexpr TParameterRow CVarnikFeatureRows[] = {
    DoubleRow(TDoubleParameterType::dptCH4PercentTwo, 0, 0),
    DoubleRow(TDoubleParameterType::dptO2PercentOne, 0, 1),
    DoubleRow(TDoubleParameterType::dptCO2PPMZero, 0, 2),
    DoubleRow(TDoubleParameterType::dptCOMGM3Zero, 0, 3),
    DoubleRow(TDoubleParameterType::dptNH3MGM3One, 0, 4),
    DoubleRow(TDoubleParameterType::dptH2SMGM3One, 0, 5),
    DoubleRow(TDoubleParameterType::dptNO2MGM3One, 0, 6),
    DoubleRow(TDoubleParameterType::dptSO2MGM3One, 0, 7),
    DoubleRow(TDoubleParameterType::dptPM25, 0, CVarnikDustFeature),
    DoubleRow(TDoubleParameterType::dptPM10, 4, CVarnikDustFeature),
    DoubleRow(TDoubleParameterType::dptIlluminanceLuxOne, 0, 9),
};

class TDeviceVarnikBlockDIN18 : public TDriverDevice {
public:
    bool ReadDevice() override;
    TDeviceVarnikBlockDIN18();
};

void RegisterDeviceVarnikBlockDIN18Classes();

}  // namespace varno
