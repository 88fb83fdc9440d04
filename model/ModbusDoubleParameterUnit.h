// A Modbus parameter with a floating-point value: 4- or 8-byte IEEE values, decimals in its texts
// and an output polynomial over the raw value.
#pragma once

#include <cstdint>
#include <span>

#include "model/ModbusParameterUnit.h"

namespace varno {

class TModbusDoubleParameter
    : public TConcreteParameter<TModbusDoubleParameter,
                                TDoubleRawLevel<TDoubleParameterLevel<TModbusNumericParameter>>> {
public:
    using TConcreteParameter::TConcreteParameter;
    static TGUID ParameterIdentifier() { return StringToGUID("{F4E244CF-8352-45FB-BDA0-21EC5943EFBF}"); }

    // Sizes 4 and 8 only.
    TModbusDecodeResult DecodeRegisters(std::span<const uint8_t> data) override;
};

// Registers the class under its identifier and the English texts; safe to call more than once.
void RegisterModbusDoubleParameterClasses();

}  // namespace varno
