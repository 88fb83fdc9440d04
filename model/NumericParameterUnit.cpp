/*
 * Supplies the number handling of numeric parameters: decoding little-endian bytes, picking bits
 * out of an integer, applying a polynomial and formatting the result. Input that does not fit has
 * a fixed outcome: an unsupported byte count gives an empty optional, integer polynomials
 * saturate, and a non-finite double is stored but marks the parameter with an error. The settings
 * classes each save and load just the keys of their own level, with the current value as the
 * default on loading.
 */
#include "model/NumericParameterUnit.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/StringsUnit.h"
#include "model/ParameterTypeUnit.h"

namespace varno {

// --- Values ----------------------------------------------------------------------------------

std::string FixedValueText(double value, int32_t decimals, char separator) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    // Decimals are brought into 0 to 18, so -1 formats as 0 and 25 as 18.
    return FloatToStrF(value, std::clamp(decimals, 0, 18), separator);
}

std::string IntegerValueText(int64_t value) { return Format("%d", value); }

double EvaluateDoublePolynomial(std::span<const double> coefficients, double x) {
    // No coefficients means the value passes unchanged, while a single one gives a constant. The
    // index is the power: {1, 2, 3} at x = 2 gives 1 + 4 + 12 = 17.
    if (coefficients.empty()) return x;
    double result = coefficients[0];
    for (size_t i = 1; i < coefficients.size(); ++i) result += coefficients[i] * std::pow(x, static_cast<double>(i));
    return result;
}

namespace {
constexpr int64_t Highest = std::numeric_limits<int64_t>::max();
constexpr int64_t Lowest = std::numeric_limits<int64_t>::min();

int64_t SaturatingMultiply(int64_t a, int64_t b) {
    int64_t result;
    if (!__builtin_mul_overflow(a, b, &result)) return result;
    // A product that overflows has no zero factor, so the operands' signs alone tell which end was
    // passed.
    return (a < 0) != (b < 0) ? Lowest : Highest;
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t result;
    if (!__builtin_add_overflow(a, b, &result)) return result;
    // A sum can overflow only when both operands have the same sign, so looking at one is enough.
    return b < 0 ? Lowest : Highest;
}

uint64_t LittleEndian(std::span<const uint8_t> bytes) {
    uint64_t value = 0;
    // Runs from the last byte to the first, so the bytes 0x34, 0x12 give 0x1234.
    for (size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
    return value;
}
}  // namespace

// Powers are formed by integer multiplication rather than in single-precision floating point,
// which would drop the low digits of any value beyond 2^24.
int64_t EvaluateIntegerPolynomial(std::span<const int64_t> coefficients, int64_t x) {
    if (coefficients.empty()) return x;
    int64_t result = coefficients[0];
    int64_t power = 1;
    for (size_t i = 1; i < coefficients.size(); ++i) {
        // Once a power has saturated it stays at one of the limits, but a zero coefficient still
        // adds nothing.
        power = SaturatingMultiply(power, x);
        result = SaturatingAdd(result, SaturatingMultiply(coefficients[i], power));
    }
    return result;
}

std::optional<double> DecodeLittleEndianDouble(std::span<const uint8_t> bytes) {
    // The narrowing to 32 bits is needed because std::bit_cast demands equal sizes.
    if (bytes.size() == 4) return static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(LittleEndian(bytes))));
    if (bytes.size() == 8) return std::bit_cast<double>(LittleEndian(bytes));
    return std::nullopt;
}

std::optional<int64_t> DecodeLittleEndianInteger(std::span<const uint8_t> bytes, bool isUnsigned) {
    const size_t n = bytes.size();
    if (n != 1 && n != 2 && n != 4 && n != 8) return std::nullopt;
    uint64_t value = LittleEndian(bytes);
    if (n < 8 && !isUnsigned) {
        const uint64_t signBit = uint64_t{1} << (n * 8 - 1);
        // Fills the bits above the value with ones: the single byte 0xFE has its sign bit 0x80 set
        // and becomes -2. Eight bytes fill the result already and need no extension.
        if (value & signBit) value |= ~((signBit << 1) - 1);
    }
    return static_cast<int64_t>(value);
}

int64_t ShiftAndMaskInteger(int64_t raw, uint8_t rightShift, uint64_t mask) {
    // Shifting as unsigned brings in zeros even for a negative value, and the remainder keeps the
    // count defined. The mask applies after the shift: 0xABCD shifted by 8 with mask 0x0F gives
    // 0x0B.
    return static_cast<int64_t>((static_cast<uint64_t>(raw) >> (rightShift % 64)) & mask);
}

void StoreCheckedDouble(TParameter& parameter, double& slot, double value) {
    // The slot takes the value even when it is NaN or infinite, so readers have to heed the
    // parameter's error.
    slot = value;
    if (!std::isfinite(value)) parameter.SetError(_RSNaNError());
}

// --- Level settings --------------------------------------------------------------------------

void TNumericSettings::SaveLevel(TCustomIniFile& ini, const std::string& section) const {
    ini.WriteString(section, "Units", Units);
}

void TNumericSettings::LoadLevel(const TCustomIniFile& ini, const std::string& section) {
    Units = ini.ReadString(section, "Units", Units);
}

void TDoubleSettings::SaveLevel(TCustomIniFile& ini, const std::string& section) const {
    ini.WriteInteger(section, "Decimal", Decimal);
}

void TDoubleSettings::LoadLevel(const TCustomIniFile& ini, const std::string& section) {
    Decimal = ini.ReadInteger(section, "Decimal", Decimal);
}

void TDoubleRawSettings::SaveLevel(TCustomIniFile& ini, const std::string& section) const {
    SavePolynomialCoefficients(ini, section, PolynomialCoefficients);
}

void TDoubleRawSettings::LoadLevel(const TCustomIniFile& ini, const std::string& section) {
    LoadPolynomialCoefficients(ini, section, PolynomialCoefficients);
}

void TIntegerRawSettings::SaveLevel(TCustomIniFile& ini, const std::string& section) const {
    ini.WriteBool(section, "Unsigned", Unsigned);
    ini.WriteInteger(section, "RightShift", RightShift);
    ini.WriteUInt64(section, "Mask", Mask);
    SavePolynomialCoefficients(ini, section, PolynomialCoefficients);
}

void TIntegerRawSettings::LoadLevel(const TCustomIniFile& ini, const std::string& section) {
    Unsigned = ini.ReadBool(section, "Unsigned", Unsigned);
    // Only the low byte is kept, so a stored 260 loads as 4.
    RightShift = static_cast<uint8_t>(ini.ReadInteger(section, "RightShift", RightShift));
    Mask = ini.ReadUInt64(section, "Mask", Mask);
    LoadPolynomialCoefficients(ini, section, PolynomialCoefficients);
}

}  // namespace varno
