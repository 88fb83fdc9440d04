/*
 * Builds simulated wireless instruments and the raw records their memories hold. A model name
 * selects a table row, whose setup function fills the 'R' and 'I' registers of a new memory. The
 * identification must be stored before that setup runs, because some setups read the firmware's
 * major version from it. Tests then encode records and load them, which writes both the bytes and
 * a count register. The load and clock functions take the major version as an argument and do not
 * compare it with the identification.
 */
#include "tests/sim/VarnoWirelessModels.h"

#include <cctype>
#include <cstdlib>

#include "core/StringsUnit.h"
#include "drivers/common/InstrumentTimeUnit.h"

namespace varno::test {

namespace {

// Low byte first: 0x1025 is stored as 25 10. The vector must already reach past at + 1, since
// nothing is resized or checked here.
void Put16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
    out[at] = uint8_t(value);
    out[at + 1] = uint8_t(value >> 8);
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    Put16(out, at, uint16_t(value));
    Put16(out, at + 2, uint16_t(value >> 16));
}

// The major version after the last " r" of the identification; 0 when there is none.
int IdentificationMajor(const std::string& identification) {
    // The last " r" counts, so one inside the model name does no harm when a version follows: "A
    // r1 r3.12" gives 3, as atoi stops at the dot.
    const size_t at = identification.rfind(" r");
    if (at == std::string::npos || at + 2 >= identification.size() || !std::isdigit(uint8_t(identification[at + 2])))
        return 0;
    return std::atoi(identification.c_str() + at + 2);
}

// The on-air table starts at 16, so both bases leave room for 128 records: (0x810 - 16) / 16 and
// (0x1010 - 16) / 32. A version of 0 gets the lower base.
uint32_t BufferBase(int major) { return major == 3 ? 0x1010 : 0x810; }

void SetupBUV4L(TVarnoInstrumentMemory& m) {
    const int major = IdentificationMajor(m.Identification);
    m.SetU32('R', 0, 0);
    SetBUV4LClock(m, major, LocalTimeNow1970());
    m.SetU32('R', 8, 0);
    m.SetU32('R', 12, 0);
    // The modem forgets what it handed over once the read-out is acknowledged.
    m.OnWrite('R', 14, [](TVarnoInstrumentMemory& memory, std::span<const uint8_t>) { memory.SetU32('R', 12, 0); });
}

void SetupDAFO3M4(TVarnoInstrumentMemory& m) {
    m.SetU16('I', 0x1800, 0x0000);
    m.SetU16('I', 0x1802, 60);
    m.SetU32('R', 50, 0x8000);
}

void SetupDAFO3M4D(TVarnoInstrumentMemory& m) {
    SetupDAFO3M4(m);
    // Must follow the shared setup, which writes 0 to this same register.
    m.SetU16('I', 0x1800, 0x0800);
}

// ZEB-2: temperature, humidity and CO2 unless a test says otherwise.
void SetupZEB2(TVarnoInstrumentMemory& m) {
    m.SetU16('I', 0x1800, 0x0004);
    m.SetU16('I', 0x1802, 60);
    m.SetU32('R', 50, 0x8000);
}

// M 4-1: the period register depends on the firmware; the Wi-Fi block holds an access point.
void SetupDAFO3M41(TVarnoInstrumentMemory& m) {
    // Without a readable version the period goes to 0x1802.
    const bool firmware2 = IdentificationMajor(m.Identification) == 2;
    m.SetU16('I', 0x1800, 0x000D);
    m.SetU16('I', firmware2 ? 0x1804 : 0x1802, 60);
    m.SetU32('R', 50, 0x8000);
}

// Places the records back to back, each advancing the address by its own size. The count register
// is left to the caller.
void LoadRecords(TVarnoInstrumentMemory& memory, uint32_t base, const std::vector<std::vector<uint8_t>>& records) {
    uint32_t address = base;
    for (const auto& record : records) {
        memory.Set('R', address, record);
        address += uint32_t(record.size());
    }
}

}  // namespace

