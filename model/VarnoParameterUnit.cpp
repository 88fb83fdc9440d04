#include "model/VarnoParameterUnit.h"

#include <bit>

#include "core/StringsUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceVarnoProtocolUnit.h"

namespace varno {

// --- Decoding --------------------------------------------------------------------------------

namespace {
uint64_t LittleEndian(std::span<const uint8_t> bytes) {
    uint64_t value = 0;
    for (size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
    return value;
}
}  // namespace

std::optional<double> DecodeVarnoDouble(std::span<const uint8_t> bytes) {
    if (bytes.size() == 4) return static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(LittleEndian(bytes))));
    if (bytes.size() == 8) return std::bit_cast<double>(LittleEndian(bytes));
    return std::nullopt;
}

std::optional<int64_t> DecodeVarnoInteger(std::span<const uint8_t> bytes, bool isUnsigned) {
    const size_t n = bytes.size();
    if (n != 1 && n != 2 && n != 4 && n != 8) return std::nullopt;
    uint64_t value = LittleEndian(bytes);
    if (n < 8 && !isUnsigned) {
        const uint64_t signBit = uint64_t{1} << (n * 8 - 1);
        if (value & signBit) value |= ~((signBit << 1) - 1);
    }
    return static_cast<int64_t>(value);
}

int64_t ShiftAndMaskVarnoInteger(int64_t raw, uint8_t rightShift, uint64_t mask) {
    return static_cast<int64_t>((static_cast<uint64_t>(raw) >> (rightShift % 64)) & mask);
}

// --- TVarnoParameter -------------------------------------------------------------------------

void TVarnoParameter::InitializeParameter(char memory, int32_t address, int32_t size, bool statisticAvailable) {
    Memory = memory;
    Address = address;
    Size = size;
    StatisticAvailable = statisticAvailable;
    Initialized = true;
}

bool TVarnoParameter::OwnedByVarnoProtocolDevice() const {
    return dynamic_cast<const TDeviceVarnoProtocol*>(OwnerDevice()) != nullptr;
}

bool TVarnoParameter::GetFixed() const { return !OwnedByVarnoProtocolDevice(); }

bool TVarnoParameter::GetFluid() const { return TMeasuredParameter::GetFluid() || Fluid; }

bool TVarnoParameter::GetDeletable() const { return OwnedByVarnoProtocolDevice(); }

void TVarnoParameter::SaveParameter(TCustomIniFile& ini, const std::string& section) const {
    TMeasuredParameter::SaveParameter(ini, section);
    ini.WriteBool(section, "Fluid", Fluid);
    // A computed value has no area: an empty text rather than a NUL byte in a text file.
    if (Memory == 0)
        ini.WriteString(section, "Memory", "");
    else
        ini.WriteAnsiChar(section, "Memory", Memory);
    ini.WriteInteger(section, "Address", Address);
    ini.WriteInteger(section, "Size", Size);
    ini.WriteBool(section, "StatisticAvailable", StatisticAvailable);
    ini.WriteBool(section, "Initialized", Initialized);
}

void TVarnoParameter::LoadParameter(const TCustomIniFile& ini, const std::string& section) {
    TMeasuredParameter::LoadParameter(ini, section);
    Fluid = ini.ReadBool(section, "Fluid", Fluid);
    Memory = ini.ReadAnsiChar(section, "Memory", Memory);
    Address = ini.ReadInteger(section, "Address", Address);
    Size = ini.ReadInteger(section, "Size", Size);
    StatisticAvailable = ini.ReadBool(section, "StatisticAvailable", StatisticAvailable);
    Initialized = ini.ReadBool(section, "Initialized", Initialized);
}

void TVarnoParameter::Assign(const TParameter& source) {
    TMeasuredParameter::Assign(source);
    if (auto* varno = dynamic_cast<const TVarnoParameter*>(&source)) {
        Fluid = varno->Fluid;
        Memory = varno->Memory;
        Address = varno->Address;
        Size = varno->Size;
        StatisticAvailable = varno->StatisticAvailable;
        Initialized = varno->Initialized;
    }
}

// --- TVarnoNumericParameter ------------------------------------------------------------------


std::string TVarnoNumericParameter::GetFullName() const { return NameWithUnits(TVarnoParameter::GetFullName(), Units); }

std::string TVarnoNumericParameter::GetShortName() const {
    return NameWithUnits(TVarnoParameter::GetShortName(), Units);
}

void TVarnoNumericParameter::SaveParameter(TCustomIniFile& ini, const std::string& section) const {
    TVarnoParameter::SaveParameter(ini, section);
    ini.WriteString(section, "Units", Units);
}

void TVarnoNumericParameter::LoadParameter(const TCustomIniFile& ini, const std::string& section) {
    TVarnoParameter::LoadParameter(ini, section);
    Units = ini.ReadString(section, "Units", Units);
}

void TVarnoNumericParameter::Assign(const TParameter& source) {
    TVarnoParameter::Assign(source);
    if (auto* numeric = dynamic_cast<const TVarnoNumericParameter*>(&source)) Units = numeric->Units;
}

}  // namespace varno
