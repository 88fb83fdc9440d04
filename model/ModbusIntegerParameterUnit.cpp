#include "model/ModbusIntegerParameterUnit.h"

#include <limits>
#include <mutex>

#include "core/StringsUnit.h"

namespace varno {

namespace {
constexpr int64_t Highest = std::numeric_limits<int64_t>::max();
constexpr int64_t Lowest = std::numeric_limits<int64_t>::min();

int64_t SaturatingMultiply(int64_t a, int64_t b) {
    int64_t result;
    if (!__builtin_mul_overflow(a, b, &result)) return result;
    return (a < 0) != (b < 0) ? Lowest : Highest;
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t result;
    if (!__builtin_add_overflow(a, b, &result)) return result;
    return b < 0 ? Lowest : Highest;
}

}  // namespace

// Powers are formed by integer multiplication rather than in single-precision floating point,
// which would drop the low digits of any value beyond 2^24.
int64_t EvaluateIntegerPolynomial(std::span<const int64_t> coefficients, int64_t x) {
    if (coefficients.empty()) return x;
    int64_t result = coefficients[0];
    int64_t power = 1;
    for (size_t i = 1; i < coefficients.size(); ++i) {
        power = SaturatingMultiply(power, x);
        result = SaturatingAdd(result, SaturatingMultiply(coefficients[i], power));
    }
    return result;
}

TIntegerThreshold* TModbusIntegerParameter::GetLimitingThreshold(TThresholdDirection direction,
                                                                 TThresholdSignificance significance) const {
    return FindLimitingThreshold<TIntegerThreshold>(*this, direction, significance);
}

int64_t TModbusIntegerParameter::GetValue() const { return EvaluateIntegerPolynomial(PolynomialCoefficients, FValue); }

TModbusDecodeResult TModbusIntegerParameter::DecodeRegisters(std::span<const uint8_t> data) {
    if (Size < 0 || data.size() != static_cast<size_t>(Size)) return TModbusDecodeResult::WrongLength;
    const auto value = DecodeModbusInteger(ApplyByteOrder(data), Unsigned);
    if (!value) return TModbusDecodeResult::InvalidSize;
    SetValue(ShiftAndMaskModbusInteger(*value, RightShift, Mask));
    return TModbusDecodeResult::Decoded;
}

std::string TModbusIntegerParameter::GetInvariantValueString() const { return Format("%d", GetValue()); }

std::string TModbusIntegerParameter::GetValueString() const { return Format("%d", GetValue()); }

void TModbusIntegerParameter::SaveParameter(TCustomIniFile& ini, const std::string& section) const {
    TModbusNumericParameter::SaveParameter(ini, section);
    ini.WriteBool(section, "Unsigned", Unsigned);
    ini.WriteInteger(section, "RightShift", RightShift);
    ini.WriteUInt64(section, "Mask", Mask);
    SavePolynomialCoefficients(ini, section, PolynomialCoefficients);
}

void TModbusIntegerParameter::LoadParameter(const TCustomIniFile& ini, const std::string& section) {
    TModbusNumericParameter::LoadParameter(ini, section);
    Unsigned = ini.ReadBool(section, "Unsigned", Unsigned);
    RightShift = static_cast<uint8_t>(ini.ReadInteger(section, "RightShift", RightShift));
    Mask = ini.ReadUInt64(section, "Mask", Mask);
    LoadPolynomialCoefficients(ini, section, PolynomialCoefficients);
}

void TModbusIntegerParameter::Assign(const TParameter& source) {
    TModbusNumericParameter::Assign(source);
    if (auto* integer = dynamic_cast<const TModbusIntegerParameter*>(&source)) {
        Unsigned = integer->Unsigned;
        RightShift = integer->RightShift;
        Mask = integer->Mask;
        PolynomialCoefficients = integer->PolynomialCoefficients;
    }
}

void RegisterModbusIntegerParameterClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterModbusParameterStrings();
        RegisterParameterClass(MakeParameterClass<TModbusIntegerParameter>("TModbusIntegerParameter"));
    });
}

}  // namespace varno
