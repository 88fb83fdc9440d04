// Parameters whose value a device reads from its instrument or source: the abstract base, the
// numeric one with units, and the double and integer classes that need no read settings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/ModelInterfacesUnit.h"
#include "model/NumericParameterUnit.h"
#include "model/ParameterUnit.h"

namespace varno {

// Fixed and not deletable is the default for measured parameters, since the device's model
// dictates them; TModbusParameter overrides both answers according to its owner device.
class TMeasuredParameter : public TParameter {
public:
    using TParameter::TParameter;
    // Lets code that holds a parameter of another static type reach this level without a cast.
    TMeasuredParameter* AsMeasured() override { return this; }
    bool GetFixed() const override { return true; }
    bool GetDeletable() const override { return false; }
};

using TMeasuredNumericParameter = TNumericParameterLevel<TMeasuredParameter>;

class TMeasuredDoubleParameter
    : public TConcreteParameter<TMeasuredDoubleParameter,
                                TDoubleParameterLevel<TMeasuredNumericParameter, TLimitScan::WithinRange>> {
public:
    using TConcreteParameter::TConcreteParameter;
    static TGUID ParameterIdentifier() { return StringToGUID("{B2461D2E-9C0B-4DF7-A53D-26F2CE6D1A42}"); }

    // Writing this field directly bypasses the check made in SetValue.
    double Value = 0;

    double GetValue() const override { return Value; }
    // The value passes through a check because a double may be infinite or not a number, which
    // must put the parameter in error.
    void SetValue(double value) override { StoreCheckedDouble(*this, Value, value); }
};

class TMeasuredIntegerParameter
    : public TConcreteParameter<TMeasuredIntegerParameter,
                                TIntegerParameterLevel<TMeasuredNumericParameter, TLimitScan::WithinRange>> {
public:
    using TConcreteParameter::TConcreteParameter;
    static TGUID ParameterIdentifier() { return StringToGUID("{F4A54320-9AF9-46A4-9F67-F0A73C777F0D}"); }

    int64_t Value = 0;

    int64_t GetValue() const override { return Value; }
    // Every int64_t is a valid value, so it is stored without a check.
    void SetValue(int64_t value) override { Value = value; }
};

void RegisterMeasuredParameterClasses();

}  // namespace varno
