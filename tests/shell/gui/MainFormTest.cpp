// The main window under the offscreen platform: first start, the layout file, tabs and detached
// windows, the window commands and the status bar.
#include <QAction>
#include <QCheckBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QShortcut>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

#include "acquisition/BackupUnit.h"
#include "acquisition/DeviceCommunicationThreadUnit.h"
#include "core/IniFilesUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "desktop/kit/AttachableFrameWidgetUnit.h"
#include "desktop/kit/ProgressFormUnit.h"
#include "desktop/main/ContainerFormUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/UsersUnit.h"
#include "notifications/NotificationDeliveryUnit.h"
#include "notifications/clients/SMTPClientUnit.h"
#include "notifications/clients/SoundClientUnit.h"
#include "services/OPCServerSettingsUnit.h"
#include "services/WebServerUnit.h"
#include "tests/shell/gui/GuiTestSupport.h"
#include "tests/support/HttpAnswer.h"
#include "tests/support/ServiceStandIn.h"
#include "views/ChartStatisticFrameUnit.h"
#include "views/MonitoringElementUnit.h"
#include "views/MonitoringFrameUnit.h"

namespace varno::test {
namespace {

using TNewForm = TMainForm::TNewForm;

// Adds to the base fixture ways to act on tabs by caption and to make a view that is not
// persistent. A test starts the form, runs a command and compares the places where the same
// windows show: the tabs, the detached windows, the View menu and the layout file, which is opened
// anew after each change. Answers to dialogs go into FScript before the call that opens the
// dialog, because the dialog runs inside that call.
class MainFormTest : public TMainFormTest {
protected:
    // Returns the position in TabCaptions(), or -1 when nothing matches; of two equal captions the
    // first wins. Callers use the result as a tab bar index, so TabCaptions() has to list the tabs
    // in the bar's order.
    int TabIndexOf(const std::string& caption) const {
        const auto captions = TabCaptions();
        const auto it = std::find(captions.begin(), captions.end(), caption);
        return it == captions.end() ? -1 : int(it - captions.begin());
    }
    // Sends a real mouse event to the middle of the tab's rectangle, so the tab bar's own hit test
    // runs. A failed ASSERT leaves just this helper, and the calling test goes on without a click.
    // Callers pump events before they look at the result.
    void MiddleClickTab(const std::string& caption) {
        QTabBar* bar = FForm->TabControl()->tabBar();
        const int index = TabIndexOf(caption);
        ASSERT_GE(index, 0) << caption;
        QTest::mouseClick(bar, Qt::MiddleButton, {}, bar->tabRect(index).center());
    }
    // An unknown caption gives -1, which Qt ignores, so the current tab stays as it was.
    void Activate(const std::string& caption) { FForm->TabControl()->setCurrentIndex(TabIndexOf(caption)); }
    // An empty string means that there is no current page or that the page is not a TTabItem. A
    // tab whose caption is empty gives the same answer.
    std::string CurrentTab() const {
        auto* tab = qobject_cast<TTabItem*>(FForm->TabControl()->currentWidget());
        return tab ? tab->TagObject()->Caption() : std::string();
    }
    // The frame list takes the ownership, so the returned pointer is a borrowed one and dies with
    // the frame. The caption is set before hooking and attaching, so that the tab is made with its
    // final name.
    TAttachableFrame* AddTemporaryChart(const std::string& caption) {
        auto* frame = TApplicationFrames::GetInstance().Add(std::make_unique<TChartStatisticFrame>(false));
        frame->SetCaption(caption);
        FForm->HookAttachableFrame(frame);
        FForm->AttachFrame(frame, true);
        return frame;
    }
};

TEST_F(MainFormTest, FirstStartMakesOneDeviceTreeTabAndWritesTheLayout) {
    StartMainForm();
    EXPECT_EQ(StdStr(FForm->windowTitle()), "Varno Scopia");
    ASSERT_EQ(TabCaptions(), std::vector<std::string>{"Device tree #1"});
    // The text on the tab is the caption with two spaces after it, which is why the tests compare
    // TabCaptions() and not tabText().
    EXPECT_EQ(StdStr(FForm->TabControl()->tabText(0)), "Device tree #1  ");
    EXPECT_EQ(StdStr(FForm->ViewMenu()->title().remove(QChar('&'))), "View");

    TMemIniFile ini(TMainForm::MainFormConfigFile());
    for (const char* key : {"Top", "Left", "Height", "Width", "WindowState", "FullScreen", "LastUser"})
        EXPECT_TRUE(ini.ValueExists("MainForm", key)) << key;
    // The layout holds just the GUID of a window. The GUID is also the name of the window's own
    // file, where the caption is kept, so both files are needed to restore one tab.
    const std::string guid = ini.ReadString("TabItems", "GUID0", "");
    EXPECT_FALSE(ini.ValueExists("TabItems", "GUID1"));
    TMemIniFile tree(FFolder.File("varnoscopia/devicestrees/" + guid + ".ini"));
    EXPECT_EQ(tree.ReadString("AttachableFrame", "Caption", ""), "Device tree #1");
    EXPECT_TRUE(WaitForJournalText("Program started"));
    // The close cross says what it does.
    QWidget* cross = FForm->TabControl()->tabBar()->tabButton(0, QTabBar::RightSide);
    ASSERT_NE(cross, nullptr);
    EXPECT_EQ(StdStr(cross->toolTip()), "Close tab");
}

TEST_F(MainFormTest, AnsweringNoToTheClosePromptKeepsTheProgramRunning) {
    StartMainForm();
    bool closed = false;
    FForm->OnClosed = [&] { closed = true; };
    FScript->Add(Press(QMessageBox::No));
    // QWidget::close() returns false when the close event was refused. The scripted No has to be
    // queued before this call, as the prompt appears inside it.
    EXPECT_FALSE(FForm->close());
    EXPECT_EQ(FScript->Messages.back(), "Terminate the program?");
    EXPECT_FALSE(closed);
    FScript->Add(Press(QMessageBox::Yes));
    EXPECT_TRUE(FForm->close());
    EXPECT_TRUE(closed);
}

// Four windows take part: the device tree of the first start and A, B and C. Detached they fill
// Window0 to Window3, attached they fill GUID0 to GUID3, and in each state the sections of the
// other one must be gone from the file.
TEST_F(MainFormTest, DetachAllThenAttachAllReturnsTabsInTheWindowsOrder) {
    StartMainForm();
    NewForm(TNewForm::ChartStatistic, "A");
    NewForm(TNewForm::GridStatistic, "B");
    NewForm(TNewForm::Journal, "C");
    FForm->DeattachAllMenuItemClick();
    EXPECT_TRUE(TabCaptions().empty());
    // The order is recorded, not assumed: the tabs that come back are compared with whatever order
    // the detached windows had.
    const std::vector<std::string> windows = WindowCaptions();
    ASSERT_EQ(windows.size(), 4u);
    TMemIniFile detached(TMainForm::MainFormConfigFile());
    EXPECT_FALSE(detached.SectionExists("TabItems"));
    EXPECT_TRUE(detached.SectionExists("Window3"));
    EXPECT_FALSE(detached.SectionExists("Window4"));
    EXPECT_EQ(ViewMenuCaptions(), windows);

    FForm->AttachAllMenuItemClick();
    EXPECT_EQ(TabCaptions(), windows);
    EXPECT_EQ(ViewMenuCaptions(), windows);
    EXPECT_TRUE(WindowCaptions().empty());
    TMemIniFile attached(TMainForm::MainFormConfigFile());
    EXPECT_FALSE(attached.SectionExists("Window0"));
    EXPECT_TRUE(attached.ValueExists("TabItems", "GUID3"));
}

// A window detached earlier and since covered by the main window comes forward with the rest.
TEST_F(MainFormTest, DetachAllBringsTheWindowsDetachedBeforeForwardToo) {
    StartMainForm();
    TAttachableFrame* chart = NewForm(TNewForm::ChartStatistic, "A");
    NewForm(TNewForm::GridStatistic, "B");
    // The menu handlers take no argument and act on the tab item set here, as a right click would
    // set it. It has to be set before the handler is called.
    FForm->SetPopupComponent(FForm->FindTabItemOfFrame(chart));
    FForm->DeattachFromMainFormMenuItemClick();
    TContainerForm* earlier = FForm->FindContainerFormOfFrame(chart);
    ASSERT_NE(earlier, nullptr);
    // Puts the main window in front of the earlier one. The event filter goes in after this and
    // after the detaching, so the first showing of the window is not counted and a counted change
    // belongs to the command under test.
    FForm->raise();
    FForm->activateWindow();
    TEventCounter raised(QEvent::ZOrderChange);
    earlier->installEventFilter(&raised);
    FForm->DeattachAllMenuItemClick();
    EXPECT_TRUE(TabCaptions().empty());
    EXPECT_TRUE(earlier->isVisible());
    EXPECT_GE(raised.Count, 1);
    earlier->removeEventFilter(&raised);
}

// Three tabs are open, the tree, Chart #1 and the temporary chart, but the file gets just GUID0
// and GUID1. Once they are detached there are three windows and still two sections, Window0 and
// Window1.
TEST_F(MainFormTest, WindowSectionsListOnlyDetachedPersistentWindows) {
    StartMainForm();
    TAttachableFrame* chart = NewForm(TNewForm::ChartStatistic, "Chart #1");
    AddTemporaryChart("Chart: Device");
    FForm->SaveMainForm();
    TMemIniFile tabs(TMainForm::MainFormConfigFile());
    EXPECT_TRUE(tabs.ValueExists("TabItems", "GUID1"));
    EXPECT_FALSE(tabs.ValueExists("TabItems", "GUID2"));
    EXPECT_FALSE(tabs.SectionExists("Window0"));

    FForm->DeattachAllMenuItemClick();
    TMemIniFile detached(TMainForm::MainFormConfigFile());
    EXPECT_TRUE(detached.SectionExists("Window1"));
    EXPECT_FALSE(detached.SectionExists("Window2"));
    std::vector<std::string> listed;
    // Collects the GUIDs of both sections and searches them, because the test does not depend on
    // which window got which number.
    for (int n = 0; n < 2; ++n) listed.push_back(detached.ReadString(Format("Window%d", n), "GUID", ""));
    EXPECT_NE(std::find(listed.begin(), listed.end(), chart->GUIDString()), listed.end());
    EXPECT_EQ(WindowCaptions().size(), 3u);
}

TEST_F(MainFormTest, ClosingADetachedWindowMakesItTheActiveTabAndRewritesTheLayout) {
    StartMainForm();
    TAttachableFrame* chart = NewForm(TNewForm::ChartStatistic, "Chart #1");
    FForm->SetPopupComponent(FForm->FindTabItemOfFrame(chart));
    FForm->DeattachFromMainFormMenuItemClick();
    EXPECT_EQ(TabCaptions(), std::vector<std::string>{"Device tree #1"});
    EXPECT_TRUE(TMemIniFile(TMainForm::MainFormConfigFile()).SectionExists("Window0"));
    TContainerForm* window = FForm->FindContainerFormOfFrame(chart);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(StdStr(window->windowTitle()), "Chart #1");
    EXPECT_GE(window->minimumWidth(), 240);
    EXPECT_GE(window->minimumHeight(), 320);

    // Makes the other tab current on purpose, so that finding Chart #1 current later shows that
    // the closing itself switched to it.
    Activate("Device tree #1");
    EXPECT_TRUE(window->close());
    Pump();
    EXPECT_EQ(TabCaptions(), (std::vector<std::string>{"Device tree #1", "Chart #1"}));
    EXPECT_EQ(CurrentTab(), "Chart #1");
    EXPECT_TRUE(WindowCaptions().empty());
    TMemIniFile ini(TMainForm::MainFormConfigFile());
    EXPECT_FALSE(ini.SectionExists("Window0"));
    // The tree holds GUID0, so the chart that returns is appended as GUID1 with the same GUID it
    // had as a window.
    EXPECT_EQ(ini.ReadString("TabItems", "GUID1", ""), chart->GUIDString());
}

TEST_F(MainFormTest, AUserWithoutTheRightCannotCloseADetachedWindow) {
    StartMainForm();
    TAttachableFrame* chart = NewForm(TNewForm::ChartStatistic, "Chart #1");
    FForm->SetPopupComponent(FForm->FindTabItemOfFrame(chart));
    FForm->DeattachFromMainFormMenuItemClick();
    // The user is added after the detaching, so the close is the one command judged by his rights.
    // Setting Logged by hand replaces the login, and the ASSERT below confirms that CurrentUser()
    // picks this entry.
    auto user = std::make_unique<TUser>();
    user->Name = "Operator";
    user->Logged = true;
    user->AllObjects = true;
    GUsers->push_back(std::move(user));
    ASSERT_EQ(CurrentUser(), GUsers->back().get());
    TContainerForm* window = FForm->FindContainerFormOfFrame(chart);
    // The text of the whole layout file is kept to show that a refused close writes nothing, not
    // even a reordered section.
    const std::string before = MainFormIni();
    FScript->Add(Press(QMessageBox::Ok));
    EXPECT_FALSE(window->close());
    Pump();
    ASSERT_EQ(FScript->Messages.size(), 1u);
    EXPECT_NE(FScript->Messages[0].find("was not allowed for the current user"), std::string::npos) << FScript->Messages[0];
    EXPECT_EQ(FForm->FindContainerFormOfFrame(chart), window);
    EXPECT_EQ(MainFormIni(), before);
    // Leaves no logged user behind when the fixture takes the window down.
    GUsers->back()->Logged = false;
}

// Numbers 1 and 3 are taken by charts and 2 by a grid, so the first free caption is Chart #4. If
// charts alone were counted, the proposal would be Chart #2.
TEST_F(MainFormTest, NewChartProposesTheFirstCaptionNoWindowOfAnyKindHas) {
    StartMainForm();
    NewForm(TNewForm::ChartStatistic, "Chart #1");
    NewForm(TNewForm::ChartStatistic, "Chart #3");
    NewForm(TNewForm::GridStatistic, "Chart #2");
    std::string proposed;
    // The callback receives the text the dialog proposed, before the scripted answer replaces it.
    // The answer equals the expected proposal, so the caption of the new window alone could not
    // prove the proposal; the separate variable does.
    FScript->Add(Input("Chart #4", [&](const std::string& text) { proposed = text; }));
    FForm->NewFormMenuItemClick(TNewForm::ChartStatistic);
    EXPECT_EQ(proposed, "Chart #4");
    TAttachableFrame* chart = TMainForm::FindFrameByCaption("Chart #4");
    ASSERT_NE(chart, nullptr);
    EXPECT_TRUE(FileExists(chart->ConfigFile()));
    EXPECT_EQ(CurrentTab(), "Chart #4");
    EXPECT_TRUE(WaitForJournalText("Chart statistics form \"Chart #4\" created"));
}

TEST_F(MainFormTest, CancellingTheNewFormInputCreatesNothing) {
    StartMainForm();
    // A scripted step gets the open dialog and returns its result code. Here it rejects, and the
    // tree of the first start must remain the sole tab.
    FScript->Add([](QDialog& dialog) {
        dialog.reject();
        return int(QDialog::Rejected);
    });
    FForm->NewFormMenuItemClick(TNewForm::GridStatistic);
    EXPECT_EQ(TabCaptions().size(), 1u);
}

TEST_F(MainFormTest, MiddleClickOnAPersistentTabAsksForTickedConfirmationThenDeletesTheFile) {
    StartMainForm();
    TAttachableFrame* chart = NewForm(TNewForm::ChartStatistic, "Chart #1");
    // The path is copied now because the deletion frees the frame, and chart must not be used
    // after that.
    const std::string file = chart->ConfigFile();
    ASSERT_TRUE(FileExists(file));
    // Both flags start false and are set inside the dialog step, so the checks after the click
    // also fail if the dialog never opened.
    bool okWasDisabled = false;
    bool okFollowsTick = false;
    std::string prompt;
    FScript->Add([&](QDialog& dialog) {
        auto* ok = dialog.findChild<QPushButton*>("OKButton");
        auto* check = dialog.findChild<QCheckBox*>("ConfirmationCheckBox");
        prompt = StdStr(dialog.findChild<QLabel*>("PromptLabel")->text());
        EXPECT_EQ(StdStr(check->text()), "Confirm the action");
        // The OK button takes its enabled state from an idle pass, not from the tick itself. A
        // pass is therefore run before each look at the button, and before the click, which a
        // disabled button would ignore.
        TApplication::Instance().DoIdle();
        okWasDisabled = !ok->isEnabled();
        check->setChecked(true);
        TApplication::Instance().DoIdle();
        okFollowsTick = ok->isEnabled();
        ok->click();
        return dialog.result();
    });
    MiddleClickTab("Chart #1");
    Pump();
    EXPECT_TRUE(okWasDisabled);
    EXPECT_TRUE(okFollowsTick);
    EXPECT_NE(prompt.find("\"Chart #1\" form"), std::string::npos) << prompt;
    EXPECT_FALSE(FileExists(file));
    EXPECT_EQ(TabCaptions(), std::vector<std::string>{"Device tree #1"});
    EXPECT_EQ(ViewMenuCaptions(), std::vector<std::string>{"Device tree #1"});
    EXPECT_TRUE(WaitForJournalText("Form \"Chart #1\" deleted"));
}

TEST_F(MainFormTest, RefusedDeletionChangesNothing) {
    StartMainForm();
    TAttachableFrame* chart = NewForm(TNewForm::ChartStatistic, "Chart #1");
    FScript->Add([](QDialog& dialog) {
        dialog.reject();
        return int(QDialog::Rejected);
    });
    MiddleClickTab("Chart #1");
    Pump();
    // The frame is still alive after a refusal, so its pointer may be used here, unlike after a
    // confirmed deletion.
    EXPECT_TRUE(FileExists(chart->ConfigFile()));
    EXPECT_EQ(TabCaptions().size(), 2u);
}

TEST_F(MainFormTest, TheOnlyDeviceTreeCannotBeDeleted) {
    StartMainForm();
    // The step answers a plain message box, not the dialog with the tick. Exactly one message and
    // an unchanged tab count mean that the deletion was refused outright, with no confirmation
    // asked.
    FScript->Add(Press(QMessageBox::Ok));
    MiddleClickTab("Device tree #1");
    Pump();
    ASSERT_EQ(FScript->Messages.size(), 1u);
    EXPECT_EQ(TabCaptions().size(), 1u);
}

// No answer is queued in the script, as no dialog is expected. The empty message list confirms
// that nothing was asked, in contrast to a persistent tab.
TEST_F(MainFormTest, MiddleClickOnATemporaryViewClosesItWithoutAQuestion) {
    StartMainForm();
    AddTemporaryChart("Chart: Device");
    MiddleClickTab("Chart: Device");
    Pump();
    EXPECT_EQ(TabCaptions(), std::vector<std::string>{"Device tree #1"});
    EXPECT_EQ(TMainForm::FindFrameByCaption("Chart: Device"), nullptr);
    EXPECT_TRUE(FScript->Messages.empty());
}

TEST_F(MainFormTest, DeletingTheActiveTabActivatesTheOneActiveBefore) {
    StartMainForm();
    for (const char* name : {"A", "B", "C"}) AddTemporaryChart(name);
    // The explicit activations end the history with A, B, C, whatever adding the charts put there.
    // With C gone, B is the latest tab that still exists.
    Activate("A");
    Activate("B");
    Activate("C");
    MiddleClickTab("C");
    Pump();
    EXPECT_EQ(CurrentTab(), "B");
}

TEST_F(MainFormTest, TabHistoryKeepsTheLast100Activations) {
    StartMainForm();
    AddTemporaryChart("A");
    // Even steps select the tree and odd ones A. The alternation matters, because selecting the
    // tab that is already current is no change and adds no activation. About 150 activations go in
    // and the 100 newest stay.
    for (int i = 0; i < 150; ++i) Activate(i % 2 ? "A" : "Device tree #1");
    EXPECT_EQ(FForm->TabItemHistory().size(), 100u);
}

TEST_F(MainFormTest, TabMenuMovesTabsAndHidesWhatDoesNotApply) {
    StartMainForm();
    NewForm(TNewForm::ChartStatistic, "Chart #1");
    AddTemporaryChart("Chart: Device");
    // Index 2 is the temporary chart, after the tree and Chart #1. It is the last tab, so it can
    // move left but not right, and as a temporary view it offers no renaming.
    FForm->SetPopupComponent(FForm->TabItems()[2]);
    // Sets the visibility and enabled state of the menu items for the tab chosen above. It is
    // called directly because no menu is opened on the screen, and it has to follow
    // SetPopupComponent.
    FForm->AttachableFramePopupMenuPopup();
    EXPECT_FALSE(FForm->findChild<QAction*>("RenameFormMenuItem")->isVisible());
    EXPECT_FALSE(FForm->findChild<QAction*>("MoveRightMenuItem")->isEnabled());
    EXPECT_TRUE(FForm->findChild<QAction*>("MoveLeftMenuItem")->isEnabled());
    // The first visible item is now a separator's follower: no separator leads.
    EXPECT_FALSE(FForm->AttachableFramePopupMenu()->actions()[1]->isVisible());
    FForm->MoveLeftMenuItemClick();
    // One step left swaps the chart with its neighbour: tree, Chart #1, Chart: Device becomes
    // tree, Chart: Device, Chart #1. The View menu has to follow the same order.
    EXPECT_EQ(TabCaptions(), (std::vector<std::string>{"Device tree #1", "Chart: Device", "Chart #1"}));
    EXPECT_EQ(ViewMenuCaptions(), TabCaptions());
}

TEST_F(MainFormTest, RenamingAWindowChangesItsTabMenuItemAndFile) {
    StartMainForm();
    TAttachableFrame* chart = NewForm(TNewForm::ChartStatistic, "Chart #1");
    FForm->SetPopupComponent(FForm->FindTabItemOfFrame(chart));
    // An empty caption is a valid answer and differs from cancelling. The tab then shows just the
    // two trailing spaces.
    FScript->Add(Input(""));
    FForm->RenameFormMenuItemClick();
    EXPECT_EQ(chart->Caption(), "");
    EXPECT_EQ(StdStr(FForm->TabControl()->tabText(1)), "  ");
    // The default "x" tells an empty value that was written from a key that is missing, which
    // would come back as "x".
    EXPECT_EQ(TMemIniFile(chart->ConfigFile()).ReadString("AttachableFrame", "Caption", "x"), "");
}

TEST_F(MainFormTest, TheLayoutComesBackAtTheNextStartSkippingWindowsThatAreGone) {
    StartMainForm();
    TAttachableFrame* second = NewForm(TNewForm::DevicesTree, "Device tree #2");
    NewForm(TNewForm::DevicesTree, "Device tree #3");
    // The GUID is copied by value because the frame does not survive StopMainForm, while the
    // window must be found by it after the restart.
    const TGUID secondGUID = second->GUID();
    FForm->SetPopupComponent(FForm->FindTabItemOfFrame(second));
    FForm->DeattachFromMainFormMenuItemClick();
    FForm->move(30, 40);
    FForm->SaveMainForm();
    TMemIniFile saved(TMainForm::MainFormConfigFile());
    // With the second tree detached, the remaining tabs are numbered anew: GUID0 is tree #1 and
    // GUID1 is tree #3.
    const std::string first = saved.ReadString("TabItems", "GUID0", "");
    const std::string third = saved.ReadString("TabItems", "GUID1", "");
    StopMainForm();
    // A window whose file was deleted is skipped; the numbering goes on past it.
    TMemIniFile edited(TMainForm::MainFormConfigFile());
    // The list becomes an unknown GUID, then tree #3, then tree #1. The first one is skipped and
    // the other two give the tabs in this new order. The edit is made between the stop and the
    // next start, so the running form cannot write over it.
    edited.WriteString("TabItems", "GUID0", "{0BADF00D-0000-4000-8000-000000000000}");
    edited.WriteString("TabItems", "GUID1", third);
    edited.WriteString("TabItems", "GUID2", first);
    // The changes are held in memory until this call puts them on the disk, so it must come before
    // the next start.
    edited.UpdateFile();

    StartMainForm();
    EXPECT_EQ(TabCaptions(), (std::vector<std::string>{"Device tree #3", "Device tree #1"}));
    EXPECT_EQ(WindowCaptions(), std::vector<std::string>{"Device tree #2"});
    TContainerForm* window = FForm->FindContainerFormByGUID(secondGUID);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(FForm->pos(), QPoint(30, 40));
}

TEST_F(MainFormTest, BrokenGUIDInTheLayoutStopsTheStartUpWithAMessageAndKeepsTheFile) {
    const std::string broken =
        "[MainForm]\nTop=0\nLeft=0\nHeight=400\nWidth=600\nWindowState=0\nFullScreen=0\nLastUser=\n\n"
        "[TabItems]\nGUID0=not-a-guid\n";
    FFolder.WriteFile("varnoscopia/mainform.ini", broken);
    FScript->Add(Press(QMessageBox::Ok));
    StartMainForm();
    ASSERT_EQ(FScript->Messages.size(), 1u);
    // The file is compared as a whole: a start that failed must not save a default layout over the
    // one it could not read.
    EXPECT_EQ(MainFormIni(), broken);
}

TEST_F(MainFormTest, HugeOrStrangeLayoutValuesGiveAUsableWindow) {
    // The window state 7 must end as neither minimised nor maximised, the size is limited to 20000
    // each way and the unreachable top comes back as 0. There is no TabItems section, so the start
    // makes its one default tab.
    FFolder.WriteFile("varnoscopia/mainform.ini",
                      "[MainForm]\nTop=99999999\nLeft=-50\nHeight=2000000000\nWidth=2000000000\nWindowState=7\n"
                      "FullScreen=0\nLastUser=Иван\n");
    StartMainForm();
    EXPECT_LE(FForm->width(), 20000);
    EXPECT_LE(FForm->height(), 20000);
    EXPECT_FALSE(FForm->isMinimized());
    EXPECT_FALSE(FForm->isMaximized());
    EXPECT_EQ(FForm->pos().y(), 0);
    // The name is not ASCII, so this also checks that the file's encoding survives the reading.
    EXPECT_EQ(FForm->LastUser(), "Иван");
    EXPECT_EQ(TabCaptions().size(), 1u);
}

TEST_F(MainFormTest, ReadOnlyFolderStopsTheStartUpNamingTheUser) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads and writes everything";
    ::chmod(FFolder.Path().c_str(), 0500);
    // Mode 0500 lets the owner list and enter the folder but not create files in it. The mode is
    // put back right after the start and before the first ASSERT, because a failed ASSERT would
    // leave the test with a folder that cannot be cleaned up.
    FScript->Add(Press(QMessageBox::Ok));
    StartMainForm();
    ::chmod(FFolder.Path().c_str(), 0700);
    ASSERT_EQ(FScript->Messages.size(), 1u);
    EXPECT_NE(FScript->Messages[0].find("does not have access rights"), std::string::npos);
    // The hidden tab control shows that the start stopped before the main view was offered.
    EXPECT_TRUE(FForm->TabControl()->isHidden());
}

TEST_F(MainFormTest, BackupInfoIsReadOnceAndTellsWhetherTheBackupCameFromElsewhere) {
    // The description is made by the program's own function, so its system fields match the
    // machine the test runs on and the backup counts as a local one.
    const std::string own = TBackupThread::BackupInfoText(1700000000);
    FFolder.WriteFile("varnoscopia/backup.info", own);
    StartMainForm();
    // The start has already read and removed the file, so the direct call below finds none and
    // returns false.
    EXPECT_FALSE(FileExists(FFolder.File("varnoscopia/backup.info")));
    EXPECT_TRUE(FScript->Messages.empty());
    // Starts as true so that the false afterwards proves the call sets the flag even when there is
    // no file. The return value tells whether a description was found, the flag whether it came
    // from another system.
    bool alien = true;
    EXPECT_FALSE(FForm->CheckRestoredBackup(alien));
    EXPECT_FALSE(alien);
    FFolder.WriteFile("varnoscopia/backup.info", own);
    EXPECT_TRUE(FForm->CheckRestoredBackup(alien));
    EXPECT_FALSE(alien);
    FFolder.WriteFile("varnoscopia/backup.info",
                      "[BackupInfo]\nTimestamp=1700000000\nOSVersionString=Another system\nPlatform=5\n");
    EXPECT_TRUE(FForm->CheckRestoredBackup(alien));
    EXPECT_TRUE(alien);
    EXPECT_FALSE(FileExists(FFolder.File("varnoscopia/backup.info")));
    // An incomplete description is a restore from here.
    FFolder.WriteFile("varnoscopia/backup.info", "[BackupInfo]\nPlatform=0\n");
    EXPECT_TRUE(FForm->CheckRestoredBackup(alien));
    EXPECT_FALSE(alien);
}

// --- status bar --------------------------------------------------------------------------------

TEST_F(MainFormTest, StatusBarShowsTheLastEntryAndKeepsAHundredOfEach) {
    StartMainForm();
    // Adds 300 entries, a warning and an error in turn. The warnings kept are W50 to W149. The
    // common list keeps the last 100 of both kinds, W100 and E100 up to W149 and E149.
    for (int i = 0; i < 150; ++i) {
        FForm->JournalEntryAdded(TJournalEntry::Create(TJournalEntry::TSeverity::Warning, Format("W%d", i)));
        FForm->JournalEntryAdded(TJournalEntry::Create(TJournalEntry::TSeverity::Error, Format("E%d", i)));
    }
    EXPECT_EQ(StdStr(FForm->LastEventLabel()->text()), "E149 (!!!)");
    EXPECT_EQ(FForm->LastEvents().size(), 100u);
    EXPECT_EQ(FForm->LastWarnings().size(), 100u);
    EXPECT_EQ(FForm->LastErrors().size(), 100u);
    // The oldest entry is at the front and is the one dropped when a list is full.
    EXPECT_EQ(FForm->LastWarnings().front().Text, "W50");
    EXPECT_EQ(FForm->LastEvents().back().Text, "E149");
}

TEST_F(MainFormTest, EntriesAreMarkedBySeverityAndLightTheirPictures) {
    StartMainForm();
    using S = TJournalEntry::TSeverity;
    FForm->JournalEntryAdded(TJournalEntry::Create(S::Info, "T"));
    EXPECT_EQ(StdStr(FForm->LastEventLabel()->text()), "T");
    // The label changes at once, but the pictures change in an idle pass, so a pass is run before
    // each look at a picture.
    TApplication::Instance().DoIdle();
    // isHidden() is used because isVisible() also needs all parents to be on the screen, and would
    // be false for a picture that is switched on inside a window not shown.
    EXPECT_TRUE(FForm->StatusImage("JournalWarningImage")->isHidden());
    FForm->JournalEntryAdded(TJournalEntry::Create(S::Warning, "T"));
    EXPECT_EQ(StdStr(FForm->LastEventLabel()->text()), "T (!)");
    TApplication::Instance().DoIdle();
    EXPECT_FALSE(FForm->StatusImage("JournalWarningImage")->isHidden());
    EXPECT_TRUE(FForm->StatusImage("JournalErrorImage")->isHidden());
    FForm->JournalEntryAdded(TJournalEntry::Create(S::Error, "T"));
    EXPECT_EQ(StdStr(FForm->LastEventLabel()->text()), "T (!!!)");
    TApplication::Instance().DoIdle();
    EXPECT_FALSE(FForm->StatusImage("JournalErrorImage")->isHidden());
    EXPECT_EQ(StdStr(FForm->StatusImage("JournalWarningImage")->toolTip()),
              "The event journal contains new warning messages");
}

// Ends its thread by an exception from Execute(), as a failing poll would. The text "boom" is then
// looked for in the status line and in the message box.
class TDyingThread : public TThread {
protected:
    void Execute() override { throw std::runtime_error("boom"); }
};

TEST_F(MainFormTest, APollingThreadDyingShowsACriticalLineAndABoxButWritesNoJournalRow) {
    StartMainForm();
    // The start's own journal row must be written first. Otherwise it could still be queued at the
    // end and the check for an empty queue would not speak about the dying thread.
    ASSERT_TRUE(WaitForJournalText("Program started"));
    const size_t before = FForm->LastEvents().size();
    FScript->Add(Press(QMessageBox::Ok));
    TDyingThread thread;
    // The handler is assigned before the thread starts, since the thread ends almost at once.
    thread.OnTerminate = TDeviceCommunicationThread::FDeviceCommunicationThreadTerminated;
    thread.Start();
    // The checks follow with no Pump() between, so they rely on the handler having finished by the
    // time WaitFor() returns.
    thread.WaitFor();
    EXPECT_EQ(StdStr(FForm->LastEventLabel()->text()),
              "A critical error occured in the device poll rounites: \"boom\"! (!!!)");
    ASSERT_EQ(FScript->Messages.size(), 1u);
    EXPECT_EQ(FScript->Messages[0], "boom");
    EXPECT_EQ(FForm->LastErrors().size(), 1u);
    // One line was added for the user to see, while the journal queue checked below stays empty.
    EXPECT_EQ(FForm->LastEvents().size(), before + 1);
    ASSERT_TRUE(GJournal);
    EXPECT_EQ(GJournal->QueuedCount(), 0u);
}

TEST_F(MainFormTest, OverlappingEmailDeliveriesKeepThePictureUntilBothEnd) {
    StartMainForm();
    auto callback = FForm->NotificationInProcessCallback(TMainForm::TNotificationPicture::Email);
    QLabel* image = FForm->StatusImage("EmailImage");
    // Calls the callback from another thread, as a delivery does. The join makes sure that the
    // call was made, and Pump() then lets the main thread carry out the change of the picture.
    const auto fromThread = [&](bool inProcess) {
        std::thread worker([&] { callback(inProcess); });
        worker.join();
        Pump();
    };
    EXPECT_TRUE(image->isHidden());
    // The number of running deliveries goes 1, 2, 1, 0. The picture must stay through the first
    // end and go at 0; a plain on and off flag would hide it one step too early.
    fromThread(true);
    fromThread(true);
    EXPECT_FALSE(image->isHidden());
    fromThread(false);
    EXPECT_FALSE(image->isHidden());
    fromThread(false);
    EXPECT_TRUE(image->isHidden());
}

TEST_F(MainFormTest, TheSoundAndEmailClientsShowTheirPicturesWhileBusyAndGoAtShutdown) {
    StartMainForm();
    // The clients are made by the start of the form, so their existence is asserted before they
    // are used.
    ASSERT_TRUE(GSoundClient);
    ASSERT_TRUE(GNotificationDeliveries);
    QLabel* image = FForm->StatusImage("SoundImage");
    std::thread([] { TSoundClient::FNotificationInProcessCallback(true); }).join();
    Pump();
    EXPECT_FALSE(image->isHidden());
    std::thread([] { TSoundClient::FNotificationInProcessCallback(false); }).join();
    Pump();
    EXPECT_TRUE(image->isHidden());
    ASSERT_TRUE(GSMTPClient && GSMTPClient->NotificationInProcessCallback);
    // This call comes from the main thread, unlike the ones for the sound, and the picture is
    // still checked after a Pump().
    GSMTPClient->NotificationInProcessCallback(true);
    Pump();
    EXPECT_FALSE(FForm->StatusImage("EmailImage")->isHidden());
    GSMTPClient->NotificationInProcessCallback(false);
    Pump();
    EXPECT_TRUE(FForm->StatusImage("EmailImage")->isHidden());
    StopMainForm();
    EXPECT_FALSE(GSMTPClient);
    EXPECT_FALSE(GSoundClient);
    EXPECT_FALSE(GNotificationDeliveries);
    // The callback is a static member and outlives the form. Left set, it would let a later sound
    // reach a window that no longer exists.
    EXPECT_FALSE(TSoundClient::FNotificationInProcessCallback);
}

// A request the user cancelled goes on alone until its own time-out; the program must not go
// from under it at exit.
TEST_F(MainFormTest, TheCloseWaitsForACancelledRequestToEnd) {
    StartMainForm();
    std::atomic<bool> ended{false};
    std::atomic<bool> cancelled{false};
    // RunBehindProgress blocks this function in its own event loop, so the cancel click has to
    // come from a timer started beforehand. The click comes first and the flag after it, so the
    // worker's remaining wait starts once the cancel has happened.
    QTimer::singleShot(50, [&cancelled] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* progress = qobject_cast<TProgressForm*>(w)) progress->CancelButton->click();
        cancelled = true;
    });
    // Returns false for the cancelled request while the worker still sleeps its 400 ms, which is
    // why ended is still false right after. The worker holds references to two locals of this
    // test, so the test must not return before the worker has finished.
    EXPECT_FALSE(RunBehindProgress(FForm, "host", "", [&ended, &cancelled](const std::atomic<bool>&) {
        // Deaf to the cancel, as a read that waits for its time-out is; its wait counts from the
        // click, which a loaded machine may bring late.
        for (int i = 0; i < 1000 && !cancelled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        ended = true;
    }));
    EXPECT_FALSE(ended);
    // The stop has to block until the worker is done; ended turning true by the next line is the
    // proof.
    StopMainForm();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WaitForBehindProgressWorkers(0));
}

