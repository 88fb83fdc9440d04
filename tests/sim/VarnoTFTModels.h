// Simulated memories of the TFT handhelds (ZOF-6-01 T, DAFO-3 K-T, LUF-5 K-P-T, the gas
// analysers) and the ZOF-6 thermoanemometers, in the shape of the per-model table of
// VarnoInstrumentMemory.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tests/sim/VarnoInstrumentMemory.h"

namespace varno::test {

const std::vector<TVarnoModelMap>& TFTModelMaps();
// A fresh memory for Model answering Identification (UTF-8); nullptr for a model not listed.
TVarnoInstrumentMemoryPtr MakeTFTMemory(std::string_view model, std::string_view identification);

// One 16-byte measure attribute as the self-describing instruments keep it.
std::vector<uint8_t> MeasureAttributeBytes(uint8_t parameterType, uint8_t unitType, uint8_t decimalAndArchive);
// The six display slots of the descriptor of a humidity (true) or gas model.
void SetDisplaySlots(TVarnoInstrumentMemory& memory, bool humidity, const std::vector<uint8_t>& slots);

}  // namespace varno::test
