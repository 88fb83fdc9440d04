#include "model/VarnoParameterUnit.h"

#include "core/StringsUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceVarnoProtocolUnit.h"

namespace varno {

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

}  // namespace varno
