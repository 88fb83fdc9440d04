// The chart view's desktop widget under the offscreen platform: its tool bar, the chart drawn
// from the frame, legend clicks, the marker key and the save dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QFileDialog>
#include <QMenu>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>
#include <QWheelEvent>

#include <filesystem>

#include "core/StringsUnit.h"
#include "desktop/views/ChartStatisticFrameWidgetUnit.h"
#include "desktop/views/ViewsGuiStartupUnit.h"
#include "model/DevicesUnit.h"
#include "model/UsersUnit.h"
#include "tests/model/DeviceTestSupport.h"
#include "tests/shell/gui/GuiTestSupport.h"
#include "views/ChartStatisticFrameUnit.h"
#include "views/TableExportUnit.h"

namespace varno::test {
namespace {

// Each test starts with one device whose parameter has 300 stored readings. The tests build a
// frame on the stack, get its widget from ShowWidget and give that widget back with
// FreeAttachableFrameWidget while the frame still exists.
class ChartWidgetTest : public ::testing::Test {
protected:
    // The classes, strings and widgets are registered before the device is created and before
    // ShowWidget asks for a widget.
    void SetUp() override {
        GuiApplication();
        RegisterDeviceTestClasses();
        RegisterStatisticViewClasses();
        RegisterChartStatisticFrameStrings();
        RegisterViewsWidgets();
        // The clock stands at 12:00, yet the readings run from 8:00 (i = 0) to 12:59 (i = 299), so
        // the last 59 of them lie after the current time.
        SetClock(&FClock);
        GDevices = std::make_unique<TDeviceList>();
        auto device = TDevice::Create<TPlayedDevice>();
        device->Name = "Котельная";
        // The parameter belongs to the device. Moving the device's pointer into GDevices later
        // does not move the device itself, so FParameter stays valid until TearDown resets the
        // list.
        FParameter = device->AddDouble(device->AddChannel("C"), "P", 1);
        FParameter->Symbol = "Температура";
        device->InitializeDatabase();
        // BEGIN and COMMIT enclose all the inserts, so the 300 rows are committed once and not one
        // by one.
        std::string sql = "BEGIN;";
        const int64_t t0 = LocalMs(2024, 1, 1, 8, 0, 0);
        // One reading a minute on a sine between 30.0 and 70.0: i = 0 gives 50.0, and i = 31 gives
        // 50 + 20 * sin(1.55), stored as 70.0.
        for (int i = 0; i < 300; ++i)
            sql += Format("INSERT INTO STATISTIC (InsertDateTime, DataDateTime, DataSource, [%s]) VALUES (%d, %d, 0, %.1f);",
                          FParameter->GetMeasureFieldName(), t0 + i * 60000, t0 + i * 60000, 50 + 20 * std::sin(i / 20.0));
        device->Store().FDConnection().ExecSQL(sql + "COMMIT;");
        GDevices->Append(std::move(device));
        FScript = std::make_unique<TDialogScript>();
    }
    // SetClock was given the address of a fixture member, so it is cleared here, before the
    // fixture and its clock are destroyed.
    void TearDown() override {
        FScript.reset();
        GDevices.reset();
        SetClock(nullptr);
    }

    // The frame on the parameter, shown in its widget.
    TChartStatisticFrameWidget* ShowWidget(TChartStatisticFrame& frame) {
        frame.Attach(FParameter);
        // The cast is unchecked: it holds only while TChartStatisticFrameWidget is the widget
        // registered for this frame class.
        auto* widget = static_cast<TChartStatisticFrameWidget*>(AttachableFrameWidget(frame));
        // The size is set and the events are pumped before returning, because the tests click at
        // pixel positions taken from the laid-out chart.
        widget->resize(1100, 650);
        widget->show();
        Pump();
        return widget;
    }

