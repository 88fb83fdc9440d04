// A whole device configuration file from arbitrary text: loading either raises a conversion error
// for a bad GUID or loads with defaults; saving and loading the result again never fails.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/ExceptionsUnit.h"
#include "core/IniFilesUnit.h"
#include "model/DeviceUnit.h"
#include "model/ModelStartupUnit.h"

namespace {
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
    RegisterDeviceStrings();
    auto ini = TCustomIniFile::LoadFromMemoryStream(std::string_view(reinterpret_cast<const char*>(data), size));
    auto device = TDevice::Create<TFuzzDevice>();
    try {
        device->LoadDevice(*ini);
    } catch (const EConvertError&) {
        return 0;
    }
    (void)device->RealTimeInsertSQL();
    TMemIniFile saved;
    device->SaveDevice(saved);
    auto again = TDevice::Create<TFuzzDevice>();
    again->LoadDevice(saved);
    return 0;
}
