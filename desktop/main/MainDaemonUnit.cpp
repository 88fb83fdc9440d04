// The main window's service submenu, the service bar's buttons and the start and stop runs.
#include "desktop/main/MainDaemonUnit.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QScopeGuard>
#include <QToolButton>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/DateTimeUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/KivDaemonUtilityUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/ProgressFormUnit.h"
#include "desktop/main/MainUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/UsersUnit.h"
#include "services/TCPServerUnit.h"
#include "services/WebServerUnit.h"
#include "shell/KivDaemonControlUnit.h"

namespace varno {

// The keys are the addresses of the header's resource strings, whose own texts are Russian.
// call_once turns repeat calls into no-ops, so code that needs one of these texts may call this
// first without keeping track. A translation has to keep its %d or %s, since the callers pass an
// argument for it.
void RegisterMainDaemonStrings() {
    RegisterKivDaemonControlStrings();
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSDaemon, "Linux daemon"},
            {&_RSStartDaemon, "Start the daemon"},
            {&_RSStopDaemon, "Stop the daemon"},
            {&_RSActivateDaemon, "Activate the daemon"},
            {&_RSDeactivateDaemon, "Deactivate the daemon"},
            {&_RSDaemonStart, "Start the daemon"},
            {&_RSDaemonStop, "Stop the daemon"},
            {&_RSStoppingAutostartingDevices, "Stopping auto-start devices..."},
            {&_RSClosingNetwokrPorts, "Closing network ports..."},
            {&_RSStartingDaemon, "Starting daemon..."},
            {&_RSStartingDaemonCountdown, "Starting daemon (%d)..."},
            {&_RSCouldNotStartDaemon, "Could not start Varno Scopia daemon!"},
            {&_RSDaemonStartReason, "Reason: %s"},
            {&_RSDaemonStartCancelled, "the start was cancelled"},
            {&_RSDaemonNoPIDFile, "the service did not write its PID file within %d s"},
            {&_RSStoppingDaemon, "Stopping daemon..."},
            {&_RSStoppingDaemonCountdown, "Stopping the daemon (%d)..."},
            {&_RSCouldNotStopDaemon, "Could not stop Varno Scopia daemon!"},
            {&_RSStartingAutostartingDevices, "Starting auto-start devices..."},
            {&_RSOpeningNetwokrPorts, "Opening network ports..."},
            {&_RSPortableDaemonException,
             "The program is running in portable mode. To run the daemon in portable mode, you must manually edit the "
             "Systemd kivd.service file settings, ensure it is registered in the system, and activate it manually!"},
            {&_RSDaemonEnableFail, "Activation daemon error!"},
            {&_RSDaemonDisableFail, "Deactivation daemon error!"},
        });
    });
}

// The submenu gets parent as its Qt owner but is not inserted into it here; the caller receives
// it. The actions start with a null text, which Qt reads as empty, and are later looked up by the
// object names given here, so these names must stay in step with SetServiceDaemonTexts and
// ServiceDaemonMenuItemClick.
QMenu* TMainForm::CreateServiceDaemonMenuItems(QMenu* parent) {
    RegisterMainDaemonStrings();
    FServiceDaemonMenuItem = NewMenu(parent, "ServiceDaemonMenuItem", QStr(_RSDaemon()));
    // The texts follow the language: SetServiceDaemonTexts.
    AddMenuAction(FServiceDaemonMenuItem, "ServiceDaemonStartMenuItem", nullptr, 25,
                  [this] { StartServiceDaemonSpeedButtonClick(); });
    AddMenuAction(FServiceDaemonMenuItem, "ServiceDaemonStopMenuItem", nullptr, 26,
                  [this] { StopServiceDaemonSpeedButtonClick(); });
    FServiceDaemonMenuItem->addSeparator();
    AddMenuAction(FServiceDaemonMenuItem, "ServiceDaemonActivateMenuItem", nullptr, -1,
                  [this] { ServiceDaemonActivateMenuItemClick(); });
    AddMenuAction(FServiceDaemonMenuItem, "ServiceDaemonDeactivateMenuItem", nullptr, -1,
                  [this] { ServiceDaemonDeactivateMenuItemClick(); });
    connect(FServiceDaemonMenuItem, &QMenu::aboutToShow, this, [this] { Guard([this] { ServiceDaemonMenuItemClick(); }); });
    return FServiceDaemonMenuItem;
}

