// A Modbus parameter with an integer value: 1-, 2-, 4- or 8-byte values, signed or not, a right
// shift and a mask on the raw value, and an output polynomial with integer coefficients.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "model/ModbusParameterUnit.h"

namespace varno {

// c0 + c1*x + c2*x^2 + ... computed exactly in 64-bit integers, so a raw value keeps every
// digit; a term or sum beyond the 64-bit range stops at its limit. No coefficients leave x.
int64_t EvaluateIntegerPolynomial(std::span<const int64_t> coefficients, int64_t x);

class TModbusIntegerParameter : public TModbusNumericParameter,
                                public IIntegerParameter,
                                public IIntegerPolynomialTransformation {
public:
    using TModbusNumericParameter::TModbusNumericParameter;
    static TGUID ParameterIdentifier() { return StringToGUID("{1FC8B457-AEC4-4916-92AE-ECBCB98A4B22}"); }
    TGUID GetParameterIdentifier() const override { return ParameterIdentifier(); }
    std::unique_ptr<TParameter> NewInstance(TChannel* owner) const override {
        return std::make_unique<TModbusIntegerParameter>(owner);
    }

    // Zero-extends (true) or sign-extends (false) values shorter than 8 bytes.
    bool Unsigned = false;
    uint8_t RightShift = 0;
    uint64_t Mask = ~uint64_t{0};
    std::vector<int64_t> PolynomialCoefficients{0, 1};

    std::string GetUnits() const override { return Units; }
    void SetUnits(const std::string& units) override { Units = units; }
    TIntegerThreshold* GetLimitingThreshold(TThresholdDirection direction,
                                            TThresholdSignificance significance) const override;
    // The polynomial of the raw value.
    int64_t GetValue() const override;
    int64_t Value() const { return GetValue(); }
    // Stores the raw value (already shifted and masked).
    void SetValue(int64_t value) override { FValue = value; }
    int64_t RawValue() const { return FValue; }
    std::vector<int64_t> GetPolynomialCoefficients() const override { return PolynomialCoefficients; }
    void SetPolynomialCoefficients(const std::vector<int64_t>& coefficients) override {
        PolynomialCoefficients = coefficients;
    }

    // Sizes 1, 2, 4 and 8; the value is shifted and masked before it is stored.
    TModbusDecodeResult DecodeRegisters(std::span<const uint8_t> data) override;

    std::string GetInvariantValueString() const override;
    std::string GetValueString() const override;
    std::unique_ptr<TThreshold> CreateThreshold() override { return TIntegerThreshold::Create(this); }
    void SaveParameter(TCustomIniFile& ini, const std::string& section) const override;
    void LoadParameter(const TCustomIniFile& ini, const std::string& section) override;
    void Assign(const TParameter& source) override;

private:
    int64_t FValue = 0;
};

// Registers the class under its identifier and the English texts; safe to call more than once.
void RegisterModbusIntegerParameterClasses();

}  // namespace varno
