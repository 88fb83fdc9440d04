// A Modbus parameter with an integer value: 1-, 2-, 4- or 8-byte values, signed or not, a right
// shift and a mask on the raw value, and an output polynomial with integer coefficients.
#pragma once

#include <cstdint>
#include <span>

#include "model/ModbusParameterUnit.h"

namespace varno {

class TModbusIntegerParameter
    : public TConcreteParameter<TModbusIntegerParameter,
                                TIntegerRawLevel<TIntegerParameterLevel<TModbusNumericParameter>>> {
public:
    using TConcreteParameter::TConcreteParameter;
    static TGUID ParameterIdentifier() { return StringToGUID("{1FC8B457-AEC4-4916-92AE-ECBCB98A4B22}"); }

    // Sizes 1, 2, 4 and 8; the value is shifted and masked before it is stored.
    TModbusDecodeResult DecodeRegisters(std::span<const uint8_t> data) override;
};

// Registers the class under its identifier and the English texts; safe to call more than once.
void RegisterModbusIntegerParameterClasses();

}  // namespace varno
