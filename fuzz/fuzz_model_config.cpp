// Device-file sections (channels, parameters, thresholds) and users.ini from arbitrary text:
// loading either raises a conversion error for a bad GUID or loads with defaults; never more.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/ExceptionsUnit.h"
#include "core/IniFilesUnit.h"
#include "model/DeviceUnit.h"
#include "model/ModelStartupUnit.h"
#include "model/UsersUnit.h"

namespace {
// The device base is abstract; this one only holds channels.
class TFuzzDevice : public varno::TDevice {
public:
    bool ReadDevice() override { return true; }
    std::vector<varno::TDeviceAlias> DeviceAliases() const override { return {}; }
    varno::TDeviceType DeviceType() const override { return {}; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varno;
    if (size > 1 << 16) return 0;
    RegisterModelUnits();
    auto ini = TCustomIniFile::LoadFromMemoryStream(std::string_view(reinterpret_cast<const char*>(data), size));
    TFuzzDevice device;
    for (int i = 0; i < 4; ++i) {
        const std::string section = "Channel" + std::to_string(i);
        if (!ini->SectionExists(section)) break;
        device.Channels.push_back(std::make_unique<TChannel>(&device));
        try {
            device.Channels.back()->LoadChannel(*ini, section);
        } catch (const EConvertError&) {
        }
    }
    for (auto* parameter : device.Parameters()) {
        (void)parameter->FullPath();
        (void)parameter->ValueLabel();
        for (const auto& threshold : parameter->Thresholds) (void)threshold->Description();
    }
    TUser user;
    user.LoadUser(*ini, "User0");
    (void)user.PermissionsText();
    return 0;
}
