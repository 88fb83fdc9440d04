// The numeric OPC parameter: an OPC item with units, base of the double and integer classes.
#pragma once

#include "model/NumericParameterUnit.h"
#include "model/OPCParameterUnit.h"

namespace varno {

using TOPCNumericParameter = TNumericParameterLevel<TOPCParameter>;

}  // namespace varno