TEST_F(MainFormTest, ServerActivityKeepsTheBusyPictureUntilTheLastTaskEnds) {
    StartMainForm();
    QLabel* image = FForm->StatusImage("TCPServerImage");
    const QImage idle = image->pixmap().toImage();
    // Two overlapping tasks are counted: after the first end one still runs and the busy picture
    // stays, after the second none does and the idle one returns. The pictures are compared by
    // their pixels.
    FForm->ServerTaskStart(image, 40);
    const QImage busy = image->pixmap().toImage();
    EXPECT_NE(busy, idle);
    FForm->ServerTaskStart(image, 40);
    FForm->ServerTaskEnd(image, 39);
    EXPECT_EQ(image->pixmap().toImage(), busy);
    FForm->ServerTaskEnd(image, 39);
    EXPECT_EQ(image->pixmap().toImage(), idle);
}

TEST_F(MainFormTest, IdlePassRunsEveryFramesOnIdleAndShowsTheServiceBar) {
    StartMainForm();
    TApplication::Instance().DoIdle();
    auto* label = FForm->findChild<QLabel*>("ServiceDaemonLabel");
    EXPECT_FALSE(label->isHidden());
    EXPECT_EQ(StdStr(label->text()), "The Varno Scopia daemon has stopped. You can use the program normally.");
    auto* tree = dynamic_cast<TDevicesTreeFrame*>(TMainForm::FindFrameByCaption("Device tree #1"));
    ASSERT_NE(tree, nullptr);
    // The frame sets this glow in its own idle handler, so it shows that the application's idle
    // pass reached the frame.
    EXPECT_TRUE(tree->AddButtonsGlowing());
}

