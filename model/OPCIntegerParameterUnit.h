// The OPC parameter with a signed 64-bit integer value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/OPCNumericParameterUnit.h"

namespace varno {

class TOPCIntegerParameter : public TOPCNumericParameter, public IIntegerParameter {
public:
    using TOPCNumericParameter::TOPCNumericParameter;
    static TGUID ParameterIdentifier() { return StringToGUID("{4F47FC0F-4DA6-4D8E-8583-22A0A9BCE38A}"); }
    TGUID GetParameterIdentifier() const override { return ParameterIdentifier(); }
    std::unique_ptr<TParameter> NewInstance(TChannel* owner) const override {
        return std::make_unique<TOPCIntegerParameter>(owner);
    }

    std::string GetUnits() const override { return Units; }
    void SetUnits(const std::string& units) override { Units = units; }
    TIntegerThreshold* GetLimitingThreshold(TThresholdDirection direction,
                                            TThresholdSignificance significance) const override;
    int64_t GetValue() const override { return FValue; }
    int64_t Value() const { return FValue; }
    void SetValue(int64_t value) override { FValue = value; }

    std::string GetInvariantValueString() const override;
    std::string GetValueString() const override;
    std::unique_ptr<TThreshold> CreateThreshold() override { return TIntegerThreshold::Create(this); }
    std::vector<uint16_t> SupportedVarTypes() const override { return {}; }

private:
    int64_t FValue = 0;
};

// Registers the class under its identifier; safe to call more than once.
void RegisterOPCIntegerParameterClasses();

}  // namespace varno
