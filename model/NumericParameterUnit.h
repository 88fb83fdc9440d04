// The levels every parameter family shares, each written once over the family's own base: the
// numeric level (units, names followed by them), the double and integer value levels (decimals,
// value texts, thresholds) and the raw levels of instruments that deliver a raw value (the output
// polynomial; for integers also sign, right shift and mask). A level saves its keys after its
// base's, so each family's files keep one order of keys; plain functions decode raw bytes.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "core/FormatSettingsUnit.h"
#include "core/IniFilesUnit.h"
#include "model/ModelInterfacesUnit.h"
#include "model/ParameterUnit.h"
#include "model/ThresholdUnit.h"

namespace varno {

// --- Values ----------------------------------------------------------------------------------

// "%.*f" of a finite value (decimals held to 0..18); a value that is not finite shows as the
// run-time writes it.
std::string FixedValueText(double value, int32_t decimals, char separator);

// "%d" of an integer value.
std::string IntegerValueText(int64_t value);

// c0 + c1*x + c2*x^2 + ... with every power in double precision; a single coefficient gives c0
// whatever x is, and no coefficients leave x as it is.
double EvaluateDoublePolynomial(std::span<const double> coefficients, double x);

// c0 + c1*x + c2*x^2 + ... computed exactly in 64-bit integers, so raw values wider than 24 bits
// keep every digit (no single-precision power); a term or sum beyond the 64-bit range stops at
// its limit. A single coefficient gives c0; no coefficients leave x as it is.
int64_t EvaluateIntegerPolynomial(std::span<const int64_t> coefficients, int64_t x);

// The little-endian IEEE 754 value of 4 (single, widened) or 8 bytes; none for other lengths.
std::optional<double> DecodeLittleEndianDouble(std::span<const uint8_t> bytes);

// The little-endian integer of 1, 2, 4 or 8 bytes, zero-extended when isUnsigned and
// sign-extended otherwise; none for other lengths.
std::optional<int64_t> DecodeLittleEndianInteger(std::span<const uint8_t> bytes, bool isUnsigned);

// The raw value shifted right logically, as an unsigned 64-bit number, by rightShift modulo 64,
// then masked.
int64_t ShiftAndMaskInteger(int64_t raw, uint8_t rightShift, uint64_t mask);

// --- Limiting thresholds ---------------------------------------------------------------------

// How the search for the limiting threshold starts.
enum class TLimitScan {
    AnyLimit,    // from the first candidate: any limit may be found
    WithinRange  // from the end of the value range: a limit at that end (or not a number) never limits
};

// Among the parameter's active thresholds of class T with that direction and significance, the
// one reached first (lowest going up, highest going down); of equal limits the first in order.
template <typename T>
T* FindLimitingThreshold(const TParameter& parameter, TThresholdDirection direction,
                         TThresholdSignificance significance, TLimitScan scan = TLimitScan::AnyLimit) {
    using TValue = decltype(T::Value);
    const bool up = direction == TThresholdDirection::Up;
    T* result = nullptr;
    for (const auto& threshold : parameter.Thresholds) {
        auto* t = dynamic_cast<T*>(threshold.get());
        if (!t || !t->Active || t->Direction != direction || t->Significance != significance) continue;
        const TValue bound = result                          ? result->Value
                             : up                            ? std::numeric_limits<TValue>::max()
                                                             : std::numeric_limits<TValue>::lowest();
        if ((!result && scan == TLimitScan::AnyLimit) || (up ? t->Value < bound : t->Value > bound)) result = t;
    }
    return result;
}

// --- Levels ----------------------------------------------------------------------------------

// A level's settings over Base: saved after Base's keys, loaded after them (or before them where
// Base's load ends by preparing, see TParameter::CLevelsLoadFirst), and copied by Assign from a
// source of the same level over the same base. Settings is a plain part with SaveLevel and
// LoadLevel; the value a parameter holds is no setting and is never copied.
template <typename Base, typename Settings>
class TParameterWithSettings : public Base, public Settings {
public:
    using Base::Base;

