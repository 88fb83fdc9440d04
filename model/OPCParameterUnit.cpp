#include "model/OPCParameterUnit.h"

#include "model/DeviceOPCUnit.h"

namespace varno {

bool TOPCParameter::OwnedByOPCDevice() const { return dynamic_cast<const TDeviceOPC*>(OwnerDevice()) != nullptr; }

bool TOPCParameter::GetFixed() const { return !OwnedByOPCDevice(); }

bool TOPCParameter::GetDeletable() const { return OwnedByOPCDevice(); }

void TOPCParameter::SaveParameter(TCustomIniFile& ini, const std::string& section) const {
    TMeasuredParameter::SaveParameter(ini, section);
    ini.WriteString(section, "ItemID", ItemID);
    ini.WriteBool(section, "AcceptUncertainQuality", AcceptUncertainQuality);
}

void TOPCParameter::LoadParameter(const TCustomIniFile& ini, const std::string& section) {
    TMeasuredParameter::LoadParameter(ini, section);
    ItemID = ini.ReadString(section, "ItemID", ItemID);
    AcceptUncertainQuality = ini.ReadBool(section, "AcceptUncertainQuality", AcceptUncertainQuality);
}

void TOPCParameter::Assign(const TParameter& source) {
    TMeasuredParameter::Assign(source);
    if (auto* opc = dynamic_cast<const TOPCParameter*>(&source)) {
        ItemID = opc->ItemID;
        AcceptUncertainQuality = opc->AcceptUncertainQuality;
    }
}

}  // namespace varno