TEST_F(MainFormTest, AnIdlePassOverAnUnchangedStateTouchesNoControl) {
    // A control that changes repaints, and the repaint wakes the loop for another pass.
    StartMainForm();
    // The first pass brings the buttons to their settled state. The filters are installed after
    // it, so just the second pass is counted.
    TApplication::Instance().DoIdle();
    TEventCounter changes(QEvent::EnabledChange);
    for (const char* name : {"StartServiceDaemonSpeedButton", "StopServiceDaemonSpeedButton"})
        FForm->findChild<QWidget*>(name)->installEventFilter(&changes);
    TApplication::Instance().DoIdle();
    // Qt sends EnabledChange when the state really changes. A count above 0 would mean that a
    // button was switched off and on again within one pass.
    EXPECT_EQ(changes.Count, 0);
}

TEST_F(MainFormTest, TheServiceStartingElsewhereShowsInTheServiceBarWithoutAnyInput) {
    StartMainForm();
    TApplication::Instance().DoIdle();
    auto* label = FForm->findChild<QLabel*>("ServiceDaemonLabel");
    auto* start = FForm->findChild<QWidget*>("StartServiceDaemonSpeedButton");
    auto* stop = FForm->findChild<QWidget*>("StopServiceDaemonSpeedButton");
    ASSERT_TRUE(start->isEnabled());
    // Plays the running service through the pid file in the test folder. From here on the form has
    // to notice it by its own checks.
    TServiceStandIn service(FFolder.File("kivd.pid"));
    // Nothing but the program's own wait runs: no input, no posted call.
    QEventLoop loop;
    // The program's idle handler is wrapped, not replaced: it runs first, and the look at the
    // button then sees the state this very pass has set.
    const TApplication::TIdleEvent saved = TApplication::Instance().OnIdle;
    TApplication::Instance().OnIdle = [&](bool& done) {
        saved(done);
        if (stop->isEnabled()) loop.quit();
    };
    // Ends the loop after 20 seconds if the button never changes. The loop quits either way, so
    // the result is taken from the button's state below and not from the loop.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    // The wrapper refers to locals of this test, so the saved handler must be back before they go
    // out of scope.
    TApplication::Instance().OnIdle = saved;
    std::remove(FFolder.File("kivd.pid").c_str());
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_FALSE(start->isEnabled());
    // rfind with position 0 can match at the start alone, so this is a test of the prefix; the
    // text after it may vary.
    EXPECT_EQ(StdStr(label->text()).rfind("The Varno Scopia daemon is running.", 0), 0u) << StdStr(label->text());
}

