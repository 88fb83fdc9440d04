#include "model/VarnoIntegerParameterUnit.h"

#include <limits>
#include <mutex>

#include "core/StringsUnit.h"
#include "model/ChannelUnit.h"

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

int64_t EvaluateVarnoIntegerPolynomial(std::span<const int64_t> coefficients, int64_t x) {
    if (coefficients.empty()) return x;
    int64_t result = coefficients[0];
    int64_t power = 1;
    for (size_t i = 1; i < coefficients.size(); ++i) {
        power = SaturatingMultiply(power, x);
        result = SaturatingAdd(result, SaturatingMultiply(coefficients[i], power));
    }
    return result;
}

TVarnoIntegerParameter* TVarnoIntegerParameter::CreateParameter(TChannel* channel, TIntegerParameterType kind) {
    auto parameter = std::make_unique<TVarnoIntegerParameter>(channel);
    ApplyIntegerParameterType(parameter.get(), kind);
    auto* raw = parameter.get();
    channel->Parameters.push_back(std::move(parameter));
    return raw;
}

TIntegerThreshold* TVarnoIntegerParameter::GetLimitingThreshold(TThresholdDirection direction,
                                                                TThresholdSignificance significance) const {
    return FindVarnoLimitingThreshold<TIntegerThreshold>(*this, direction, significance);
}

int64_t TVarnoIntegerParameter::ApplyPolynomialCoefficients(int64_t x) const {
    return EvaluateVarnoIntegerPolynomial(PolynomialCoefficients, x);
}

std::pair<std::string, std::string> TVarnoIntegerParameter::MeasureFieldData(int64_t x) const {
    return {MeasureFieldName(), Format("%d", x)};
}

std::string TVarnoIntegerParameter::GetInvariantValueString() const { return Format("%d", GetValue()); }

std::string TVarnoIntegerParameter::GetValueString() const { return Format("%d", GetValue()); }

void TVarnoIntegerParameter::SaveParameter(TCustomIniFile& ini, const std::string& section) const {
    TVarnoNumericParameter::SaveParameter(ini, section);
    ini.WriteBool(section, "Unsigned", Unsigned);
    ini.WriteInteger(section, "RightShift", RightShift);
    ini.WriteUInt64(section, "Mask", Mask);
    SavePolynomialCoefficients(ini, section, PolynomialCoefficients);
}

void TVarnoIntegerParameter::LoadParameter(const TCustomIniFile& ini, const std::string& section) {
    TVarnoNumericParameter::LoadParameter(ini, section);
    Unsigned = ini.ReadBool(section, "Unsigned", Unsigned);
    RightShift = static_cast<uint8_t>(ini.ReadInteger(section, "RightShift", RightShift));
    Mask = ini.ReadUInt64(section, "Mask", Mask);
    LoadPolynomialCoefficients(ini, section, PolynomialCoefficients);
}

void TVarnoIntegerParameter::Assign(const TParameter& source) {
    TVarnoNumericParameter::Assign(source);
    if (auto* integer = dynamic_cast<const TVarnoIntegerParameter*>(&source)) {
        Unsigned = integer->Unsigned;
        RightShift = integer->RightShift;
        Mask = integer->Mask;
        PolynomialCoefficients = integer->PolynomialCoefficients;
    }
}

void RegisterVarnoIntegerParameterClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterParameterClass(MakeParameterClass<TVarnoIntegerParameter>("TVarnoIntegerParameter"));
    });
}

}  // namespace varno
