#include "model/MeasuredParameterUnit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/FormatSettingsUnit.h"
#include "core/StringsUnit.h"
#include "model/ParameterTypeUnit.h"

namespace varno {

namespace {
// "%.*f" of a finite value; a value that is not finite shows as the run-time writes it.
std::string FixedText(double value, int32_t decimals, char separator) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    return FloatToStrF(value, std::clamp(decimals, 0, 18), separator);
}
// Among the active thresholds of class T with that direction and significance, the one reached
// first; of equal limits the first in list order.
template <typename T, typename V>
T* LimitingThreshold(const TParameter& parameter, TThresholdDirection direction,
                     TThresholdSignificance significance, V highest) {
    T* result = nullptr;
    V best = direction == TThresholdDirection::Up ? highest : -highest;
    for (const auto& threshold : parameter.Thresholds) {
        auto* t = dynamic_cast<T*>(threshold.get());
        if (!t || !t->Active || t->Direction != direction || t->Significance != significance) continue;
        if (direction == TThresholdDirection::Up ? t->Value < best : t->Value > best) {
            best = t->Value;
            result = t;
        }
    }
    return result;
}

}  // namespace

std::string TMeasuredNumericParameter::GetFullName() const {
    return NameWithUnits(TMeasuredParameter::GetFullName(), Units);
}

std::string TMeasuredNumericParameter::GetShortName() const {
    return NameWithUnits(TMeasuredParameter::GetShortName(), Units);
}

void TMeasuredNumericParameter::SaveParameter(TCustomIniFile& ini, const std::string& section) const {
    TMeasuredParameter::SaveParameter(ini, section);
    ini.WriteString(section, "Units", Units);
}

void TMeasuredNumericParameter::LoadParameter(const TCustomIniFile& ini, const std::string& section) {
    TMeasuredParameter::LoadParameter(ini, section);
    Units = ini.ReadString(section, "Units", Units);
}

void TMeasuredNumericParameter::Assign(const TParameter& source) {
    TMeasuredParameter::Assign(source);
    if (auto* numeric = dynamic_cast<const TMeasuredNumericParameter*>(&source)) Units = numeric->Units;
}

// --- TMeasuredDoubleParameter ----------------------------------------------------------------

TDoubleThreshold* TMeasuredDoubleParameter::GetLimitingThreshold(TThresholdDirection direction,
                                                                 TThresholdSignificance significance) const {
    return LimitingThreshold<TDoubleThreshold>(*this, direction, significance, std::numeric_limits<double>::max());
}

void TMeasuredDoubleParameter::SetValue(double value) {
    Value = value;
    if (!std::isfinite(value)) SetError(_RSNaNError());
}

std::string TMeasuredDoubleParameter::GetInvariantValueString() const {
    return FixedText(Value, Decimal, '.');
}

std::string TMeasuredDoubleParameter::GetValueString() const {
    return FixedText(Value, Decimal, DecimalSeparator());
}

void TMeasuredDoubleParameter::SaveParameter(TCustomIniFile& ini, const std::string& section) const {
    TMeasuredNumericParameter::SaveParameter(ini, section);
    ini.WriteInteger(section, "Decimal", Decimal);
}

void TMeasuredDoubleParameter::LoadParameter(const TCustomIniFile& ini, const std::string& section) {
    TMeasuredNumericParameter::LoadParameter(ini, section);
    Decimal = ini.ReadInteger(section, "Decimal", Decimal);
}

void TMeasuredDoubleParameter::Assign(const TParameter& source) {
    TMeasuredNumericParameter::Assign(source);
    if (auto* dbl = dynamic_cast<const TMeasuredDoubleParameter*>(&source)) Decimal = dbl->Decimal;
}

// --- TMeasuredIntegerParameter ---------------------------------------------------------------

TIntegerThreshold* TMeasuredIntegerParameter::GetLimitingThreshold(TThresholdDirection direction,
                                                                   TThresholdSignificance significance) const {
    // The scan starts beyond every value: max for Up, min for Down.
    TIntegerThreshold* result = nullptr;
    int64_t best = direction == TThresholdDirection::Up ? std::numeric_limits<int64_t>::max()
                                                        : std::numeric_limits<int64_t>::min();
    for (const auto& threshold : Thresholds) {
        auto* t = dynamic_cast<TIntegerThreshold*>(threshold.get());
        if (!t || !t->Active || t->Direction != direction || t->Significance != significance) continue;
        if (direction == TThresholdDirection::Up ? t->Value < best : t->Value > best) {
            best = t->Value;
            result = t;
        }
    }
    return result;
}

std::string TMeasuredIntegerParameter::GetInvariantValueString() const {
    return Format("%d", Value);
}

std::string TMeasuredIntegerParameter::GetValueString() const {
    return Format("%d", Value);
}

void RegisterMeasuredParameterClasses() {
    RegisterParameterClass(MakeParameterClass<TMeasuredDoubleParameter>("TMeasuredDoubleParameter"));
    RegisterParameterClass(MakeParameterClass<TMeasuredIntegerParameter>("TMeasuredIntegerParameter"));
}

}  // namespace varno