// The service started or ended by others (its unit, a crash) while the window runs: with no
// input, within its usual check, the window stands down and takes over again, one row each way.
TEST_F(MainFormTest, TheWindowStandsDownForAServiceStartedElsewhereAndTakesOverWhenItDies) {
    // The program's own loop, as it waits for input: its idle passes run as they do for a user.
    const auto runUntil = [](const std::function<bool()>& done) {
        QEventLoop loop;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, &loop, [&] {
            if (done()) loop.quit();
        });
        // Looks every 50 ms and gives up after 20 seconds. The condition is evaluated once more
        // for the return value, so a time-out gives false.
        look.start(50);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        return done();
    };
    // The web server is switched on so that GWebServer->Active() can serve as the visible sign of
    // who holds the servers: true while the window does, false while the service does. A free port
    // keeps it from clashing with other programs.
    FFolder.WriteFile("varnoscopia/webserver.ini", Format("[WebServer]\nActive=1\nPort=%d\n", int(FreePort())));
    StartMainForm();
    ASSERT_TRUE(GWebServer->Active());
    auto service = std::make_unique<TServiceStandIn>(FFolder.File("kivd.pid"));
    EXPECT_TRUE(runUntil([] { return !GWebServer->Active(); }));
    EXPECT_TRUE(WaitForJournalText(
        "The Varno Scopia service has started: the program hands device polling, receiving data from devices, the "
        "servers and the schedules over to it"));
    service->Kill();
    EXPECT_TRUE(runUntil([] { return GWebServer->Active(); }));
    EXPECT_TRUE(WaitForJournalText(
        "The Varno Scopia service has stopped without the program's command: the program resumes device polling, "
        "receiving data from devices, the servers and the schedules"));
    std::remove(FFolder.File("kivd.pid").c_str());
}

