// The OPC parameter with a floating-point value and decimals.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/OPCNumericParameterUnit.h"

namespace varno {

class TOPCDoubleParameter : public TOPCNumericParameter, public IDoubleParameter {
public:
    using TOPCNumericParameter::TOPCNumericParameter;
    static TGUID ParameterIdentifier() { return StringToGUID("{A0BE9E12-1F71-47E0-A34F-2C6BD6538037}"); }
    TGUID GetParameterIdentifier() const override { return ParameterIdentifier(); }
    std::unique_ptr<TParameter> NewInstance(TChannel* owner) const override {
        return std::make_unique<TOPCDoubleParameter>(owner);
    }

    int32_t Decimal = 0;

    std::string GetUnits() const override { return Units; }
    void SetUnits(const std::string& units) override { Units = units; }
    TDoubleThreshold* GetLimitingThreshold(TThresholdDirection direction,
                                           TThresholdSignificance significance) const override;
    int32_t GetDecimal() const override { return Decimal; }
    void SetDecimal(int32_t decimal) override { Decimal = decimal; }
    double GetValue() const override { return FValue; }
    double Value() const { return FValue; }
    // A value that is not finite is kept and puts the parameter in error.
    void SetValue(double value) override;

    std::string GetInvariantValueString() const override;
    std::string GetValueString() const override;
    std::unique_ptr<TThreshold> CreateThreshold() override { return TDoubleThreshold::Create(this); }
    void SaveParameter(TCustomIniFile& ini, const std::string& section) const override;
    void LoadParameter(const TCustomIniFile& ini, const std::string& section) override;
    void Assign(const TParameter& source) override;
    std::vector<uint16_t> SupportedVarTypes() const override { return {}; }

private:
    double FValue = 0;
};

// Registers the class under its identifier; safe to call more than once.
void RegisterOPCDoubleParameterClasses();

}  // namespace varno
