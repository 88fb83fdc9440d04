// An instrument-memory parameter with a floating-point value: decimals in its texts, an output
// polynomial over the raw value, and the column literal of downloaded archive rows.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "model/ParameterTypeUnit.h"
#include "model/VarnoParameterUnit.h"

namespace varno {

class TVarnoDoubleParameter
    : public TConcreteParameter<TVarnoDoubleParameter,
                                TDoubleRawLevel<TDoubleParameterLevel<TVarnoNumericParameter>>> {
public:
    using TConcreteParameter::TConcreteParameter;
    static TGUID ParameterIdentifier() { return StringToGUID("{10B0B361-95B9-43E6-AF47-1DB95B6EFEEE}"); }
    // A new parameter appended to Channel, with the kind's name, symbol, units and decimals.
    static TVarnoDoubleParameter* CreateParameter(TChannel* channel, TDoubleParameterType kind);

    // (measure column, literal) of a downloaded raw value: "%.*f" with Decimal and "." or NULL
    // for a value that is not finite; the polynomial is not applied.
    std::pair<std::string, std::string> MeasureFieldData(double x) const;
};

// Registers the class under its identifier; safe to call more than once.
void RegisterVarnoDoubleParameterClasses();

}  // namespace varno