TEST_F(MainFormTest, DisableUIMakesMenusTabsAndFramesInsensitiveUntilEnableUI) {
    StartMainForm();
    TAttachableFrame* tree = TMainForm::FindFrameByCaption("Device tree #1");
    // Disabling is done twice and enabling once, and everything must work again. The calls are
    // therefore a switch and not a counter.
    tree->DisableControlsProcedure();
    tree->DisableControlsProcedure();
    EXPECT_FALSE(FForm->TabControl()->isEnabled());
    EXPECT_FALSE(FindAttachableFrameWidget(tree)->isEnabled());
    tree->EnableControlsProcedure();
    EXPECT_TRUE(FForm->TabControl()->isEnabled());
    EXPECT_TRUE(FindAttachableFrameWidget(tree)->isEnabled());
}

TEST_F(MainFormTest, SaveConfigurationRewritesTheLayoutAndTheWindowFiles) {
    StartMainForm();
    TAttachableFrame* tree = TMainForm::FindFrameByCaption("Device tree #1");
    // Both files are removed first, so that their existence afterwards proves they were written by
    // this command and not left from the start.
    std::remove(tree->ConfigFile().c_str());
    std::remove(TMainForm::MainFormConfigFile().c_str());
    FForm->SaveConfigurationMenuItemClick();
    EXPECT_TRUE(FileExists(tree->ConfigFile()));
    EXPECT_TRUE(FileExists(TMainForm::MainFormConfigFile()));
}

