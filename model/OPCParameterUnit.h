// Parameters that name an item of an OPC Data Access server: the item identifier and whether
// values of uncertain quality are accepted. No OPC client exists on this platform, so they are
// configured, saved and shown but never read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/MeasuredParameterUnit.h"

namespace varno {

// The item settings, saved after the measured parameter's keys.
struct TOPCItemSettings {
    std::string ItemID;
    bool AcceptUncertainQuality = false;
    void SaveLevel(TCustomIniFile& ini, const std::string& section) const;
    void LoadLevel(const TCustomIniFile& ini, const std::string& section);
};

class TOPCParameter : public TParameterWithSettings<TMeasuredParameter, TOPCItemSettings> {
public:
    using TParameterWithSettings::TParameterWithSettings;

    // Editable and deletable only inside an OPC device.
    bool GetFixed() const override;
    bool GetDeletable() const override;
    // Variant type codes the class accepts from the server.
    virtual std::vector<uint16_t> SupportedVarTypes() const = 0;

private:
    bool OwnedByOPCDevice() const;
};

}  // namespace varno
