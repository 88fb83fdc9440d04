/*
 * Lets GUI tests drive the real main window without a user. GuiApplication builds the process-wide
 * QApplication once, and the fixture calls it before anything else. StartMainForm and StopMainForm
 * then create and delete the window, while a script object, reached through the global modal hook,
 * feeds queued answers to dialogs in the order they open. Since nothing here runs Qt's main loop,
 * the helpers pump Qt events and the main-thread queue by hand after each step. TearDown puts back
 * the global language, formats and dialog runners, so that tests in one process don't affect each
 * other.
 */
#include "tests/shell/gui/GuiTestSupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QInputDialog>
#include <QMenu>
#include <QTabWidget>
#include <QTest>

#include <cstdlib>
#include <filesystem>

#include "core/PathsUnit.h"
#include "desktop/kit/ProgressFormUnit.h"
#include "desktop/kit/QtUserInteractionUnit.h"
#include "desktop/main/ContainerFormUnit.h"
#include "desktop/main/DesktopDialogsUnit.h"
#include "desktop/views/ViewsGuiStartupUnit.h"
#include "frames/AttachableFrameUnit.h"
#include "shell/ProgramStartupUnit.h"
#include "views/ImagesDataModuleUnit.h"

// Sanitizer builds: fontconfig and D-Bus keep their caches until the process ends; not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }

namespace varno::test {

QApplication& GuiApplication() {
    static QApplication* application = [] {
        // VARNO_GUI_PLATFORM=xcb runs the windows on a real X server (Xvfb) for a person to look at.
        const char* platform = std::getenv("VARNO_GUI_PLATFORM");
        ::setenv("QT_QPA_PLATFORM", platform && *platform ? platform : "offscreen", 1);
        // QApplication keeps references to argc and argv for its whole life, so they must be
        // static; locals would dangle once this lambda returns.
        static int argc = 1;
        static char name[] = "shell_gui_tests";
        static char* argv[] = {name, nullptr};
        // Qt reads QT_QPA_PLATFORM while constructing, so the variable has to be set by now.
        auto* app = new QApplication(argc, argv);
        // ctest runs the cases of this program side by side: each process locks a file of its own.
        static TTempFolder lockFolder;
        lockFolder.WriteFile("lock", "");
        SetSingleInstanceLockFile(lockFolder.File("lock"));
        // Tests close and reopen the main window; otherwise Qt would ask the application to quit
        // when the last one closes.
        QApplication::setQuitOnLastWindowClosed(false);
        InitializeProgramUnits();
        RegisterMainUnitStrings();
        RegisterProgressFormStrings();
        RegisterViewsWidgets();
        RegisterDesktopDialogs();
        TApplication::Instance().Install();
        if (!ImagesDataModule) ImagesDataModule = std::make_unique<TImagesDataModule>();
        static TQtUserInteraction interaction;
        SetUserInteraction(&interaction);
        return app;
    }();
    return *application;
}

void SaveShellScreenshot(QWidget& widget, const std::string& name) {
#ifdef VARNO_SHELL_SCREENSHOTS
    const std::string folder = VARNO_SHELL_SCREENSHOTS;
#else
    const std::string folder = "screenshots";
#endif
    std::filesystem::create_directories(folder);
    widget.show();
    Pump();
    EXPECT_TRUE(widget.grab().save(QString::fromStdString(folder + "/" + name + ".png"))) << name;
    // On a real X server, the screen as well: what the window system shows.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // The condition is never true, so this spends the full 300 ms handling events, which gives
        // the X server time to draw before the screen is captured.
        PumpUntil([] { return false; }, std::chrono::milliseconds(300));
        const std::string command = "import -window root '" + folder + "/" + name + "-screen.png'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
}

bool TabInto(QWidget& window, QWidget* target) {
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window)) return false;
    // No key is pressed if the target already has the focus; after ten presses the search gives
    // up.
    for (int i = 0; i < 10 && QApplication::focusWidget() != target; ++i)
        QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
    // With nothing focused, focusWidget() is null and would equal a null target, hence the first
    // test.
    return target && QApplication::focusWidget() == target;
}

TDialogScript::TDialogScript() {
    SetModalHook([this](QDialog& dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(&dialog)) Messages.push_back(StdStr(box->text()));
        if (FAnswers.empty()) {
            ADD_FAILURE() << "unexpected dialog " << StdStr(dialog.objectName()) << ": "
                          << (Messages.empty() ? std::string() : Messages.back());
            dialog.reject();
            return int(QDialog::Rejected);
        }
        // The answer leaves the queue before it runs, so a dialog opened from inside it takes the
        // next answer and not this one again.
        TAnswer answer = std::move(FAnswers.front());
        FAnswers.pop_front();
        return answer(dialog);
    });
}

// The hook holds this object's address, so it must not outlive the script.
TDialogScript::~TDialogScript() { SetModalHook({}); }

