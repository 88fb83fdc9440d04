// Simulated memories of the USB loggers and meters (DAFO-3, M 3-E, M 7-1, KE-35,
// NUV-42 K-1), in the shape of the per-model table of VarnoInstrumentMemory.
#pragma once

#include <string_view>
#include <vector>

#include "tests/sim/VarnoInstrumentMemory.h"

namespace varno::test {

const std::vector<TVarnoModelMap>& LoggerMeterModelMaps();
// A fresh memory for Model answering Identification (UTF-8); nullptr for a model not listed.
TVarnoInstrumentMemoryPtr MakeLoggerMeterMemory(std::string_view model, std::string_view identification);

}  // namespace varno::test
