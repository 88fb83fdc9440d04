// An instrument-memory parameter with a floating-point value: decimals in its texts, an output
// polynomial over the raw value, and the column literal of downloaded archive rows.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "model/ParameterTypeUnit.h"
#include "model/VarnoParameterUnit.h"

namespace varno {

// c0 + c1*x + c2*x^2 + ... with every power in double precision; a single coefficient gives c0
// whatever x is, and no coefficients leave x as it is.
double EvaluateVarnoDoublePolynomial(std::span<const double> coefficients, double x);

class TVarnoDoubleParameter : public TVarnoNumericParameter,
                              public IDoubleParameter,
                              public IDoublePolynomialTransformation {
public:
    using TVarnoNumericParameter::TVarnoNumericParameter;
    static TGUID ParameterIdentifier() { return StringToGUID("{10B0B361-95B9-43E6-AF47-1DB95B6EFEEE}"); }
    TGUID GetParameterIdentifier() const override { return ParameterIdentifier(); }
    std::unique_ptr<TParameter> NewInstance(TChannel* owner) const override {
        return std::make_unique<TVarnoDoubleParameter>(owner);
    }
    // A new parameter appended to Channel, with the kind's name, symbol, units and decimals.
    static TVarnoDoubleParameter* CreateParameter(TChannel* channel, TDoubleParameterType kind);

    int32_t Decimal = 0;
    std::vector<double> PolynomialCoefficients{0, 1};

    std::string GetUnits() const override { return Units; }
    void SetUnits(const std::string& units) override { Units = units; }
    TDoubleThreshold* GetLimitingThreshold(TThresholdDirection direction,
                                           TThresholdSignificance significance) const override;
    int32_t GetDecimal() const override { return Decimal; }
    void SetDecimal(int32_t decimal) override { Decimal = decimal; }
    // The polynomial of the raw value.
    double GetValue() const override { return ApplyPolynomialCoefficients(FValue); }
    double Value() const { return GetValue(); }
    // Stores the raw value; one that is not finite puts the parameter in error and stays stored.
    void SetValue(double value) override;
    double RawValue() const { return FValue; }
    double ApplyPolynomialCoefficients(double x) const;
    std::vector<double> GetPolynomialCoefficients() const override { return PolynomialCoefficients; }
    void SetPolynomialCoefficients(const std::vector<double>& coefficients) override {
        PolynomialCoefficients = coefficients;
    }
    // (measure column, literal) of a downloaded raw value: "%.*f" with Decimal and "." or NULL
    // for a value that is not finite; the polynomial is not applied.
    std::pair<std::string, std::string> MeasureFieldData(double x) const;

    std::string GetInvariantValueString() const override;
    std::string GetValueString() const override;
    std::unique_ptr<TThreshold> CreateThreshold() override { return TDoubleThreshold::Create(this); }
    void SaveParameter(TCustomIniFile& ini, const std::string& section) const override;
    void LoadParameter(const TCustomIniFile& ini, const std::string& section) override;
    void Assign(const TParameter& source) override;

private:
    double FValue = 0;
};

// Registers the class under its identifier; safe to call more than once.
void RegisterVarnoDoubleParameterClasses();

}  // namespace varno
