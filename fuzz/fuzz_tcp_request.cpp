// One TCP JSON server request line from arbitrary bytes: the answer is always one or more lines,
// each valid JSON, and a failure is always the single error line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "core/CoreStartupUnit.h"
#include "core/PathsUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "model/ModelStartupUnit.h"
#include "services/TCPServerUnit.h"
#include "frames/DevicesTreeFrameUnit.h"

namespace {

class TFuzzDevice : public varno::TDevice {
public:
    bool ReadDevice() override { return true; }
    std::vector<varno::TDeviceAlias> DeviceAliases() const override { return {}; }
    varno::TDeviceType DeviceType() const override { return {}; }
};

varno::TTCPServer& Server() {
    using namespace varno;
    static std::once_flag once;
    static std::unique_ptr<TTCPServer> server;
    std::call_once(once, [] {
        InitializeCoreUnits();
        // Everything the devices touch (their database folder) stays in a temporary folder.
        static std::string folder = "/tmp/varno-fuzz-XXXXXX";
        if (!mkdtemp(folder.data())) std::abort();
        TPaths::SetExecutableFolderOverride(folder);
        TPaths::SetPortable(true);
        RegisterModelUnits();
        RegisterDevicesTreeFrameStrings();
        GDevices = std::make_unique<TDeviceList>();
        // One readable device, one that only its window lets through, one forbidden.
        for (const char* number : {"00000001", "00000002", "00000003"}) {
            auto device = TDevice::Create<TFuzzDevice>();
            device->Name = std::string("Прибор ") + number;
            device->TechNumber = number;
            device->Channels.push_back(std::make_unique<TChannel>(device.get()));
            device->Channels[0]->Parameters.push_back(
                std::make_unique<TMeasuredDoubleParameter>(device->Channels[0].get()));
            GDevices->Append(std::move(device));
        }
        auto* window = TApplicationFrames::GetInstance().Add(std::make_unique<TDevicesTreeFrame>(false));
        window->Attach((*GDevices)[1].get());
        window->Attach((*GDevices)[2].get());
        server = std::make_unique<TTCPServer>(0, "127.0.0.1");
        server->AllowedDevices = {(*GDevices)[0]->GUID};
        server->AllowedDevicesTrees = {window->GUID()};
    });
    return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The connection refuses longer lines before they reach the parser.
    if (size > varno::TTCPServer::CMaxLineLength) return 0;
    const auto answer = Server().ProceedJSONRequest(std::string(reinterpret_cast<const char*>(data), size));
    if (answer.empty()) __builtin_trap();
    for (const auto& line : answer) {
        const auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("success")) __builtin_trap();
        if (parsed["success"] == false && answer.size() != 1) __builtin_trap();
    }
    return 0;
}
