// Simulated memories of the self-describing blocks of 2014 (desk, DIN-rail panel and DIN 1/8
// blocks) and of the VOF-1/16-T: their measure and display tables, status words, archive
// registers and the clearing command, in the shape of the per-model table of
// VarnoInstrumentMemory.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tests/sim/VarnoInstrumentMemory.h"

namespace varno::test {

// Where a block keeps its tables (area I) and how many displays it has.
struct TBlockTablesMap {
    uint32_t MeasureAttributes;
    uint32_t DisplayConfigs;
    int Displays;
};
inline constexpr TBlockTablesMap CDeskBlockTables{0x900, 0x1900, 16};  // desk, panel, VOF-1/16-T
inline constexpr TBlockTablesMap CDIN18BlockTables{0xB20, 0xD20, 2};

// The 16-byte record of measure Index: measured-quantity code, units code, decimals (bits 0-6).
void SetBlockMeasure(TVarnoInstrumentMemory& memory, const TBlockTablesMap& map, uint8_t index, uint8_t type,
                     uint8_t unit, uint8_t decimals);
// Display (from 0) shows Measures at positions 0, 1, ... (the rest empty); bit j of Archived
// marks position j archived; Active is bit 7 of the type configuration.
void SetBlockDisplay(TVarnoInstrumentMemory& memory, const TBlockTablesMap& map, int display,
                     const std::vector<uint8_t>& measures, uint8_t archived = 0x3F, bool active = true);
// Every display empty.
void ClearBlockDisplays(TVarnoInstrumentMemory& memory, const TBlockTablesMap& map);

const std::vector<TVarnoModelMap>& BlockModelMaps();
// A fresh memory for Model answering Identification (UTF-8); nullptr for a model not listed.
// Display 1 shows temperature (measure 0) and humidity (measure 1), both archived.
TVarnoInstrumentMemoryPtr MakeBlockMemory(std::string_view model, std::string_view identification);

}  // namespace varno::test
