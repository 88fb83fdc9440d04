#include "tests/sim/VarnoControllerLEDModels.h"

namespace varno::test {

namespace {

bool WroteStartWord(std::span<const uint8_t> written) {
    return written.size() == 2 && written[0] == 0xFF && written[1] == 0xFF;
}

// The stream blocks confirm a clearing at once by showing 2 in the register that started it;
// tests that need a slow or silent block script the register's reads instead.
void ConfirmClearingAt(TVarnoInstrumentMemory& m, uint32_t clearRegister) {
    m.OnWrite('R', clearRegister, [clearRegister](TVarnoInstrumentMemory& memory, std::span<const uint8_t> written) {
        if (WroteStartWord(written)) memory.SetU16('R', clearRegister, 2);
    });
}

// NAF-7/1: input 1 only; NAF-7/2: both inputs. Clock in R:15, period 60 s.
void SetupNAF7(TVarnoInstrumentMemory& m, uint8_t inputs) {
    m.Set('I', 0x1000, {uint8_t(inputs | 0x40), 0x00, 0x00, 0x00});
    m.SetU16('I', 0x1004, 60);
    ConfirmClearingAt(m, 10);
}

// VOF-1/16: all channels on, channel 1 recorded, one decimal each, a 1 KiB region and two flash
// pages; the clearing command empties the archive.
void SetupVOF116(TVarnoInstrumentMemory& m) {
    m.SetU16('I', 0xBE, 0xFFFF);
    m.SetU16('I', 0xE8, 0x0001);
    m.SetU16('I', 0xE6, 60);
    m.SetU8('I', 0xEA, 1);
    m.SetU8('R', 0x2ED, 2);
    m.Set('P', 0x13D0, std::vector<uint8_t>(16, 1));
    m.Set('I', 0xCE, std::vector<uint8_t>(16, 3));
    m.OnWrite('I', 0x32, [](TVarnoInstrumentMemory& memory, std::span<const uint8_t>) {
        memory.SetU16('R', 0x2E, 0);
        memory.SetU8('R', 0x30, 0);
        memory.SetU8('R', 0x31, 0);
    });
}

// VOF-1/2: period 60 s in half-seconds, one decimal per channel; both generations' clear
// registers confirm.
void SetupVOF12(TVarnoInstrumentMemory& m) {
    m.SetU16('I', 0x1000, 0x0040);
    m.SetU16('I', 0x1004, 120);
    m.Set('I', 0x1016, {1, 1});
    ConfirmClearingAt(m, 0x12);
    ConfirmClearingAt(m, 0x22);
}

// NUV-42 S and DUF-8: period 60 s in quarter-seconds.
void SetupLEDMeter(TVarnoInstrumentMemory& m) {
    m.SetU16('I', 0x1004, 240);
}

}  // namespace

const std::vector<TVarnoModelMap>& ControllerLEDModelMaps() {
    static const std::vector<TVarnoModelMap> maps = {
        {"НАФ-7/1-Щ-К (24 В)", 0, [](TVarnoInstrumentMemory& m) { SetupNAF7(m, 0x04); }},
        {"НАФ-7/2-Щ-К (24 В)", 0, [](TVarnoInstrumentMemory& m) { SetupNAF7(m, 0x0C); }},
        {"ВОФ-1/16", 0, SetupVOF116},
        {"ВОФ-1/2", 0, SetupVOF12},
        {"НУВ-42 С-01", 0, SetupLEDMeter},
        {"НУВ-42 К-01", 0, SetupLEDMeter},
        {"ДУФ-8", 0, SetupLEDMeter},
    };
    return maps;
}

TVarnoInstrumentMemoryPtr MakeControllerLEDMemory(std::string_view model, std::string_view identification) {
    return MakeModelMemoryFrom(ControllerLEDModelMaps(), model, identification);
}

}  // namespace varno::test
