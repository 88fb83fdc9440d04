// An instrument-memory parameter with a 64-bit integer value: sign, right shift and mask of the
// raw memory value, an output polynomial with integer coefficients, and the column literal of
// downloaded archive rows.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "model/ParameterTypeUnit.h"
#include "model/VarnoParameterUnit.h"

namespace varno {

// c0 + c1*x + c2*x^2 + ... computed exactly in 64-bit integers, so raw values wider than 24
// bits keep every digit (no single-precision power); a term or sum beyond the 64-bit range stops
// at its limit. A single coefficient gives c0; no coefficients leave x as it is.
int64_t EvaluateVarnoIntegerPolynomial(std::span<const int64_t> coefficients, int64_t x);

class TVarnoIntegerParameter : public TVarnoNumericParameter,
                               public IIntegerParameter,
                               public IIntegerPolynomialTransformation {
public:
    using TVarnoNumericParameter::TVarnoNumericParameter;
    static TGUID ParameterIdentifier() { return StringToGUID("{14405ADA-450F-4604-B44C-BBA0547AA7FA}"); }
    TGUID GetParameterIdentifier() const override { return ParameterIdentifier(); }
    std::unique_ptr<TParameter> NewInstance(TChannel* owner) const override {
        return std::make_unique<TVarnoIntegerParameter>(owner);
    }
    // A new parameter appended to Channel, with the kind's name, symbol and units.
    static TVarnoIntegerParameter* CreateParameter(TChannel* channel, TIntegerParameterType kind);

    // Zero-extends (true) or sign-extends (false) memory values shorter than 8 bytes.
    bool Unsigned = false;
    uint8_t RightShift = 0;
    uint64_t Mask = ~uint64_t{0};
    std::vector<int64_t> PolynomialCoefficients{0, 1};

    std::string GetUnits() const override { return Units; }
    void SetUnits(const std::string& units) override { Units = units; }
    TIntegerThreshold* GetLimitingThreshold(TThresholdDirection direction,
                                            TThresholdSignificance significance) const override;
    // The polynomial of the raw value.
    int64_t GetValue() const override { return ApplyPolynomialCoefficients(FValue); }
    int64_t Value() const { return GetValue(); }
    // Stores the raw value as it is.
    void SetValue(int64_t value) override { FValue = value; }
    int64_t RawValue() const { return FValue; }
    int64_t ApplyPolynomialCoefficients(int64_t x) const;
    std::vector<int64_t> GetPolynomialCoefficients() const override { return PolynomialCoefficients; }
    void SetPolynomialCoefficients(const std::vector<int64_t>& coefficients) override {
        PolynomialCoefficients = coefficients;
    }
    // (measure column, "%d" of x) of a downloaded raw value; the polynomial is not applied.
    std::pair<std::string, std::string> MeasureFieldData(int64_t x) const;

    std::string GetInvariantValueString() const override;
    std::string GetValueString() const override;
    std::unique_ptr<TThreshold> CreateThreshold() override { return TIntegerThreshold::Create(this); }
    void SaveParameter(TCustomIniFile& ini, const std::string& section) const override;
    void LoadParameter(const TCustomIniFile& ini, const std::string& section) override;
    void Assign(const TParameter& source) override;

private:
    int64_t FValue = 0;
};

// Registers the class under its identifier; safe to call more than once.
void RegisterVarnoIntegerParameterClasses();

}  // namespace varno