TEST_F(MainFormTest, ANewMimicPanelIsSavedAndRestoredAfterARestart) {
    StartMainForm();
    auto* item = FForm->findChild<QAction*>("NewMonitoringFormMenuItem");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isVisible());
    EXPECT_EQ(StdStr(item->text()), "Monitoring");
    std::string proposed;
    FScript->Add(Input("Boiler panel", [&](const std::string& text) { proposed = text; }));
    item->trigger();
    EXPECT_EQ(proposed, "Monitoring #1");
    auto* panel = dynamic_cast<TMonitoringFrame*>(TMainForm::FindFrameByCaption("Boiler panel"));
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->Persistent());
    EXPECT_TRUE(FileExists(panel->ConfigFile()));
    EXPECT_NE(FindAttachableFrameWidget(panel), nullptr);
    EXPECT_EQ(TabCaptions().back(), "Boiler panel");
    auto text = std::make_unique<TTextMonitoringElement>();
    text->Text = "Boiler";
    // The element's ownership moves to the panel and text is empty after this line, so the GUID is
    // taken from the returned pointer.
    const TGUID element = panel->AddMonitoringElement(std::move(text))->GUID();
    const TGUID guid = panel->GUID();
    // No save command is given after the element was added, so the element must reach the panel's
    // file without one. The stop also frees the frame, and the panel pointer has to be looked up
    // again after the restart.
    StopMainForm();

    StartMainForm();
    panel = dynamic_cast<TMonitoringFrame*>(TMainForm::FindFrameByCaption("Boiler panel"));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GUID(), guid);
    ASSERT_EQ(panel->MonitoringElements().size(), 1u);
    EXPECT_EQ(panel->MonitoringElements()[0]->GUID(), element);
    EXPECT_NE(FindAttachableFrameWidget(panel), nullptr);
    EXPECT_EQ(TabCaptions().back(), "Boiler panel");
}

