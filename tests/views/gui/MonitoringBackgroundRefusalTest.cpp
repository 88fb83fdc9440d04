// A background picture the panel refuses (no picture, an empty file, larger than the largest
// side, cut short) leaves the panel as it was: its picture, path, visibility and wrap mode, and its settings
// file, also after a later drag and a reload. The dialog is driven through its window, as a user
// does.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <fstream>
#include <iterator>

#include "core/ExceptionsUnit.h"
#include "core/IniFilesUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/views/MonitoringElementSettingsFormUnit.h"
#include "desktop/views/MonitoringFrameWidgetUnit.h"
#include "tests/views/gui/ViewWidgetTestSupport.h"
#include "views/MonitoringElementUnit.h"
#include "views/MonitoringFrameUnit.h"
#include "views/ViewsStartupUnit.h"

namespace varno::test {
namespace {

// Widget's centre (or At in its coordinates) as a point of the window it lies in.
QPoint InWindow(QWidget* widget, QPoint at = {}) {
    return widget->mapTo(widget->window(), at.isNull() ? widget->rect().center() : at);
}

void Click(QWidget* widget, QPoint at = {}) {
    QTest::mouseClick(widget->window()->windowHandle(), Qt::LeftButton, {}, InWindow(widget, at));
}

// Text typed into the window's focused control, key by key.
void Type(QWindow* window, const std::string& text) {
    for (char c : text) QTest::keyClick(window, c);
}

std::string WholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A PNG header that says Width x Height; no pixel follows.
std::string PNGHeader(uint32_t width, uint32_t height) {
    std::string header("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (uint32_t value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) header += char((value >> shift) & 0xFF);
    header += std::string("\x08\x02\0\0\0", 5);
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 12; i < header.size(); ++i) {
        crc ^= uint8_t(header[i]);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    crc ^= 0xFFFFFFFF;
    for (int shift = 24; shift >= 0; shift -= 8) header += char((crc >> shift) & 0xFF);
    return header;
}

class MonitoringBackgroundRefusalTest : public TViewWidgetFixture {
protected:
    void SetUp() override {
        TViewWidgetFixture::SetUp();
        RegisterViewsUnits();
        TLanguageManager::GetInstance().SetRussianLanguage();
        FGood = FFolder.File("plan.png");
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(0xFFFF0000);
        ASSERT_TRUE(picture.save(QStr(FGood)));
        FRefused = {
            {"wide", FFolder.File("wide.png")},
            {"text", FFolder.File("notes.png")},
            {"empty", FFolder.File("empty.png")},
            {"huge", FFolder.File("huge.png")},
            {"truncated", FFolder.File("cut.png")},
        };
        ASSERT_TRUE(QImage(9000, 100, QImage::Format_RGB32).save(QStr(FRefused[0].second)));
        std::ofstream(FRefused[1].second) << "no picture at all\n";
        std::ofstream(FRefused[2].second).flush();
        std::ofstream(FRefused[3].second, std::ios::binary) << PNGHeader(20000, 20000);
        // A whole header and half its pixels: only decoding finds the end missing.
        QImage noisy(300, 200, QImage::Format_RGB32);
        for (int y = 0; y < noisy.height(); ++y)
            for (int x = 0; x < noisy.width(); ++x) noisy.setPixel(x, y, uint32_t(x * 7919 + y * 104729) * 2654435761u);
        ASSERT_TRUE(noisy.save(QStr(FRefused[4].second)));
        const std::string whole = WholeFile(FRefused[4].second);
        std::ofstream(FRefused[4].second, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2);
    }
    void TearDown() override {
        GCopiedMonitoringElementGUID = TGUID::Empty();
        TViewWidgetFixture::TearDown();
    }

    // A saved panel with a bar at (20, 20) over the good picture, tiled.
    void MakePanel(TMonitoringFrame& panel) {
        panel.SetCaption("Цех");
        auto bar = std::make_unique<TBarMonitoringElement>();
        bar->X = 20;
        bar->Y = 20;
        bar->Width = 60;
        bar->Height = 40;
        panel.AddMonitoringElement(std::move(bar));
        panel.SetBackground(true, FGood, TImageWrapMode::Tile);
        panel.SaveMonitoring();
    }

    static std::string BackgroundKeys(const std::string& file) {
        TMemIniFile ini(file);
        std::string keys;
        for (const char* key : {"BackgroundImageVisible", "BackgroundImagePath", "BackgroundImageWrapMode"})
            keys += std::string(key) + "=" + ini.ReadString("MonitoringFrame", key, "?") + "\n";
        return keys;
    }

    void ExpectAsMade(const TMonitoringFrame& panel) {
        EXPECT_TRUE(panel.BackgroundImageLoaded());
        EXPECT_EQ(panel.BackgroundImagePath(), FGood);
        EXPECT_TRUE(panel.BackgroundImageVisible);
        EXPECT_EQ(panel.BackgroundImageWrapMode, TImageWrapMode::Tile);
    }

    // Opens the background dialog as a user does: the toolbar's settings button, then the item of
    // its menu, both clicked in their windows.
    void OpenBackgroundDialog(TMonitoringFrameWidget& widget) {
        Click(widget.findChild<QToolButton*>("SettingsSpeedButton"));
        QMenu* menu = widget.SettingsPopupMenu();
        ASSERT_TRUE(PumpUntil([menu] { return menu->isVisible(); }));
        QAction* item = MenuItem(widget, "BackgroundImageMenuItem");
        QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {}, menu->actionGeometry(item).center());
    }

    std::string FGood;
    std::vector<std::pair<std::string, std::string>> FRefused;
};

// The panel itself: each refused file raises naming it and changes nothing, also through the
// dialog's all-at-once entry; hidden, a refused picture changes the other fields only.
TEST_F(MonitoringBackgroundRefusalTest, ThePanelRefusesWholeAndNamesTheFile) {
    for (const auto& [name, path] : FRefused) {
        SCOPED_TRACE(name);
        TMonitoringFrame panel(false);
        panel.SetBackground(true, FGood, TImageWrapMode::Tile);
        for (const auto& apply : std::vector<std::function<void()>>{
                 [&, &path = path] { panel.SetBackgroundImagePath(path); },
                 [&, &path = path] { panel.SetBackground(true, path, TImageWrapMode::Center); },
                 [&, &path = path] { TMonitoringFrame::CheckBackgroundImage(path); }}) {
            try {
                apply();
                ADD_FAILURE() << path << " was taken";
            } catch (const Exception& e) {
                EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
            }
            ExpectAsMade(panel);
        }
        panel.SetBackground(false, path, TImageWrapMode::Center);
        EXPECT_TRUE(panel.BackgroundImageLoaded());
        EXPECT_FALSE(panel.BackgroundImageVisible);
        EXPECT_EQ(panel.BackgroundImagePath(), path);
        EXPECT_EQ(panel.BackgroundImageWrapMode, TImageWrapMode::Center);
    }
    EXPECT_NO_THROW(TMonitoringFrame::CheckBackgroundImage(FGood));
    EXPECT_NO_THROW(TMonitoringFrame::CheckBackgroundImage(FFolder.File("missing.png")));
}

// Through the dialog's window: the file is chosen, refused with a message over the dialog that
// names it, the path stays, OK changes nothing; the file is as it was after a drag and a reload.
TEST_F(MonitoringBackgroundRefusalTest, ARefusedPictureChosenInTheDialogLeavesThePanelAndItsFile) {
    TMonitoringFrame panel(true);
    MakePanel(panel);
    const std::string before = BackgroundKeys(panel.ConfigFile());
    TMonitoringFrameWidget widget(panel);
    widget.resize(400, 300);
    widget.show();
    widget.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&widget));

