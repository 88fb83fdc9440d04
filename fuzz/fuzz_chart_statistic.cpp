// LoadChartStatistic on arbitrary INI text, with two parameters and a calculated-view class that
// the text may name: loading either raises a conversion error for the window's GUID or loads
// what is valid; the presentation, labels, marker, saving and a small export must work after it.
#include <unistd.h>

#include <QGuiApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
#include "views/ChartStatisticFrameUnit.h"

// fontconfig keeps its caches until the process ends; not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

class TFuzzDevice : public varno::TDevice {
public:
    bool ReadDevice() override { return true; }
    std::vector<varno::TDeviceAlias> DeviceAliases() const override { return {}; }
    varno::TDeviceType DeviceType() const override { return {}; }
};

std::string Setup() {
    using namespace varno;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz_chart_statistic";
    static char* argv[] = {name, nullptr};
    static QGuiApplication application(argc, argv);
    InitializeCoreUnits();
    RegisterModelUnits();
    InitializeCommonCalculationFunctionsUnit();
    RegisterStatisticViewClasses();
    RegisterChartStatisticFrameStrings();
    char folder[] = "/tmp/fuzz_chart_XXXXXX";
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
    return path + "/chart.ini";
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
    TChartStatisticFrame chart(true);
    try {
        chart.LoadChartStatistic(file);
    } catch (const EConvertError&) {
        return 0;
    }
    for (TChartSeries* line : chart.ParametersSeries()) {
        line->Add(45000, 1);
        line->AddNull(45000.5);
        line->Add(45001, 2);
    }
    chart.UpdatePresentation();
    chart.ChartMouseMove(100);
    chart.FrameKeyBlank();
    (void)chart.BottomAxisLabel(45000.25);
    chart.SaveChartStatistic();
    // Sizes from the file are refused outside their range; a small one is drawn for real.
    std::string image;
    try {
        if (int64_t(chart.ExportWidth) * chart.ExportHeight <= 256 * 256) chart.SaveChart(image, ".png");
    } catch (const Exception&) {
    }
    return 0;
}