const std::vector<TVarnoModelMap>& WirelessModelMaps() {
    static const std::vector<TVarnoModelMap> maps = {
        {"БУВ-4-L-W", 0x111E, SetupBUV4L},
        {"БУВ-4-L-G", 0x101C, SetupBUV4L},
        {"ДАФО-3 М 4", 0x1025, SetupDAFO3M4},
        {"ДАФО-3 М 4-Д", 0x1125, SetupDAFO3M4D},
        {"ЗЕБ-2-Н", 0x111C, SetupZEB2},
        {"ЗЕБ-2-П", 0x111C, SetupZEB2},
        {"ДАФО-3 М 4-1", 0x111B, SetupDAFO3M41},
        {"ДАФО-3 М 4-Д-1", 0x111B, SetupDAFO3M41},
    };
    return maps;
}

TVarnoInstrumentMemoryPtr MakeWirelessMemory(std::string_view model, std::string_view identification) {
    for (const auto& map : WirelessModelMaps()) {
        if (map.Name != model) continue;
        auto memory = std::make_shared<TVarnoInstrumentMemory>();
        memory->Identification = Utf8ToCp1251(identification);
        memory->ProductID = map.ProductID;
        map.Setup(*memory);
        return memory;
    }
    return nullptr;
}

// Errors and Signal keep just their low byte here; Configs, Kind and Gases are not written.
std::vector<uint8_t> EncodeBUV4LRecordV1V2(const TBUV4LRecordFields& f) {
    std::vector<uint8_t> out(16, 0);
    Put32(out, 0, f.Time);
    Put16(out, 4, f.KillTimer);
    Put16(out, 6, uint16_t(f.Temperature10));
    Put16(out, 8, uint16_t(f.Humidity));
    Put16(out, 10, f.Pressure);
    out[12] = f.Battery;
    out[13] = uint8_t(f.Errors);
    out[14] = f.Address;
    out[15] = uint8_t(f.Signal);
    return out;
}

// Byte 11 stays zero and KillTimer is not written. The six gases fill bytes 18 to 29, right up to
// the address at 30.
std::vector<uint8_t> EncodeBUV4LRecordV3(const TBUV4LRecordFields& f) {
    std::vector<uint8_t> out(32, 0);
    Put32(out, 0, f.Time);
    Put16(out, 4, uint16_t(f.Signal));
    Put16(out, 6, f.Configs);
    Put16(out, 8, f.Errors);
    out[10] = f.Battery;
    Put16(out, 12, uint16_t(f.Temperature10));
    Put16(out, 14, uint16_t(f.Humidity));
    Put16(out, 16, f.Pressure);
    for (size_t i = 0; i < f.Gases.size(); ++i) Put16(out, 18 + 2 * i, f.Gases[i]);
    out[30] = f.Address;
    out[31] = f.Kind;
    return out;
}

void LoadBUV4LBuffer(TVarnoInstrumentMemory& memory, int major, const std::vector<std::vector<uint8_t>>& records) {
    LoadRecords(memory, BufferBase(major), records);
    // Counts records, not bytes, and replaces the earlier count.
    memory.SetU32('R', 12, uint32_t(records.size()));
}

void LoadBUV4LOnAir(TVarnoInstrumentMemory& memory, int major, const std::vector<std::vector<uint8_t>>& records) {
    (void)major;
    LoadRecords(memory, 16, records);
    memory.SetU32('R', 8, uint32_t(records.size()));
}

void SetBUV4LClock(TVarnoInstrumentMemory& memory, int major, int64_t localSeconds1970) {
    // Versions other than 3, including 0, count from the 2000 epoch.
    memory.SetU32('R', 4, uint32_t(major == 3 ? localSeconds1970 : localSeconds1970 - CInstrumentEpoch2000));
}

}  // namespace varno::test
