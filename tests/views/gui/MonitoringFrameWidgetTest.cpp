// The mimic panel's desktop widget offscreen: the canvas draws the panel, Ctrl-drags move an
// element, Ctrl+C and Ctrl+V copy at the mouse, the grid step query and the screenshot save item.
#include <QCursor>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QRegion>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <fstream>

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
    // The picture the PNG save item writes, through its dialog and message.
    QImage SavePNG(TMonitoringFrameWidget& widget) {
        SaveAs(FFolder.File("panel.png"));
        ExpectMessage("Снимок экрана мониторинга сохранён");
        widget.SaveMonitoringImage(TMonitoringFrameWidget::TSaveFormat::PNG);
        QImage image;
        EXPECT_TRUE(image.load(QString::fromStdString(FFolder.File("panel.png"))));
        return image;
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

void ShowAt(QWidget& widget, int width, int height) {
    widget.resize(width, height);
    widget.show();
    Pump();
}

// A panel saved by a window of 320 x 240, its background stretched, a bar at (600, 300).
std::string PanelFileBeyondItsSize(const TPortableFolder& folder) {
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(0xFF0000FF);
    const std::string path = folder.File("blue.png");
    picture.save(QString::fromStdString(path));
    const std::string file = folder.File("panel.ini");
    std::ofstream(file) << "[AttachableFrame]\nWidth=320\nHeight=240\n[MonitoringFrame]\nBackgroundImageVisible=1\n"
                           "BackgroundImagePath=" << path << "\nBackgroundImageWrapMode=2\n"
                           "[MonitoringElement0]\nIdentifier={BCB18E8A-197A-4361-8567-9305D164B056}\nLeft=600\n"
                           "Top=300\nWidth=180\nHeight=140\nMinimum=0\nMaxmimum=10\n";
    return file;
}

TEST_F(MonitoringFrameWidgetTest, BackgroundFillsTheWindowAndTheScreenshotIsThePanel) {
    TMonitoringFrame panel(false);
    panel.LoadMonitoring(PanelFileBeyondItsSize(FFolder));
    TMonitoringFrameWidget widget(panel);
    ShowAt(widget, 1024, 600);
    Grab(widget, "monitoring-wide");
    EXPECT_EQ(panel.Width(), 1024);
    EXPECT_EQ(panel.Height(), 600);
    EXPECT_EQ(widget.ScrollBox()->geometry().top(), 22);
    const QImage shown = widget.Canvas()->grab().toImage();
    EXPECT_EQ(shown.size(), QSize(1024, 578));
    EXPECT_EQ(shown.pixel(1020, 570), 0xFF0000FFu);
    EXPECT_EQ(shown.pixel(610, 310), 0xFF84BE84u);
    EXPECT_FALSE(widget.ScrollBox()->horizontalScrollBar()->isVisible());

    const QImage saved = SavePNG(widget);
    EXPECT_EQ(saved.size(), QSize(1024, 578));
    EXPECT_EQ(saved.pixel(610, 310), 0xFF84BE84u);
    EXPECT_EQ(saved.pixel(1020, 570), 0xFF0000FFu);
}

TEST_F(MonitoringFrameWidgetTest, ContentLargerThanTheWindowScrolls) {
    TMonitoringFrame panel(false);
    panel.LoadMonitoring(PanelFileBeyondItsSize(FFolder));
    // The size a detached window starts at when nothing else is known.
    TMonitoringFrameWidget widget(panel);
    ShowAt(widget, 320, 320);
    QScrollArea* box = widget.ScrollBox();
    EXPECT_GE(widget.Canvas()->width(), 780);
    EXPECT_GE(widget.Canvas()->height(), 440);
    ASSERT_GT(box->horizontalScrollBar()->maximum(), 0);
    ASSERT_GT(box->verticalScrollBar()->maximum(), 0);
    box->horizontalScrollBar()->setValue(box->horizontalScrollBar()->maximum());
    box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
    Pump();
    Grab(widget, "monitoring-scrolled");
    // The bar's far corner is now inside the view, where the view shows the bar.
    const QPoint corner = widget.Canvas()->mapTo(box->viewport(), QPoint(770, 430));
    ASSERT_TRUE(box->viewport()->rect().contains(corner)) << corner.x() << "," << corner.y();
    EXPECT_EQ(box->viewport()->grab().toImage().pixel(corner), 0xFF84BE84u);
    // Pointer positions are the content's: a Ctrl-drag there moves the bar.
    QTest::mousePress(widget.Canvas(), Qt::LeftButton, Qt::ControlModifier, QPoint(700, 400));
    EXPECT_EQ(panel.ClickMonitoringElement(), panel.MonitoringElements()[0].get());
    QTest::mouseRelease(widget.Canvas(), Qt::LeftButton, Qt::ControlModifier, QPoint(700, 400));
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

    EXPECT_EQ(SavePNG(widget).size(), QSize(300, 200));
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

// A device polled every second behind a panel with a large 16-bit picture stretched: each poll
// repaints the element that shows the value, over the picture the canvas keeps; the picture is
// scaled and painted for the canvas once, and again only when the window's size changes.
TEST_F(MonitoringFrameWidgetTest, APollRepaintsItsElementOverTheKeptBackground) {
    const std::string path = FFolder.File("background16.png");
    {
        QImage picture(800, 600, QImage::Format_RGBX64);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixelColor(x, y, QColor::fromRgba64(QRgba64::fromRgba64(0, 0, 0xFFFF, 0xFFFF)));
        ASSERT_TRUE(picture.save(QString::fromStdString(path), "PNG"));
        ASSERT_EQ(QImage(QString::fromStdString(path)).depth(), 64) << "a 16-bit PNG";
    }
    // A device that polls: its values reach the text.
    class TLiveDevice : public TPlayedDevice {
    public:
        bool IsExchangeUp() const override { return true; }
    };
    auto device = TDevice::Create<TLiveDevice>();
    device->Name = "Котёл";
    TMeasuredDoubleParameter* parameter = device->AddDouble(device->AddChannel("C"), "P", 1);
    device->LastPoll = FClock.NowUnixMs();
    GDevices->Append(std::move(device));
    TMonitoringFrame panel(false);
    panel.SetBackground(true, path, TImageWrapMode::Stretch);
    auto text = std::make_unique<TTextMonitoringElement>();
    text->Mode = TTextMonitoringElement::TMode::Parameter;
    text->X = 40;
    text->Y = 40;
    text->Width = 200;
    text->Height = 40;
    text->FontSize = 20;
    parameter->SetValue(20.5);
    text->SetParameter(parameter);
    auto* shown = static_cast<TTextMonitoringElement*>(panel.AddMonitoringElement(std::move(text)));
    auto bar = std::make_unique<TBarMonitoringElement>();
    bar->X = 300;
    bar->Y = 200;
    panel.AddMonitoringElement(std::move(bar));
    TMonitoringFrameWidget widget(panel);
    ShowAt(widget, 600, 422);
    TMonitoringCanvas* canvas = widget.Canvas();
    const auto pass = [] {
        TApplication::Instance().DoIdle();
        Pump();
    };
    pass();
    FClock.Advance(1000);
    pass();
    pass();
    EXPECT_EQ(canvas->BackgroundRenders(), 1);
    EXPECT_EQ(panel.BackgroundScalings(), 1);
    const QRect element(40, 40, 200, 40);

    // The paints the canvas gets from here on, by the area they cover.
    struct TPaints : QObject {
        QRegion Painted;
        int Count = 0;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                Painted += static_cast<QPaintEvent*>(event)->region();
                ++Count;
            }
            return QObject::eventFilter(watched, event);
        }
    } paints;
    canvas->installEventFilter(&paints);
    for (int poll = 1; poll <= 3; ++poll) {
        parameter->SetValue(20.5 + poll);
        shown->Update(parameter);
        pass();
        // The update flash runs for 0.75 s: a pass each frame, then one for its end.
        for (int frame = 0; frame < 5; ++frame) {
            FClock.Advance(200);
            pass();
        }
        EXPECT_EQ(shown->LabelText(), parameter->ValueString() + " ");
    }
    EXPECT_GT(paints.Count, 0);
    EXPECT_TRUE(QRegion(element).contains(paints.Painted.boundingRect()))
        << "painted " << paints.Painted.boundingRect().x() << "," << paints.Painted.boundingRect().y() << " "
        << paints.Painted.boundingRect().width() << "x" << paints.Painted.boundingRect().height();
    EXPECT_EQ(canvas->BackgroundRenders(), 1);
    EXPECT_EQ(panel.BackgroundScalings(), 1);

    // What the canvas shows: the picture around the element and the last value in it, as a
    // screenshot of the panel paints them.
    const QImage screen = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(screen.pixel(10, 10), 0xFF0000FFu);
    EXPECT_EQ(screen.pixel(590, 390), 0xFF0000FFu);
    QImage expected(screen.size(), QImage::Format_RGB32);
    expected.fill(Qt::white);
    {
        QPainter painter(&expected);
        panel.PaintMonitoring(painter, expected.width(), expected.height());
    }
    EXPECT_EQ(screen.copy(element), expected.copy(element)) << "the element shows " << shown->LabelText();
    Grab(widget, "monitoring-background16");

    // Another size: scaled and painted once more.
    const QSize before = canvas->size();
    widget.resize(700, 522);
    Pump();
    pass();
    ASSERT_NE(canvas->size(), before);
    EXPECT_EQ(canvas->BackgroundRenders(), 2);
    EXPECT_EQ(panel.BackgroundScalings(), 2);
    const QImage larger = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(larger.pixel(larger.width() - 5, larger.height() - 5), 0xFF0000FFu);
}

}  // namespace
}  // namespace varno::test
