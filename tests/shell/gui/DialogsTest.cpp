// The progress window, the small dialogs, the about box and the main-thread queue under modal
// dialogs, offscreen.
#include <QAccessible>
#include <QCheckBox>
#include <QKeyEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QToolButton>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimeEdit>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <thread>

#include "core/UserInteractionUnit.h"
#include "desktop/kit/DialogsUnit.h"
#include "desktop/kit/ProgressFormUnit.h"
#include "desktop/main/AboutFormUnit.h"
#include "tests/shell/gui/GuiTestSupport.h"

namespace varno::test {
namespace {

// Runs the application's real windows offscreen and checks what they show and return. A dialog
// test first queues a handler on FScript, then makes the call that opens the dialog; the handler
// gets that dialog, reads or sets its controls and returns the result code. Values needed later
// are copied into locals, as the dialog is examined only inside its handler. Progress window tests
// drive TProgressForm directly, some from a worker thread, and the idle tests replace the
// application's OnIdle handler and put it back afterwards.
class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs its application object before the first widget is built. The language is set
        // again for each test because captions are compared as English text and one test switches
        // to Russian.
        GuiApplication();
        TLanguageManager::GetInstance().SetEnglishLanguage();
        FScript = std::make_unique<TDialogScript>();
    }
    // Each test gets its own script, so a step left over from a failed test cannot answer a dialog
    // of the next one.
    void TearDown() override { FScript.reset(); }

    // Accepts the dialog after Fill has set its controls.
    void AcceptWith(std::function<void(QDialog&)> fill) {
        // The handler runs after AcceptWith has returned, so it holds its own copy of fill. Locals
        // that fill captured by reference must still be alive when the dialog opens.
        FScript->Add([fill](QDialog& dialog) {
            fill(dialog);
            dialog.accept();
            return int(QDialog::Accepted);
        });
    }

    std::unique_ptr<TDialogScript> FScript;
};

// --- progress window -----------------------------------------------------------------------------

TEST_F(DialogsTest, ProgressWindowIsAsHighAsItsVisibleControls) {
    struct TCase {
        bool Bar;
        bool Cancellable;
        int Height;
    };
    // Only the Cancel button changes the height: 120 with it, 80 without. The bar and the busy
    // indicator replace each other, so the Bar flag makes no difference.
    for (const TCase& c : {TCase{true, true, 120}, TCase{true, false, 80}, TCase{false, true, 120},
                           TCase{false, false, 80}}) {
        // The constructor taking a float maximum gives a window with a bar; the one without it
        // gives the animated indicator.
        std::unique_ptr<TProgressForm> form =
            c.Bar ? std::make_unique<TProgressForm>(nullptr, "Backup", "Step 1", 10.0f, c.Cancellable)
                  : std::make_unique<TProgressForm>(nullptr, "Backup", "Step 1", c.Cancellable);
        EXPECT_EQ(form->height(), c.Height) << c.Bar << c.Cancellable;
        EXPECT_EQ(form->ProgressBar->isHidden(), !c.Bar);
        EXPECT_EQ(form->AniIndicator->isHidden(), c.Bar);
        EXPECT_EQ(StdStr(form->windowTitle()), "Backup");
        EXPECT_EQ(StdStr(form->CancelButton->text()), "Cancel");
    }
}

