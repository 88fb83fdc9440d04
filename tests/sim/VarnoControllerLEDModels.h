// Simulated memories of the serial meter-controllers (NAF-7 24 V, VOF-1/16, VOF-1/2) and of the
// LED handheld meters (NUV-42 S-01 and K-01, DUF-8), in the shape of the per-model table of
// VarnoInstrumentMemory.
#pragma once

#include <string_view>
#include <vector>

#include "tests/sim/VarnoInstrumentMemory.h"

namespace varno::test {

const std::vector<TVarnoModelMap>& ControllerLEDModelMaps();
// A fresh memory for Model answering Identification (UTF-8); nullptr for a model not listed.
TVarnoInstrumentMemoryPtr MakeControllerLEDMemory(std::string_view model, std::string_view identification);

}  // namespace varno::test
