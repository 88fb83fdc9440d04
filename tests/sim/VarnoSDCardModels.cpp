#include "tests/sim/VarnoSDCardModels.h"

#include "core/StringsUnit.h"

namespace varno::test {

namespace {

// The card is in (status bit 16), a 32 KiB archive, a one-minute period; clearing the fill
// drops the overflow flag, as the instruments do.
void SetupSDCardHandheld(TVarnoInstrumentMemory& m) {
    m.Set('R', 28, {0x00, 0x00, 0x01, 0x00});
    m.SetU32('R', 50, 0x8000);
    m.SetU16('I', 0x1802, 60);
    m.OnWrite('R', 24, [](TVarnoInstrumentMemory& memory, std::span<const uint8_t> written) {
        if (written.size() == 4 && written[0] == 0 && written[1] == 0 && written[2] == 0 && written[3] == 0) {
            auto status = memory.Get('R', 29, 1);
            memory.SetU8('R', 29, uint8_t(status[0] & ~1u));
        }
    });
}

// The probes: no pressure sensor and no black globe until a test sets them.
void SetupProbe(TVarnoInstrumentMemory& m) {
    SetupSDCardHandheld(m);
    m.SetU16('I', 0x1800, 0);
}

}  // namespace

const std::vector<TVarnoModelMap>& SDCardModelMaps() {
    static const std::vector<TVarnoModelMap> maps = {
        {"ДАФО-3 К-1", 0x1107, SetupProbe},           {"ДАФО-3 К-Д-1", 0x1107, SetupProbe},
        {"ЛУФ-5 К-П-1", 0x1107, SetupProbe},          {"ДАФО-3 М 6", 0x1026, SetupSDCardHandheld},
        {"ДАФО-3 М 6-Д", 0x1126, SetupSDCardHandheld}, {"ДАФО-3 М 6-1", 0x100C, SetupSDCardHandheld},
        {"ДАФО-3 М 6-Д-1", 0x111B, SetupSDCardHandheld},
    };
    return maps;
}

TVarnoInstrumentMemoryPtr MakeSDCardMemory(std::string_view model, std::string_view identification) {
    for (const auto& map : SDCardModelMaps()) {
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
