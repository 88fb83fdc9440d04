// Detached windows and what they open: the paste question, the copy wizard and the name prompt of
// a detached device list belong to that window and leave it in front when answered; windows
// detached together or restored together open at distinct places, each at its own size. Keys and
// clicks go through the windows, as the platform delivers a user's.
#include <QDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>

#include <functional>

#include "core/IniFilesUnit.h"
#include "core/StringsUnit.h"
#include "desktop/kit/AttachableFrameWidgetUnit.h"
#include "desktop/kit/DevicesTreeRunnersUnit.h"
#include "desktop/main/AddDeviceFormUnit.h"
#include "desktop/main/ContainerFormUnit.h"
#include "desktop/main/DevicesTreeFrameWidgetUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/DevicesUnit.h"
#include "shell/DevicesTreeCommandsUnit.h"
#include "tests/services/ServicesTestSupport.h"
#include "tests/shell/gui/GuiTestSupport.h"

namespace varno::test {
namespace {

QWidget* OwnerWindow(const QWidget& dialog) {
    return dialog.parentWidget() ? dialog.parentWidget()->window() : nullptr;
}

class DetachedWindowDialogsTest : public TMainFormTest {
protected:
    void SetUp() override {
        TMainFormTest::SetUp();
        // The real copy wizard, whatever tests before this one left.
        FRunners = DevicesTreeRunners();
        DevicesTreeRunners().ShowCopyDeviceForm = ShowCopyDeviceForm;
        StartMainForm();
        ASSERT_FALSE(DevicesTreeFrames().empty());
        FWindow = DevicesTreeFrames().front();
        FOther = dynamic_cast<TDevicesTreeFrame*>(NewForm(TMainForm::TNewForm::DevicesTree, "Detached"));
        ASSERT_NE(FOther, nullptr);
        auto created = TDevice::Create<TServedDevice>();
        FBoiler = created.get();
        FBoiler->Name = "Boiler";
        FBoiler->TechNumber = "12345678";
        FBoiler->AddChannel("Channel 1");
        GDevices->Append(std::move(created));
        TDevice::SaveDevice(*FBoiler);
        FBoiler->InitializeDatabase();
        FWindow->Attach(FBoiler);
        FWindow->SaveDevicesTree();
    }
    void TearDown() override {
        GClipboard() = {};
        TMainFormTest::TearDown();
        DevicesTreeRunners() = FRunners;
    }
    TDevicesTreeFrameWidget* WidgetOf(TDevicesTreeFrame* frame) {
        return dynamic_cast<TDevicesTreeFrameWidget*>(AttachableFrameWidget(*frame));
    }
    // The detached list, active, its tree's node of Object (the root for nullptr) selected.
    TContainerForm* Detached(const IGUIDAble* object) {
        TContainerForm* window = FForm->FindContainerFormOfFrame(FOther);
        if (!window) {
            FForm->SetPopupComponent(FForm->FindTabItemOfFrame(FOther));
            FForm->DeattachFromMainFormMenuItemClick();
            window = FForm->FindContainerFormOfFrame(FOther);
        }
        EXPECT_NE(window, nullptr);
        if (!window) return nullptr;
        FForm->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(FForm));
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        TDevicesTreeFrameWidget* widget = WidgetOf(FOther);
        QTreeWidgetItem* item = object ? widget->ItemOf(object) : widget->AllDevicesItem();
        EXPECT_NE(item, nullptr);
        widget->TreeView()->setCurrentItem(item);
        return window;
    }
    // Opens the main window's menu by its key and clicks its item in the menu's window.
    void MenuCommand(const char* menuName, const char* itemName) {
        FForm->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(FForm));
        auto* menu = FForm->findChild<QMenu*>(menuName);
        ASSERT_NE(menu, nullptr) << menuName;
        // Alt with the title's underlined letter, as the keyboard opens it.
        const QString title = menu->menuAction()->text();
        const int letter = int(title.indexOf('&')) + 1;
        ASSERT_GT(letter, 0) << StdStr(title);
        QTest::keyClick(FForm->windowHandle(), char(title[letter].toLower().toLatin1()), Qt::AltModifier);
        ASSERT_TRUE(PumpUntil([menu] { return menu->isVisible(); }));
        QAction* item = FForm->findChild<QAction*>(itemName);
        ASSERT_NE(item, nullptr) << itemName;
        QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {}, menu->actionGeometry(item).center());
    }

    TDevicesTreeRunners FRunners;
    TDevicesTreeFrame* FWindow = nullptr;
    TDevicesTreeFrame* FOther = nullptr;
    TServedDevice* FBoiler = nullptr;
};

