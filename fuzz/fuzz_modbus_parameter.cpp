// Register bytes as a Modbus parameter decodes them: byte reordering, integer and floating-point
// decoding of every length, shift and mask, and the integer polynomial. The first byte chooses
// the swaps and the sign, the second the shift; the rest are the register bytes, which double as
// polynomial coefficients.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "model/ModbusDoubleParameterUnit.h"
#include "model/ModbusIntegerParameterUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool byteSwap = data[0] & 1, wordSwap = data[0] & 2, dwordSwap = data[0] & 4, isUnsigned = data[0] & 8;
    const uint8_t shift = data[1];
    const std::span<const uint8_t> registers(data + 2, size - 2);

    const auto ordered = varno::ApplyModbusByteOrder(registers, byteSwap, wordSwap, dwordSwap);
    if (ordered.size() != registers.size()) std::abort();
    // The three swaps commute and each undoes itself, so their composition does too.
    if (varno::ApplyModbusByteOrder(ordered, byteSwap, wordSwap, dwordSwap) !=
        std::vector<uint8_t>(registers.begin(), registers.end()))
        std::abort();

    const auto integer = varno::DecodeLittleEndianInteger(ordered, isUnsigned);
    const size_t n = ordered.size();
    if (integer.has_value() != (n == 1 || n == 2 || n == 4 || n == 8)) std::abort();
    const auto real = varno::DecodeLittleEndianDouble(ordered);
    if (real.has_value() != (n == 4 || n == 8)) std::abort();

    std::vector<int64_t> coefficients(std::min<size_t>(n / 8, 16));
    if (!coefficients.empty()) std::memcpy(coefficients.data(), ordered.data(), coefficients.size() * 8);
    const int64_t raw = varno::ShiftAndMaskInteger(integer.value_or(0), shift, ~uint64_t{0} >> (shift % 64));
    (void)varno::EvaluateIntegerPolynomial(coefficients, raw);
    std::vector<double> reals(coefficients.size());
    if (!reals.empty()) std::memcpy(reals.data(), coefficients.data(), reals.size() * 8);
    (void)varno::EvaluateDoublePolynomial(reals, real.value_or(0));
    return 0;
}
