// LoadChartStatistic on arbitrary INI text, with two parameters and a calculated-view class that
// the text may name: loading either raises a conversion error for the window's GUID or loads
// what is valid; the presentation, labels, marker, saving and a small export must work after it.
#include <QGuiApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/ExceptionsUnit.h"
#include "fuzz/FuzzStatisticViewSetup.h"
#include "views/ChartStatisticFrameUnit.h"

// fontconfig keeps its caches until the process ends; not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

std::string Setup() {
    using namespace varno;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz_chart_statistic";
    static char* argv[] = {name, nullptr};
    static QGuiApplication application(argc, argv);
    return fuzzsetup::SetupStatisticView("chart", &RegisterChartStatisticFrameStrings);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varno;
    if (size > 1 << 16) return 0;
    static const std::string file = Setup();
    fuzzsetup::WriteInput(file, data, size);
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
