/*
 * Builds simulated memories for a table of instrument models, each with a name, a product ID and a
 * function that fills in its starting contents. MakeTFTMemory hands the table to the shared maker
 * together with the model wanted. The humidity and gas setups write one 16-byte attribute record
 * per measured quantity, then a list of display slots that refers to those records by index. Both
 * helpers for this are public, so tests can lay out other quantities in the same form.
 */
#include "tests/sim/VarnoTFTModels.h"

namespace varno::test {

namespace {

// Offsets in area I. The slots lie 300 bytes into a descriptor: 0x714 + 300 = 0x840 for humidity,
// 0x808 + 300 = 0x934 for gas.
constexpr uint32_t CHumidityAttributes = 0x514;
constexpr uint32_t CHumidityDescriptor = 0x714;
constexpr uint32_t CGasAttributes = 0x508;
constexpr uint32_t CGasDescriptor = 0x808;
constexpr uint32_t CDisplaySlots = 300;

// Measured-quantity and units codes of the instruments' tables.
constexpr uint8_t CTypeTemperature = 1, CTypeHumidity = 2, CTypeO2 = 4, CTypeCO = 6;
constexpr uint8_t CUnitPercent = 1, CUnitMGM3 = 5, CUnitCelsius = 6, CUnitVolumePercent = 8;
// Shares a byte with the number of decimals: CArchived | 1 is 0x81, archived with one decimal.
constexpr uint8_t CArchived = 0x80;

void SetupQervVelocity(TVarnoInstrumentMemory& m) { m.SetU32('I', 0x04, 60); }

// Temperature (1 decimal) and humidity (0 decimals) shown in the first two slots.
void SetupQervHumidity(TVarnoInstrumentMemory& m) {
    m.SetU32('I', 0x04, 60);
    m.Set('I', CHumidityAttributes, MeasureAttributeBytes(CTypeTemperature, CUnitCelsius, CArchived | 1));
    m.Set('I', CHumidityAttributes + 16, MeasureAttributeBytes(CTypeHumidity, CUnitPercent, CArchived | 0));
    // 0 and 1 are the records written above, in order; 0xFF leaves a slot empty.
    SetDisplaySlots(m, true, {0, 1, 0xFF, 0xFF, 0xFF, 0xFF});
}

// Carbon monoxide, oxygen and temperature.
void SetupQervGas(TVarnoInstrumentMemory& m) {
    m.SetU32('I', 0x04, 60);
    m.Set('I', CGasAttributes, MeasureAttributeBytes(CTypeCO, CUnitMGM3, CArchived | 0));
    // Records follow each other every 16 bytes, here at 0x508, 0x518 and 0x528; their order gives
    // the indexes used in the slots.
    m.Set('I', CGasAttributes + 16, MeasureAttributeBytes(CTypeO2, CUnitVolumePercent, CArchived | 1));
    m.Set('I', CGasAttributes + 32, MeasureAttributeBytes(CTypeTemperature, CUnitCelsius, CArchived | 1));
    SetDisplaySlots(m, false, {0, 1, 2, 0xFF, 0xFF, 0xFF});
}

// The archive memory ends at 64 KiB; the recording period is a minute.
void SetupZOF602(TVarnoInstrumentMemory& m) {
    m.SetU16('I', 0x1802, 60);
    // 0x10000 is one more than 16 bits can hold, hence the 32-bit write.
    m.SetU32('R', 0x22, 0x10000);
}

// These models need no starting contents, but their table entries still take a function.
void SetupZOF6Serial(TVarnoInstrumentMemory&) {}

}  // namespace

// Bytes other than 11 to 13 stay zero. Temperature in Celsius with 0x81 gives 0x81, 1, 6 in those
// three.
std::vector<uint8_t> MeasureAttributeBytes(uint8_t parameterType, uint8_t unitType, uint8_t decimalAndArchive) {
    std::vector<uint8_t> bytes(16, 0);
    bytes[11] = decimalAndArchive;
    bytes[12] = parameterType;
    bytes[13] = unitType;
    return bytes;
}

void SetDisplaySlots(TVarnoInstrumentMemory& memory, bool humidity, const std::vector<uint8_t>& slots) {
    memory.Set('I', (humidity ? CHumidityDescriptor : CGasDescriptor) + CDisplaySlots, slots);
}

// Built on the first call and kept, so the reference stays valid. Product IDs repeat (seven names
// share 0x1012), so only the name tells entries apart.
const std::vector<TVarnoModelMap>& TFTModelMaps() {
    static const std::vector<TVarnoModelMap> maps = {
        {"ЗОФ-6-01 Т", 0x1011, SetupQervVelocity},    {"ДАФО-3 К-Т", 0x1014, SetupQervHumidity},
        {"ЛУФ-5 К-П-Т", 0x1014, SetupQervHumidity},   {"РУВ-9 П-Т-В", 0x1012, SetupQervGas},
        {"НАФ-7 В-К-М-Т", 0x1012, SetupQervGas},      {"НАФ-7 В-СО-М-Т", 0x1012, SetupQervGas},
        {"НАФ-7 Н-К-М-Т", 0x1012, SetupQervGas},      {"НАФ-7 Н-СО-М-Т", 0x1012, SetupQervGas},
        {"ГЕФ-7 В-М-Т", 0x1012, SetupQervGas},        {"ГЕФ-7 Н-М-Т", 0x1012, SetupQervGas},
        {"ЗОФ-6-02", 0x1009, SetupZOF602},            {"ЗОФ-6-01", 0, SetupZOF6Serial},
        {"ЗОФ-6-04", 0, SetupZOF6Serial},
    };
    return maps;
}

TVarnoInstrumentMemoryPtr MakeTFTMemory(std::string_view model, std::string_view identification) {
    return MakeModelMemoryFrom(TFTModelMaps(), model, identification);
}

}  // namespace varno::test
