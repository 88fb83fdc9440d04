// The chart view's desktop widget under the offscreen platform: its tool bar, the chart drawn
// from the frame, legend clicks, the marker key and the save dialog.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <filesystem>

#include "core/StringsUnit.h"
#include "desktop/views/ChartStatisticFrameWidgetUnit.h"
#include "desktop/views/ViewsGuiStartupUnit.h"
#include "model/DevicesUnit.h"
#include "tests/model/DeviceTestSupport.h"
#include "tests/shell/gui/GuiTestSupport.h"
#include "views/ChartStatisticFrameUnit.h"
#include "views/TableExportUnit.h"

namespace varno::test {
namespace {

class ChartWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        GuiApplication();
        RegisterDeviceTestClasses();
        RegisterStatisticViewClasses();
        RegisterChartStatisticFrameStrings();
        RegisterViewsWidgets();
        SetClock(&FClock);
        GDevices = std::make_unique<TDeviceList>();
        auto device = TDevice::Create<TPlayedDevice>();
        device->Name = "Котельная";
        FParameter = device->AddDouble(device->AddChannel("C"), "P", 1);
        FParameter->Symbol = "Температура";
        device->InitializeDatabase();
        std::string sql = "BEGIN;";
        const int64_t t0 = LocalMs(2024, 1, 1, 8, 0, 0);
        for (int i = 0; i < 300; ++i)
            sql += Format("INSERT INTO STATISTIC (InsertDateTime, DataDateTime, DataSource, [%s]) VALUES (%d, %d, 0, %.1f);",
                          FParameter->GetMeasureFieldName(), t0 + i * 60000, t0 + i * 60000, 50 + 20 * std::sin(i / 20.0));
        device->FDConnection().ExecSQL(sql + "COMMIT;");
        GDevices->push_back(std::move(device));
        FScript = std::make_unique<TDialogScript>();
    }
    void TearDown() override {
        FScript.reset();
        GDevices.reset();
        SetClock(nullptr);
    }

    TPortableFolder FFolder;
    TManualClock FClock{LocalMs(2024, 1, 1, 12, 0, 0)};
    TMeasuredDoubleParameter* FParameter = nullptr;
    std::unique_ptr<TDialogScript> FScript;
};

TEST_F(ChartWidgetTest, ShowsTheChartAndFollowsClicksKeysAndSaves) {
    TChartStatisticFrame frame(true);
    frame.Attach(FParameter);
    auto* widget = static_cast<TChartStatisticFrameWidget*>(AttachableFrameWidget(frame));
    widget->resize(1100, 650);
    widget->show();
    Pump();
    // The calculated view and automatic report dialogs are in the program: their buttons show.
    EXPECT_FALSE(widget->findChild<QToolButton*>("AddSeriesSpeedButton")->isHidden());
    EXPECT_FALSE(widget->findChild<QToolButton*>("StatisticViewsSettingsSpeedButton")->isHidden());
    EXPECT_FALSE(widget->findChild<QToolButton*>("AutoreportSpeedButton")->isHidden());
    EXPECT_FALSE(widget->findChild<QToolButton*>("SaveChartSpeedButton")->isHidden());
    widget->findChild<QToolButton*>("UpdateSpeedButton")->click();
    Pump();
    EXPECT_TRUE(frame.ChartPlotted());
    EXPECT_EQ(frame.ParametersSeries()[0]->Count(), 300);
    const QImage shot = widget->RenderToImage();
    if (const char* keep = std::getenv("VARNO_KEEP_CHART_WIDGET")) shot.save(keep);

    // A click on the legend's box hides the line; another shows it again.
    QWidget* area = widget->findChild<QWidget*>("Chart");
    ASSERT_FALSE(frame.Chart().LegendItems.empty());
    const auto box = frame.Chart().LegendItems[0].Box;
    QTest::mouseClick(area, Qt::LeftButton, {}, QPoint(box.Left + 3, (box.Top + box.Bottom) / 2));
    EXPECT_FALSE(frame.ParametersSeries()[0]->Active);
    QTest::mouseClick(area, Qt::LeftButton, {}, QPoint(box.Left + 3, (box.Top + box.Bottom) / 2));
    EXPECT_TRUE(frame.ParametersSeries()[0]->Active);

    // The marker follows the mouse; the blank key fixes it.
    frame.ToggleOption(TChartStatisticFrame::TOption::VerticalLine);
    const auto plot = frame.Chart().PlotRect;
    QTest::mouseMove(area, QPoint((plot.Left + plot.Right) / 2, (plot.Top + plot.Bottom) / 2));
    Pump();
    EXPECT_TRUE(frame.Chart().MarkerVisible);
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    widget->FrameKeyDown(&space);
    EXPECT_TRUE(space.isAccepted());
    EXPECT_FALSE(std::isnan(frame.VerticalLineFixedXValue()));
    EXPECT_EQ(frame.Chart().FooterText.substr(0, 2), "[[");
    if (const char* keep = std::getenv("VARNO_KEEP_CHART_WIDGET_MARKER")) widget->RenderToImage().save(keep);

    // Save as PNG through the dialog, then the message.
    const std::string file = FFolder.File("chart.png");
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
    EXPECT_EQ(TAttachableFrame::InitialSaveDialogDirectory(), FFolder.Path() + "/");
    FreeAttachableFrameWidget(&frame);
}

}  // namespace
}  // namespace varno::test