TEST_F(DialogsTest, ProgressWindowIgnoresCloseAndBlocksOtherWindowsUntilFreed) {
    QPushButton other("Other");
    other.show();
    int clicks = 0;
    QObject::connect(&other, &QPushButton::clicked, [&] { ++clicks; });
    auto form = std::make_unique<TProgressForm>(nullptr, "Work", "Busy", true);
    EXPECT_TRUE(form->isVisible());
    // close() returns false when the window refuses the close event, so only destroying the form
    // takes it off the screen.
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    QTest::mouseClick(&other, Qt::LeftButton);
    QTest::keyClick(&other, Qt::Key_Space);
    EXPECT_EQ(clicks, 0);
    // The blocked window refuses to close as well as ignoring mouse and keyboard input, although
    // it is not a child of the progress window.
    EXPECT_FALSE(other.close());
    EXPECT_TRUE(other.isVisible());
    // Freeing the form lifts the block. The next click is the first one counted, so clicks goes
    // from 0 to 1.
    form.reset();
    QTest::mouseClick(&other, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(other.close());
}

TEST_F(DialogsTest, EscapePressesCancelAndTheCallbackRunsEachTime) {
    int calls = 0;
    // The lambda captures form while form is still being constructed. That works because it runs
    // only on a cancel, and the final count of 2 shows that construction did not call it.
    TProgressForm form(nullptr, "Work", "Busy", 5.0f, [&](TProgressForm* sender) {
        EXPECT_EQ(sender, &form);
        ++calls;
    });
    EXPECT_FALSE(form.Cancelled());
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_TRUE(form.Cancelled());
    // The second press reaches the callback although the form is already cancelled: Escape makes
    // one call and this click the other. Cancelled() stays true and does not toggle.
    form.CancelButton->click();
    EXPECT_TRUE(form.Cancelled());
    EXPECT_EQ(calls, 2);
}

TEST_F(DialogsTest, EscapeDoesNothingWithoutACancelButton) {
    TProgressForm form(nullptr, "Work", "Busy", false);
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_FALSE(form.Cancelled());
}

TEST_F(DialogsTest, WorkerUpdatesWaitForTheMainThreadWokenByTheEventLoop) {
    TProgressForm form(nullptr, "Work", "Start", 4.0f, true);
    // Leaves 3 of 4 on the bar, so that progress carried over into the worker's new stage would
    // show up in the final check.
    form.IncrementProgress(3);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        form.ReinitializeIndicator("Stage 2", 2.0f);
        form.IncrementProgress(1);
        form.UpdateIndicator("Half way");
        // Set after the last update, so the main thread stops pumping events only when all three
        // calls have returned.
        done = true;
    });
    // Only Qt's event loop runs here: the queued calls must wake it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Joined before the assertion below, because a failing ASSERT leaves the function and
    // destroying a thread that is still joinable ends the process.
    worker.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(StdStr(form.TextLabel->text()), "Half way");
    // One step of the new maximum 2 is half the bar. Comparing value with maximum avoids depending
    // on the scale the bar uses internally.
    EXPECT_EQ(form.ProgressBar->value() * 2, form.ProgressBar->maximum());
}

TEST_F(DialogsTest, SynchronizeCompletesUnderAModalDialog) {
    SetModalHook({});
    QDialog dialog;
    std::atomic<bool> ran{false};
    // Declared outside the timer's lambda so that the thread can be joined once exec() has
    // returned.
    std::thread worker;
    // A zero timer fires only when an event loop runs, here the one inside exec(), so the worker
    // makes its request while the dialog is already modal.
    QTimer::singleShot(0, &dialog, [&] {
        worker = std::thread([&] {
            // The worker waits here until the main thread has run the callback. accept() belongs
            // inside it, since Qt widgets may be used only from the main thread.
            TThread::Synchronize([&] {
                ran = true;
                dialog.accept();
            });
        });
    });
    // Ends the test with Rejected after ten seconds, instead of hanging, if the queued call is not
    // served under the dialog.
    QTimer::singleShot(10000, &dialog, &QDialog::reject);
    EXPECT_EQ(dialog.exec(), int(QDialog::Accepted));
    worker.join();
    EXPECT_TRUE(ran);
}

TEST_F(DialogsTest, ModelProgressAndQuestionsBecomeTheProgramsWindows) {
    IUserInteraction& interaction = UserInteraction();
    {
        // The inner block limits the life of progress: leaving it must also remove the window,
        // which the search after the block confirms.
        auto progress = interaction.CreateProgress("Download", "Reading", true, 0);
        auto* form = qobject_cast<TProgressForm*>(QApplication::activePopupWidget());
        (void)form;
        bool found = false;
        // CreateProgress hands back only the model's interface, so the window behind it is found
        // by type among the top-level widgets.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<TProgressForm*>(w); p && p->isVisible()) {
                found = true;
                EXPECT_EQ(StdStr(p->TextLabel->text()), "Reading");
                p->CancelButton->click();
            }
        EXPECT_TRUE(found);
        // The click was made on the window, yet the model sees it through its own interface.
        EXPECT_TRUE(progress->Cancelled());
    }
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<TProgressForm*>(w), nullptr);
    FScript->Add(Press(QMessageBox::Yes));
    EXPECT_TRUE(interaction.Confirm("Delete?"));
    FScript->Add(Input("Chart #9"));
    std::string value = "x";
    EXPECT_TRUE(interaction.InputQuery("New form", "Enter", value));
    EXPECT_EQ(value, "Chart #9");
}

