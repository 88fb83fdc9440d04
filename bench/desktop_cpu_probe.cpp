// CPU of the add-device wizard on the main thread, in a desktop program of its own (the windows'
// kit, the program's registrations, its idle pass): the process's utime+stime from /proc/self/stat
// over MEASURE seconds after SETTLE seconds, as per cent of one core. Run it on a display of its
// own (bench/desktop_cpu.sh starts Xvfb); the X server's share is not counted.
// Modes:
//   closed  no window but the program's loop (what the harness costs by itself)
//   wizard  the wizard open on its first page
//   listen  the wizard, interface first, the Wi-Fi terminal listening for instruments (the
//           listening lasts longer than the measure)
//   main    the program's main window on the demonstration configuration (FOLDER: a copy of
//           packaging/demo/varnoscopia), no wizard
//   program the same main window with the wizard open over its device list window
// Usage: desktop_cpu_probe <mode> [SETTLE] [MEASURE] [english]
// With VARNO_A11Y_COUNT=1 (and an accessibility bridge that is on) the accessibility events of the
// measure are counted by kind and object class instead of going to the bridge, and printed.
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "desktop/kit/DevicesTreeRunnersUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/ProgressFormUnit.h"
#include "desktop/kit/QtUserInteractionUnit.h"
#include "desktop/main/DesktopDialogsUnit.h"
#include "desktop/main/MainUnit.h"
#include "desktop/views/ViewsGuiStartupUnit.h"
#include "drivers/DriverClassesUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "exchange/udp/VarnoUDPUnit.h"
#include "core/LanguageManagerUnit.h"
#include "core/PathsUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "frames/CommunicationTerminalSettingsFrameHelperUnit.h"
#include "model/DeviceUnit.h"
#include "shell/ProgramStartupUnit.h"

namespace {

using namespace varno;

// No other device uses anything.
class TNoDevices : public ICommunicationTerminalSettingsFrameHelper {
public:
    TStringIntegersPairs TCommunicationTerminalVarnoCOM_RestrictedAddresses() const override { return {}; }
    std::vector<std::string> TCommunicationTerminalVarnoUSB_RestrictedTechNumbers() const override { return {}; }
    std::vector<std::string> TCommunicationTerminalVarnoUDP_RestrictedHosts() const override { return {}; }
    std::vector<std::string> TCommunicationTerminalVarnoWiFi_RestrictedHosts() const override { return {}; }
    std::vector<std::string> TCommunicationTerminalVarnoBLE_RestrictedTechNumbers() const override { return {}; }
    TStringIntegersPairs TCommunicationTerminalModbusCOM_RestrictedIdentifiers() const override { return {}; }
    TStringIntegersPairs TCommunicationTerminalModbusTCP_RestrictedIdentifiers() const override { return {}; }
    TGUIDIntegersPairs TCommunicationTerminalKivInternal_RestrictedAddresses() const override { return {}; }
    TStringStringsPairs TCommunicationTerminalKivEthernet_RestrictedTechNumbers() const override { return {}; }
    TStringStringsPairs TCommunicationTerminalKivMQTT_RestrictedTechNumbers() const override { return {}; }
    std::vector<std::string> TCommunicationTerminalVarnoPassiveJSONWiFi_RestrictedTechNumbers() const override {
        return {};
    }
};

// utime + stime of this process, in clock ticks.
long long CpuTicks() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold blanks: count the fields after its closing bracket.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) {
            stime = std::stoll(field);
            break;
        }
    }
    return utime + stime;
}

// Accessibility events of the measure, by kind and class of the object they are about.
std::map<std::pair<int, std::string>, long> GAccessibleEvents;
bool GCountAccessibleEvents = false;

void CountAccessibleEvent(QAccessibleEvent* event) {
    if (!GCountAccessibleEvents) return;
    QObject* object = event->object();
    ++GAccessibleEvents[{int(event->type()), object ? object->metaObject()->className() : "?"}];
}

