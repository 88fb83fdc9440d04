#include "tests/sim/VarnoGasModels.h"

#include "core/StringsUnit.h"

namespace varno::test {

namespace {

// The portables: CH4, O2 and NO2 unless a test writes another configuration word; a filled
// extent of 0 and a period of a minute.
void SetupRUV9Portable(TVarnoInstrumentMemory& m) {
    m.Set('I', 0x1800, {0x00, 0x43});
    m.SetU16('I', 0x1802, 60);
    m.SetU16('R', 76, 0);
}

void SetupRUV9SP(TVarnoInstrumentMemory& m) {
    m.Set('I', 0x1800, {0x00, 0x0C});
}

// O2, both CO2 values and the nitrogen balance; O2 with one decimal, CO2 with three.
void SetupRUV9PU(TVarnoInstrumentMemory& m) {
    m.SetU32('I', 0xB0, 0x0F);
    m.Set('I', 0x100, {0x01, 0x03});
    m.SetU32('I', 0xE0, 60);
}

// The archive command word: writing 1 empties the archive, and the instrument drops the command.
void SetupGasLED(TVarnoInstrumentMemory& m) {
    m.SetU16('I', 0x1802, 60);
    m.SetU32('R', 92, 0x8000);
    m.OnWrite('R', 96, [](TVarnoInstrumentMemory& memory, std::span<const uint8_t> written) {
        if (!written.empty() && written[0] == 1) {
            memory.SetU16('R', 76, 0);
            memory.SetU16('R', 96, 0);
        }
    });
}

}  // namespace

const std::vector<TVarnoModelMap>& GasModelMaps() {
    static const std::vector<TVarnoModelMap> maps = {
        {"РУВ-9 П-К-В", 0x100B, SetupRUV9Portable}, {"РУВ-9 П-Д-В", 0x100A, SetupRUV9Portable},
        {"РУВ-9 С-П", 0x1008, SetupRUV9SP},         {"РУВ-9 П-У", 0x1012, SetupRUV9PU},
        {"НАФ-7 Н-К-П", 0x111D, SetupGasLED},       {"НАФ-7 В-К-П", 0x111D, SetupGasLED},
        {"НАФ-7 В-К-П-Д", 0x111D, SetupGasLED},     {"НАФ-7 Н-СО-П", 0x111D, SetupGasLED},
        {"НАФ-7 В-СО-П", 0x111D, SetupGasLED},      {"НАФ-7 В-СО-П-Д", 0x111D, SetupGasLED},
        {"ГЕФ-7 Н-П", 0x111D, SetupGasLED},         {"ГЕФ-7 В-П", 0x111D, SetupGasLED},
        {"ГЕФ-7 В-П-Д", 0x111D, SetupGasLED},
    };
    return maps;
}

TVarnoInstrumentMemoryPtr MakeGasMemory(std::string_view model, std::string_view identification) {
    for (const auto& map : GasModelMaps()) {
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