    void SaveParameter(TCustomIniFile& ini, const std::string& section) const override {
        Base::SaveParameter(ini, section);
        Settings::SaveLevel(ini, section);
    }
    void LoadParameter(const TCustomIniFile& ini, const std::string& section) override {
        if constexpr (Base::CLevelsLoadFirst) Settings::LoadLevel(ini, section);
        Base::LoadParameter(ini, section);
        if constexpr (!Base::CLevelsLoadFirst) Settings::LoadLevel(ini, section);
    }
    void Assign(const TParameter& source) override {
        Base::Assign(source);
        if (auto* from = dynamic_cast<const TParameterWithSettings*>(&source))
            static_cast<Settings&>(*this) = static_cast<const Settings&>(*from);
    }
};

struct TNumericSettings {
    std::string Units;
    void SaveLevel(TCustomIniFile& ini, const std::string& section) const;
    void LoadLevel(const TCustomIniFile& ini, const std::string& section);
};

struct TDoubleSettings {
    int32_t Decimal = 0;
    void SaveLevel(TCustomIniFile& ini, const std::string& section) const;
    void LoadLevel(const TCustomIniFile& ini, const std::string& section);
};

struct TDoubleRawSettings {
    std::vector<double> PolynomialCoefficients{0, 1};
    void SaveLevel(TCustomIniFile& ini, const std::string& section) const;
    void LoadLevel(const TCustomIniFile& ini, const std::string& section);
};

struct TIntegerRawSettings {
    // Zero-extends (true) or sign-extends (false) raw values shorter than 8 bytes.
    bool Unsigned = false;
    uint8_t RightShift = 0;
    uint64_t Mask = ~uint64_t{0};
    std::vector<int64_t> PolynomialCoefficients{0, 1};
    void SaveLevel(TCustomIniFile& ini, const std::string& section) const;
    void LoadLevel(const TCustomIniFile& ini, const std::string& section);
};

// Stores a double value; one that is not finite is kept and puts the parameter in error.
void StoreCheckedDouble(TParameter& parameter, double& slot, double value);

// Units, and the inherited names followed by them.
template <typename Base>
class TNumericParameterLevel : public TParameterWithSettings<Base, TNumericSettings>,
                               public virtual INumericParameter {
public:
    using TParameterWithSettings<Base, TNumericSettings>::TParameterWithSettings;

    std::string GetUnits() const override { return this->Units; }
    void SetUnits(const std::string& units) override { this->Units = units; }
    std::string GetFullName() const override { return NameWithUnits(Base::GetFullName(), this->Units); }
    std::string GetShortName() const override { return NameWithUnits(Base::GetShortName(), this->Units); }
};

// A floating-point value shown with Decimal decimals; the class stores the value.
template <typename Base, TLimitScan Scan = TLimitScan::AnyLimit>
class TDoubleParameterLevel : public TParameterWithSettings<Base, TDoubleSettings>, public IDoubleParameter {
public:
    using TParameterWithSettings<Base, TDoubleSettings>::TParameterWithSettings;

    TDoubleThreshold* GetLimitingThreshold(TThresholdDirection direction,
                                           TThresholdSignificance significance) const override {
        return FindLimitingThreshold<TDoubleThreshold>(*this, direction, significance, Scan);
    }
    int32_t GetDecimal() const override { return this->Decimal; }
    void SetDecimal(int32_t decimal) override { this->Decimal = decimal; }
    std::string GetInvariantValueString() const override { return FixedValueText(this->GetValue(), this->Decimal, '.'); }
    std::string GetValueString() const override {
        return FixedValueText(this->GetValue(), this->Decimal, DecimalSeparator());
    }
    std::unique_ptr<TThreshold> CreateThreshold() override { return TDoubleThreshold::Create(this); }
};

// A 64-bit integer value shown in decimal; the class stores the value.
template <typename Base, TLimitScan Scan = TLimitScan::AnyLimit>
class TIntegerParameterLevel : public Base, public IIntegerParameter {
public:
    using Base::Base;

    TIntegerThreshold* GetLimitingThreshold(TThresholdDirection direction,
                                            TThresholdSignificance significance) const override {
        return FindLimitingThreshold<TIntegerThreshold>(*this, direction, significance, Scan);
    }
    std::string GetInvariantValueString() const override { return IntegerValueText(this->GetValue()); }
    std::string GetValueString() const override { return IntegerValueText(this->GetValue()); }
    std::unique_ptr<TThreshold> CreateThreshold() override { return TIntegerThreshold::Create(this); }
};

// The raw value an instrument delivered and the output polynomial over it; for integers the raw
// value is already shifted and masked by whoever decodes it. A raw double that is not finite
// puts the parameter in error and stays stored.
template <typename Base, typename V, typename Settings, typename IPolynomial>
class TRawValueLevel : public TParameterWithSettings<Base, Settings>, public IPolynomial {
public:
    using TParameterWithSettings<Base, Settings>::TParameterWithSettings;

    // The polynomial of the raw value.
    V GetValue() const override { return ApplyPolynomialCoefficients(FValue); }
    V Value() const { return GetValue(); }
    void SetValue(V value) override {
        if constexpr (std::is_floating_point_v<V>)
            StoreCheckedDouble(*this, FValue, value);
        else
            FValue = value;
    }
    V RawValue() const { return FValue; }
    V ApplyPolynomialCoefficients(V x) const {
        if constexpr (std::is_floating_point_v<V>)
            return EvaluateDoublePolynomial(this->PolynomialCoefficients, x);
        else
            return EvaluateIntegerPolynomial(this->PolynomialCoefficients, x);
    }
    std::vector<V> GetPolynomialCoefficients() const override { return this->PolynomialCoefficients; }
    void SetPolynomialCoefficients(const std::vector<V>& coefficients) override {
        this->PolynomialCoefficients = coefficients;
    }

private:
    V FValue = 0;
};

template <typename Base>
using TDoubleRawLevel = TRawValueLevel<Base, double, TDoubleRawSettings, IDoublePolynomialTransformation>;
template <typename Base>
using TIntegerRawLevel = TRawValueLevel<Base, int64_t, TIntegerRawSettings, IIntegerPolynomialTransformation>;

}  // namespace varno