TEST_F(DialogsTest, ModelTextBecomesTheReadOnlyMemoWindow) {
    std::string title, text;
    // Both flags start with the opposite of the expected value, so a missing memo or a handler
    // that did not run fails the test.
    bool readOnly = false, wrapped = true;
    FScript->Add([&](QDialog& dialog) {
        EXPECT_EQ(StdStr(dialog.objectName()), "MemoForm");
        title = StdStr(dialog.windowTitle());
        if (auto* memo = dialog.findChild<QPlainTextEdit*>("Memo")) {
            text = StdStr(memo->toPlainText());
            readOnly = memo->isReadOnly();
            wrapped = memo->lineWrapMode() != QPlainTextEdit::NoWrap;
        }
        // Saves a picture of the window only when the environment variable gives a file name; an
        // ordinary run writes nothing.
        if (const char* shot = std::getenv("VARNO_MEMO_SCREENSHOT")) dialog.grab().save(shot);
        dialog.reject();
        return int(QDialog::Rejected);
    });
    UserInteraction().ShowMemo("Данные ручной статистики", "Точка №1 1.25 м/с\nТочка №2 3.50 м/с\n", false);
    // Zero pending steps proves that the window really opened and used up the handler.
    EXPECT_EQ(FScript->Pending(), 0u);
    EXPECT_EQ(title, "Данные ручной статистики");
    EXPECT_EQ(text, "Точка №1 1.25 м/с\nТочка №2 3.50 м/с\n");
    EXPECT_TRUE(readOnly);
    EXPECT_FALSE(wrapped);
}

// --- dialogs -------------------------------------------------------------------------------------

TEST_F(DialogsTest, TimeSpanShowsTheLargestWholeUnit) {
    struct TCase {
        int64_t Span;
        int Value;
        const char* Unit;
    };
    // The largest unit that divides the span exactly is chosen. 90000 ms is one and a half
    // minutes, so it shows as 90 seconds; 1209600000 is 2 times 604800000, so 2 weeks. Zero
    // divides by every unit and gets the largest, Weeks. 1499 fits no unit exactly and falls back
    // to seconds, cut down to 1.
    for (const TCase& c : {TCase{7200000, 2, "Hours"}, TCase{90000, 90, "Seconds"}, TCase{0, 0, "Weeks"},
                           TCase{1209600000, 2, "Weeks"}, TCase{1499, 1, "Seconds"}}) {
        int shownValue = -1;
        std::string shownUnit;
        FScript->Add([&](QDialog& dialog) {
            shownValue = dialog.findChild<QSpinBox*>("TimeSpanValueSpinBox")->value();
            shownUnit = StdStr(dialog.findChild<QComboBox*>("TimeSpanUnitsComboBox")->currentText());
            dialog.reject();
            return int(QDialog::Rejected);
        });
        int64_t span = c.Span;
        EXPECT_FALSE(InputTimeSpan("Period", "Enter", span));
        // A rejected dialog leaves the caller's value alone: 1499 stays 1499 although the dialog
        // showed 1 second.
        EXPECT_EQ(span, c.Span);
        EXPECT_EQ(shownValue, c.Value) << c.Span;
        EXPECT_EQ(shownUnit, c.Unit) << c.Span;
    }
}

TEST_F(DialogsTest, TimeSpanOfTwoDaysIsStoredInMilliseconds) {
    AcceptWith([](QDialog& dialog) {
        dialog.findChild<QSpinBox*>("TimeSpanValueSpinBox")->setValue(2);
        // Index 3 in the unit list is days, so the result is 2 times 86400000, or 172800000 ms. A
        // change in the order of the units breaks this line.
        dialog.findChild<QComboBox*>("TimeSpanUnitsComboBox")->setCurrentIndex(3);
    });
    int64_t span = 5000;
    EXPECT_TRUE(InputTimeSpan("Period", "Enter", span));
    EXPECT_EQ(span, 172800000);
}

TEST_F(DialogsTest, SaveDialogAppendsTheFiltersExtensionUnlessItIsExactlyThere) {
    // The extension is compared with case: "report.CSV" does not end in ".csv" and becomes
    // "report.CSV.csv", while "report.csv" is left as it is.
    for (const auto& [typed, expected] : std::vector<std::pair<std::string, std::string>>{
             {"report", "report.csv"}, {"report.CSV", "report.CSV.csv"}, {"report.csv", "report.csv"}}) {
        // The init capture gives the lambda its own copy of the text, because typed is a
        // structured binding, which C++17 does not let a lambda capture by name.
        AcceptWith([typed = typed](QDialog& dialog) {
            static_cast<QFileDialog&>(dialog).selectFile(QStr("/tmp/" + typed));
        });
        EXPECT_EQ(ExecuteSaveDialog("Save", "CSV files|*.csv", "/tmp"), "/tmp/" + expected);
    }
    FScript->Add([](QDialog& dialog) {
        dialog.reject();
        return int(QDialog::Rejected);
    });
    // A cancelled dialog is reported as an empty file name.
    EXPECT_EQ(ExecuteSaveDialog("Save", "CSV files|*.csv", "/tmp"), "");
    // The filter string alternates descriptions and masks, and filters are counted from 1, so 2
    // picks "*.csv" and 1 picks "*.txt".
    EXPECT_EQ(SaveDialogExtension("Text|*.txt|CSV|*.csv", 2), ".csv");
    EXPECT_EQ(SaveDialogExtension("Text|*.txt|CSV|*.csv", 1), ".txt");
}

