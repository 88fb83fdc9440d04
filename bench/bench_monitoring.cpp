// A 1920 x 1080 mimic panel with 200 elements (text, bar and arrow in turn) saved as a PNG
// screenshot, offscreen as in the service.
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cstdlib>
#include <memory>
#include <string>

#include "views/MonitoringFrameUnit.h"

namespace {

// Fills a panel once with 200 elements and times only its rendering and encoding to PNG in memory.
void BM_MonitoringScreenshotPNG(benchmark::State& state) {
    using namespace varno;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The library may call this function several times, but a process can have only one
    // QGuiApplication. Static variables keep it, and the arguments it refers to, across the calls.
    static int argc = 1;
    static char name[] = "bench_monitoring";
    static char* argv[] = {name, nullptr};
    static QGuiApplication application(argc, argv);
    TMonitoringFrame panel(false);
    // The toolbar's height is added so that 1080 pixels remain for the panel.
    panel.SetSize(1920, 1080 + TMonitoringFrame::CToolBarHeight);
    for (int i = 0; i < 200; ++i) {
        std::unique_ptr<TMonitoringElement> element;
        if (i % 3 == 0) {
            element = std::make_unique<TTextMonitoringElement>();
        } else {
            auto scale = i % 3 == 1 ? std::unique_ptr<TScaleMonitoringElement>(new TBarMonitoringElement)
                                    : std::unique_ptr<TScaleMonitoringElement>(new TArrowMonitoringElement);
            scale->Minimum = 0;
            scale->Maximum = 100;
            // Values run from 0 to 99 and so fall on both sides of the limits 10 and 90.
            scale->Value = i % 100;
            scale->LowYellow = 10;
            scale->HighRed = 90;
            element = std::move(scale);
        }
        // Ten columns by twenty rows; the last element, i = 199, stands at 1710, 1007, still
        // within 1920 x 1080.
        element->X = (i % 10) * 190;
        element->Y = (i / 10) * 53;
        panel.AddMonitoringElement(std::move(element));
    }
    for (auto _ : state) {
        std::string png;
        panel.SaveMonitoringImage(png, ".png");
        benchmark::DoNotOptimize(png);
    }
}
BENCHMARK(BM_MonitoringScreenshotPNG)->Unit(benchmark::kMillisecond);

}  // namespace