// Needs the submenu and the service bar's buttons to exist, since the looked-up actions are used
// unchecked. FormCreate calls it after the language is chosen.
void TMainForm::SetServiceDaemonTexts() {
    FServiceDaemonMenuItem->menuAction()->setText(QStr(_RSDaemon()));
    findChild<QAction*>("ServiceDaemonActivateMenuItem")->setText(QStr(_RSActivateDaemon()));
    findChild<QAction*>("ServiceDaemonDeactivateMenuItem")->setText(QStr(_RSDeactivateDaemon()));
    findChild<QAction*>("ServiceDaemonStartMenuItem")->setText(QStr(_RSStartDaemon()));
    findChild<QAction*>("ServiceDaemonStopMenuItem")->setText(QStr(_RSStopDaemon()));
    FStartServiceDaemonSpeedButton->setToolTip(QStr(_RSStartDaemon()));
    FStopServiceDaemonSpeedButton->setToolTip(QStr(_RSStopDaemon()));
}

bool TMainForm::IdleDaemonEnabled() {
    // The unit state is a bus round trip: the idle pass asks at most once a second.
    const int64_t now = NowUnixMs();
    // After a read at 5000 ms, a pass at 5999 gets the kept answer and one at 6000 asks again. The
    // last test covers a clock set back: without it the difference would be negative and the old
    // answer would stay until the clock caught up.
    if (!FDaemonEnabledRead || now - FDaemonEnabledReadMs >= 1000 || now < FDaemonEnabledReadMs) {
        FDaemonEnabled = IsDaemonEnabled();
        FDaemonEnabledRead = true;
        FDaemonEnabledReadMs = now;
    }
    return FDaemonEnabled;
}

void TMainForm::ServiceDaemonMenuItemClick() {
    // Asked afresh while the submenu opens, past the one-second cache of the idle pass. Running
    // and stopped are separate questions: for an enabled service of which neither holds, the four
    // items are all grey.
    const bool enabled = IsDaemonEnabled();
    const bool stopped = IsDaemonStopped();
    const bool running = IsDaemonRunning();
    findChild<QAction*>("ServiceDaemonStartMenuItem")->setEnabled(enabled && stopped);
    findChild<QAction*>("ServiceDaemonStopMenuItem")->setEnabled(enabled && running);
    findChild<QAction*>("ServiceDaemonActivateMenuItem")->setEnabled(!enabled);
    findChild<QAction*>("ServiceDaemonDeactivateMenuItem")->setEnabled(enabled && stopped);
}

void TMainForm::StartServiceDaemonSpeedButtonClick() {
    // Checked on the main thread before a worker exists, so a refusal leaves devices, ports and
    // service as they are.
    AssertPermission(TUserPermission::upServiceControl);
    RunDaemonHandOver([this] { StartDaemonProcedure(); }, "DaemonStart");
}

void TMainForm::StopServiceDaemonSpeedButtonClick() {
    AssertPermission(TUserPermission::upServiceControl);
    RunDaemonHandOver([this] { StopDaemonProcedure(); }, "DaemonStop");
}

void TMainForm::RunDaemonHandOver(std::function<void()> procedure, const char* name) {
    // The idle pass leaves the service to the run until it ends, then takes note of where the
    // run left it: a start that failed keeps the devices stopped, a cancelled stop keeps them so.
    ++FDaemonHandOvers;
    try {
        RunWindowWorker(
            [this, procedure = std::move(procedure)] {
                const auto ended = qScopeGuard([this] {
                    // The flag is set before the count drops. In the other order an idle pass
                    // between the two steps would see no run and no ended flag, and FollowDaemon
                    // would take the new service state for a change made outside the program.
                    FDaemonHandOverEnded = true;
                    --FDaemonHandOvers;
                });
                procedure();
            },
            name);
    } catch (...) {
        // The worker did not start, so its scope guard will not run. Without this the count would
        // stay above zero and FollowDaemon would ignore the service from then on.
        --FDaemonHandOvers;
        throw;
    }
}

namespace {

// Polls Done every step until it holds, the hand-over time is past, the run was cancelled or
// Failed says the attempt is over; the countdown shows the whole seconds left.
bool WaitForDaemon(const TWorkerProgress& progress, const std::string& countdown, const std::function<bool()>& done,
                   const std::function<bool()>& failed = [] { return false; }) {
    // With 30000 ms and a step of 100 ms this makes up to about 300 looks. The countdown is cut to
    // whole seconds: 29900 ms left shows 29.
    const int64_t deadline = NowUnixMs() + CDaemonHandOverTimeout;
    bool result = false;
    do {
        result = done();
        if (result || failed()) break;
        progress.Update(Format(countdown, int64_t((deadline - NowUnixMs()) / 1000)));
        std::this_thread::sleep_for(std::chrono::milliseconds(CDaemonHandOverStep));
    } while (NowUnixMs() <= deadline && !progress.Cancelled());
    // One last look catches a state reached during the final sleep, after which the loop may have
    // ended on the deadline or a cancel.
    return result || done();
}

// The start failure with this attempt's reason.
std::string CouldNotStartDaemon(const std::string& reason) {
    return reason.empty() ? _RSCouldNotStartDaemon() : _RSCouldNotStartDaemon() + "\n" + Format(_RSDaemonStartReason(), reason);
}

}  // namespace