    for (const auto& refused : FRefused) {
        // Named, not bound: the lambdas below take them.
        const std::string& name = refused.first;
        const std::string& path = refused.second;
        SCOPED_TRACE(name);
        std::string message;
        std::string messageOwner;
        FScript->Add([&, &path = path](QDialog& dialog) {
            auto* form = qobject_cast<TMonitoringFrameBackgroundSettingsForm*>(&dialog);
            EXPECT_NE(form, nullptr) << StdStr(dialog.objectName());
            if (!form) return int(QDialog::Rejected);
            EXPECT_EQ(StdStr(form->PathButton->text()), FGood);
            // The open dialog, in the picture's folder: its name typed into the name field, then
            // Enter.
            FScript->Add([this, &path](QDialog& files) {
                auto* dialog = qobject_cast<QFileDialog*>(&files);
                EXPECT_NE(dialog, nullptr);
                if (!dialog) return int(QDialog::Rejected);
                dialog->setDirectory(QStr(FFolder.Path()));
                auto* edit = files.findChild<QLineEdit*>("fileNameEdit");
                EXPECT_NE(edit, nullptr);
                if (edit) edit->setFocus();
                Type(files.windowHandle(), path.substr(FFolder.Path().size() + 1));
                QTest::keyClick(files.windowHandle(), Qt::Key_Return);
                return files.result();
            });
            FScript->Add([&, &name = name](QDialog& box) {
                message = StdStr(static_cast<QMessageBox&>(box).text());
                if (name == "truncated") SaveShellScreenshot(box, "BackgroundTruncatedRefusedRu");
                if (box.parentWidget()) messageOwner = StdStr(box.parentWidget()->window()->objectName());
                QTest::keyClick(box.windowHandle(), Qt::Key_Return);
                return box.result();
            });
            Click(form->PathButton);
            EXPECT_EQ(StdStr(form->PathButton->text()), FGood);
            EXPECT_TRUE(form->isVisible());
            Click(form->OKButton);
            return form->result();
        });
        OpenBackgroundDialog(widget);
        EXPECT_EQ(FScript->Pending(), 0u);
        EXPECT_NE(message.find(path), std::string::npos) << message;
        EXPECT_NE(message.find("8192"), std::string::npos) << message;
        EXPECT_EQ(messageOwner, "MonitoringFrameBackgroundSettingsForm");
        ExpectAsMade(panel);
        EXPECT_EQ(BackgroundKeys(panel.ConfigFile()), before);
    }

