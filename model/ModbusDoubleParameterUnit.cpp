#include "model/ModbusDoubleParameterUnit.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/FormatSettingsUnit.h"
#include "core/StringsUnit.h"
#include "model/ParameterTypeUnit.h"

namespace varno {

double EvaluateDoublePolynomial(std::span<const double> coefficients, double x) {
    // An empty polynomial is no transformation at all.
    if (coefficients.empty()) return x;
    double result = coefficients[0];
    for (size_t i = 1; i < coefficients.size(); ++i) result += coefficients[i] * std::pow(x, static_cast<double>(i));
    return result;
}

namespace {
// "%.*f" of a finite value; a value that is not finite shows as the run-time writes it.
std::string FixedText(double value, int32_t decimals, char separator) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    return FloatToStrF(value, std::clamp(decimals, 0, 18), separator);
}

}  // namespace

TDoubleThreshold* TModbusDoubleParameter::GetLimitingThreshold(TThresholdDirection direction,
                                                               TThresholdSignificance significance) const {
    return FindLimitingThreshold<TDoubleThreshold>(*this, direction, significance);
}

double TModbusDoubleParameter::GetValue() const { return EvaluateDoublePolynomial(PolynomialCoefficients, FValue); }

void TModbusDoubleParameter::SetValue(double value) {
    FValue = value;
    if (!std::isfinite(value)) SetError(_RSNaNError());
}

TModbusDecodeResult TModbusDoubleParameter::DecodeRegisters(std::span<const uint8_t> data) {
    if (Size < 0 || data.size() != static_cast<size_t>(Size)) return TModbusDecodeResult::WrongLength;
    const auto value = DecodeModbusDouble(ApplyByteOrder(data));
    if (!value) return TModbusDecodeResult::InvalidSize;
    SetValue(*value);
    return TModbusDecodeResult::Decoded;
}

std::string TModbusDoubleParameter::GetInvariantValueString() const { return FixedText(GetValue(), Decimal, '.'); }

std::string TModbusDoubleParameter::GetValueString() const {
    return FixedText(GetValue(), Decimal, DecimalSeparator());
}

void TModbusDoubleParameter::SaveParameter(TCustomIniFile& ini, const std::string& section) const {
    TModbusNumericParameter::SaveParameter(ini, section);
    ini.WriteInteger(section, "Decimal", Decimal);
    SavePolynomialCoefficients(ini, section, PolynomialCoefficients);
}

void TModbusDoubleParameter::LoadParameter(const TCustomIniFile& ini, const std::string& section) {
    TModbusNumericParameter::LoadParameter(ini, section);
    Decimal = ini.ReadInteger(section, "Decimal", Decimal);
    LoadPolynomialCoefficients(ini, section, PolynomialCoefficients);
}

void TModbusDoubleParameter::Assign(const TParameter& source) {
    TModbusNumericParameter::Assign(source);
    if (auto* dbl = dynamic_cast<const TModbusDoubleParameter*>(&source)) {
        Decimal = dbl->Decimal;
        PolynomialCoefficients = dbl->PolynomialCoefficients;
    }
}

void RegisterModbusDoubleParameterClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterModbusParameterStrings();
        RegisterParameterClass(MakeParameterClass<TModbusDoubleParameter>("TModbusDoubleParameter"));
    });
}

}  // namespace varno
