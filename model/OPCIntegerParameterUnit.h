// The OPC parameter with a signed 64-bit integer value.
#pragma once

#include <cstdint>
#include <vector>

#include "model/OPCNumericParameterUnit.h"

namespace varno {

class TOPCIntegerParameter
    : public TConcreteParameter<TOPCIntegerParameter, TIntegerParameterLevel<TOPCNumericParameter>> {
public:
    using TConcreteParameter::TConcreteParameter;
    static TGUID ParameterIdentifier() { return StringToGUID("{4F47FC0F-4DA6-4D8E-8583-22A0A9BCE38A}"); }

    int64_t GetValue() const override { return FValue; }
    int64_t Value() const { return FValue; }
    void SetValue(int64_t value) override { FValue = value; }
    std::vector<uint16_t> SupportedVarTypes() const override { return {}; }

private:
    int64_t FValue = 0;
};

// Registers the class under its identifier; safe to call more than once.
void RegisterOPCIntegerParameterClasses();

}  // namespace varno