    // A drag of the bar with Ctrl held saves the panel: its background keys are those it had.
    QWindow* window = widget.windowHandle();
    const QPoint from = InWindow(widget.Canvas(), QPoint(30, 30));
    QTest::mousePress(window, Qt::LeftButton, Qt::ControlModifier, from);
    QTest::mouseEvent(QTest::MouseMove, window, Qt::NoButton, Qt::ControlModifier, from + QPoint(55, 20));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::ControlModifier, from + QPoint(55, 20));
    ASSERT_EQ(panel.MonitoringElements().size(), 1u);
    EXPECT_EQ(panel.MonitoringElements()[0]->X, 70);
    EXPECT_EQ(BackgroundKeys(panel.ConfigFile()), before);
    {
        TMemIniFile ini(panel.ConfigFile());
        EXPECT_EQ(ini.ReadString("MonitoringElement0", "Left", ""), "70");
    }
    // The next start reads the same background.
    TMonitoringFrame reloaded(true);
    reloaded.LoadMonitoring(panel.ConfigFile());
    ExpectAsMade(reloaded);
    ASSERT_EQ(reloaded.MonitoringElements().size(), 1u);
    EXPECT_EQ(reloaded.MonitoringElements()[0]->X, 70);
}

// The chosen file turns bad before OK (replaced by a text): OK names it and keeps the dialog
// open; Esc then leaves the panel as it was.
TEST_F(MonitoringBackgroundRefusalTest, APictureSpoiltBeforeOKKeepsTheDialogOpen) {
    TMonitoringFrame panel(true);
    MakePanel(panel);
    const std::string file = WholeFile(panel.ConfigFile());
    TMonitoringFrameWidget widget(panel);
    widget.resize(400, 300);
    widget.show();
    widget.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&widget));
    std::ofstream(FGood) << "spoilt\n";
    std::string message;
    FScript->Add([&](QDialog& dialog) {
        auto* form = qobject_cast<TMonitoringFrameBackgroundSettingsForm*>(&dialog);
        EXPECT_NE(form, nullptr);
        if (!form) return int(QDialog::Rejected);
        FScript->Add([&](QDialog& box) {
            message = StdStr(static_cast<QMessageBox&>(box).text());
            QTest::keyClick(box.windowHandle(), Qt::Key_Return);
            return box.result();
        });
        form->WrapModeComboBox->setCurrentIndex(4);
        Click(form->OKButton);
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(form->result(), int(QDialog::Rejected));
        QTest::keyClick(form->windowHandle(), Qt::Key_Escape);
        return form->result();
    });
    OpenBackgroundDialog(widget);
    EXPECT_EQ(FScript->Pending(), 0u);
    EXPECT_NE(message.find(FGood), std::string::npos) << message;
    ExpectAsMade(panel);
    EXPECT_EQ(WholeFile(panel.ConfigFile()), file);
}

}  // namespace
}  // namespace varno::test