// The question is about the name that will be written, extension included, and No keeps the
// dialog open.
TEST_F(DialogsTest, SaveDialogAsksBeforeReplacingTheFileItWillReturn) {
    TTempFolder folder;
    folder.WriteFile("report.csv", "old");
    // Typing this name returns "notes.CSV.csv", which does not exist. The file is here to show
    // that the typed name alone raises no question.
    folder.WriteFile("notes.CSV", "old");
    struct TCase {
        std::string Typed;
        QMessageBox::StandardButton Answer;  // NoButton: no question expected
        std::string Result;
    };
    const std::vector<TCase> cases = {
        {"report", QMessageBox::No, ""},
        {"report", QMessageBox::Yes, "report.csv"},
        {"report.csv", QMessageBox::No, ""},
        {"notes.CSV", QMessageBox::NoButton, "notes.CSV.csv"},
        {"fresh", QMessageBox::NoButton, "fresh.csv"},
    };
    for (const TCase& c : cases) {
        // The messages are cleared for each case so that the count checked below belongs to that
        // case alone.
        FScript->Messages.clear();
        bool stayedOpen = false;
        FScript->Add([&](QDialog& dialog) {
            static_cast<QFileDialog&>(dialog).selectFile(QStr(folder.File(c.Typed)));
            // The answer must be queued before accept(), because the question opens inside that
            // call.
            if (c.Answer != QMessageBox::NoButton) FScript->Add(Press(c.Answer));
            dialog.accept();
            // After No, accept() returns without closing the dialog and the result is not
            // Accepted. The handler then rejects it itself, which makes ExecuteSaveDialog return
            // an empty name.
            stayedOpen = dialog.result() != QDialog::Accepted;
            if (stayedOpen) dialog.reject();
            return dialog.result();
        });
        const std::string file = ExecuteSaveDialog("Save", "CSV files|*.csv", folder.Path());
        EXPECT_EQ(file, c.Result.empty() ? "" : folder.File(c.Result)) << c.Typed;
        EXPECT_EQ(stayedOpen, c.Answer == QMessageBox::No) << c.Typed;
        if (c.Answer == QMessageBox::NoButton) {
            EXPECT_TRUE(FScript->Messages.empty()) << c.Typed;
        } else {
            ASSERT_EQ(FScript->Messages.size(), 1u) << c.Typed;
            EXPECT_EQ(FScript->Messages[0], "The file \"report.csv\" already exists.\nDo you want to replace it?");
        }
        EXPECT_EQ(FScript->Pending(), 0u) << c.Typed;
    }
    // The dialog without the extension rule asks in the program's language too, about the name
    // with Qt's default suffix.
    TLanguageManager::GetInstance().SetRussianLanguage();
    FScript->Messages.clear();
    FScript->Add([&](QDialog& dialog) {
        static_cast<QFileDialog&>(dialog).selectFile(QStr(folder.File("report")));
        FScript->Add(Press(QMessageBox::Yes));
        dialog.accept();
        return dialog.result();
    });
    // This path builds the dialog and runs it in separate steps, which leaves room to set Qt's
    // suffix in between. "report" then becomes "report.csv", the existing file that the question
    // names.
    auto dialog = CreateSaveDialog("Save", "CSV files|*.csv", folder.Path());
    dialog->setDefaultSuffix("csv");
    EXPECT_EQ(ExecuteModal(*dialog), int(QDialog::Accepted));
    EXPECT_EQ(StdStr(dialog->selectedFiles().value(0)), folder.File("report.csv"));
    EXPECT_EQ(FScript->Messages, std::vector<std::string>{"Файл \"report.csv\" уже существует.\nЗаменить его?"});
    TLanguageManager::GetInstance().SetEnglishLanguage();
}