TEST_F(MainFormTest, ADetachedWindowIsReadableAndComesBackWhereItWasWhenSaved) {
    StartMainForm();
    TAttachableFrame* grid = NewForm(TNewForm::GridStatistic, "Grid");
    ASSERT_NE(grid, nullptr);
    TContainerForm* window = FForm->DeattachFrame(grid, true);
    ASSERT_NE(window, nullptr);
    Pump();
    // Large enough for the controls of the view it holds.
    const QSize wanted = FindAttachableFrameWidget(grid)->sizeHint();
    // The window may be smaller than the view wants when the view is large: the limits are nine
    // tenths of 1024 and 768, so 921 and 691. A view that wants 600 in width must get at least
    // 600, one that wants 1200 at least 921.
    EXPECT_GE(window->width(), std::min(wanted.width(), 1024 * 9 / 10)) << wanted.width();
    EXPECT_GE(window->height(), std::min(wanted.height(), 768 * 9 / 10)) << wanted.height();
    SaveShellScreenshot(*window, "detached_grid");
    // Moved and resized after detaching, then saved.
    window->move(130, 90);
    window->resize(700, 480);
    Pump();
    FForm->SaveConfigurationMenuItemClick();
    TMemIniFile ini(TMainForm::MainFormConfigFile());
    // The values must be those after the move and the resize, not those of the moment of
    // detaching. The default of 0 differs from all four, so a missing key fails as well.
    EXPECT_EQ(ini.ReadInteger("Window0", "Left", 0), 130);
    EXPECT_EQ(ini.ReadInteger("Window0", "Top", 0), 90);
    EXPECT_EQ(ini.ReadInteger("Window0", "Width", 0), 700);
    EXPECT_EQ(ini.ReadInteger("Window0", "Height", 0), 480);
    StopMainForm();
    StartMainForm();
    ASSERT_EQ(WindowCaptions(), std::vector<std::string>{"Grid"});
    // The old window went with the first run. The GUID stays the same across the restart, the
    // pointers do not.
    window = FForm->FindContainerFormByGUID(TMainForm::FindFrameByCaption("Grid")->GUID());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->pos(), QPoint(130, 90));
    EXPECT_EQ(window->size(), QSize(700, 480));
}

TEST_F(MainFormTest, ADetachedWindowSmallerThanItsContentScrolls) {
    StartMainForm();
    TAttachableFrame* grid = NewForm(TNewForm::GridStatistic, "Grid");
    FForm->SetPopupComponent(FForm->FindTabItemOfFrame(grid));
    FForm->DeattachFromMainFormMenuItemClick();
    TContainerForm* window = FForm->FindContainerFormOfFrame(grid);
    ASSERT_NE(window, nullptr);
    TAttachableFrameWidget* widget = FindAttachableFrameWidget(grid);
    const QSize needed = widget->minimumSizeHint();
    // Makes sure that the width of 260 set below is really too small for the content; otherwise no
    // scroll bar would be due and the checks would mean nothing.
    ASSERT_GT(needed.width(), 300);
    // The user makes the window narrower than the grid's toolbar.
    window->resize(260, 330);
    Pump();
    EXPECT_EQ(window->size(), QSize(260, 330));
    auto* box = window->findChild<QScrollArea*>("ScrollBox");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->widget(), widget);
    // The widget keeps at least its minimum width inside the narrower window. The difference is
    // what the scroll bar has to cover, hence a maximum above 0.
    EXPECT_GE(widget->width(), needed.width());
    EXPECT_TRUE(box->horizontalScrollBar()->isVisible());
    EXPECT_GT(box->horizontalScrollBar()->maximum(), 0);
    // Back in a tab the widget leaves the scroll box and the window goes.
    EXPECT_TRUE(window->close());
    Pump();
    EXPECT_EQ(widget->parentWidget(), FForm->FindTabItemOfFrame(grid));
}

TEST_F(MainFormTest, WithUsersNoWindowIsOnTheScreenBeforeTheLoginAndDetachedOnesComeInFrontAfterIt) {
    StartMainForm();
    // The panel is detached in a first run without users, so the layout already holds its window
    // when the user file is written between the runs.
    TAttachableFrame* panel = NewForm(TNewForm::Monitoring, "Boiler panel");
    FForm->SetPopupComponent(FForm->FindTabItemOfFrame(panel));
    FForm->DeattachFromMainFormMenuItemClick();
    StopMainForm();
    FFolder.WriteFile("varnoscopia/users.ini", Format("[User0]\nGUID=%s\nName=admin\nPasswordHash=%s\nAdmin=1\n",
                                                      TGUID::Create().ToString(), TUser::HashPassword("a")));
    bool asked = false;
    std::vector<std::string> onScreen;
    // The login dialog runs inside StartMainForm(), so this step sees the screen exactly as it is
    // before the login. It just records what is visible, then types the password and confirms.
    FScript->Add([&](QDialog& dialog) {
        asked = true;
        for (TContainerForm* form : TContainerForm::ContainerForms())
            if (form->isVisible()) onScreen.push_back(StdStr(form->windowTitle()));
        // The main window is judged by its native window, which may not exist yet at this point,
        // hence the test for null first.
        if (FForm->windowHandle() && FForm->windowHandle()->isVisible()) onScreen.push_back("main window");
        dialog.findChild<QLineEdit*>("PasswordEdit")->setText("a");
        dialog.findChild<QPushButton*>("OKButton")->click();
        return dialog.result();
    });
    StartMainForm();
    // Without this check an empty list would also pass when no login was asked at all.
    ASSERT_TRUE(asked);
    EXPECT_TRUE(onScreen.empty()) << onScreen.front();
    ASSERT_NE(CurrentUser(), nullptr);
    TContainerForm* window = FForm->FindContainerFormByGUID(TMainForm::FindFrameByCaption("Boiler panel")->GUID());
    ASSERT_NE(window, nullptr);
    // The window may come up some events after the start has returned, so the test waits for it
    // rather than looking once. The same holds for the focus below.
    EXPECT_TRUE(PumpUntil([&] { return window->isVisible(); }));
    EXPECT_TRUE(FForm->windowHandle()->isVisible());
    EXPECT_TRUE(PumpUntil([&] { return QGuiApplication::focusWindow() == window->windowHandle(); }));
}