void TMainForm::StartDaemonProcedure() {
    TWorkerProgress progress(this, _RSDaemonStart(), "", [this] { return Closing(); });
    // Devices stopped and ports closed stay so when the start fails: the service may still come
    // up from a start that is under way, and the two programs must never poll or listen at once.
    progress.Update(_RSStoppingAutostartingDevices());
    // The device model and the servers belong to the main thread.
    TThread::Synchronize([] {
        if (!GDevices) return;
        for (const auto& device : *GDevices)
            if (device->Autostart) device->StopPolling();
    });
    progress.Update(_RSClosingNetwokrPorts());
    TThread::Synchronize([] {
        if (GTCPServer) GTCPServer->Deactivate();
        if (GWebServer) GWebServer->Deactivate();
    });
    progress.Update(_RSStartingDaemon());
    std::string reason;
    std::shared_ptr<TSystemctlRun> fallback;
    if (!StartDaemon(&reason, &fallback)) throw Exception(CouldNotStartDaemon(reason));
    // From here on the reason is this attempt's: the fallback's own failure, a cancel, or the
    // PID file that never came.
    std::string fallbackError;
    // A fallback that reports failure ends the wait early instead of using up the 30 s. Its text
    // lands in fallbackError, which then picks the message below; fallback may be empty, hence the
    // test before the call.
    const bool running = WaitForDaemon(progress, _RSStartingDaemonCountdown(), [] { return IsDaemonRunning(); },
                                       [&] { return fallback && fallback->Failed(fallbackError); });
    // Success is tested before the cancel, so a service that came up counts as started even if the
    // user cancelled at the last moment.
    if (running) return;
    if (!fallbackError.empty()) throw Exception(CouldNotStartDaemon(fallbackError));
    if (progress.Cancelled()) throw Exception(CouldNotStartDaemon(_RSDaemonStartCancelled()));
    throw Exception(CouldNotStartDaemon(Format(_RSDaemonNoPIDFile(), int64_t(CDaemonHandOverTimeout / 1000))));
}

void TMainForm::StopDaemonProcedure() {
    TWorkerProgress progress(this, _RSDaemonStop(), "", [this] { return Closing(); });
    progress.Update(_RSStoppingDaemon());
    if (!StopDaemon()) throw Exception(_RSCouldNotStopDaemon());
    const bool stopped = WaitForDaemon(progress, _RSStoppingDaemonCountdown(), [] { return IsDaemonStopped(); });
    // Unlike the start, a cancel counts as failure here even when the service did stop: devices
    // stay idle and ports closed, and the user learns that the run did not finish.
    if (!stopped || progress.Cancelled()) throw Exception(_RSCouldNotStopDaemon());
    progress.Update(_RSStartingAutostartingDevices());
    TThread::Synchronize([] { AutostartDevices(); });
    progress.Update(_RSOpeningNetwokrPorts());
    std::vector<std::string> failures;
    // The list lives on this worker's stack and is read on the next line, so the call has to block
    // until the main thread has filled it. A port that fails is reported after the devices have
    // been started, and does not undo that.
    TThread::Synchronize([&failures] { failures = OpenNetworkPorts(); });
    if (!failures.empty()) throw Exception(JoinLines(failures));
}

void TMainForm::ServiceDaemonActivateMenuItemClick() {
    AssertPermission(TUserPermission::upServiceControl);
    // Refused before EnableDaemon is called, so a portable copy leaves the service's registration
    // untouched.
    if (TPaths::Portable()) throw Exception(_RSPortableDaemonException());
    if (!EnableDaemon()) throw Exception(_RSDaemonEnableFail());
    // Drops the kept answer, so that the next idle pass shows the service bar at once instead of
    // up to a second later.
    FDaemonEnabledRead = false;
}

void TMainForm::ServiceDaemonDeactivateMenuItemClick() {
    AssertPermission(TUserPermission::upServiceControl);
    if (!DisableDaemon()) throw Exception(_RSDaemonDisableFail());
    FDaemonEnabledRead = false;
}

}  // namespace varno