TEST_F(DialogsTest, AboutNamesTheProgramAndItsVersion) {
    std::string text;
    std::string caption;
    FScript->Add([&](QDialog& dialog) {
        auto* memo = dialog.findChild<QPlainTextEdit*>("Memo");
        text = StdStr(memo->toPlainText());
        caption = StdStr(dialog.windowTitle());
        EXPECT_TRUE(memo->isReadOnly());
        EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        // The minimum width is tested, not the current one, so the window cannot be made narrower
        // than 640 by resizing either.
        EXPECT_GE(dialog.minimumWidth(), 640);
        dialog.accept();
        return int(QDialog::Accepted);
    });
    ShowAbout();
    EXPECT_EQ(text, "Varno Scopia 6.4.1\n---");
    EXPECT_EQ(caption, "About Kiv");
}

// --- idle passes ---------------------------------------------------------------------------------

// Puts Handler in place of the application's idle handler while it lives, and runs Qt's event loop
// the way the program waits, until the handler quits it or Limit has passed.
class TIdleRun {
public:
    // The old handler is copied in the initializer list, before the body overwrites it. Whatever
    // the new handler captures by reference must outlive this object, so tests declare those
    // locals first.
    explicit TIdleRun(TApplication::TIdleEvent handler) : FSaved(TApplication::Instance().OnIdle) {
        TApplication::Instance().OnIdle = std::move(handler);
    }
    ~TIdleRun() { TApplication::Instance().OnIdle = FSaved; }
    // True when quit before Limit.
    bool Run(std::chrono::milliseconds limit) {
        bool timedOut = false;
        QTimer bound;
        bound.setSingleShot(true);
        // Either this timer or Quit() ends the loop, and timedOut tells Run which of them it was.
        QObject::connect(&bound, &QTimer::timeout, &FLoop, [&] {
            timedOut = true;
            FLoop.quit();
        });
        bound.start(int(limit.count()));
        FLoop.exec();
        return !timedOut;
    }
    // Meant to be called from the idle handler while Run is waiting; quitting a QEventLoop that
    // has not started has no effect.
    void Quit() { FLoop.quit(); }

private:
    TApplication::TIdleEvent FSaved;
    QEventLoop FLoop;
};

// The shortest gap between two of the passes made at Times (ms).
qint64 ShortestGap(const std::vector<qint64>& times) {
    // With fewer than two times the result stays at the largest qint64 and would pass any lower
    // limit, so callers check the number of passes first. For times 0, 17 and 33 the result is 16.
    qint64 shortest = std::numeric_limits<qint64>::max();
    for (size_t i = 1; i < times.size(); ++i) shortest = std::min(shortest, times[i] - times[i - 1]);
    return shortest;
}

TEST_F(DialogsTest, APassWhoseChangesWakeTheLoopRunsAtMostOnceAFrame) {
    // Each pass posts an event, as a pass does that repaints a control: the loop wakes at once.
    QObject receiver;
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> passes;
    TIdleRun run([&](bool&) {
        passes.push_back(clock.elapsed());
        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    });
    // Nothing calls Quit() here, so running into the 300 ms limit is the expected end and Run
    // returns false.
    EXPECT_FALSE(run.Run(std::chrono::milliseconds(300)));
    ASSERT_GE(passes.size(), 2u);
    // QElapsedTimer counts whole milliseconds.
    EXPECT_GE(ShortestGap(passes), TApplication::CIdleFrameMs - 1) << passes.size() << " passes";
}

TEST_F(DialogsTest, AHandlerNotDoneGetsItsNextPassAFrameLaterWithoutAnyEvent) {
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> passes;
    // The handler has to quit the very object it is passed to, which does not exist yet. The
    // pointer is filled in after construction and before Run, when the handler can first be
    // called.
    TIdleRun* self = nullptr;
    TIdleRun run([&](bool& done) {
        passes.push_back(clock.elapsed());
        // Passes one to four report that they are not done, and the fifth reports done and quits.
        // No events are posted, so the unfinished state alone has to bring the next pass.
        done = passes.size() >= 5;
        if (done) self->Quit();
    });
    self = &run;
    ASSERT_TRUE(run.Run(std::chrono::seconds(20)));
    ASSERT_EQ(passes.size(), 5u);
    EXPECT_GE(ShortestGap(passes), TApplication::CIdleFrameMs - 1);
}

