/*
 * Makes a parameter's fixed and deletable state depend on its owning device, and saves and loads
 * the item settings under matching keys.
 */
#include "model/OPCParameterUnit.h"

#include "model/DeviceOPCUnit.h"
#include "model/SettingFieldsUnit.h"

namespace varno {

// A null owner gives false too, since dynamic_cast of null is null; such a parameter is fixed and
// not deletable.
bool TOPCParameter::OwnedByOPCDevice() const { return dynamic_cast<const TDeviceOPC*>(OwnerDevice()) != nullptr; }

bool TOPCParameter::GetFixed() const { return !OwnedByOPCDevice(); }

bool TOPCParameter::GetDeletable() const { return OwnedByOPCDevice(); }

void TOPCItemSettings::SaveLevel(TCustomIniFile& ini, const std::string& section) const {
    TSettingWriter write{ini, section};
    write("ItemID", ItemID);
    write("AcceptUncertainQuality", AcceptUncertainQuality);
}

void TOPCItemSettings::LoadLevel(const TCustomIniFile& ini, const std::string& section) {
    TSettingReader read{ini, section};
    read("ItemID", ItemID);
    read("AcceptUncertainQuality", AcceptUncertainQuality);
}

}  // namespace varno