// Ctrl+V in the detached list: the cut device's question, the copied channel's name prompt and
// the copied device's wizard each open over the detached window, which is in front again after.
TEST_F(DetachedWindowDialogsTest, WhatAPasteInADetachedListOpensBelongsToIt) {
    struct TCase {
        const char* Name;
        std::function<void()> Copy;
        // The node selected for the paste.
        std::function<const IGUIDAble*()> Target;
        // Answers the dialog through its window.
        std::function<void(QDialog&)> Answer;
        std::function<void()> Check;
    };
    const size_t channels = FBoiler->Channels.size();
    const TCase cases[] = {
        {"cut device",
         [&] { GClipboard() = {FBoiler->GUID, TClipboardClass::Device, TShortcutAction::Cut}; },
         [] { return nullptr; },
         [](QDialog& box) {
             EXPECT_NE(qobject_cast<QMessageBox*>(&box), nullptr);
             QTest::keyClick(box.windowHandle(), Qt::Key_Return);
         },
         [&] { EXPECT_NE(FOther->FindNode(FBoiler), nullptr); }},
        {"copied channel",
         [&] { GClipboard() = {FBoiler->Channels[0]->GUID(), TClipboardClass::Channel, TShortcutAction::Copy}; },
         [&] { return FBoiler; },
         [](QDialog& prompt) {
             EXPECT_NE(qobject_cast<QInputDialog*>(&prompt), nullptr);
             auto* edit = prompt.findChild<QLineEdit*>();
             if (edit) edit->selectAll();
             for (char c : std::string("Copy")) QTest::keyClick(prompt.windowHandle(), c);
             QTest::keyClick(prompt.windowHandle(), Qt::Key_Return);
         },
         [&] {
             ASSERT_EQ(FBoiler->Channels.size(), channels + 1);
             EXPECT_EQ(FBoiler->Channels.back()->Name, "Copy");
         }},
        {"copied device",
         [&] { GClipboard() = {FBoiler->GUID, TClipboardClass::Device, TShortcutAction::Copy}; },
         [] { return nullptr; },
         [](QDialog& wizard) {
             EXPECT_EQ(StdStr(wizard.objectName()), "AddDeviceForm");
             QTest::keyClick(wizard.windowHandle(), Qt::Key_Escape);
         },
         [&] { EXPECT_EQ(GDevices->size(), 1u); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Copy();
        TContainerForm* window = Detached(c.Target());
        ASSERT_NE(window, nullptr);
        QWidget* owner = nullptr;
        QWindow* transientParent = nullptr;
        FScript->Add([&](QDialog& dialog) {
            owner = OwnerWindow(dialog);
            transientParent = dialog.windowHandle() ? dialog.windowHandle()->transientParent() : nullptr;
            c.Answer(dialog);
            return dialog.result();
        });
        QTest::keyClick(window->windowHandle(), Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(FScript->Pending(), 0u);
        EXPECT_EQ(owner, window);
        EXPECT_EQ(transientParent, window->windowHandle());
        EXPECT_TRUE(PumpUntil([window] { return QApplication::activeWindow() == window; }, std::chrono::seconds(5)))
            << (QApplication::activeWindow() ? StdStr(QApplication::activeWindow()->objectName()) : "none");
        c.Check();
    }
}

// View > Detach all: the windows open at distinct places; saved and started again they come back
// where they were, and windows saved on one spot open cascaded, each at its saved size.
TEST_F(DetachedWindowDialogsTest, WindowsOpenedTogetherOpenAtDistinctPlaces) {
    NewForm(TMainForm::TNewForm::Journal, "Journal");
    NewForm(TMainForm::TNewForm::GridStatistic, "Grid");
    MenuCommand("ViewMenuItem", "DeattachAllMenuItem");
    const auto corners = [] {
        std::vector<QPoint> points;
        for (TContainerForm* form : TContainerForm::ContainerForms()) points.push_back(form->pos());
        return points;
    };
    const auto distinct = [](const std::vector<QPoint>& points) {
        for (size_t i = 0; i < points.size(); ++i)
            for (size_t j = i + 1; j < points.size(); ++j)
                if ((points[i] - points[j]).manhattanLength() < TContainerForm::CCascadeStep) return false;
        return true;
    };
    std::vector<QPoint> detached = corners();
    ASSERT_EQ(detached.size(), 4u);
    EXPECT_TRUE(distinct(detached));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (TContainerForm* form : TContainerForm::ContainerForms()) {
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(screen.contains(form->pos())) << form->pos().x() << "," << form->pos().y();
    }

    StopMainForm();
    StartMainForm();
    Pump();
    EXPECT_EQ(corners(), detached);

    // A layout whose windows lie on one spot, each with a size of its own.
    TMemIniFile ini(TMainForm::MainFormConfigFile());
    std::vector<QSize> sizes;
    for (int n = 0; ini.SectionExists(Format("Window%d", n)); ++n) {
        const std::string section = Format("Window%d", n);
        ini.WriteInteger(section, "Left", 100);
        ini.WriteInteger(section, "Top", 80);
        ini.WriteInteger(section, "Width", 400 + 20 * n);
        ini.WriteInteger(section, "Height", 330 + 10 * n);
        sizes.emplace_back(400 + 20 * n, 330 + 10 * n);
    }
    ini.UpdateFile();
    ASSERT_EQ(sizes.size(), 4u);
    StopMainForm();
    StartMainForm();
    Pump();
    const std::vector<TContainerForm*> forms = TContainerForm::ContainerForms();
    ASSERT_EQ(forms.size(), 4u);
    EXPECT_TRUE(distinct(corners()));
    EXPECT_EQ(forms[0]->pos(), QPoint(100, 80));
    for (size_t i = 0; i < forms.size(); ++i) EXPECT_EQ(forms[i]->size(), sizes[i]) << i;
}

}  // namespace
}  // namespace varno::test
