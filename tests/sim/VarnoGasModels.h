// Simulated memories of the USB gas analysers (RUV-9 P-K-V, P-D-V, S-P, P-U and the NAF-7/GEF-7
// LED portables), in the shape of the per-model table of VarnoInstrumentMemory.
#pragma once

#include <string_view>
#include <vector>

#include "tests/sim/VarnoInstrumentMemory.h"

namespace varno::test {

const std::vector<TVarnoModelMap>& GasModelMaps();
// A fresh memory for Model answering Identification (UTF-8); nullptr for a model not listed.
TVarnoInstrumentMemoryPtr MakeGasMemory(std::string_view model, std::string_view identification);

}  // namespace varno::test
