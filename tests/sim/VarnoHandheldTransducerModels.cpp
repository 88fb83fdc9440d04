#include "tests/sim/VarnoHandheldTransducerModels.h"

namespace varno::test {

namespace {

// The probe instruments: DAFO-3 M registers; the probe bits of R:28 are set by each test.
void SetupProbe(TVarnoInstrumentMemory& m) {
    m.SetU16('I', 0x1800, 0);
    m.SetU16('I', 0x1802, 60);
    m.SetU32('R', 50, 0x8000);
}

// The older serial handhelds: a one-minute period; the tests write the live block and archive.
void SetupSerialHandheld(TVarnoInstrumentMemory& m) {
    m.SetU16('I', 16, 60);
}

// The serial metal-case handhelds: archive reads take the page written last to R:36 (firmware 1
// and 2) or R:60 (firmware 3), as the identification tells.
void SetupMetalCase(TVarnoInstrumentMemory& m) {
    SetupProbe(m);
    const bool newFirmware = m.Identification.find(" r3.") != std::string::npos;
    m.SetPageCheck('F', 'R', newFirmware ? 60 : 36);
}

// A 2009 block with display 1 showing measure 5 (temperature code 0x23, units 2, two decimals,
// archived) and display 2 showing measures 7 and 8; a one-minute period.
void SetupBlock2009(TVarnoInstrumentMemory& m) {
    m.SetU16('I', 0xBE0 + 2 * 5, 0x8123);
    m.SetU16('I', 0xBE0 + 2 * 7, 0x4081);
    m.SetU16('I', 0xBE0 + 2 * 8, 0x0001);
    m.Set('I', 0xA00, {0x01, 0x05, 0xFF, 0x07, 0x07, 0x07, 0x07});
    m.Set('I', 0xA00 + 15, {0x01, 0x07, 0x08});
    m.Set('I', 0x1FCC, {0xA0, 0x01});  // measures 5, 7 and 8 are archived
    m.SetU32('I', 0x1FDC, 60);
}

}  // namespace

const std::vector<TVarnoModelMap>& HandheldTransducerModelMaps() {
    static const std::vector<TVarnoModelMap> maps = {
        {"ДАФО-3 К", 0x1127, SetupProbe},
        {"ЛУФ-5 К-П", 0x1127, SetupProbe},
        {"ДАФО-3 М 3 (модель выпуска до 2019 года)", 0, SetupSerialHandheld},
        {"ДАФО-3 М 3-Д (модель выпуска до 2019 года)", 0, SetupSerialHandheld},
        {"ДАФО-3 М-С", 0, SetupSerialHandheld},
        {"ДАФО-3 М 2-В", 0x101D, SetupProbe},
        {"ДАФО-3 М 2-Д-В", 0x101D, SetupProbe},
        {"ДАФО-3 М 3-В", 0x111B, SetupMetalCase},
        {"ДАФО-3 М 3-Д-В", 0x111B, SetupMetalCase},
        // The transducers keep nothing but their live values, which the tests write.
        {"ВАРНИК-П-Д", 0, nullptr},
        {"ВАРНИК-П-Т-В-Д", 0, nullptr},
        {"ЛУФ-5 Н", 0, nullptr},
        {"ЛУФ-5 Н-И", 0, nullptr},
        {"ДАФО-3 Н-И", 0, nullptr},
        {"ВАРНИК-П-Г (CO)", 0, nullptr},
        {"ВАРНИК-П-ДП", 0, nullptr},
        {"ДАФО-3/4-Щ2", 0x0001, SetupBlock2009},
    };
    return maps;
}

TVarnoInstrumentMemoryPtr MakeHandheldTransducerMemory(std::string_view model, std::string_view identification) {
    return MakeModelMemoryFrom(HandheldTransducerModelMaps(), model, identification);
}

}  // namespace varno::test