    TPortableFolder FFolder;
    TManualClock FClock{LocalMs(2024, 1, 1, 12, 0, 0)};
    // Not owned; it points into the device held by GDevices.
    TMeasuredDoubleParameter* FParameter = nullptr;
    std::unique_ptr<TDialogScript> FScript;
};

// The steps build on each other: the legend and the marker need the chart drawn by the update
// button, and the save at the end writes that same chart.
TEST_F(ChartWidgetTest, ShowsTheChartAndFollowsClicksKeysAndSaves) {
    TChartStatisticFrame frame(true);
    TChartStatisticFrameWidget* widget = ShowWidget(frame);
    // The calculated view and automatic report dialogs are in the program: their buttons show.
    EXPECT_FALSE(widget->findChild<QToolButton*>("AddSeriesSpeedButton")->isHidden());
    EXPECT_FALSE(widget->findChild<QToolButton*>("StatisticViewsSettingsSpeedButton")->isHidden());
    EXPECT_FALSE(widget->findChild<QToolButton*>("AutoreportSpeedButton")->isHidden());
    EXPECT_FALSE(widget->findChild<QToolButton*>("SaveChartSpeedButton")->isHidden());
    widget->findChild<QToolButton*>("UpdateSpeedButton")->click();
    Pump();
    EXPECT_TRUE(frame.ChartPlotted());
    // All 300 stored readings reach the series, including those later than the clock's noon.
    EXPECT_EQ(frame.ParametersSeries()[0]->Count(), 300);
    const QImage shot = widget->RenderToImage();
    // The picture is kept only when the variable names a file; an ordinary run leaves none behind.
    if (const char* keep = std::getenv("VARNO_KEEP_CHART_WIDGET")) shot.save(keep);

    // A click on the legend's box hides the line; another shows it again.
    QWidget* area = widget->findChild<QWidget*>("Chart");
    // An assertion that stops the test, because the next line takes the first legend item.
    ASSERT_FALSE(frame.Chart().LegendItems.empty());
    // A copy, so both clicks land on the same point even if the redraw between them rebuilds the
    // legend items.
    const auto box = frame.Chart().LegendItems[0].Box;
    QTest::mouseClick(area, Qt::LeftButton, {}, QPoint(box.Left + 3, (box.Top + box.Bottom) / 2));
    EXPECT_FALSE(frame.ParametersSeries()[0]->Active);
    QTest::mouseClick(area, Qt::LeftButton, {}, QPoint(box.Left + 3, (box.Top + box.Bottom) / 2));
    EXPECT_TRUE(frame.ParametersSeries()[0]->Active);

    // The marker follows the mouse; the blank key fixes it.
    frame.ToggleOption(TChartStatisticFrame::TOption::VerticalLine);
    const auto plot = frame.Chart().PlotRect;
    // Qt drops a move to where the pointer already is, as after an earlier case of this process:
    // the pointer comes from elsewhere first.
    QTest::mouseMove(area, QPoint(plot.Left + 1, plot.Top + 1));
    QTest::mouseMove(area, QPoint((plot.Left + plot.Right) / 2, (plot.Top + plot.Bottom) / 2));
    Pump();
    EXPECT_TRUE(frame.Chart().MarkerVisible);
    // The key event is built by hand and given straight to the handler, so the result does not
    // depend on which widget has the keyboard focus.
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    widget->FrameKeyDown(&space);
    EXPECT_TRUE(space.isAccepted());
    // A number here, not NaN, shows that the key left a fixed position behind.
    EXPECT_FALSE(std::isnan(frame.VerticalLineFixedXValue()));
    EXPECT_EQ(frame.Chart().FooterText.substr(0, 2), "[[");
    if (const char* keep = std::getenv("VARNO_KEEP_CHART_WIDGET_MARKER")) widget->RenderToImage().save(keep);

    // Save as PNG through the dialog, then the message.
    const std::string file = FFolder.File("chart.png");
    // Both answers are queued before the action is triggered, because the dialogs open and close
    // inside that call. They are used in order: the first must meet the file dialog, as the cast
    // relies on it, and the second the message box.
    FScript->Add([file](QDialog& dialog) {
        static_cast<QFileDialog&>(dialog).selectFile(QStr(file));
        dialog.accept();
        return int(QDialog::Accepted);
    });
    FScript->Add(Press(QMessageBox::Ok));
    widget->findChild<QAction*>("SaveChartPngMenuItem")->trigger();
    EXPECT_EQ(FScript->Pending(), 0u);
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(FScript->Messages, (std::vector<std::string>{_RSChartSaved()}));
    // The folder of the saved file becomes the starting folder for later saves, with a slash at
    // its end.
    EXPECT_EQ(TAttachableFrame::InitialSaveDialogDirectory(), FFolder.Path() + "/");
    FreeAttachableFrameWidget(&frame);
}

TEST_F(ChartWidgetTest, AViewerOpensNoMenuThatChangesTheChart) {
    TChartStatisticFrame frame(true);
    TChartStatisticFrameWidget* widget = ShowWidget(frame);
    // The fixture does not set up any users, so this test creates the list and resets it itself at
    // the end.
    GUsers = std::make_unique<TUsers>();
    auto viewer = std::make_unique<TUser>();
    viewer->Name = "Viewer";
    viewer->Logged = true;
    // Viewing is the only right given at first. The refusals below depend on the editing right
    // being absent.
    viewer->Permissions.set(size_t(TUserPermission::upViewChartStatistic));
    viewer->Objects.push_back(frame.GUID());
    GUsers->push_back(std::move(viewer));
    const std::string refused = Format(_RSInsufficientPermissions(), UserPermissionCaption(TUserPermission::upEditCharts));
    for (const char* name : {"AddSeriesSpeedButton", "RemoveSeriesSpeedButton", "ColorsSpeedButton", "OrderSpeedButton",
                             "StatisticViewsSettingsSpeedButton", "SettingsSpeedButton", "AutoreportSpeedButton"}) {
        SCOPED_TRACE(name);
        // Cleared on each round, so the comparison below sees just the message of this button.
        FScript->Messages.clear();
        // The refusal box needs an answer. Pending at zero afterwards proves that the box did
        // appear.
        FScript->Add(Press(QMessageBox::Ok));
        widget->findChild<QToolButton*>(name)->click();
        Pump();
        EXPECT_EQ(FScript->Pending(), 0u);
        EXPECT_EQ(FScript->Messages, std::vector<std::string>{refused});
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    }
    // Saving a picture only needs the right to view.
    widget->findChild<QToolButton*>("SaveChartSpeedButton")->click();
    Pump();
    EXPECT_EQ(QApplication::activePopupWidget(), widget->findChild<QMenu*>("SaveChartPopupMenu"));
    // Closed before the next click, so the later check cannot find this menu still open.
    QApplication::activePopupWidget()->close();
    // With the right to edit the settings menu opens.
    (*GUsers)[0]->Permissions.set(size_t(TUserPermission::upEditCharts));
    widget->findChild<QToolButton*>("SettingsSpeedButton")->click();
    Pump();
    EXPECT_EQ(QApplication::activePopupWidget(), widget->findChild<QMenu*>("SettingsPopupMenu"));
    // A failed EXPECT does not end the test, so the popup may be null here.
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    GUsers.reset();
    FreeAttachableFrameWidget(&frame);
}

TEST_F(ChartWidgetTest, PeriodBoxesFollowAPeriodSetFromOutside) {
    TChartStatisticFrame frame(true);
    TChartStatisticFrameWidget* widget = ShowWidget(frame);
    TDateTimeParts start{2024, 1, 1, 8, 30, 0, 0}, end{2024, 1, 1, 11, 15, 20, 0};
    frame.UpdateChartFromWebInterface(nullptr, EncodeDateTime(start), EncodeDateTime(end));
    // The period was set on the frame, not in the boxes; this call carries it over to them.
    widget->RefreshFromFrame();
    EXPECT_EQ(widget->findChild<QDateEdit*>("StartDateDateEdit")->date(), QDate(2024, 1, 1));
    EXPECT_EQ(widget->findChild<QTimeEdit*>("StartTimeTimeEdit")->time(), QTime(8, 30, 0));
    EXPECT_EQ(widget->findChild<QDateEdit*>("EndDateDateEdit")->date(), QDate(2024, 1, 1));
    EXPECT_EQ(widget->findChild<QTimeEdit*>("EndTimeTimeEdit")->time(), QTime(11, 15, 20));
    // The boxes and the frame now agree: a new period typed in stays.
    widget->findChild<QTimeEdit*>("StartTimeTimeEdit")->setTime(QTime(9, 0, 0));
    // If the typed time had not reached the frame, this refresh would put 8:30 back into the box.
    widget->RefreshFromFrame();
    EXPECT_EQ(widget->findChild<QTimeEdit*>("StartTimeTimeEdit")->time(), QTime(9, 0, 0));
    EXPECT_DOUBLE_EQ(frame.StartTime, EncodeTime(9, 0, 0));
    FreeAttachableFrameWidget(&frame);
}

TEST_F(ChartWidgetTest, TheWheelZoomsInAShortAnimationThatATurnCarriesOn) {
    TChartStatisticFrame frame(true);
    TChartStatisticFrameWidget* widget = ShowWidget(frame);
    widget->findChild<QToolButton*>("UpdateSpeedButton")->click();
    Pump();
    QWidget* area = widget->findChild<QWidget*>("Chart");
    // A reference, so it shows the range as it moves, while minimum and maximum below keep the
    // values from before the zoom.
    const TChartAxis& axis = frame.Chart().BottomAxis;
    const double minimum = axis.Minimum, maximum = axis.Maximum;
    ASSERT_LT(minimum, maximum);
    const QPointF middle((axis.IStartPos + axis.IEndPos) / 2.0, 100);
    // The value under the pointer, which the zoom must keep at the same pixel.
    const double x = frame.Chart().BottomXOfPixel(middle.x());
    auto turn = [&] {
        // An angle delta of 120 is one notch of an ordinary wheel.
        QWheelEvent wheel(middle, area->mapToGlobal(middle), {}, QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(area, &wheel);
    };
    turn();
    // Not there at once: the range moves over a short time.
    EXPECT_DOUBLE_EQ(axis.Minimum, minimum);
    // A second turn while it moves zooms on from where the first was heading.
    turn();
    // Each turn leaves 0.8 of the range, so two leave 0.8 * 0.8 = 0.64. A second turn that started
    // from the range shown at that moment would end up wider.
    ASSERT_TRUE(PumpUntil([&] { return std::abs((axis.Maximum - axis.Minimum) - (maximum - minimum) * 0.64) < 1e-9; },
                          std::chrono::seconds(3)));
    // The distance from the pointer's value shrinks by the same factor. With a range of 0 to 100
    // and x = 50, the minimum becomes 50 - 50 * 0.64 = 18.
    EXPECT_NEAR(axis.Minimum, x - (x - minimum) * 0.64, 1e-9);
    EXPECT_TRUE(frame.Chart().Zoomed);
    // The right button undoes the zoom, also of one still moving.
    turn();
    QTest::mouseClick(area, Qt::RightButton, {}, middle.toPoint());
    Pump();
    // The wait gives an animation that survived the click time to move the axis again, which the
    // checks below would then catch.
    QTest::qWait(2 * 150);
    EXPECT_FALSE(frame.Chart().Zoomed);
    EXPECT_DOUBLE_EQ(axis.Minimum, minimum);
    FreeAttachableFrameWidget(&frame);
}

}  // namespace
}  // namespace varno::test
