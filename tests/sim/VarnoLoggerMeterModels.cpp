/*
 * Prepares register contents for the USB loggers and meters: each setup routine writes an archive
 * size register and a 60-second period at the addresses its models use. The table ties model names
 * to a product ID and a routine, and MakeLoggerMeterMemory finds the row by exact name and applies
 * it to a new memory.
 */
#include "tests/sim/VarnoLoggerMeterModels.h"

#include "core/StringsUnit.h"

namespace varno::test {

namespace {

// The loggers: configuration word 0x1001 (pressure, battery type 1).
void SetupDAFO3R0203(TVarnoInstrumentMemory& m) {
    m.Set('I', 0x1800, {0x01, 0x10});
    m.SetU16('I', 0x1802, 60);
    m.SetU32('R', 40, 0x8000);
}

// The M 3-E: settings word with the pressure bit; the clearing bit empties the archive and
// drops itself and the overflow flag, as the instrument does.
void SetupDAFO3M3E(TVarnoInstrumentMemory& m) {
    // Low byte first, so the word is 0x00020000.
    m.Set('I', 16, {0x00, 0x00, 0x02, 0x00});
    m.SetU16('I', 20, 60);
    m.SetU32('R', 48, 0x8000);
    m.OnWrite('I', 16, [](TVarnoInstrumentMemory& memory, std::span<const uint8_t> written) {
        // Byte 3 holds bits 24 to 31, so 0x04 is bit 26 of the word. A write of any other length
        // leaves the archive alone.
        if (written.size() == 4 && written[3] & 0x04) {
            memory.SetU32('R', 40, 0);
            // I:19 is that same byte 3, already stored when the hook runs. Mask 0x05 drops bits 24
            // and 26: a written 0x07 stays as 0x02.
            memory.SetU8('I', 19, uint8_t(written[3] & ~0x05u));
        }
    });
}

void SetupDAFO3M71(TVarnoInstrumentMemory& m) {
    m.SetU32('R', 50, 0x8000);
    m.SetU16('I', 0x1802, 60);
}

void SetupKE35(TVarnoInstrumentMemory& m) {
    m.SetU32('R', 0x18, 0x8000);
    m.SetU16('I', 0x1802, 60);
}

void SetupNUV42K1(TVarnoInstrumentMemory& m) {
    m.SetU32('R', 24, 0x8000);
    m.SetU16('I', 0x1802, 60);
}

}  // namespace

const std::vector<TVarnoModelMap>& LoggerMeterModelMaps() {
    static const std::vector<TVarnoModelMap> maps = {
        {"ДАФО-3 Р-02-И", 0x1003, SetupDAFO3R0203},   {"ДАФО-3 Р-02-И-Д", 0x1003, SetupDAFO3R0203},
        {"ДАФО-3 Р-03-И", 0x1003, SetupDAFO3R0203},   {"ДАФО-3 Р-03-И-Д", 0x1003, SetupDAFO3R0203},
        {"ДАФО-3 М 3-Е", 0x1023, SetupDAFO3M3E},      {"ДАФО-3 М 3-Д-Е", 0x1023, SetupDAFO3M3E},
        {"ДАФО-3 М 7-1", 0x111B, SetupDAFO3M71},      {"ДАФО-3 М 7-Д-1", 0x111B, SetupDAFO3M71},
        {"КЕ-35", 0x101F, SetupKE35},                 {"НУВ-42 К-02-1", 0x100D, SetupNUV42K1},
        {"НУВ-42 К-03-1", 0x100D, SetupNUV42K1},
    };
    return maps;
}

TVarnoInstrumentMemoryPtr MakeLoggerMeterMemory(std::string_view model, std::string_view identification) {
    for (const auto& map : LoggerMeterModelMaps()) {
        if (map.Name != model) continue;
        auto memory = std::make_shared<TVarnoInstrumentMemory>();
        memory->Identification = Utf8ToCp1251(identification);
        memory->ProductID = map.ProductID;
        // Every row here needs a setup routine, since calling an empty std::function throws.
        map.Setup(*memory);
        return memory;
    }
    return nullptr;
}

}  // namespace varno::test