TEST_F(MainFormTest, TheOPCSettingsAreReadAtStartAndWrittenBySaveConfiguration) {
    FFolder.WriteFile("varnoscopia/opcserver.ini", "[OPCServer]\nDA2Active=1\nSPActive=0\nStray=1\n[Other]\nA=1\n");
    // The settings are global, so values left by an earlier test are cleared before the start
    // reads the file.
    GOPCServerSettings = TOPCServerSettings{};
    StartMainForm();
    EXPECT_TRUE(GOPCServerSettings.DA2Active);
    EXPECT_FALSE(GOPCServerSettings.SPActive);
    FForm->SaveConfigurationMenuItemClick();
    // The section is written anew and not merged: keys the file lacked appear with 0, while the
    // stray key and the other section are gone.
    EXPECT_EQ(FFolder.ReadFile("varnoscopia/opcserver.ini"),
              "[OPCServer]\nDA2Active=1\nHDAActive=0\nAEActive=0\nSPActive=0\n");
}

TEST_F(MainFormTest, RussianInterfaceWhenTheLanguageFileSaysSo) {
    FFolder.WriteFile("varnoscopia/language.ini", "[LanguageManager]\nLanguage=0\n");
    StartMainForm();
    EXPECT_EQ(StdStr(FForm->ViewMenu()->title().remove(QChar('&'))), "Вид");
    EXPECT_EQ(TabCaptions(), std::vector<std::string>{"Список устройств #1"});
    // The language belongs to the whole process, and the other tests compare English texts, so it
    // is set back at the end.
    TLanguageManager::GetInstance().SetEnglishLanguage();
}

TEST_F(MainFormTest, TheMenuBarIsReachedByKeyboardInBothLanguages) {
    for (const char* language : {"0", "1"}) {
        FFolder.WriteFile("varnoscopia/language.ini", std::string("[LanguageManager]\nLanguage=") + language + "\n");
        StartMainForm();
        QMenuBar* bar = FForm->menuBar();
        // Each top-level menu has its own accelerator letter.
        std::set<QChar> letters;
        int menus = 0;
        for (QAction* item : bar->actions()) {
            if (!item->menu()) continue;
            ++menus;
            const QString title = item->text();
            const int at = title.indexOf('&');
            // The marker must exist and must have a character after it, as title[at + 1] is read
            // next. These are ASSERTs because going on would read outside the string.
            ASSERT_GE(at, 0) << StdStr(title);
            ASSERT_LT(at + 1, title.size()) << StdStr(title);
            EXPECT_TRUE(title[at + 1].isLetter()) << StdStr(title);
            // The letters are compared in lower case. insert().second is false when the letter is
            // already in the set, which means two menus share it.
            EXPECT_TRUE(letters.insert(title[at + 1].toLower()).second) << StdStr(title);
        }
        EXPECT_GE(menus, 4);
        FForm->show();
        FForm->activateWindow();
        Pump();
        // Alt alone moves into the bar.
        EXPECT_EQ(bar->activeAction(), nullptr);
        QTest::keyPress(FForm, Qt::Key_Alt, Qt::AltModifier);
        QTest::keyRelease(FForm, Qt::Key_Alt, Qt::NoModifier);
        Pump();
        EXPECT_NE(bar->activeAction(), nullptr) << language;
        // Leaves the menu bar again, so that the active item checked after F10 comes from F10 and
        // not from Alt.
        QTest::keyClick(bar, Qt::Key_Escape);
        Pump();
        // F10 opens the first menu.
        auto* f10 = FForm->findChild<QShortcut*>("MainMenuShortcut");
        ASSERT_NE(f10, nullptr);
        EXPECT_EQ(f10->key(), QKeySequence(Qt::Key_F10));
        // The shortcut's signal is emitted directly and no key is sent, so the key it is bound to
        // is checked on its own in the line above.
        emit f10->activated();
        Pump();
        ASSERT_NE(bar->activeAction(), nullptr);
        EXPECT_TRUE(bar->activeAction()->menu()->isVisible()) << language;
        if (std::string(language) == "0") SaveShellScreenshot(*bar->activeAction()->menu(), "menu_by_f10_ru");
        // The menu is closed before the form is stopped, so that no popup is open while its parent
        // goes away.
        bar->activeAction()->menu()->hide();
        StopMainForm();
    }
    TLanguageManager::GetInstance().SetEnglishLanguage();
}

TEST_F(MainFormTest, LanguageSwitchesBeatTheLanguageFileAndEnglishWinsOverRussian) {
    struct TCase {
        std::vector<const char*> Arguments;
        const char* View;
    };
    // The first argument is the program's name. The upper case switch in the first case shows that
    // case does not matter, and the second case gives both languages at once.
    for (const TCase& c : {TCase{{"VarnoScopiaL", "-portable", "-RUSSIAN"}, "Вид"},
                           TCase{{"VarnoScopiaL", "-portable", "-russian", "-English"}, "View"}}) {
        TPaths::ParseCommandLine(int(c.Arguments.size()), c.Arguments.data());
        StartMainForm();
        EXPECT_EQ(StdStr(FForm->ViewMenu()->title().remove(QChar('&'))), c.View);
        StopMainForm();
    }
    // The parsed command line is kept for the whole process. Parsing one without a language switch
    // keeps the later tests from inheriting it.
    const char* none[] = {"VarnoScopiaL", "-portable"};
    TPaths::ParseCommandLine(2, none);
    TLanguageManager::GetInstance().SetEnglishLanguage();
}

TEST_F(MainFormTest, AnUnshownFrameRendersIntoAnImage) {
    StartMainForm();
    auto* chart = TApplicationFrames::GetInstance().Add(std::make_unique<TChartStatisticFrame>(false));
    TAttachableFrameWidget* widget = AttachableFrameWidget(*chart);
    // The label gets the widget's layout area as its parent, which owns and deletes it.
    auto* label = new QLabel("Rendered", widget->MainLayout());
    label->setStyleSheet("background: rgb(255, 0, 0)");
    label->setGeometry(10, 10, 120, 40);
    // The point of the test is a widget that has not been shown, so its state is asserted before
    // it is drawn.
    ASSERT_FALSE(widget->isVisible());
    const QImage image = widget->RenderToImage();
    EXPECT_EQ(image.size(), QSize(320, 240));
    // The label covers x from 10 to 129 and y from 10 to 49, so the point 20, 20 lies within its
    // red background.
    EXPECT_EQ(QColor(image.pixel(20, 20)), QColor(255, 0, 0));
    // The widget is looked up by its frame, so it is freed first, while the frame still exists.
    FreeAttachableFrameWidget(chart);
    TApplicationFrames::GetInstance().Free(chart);
}

}  // namespace
}  // namespace varno::test
