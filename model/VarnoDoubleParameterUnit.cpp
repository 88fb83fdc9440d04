#include "model/VarnoDoubleParameterUnit.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "model/DeviceStoreUnit.h"
#include "core/FormatSettingsUnit.h"
#include "core/StringsUnit.h"
#include "model/ChannelUnit.h"

namespace varno {

double EvaluateVarnoDoublePolynomial(std::span<const double> coefficients, double x) {
    // Only reachable through SetPolynomialCoefficients; no polynomial means no transformation.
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

TVarnoDoubleParameter* TVarnoDoubleParameter::CreateParameter(TChannel* channel, TDoubleParameterType kind) {
    auto parameter = std::make_unique<TVarnoDoubleParameter>(channel);
    ApplyDoubleParameterType(parameter.get(), kind);
    auto* raw = parameter.get();
    channel->Parameters.push_back(std::move(parameter));
    return raw;
}

TDoubleThreshold* TVarnoDoubleParameter::GetLimitingThreshold(TThresholdDirection direction,
                                                              TThresholdSignificance significance) const {
    return FindVarnoLimitingThreshold<TDoubleThreshold>(*this, direction, significance);
}

void TVarnoDoubleParameter::SetValue(double value) {
    FValue = value;
    if (!std::isfinite(value)) SetError(_RSNaNError());
}

double TVarnoDoubleParameter::ApplyPolynomialCoefficients(double x) const {
    return EvaluateVarnoDoublePolynomial(PolynomialCoefficients, x);
}

std::pair<std::string, std::string> TVarnoDoubleParameter::MeasureFieldData(double x) const {
    return {MeasureFieldName(), SQLDoubleLiteral(x, std::clamp(Decimal, 0, 18))};
}

std::string TVarnoDoubleParameter::GetInvariantValueString() const { return FixedText(GetValue(), Decimal, '.'); }

std::string TVarnoDoubleParameter::GetValueString() const {
    return FixedText(GetValue(), Decimal, DecimalSeparator());
}

void TVarnoDoubleParameter::SaveParameter(TCustomIniFile& ini, const std::string& section) const {
    TVarnoNumericParameter::SaveParameter(ini, section);
    ini.WriteInteger(section, "Decimal", Decimal);
    SavePolynomialCoefficients(ini, section, PolynomialCoefficients);
}

void TVarnoDoubleParameter::LoadParameter(const TCustomIniFile& ini, const std::string& section) {
    TVarnoNumericParameter::LoadParameter(ini, section);
    Decimal = ini.ReadInteger(section, "Decimal", Decimal);
    LoadPolynomialCoefficients(ini, section, PolynomialCoefficients);
}

void TVarnoDoubleParameter::Assign(const TParameter& source) {
    TVarnoNumericParameter::Assign(source);
    if (auto* dbl = dynamic_cast<const TVarnoDoubleParameter*>(&source)) {
        Decimal = dbl->Decimal;
        PolynomialCoefficients = dbl->PolynomialCoefficients;
    }
}

void RegisterVarnoDoubleParameterClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterParameterClass(MakeParameterClass<TVarnoDoubleParameter>("TVarnoDoubleParameter"));
    });
}

}  // namespace varno
