// A progress window opened while a modal dialog runs is put over that dialog in the window
// system, so that its Cancel takes a click and Esc; and a cancelled work behind it that keeps
// what it gathered.
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <thread>

#include "desktop/kit/ProgressFormUnit.h"
#include "tests/shell/gui/GuiTestSupport.h"
#include "tests/shell/gui/WindowInputSupport.h"

namespace varno::test {
namespace {

using namespace std::chrono_literals;

class ProgressOwnerTest : public testing::Test {
protected:
    void SetUp() override {
        GuiApplication();
        FScript = std::make_unique<TDialogScript>();
        FMain = std::make_unique<QWidget>();
        FMain->setObjectName("StandInMainWindow");
        FMain->resize(400, 300);
        FMain->show();
        Pump();
    }
    void TearDown() override {
        EXPECT_EQ(FScript->Pending(), 0u);
        FScript.reset();
        FMain.reset();
        Pump();
    }
    // Runs Body while a modal dialog is shown.
    void WhileModal(const std::function<void(QDialog&)>& body) {
        QDialog dialog(FMain.get());
        dialog.setObjectName("RunningDialog");
        dialog.resize(300, 200);
        FScript->Add([&](QDialog& shown) {
            body(shown);
            shown.reject();
            return int(QDialog::Rejected);
        });
        ExecuteModal(dialog);
    }

    std::unique_ptr<TDialogScript> FScript;
    std::unique_ptr<QWidget> FMain;
};

TEST_F(ProgressOwnerTest, UnderARunningDialogTheProgressWindowGoesOverItAndTakesCancel) {
    enum class TWay { Click, Esc };
    const struct {
        const char* Name;
        bool MainOwner;  // asked for over the main window, else with no owner
        TWay Way;
    } cases[] = {
        {"main window, click", true, TWay::Click},
        {"main window, Esc", true, TWay::Esc},
        {"no owner, click", false, TWay::Click},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WhileModal([&](QDialog& dialog) {
            TProgressForm progress(c.MainOwner ? FMain.get() : nullptr, "Search", "Waiting", true);
            Pump();
            // The owner keeps it; the window system puts it over the dialog.
            EXPECT_EQ(progress.parentWidget(), c.MainOwner ? FMain.get() : nullptr);
            EXPECT_EQ(progress.windowHandle()->transientParent(), dialog.windowHandle());
            // The dialog itself takes no input meanwhile.
            EXPECT_TRUE(TProgressForm::IsBlocked(&dialog));
            if (c.Way == TWay::Click) ClickThroughWindow(progress.CancelButton);
            else KeyThroughWindow(&progress, Qt::Key_Escape);
            EXPECT_TRUE(progress.Cancelled());
        });
    }
}

TEST_F(ProgressOwnerTest, WithoutADialogTheProgressWindowIsTheOwners) {
    auto* inner = new QPushButton(FMain.get());
    TProgressForm progress(inner, "Work", "Working", true);
    EXPECT_EQ(progress.parentWidget(), inner);
    EXPECT_TRUE(TProgressForm::IsBlocked(FMain.get()));
    ClickThroughWindow(progress.CancelButton);
    EXPECT_TRUE(progress.Cancelled());
}

// The title bar offers close, which cancels (a window without Cancel ignores it), and no minimise.
TEST_F(ProgressOwnerTest, TheCloseButtonCancelsAndTheWindowStaysUntilItsCreatorFreesIt) {
    for (const bool cancellable : {true, false}) {
        SCOPED_TRACE(cancellable);
        TProgressForm progress(FMain.get(), "Work", "Working", cancellable);
        Pump();
        EXPECT_TRUE(progress.windowFlags() & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(progress.windowFlags() & Qt::WindowMinimizeButtonHint);
        // As the window manager asks it to close.
        progress.windowHandle()->close();
        Pump();
        EXPECT_EQ(progress.Cancelled(), cancellable);
        EXPECT_TRUE(progress.isVisible());
    }
}

// A window manager iconifies a transient window's family with it: the progress window comes back
// at once and brings back the windows that were in view; one minimised before stays so.
TEST_F(ProgressOwnerTest, MinimisingTheProgressWindowLeavesTheProgramsWindowsInView) {
    QWidget other;
    other.setObjectName("DetachedWindow");
    other.resize(200, 100);
    other.show();
    QWidget iconified;
    iconified.setObjectName("IconifiedBefore");
    iconified.show();
    iconified.showMinimized();
    Pump();
    ASSERT_TRUE(iconified.isMinimized());
    TProgressForm progress(FMain.get(), "Work", "Working", true);
    Pump();
    // What the window manager reports: the progress window and the windows it belongs to iconified.
    for (QWidget* window : {static_cast<QWidget*>(&progress), FMain.get(), &other}) {
        window->setWindowState(window->windowState() | Qt::WindowMinimized);
        ASSERT_TRUE(window->isMinimized()) << StdStr(window->objectName());
    }
    ASSERT_TRUE(PumpUntil([&] {
        return !progress.isMinimized() && !FMain->isMinimized() && !other.isMinimized();
    }, 5s));
    EXPECT_TRUE(progress.isVisible());
    EXPECT_TRUE(iconified.isMinimized());
    EXPECT_FALSE(progress.Cancelled());
}

TEST_F(ProgressOwnerTest, ACancelledWorkKeepsWhatItGatheredWhenAskedTo) {
    for (const int keepMs : {0, 10000}) {
        SCOPED_TRACE(keepMs);
        auto gathered = std::make_shared<std::atomic<int>>(0);
        bool done = true;
        WhileModal([&](QDialog&) {
            // The user cancels once the work has gathered something.
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (gathered->load() == 0) return;
                if (TProgressForm* progress = ShownProgressWindow()) {
                    ClickThroughWindow(progress->CancelButton);
                    poll.stop();
                }
            });
            poll.start(10);
            done = RunBehindProgress(
                FMain.get(), "Collect", "Collecting",
                [gathered](const std::atomic<bool>& cancelled) {
                    while (!cancelled.load()) {
                        if (gathered->load() < 3) ++*gathered;
                        std::this_thread::sleep_for(5ms);
                    }
                },
                keepMs);
            EXPECT_EQ(ShownProgressWindow(), nullptr);
        });
        EXPECT_EQ(done, keepMs > 0);
        EXPECT_GT(gathered->load(), 0);
    }
    EXPECT_TRUE(WaitForBehindProgressWorkers(10000));
}

}  // namespace
}  // namespace varno::test