TEST_F(DialogsTest, DeletePromptKeepsThePreviousIdleWorkGoing) {
    int idleCalls = 0;
    TApplication::TIdleEvent saved = TApplication::Instance().OnIdle;
    TApplication::Instance().OnIdle = [&](bool&) { ++idleCalls; };
    bool enabledAfterUntick = true;
    FScript->Add([&](QDialog& dialog) {
        auto* ok = dialog.findChild<QPushButton*>("OKButton");
        auto* check = dialog.findChild<QCheckBox*>("ConfirmationCheckBox");
        check->setChecked(true);
        // Idle passes are run by hand while the prompt is open, one with the box ticked and one
        // without. The count of 2 afterwards shows that both also reached the handler set before
        // the prompt.
        TApplication::Instance().DoIdle();
        check->setChecked(false);
        TApplication::Instance().DoIdle();
        enabledAfterUntick = ok->isEnabled();
        dialog.reject();
        return int(QDialog::Rejected);
    });
    EXPECT_FALSE(ConfirmDeviceDeletion("Meter"));
    EXPECT_FALSE(enabledAfterUntick);
    EXPECT_EQ(idleCalls, 2);
    // A third pass after the prompt has closed must still reach the earlier handler, exactly once.
    TApplication::Instance().DoIdle();
    EXPECT_EQ(idleCalls, 3);
    TApplication::Instance().OnIdle = saved;
}

TEST_F(DialogsTest, RowChoiceNeedsASelectedRowAndTakesADoubleClick) {
    const std::vector<std::string> columns{"Name", "Number"};
    const std::vector<std::vector<std::string>> rows{{"A", "1"}, {"B", "2"}, {"C", "3"}};
    bool enabledAtOnce = false;
    AcceptWith([&](QDialog& dialog) { enabledAtOnce = dialog.findChild<QPushButton*>("OKButton")->isEnabled(); });
    // A valid starting index selects its row, so OK is enabled from the start and accepting
    // returns the same index.
    int index = 1;
    EXPECT_TRUE(SelectStringGridRow("Pick", columns, rows, index));
    EXPECT_TRUE(enabledAtOnce);
    EXPECT_EQ(index, 1);

    bool disabledWithout = false;
    FScript->Add([&](QDialog& dialog) {
        auto* grid = dialog.findChild<QTableWidget*>("StringGrid");
        disabledWithout = !dialog.findChild<QPushButton*>("OKButton")->isEnabled();
        grid->selectRow(2);
        // The signal is emitted directly instead of simulating the mouse. The handler does not
        // call accept(), so a true result can come only from the dialog's reaction to the double
        // click.
        emit grid->cellDoubleClicked(2, 0);
        return dialog.result();
    });
    // An index of -1 means that no row is selected at first, which keeps OK disabled until the
    // user picks one.
    index = -1;
    EXPECT_TRUE(SelectStringGridRow("Pick", columns, rows, index));
    EXPECT_TRUE(disabledWithout);
    EXPECT_EQ(index, 2);
}

TEST_F(DialogsTest, CheckListFlipsCellsAndKeepsItsCheckColumnNarrow) {
    const std::vector<std::vector<std::string>> rows{{"A"}, {"B"}, {"C"}};
    AcceptWith([](QDialog& dialog) {
        auto* grid = dialog.findChild<QTableWidget*>("StringGrid");
        emit grid->cellClicked(0, 0);
        emit grid->cellClicked(2, 0);
        // Tries to widen the check column; it must go straight back to 22.
        grid->setColumnWidth(0, 80);
        EXPECT_EQ(grid->columnWidth(0), 22);
        EXPECT_EQ(grid->item(0, 0)->checkState(), Qt::Checked);
        EXPECT_EQ(grid->item(1, 0)->checkState(), Qt::Checked);
        EXPECT_EQ(grid->item(2, 0)->checkState(), Qt::Unchecked);
        // A check box, not a word cut to "...".
        EXPECT_EQ(StdStr(grid->item(0, 0)->text()), "");
        grid->selectRow(0);
    });
    // Clicks flip the first and third rows and leave the second alone, so false, true, true comes
    // back as true, true, false.
    std::vector<bool> checked{false, true, true};
    EXPECT_TRUE(SelectStringGridRows("Pick", {"Name"}, rows, checked));
    EXPECT_EQ(checked, (std::vector<bool>{true, true, false}));
}

