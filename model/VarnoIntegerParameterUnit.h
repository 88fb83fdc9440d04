// An instrument-memory parameter with a 64-bit integer value: sign, right shift and mask of the
// raw memory value, an output polynomial with integer coefficients, and the column literal of
// downloaded archive rows.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "model/ParameterTypeUnit.h"
#include "model/VarnoParameterUnit.h"

namespace varno {

// The raw memory value is shifted and masked by whoever reads it (sign, right shift and mask are
// the raw level's settings).
class TVarnoIntegerParameter
    : public TConcreteParameter<TVarnoIntegerParameter,
                                TIntegerRawLevel<TIntegerParameterLevel<TVarnoNumericParameter>>> {
public:
    using TConcreteParameter::TConcreteParameter;
    static TGUID ParameterIdentifier() { return StringToGUID("{14405ADA-450F-4604-B44C-BBA0547AA7FA}"); }
    // A new parameter appended to Channel, with the kind's name, symbol and units.
    static TVarnoIntegerParameter* CreateParameter(TChannel* channel, TIntegerParameterType kind);

    // (measure column, "%d" of x) of a downloaded raw value; the polynomial is not applied.
    std::pair<std::string, std::string> MeasureFieldData(int64_t x) const;
};

// Registers the class under its identifier; safe to call more than once.
void RegisterVarnoIntegerParameterClasses();

}  // namespace varno
