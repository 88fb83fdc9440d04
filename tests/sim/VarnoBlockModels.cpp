/*
 * Builds simulated block memories by model name: MakeBlockMemory looks the name up in a table,
 * creates a fresh memory and runs the setup function listed there. The setup writes default
 * measure and display tables and installs a write hook that plays the clearing command. The table
 * writers take their offsets from a TBlockTablesMap, so the same code serves both layouts, and a
 * test can call them again to change a finished memory.
 */
#include "tests/sim/VarnoBlockModels.h"

#include "core/StringsUnit.h"

namespace varno::test {

namespace {

constexpr uint8_t CTemperature = 1, CHumidity = 2;
constexpr uint8_t CUnitCelsius = 2, CUnitPercent = 1;

// Clearing must come first, since it would wipe display 0 if it ran after the last line.
void DefaultTables(TVarnoInstrumentMemory& m, const TBlockTablesMap& map) {
    ClearBlockDisplays(m, map);
    SetBlockMeasure(m, map, 0, CTemperature, CUnitCelsius, 1);
    SetBlockMeasure(m, map, 1, CHumidity, CUnitPercent, 0);
    SetBlockDisplay(m, map, 0, {0, 1});
}

// Setting the clearing bit (26) of the control word empties the archive and drops the
// overflow flag (24), as the instruments do.
void ClearingHook(TVarnoInstrumentMemory& m, uint32_t control, char sizeArea, uint32_t size) {
    m.OnWrite('I', control, [sizeArea, size, control](TVarnoInstrumentMemory& memory, std::span<const uint8_t> w) {
        // The word is stored low byte first, so byte 3 holds bits 24 to 31: bit 26 is 0x04 and bit
        // 24 is 0x01. A written 0x85 there becomes 0x80. Writes of any length other than 4 are
        // ignored.
        if (w.size() == 4 && w[3] & 0x04) {
            memory.SetU32(sizeArea, size, 0);
            memory.SetU8('I', control + 3, uint8_t(w[3] & ~0x05u));
        }
    });
}

void SetupDesk(TVarnoInstrumentMemory& m) {
    DefaultTables(m, CDeskBlockTables);
    m.SetU32('I', 0x3F04, 60);
    ClearingHook(m, 0x3F1C, 'I', 0x3F00);
}

void SetupDIN18(TVarnoInstrumentMemory& m) {
    DefaultTables(m, CDIN18BlockTables);
    m.SetU32('I', 0x834, 60);
    m.SetU32('R', 0xBC, 0x8000);
    ClearingHook(m, 0x844, 'R', 0xB4);
}

}  // namespace

void SetBlockMeasure(TVarnoInstrumentMemory& memory, const TBlockTablesMap& map, uint8_t index, uint8_t type,
                     uint8_t unit, uint8_t decimals) {
    std::vector<uint8_t> record(16, 0);
    record[11] = decimals;
    record[12] = type;
    record[13] = unit;
    // Measure 1 of a desk block starts at 0x900 + 16 = 0x910, which puts its decimals at 0x91B.
    memory.Set('I', map.MeasureAttributes + 16u * index, record);
}

void SetBlockDisplay(TVarnoInstrumentMemory& memory, const TBlockTablesMap& map, int display,
                     const std::vector<uint8_t>& measures, uint8_t archived, bool active) {
    // Each display takes 264 bytes, so display 1 of a desk block starts at 0x1900 + 0x108 =
    // 0x1A08. The six configuration bytes at 258 end the record.
    const uint32_t base = map.DisplayConfigs + 264u * uint32_t(display);
    memory.SetU8('I', base + 240, active ? 0x80 : 0x00);
    // 0xFF marks an empty position. Measures after the sixth are dropped, and the archived bits
    // apply to empty positions too.
    std::vector<uint8_t> positions(6, 0xFF), configs(6, 0);
    for (size_t j = 0; j < 6; ++j) {
        if (j < measures.size()) positions[j] = measures[j];
        if (archived >> j & 1) configs[j] = 0x80;
    }
    memory.Set('I', base + 252, positions);
    memory.Set('I', base + 258, configs);
}

void ClearBlockDisplays(TVarnoInstrumentMemory& memory, const TBlockTablesMap& map) {
    for (int d = 0; d < map.Displays; ++d) SetBlockDisplay(memory, map, d, {}, 0, false);
}

const std::vector<TVarnoModelMap>& BlockModelMaps() {
    // Built once, on the first call; later calls return the same list.
    static const std::vector<TVarnoModelMap> maps = [] {
        std::vector<TVarnoModelMap> list;
        for (const char* name :
             {"ДАФО-3/1-С", "ДАФО-3/2-С", "ДАФО-3/4-С", "ДАФО-3/8-С", "ДАФО-3/16-С", "ДАФО-3/1-Т", "ДАФО-3/2-Т",
              "ДАФО-3/4-Т", "ДАФО-3/8-Т", "ДАФО-3/16-Т", "ЛУФ-5/1-С", "ЛУФ-5/2-С", "ЛУФ-5/4-С", "ЛУФ-5/1-Т",
              "ЛУФ-5/2-Т", "РУВ-9 С-1", "РУВ-9 С-2", "РУВ-9 С-4", "РУВ-9 Т-1", "РУВ-9 Т-2", "РУВ-9 Т-4",
              "РУВ-9 Т-8", "НАФ-7/1-С", "НАФ-7/2-С", "НАФ-7/4-С", "НАФ-7/1-Т", "НАФ-7/2-Т", "НАФ-7/4-Т",
              "НАФ-7/8-Т", "ГЕФ-7/1-С", "ГЕФ-7/2-С", "ГЕФ-7/4-С", "ЗОФ-6/1-06", "ЗОФ-6/2-06", "ЗОФ-6/4-06",
              "ЗОФ-6/8-06", "ЗОФ-6/16-06"})
            list.push_back({name, 0x1016, SetupDesk});
        for (const char* name : {"ДАФО-3/1-Щ-Д", "ДАФО-3/2-Щ-Д", "ЛУФ-5/1-Щ-Д"}) list.push_back({name, 0x1010, SetupDesk});
        for (const char* name : {"ДАФО-3/1-Щ", "ДАФО-3/2-Щ", "ЛУФ-5/1-Щ", "РУВ-9-1-Щ (220 В)", "РУВ-9-2-Щ (220 В)",
                                 "НАФ-7/1-Щ-К (220 В)", "НАФ-7/2-Щ-К (220 В)", "ГЕФ-7/1-Щ (220 В)"})
            list.push_back({name, 0x1024, SetupDIN18});
        list.push_back({"ВОФ-1/16-Т", 0x1021, SetupDesk});
        return list;
    }();
    return maps;
}

TVarnoInstrumentMemoryPtr MakeBlockMemory(std::string_view model, std::string_view identification) {
    for (const auto& map : BlockModelMaps()) {
        // The whole name must match: "ДАФО-3/1-Щ" does not find "ДАФО-3/1-Щ-Д", which has another
        // product ID and setup.
        if (map.Name != model) continue;
        auto memory = std::make_shared<TVarnoInstrumentMemory>();
        memory->Identification = Utf8ToCp1251(identification);
        memory->ProductID = map.ProductID;
        map.Setup(*memory);
        return memory;
    }
    return nullptr;
}

}  // namespace varno::test
