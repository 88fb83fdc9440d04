/*
 * Turns the bytes of a register read into a stored double: the length is checked, the bytes are
 * reordered and decoded, and SetValue runs only if decoding gave a value.
 */
#include "model/ModbusDoubleParameterUnit.h"

namespace varno {

TModbusDecodeResult TModbusDoubleParameter::DecodeRegisters(std::span<const uint8_t> data) {
    // The sign is tested first because a negative Size would become a huge number in the cast.
    if (Size < 0 || data.size() != static_cast<size_t>(Size)) return TModbusDecodeResult::WrongLength;
    const auto value = DecodeLittleEndianDouble(ApplyByteOrder(data));
    if (!value) return TModbusDecodeResult::InvalidSize;
    SetValue(*value);
    return TModbusDecodeResult::Decoded;
}

void RegisterModbusDoubleParameterClasses() {
    RegisterModbusParameterStrings();
    RegisterParameterClassOnce<TModbusDoubleParameter>("TModbusDoubleParameter");
}

}  // namespace varno
