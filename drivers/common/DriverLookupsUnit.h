// The lookups every poll step and archive parser uses: a value's parameter is the one whose
// instrument-memory address equals the value's address (area and size are not compared).
#pragma once

#include <cstdint>

namespace varno {

class TDevice;
class TVarnoDoubleParameter;
class TVarnoIntegerParameter;

// The first double parameter at Address in device order; nullptr when there is none (the user
// may have deleted it: the value is then skipped).
TVarnoDoubleParameter* FindDoubleParameterByAddress(const TDevice& device, int32_t address);
// The same for integer parameters; a double parameter at the address does not hide it.
TVarnoIntegerParameter* FindIntegerParameterByAddress(const TDevice& device, int32_t address);

}  // namespace varno
