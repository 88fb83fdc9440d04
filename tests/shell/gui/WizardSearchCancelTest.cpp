// Searches started from inside the running add-device wizard, cancelled the way a user cancels
// them: a click on the progress window's Cancel, or Esc, through the window system while the
// wizard is modal. The devices found so far are offered and the wizard takes input again.
#include <spawn.h>
#include <sys/wait.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QToolButton>

#include <algorithm>

#include "core/StringsUnit.h"
#include "desktop/main/AddDeviceFormUnit.h"
#include "desktop/settings/CommunicationTerminalCOMSettingsFrameUnit.h"
#include "desktop/settings/CommunicationTerminalSettingsFrameUnit.h"
#include "desktop/settings/CommunicationTerminalVarnoPassiveJSONEthernetSettingsFrameUnit.h"
#include "exchange/relay/CommunicationTerminalVarnoPassiveJSONUnit.h"
#include "exchange/relay/VarnoPassiveJSONUDPServerUnit.h"
#include "exchange/serial/VarnoSerialUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/DeviceUnit.h"
#include "shell/AddDeviceUnit.h"
#include "tests/shell/gui/GuiTestSupport.h"
#include "tests/shell/gui/WindowInputSupport.h"
#include "tests/sim/SocatPair.h"
#include "tests/sim/VarnoSerialSimulator.h"

extern char** environ;

namespace varno::test {
namespace {

using namespace std::chrono_literals;

// Esc in the owner: the user clicked the wizard behind the progress window, which took the
// keyboard there, then pressed Esc. Close: the progress window's close button in its title bar.
enum class TCancelWay { Click, Esc, EscInOwner, Close };

const char* WayName(TCancelWay way) {
    switch (way) {
        case TCancelWay::Click: return "click";
        case TCancelWay::Esc: return "Esc";
        case TCancelWay::EscInOwner: return "Esc in the owner";
        case TCancelWay::Close: return "close button";
    }
    return "";
}

void CancelBy(TCancelWay way, TProgressForm& progress, QWidget& owner) {
    switch (way) {
        case TCancelWay::Click:
            ClickThroughWindow(progress.CancelButton);
            break;
        case TCancelWay::Esc:
            KeyThroughWindow(&progress, Qt::Key_Escape);
            break;
        case TCancelWay::EscInOwner:
            ClickThroughWindow(&owner);
            owner.activateWindow();
            EXPECT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == &owner; }, 5s));
            KeyThroughWindow(&owner, Qt::Key_Escape);
            break;
        case TCancelWay::Close:
            // As the window manager asks it to close.
            progress.windowHandle()->close();
            break;
    }
}

// Answers a grid selection dialog with its first row; Rows receives its cells, Title its title.
TDialogScript::TAnswer ChooseFirstRow(std::vector<std::vector<std::string>>& rows, std::string* title = nullptr) {
    return [&rows, title](QDialog& dialog) {
        if (title) *title = StdStr(dialog.windowTitle());
        auto* grid = dialog.findChild<QTableWidget*>();
        EXPECT_NE(grid, nullptr) << StdStr(dialog.objectName());
        if (!grid) return int(QDialog::Rejected);
        for (int r = 0; r < grid->rowCount(); ++r) {
            std::vector<std::string> row;
            for (int c = 0; c < grid->columnCount(); ++c)
                row.push_back(grid->item(r, c) ? StdStr(grid->item(r, c)->text()) : std::string());
            rows.push_back(row);
        }
        if (grid->rowCount() == 0) {
            dialog.reject();
            return int(QDialog::Rejected);
        }
        grid->selectRow(0);
        dialog.accept();
        return int(QDialog::Accepted);
    };
}

