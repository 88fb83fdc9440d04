// Simulated memories of the probe instruments, the older and metal-case handhelds, the N and
// VARNIK transducers and the 2009 blocks, in the shape of the per-model table of
// VarnoInstrumentMemory.
#pragma once

#include <string_view>
#include <vector>

#include "tests/sim/VarnoInstrumentMemory.h"

namespace varno::test {

const std::vector<TVarnoModelMap>& HandheldTransducerModelMaps();
// A fresh memory for Model answering Identification (UTF-8); nullptr for a model not listed.
TVarnoInstrumentMemoryPtr MakeHandheldTransducerMemory(std::string_view model, std::string_view identification);

}  // namespace varno::test
