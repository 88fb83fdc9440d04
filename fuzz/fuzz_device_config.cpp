// A whole device configuration file from arbitrary text: loading either raises a conversion error
// for a bad GUID or loads with defaults; its polled row is stored in a database made for it, or the
// store refuses the table; saving and loading the result again never fails.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/ExceptionsUnit.h"
#include "core/IniFilesUnit.h"
#include "core/PathsUnit.h"
#include "model/DeviceUnit.h"
#include "model/ModelStartupUnit.h"
#include "storage/SQLiteUnit.h"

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
    static const bool portable = [] {
        char folder[] = "/tmp/fuzz_device_config_XXXXXX";
        varno::TPaths::SetExecutableFolderOverride(std::string(::mkdtemp(folder)) + "/");
        varno::TPaths::SetPortable(true);
        return true;
    }();
    (void)portable;
    try {
        device->InitializeDatabase();
        device->Store().WriteToDatabaseRealTime();
    } catch (const ESQLiteError&) {
        // More columns than SQLite takes: the device polls on without a database.
    }
    device->Store().Close();
    ::unlink(device->DatabaseFile().c_str());
    for (const char* suffix : {"-wal", "-shm"}) ::unlink((device->DatabaseFile() + suffix).c_str());
    TMemIniFile saved;
    device->SaveDevice(saved);
    auto again = TDevice::Create<TFuzzDevice>();
    again->LoadDevice(saved);
    return 0;
}
