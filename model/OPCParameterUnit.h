// Parameters that name an item of an OPC Data Access server: the item identifier and whether
// values of uncertain quality are accepted. No OPC client exists on this platform, so they are
// configured, saved and shown but never read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/MeasuredParameterUnit.h"

namespace varno {

class TOPCParameter : public TMeasuredParameter {
public:
    using TMeasuredParameter::TMeasuredParameter;

    std::string ItemID;
    bool AcceptUncertainQuality = false;

    // Editable and deletable only inside an OPC device.
    bool GetFixed() const override;
    bool GetDeletable() const override;
    void SaveParameter(TCustomIniFile& ini, const std::string& section) const override;
    void LoadParameter(const TCustomIniFile& ini, const std::string& section) override;
    void Assign(const TParameter& source) override;
    // Variant type codes the class accepts from the server.
    virtual std::vector<uint16_t> SupportedVarTypes() const = 0;

private:
    bool OwnedByOPCDevice() const;
};

}  // namespace varno
