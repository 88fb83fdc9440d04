/*
 * Keeps a parameter's place in instrument memory and lets the class of the owning device decide
 * whether it is fixed or deletable. Saving and loading run through one shared field list, so both
 * use the same keys.
 */
#include "model/VarnoParameterUnit.h"

#include "core/StringsUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceVarnoProtocolUnit.h"
#include "model/SettingFieldsUnit.h"

namespace varno {

namespace {
// A computed value has no area: its letter is saved as an empty text.
template <typename TSettings, typename TField>
void VarnoMemoryFields(TSettings& s, TField field) {
    // TSettings is deduced const when saving and mutable when loading. Renaming a key cuts off
    // values already saved under it.
    field("Fluid", s.Fluid);
    field("Memory", s.Memory);
    field("Address", s.Address);
    field("Size", s.Size);
    field("StatisticAvailable", s.StatisticAvailable);
    field("Initialized", s.Initialized);
}
}  // namespace

// --- TVarnoParameter -------------------------------------------------------------------------

void TVarnoParameter::InitializeParameter(char memory, int32_t address, int32_t size, bool statisticAvailable) {
    Memory = memory;
    Address = address;
    Size = size;
    StatisticAvailable = statisticAvailable;
    Initialized = true;
}

bool TVarnoParameter::OwnedByVarnoProtocolDevice() const {
    // A null owner also gives false, which makes the parameter fixed and not deletable.
    return dynamic_cast<const TDeviceVarnoProtocol*>(OwnerDevice()) != nullptr;
}

bool TVarnoParameter::GetFixed() const { return !OwnedByVarnoProtocolDevice(); }

// Clearing Fluid has no effect while the inherited answer is true.
bool TVarnoParameter::GetFluid() const { return TMeasuredParameter::GetFluid() || Fluid; }

bool TVarnoParameter::GetDeletable() const { return OwnedByVarnoProtocolDevice(); }

void TVarnoMemorySettings::SaveLevel(TCustomIniFile& ini, const std::string& section) const {
    VarnoMemoryFields(*this, TSettingWriter{ini, section});
}

void TVarnoMemorySettings::LoadLevel(const TCustomIniFile& ini, const std::string& section) {
    VarnoMemoryFields(*this, TSettingReader{ini, section});
}

}  // namespace varno
