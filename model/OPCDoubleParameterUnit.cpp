#include "model/OPCDoubleParameterUnit.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/FormatSettingsUnit.h"
#include "core/StringsUnit.h"
#include "model/ModbusParameterUnit.h"
#include "model/ParameterTypeUnit.h"

namespace varno {

namespace {
std::string FixedText(double value, int32_t decimals, char separator) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    return FloatToStrF(value, std::clamp(decimals, 0, 18), separator);
}
}  // namespace

TDoubleThreshold* TOPCDoubleParameter::GetLimitingThreshold(TThresholdDirection direction,
                                                            TThresholdSignificance significance) const {
    return FindLimitingThreshold<TDoubleThreshold>(*this, direction, significance);
}

void TOPCDoubleParameter::SetValue(double value) {
    FValue = value;
    if (!std::isfinite(value)) SetError(_RSNaNError());
}

std::string TOPCDoubleParameter::GetInvariantValueString() const { return FixedText(FValue, Decimal, '.'); }

std::string TOPCDoubleParameter::GetValueString() const { return FixedText(FValue, Decimal, DecimalSeparator()); }

void TOPCDoubleParameter::SaveParameter(TCustomIniFile& ini, const std::string& section) const {
    TOPCNumericParameter::SaveParameter(ini, section);
    ini.WriteInteger(section, "Decimal", Decimal);
}

void TOPCDoubleParameter::LoadParameter(const TCustomIniFile& ini, const std::string& section) {
    TOPCNumericParameter::LoadParameter(ini, section);
    Decimal = ini.ReadInteger(section, "Decimal", Decimal);
}

void TOPCDoubleParameter::Assign(const TParameter& source) {
    TOPCNumericParameter::Assign(source);
    // A copy shows its value as the original does, as the other double classes copy theirs.
    if (auto* dbl = dynamic_cast<const TOPCDoubleParameter*>(&source)) Decimal = dbl->Decimal;
}

void RegisterOPCDoubleParameterClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterParameterTypeStrings();
        RegisterParameterClass(MakeParameterClass<TOPCDoubleParameter>("TOPCDoubleParameter"));
    });
}

}  // namespace varno