class WizardSearchCancelTest : public TMainFormTest {
protected:
    void SetUp() override {
        TMainFormTest::SetUp();
        // Other cases of this process put stand-ins in their place.
        RegisterCommunicationTerminalCOMSettingsFrame();
        RegisterCommunicationTerminalVarnoPassiveJSONClasses();
        RegisterCommunicationTerminalVarnoPassiveJSONEthernetSettingsFrame();
        ASSERT_NE(GVarnoPassiveJSONUDPServer, nullptr);
        GVarnoPassiveJSONUDPServer->SetBinding("127.0.0.1", 0);
        GReceivedVarnoPassiveJSONs->Clear();
        StartMainForm();
        FWindow = DevicesTreeFrames().front();
    }
    void TearDown() override {
        // A case that failed leaves no search behind.
        if (TProgressForm* progress = ShownProgressWindow()) {
            progress->CancelButton->click();
            PumpUntil([] { return !ShownProgressWindow(); }, 10s);
        }
        GVarnoPassiveJSONUDPServer->Deactivate();
        GReceivedVarnoPassiveJSONs->Clear();
        TMainFormTest::TearDown();
    }

    // Interface first, the class of that name chosen; the communication-type frame.
    static TCommunicationTerminalSettingsFrame* ChooseInterface(QDialog& wizard, const std::string& className) {
        ClickThroughWindow(wizard.findChild<QPushButton*>("CommunicationTerminalFirstButton"));
        auto* frame = wizard.findChild<TCommunicationTerminalSettingsFrame*>();
        if (!frame) return nullptr;
        const auto& classes = InterfaceFirstCommunicationTerminals();
        const auto chosen = std::find(classes.begin(), classes.end(), className);
        frame->CommunicationTerminalComboBox->setCurrentIndex(int(chosen - classes.begin()));
        return frame;
    }
    // Whether the wizard takes a click again: Next goes on to the following page.
    static bool TakesInput(QDialog& wizard) {
        auto* pages = wizard.findChild<QStackedWidget*>();
        const QWidget* before = pages->currentWidget();
        TApplication::Instance().DoIdle();
        ClickThroughWindow(wizard.findChild<QPushButton*>("ForwardButton"));
        return PumpUntil([&] { return pages->currentWidget() != before; }, 5s);
    }

    TDevicesTreeFrame* FWindow = nullptr;
};

TEST_F(WizardSearchCancelTest, ThePushedJSONListenEndsOnCancelAndOffersWhatItHeard) {
    TTempFolder folder;
    folder.WriteFile("record.json", Utf8ToCp1251(R"({"techNumber":"12345678","deviceName":"ДАФО-3 М 4-1","t":21.5})"));
    for (const TCancelWay way : {TCancelWay::Click, TCancelWay::Esc, TCancelWay::EscInOwner, TCancelWay::Close}) {
        SCOPED_TRACE(WayName(way));
        GReceivedVarnoPassiveJSONs->Clear();
        std::vector<std::vector<std::string>> rows;
        FScript->Add([&](QDialog& wizard) {
            TCommunicationTerminalSettingsFrame* frame =
                ChooseInterface(wizard, "TCommunicationTerminalVarnoPassiveJSONWiFi");
            EXPECT_NE(frame, nullptr);
            if (!frame) return int(QDialog::Rejected);
            ClickThroughWindow(frame->FindDevicesSpeedButton);
            QPointer<TProgressForm> progress;
            EXPECT_TRUE(PumpUntil([&] { return (progress = ShownProgressWindow()) && GVarnoPassiveJSONUDPServer->Active(); }, 10s));
            if (!progress) return int(QDialog::Rejected);
            // The window the user searches from holds it.
            EXPECT_EQ(progress->parentWidget()->window(), &wizard);
            EXPECT_TRUE(SendDatagram(folder.File("record.json"), GVarnoPassiveJSONUDPServer->BoundPort()));
            // The count of instruments heard, in the program's language.
            EXPECT_TRUE(PumpUntil([&] { return progress && StdStr(progress->TextLabel->text()).find(" 1 ") != std::string::npos; }, 10s))
                << (progress ? StdStr(progress->TextLabel->text()) : std::string("(gone)"));
            if (way == TCancelWay::Click) SaveShellScreenshot(wizard, "WizardPushedJSONListen");
            FScript->Add(ChooseFirstRow(rows));
            if (!progress) return int(QDialog::Rejected);
            CancelBy(way, *progress, wizard);
            EXPECT_TRUE(PumpUntil([&] { return !ShownProgressWindow() && FScript->Pending() == 0; }, 10s));
            // The wizard itself is still there: Esc went to the search, not to it.
            EXPECT_TRUE(wizard.isVisible());
            EXPECT_FALSE(GVarnoPassiveJSONUDPServer->Active());
            auto* number = frame->VisibleCommunicationTerminalSettingsFrame()->findChild<QLineEdit*>("TechNumberEdit");
            EXPECT_EQ(StdStr(number->text()), "12345678");
            EXPECT_TRUE(TakesInput(wizard));
            wizard.reject();
            return wizard.result();
        });
        EXPECT_EQ(ShowAddDeviceForm(*FWindow), nullptr);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][1], "12345678");
    }
}

