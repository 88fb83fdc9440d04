// The numeric OPC parameter: an OPC item with units, base of the double and integer classes.
#pragma once

#include <string>

#include "model/OPCParameterUnit.h"

namespace varno {

class TOPCNumericParameter : public TOPCParameter, public virtual INumericParameter {
public:
    using TOPCParameter::TOPCParameter;

    std::string Units;

    std::string GetUnits() const override { return Units; }
    void SetUnits(const std::string& units) override { Units = units; }
    // The inherited name followed by the units.
    std::string GetFullName() const override;
    std::string GetShortName() const override;
    void SaveParameter(TCustomIniFile& ini, const std::string& section) const override;
    void LoadParameter(const TCustomIniFile& ini, const std::string& section) override;
    void Assign(const TParameter& source) override;
};

}  // namespace varno
