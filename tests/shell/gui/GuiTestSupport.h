// The desktop's windows under Qt's offscreen platform: one QApplication for the whole test
// program, dialogs answered by scripted answers instead of a user, and a main window started in
// a portable folder.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "core/FormatSettingsUnit.h"
#include "core/LanguageManagerUnit.h"
#include "core/ThreadUnit.h"
#include "desktop/kit/DevicesTreeRunnersUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/MainFormRunnersUnit.h"
#include "desktop/main/MainUnit.h"
#include "desktop/views/MonitoringFrameWidgetUnit.h"
#include "desktop/views/ViewWidgetsUnit.h"
#include "tests/support/TempFolder.h"

namespace varno::test {

QApplication& GuiApplication();

// Scripted answers, one per modal dialog, in order. A dialog nobody expected fails the test.
class TDialogScript {
public:
    using TAnswer = std::function<int(QDialog&)>;
    TDialogScript();
    ~TDialogScript();
    void Add(TAnswer answer) { FAnswers.push_back(std::move(answer)); }
    size_t Pending() const { return FAnswers.size(); }
    // Texts of the message boxes shown so far.
    std::vector<std::string> Messages;

private:
    std::deque<TAnswer> FAnswers;
};

// Presses the message box's button.
TDialogScript::TAnswer Press(QMessageBox::StandardButton button);
// Accepts an input dialog after setting its text; Check sees the text it was opened with.
TDialogScript::TAnswer Input(const std::string& text, std::function<void(const std::string&)> check = {});

// Saves a picture of the widget as <screenshots folder>/<Name>.png for a person to look at.
void SaveShellScreenshot(QWidget& widget, const std::string& name);

// Shows Window in front and presses Tab in it, as a user does, until Target has the keyboard
// focus (a few presses at most); whether it got there.
bool TabInto(QWidget& window, QWidget* target);

// Counts the events of one type that reach the objects it is installed on as event filter.
class TEventCounter : public QObject {
public:
    explicit TEventCounter(QEvent::Type type) : FType(type) {}
    int Count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == FType) ++Count;
        return QObject::eventFilter(watched, event);
    }

private:
    QEvent::Type FType;
};

// Runs the main-thread queue and Qt's events until Done or the time is up.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));
void Pump();

class TMainFormTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Starts the window in the folder as it is.
    void StartMainForm();
    void StopMainForm();
    std::string MainFormIni() const { return FFolder.ReadFile("varnoscopia/mainform.ini"); }
    // The frame the New-form command made with Caption.
    TAttachableFrame* NewForm(TMainForm::TNewForm kind, const std::string& caption);
    std::vector<std::string> TabCaptions() const;
    std::vector<std::string> ViewMenuCaptions() const;
    std::vector<std::string> WindowCaptions() const;
    // Waits until the journal has handed over an entry with Text.
    bool WaitForJournalText(const std::string& text);

    TPortableFolder FFolder;
    std::unique_ptr<TDialogScript> FScript;
    TMainForm* FForm = nullptr;

private:
    // The window switches the program's language (and with it the number format) to its file's;
    // the tests that run after it expect the ones before.
    bool FSavedEnglish = false;
    TFormatSettings FSavedFormatSettings;
    // The program's dialogs as registered once for the whole run: a test may replace or take
    // them away, the next one gets them back.
    TDevicesTreeRunners FSavedDevicesTreeRunners;
    TMainFormRunners FSavedMainFormRunners;
    TViewDialogRunners FSavedViewDialogRunners;
    TMonitoringDialogRunners FSavedMonitoringDialogRunners;
    // A test skipped before this fixture's set-up saved nothing to put back.
    bool FSaved = false;
};

}  // namespace varno::test
