// LoadSummaryStatistic on arbitrary INI text, with two parameters and the calculated-view classes
// that the text may name: loading either raises a conversion error for the window's GUID or loads
// what is valid; summarizing, the text export and saving what was loaded must work again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "acquisition/StatisticQueryUnit.h"
#include "core/CoreStartupUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/PathsUnit.h"
#include "model/ChannelUnit.h"
#include "model/DevicesUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "model/ModelStartupUnit.h"
#include "model/formula/CommonCalculationFunctionsUnit.h"
#include "views/SummaryStatisticFrameUnit.h"

namespace {

class TFuzzDevice : public varno::TDevice {
public:
    bool ReadDevice() override { return true; }
    std::vector<varno::TDeviceAlias> DeviceAliases() const override { return {}; }
    varno::TDeviceType DeviceType() const override { return {}; }
};

std::string Setup() {
    using namespace varno;
    InitializeCoreUnits();
    RegisterModelUnits();
    InitializeCommonCalculationFunctionsUnit();
    RegisterStatisticViewClasses();
    RegisterSummaryStatisticFrameStrings();
    char folder[] = "/tmp/fuzz_summary_XXXXXX";
    const std::string path = ::mkdtemp(folder);
    TPaths::SetExecutableFolderOverride(path + "/");
    TPaths::SetPortable(true);
    GDevices = std::make_unique<TDeviceList>();
    auto device = std::make_unique<TFuzzDevice>();
    device->Channels.push_back(std::make_unique<TChannel>(device.get()));
    for (const char* guid : {"{11111111-1111-1111-1111-111111111111}", "{22222222-2222-2222-2222-222222222222}"}) {
        auto parameter = std::make_unique<TMeasuredDoubleParameter>(device->Channels[0].get(), StringToGUID(guid));
        device->Channels[0]->Parameters.push_back(std::move(parameter));
    }
    GDevices->push_back(std::move(device));
    return path + "/summary.ini";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varno;
    if (size > 1 << 16) return 0;
    static const std::string file = Setup();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    TSummaryStatisticFrame summary(true);
    try {
        summary.LoadSummaryStatistic(file);
    } catch (const EConvertError&) {
        return 0;
    }
    (void)summary.AttachedActiveParameters();
    (void)summary.TimeChunkText();
    summary.SummarizeMemoryTable();
    summary.ShowSummary();
    std::string txt;
    summary.SaveSummaryTXT(txt, nullptr);
    summary.SaveSummaryStatistic();
    return 0;
}
