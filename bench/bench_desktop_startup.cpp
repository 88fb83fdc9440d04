// Start-up of the desktop program's main window, offscreen: 1,000 calculated devices of 20
// parameters each in 20 device list windows, from FormCreate until the window is shown and its
// first events are handled. Each iteration starts afresh in the same portable folder, after one
// untimed start has created the device databases.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>
#include <QTabWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/QtUserInteractionUnit.h"
#include "desktop/main/MainUnit.h"
#include "shell/ProgramStartupUnit.h"

namespace {

using namespace varno;

// Writes a complete portable configuration to a temporary folder, points the program's paths at it
// and repeatedly creates, shows and destroys the main form. The windows, devices, channels and
// parameters are tied together by GUIDs computed from their indexes, so the files refer to one
// another without a lookup table. main prepares the application, the program units and the user
// interaction before the benchmarks run, and takes the last two down afterwards.
constexpr int CDevices = 1000;
constexpr int CWindows = 20;
constexpr int CParameters = 20;

void WriteConfiguration(const std::string& folder) {
    const std::string config = folder + "/varnoscopia";
    ForceDirectories(config + "/devices");
    ForceDirectories(config + "/devicestrees");
    std::ofstream(config + "/language.ini") << "[LanguageManager]\nLanguage=1\n";
    for (int w = 0; w < CWindows; ++w) {
        // The third digit group of the GUIDs separates the kinds: 0000 for devices, 0001 for
        // channels, 0002 for parameters and 0003 for windows, so equal indexes of different kinds
        // do not collide.
        std::ofstream tree(config + Format("/devicestrees/{%08X-0003-4000-8000-000000000000}.ini", w));
        tree << Format("[AttachableFrame]\nGUID={%08X-0003-4000-8000-000000000000}\nCaption=Workshop %d\n\n", w, w + 1);
        // Devices are numbered through all windows, 50 to a window: device 7 of window 3 is 3 * 50
        // + 7 = 157, written as 9D. This must give the same GUID as the device files below.
        for (int d = 0; d < CDevices / CWindows; ++d)
            tree << Format("[Device%d]\nGUID={%08X-0000-4000-8000-%012X}\n\n", d, w * (CDevices / CWindows) + d,
                           w * (CDevices / CWindows) + d);
    }
    for (int i = 0; i < CDevices; ++i) {
        std::ofstream device(config + Format("/devices/{%08X-0000-4000-8000-%012X}.ini", i, i));
        device << Format("[Device]\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\nName=Bench %d\n", i)
               << Format("TechNumber=%08d\nPollPeriod=1000\nWriteStatistic=1\nWriteStatisticPattern=0\n", i)
               << "Autostart=1\nActive=1\n\n"
               << Format("[Channel0]\nGUID={%08X-0001-4000-8000-000000000000}\nName=C\nActive=1\n\n", i);
        for (int p = 0; p < CParameters; ++p)
            device << Format("[Channel0_Parameter%d]\nIdentifier={5932A346-B174-4A34-8358-D327EF03C359}\n", p)
                   << Format("GUID={%08X-0002-4000-8000-%012X}\nName=P%d\nSymbol=P%d\nActive=1\n", i, p, p, p)
                   << Format("Formula=SWVP(%d)\nDecimal=2\n\n", p);
    }
}

void BM_DesktopStartup(benchmark::State& state) {
    char pattern[] = "/tmp/varno_bench_desktop_XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    WriteConfiguration(folder);
    // The temporary stream creates an empty lock file and closes it at once, before its path is
    // handed over.
    std::ofstream(folder + "/lock") << "";
    SetSingleInstanceLockFile(folder + "/lock");
    TPaths::SetExecutableFolderOverride(folder + "/");
    TPaths::SetPortable(true);
    // Nobody answers: a dialog would be a failure of the start-up.
    SetModalHook([&state](QDialog&) {
        // The hook holds a reference to this function's state, so it has to be cleared before the
        // function returns. Rejecting the dialog lets the run go on instead of waiting for an
        // answer.
        state.SkipWithError("a dialog opened during the start-up");
        return int(QDialog::Rejected);
    });
    // The first start creates the 1,000 device databases; the starts measured find them there.
    const auto start = [] {
        auto* form = new TMainForm;
        form->FormCreate();
        form->show();
        // Pending events and calls queued for the main thread are handled here, so that work put
        // off by FormCreate or show is charged to the start.
        QCoreApplication::processEvents();
        TThread::CheckSynchronize(0);
        return form;
    };
    const auto firstBegin = std::chrono::steady_clock::now();
    // This figure includes destroying the form, unlike the measured iterations, which pause the
    // timer first.
    delete start();
    state.counters["first_start_ms"] =
        double(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - firstBegin)
                   .count());
    for (auto _ : state) {
        TMainForm* form = start();
        state.PauseTiming();
        if (form->TabControl()->count() != CWindows) state.SkipWithError("not every window was restored");
        delete form;
        // What the destroyed form left queued is handled while the timer is paused, so the next
        // start does not pay for it.
        QCoreApplication::processEvents();
        TThread::CheckSynchronize(0);
        state.ResumeTiming();
    }
    SetModalHook({});
    TPaths::SetPortable(false);
    TPaths::SetExecutableFolderOverride({});
    std::system(("rm -rf " + folder).c_str());
}
BENCHMARK(BM_DesktopStartup)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    // Forms come and go between iterations, so the closing of the last window must not be taken as
    // the end of the program.
    QApplication::setQuitOnLastWindowClosed(false);
    InitializeProgramUnits();
    RegisterMainUnitStrings();
    TApplication::Instance().Install();
    TQtUserInteraction interaction;
    SetUserInteraction(&interaction);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The interaction is a local object, so the global pointer to it is cleared before it is
    // destroyed.
    SetUserInteraction(nullptr);
    FinalizeProgramUnits();
    return 0;
}