QDialog* ShownWizard() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible() &&
                                                           dialog->findChild<QWidget*>("CommunicationTerminalFirstButton"))
            return dialog;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "wizard";
    const int settle = argc > 2 ? std::atoi(argv[2]) : 10;
    const int measure = argc > 3 ? std::atoi(argv[3]) : 60;
    if (mode != "closed" && mode != "wizard" && mode != "listen" && mode != "main" && mode != "program") {
        std::fprintf(stderr, "usage: %s closed|wizard|listen|main|program [settle] [measure]\n", argv[0]);
        return 2;
    }
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    InitializeProgramUnits();
    RegisterDesktopDriverClasses();
    RegisterMainUnitStrings();
    RegisterProgressFormStrings();
    RegisterViewsWidgets();
    RegisterDesktopDialogs();
    TApplication::Instance().Install();
    TQtUserInteraction interaction;
    SetUserInteraction(&interaction);
    if (argc > 4 && std::string(argv[4]) == "english") TLanguageManager::GetInstance().SetEnglishLanguage();
    // The listening outlasts the measure; nothing answers it here.
    SetUDPSearchWait(std::chrono::seconds(settle + measure + 30));

    long long start = 0;
    double percent = -1;
    const long hz = ::sysconf(_SC_CLK_TCK);
    const bool countAccessibleEvents = std::getenv("VARNO_A11Y_COUNT") != nullptr;
    if (countAccessibleEvents) QAccessible::installUpdateHandler(CountAccessibleEvent);
    QTimer::singleShot(std::chrono::seconds(settle), [&] {
        start = CpuTicks();
        GCountAccessibleEvents = countAccessibleEvents;
    });
    QTimer::singleShot(std::chrono::seconds(settle + measure), [&] {
        percent = 100.0 * double(CpuTicks() - start) / double(hz) / measure;
        // Done: whatever runs (a search, the dialogs after it) ends with the process.
        if (countAccessibleEvents) {
            std::fprintf(stderr, "accessibility %s; events over %d s:\n", QAccessible::isActive() ? "on" : "off", measure);
            for (const auto& [key, count] : GAccessibleEvents)
                std::fprintf(stderr, "  event 0x%04x on %s: %ld\n", key.first, key.second.c_str(), count);
        }
        std::printf("%s: %.2f %% of a core over %d s\n", mode.c_str(), percent, measure);
        std::fflush(stdout);
        ::_exit(0);
    });
    if (mode == "listen") {
        // The way a user gets there: interface first, the Wi-Fi terminal, the search button.
        QTimer::singleShot(std::chrono::seconds(1), [] {
            QDialog* wizard = ShownWizard();
            if (!wizard) return;
            wizard->findChild<QPushButton*>("CommunicationTerminalFirstButton")->click();
            auto* terminals = wizard->findChild<QComboBox*>("CommunicationTerminalComboBox");
            for (int i = 0; i < terminals->count(); ++i)
                if (terminals->itemText(i) == QStr(_RSCommunicationTerminalNameVarnoWiFi())) {
                    terminals->setCurrentIndex(i);
                    break;
                }
            QTimer::singleShot(500, wizard, [wizard] {
                auto* find = wizard->findChild<QToolButton*>("FindDevicesSpeedButton");
                if (find && find->isVisible()) find->click();
                else std::fprintf(stderr, "no search button for the Wi-Fi terminal\n");
            });
        });
    }
    TNoDevices helper;
    if (mode == "main" || mode == "program") {
        const char* folder = std::getenv("FOLDER");
        if (!folder) {
            std::fprintf(stderr, "FOLDER: the folder that holds varnoscopia/\n");
            return 2;
        }
        TPaths::SetExecutableFolderOverride(std::string(folder) + "/");
        TPaths::SetPortable(true);
        auto* form = new TMainForm;
        form->FormCreate();
        form->show();
        if (mode == "program")
            QTimer::singleShot(std::chrono::seconds(1), [] {
                const auto windows = DevicesTreeFrames();
                if (windows.empty()) {
                    std::fprintf(stderr, "no device list window\n");
                    return;
                }
                DevicesTreeRunners().ShowAddDeviceForm(*windows.front());
            });
        application.exec();
    } else if (mode == "closed") application.exec();
    else DevicesTreeRunners().ShowAddDeviceForm(helper);
    std::fprintf(stderr, "ended before the measure\n");
    return 1;
}
