// Simulated memories of the handhelds with an SD card (DAFO-3 K-1, LUF-5 K-P-1, DAFO-3 M 6 and
// M 6-1), in the shape of the per-model table of VarnoInstrumentMemory.
#pragma once

#include <string_view>
#include <vector>

#include "tests/sim/VarnoInstrumentMemory.h"

namespace varno::test {

const std::vector<TVarnoModelMap>& SDCardModelMaps();
// A fresh memory for Model answering Identification (UTF-8); nullptr for a model not listed.
TVarnoInstrumentMemoryPtr MakeSDCardMemory(std::string_view model, std::string_view identification);

}  // namespace varno::test
