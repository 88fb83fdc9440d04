// The views' tool buttons for a user who may only look: every button that changes or saves a shared
// view refuses with the missing right and opens no menu or dialog; the save buttons that need only
// the right to view still open their menus.
#include <QApplication>
#include <QMessageBox>
#include <QToolButton>

#include <functional>
#include <memory>

#include "core/StringsUnit.h"
#include "desktop/views/GridStatisticFrameWidgetUnit.h"
#include "desktop/views/JournalFrameWidgetUnit.h"
#include "desktop/views/MonitoringFrameWidgetUnit.h"
#include "desktop/views/SummaryStatisticFrameWidgetUnit.h"
#include "model/UsersUnit.h"
#include "tests/views/gui/ViewWidgetTestSupport.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/JournalFrameUnit.h"
#include "views/MonitoringFrameUnit.h"
#include "views/SummaryStatisticFrameUnit.h"
#include "views/ViewsStartupUnit.h"

namespace varno::test {
namespace {

// Each test runs as a logged-in user who holds three rights to view and none to edit. The user
// list is global and is dropped again in TearDown.
class ViewRightsWidgetTest : public TViewWidgetFixture {
protected:
    void SetUp() override {
        TViewWidgetFixture::SetUp();
        RegisterViewsUnits();
        TLanguageManager::GetInstance().SetRussianLanguage();
        GUsers = std::make_unique<TUsers>();
        auto viewer = std::make_unique<TUser>();
        viewer->Name = "Viewer";
        viewer->Logged = true;
        viewer->AllObjects = true;
        // Permissions is indexed by the number of the right. Grids, summaries and journals may be
        // viewed; no right for mimic panels is given.
        for (TUserPermission right : {TUserPermission::upViewGridStatistic, TUserPermission::upViewSummaryStatistic,
                                      TUserPermission::upViewJournal})
            viewer->Permissions.set(size_t(right));
        GUsers->push_back(std::move(viewer));
    }
    void TearDown() override {
        GUsers.reset();
        TViewWidgetFixture::TearDown();
    }
};

// One kind of view: how to build its widget, the right the user lacks, the buttons that must
// refuse for want of it, and the save button with the menu it opens.
struct TRightsCase {
    const char* View;
    // A function and not a finished widget, so that each widget is built when its case starts and
    // destroyed when the case ends.
    std::function<std::unique_ptr<QWidget>()> Make;
    TUserPermission Right;
    std::vector<const char*> Refused;
    const char* SaveButton;  // opens its menu with the right to view only; nullptr when the save needs Right
    const char* SaveMenu;
};

TEST_F(ViewRightsWidgetTest, AViewerOpensNothingThatChangesAView) {
    // The widgets and the lambdas below hold these frames by reference, so the frames are declared
    // first and outlive them all.
    TGridStatisticFrame grid(true);
    TSummaryStatisticFrame summary(true);
    TJournalFrame journal(true);
    TMonitoringFrame panel(true);
    const std::vector<TRightsCase> cases = {
        {"grid", [&] { return std::make_unique<TGridStatisticFrameWidget>(grid); }, TUserPermission::upEditGrids,
         {"AddColumnSpeedButton", "RemoveColumnSpeedButton", "VisibilitySpeedButton", "OrderSpeedButton",
          "StatisticViewsSettingsSpeedButton", "SettingsSpeedButton", "AutoreportSpeedButton"},
         "SaveGridSpeedButton", "SavePopupMenu"},
        {"summary", [&] { return std::make_unique<TSummaryStatisticFrameWidget>(summary); },
         TUserPermission::upEditSummaries,
         {"TimeChunkButton", "AddListBoxItemSpeedButton", "RemoveListBoxItemSpeedButton", "OrderSpeedButton",
          "StatisticViewsSettingsSpeedButton", "SettingsSpeedButton", "AutoreportSpeedButton"},
         "SaveSummarySpeedButton", "SavePopupMenu"},
        {"journal", [&] { return std::make_unique<TJournalFrameWidget>(journal); }, TUserPermission::upEditJournals,
         {"SettingsSpeedButton", "FilterSpeedButton", "SaveJournalSpeedButton", "AutoreportSpeedButton"}, nullptr,
         nullptr},
        {"mimic panel", [&] { return std::make_unique<TMonitoringFrameWidget>(panel); },
         TUserPermission::upEditMonitorings,
         {"AddMonitoringElementSpeedButton", "SettingsSpeedButton", "MoveHelpSpeedButton", "ResizeHelpSpeedButton",
          "CopyHelpSpeedButton"},
         "SaveMonitoringImageSpeedButton", "SaveMonitoringImagePopupMenu"},
    };
    for (const TRightsCase& c : cases) {
        SCOPED_TRACE(c.View);
        std::unique_ptr<QWidget> widget = c.Make();
        widget->resize(900, 400);
        widget->show();
        Pump();
        // The expected message is built from the program's own text and the caption of the missing
        // right, so a button that checks some other right fails the comparison.
        const std::string refused = Format(_RSInsufficientPermissions(), UserPermissionCaption(c.Right));
        for (const char* name : c.Refused) {
            SCOPED_TRACE(name);
            QToolButton* button = widget->findChild<QToolButton*>(name);
            ASSERT_NE(button, nullptr);
            // Messages gathers the texts of the dialogs shown. It is emptied for each button so
            // that the comparison below proves exactly one message came from this click.
            FScript->Messages.clear();
            // The press on OK is queued before the click, since the refusal box opens during it.
            FScript->Add(Press(QMessageBox::Ok));
            button->click();
            Pump();
            // A button that silently did nothing would leave the press waiting in the script, so
            // an empty script proves that the box was shown.
            EXPECT_EQ(FScript->Pending(), 0u);
            EXPECT_EQ(FScript->Messages, std::vector<std::string>{refused});
            EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        }
        // The journal's save button stands among the refused ones instead, so it has no menu to
        // check here.
        if (c.SaveButton) {
            widget->findChild<QToolButton*>(c.SaveButton)->click();
            Pump();
            EXPECT_EQ(QApplication::activePopupWidget(), widget->findChild<QMenu*>(c.SaveMenu));
            // A popup left open would still be the active one in the next case and would fail its
            // check that a refused button opens none.
            if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        }
    }
}

}  // namespace
}  // namespace varno::test
