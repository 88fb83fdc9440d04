#include "drivers/blocks/BlockDeviceUnit.h"

#include <cstring>

#include "core/IniFilesUnit.h"
#include "drivers/blocks/BlockMemoryUnit.h"

namespace varno {

namespace {
constexpr const char* CMaxAddressKey = "MaxAddress";
}  // namespace

void TBlockDevice::SaveDevice(TCustomIniFile& ini) const {
    TVarnoDevice::SaveDevice(ini);
    ini.WriteInteger(MaxAddressSection(), CMaxAddressKey, FMaxAddress);
}

void TBlockDevice::LoadDevice(const TCustomIniFile& ini) {
    TVarnoDevice::LoadDevice(ini);
    // An edited file may name an address past the value image; the poll reads only the image.
    FMaxAddress = ClampBlockMaxAddress(ini.ReadInteger(MaxAddressSection(), CMaxAddressKey, FMaxAddress),
                                       ImageMeasures());
}

void TBlockDevice::Assign(const TDevice& source) {
    TVarnoDevice::Assign(source);
    if (auto* block = dynamic_cast<const TBlockDevice*>(&source);
        block && std::strcmp(block->MaxAddressSection(), MaxAddressSection()) == 0)
        FMaxAddress = block->FMaxAddress;
}

}  // namespace varno
