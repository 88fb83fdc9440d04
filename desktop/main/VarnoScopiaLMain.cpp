// The desktop program's main block.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <QApplication>

#include "core/PathsUnit.h"
#include "core/ThreadUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/ProgressFormUnit.h"
#include "desktop/kit/QtUserInteractionUnit.h"
#include "desktop/main/DesktopDialogsUnit.h"
#include "desktop/main/LoaderSplashFormUnit.h"
#include "desktop/main/MainUnit.h"
#include "desktop/views/ViewsGuiStartupUnit.h"
#include "drivers/DriverClassesUnit.h"
#include "shell/ProgramStartupUnit.h"
#include "views/ImagesDataModuleUnit.h"

// Sanitizer builds: fontconfig and D-Bus keep their caches until the process ends; not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }

namespace {
QtMessageHandler GQtMessages = nullptr;

// Qt ends the program with exit(1) right after this warning when its display goes (the session
// ends, the X server dies), from inside the event loop. The main window's own end runs first,
// while all is still there: the journal, the polling and the servers then stop in order, instead
// of running on while the program's static objects are destroyed under them. Only the main thread
// may tear the windows down; Qt's X11 connection warns from there.
void QtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    GQtMessages(type, context, message);
    if (type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke")) &&
        varno::TThread::IsMainThread())
        varno::TMainForm::EndBeforeExit();
}

void IgnorePipe(int) {}
}  // namespace

int main(int argc, char** argv) {
    using namespace varno;
    pthread_setname_np(pthread_self(), "MainThread");
    GQtMessages = qInstallMessageHandler(QtMessages);
    // A write to a socket whose peer has just gone (the display's, a client's) must fail, not end
    // the program: Qt then sees the broken display and ends in order. A handler rather than
    // SIG_IGN: programs we start get the default back.
    struct sigaction brokenPipe {};
    brokenPipe.sa_handler = IgnorePipe;
    sigaction(SIGPIPE, &brokenPipe, nullptr);
    TPaths::ParseCommandLine(argc, argv);
    const bool splash = !TPaths::FindCmdLineSwitch("nosplash");
    // Files and folders get exactly the permissions their creators ask for.
    ::umask(0);
    QApplication application(argc, argv);
    // The main window ends the program, also while detached windows are open.
    QApplication::setQuitOnLastWindowClosed(false);
    InitializeProgramUnits();
    // Drivers only the desktop program offers.
    RegisterDesktopDriverClasses();
    RegisterMainUnitStrings();
    RegisterProgressFormStrings();
    RegisterViewsWidgets();
    RegisterDesktopDialogs();
    TApplication::Instance().Install();
    TQtUserInteraction interaction;
    SetUserInteraction(&interaction);

    TMainForm* mainForm = nullptr;
    const auto createMainForm = [&mainForm] {
        // The shared picture lists come before the main window.
        ImagesDataModule = std::make_unique<TImagesDataModule>();
        mainForm = new TMainForm;
        mainForm->OnClosed = [] { QApplication::quit(); };
        mainForm->FormCreate();
        mainForm->show();
    };
    if (splash) (new TLoaderSplashForm(createMainForm))->show();
    else createMainForm();
    const int exitCode = QApplication::exec();
    delete mainForm;
    ImagesDataModule.reset();
    SetUserInteraction(nullptr);
    FinalizeProgramUnits();
    return exitCode;
}
