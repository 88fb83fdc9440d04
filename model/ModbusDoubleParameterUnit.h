// A Modbus parameter with a floating-point value: 4- or 8-byte IEEE values, decimals in its texts
// and an output polynomial over the raw value.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "model/ModbusParameterUnit.h"

namespace varno {

// c0 + c1*x + c2*x^2 + ... with every power in double precision; no coefficients leave x as it is.
double EvaluateDoublePolynomial(std::span<const double> coefficients, double x);

class TModbusDoubleParameter : public TModbusNumericParameter,
                               public IDoubleParameter,
                               public IDoublePolynomialTransformation {
public:
    using TModbusNumericParameter::TModbusNumericParameter;
    static TGUID ParameterIdentifier() { return StringToGUID("{F4E244CF-8352-45FB-BDA0-21EC5943EFBF}"); }
    TGUID GetParameterIdentifier() const override { return ParameterIdentifier(); }
    std::unique_ptr<TParameter> NewInstance(TChannel* owner) const override {
        return std::make_unique<TModbusDoubleParameter>(owner);
    }

    int32_t Decimal = 0;
    std::vector<double> PolynomialCoefficients{0, 1};

    std::string GetUnits() const override { return Units; }
    void SetUnits(const std::string& units) override { Units = units; }
    TDoubleThreshold* GetLimitingThreshold(TThresholdDirection direction,
                                           TThresholdSignificance significance) const override;
    int32_t GetDecimal() const override { return Decimal; }
    void SetDecimal(int32_t decimal) override { Decimal = decimal; }
    // The polynomial of the raw value.
    double GetValue() const override;
    double Value() const { return GetValue(); }
    // Stores the raw value; one that is not finite puts the parameter in error and stays stored.
    void SetValue(double value) override;
    double RawValue() const { return FValue; }
    std::vector<double> GetPolynomialCoefficients() const override { return PolynomialCoefficients; }
    void SetPolynomialCoefficients(const std::vector<double>& coefficients) override {
        PolynomialCoefficients = coefficients;
    }

    // Sizes 4 and 8 only.
    TModbusDecodeResult DecodeRegisters(std::span<const uint8_t> data) override;

    std::string GetInvariantValueString() const override;
    std::string GetValueString() const override;
    std::unique_ptr<TThreshold> CreateThreshold() override { return TDoubleThreshold::Create(this); }
    void SaveParameter(TCustomIniFile& ini, const std::string& section) const override;
    void LoadParameter(const TCustomIniFile& ini, const std::string& section) override;
    void Assign(const TParameter& source) override;

private:
    double FValue = 0;
};

// Registers the class under its identifier and the English texts; safe to call more than once.
void RegisterModbusDoubleParameterClasses();

}  // namespace varno
