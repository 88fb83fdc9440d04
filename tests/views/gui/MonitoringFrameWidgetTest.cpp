// The mimic panel's desktop widget offscreen: the canvas draws the panel, Ctrl-drags move an
// element, Ctrl+C and Ctrl+V copy at the mouse, the grid step query and the screenshot save item.
#include <QCursor>
#include <QImage>
#include <QKeyEvent>
#include <QTest>
#include <QToolButton>

#include <filesystem>

#include "core/DateTimeUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/views/MonitoringFrameWidgetUnit.h"
#include "tests/views/gui/ViewWidgetTestSupport.h"
#include "views/MonitoringFrameUnit.h"
#include "views/ViewsStartupUnit.h"

namespace varno::test {
namespace {

class MonitoringFrameWidgetTest : public TViewWidgetFixture {
protected:
    void SetUp() override {
        TViewWidgetFixture::SetUp();
        RegisterViewsUnits();
        TLanguageManager::GetInstance().SetRussianLanguage();
    }
    void TearDown() override {
        GCopiedMonitoringElementGUID = TGUID::Empty();
        TViewWidgetFixture::TearDown();
    }
};

TEST_F(MonitoringFrameWidgetTest, CanvasDrawsDragsAndTheItemsWithoutDialogsStayHidden) {
    TMonitoringFrame panel(false);
    panel.SetSize(400, 262);
    auto bar = std::make_unique<TBarMonitoringElement>();
    bar->Minimum = 0;
    bar->Maximum = 100;
    bar->Value = 60;
    bar->X = 20;
    bar->Y = 20;
    TMonitoringElement* element = panel.AddMonitoringElement(std::move(bar));
    // Without the dialogs their items are hidden.
    const TMonitoringDialogRunners registered = MonitoringDialogRunners();
    MonitoringDialogRunners() = {};
    TMonitoringFrameWidget widget(panel);
    MonitoringDialogRunners() = registered;
    widget.resize(400, 262);
    widget.show();
    Pump();
    EXPECT_FALSE(widget.findChild<QToolButton*>("AddMonitoringElementSpeedButton")->isVisible());
    EXPECT_FALSE(MenuItem(widget, "BackgroundImageMenuItem")->isVisible());
    Grab(widget, "monitoring");

    QTest::mousePress(widget.Canvas(), Qt::LeftButton, Qt::ControlModifier, QPoint(30, 30));
    QMouseEvent move(QEvent::MouseMove, QPointF(85, 30), widget.Canvas()->mapToGlobal(QPointF(85, 30)), Qt::NoButton,
                     Qt::LeftButton, Qt::ControlModifier);
    QApplication::sendEvent(widget.Canvas(), &move);
    QTest::mouseRelease(widget.Canvas(), Qt::LeftButton, Qt::ControlModifier, QPoint(85, 30));
    EXPECT_EQ(element->X, 70);  // snapped to the step of 10
    EXPECT_EQ(widget.Canvas()->grab().toImage().pixel(80, 30), 0xFF008000u);

    FScript->Add(Input("25"));
    widget.GridStepClick();
    EXPECT_EQ(panel.GridStep(), 25);
}

// A panel of 300 x 222 with one text element, shown.
struct TShownTextPanel {
    TMonitoringFrame Panel{false};
    TMonitoringElement* Text;
    std::unique_ptr<TMonitoringFrameWidget> Widget;

    TShownTextPanel() {
        Panel.SetSize(300, 222);
        Text = Panel.AddMonitoringElement(std::make_unique<TTextMonitoringElement>());
        Widget = std::make_unique<TMonitoringFrameWidget>(Panel);
        Widget->resize(300, 222);
        Widget->show();
        Pump();
    }
};

TEST_F(MonitoringFrameWidgetTest, CopyPasteAtTheMouseAndSaveAsPNG) {
    TShownTextPanel shown;
    TMonitoringFrame& panel = shown.Panel;
    TMonitoringElement* text = shown.Text;
    TMonitoringFrameWidget& widget = *shown.Widget;
    QCursor::setPos(widget.Canvas()->mapToGlobal(QPoint(10, 10)));
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    widget.FrameKeyDown(&copy);
    if (GCopiedMonitoringElementGUID.IsEmpty()) GTEST_SKIP() << "the offscreen platform keeps no cursor position";
    EXPECT_EQ(GCopiedMonitoringElementGUID, text->GUID());
    QCursor::setPos(widget.Canvas()->mapToGlobal(QPoint(50, 100)));
    QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    widget.FrameKeyDown(&paste);
    ASSERT_EQ(panel.MonitoringElements().size(), 2u);
    EXPECT_EQ(panel.MonitoringElements()[1]->X, 50);
    EXPECT_EQ(panel.MonitoringElements()[1]->Y, 100);

    SaveAs(FFolder.File("panel.png"));
    ExpectMessage("Снимок экрана мониторинга сохранён");
    widget.SaveMonitoringImage(TMonitoringFrameWidget::TSaveFormat::PNG);
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(FFolder.File("panel.png"))));
    EXPECT_EQ(image.size(), QSize(300, 200));
}

TEST_F(MonitoringFrameWidgetTest, TheCanvasRepaintsAfterAChangeAndWhileAnAnimationRunsOnly) {
    TManualClock clock(1'700'000'000'000);
    SetClock(&clock);
    struct TRestore {
        ~TRestore() { SetClock(nullptr); }
    } restore;
    TShownTextPanel shown;
    TMonitoringFrame& panel = shown.Panel;
    TMonitoringElement* text = shown.Text;
    TEventCounter paints(QEvent::Paint);
    shown.Widget->Canvas()->installEventFilter(&paints);
    // An idle pass after the events, as the program's loop makes one.
    const auto pass = [] {
        TApplication::Instance().DoIdle();
        Pump();
    };
    pass();
    paints.Count = 0;
    pass();
    pass();
    EXPECT_EQ(paints.Count, 0) << "nothing changed";

    text->Adjust();  // as after its settings dialog
    pass();
    EXPECT_EQ(paints.Count, 1);
    pass();
    EXPECT_EQ(paints.Count, 1);

    // The copy flash lasts 0.2 s: a paint each pass while it runs, one more for its end.
    text->StartCopyAnimation();
    pass();
    EXPECT_EQ(paints.Count, 2);
    EXPECT_TRUE(panel.AnimationsRunning());
    clock.Advance(100);
    pass();
    EXPECT_EQ(paints.Count, 3);
    clock.Advance(150);
    EXPECT_FALSE(panel.AnimationsRunning());
    pass();
    EXPECT_EQ(paints.Count, 4);
    pass();
    pass();
    EXPECT_EQ(paints.Count, 4);
}

}  // namespace
}  // namespace varno::test