TDialogScript::TAnswer Press(QMessageBox::StandardButton button) {
    return [button](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        EXPECT_NE(box, nullptr) << "not a message box: " << StdStr(dialog.objectName());
        if (!box) return int(QDialog::Rejected);
        QAbstractButton* b = box->button(button);
        EXPECT_NE(b, nullptr);
        if (b) b->click();
        // Clicking a standard button closes the box with that button's value as its result:
        // Press(QMessageBox::Yes) returns 16384, not QDialog::Accepted.
        return box->result();
    };
}

TDialogScript::TAnswer Input(const std::string& text, std::function<void(const std::string&)> check) {
    return [text, check](QDialog& dialog) {
        auto* input = qobject_cast<QInputDialog*>(&dialog);
        EXPECT_NE(input, nullptr) << "not an input dialog: " << StdStr(dialog.objectName());
        if (!input) return int(QDialog::Rejected);
        // Runs before the text is replaced, so the check sees what the program proposed.
        if (check) check(StdStr(input->textValue()));
        input->setTextValue(QStr(text));
        input->accept();
        return int(QDialog::Accepted);
    };
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock: one that already holds succeeds even with a zero
    // limit, and one met in the last round still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        TThread::CheckSynchronize(5);
    }
    return true;
}

void Pump() {
    // Work done in one queue may post to the other, so a few rounds let short chains settle. It
    // doesn't wait for background threads; use PumpUntil for those.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        TThread::CheckSynchronize(0);
    }
}

void TMainFormTest::SetUp() {
    GuiApplication();
    FSavedEnglish = TLanguageManager::GetInstance().Language() == TLanguageManager::TLanguage::English;
    FSavedFormatSettings = FormatSettings();
    FSavedDevicesTreeRunners = DevicesTreeRunners();
    FSavedMainFormRunners = MainFormRunners();
    FSavedViewDialogRunners = ViewDialogRunners();
    FSavedMonitoringDialogRunners = MonitoringDialogRunners();
    // Set only after every copy is made; without it TearDown would overwrite the registered
    // runners with empty ones.
    FSaved = true;
    FScript = std::make_unique<TDialogScript>();
    // Language 1 is English. The window reads the file when it starts, so a derived fixture can
    // replace it between SetUp and StartMainForm.
    FFolder.WriteFile("varnoscopia/language.ini", "[LanguageManager]\nLanguage=1\n");
}

void TMainFormTest::TearDown() {
    // The window goes first, while the script can still answer a dialog and before the global
    // settings change back.
    StopMainForm();
    FScript.reset();
    if (!FSaved) return;
    TLanguageManager::GetInstance().SetLanguage(FSavedEnglish);
    // Follows SetLanguage, because switching the language also changes the number format.
    SetFormatSettings(FSavedFormatSettings);
    DevicesTreeRunners() = FSavedDevicesTreeRunners;
    MainFormRunners() = FSavedMainFormRunners;
    ViewDialogRunners() = FSavedViewDialogRunners;
    MonitoringDialogRunners() = FSavedMonitoringDialogRunners;
}

void TMainFormTest::StartMainForm() {
    FForm = new TMainForm;
    FForm->FormCreate();
    FForm->show();
    Pump();
}

void TMainFormTest::StopMainForm() {
    // Makes a second call harmless: a test may stop the window itself, and TearDown stops it
    // again.
    if (!FForm) return;
    delete FForm;
    FForm = nullptr;
    Pump();
}

TAttachableFrame* TMainFormTest::NewForm(TMainForm::TNewForm kind, const std::string& caption) {
    // Queued before the command, which opens the name dialog modally. Answers still pending would
    // be used first, so the queue should be empty here.
    FScript->Add(Input(caption));
    FForm->NewFormMenuItemClick(kind);
    return TMainForm::FindFrameByCaption(caption);
}

std::vector<std::string> TMainFormTest::TabCaptions() const {
    std::vector<std::string> captions;
    for (TTabItem* tab : FForm->TabItems()) captions.push_back(tab->TagObject()->Caption());
    return captions;
}

std::vector<std::string> TMainFormTest::ViewMenuCaptions() const {
    std::vector<std::string> captions;
    bool frames = false;
    for (QAction* item : FForm->ViewMenu()->actions()) {
        // The views' items come after this one: for A, RestrictFormsMenuItem, Trend and a hidden
        // Table, the result is just Trend.
        if (item->objectName() == "RestrictFormsMenuItem") {
            frames = true;
            continue;
        }
        if (frames && item->isVisible()) captions.push_back(StdStr(item->text()));
    }
    return captions;
}

std::vector<std::string> TMainFormTest::WindowCaptions() const {
    std::vector<std::string> captions;
    for (TContainerForm* form : FForm->ScreenForms())
        if (form->GetAttachableFrame()) captions.push_back(form->GetAttachableFrame()->Caption());
    return captions;
}

bool TMainFormTest::WaitForJournalText(const std::string& text) {
    // Fetches the events anew each round and needs an exact match; gives up with false after the
    // default ten seconds.
    return PumpUntil([&] {
        for (const TJournalEntry& entry : FForm->LastEvents())
            if (entry.Text == text) return true;
        return false;
    });
}

}  // namespace varno::test
