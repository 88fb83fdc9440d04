// The world the view-settings harnesses load into: the core, model and calculated-view classes,
// a portable folder of its own under /tmp, and one device with two double parameters that a
// fuzzed file may name by GUID.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/StatisticQueryUnit.h"
#include "core/CoreStartupUnit.h"
#include "core/PathsUnit.h"
#include "model/ChannelUnit.h"
#include "model/DevicesUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "model/ModelStartupUnit.h"
#include "model/formula/CommonCalculationFunctionsUnit.h"

namespace fuzzsetup {

class TFuzzDevice : public varno::TDevice {
public:
    bool ReadDevice() override { return true; }
    std::vector<varno::TDeviceAlias> DeviceAliases() const override { return {}; }
    varno::TDeviceType DeviceType() const override { return {}; }
};

// Registers the units and the view's strings, and returns "<fresh folder>/<name>.ini", the file
// each run writes its input to.
inline std::string SetupStatisticView(const std::string& name, void (*registerViewStrings)()) {
    using namespace varno;
    InitializeCoreUnits();
    RegisterModelUnits();
    InitializeCommonCalculationFunctionsUnit();
    RegisterStatisticViewClasses();
    registerViewStrings();
    std::string pattern = "/tmp/fuzz_" + name + "_XXXXXX";
    const std::string path = ::mkdtemp(pattern.data());
    TPaths::SetExecutableFolderOverride(path + "/");
    TPaths::SetPortable(true);
    GDevices = std::make_unique<TDeviceList>();
    auto device = std::make_unique<TFuzzDevice>();
    device->Channels.push_back(std::make_unique<TChannel>(device.get()));
    for (const char* guid :
         {"{11111111-1111-1111-1111-111111111111}", "{22222222-2222-2222-2222-222222222222}"}) {
        auto parameter =
            std::make_unique<TMeasuredDoubleParameter>(device->Channels[0].get(), StringToGUID(guid));
        device->Channels[0]->Parameters.push_back(std::move(parameter));
    }
    GDevices->Append(std::move(device));
    return path + "/" + name + ".ini";
}

// Replaces File with one run's input.
inline void WriteInput(const std::string& file, const uint8_t* data, size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

}  // namespace fuzzsetup