// A check list a keyboard can tick: Tab into it, Space ticks the focused row once however long
// it is held, a click on the box flips it once, and assistive technology sees check boxes.
TEST_F(DialogsTest, CheckListTicksWithSpaceAndShowsItsBoxesAsCheckBoxes) {
    const std::vector<std::vector<std::string>> rows{{"A"}, {"B"}, {"C"}};
    std::vector<std::pair<bool, bool>> seen;  // (checkable, checked) of the first row's cell
    FScript->Add([&](QDialog& dialog) {
        auto* grid = dialog.findChild<QTableWidget*>("StringGrid");
        EXPECT_TRUE(TabInto(dialog, grid));
        EXPECT_EQ(grid->currentRow(), 0);
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(grid);
        EXPECT_NE(table, nullptr);
        // The pointers are tested again although they were checked above, because a failed EXPECT
        // does not stop the handler.
        QAccessibleInterface* cell = table && table->tableInterface() ? table->tableInterface()->cellAt(0, 0) : nullptr;
        EXPECT_NE(cell, nullptr);
        const auto look = [&] {
            if (cell) seen.emplace_back(cell->state().checkable, cell->state().checked);
        };
        look();
        // The key goes to the window, not to the grid, so it arrives only if the Tab step really
        // moved the focus there.
        QTest::keyClick(dialog.windowHandle(), Qt::Key_Space);
        look();
        // Held down: the keyboard's repeats tick nothing more.
        for (int i = 0; i < 3; ++i) {
            // The last argument marks the event as an auto-repeat, which is how a held key differs
            // from a new press.
            QKeyEvent repeated(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true);
            QCoreApplication::sendEvent(grid, &repeated);
        }
        look();
        QTest::keyClick(dialog.windowHandle(), Qt::Key_Down);
        // Down moved to the second row, which started ticked, so this Space clears it.
        QTest::keyClick(dialog.windowHandle(), Qt::Key_Space);
        // A click right on the third row's box flips it once.
        const QModelIndex third = grid->model()->index(2, 0);
        // visualRect is given in viewport coordinates, so the click is sent to the viewport and
        // not to the grid.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(third).center());
        dialog.findChild<QPushButton*>("OKButton")->click();
        return dialog.result();
    });
    std::vector<bool> checked{false, true, false};
    EXPECT_TRUE(SelectStringGridRows("Pick", {"Name"}, rows, checked));
    EXPECT_EQ(FScript->Pending(), 0u);
    // The three looks are before Space, after it and after the repeats: unticked, ticked, still
    // ticked.
    EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{true, false}, {true, true}, {true, true}}));
    EXPECT_EQ(checked, (std::vector<bool>{true, false, true}));
}

TEST_F(DialogsTest, TimeSnapsBackToTheMinimum) {
    AcceptWith([](QDialog& dialog) { dialog.findChild<QTimeEdit*>("TimeEdit")->setTime(QTime(7, 30)); });
    // Times are milliseconds since midnight. The start value of 9:00 differs from the 8:00
    // minimum, so the expected result shows that 7:30 was entered and raised, not ignored.
    int64_t time = 9 * 3600000;
    EXPECT_TRUE(InputTime("Start", "Time", 8 * 3600000, time));
    EXPECT_EQ(time, 8 * 3600000);
}

TEST_F(DialogsTest, PeriodConfirmedUnchangedComesBackRoundedToTheSecond) {
    AcceptWith([](QDialog&) {});
    int64_t start = 1700000000499;
    // The 500 ms are cut off and not rounded up: both ends drop to the whole second at or before
    // them.
    int64_t end = 1700003600500;
    EXPECT_TRUE(InputDateTimePeriod("Time period", "Period", start, end));
    EXPECT_EQ(start, 1700000000000);
    EXPECT_EQ(end, 1700003600000);
}

TEST_F(DialogsTest, ComboBoxChoiceOutsideTheListReturnsMinusOne) {
    bool labelHidden = false;
    AcceptWith([&](QDialog& dialog) { labelHidden = dialog.findChild<QLabel*>("ComboBoxLabel")->isHidden(); });
    // The list has two items, so 7 selects nothing. The dialog can still be accepted, and -1 then
    // tells the caller that there is no choice. An empty label text hides the label.
    int index = 7;
    EXPECT_TRUE(SelectComboBoxItem("Pick", "", {"a", "b"}, index));
    EXPECT_EQ(index, -1);
    EXPECT_TRUE(labelHidden);
}

TEST_F(DialogsTest, ReorderListReturnsPairsInTheNewOrder) {
    AcceptWith([](QDialog& dialog) {
        auto* list = dialog.findChild<QListWidget*>("ListBox");
        // The first two clicks carry "C" from row 2 to the top, giving C, A, B. The third finds it
        // in the first row and must change nothing.
        list->setCurrentRow(2);
        dialog.findChild<QToolButton*>("MoveUpSpeedButton")->click();
        dialog.findChild<QToolButton*>("MoveUpSpeedButton")->click();
        dialog.findChild<QToolButton*>("MoveUpSpeedButton")->click();
    });
    // These variables only supply distinct addresses, which show that each pointer moves together
    // with its text.
    int a = 0, b = 0, c = 0;
    std::vector<std::pair<void*, std::string>> list{{&a, "A"}, {&b, "B"}, {&c, "C"}};
    EXPECT_TRUE(ReorderList("Order", list));
    EXPECT_EQ(list[0].first, &c);
    EXPECT_EQ(list[1].second, "A");
}