TEST_F(WizardSearchCancelTest, TheSerialSearchStopsAfterTheRequestInHandAndOffersWhatItFound) {
    TTempFolder folder;
    TSocatPair pair(folder.Path());
    ASSERT_TRUE(pair.Ok());
    TVarnoSerialSimulator simulator(pair.PortB());
    simulator.SetInstrumentAddress(1);
    simulator.SetIdentification(Utf8ToCp1251("ДАФО-3 М 3 12345678 r1.02"));
    // Found at the first rate; every further rate waits for a broadcast nobody answers.
    simulator.SetLineSpeed(pair.PortA(), 1200);
    ASSERT_TRUE(simulator.Start());
    for (const TCancelWay way : {TCancelWay::Click, TCancelWay::Esc}) {
        SCOPED_TRACE(WayName(way));
        std::vector<std::vector<std::string>> rows;
        std::string title;
        FScript->Add([&](QDialog& wizard) {
            TCommunicationTerminalSettingsFrame* frame = ChooseInterface(wizard, "TCommunicationTerminalVarnoCOM");
            EXPECT_NE(frame, nullptr);
            if (!frame) return int(QDialog::Rejected);
            QWidget* com = frame->VisibleCommunicationTerminalSettingsFrame();
            com->findChild<QLineEdit*>("LinuxPortEdit")->setText(QStr(pair.PortA()));
            ClickThroughWindow(frame->FindDevicesSpeedButton);
            QPointer<TProgressForm> progress;
            EXPECT_TRUE(PumpUntil([&] { return (progress = ShownProgressWindow()) != nullptr; }, 10s));
            if (!progress) return int(QDialog::Rejected);
            EXPECT_EQ(progress->parentWidget()->window(), &wizard);
            // "[found: 1]" in the program's language.
            EXPECT_TRUE(PumpUntil([&] { return progress && StdStr(progress->TextLabel->text()).find(": 1]") != std::string::npos; }, 30s))
                << (progress ? StdStr(progress->TextLabel->text()) : std::string("(gone)"));
            FScript->Add(ChooseFirstRow(rows, &title));
            const size_t asked = simulator.Requests().size();
            if (!progress) return int(QDialog::Rejected);
            CancelBy(way, *progress, wizard);
            EXPECT_TRUE(PumpUntil([&] { return !ShownProgressWindow() && FScript->Pending() == 0; }, 10s));
            // The request in hand (its repeats included) at most, not the rates still to come.
            EXPECT_LE(simulator.Requests().size(), asked + 2 * size_t(SerialSends));
            EXPECT_EQ(StdStr(com->findChild<QComboBox*>("SpeedComboBox")->currentText()), "1200");
            EXPECT_EQ(com->findChild<QSpinBox*>("AddressSpinBox")->value(), 1);
            EXPECT_TRUE(TakesInput(wizard));
            wizard.reject();
            return wizard.result();
        });
        EXPECT_EQ(ShowAddDeviceForm(*FWindow), nullptr);
        EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"ДАФО-3 М 3 (r1.02)", "12345678", "1200", "1"}}));
        // What was found is offered as found by a search that did not finish.
        EXPECT_EQ(title, "Found devices (search cancelled)");
    }
    simulator.Stop();
}

}  // namespace
}  // namespace varno::test
