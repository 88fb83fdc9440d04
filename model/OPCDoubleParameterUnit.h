// The OPC parameter with a floating-point value and decimals.
#pragma once

#include <cstdint>
#include <vector>

#include "model/OPCNumericParameterUnit.h"

namespace varno {

class TOPCDoubleParameter
    : public TConcreteParameter<TOPCDoubleParameter, TDoubleParameterLevel<TOPCNumericParameter>> {
public:
    using TConcreteParameter::TConcreteParameter;
    static TGUID ParameterIdentifier() { return StringToGUID("{A0BE9E12-1F71-47E0-A34F-2C6BD6538037}"); }

    double GetValue() const override { return FValue; }
    double Value() const { return FValue; }
    // A value that is not finite is kept and puts the parameter in error.
    void SetValue(double value) override { StoreCheckedDouble(*this, FValue, value); }
    std::vector<uint16_t> SupportedVarTypes() const override { return {}; }

private:
    double FValue = 0;
};

// Registers the class under its identifier; safe to call more than once.
void RegisterOPCDoubleParameterClasses();

}  // namespace varno
