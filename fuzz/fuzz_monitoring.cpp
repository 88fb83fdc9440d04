// A mimic panel file of arbitrary text: loading must finish, and the screenshot of what was
// loaded must either succeed or refuse a size, never crash.
#include <QGuiApplication>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/CoreStartupUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/PathsUnit.h"
#include "model/ModelStartupUnit.h"
#include "views/MonitoringFrameUnit.h"

namespace {

std::string Setup() {
    using namespace varno;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz_monitoring";
    static char* argv[] = {name, nullptr};
    static QGuiApplication application(argc, argv);
    InitializeCoreUnits();
    RegisterModelUnits();
    RegisterMonitoringElementClasses();
    char folder[] = "/tmp/fuzz_monitoring_XXXXXX";
    const std::string path = ::mkdtemp(folder);
    TPaths::SetExecutableFolderOverride(path + "/");
    TPaths::SetPortable(true);
    return path + "/panel.ini";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string file = Setup();
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    varno::TMonitoringFrame panel(false);
    try {
        panel.LoadMonitoring(file);
    } catch (const varno::Exception&) {
        return 0;  // a "GUID" that is no GUID
    }
    // Keep each run small: the size refusal is tested elsewhere.
    if (panel.Width() > 512 || panel.Height() > 512) panel.SetSize(200, 200);
    std::string png;
    try {
        panel.SaveMonitoringImage(png, ".png");
    } catch (const varno::Exception&) {
    }
    return 0;
}
