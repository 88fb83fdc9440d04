// The VARNIK gas, dust and light transducers without indicator (serial or USB): one or two
// values fixed by the chosen model row, with the value status bytes and the device status word
// of the DIN 1/8 blocks; no archive, clock or recording period.
#pragma once

#include "drivers/common/DriverClassUnit.h"
#include "model/VarnoDeviceUnit.h"

namespace varno {

RESOURCESTRING(_RSVarnikGasModel, "ВАРНИК-П-Г");
RESOURCESTRING(_RSVarnikDustModel, "ВАРНИК-П-ДП");
RESOURCESTRING(_RSVarnikLuxModel, "ВАРНИК-П-ЛМ");
RESOURCESTRING(_RSVarnikDescription, "представляющий собой прибор в светлом металлическом корпусе без индикатора.");

inline constexpr uint32_t CVarnikValues = 0x00;
inline constexpr uint32_t CVarnikValueStatus = 0x90;
inline constexpr uint32_t CVarnikDeviceStatus = 0xC0;

class TDeviceVarnikBlockDIN18 : public TDriverClass<TDeviceVarnikBlockDIN18, TVarnoDevice> {
public:
    static const TDriverIdentity Identity;
    bool ReadDevice() override;
    void BuildDevice(const TDeviceFeatures& features = {}) override;
};

void RegisterDeviceVarnikBlockDIN18Classes();

}  // namespace varno