TEST_F(DialogsTest, YBoundariesKeepTheirDecimalsAndChartSizeItsIntegers) {
    AcceptWith([](QDialog&) {});
    // 0.25 needs both of the two decimals asked for, and 1e300 shows that the control's range does
    // not clamp a huge boundary.
    double minimum = 0.25, maximum = 1e300;
    EXPECT_TRUE(InputYBoundaries(minimum, maximum, 2));
    EXPECT_DOUBLE_EQ(minimum, 0.25);
    EXPECT_DOUBLE_EQ(maximum, 1e300);
    // The spin box keeps a negative number as entered, and the untouched height comes back as 600.
    AcceptWith([](QDialog& dialog) { dialog.findChild<QSpinBox*>("FirstNumberSpinBox")->setValue(-5); });
    int32_t width = 800, height = 600;
    EXPECT_TRUE(InputChartExportSize(width, height));
    EXPECT_EQ(width, -5);
    EXPECT_EQ(height, 600);
}

TEST_F(DialogsTest, ComboBoxHelperSelectsByTextTagAndObject) {
    QComboBox box;
    int a = 0, b = 0;
    TComboBoxHelper::AddItem(box, "A", &a, 10);
    TComboBoxHelper::AddItem(box, "B", &b, 20);
    TComboBoxHelper::SelectItemByText(box, "B");
    EXPECT_EQ(TComboBoxHelper::GetSelectedData(box), &b);
    TComboBoxHelper::SelectItemByTag(box, 10);
    EXPECT_EQ(box.currentIndex(), 0);
    TComboBoxHelper::SelectItemByStringsObject(box, &b);
    EXPECT_EQ(box.currentIndex(), 1);
    // Text is matched with case, so "b" finds nothing. Item B was selected just before, so the
    // null result shows that a failed search clears the selection.
    TComboBoxHelper::SelectItemByText(box, "b");
    EXPECT_EQ(TComboBoxHelper::GetSelectedData(box), nullptr);
}

TEST_F(DialogsTest, RedundantSeparatorsAreHidden) {
    QMenu menu;
    QAction* leading = menu.addSeparator();
    QAction* a = menu.addAction("A");
    QAction* first = menu.addSeparator();
    QAction* second = menu.addSeparator();
    QAction* b = menu.addAction("B");
    QAction* trailing = menu.addSeparator();
    // The hidden "C" leaves the separator before it with no visible item after it, so that
    // separator counts as trailing.
    QAction* hidden = menu.addAction("C");
    hidden->setVisible(false);
    HideRedundantMenuSeparators(menu);
    // A separator at the very top is kept. Only the repeated one and the trailing one go, which
    // leaves four visible entries: this separator, A, one separator and B.
    EXPECT_TRUE(leading->isVisible());
    EXPECT_TRUE(a->isVisible());
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(second->isVisible());
    EXPECT_TRUE(b->isVisible());
    EXPECT_FALSE(trailing->isVisible());
    EXPECT_EQ(VisibleMenuItemsCount(menu), 4);
}

TEST_F(DialogsTest, ModelMenusAreShownWithTheirStateAndRunTheirItems) {
    TPopupMenu model;
    bool popped = false, clicked = false;
    model.OnPopup = [&] { popped = true; };
    AddMenuItem(model, "Open", 0, [&] { clicked = true; });
    // The caption "-" turns the entry into a separator. It still takes a place in the menu, so
    // "Later" is at index 2.
    AddMenuItem(model, "-", -1, {});
    AddMenuItem(model, "Later", -1, {})->Enabled = false;
    QMenu menu;
    FillQMenu(menu, model);
    // Filling the menu already runs OnPopup, without the menu being shown.
    EXPECT_TRUE(popped);
    // ASSERT stops the test here if the count is wrong, since the lines below index into the list.
    ASSERT_EQ(menu.actions().size(), 3);
    EXPECT_TRUE(menu.actions()[1]->isSeparator());
    EXPECT_FALSE(menu.actions()[2]->isEnabled());
    menu.actions()[0]->trigger();
    EXPECT_TRUE(clicked);
}

}  // namespace
}  // namespace varno::test
