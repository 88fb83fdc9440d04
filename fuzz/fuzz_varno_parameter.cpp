// Instrument memory bytes as the user-defined instrument device decodes them: integers of every
// length with sign, shift and mask, floating-point values, and both polynomials. The first byte
// chooses the sign, the second the shift; the rest are the memory bytes, which double as
// polynomial coefficients.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool isUnsigned = data[0] & 1;
    const uint8_t shift = data[1];
    const std::span<const uint8_t> memory(data + 2, size - 2);
    const size_t n = memory.size();

    const auto integer = varno::DecodeLittleEndianInteger(memory, isUnsigned);
    if (integer.has_value() != (n == 1 || n == 2 || n == 4 || n == 8)) std::abort();
    if (integer) {
        const int64_t masked = varno::ShiftAndMaskInteger(*integer, shift, 0xFFFF);
        if (masked < 0 || masked > 0xFFFF) std::abort();
        if (isUnsigned && n < 8 && *integer < 0) std::abort();
    }
    const auto real = varno::DecodeLittleEndianDouble(memory);
    if (real.has_value() != (n == 4 || n == 8)) std::abort();

    std::vector<int64_t> integerCoefficients;
    std::vector<double> doubleCoefficients;
    for (size_t i = 0; i + 8 <= n && integerCoefficients.size() < 8; i += 8) {
        int64_t c;
        std::memcpy(&c, memory.data() + i, 8);
        integerCoefficients.push_back(c);
        double d;
        std::memcpy(&d, memory.data() + i, 8);
        doubleCoefficients.push_back(d);
    }
    (void)varno::EvaluateIntegerPolynomial(integerCoefficients, integer.value_or(shift));
    (void)varno::EvaluateDoublePolynomial(doubleCoefficients, real.value_or(shift));
    return 0;
}
