/*
 * Turns the bytes of a register read into a stored integer; a wrong length or an unsupported size
 * returns early and leaves the old value in place.
 */
#include "model/ModbusIntegerParameterUnit.h"

namespace varno {

TModbusDecodeResult TModbusIntegerParameter::DecodeRegisters(std::span<const uint8_t> data) {
    if (Size < 0 || data.size() != static_cast<size_t>(Size)) return TModbusDecodeResult::WrongLength;
    const auto value = DecodeLittleEndianInteger(ApplyByteOrder(data), Unsigned);
    if (!value) return TModbusDecodeResult::InvalidSize;
    // Shift and mask apply to the reordered and decoded number, so their bit positions count in
    // that number and not in the received bytes.
    SetValue(ShiftAndMaskInteger(*value, RightShift, Mask));
    return TModbusDecodeResult::Decoded;
}

void RegisterModbusIntegerParameterClasses() {
    RegisterModbusParameterStrings();
    RegisterParameterClassOnce<TModbusIntegerParameter>("TModbusIntegerParameter");
}

}  // namespace varno
