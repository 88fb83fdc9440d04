// The add-device wizard under the offscreen platform, with a test frame for two terminal
// classes (USB and the remote TCP copy): the model list, both page orders, what the terminal
// frame proposes, and the copy mode.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGraphicsDropShadowEffect>
#include <QTimer>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>

#include <filesystem>
#include <fstream>

#include "core/IniFilesUnit.h"
#include "core/StringsUnit.h"
#include "desktop/main/AddDeviceFormUnit.h"
#include "desktop/settings/CommunicationTerminalKivSettingsFramesUnit.h"
#include "desktop/settings/CommunicationTerminalSettingsFrameUnit.h"
#include "desktop/settings/CommunicationTerminalVarnoUSBSettingsFrameUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "exchange/remote/CommunicationTerminalKivEthernetUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/DeviceCalculatorUnit.h"
#include "model/DeviceCategoriesUnit.h"
#include "model/DevicesUnit.h"
#include "services/TCPServerUnit.h"
#include "shell/AddDeviceUnit.h"
#include "tests/shell/gui/GuiTestSupport.h"
#include "tests/shell/gui/WindowInputSupport.h"

namespace varno::test {
namespace {

// A number edit under the name each frame kind uses.
class TNumberTestFrame : public QWidget, public ICommunicationTerminalSettingsFrame {
public:
    // The edit and the layout are children of this widget, so Qt deletes them with it and Edit
    // needs no owner of its own. The object name differs between the two registrations in SetUp,
    // because a test or the wizard tells the number fields apart by it.
    TNumberTestFrame(QWidget* owner, const char* editName) : QWidget(owner) {
        Edit = new QLineEdit(this);
        Edit->setObjectName(editName);
        (new QVBoxLayout(this))->addWidget(Edit);
    }
    // Reads from a USB terminal alone; with another kind the edit keeps its text. SetSettings
    // below also writes to the remote copy, so the two are not mirror images.
    void GetSettings(const TCommunicationTerminal& terminal) override {
        if (auto* usb = dynamic_cast<const TCommunicationTerminalVarnoUSB*>(&terminal)) Edit->setText(QStr(usb->TechNumber));
    }
    void SetSettings(TCommunicationTerminal& terminal) override {
        // The casts pick the terminal kinds that have a TechNumber here. Another kind matches
        // neither and is left unchanged.
        if (auto* usb = dynamic_cast<TCommunicationTerminalVarnoUSB*>(&terminal)) usb->TechNumber = StdStr(Edit->text());
        if (auto* tcp = dynamic_cast<TCommunicationTerminalKivEthernet*>(&terminal)) tcp->TechNumber = StdStr(Edit->text());
    }
    void ApplyRestrictions(const TCommunicationTerminalClass&, const ICommunicationTerminalSettingsFrameHelper*) override {}
    void ApplyRestrictions(const TCommunicationTerminal&, const ICommunicationTerminalSettingsFrameHelper*) override {}
    void AdjustForMultiple() override {}
    bool FindDevicesProcedurePresent(const TCommunicationTerminalClass&) override { return false; }
    void FindDevices(const TFoundDeviceSelectedEvent&) override {}
    void OnIdle(QObject*, bool& done) override { done = true; }
    // This frame accepts whatever is typed, so a disabled Forward or Done button in these tests
    // comes from the wizard's own rules and not from the frame.
    bool ValidateSettings() override { return true; }
    QLineEdit* Edit;
};

// A test queues a script with FScript->Add and then calls ShowAddDeviceForm or ShowCopyDeviceForm.
// The script receives the open dialog, drives it through its child widgets and closes it; the call
// then returns the new device, or null after a cancel. The checks inside a script therefore run
// before the lines that follow the call.
class AddDeviceFormTest : public TMainFormTest {
protected:
    void SetUp() override {
        TMainFormTest::SetUp();
        RegisterCommunicationTerminalSettingsFrame(
            TCommunicationTerminalVarnoUSB::Class(),
            [](QWidget* owner, const TCommunicationTerminalClass&) { return new TNumberTestFrame(owner, "TechNumberEdit"); });
        RegisterCommunicationTerminalSettingsFrame(
            TCommunicationTerminalKivEthernet::Class(), [](QWidget* owner, const TCommunicationTerminalClass&) {
                return new TNumberTestFrame(owner, "RemoteTechNumberEdit");
            });
        FFolder.WriteFile("varnoscopia/language.ini", "[LanguageManager]\nLanguage=1\n");
        StartMainForm();
        // The first devices tree frame serves as the wizard's owner. It belongs to the main form
        // and is valid while that form lives.
        FWindow = DevicesTreeFrames().front();
    }
    void TearDown() override {
        TMainFormTest::TearDown();
        // The program's own frames again, for the tests that run after these in this process.
        RegisterKivSettingsFrames();
        RegisterCommunicationTerminalVarnoUSBSettingsFrames();
    }

    // Finds a child at any depth by object name. A missing one is reported by its name and comes
    // back as null; the callers use the result directly, so the name has to exist in the dialog.
    template <typename T>
    static T* Child(QDialog& dialog, const char* name) {
        T* child = dialog.findChild<T*>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    static QPushButton* Button(QDialog& dialog, const char* name) { return Child<QPushButton>(dialog, name); }
    // The idle pass that sets the buttons.
    static void Idle() { TApplication::Instance().DoIdle(); }
    // Visibility is settled in the idle pass, so one is run first. isHidden tells whether the
    // button itself was hidden, whereas isVisible would also be false because of a hidden parent.
    static bool Shown(QDialog& dialog, const char* name) {
        Idle();
        return !Child<QWidget>(dialog, name)->isHidden();
    }
    static bool Enabled(QDialog& dialog, const char* name) {
        Idle();
        return Button(dialog, name)->isEnabled();
    }
    // findChildren searches all levels, and a terminal frame may hold stacks of its own. The
    // wizard's pages are in the stack that is a direct child of the dialog, hence the parent test.
    // Without such a stack the result is empty.
    static std::string ActivePage(QDialog& dialog) {
        for (auto* stack : dialog.findChildren<QStackedWidget*>())
            if (stack->parent() == &dialog) return StdStr(stack->currentWidget()->objectName());
        return {};
    }
    // The search starts at the common page, not at the dialog, because the USB terminal frame has
    // a TechNumberEdit too and a search of the whole dialog could find that one.
    static QLineEdit* CommonEdit(QDialog& dialog, const char* name) {
        auto* page = Child<QWidget>(dialog, "CommonSettingsTabItem");
        return page->findChild<QLineEdit*>(name);
    }
    static std::vector<std::string> Items(QComboBox* combo) {
        std::vector<std::string> items;
        for (int i = 0; i < combo->count(); ++i) items.push_back(StdStr(combo->itemText(i)));
        return items;
    }

    TDevicesTreeFrame* FWindow = nullptr;
};

TEST_F(AddDeviceFormTest, ACalculatorGoesStraightToTheCommonPageAndBack) {
    std::unique_ptr<TDevice> device;
    FScript->Add([&](QDialog& dialog) {
        EXPECT_EQ(StdStr(dialog.windowTitle()), "New device wizard");
        auto* categories = Child<QComboBox>(dialog, "DeviceCategoryComboBox");
        EXPECT_EQ(categories->currentIndex(), 2);
        EXPECT_EQ(StdStr(categories->currentText()), LoadResString(_RSDeviceCategoryDAFO3));
        auto* models = Child<QComboBox>(dialog, "DeviceTypeComboBox");
        EXPECT_GT(models->count(), 0);
        const auto names = Items(models);
        // The order must be the ordinal one of CompareOrdinalUTF16, not that of the user's locale,
        // so the names come in the same order on every machine.
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end(),
                                   [](const std::string& a, const std::string& b) { return CompareOrdinalUTF16(a, b) < 0; }));
        EXPECT_FALSE(Shown(dialog, "BackwardButton"));
        EXPECT_FALSE(Shown(dialog, "DoneButton"));
        EXPECT_TRUE(Shown(dialog, "CommunicationTerminalFirstButton"));
        EXPECT_TRUE(Enabled(dialog, "ForwardButton"));
        SaveShellScreenshot(dialog, "add_device_model_page");
        // The category goes first, since choosing it refills the model list; findText on the old
        // list would give -1 and leave no model chosen.
        categories->setCurrentIndex(0);
        models->setCurrentIndex(models->findText(QStr(LoadResString(_RSNameCalculator))));
        Button(dialog, "ForwardButton")->click();
        // The calculator has no communication terminals, so Forward skips the communication page.
        // With no device in the list yet, the proposed number is the start of the range, 10000000.
        EXPECT_EQ(ActivePage(dialog), "CommonSettingsTabItem");
        EXPECT_EQ(StdStr(CommonEdit(dialog, "NameEdit")->text()), LoadResString(_RSNameCalculator));
        EXPECT_EQ(StdStr(CommonEdit(dialog, "TechNumberEdit")->text()), "10000000");
        EXPECT_TRUE(Shown(dialog, "BackwardButton"));
        EXPECT_FALSE(Shown(dialog, "ForwardButton"));
        // Going back and forward again has to lead to the same common page. The name is typed
        // after the return, so the check at the end covers the text of the last visit.
        Button(dialog, "BackwardButton")->click();
        EXPECT_EQ(ActivePage(dialog), "DeviceTypeTabItem");
        Button(dialog, "ForwardButton")->click();
        CommonEdit(dialog, "NameEdit")->setText("Adder");
        EXPECT_TRUE(Enabled(dialog, "DoneButton"));
        SaveShellScreenshot(dialog, "add_device_common_page");
        Button(dialog, "DoneButton")->click();
        return dialog.result();
    });
    device = ShowAddDeviceForm(*FWindow);
    ASSERT_NE(device, nullptr);
    EXPECT_NE(dynamic_cast<TDeviceCalculator*>(device.get()), nullptr);
    EXPECT_EQ(device->Name, "Adder");
    EXPECT_EQ(device->TechNumber, "10000000");
}

// The keyboard alone through the wizard's window: Enter goes on, waits while the number is not
// eight digits, then finishes; it never cancels.
TEST_F(AddDeviceFormTest, EnterInTheWizardsFieldsGoesOnAndFinishes) {
    std::unique_ptr<TDevice> device;
    FScript->Add([&](QDialog& dialog) {
        QWindow* window = dialog.windowHandle();
        // Ctrl+A selects the old text, so the typed characters replace it. The idle pass
        // afterwards brings the Done button's state up to date, which the checks read without a
        // pass of their own.
        const auto type = [&](const std::string& text) {
            QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
            for (char c : text) QTest::keyClick(window, c);
            Idle();
        };
        auto* models = Child<QComboBox>(dialog, "DeviceTypeComboBox");
        Child<QComboBox>(dialog, "DeviceCategoryComboBox")->setCurrentIndex(0);
        models->setCurrentIndex(models->findText(QStr(LoadResString(_RSNameCalculator))));
        models->setFocus();
        Idle();
        QTest::keyClick(window, Qt::Key_Return);
        EXPECT_EQ(ActivePage(dialog), "CommonSettingsTabItem");
        // The script returns a value, so an ASSERT macro cannot be used in it. If Enter did not go
        // on, the dialog is closed here; otherwise the remaining steps would act on the wrong
        // page.
        if (ActivePage(dialog) != "CommonSettingsTabItem") {
            dialog.reject();
            // The int cast gives this return the same type as dialog.result(); a lambda without a
            // declared return type needs all its returns to agree.
            return int(QDialog::Rejected);
        }
        ClickThroughWindow(CommonEdit(dialog, "NameEdit"));
        type("Adder");
        ClickThroughWindow(CommonEdit(dialog, "TechNumberEdit"));
        // Seven digits are one too few. Done stays disabled and Enter must neither finish nor
        // close the window; an eighth digit makes the same key finish.
        type("1234567");
        SaveShellScreenshot(dialog, "AddDeviceEnterInvalidNumberEn");
        EXPECT_FALSE(Button(dialog, "DoneButton")->isEnabled());
        QTest::keyClick(window, Qt::Key_Return);
        EXPECT_TRUE(dialog.isVisible());
        type("12345678");
        EXPECT_TRUE(Button(dialog, "DoneButton")->isEnabled());
        QTest::keyClick(window, Qt::Key_Return);
        EXPECT_FALSE(dialog.isVisible());
        return dialog.result();
    });
    device = ShowAddDeviceForm(*FWindow);
    // An empty queue proves that the dialog did open and the script ran. Otherwise its checks
    // could be missed without a failure.
    EXPECT_EQ(FScript->Pending(), 0u);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->Name, "Adder");
    EXPECT_EQ(device->TechNumber, "12345678");
}

TEST_F(AddDeviceFormTest, TheProposedNumberIsOneNoDeviceUses) {
    // The gap tells a search from a maximum plus one: 10000000 and 10000001 are taken, 10000002 is
    // free and is proposed, although 10000003 is in use. The maximum plus one would give 10000004.
    for (const char* number : {"10000000", "10000001", "10000003"}) {
        auto device = TDevice::Create<TDeviceCalculator>();
        device->TechNumber = number;
        GDevices->Append(std::move(device));
    }
    std::string proposed;
    FScript->Add([&](QDialog& dialog) {
        auto* models = Child<QComboBox>(dialog, "DeviceTypeComboBox");
        Child<QComboBox>(dialog, "DeviceCategoryComboBox")->setCurrentIndex(0);
        models->setCurrentIndex(models->findText(QStr(LoadResString(_RSNameCalculator))));
        Button(dialog, "ForwardButton")->click();
        proposed = StdStr(CommonEdit(dialog, "TechNumberEdit")->text());
        dialog.reject();
        return int(QDialog::Rejected);
    });
    EXPECT_EQ(ShowAddDeviceForm(*FWindow), nullptr);
    EXPECT_EQ(proposed, "10000002");
    // A number nobody uses comes back as it is, leading zeros included. Text that is not a number
    // comes back unchanged as well.
    EXPECT_EQ(FreeTechNumber("00000099"), "00000099");
    EXPECT_EQ(FreeTechNumber("abc"), "abc");
}

TEST_F(AddDeviceFormTest, InterfaceFirstOffersElevenClassesAndFiltersTheModels) {
    FScript->Add([&](QDialog& dialog) {
        Button(dialog, "CommunicationTerminalFirstButton")->click();
        EXPECT_EQ(ActivePage(dialog), "CommunicationTerminalTabItem");
        auto* frame = dialog.findChild<TCommunicationTerminalSettingsFrame*>();
        QComboBox* kinds = frame->CommunicationTerminalComboBox;
        std::vector<std::string> classes;
        // An item's data holds the address of its terminal class as an integer, so it is cast back
        // to read ClassName. The comparison below also fixes the order of the items, on which
        // choosing a class by its index relies.
        for (int i = 0; i < kinds->count(); ++i)
            classes.push_back(reinterpret_cast<const TCommunicationTerminalClass*>(kinds->itemData(i).value<quintptr>())->ClassName);
        EXPECT_EQ(classes, InterfaceFirstCommunicationTerminals());
        EXPECT_TRUE(Shown(dialog, "DeviceTypeFirstButton"));
        EXPECT_FALSE(Shown(dialog, "BackwardButton"));
        // Position 9 is the remote TCP copy. A change in the order of
        // InterfaceFirstCommunicationTerminals has to be followed here.
        kinds->setCurrentIndex(9);
        auto* remote = dynamic_cast<TNumberTestFrame*>(frame->VisibleCommunicationTerminalSettingsFrame());
        EXPECT_NE(remote, nullptr);
        if (!remote) return int(QDialog::Rejected);
        remote->Edit->setText("77777777");
        EXPECT_TRUE(Enabled(dialog, "ForwardButton"));
        Button(dialog, "ForwardButton")->click();
        EXPECT_EQ(ActivePage(dialog), "DeviceTypeTabItem");
        EXPECT_TRUE(Shown(dialog, "BackwardButton"));
        auto* categories = Child<QComboBox>(dialog, "DeviceCategoryComboBox");
        const std::vector<TDeviceInfo> list = BuildDeviceList();
        auto* models = Child<QComboBox>(dialog, "DeviceTypeComboBox");
        int offered = 0, withModels = -1;
        // Walks through the categories with the interface still chosen. offered counts the models
        // over all of them, and withModels remembers the first category that has any, or stays -1.
        for (int category = 0; category < categories->count(); ++category) {
            categories->setCurrentIndex(category);
            offered += models->count();
            if (models->count() > 0 && withModels < 0) withModels = category;
            // DeviceTypesOf gives the category's models without the interface filter. Each is then
            // looked up in the combo box: it must be there exactly when its type lists the remote
            // terminal.
            for (const TDeviceInfo* info : DeviceTypesOf(list, category, true, {})) {
                const auto& own = info->DeviceType.CommunicationTerminals;
                // This remote is a bool and hides the frame pointer of the same name outside the
                // loop.
                const bool remote = std::find(own.begin(), own.end(), "TCommunicationTerminalKivEthernet") != own.end();
                // Discontinued types are left out of the comparison, so their presence in the
                // combo box is not checked either way.
                if (!info->DeviceType.Discontinued) {
                    EXPECT_EQ(models->findText(QStr(info->DeviceAlias.Name)) >= 0, remote) << info->DeviceAlias.Name;
                }
            }
        }
        EXPECT_GT(offered, 0);
        const std::string description = StdStr(Child<QPlainTextEdit>(dialog, "DescriptionMemo")->toPlainText());
        EXPECT_NE(description.find("===\nOnly those devices that have communication interfaces are included: "),
                  std::string::npos)
            << description;
        // The remote frame's number becomes the proposal; with no device picked, the model's name.
        categories->setCurrentIndex(withModels);
        const std::string model = StdStr(models->currentText());
        EXPECT_TRUE(Enabled(dialog, "ForwardButton"));
        Button(dialog, "ForwardButton")->click();
        EXPECT_EQ(ActivePage(dialog), "CommonSettingsTabItem");
        EXPECT_EQ(StdStr(CommonEdit(dialog, "NameEdit")->text()), model);
        EXPECT_EQ(StdStr(CommonEdit(dialog, "TechNumberEdit")->text()), "77777777");
        dialog.reject();
        return dialog.result();
    });
    EXPECT_EQ(ShowAddDeviceForm(*FWindow), nullptr);
}

TEST_F(AddDeviceFormTest, ACopyProposesItsNameAndWaitsForANewNumber) {
    auto created = TDevice::Create<TDeviceCalculator>();
    TDevice* boiler = created.get();
    boiler->Name = "Boiler";
    boiler->TechNumber = "12345678";
    GDevices->Append(std::move(created));
    // Queues the same steps for either ending. The inner lambda runs later, inside
    // ShowCopyDeviceForm, when the parameter done no longer exists, so done is captured by value
    // and the rest by reference.
    const auto script = [&](bool done) {
        FScript->Add([&, done](QDialog& dialog) {
            EXPECT_EQ(StdStr(dialog.windowTitle()), "Device copy wizard");
            EXPECT_EQ(ActivePage(dialog), "CommonSettingsTabItem");
            EXPECT_FALSE(Shown(dialog, "BackwardButton"));
            EXPECT_EQ(StdStr(CommonEdit(dialog, "NameEdit")->text()), "Boiler (copy)");
            // The copy first shows the original's own number. That number is in use, so Done stays
            // disabled until it changes; 12345679 is free and enables it.
            EXPECT_EQ(StdStr(CommonEdit(dialog, "TechNumberEdit")->text()), "12345678");
            EXPECT_FALSE(Enabled(dialog, "DoneButton"));
            CommonEdit(dialog, "TechNumberEdit")->setText("12345679");
            EXPECT_TRUE(Enabled(dialog, "DoneButton"));
            if (!done) {
                Button(dialog, "CancelButton")->click();
                return dialog.result();
            }
            Button(dialog, "DoneButton")->click();
            return dialog.result();
        });
    };
    script(false);
    EXPECT_EQ(ShowCopyDeviceForm(*boiler, *FWindow), nullptr);
    script(true);
    std::unique_ptr<TDevice> copy = ShowCopyDeviceForm(*boiler, *FWindow);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Name, "Boiler (copy)");
    EXPECT_EQ(copy->TechNumber, "12345679");
    // Name and number may be chosen by the user, but the identity may not be shared: a copy needs
    // a GUID of its own.
    EXPECT_NE(copy->GUID, boiler->GUID);
}

// The comparison goes by 16-bit units: Z is 005A and comes before Ж, 0416. The emoji 1F600 is
// stored as D83D DE00, and D83D is less than FF01, so it sorts first although its code point is
// greater. Comparing UTF-8 bytes would give the opposite, since F0 is greater than EF.
TEST(AddDeviceRules, NamesSortByUTF16CodeUnits) {
    EXPECT_LT(CompareOrdinalUTF16("A", "a"), 0);
    EXPECT_LT(CompareOrdinalUTF16("Z", "Ж"), 0);
    EXPECT_EQ(CompareOrdinalUTF16("ДАФО", "ДАФО"), 0);
    // A character beyond the basic plane sorts by its surrogates, before U+FF01.
    EXPECT_LT(CompareOrdinalUTF16("\U0001F600", "\uFF01"), 0);
}

// The forward button's glow breathes on the first page only: 0.75 to 0 softness and back in 2 s,
// a few steps a second (not a frame per display refresh), and no step at all on the other pages.
TEST_F(AddDeviceFormTest, TheGlowBreathesOnTheFirstPageOnlyInFewStepsASecond) {
    FScript->Add([&](QDialog& dialog) {
        auto* glow = qobject_cast<QGraphicsDropShadowEffect*>(Button(dialog, "ForwardButton")->graphicsEffect());
        EXPECT_NE(glow, nullptr);
        if (!glow) return int(QDialog::Rejected);
        Idle();
        EXPECT_TRUE(glow->isEnabled());
        std::vector<qreal> radii;
        QElapsedTimer clock;
        // The clock starts at the first step seen, not at the connection, so the wait before the
        // animation's first step does not count towards the elapsed time.
        const auto connection = QObject::connect(glow, &QGraphicsDropShadowEffect::blurRadiusChanged,
                                                 [&](qreal radius) {
                                                     if (radii.empty()) clock.start();
                                                     radii.push_back(radius);
                                                 });
        // Eleven steps: ten intervals, from the first step seen.
        EXPECT_TRUE(PumpUntil([&] { return radii.size() >= 11; }, std::chrono::seconds(10)));
        const qint64 elapsed = clock.elapsed();
        // Ten intervals in at least 800 ms means 80 ms or more a step on average, about twelve a
        // second. One step per refresh at 60 Hz would make the ten in some 170 ms and fail.
        EXPECT_GE(elapsed, 800) << radii.size() << " steps in " << elapsed << " ms";
        // Over a whole loop the softness spans its range: blur 4 at 0.75, 16 at 0.
        EXPECT_TRUE(PumpUntil([&] { return clock.elapsed() > 2200; }, std::chrono::seconds(10)));
        // One loop takes 2 s, so after 2.2 s both ends have been passed wherever the first step
        // fell. The limits 6 and 14 lie inside the range of 4 to 16 because coarse steps may miss
        // the exact ends.
        EXPECT_LE(*std::min_element(radii.begin(), radii.end()), 6);
        EXPECT_GE(*std::max_element(radii.begin(), radii.end()), 14);

        // The next page: the glow is off and does not step.
        Child<QComboBox>(dialog, "DeviceCategoryComboBox")->setCurrentIndex(2);
        // Category 2 offers a model with communication terminals, so Forward leads to the
        // communication page here rather than straight to the common one.
        ClickThroughWindow(Button(dialog, "ForwardButton"));
        EXPECT_EQ(ActivePage(dialog), "CommunicationTerminalTabItem");
        Idle();
        EXPECT_FALSE(glow->isEnabled());
        // The list is emptied, so stepsBefore is 0 and one step during the next half second is
        // enough to fail. At the pace measured above, a glow still running would make several.
        radii.clear();
        const auto stepsBefore = radii.size();
        bool stepped = false;
        QTimer::singleShot(500, [&] { stepped = true; });
        EXPECT_TRUE(PumpUntil([&] { return stepped; }));
        EXPECT_EQ(radii.size(), stepsBefore);
        // The handler holds references to radii and clock, which end with this script while the
        // dialog and its glow live on, so the connection has to be cut before returning.
        QObject::disconnect(connection);
        dialog.reject();
        return int(QDialog::Rejected);
    });
    EXPECT_EQ(ShowAddDeviceForm(*FWindow), nullptr);
}

}  // namespace
}  // namespace varno::test

namespace varno::test {
namespace {

// The wizard with the program's own terminal frames, as a user meets it, on the demonstration
// configuration.
class AddDeviceRealFramesTest : public TMainFormTest {
protected:
    // The demonstration devices and trees are copied to the portable folder, so a test works on
    // copies and the originals stay as they are. The copies and the frame registration are in
    // place before the main form starts. Files are read in binary mode so that their bytes are not
    // altered on the way.
    void SetUp() override {
        TMainFormTest::SetUp();
        // Other cases of this process put stand-ins in their place.
        RegisterKivSettingsFrames();
        RegisterCommunicationTerminalVarnoUSBSettingsFrames();
        FFolder.WriteFile("varnoscopia/language.ini", "[LanguageManager]\nLanguage=1\n");
        for (const char* folder : {"devices", "devicestrees"})
            for (const auto& file : std::filesystem::directory_iterator(std::filesystem::path(VARNO_DEMO_FOLDER) / folder)) {
                std::ifstream in(file.path(), std::ios::binary);
                FFolder.WriteFile(std::string("varnoscopia/") + folder + "/" + file.path().filename().string(),
                                  std::string(std::istreambuf_iterator<char>(in), {}));
            }
        StartMainForm();
    }

    // Interface first, the class of that name chosen; its frame as shown.
    static QWidget* ChooseInterface(QDialog& dialog, const std::string& className) {
        dialog.findChild<QPushButton*>("CommunicationTerminalFirstButton")->click();
        auto* frame = dialog.findChild<TCommunicationTerminalSettingsFrame*>();
        if (!frame) return nullptr;
        const auto& classes = InterfaceFirstCommunicationTerminals();
        // The combo box lists the classes in the order of InterfaceFirstCommunicationTerminals, so
        // the position in that list serves as the index. The name given must be in the list.
        const auto chosen = std::find(classes.begin(), classes.end(), className);
        frame->CommunicationTerminalComboBox->setCurrentIndex(int(chosen - classes.begin()));
        return frame->VisibleCommunicationTerminalSettingsFrame();
    }
    // Next, the first category with models for the interface, Next: the common page's name and
    // technological number.
    static std::pair<std::string, std::string> CommonProposals(QDialog& dialog) {
        // A click on a disabled button does nothing, and the idle pass is what enables Forward.
        // That is why one is run before each of the two clicks.
        TApplication::Instance().DoIdle();
        dialog.findChild<QPushButton*>("ForwardButton")->click();
        auto* categories = dialog.findChild<QComboBox*>("DeviceCategoryComboBox");
        auto* models = dialog.findChild<QComboBox*>("DeviceTypeComboBox");
        // The count is tested before the category changes, so the category already shown is kept
        // if it has models for the interface. Otherwise the categories are tried from 0 until one
        // has some.
        for (int category = 0; category < categories->count() && models->count() == 0; ++category)
            categories->setCurrentIndex(category);
        EXPECT_GT(models->count(), 0);
        TApplication::Instance().DoIdle();
        dialog.findChild<QPushButton*>("ForwardButton")->click();
        // Both fields are looked for inside the common page, because the USB frame has a
        // TechNumberEdit as well.
        auto* common = dialog.findChild<QWidget*>("CommonSettingsTabItem");
        return {StdStr(common->findChild<QLineEdit*>("NameEdit")->text()),
                StdStr(common->findChild<QLineEdit*>("TechNumberEdit")->text())};
    }
};

// Varno Scopia (TCP/IP), localhost, "...", the demonstration device picked from the list that
// the program's own TCP server gives.
TEST_F(AddDeviceRealFramesTest, TheDevicePickedFromTheRemoteListIsProposed) {
    // Port 0 lets the system choose a free port, so runs side by side do not collide. The number
    // actually given is read with server.Port() when the frame is filled in.
    TTCPServer server(0, "127.0.0.1");
    server.FullAccess = true;
    server.ShouldBeActive = true;
    server.Activate();
    ASSERT_TRUE(server.Active());
    std::vector<std::string> offered;
    std::pair<std::string, std::string> proposals;
    FScript->Add([&](QDialog& dialog) {
        auto* frame = dynamic_cast<TCommunicationTerminalKivEthernetSettingsFrame*>(
            ChooseInterface(dialog, "TCommunicationTerminalKivEthernet"));
        EXPECT_NE(frame, nullptr);
        if (!frame) return int(QDialog::Rejected);
        frame->HostEdit->setText("localhost");
        frame->PortSpinBox->setValue(server.Port());
        // The list is a second dialog, opened by the click below, so its script has to be queued
        // before that click. The click returns when the list is closed, and the number picked can
        // be checked straight after it.
        FScript->Add([&](QDialog& list) {
            auto* tree = list.findChild<QTreeWidget*>("TreeView");
            EXPECT_NE(tree, nullptr) << StdStr(list.objectName());
            if (!tree) return int(QDialog::Rejected);
            for (int i = 0; i < tree->topLevelItemCount(); ++i) {
                QTreeWidgetItem* item = tree->topLevelItem(i);
                offered.push_back(StdStr(item->text(0)));
                // rfind with position 0 tests for a beginning. The item's text goes on after the
                // name with the number in braces, so an exact comparison would not match.
                if (StdStr(item->text(0)).rfind("Демонстрационный вычислитель", 0) == 0) tree->setCurrentItem(item);
            }
            list.accept();
            return list.result();
        });
        QTest::mouseClick(frame->DevicesListSpeedButton, Qt::LeftButton);
        EXPECT_EQ(StdStr(frame->RemoteTechNumberEdit->text()), "00000001");
        proposals = CommonProposals(dialog);
        dialog.reject();
        return dialog.result();
    });
    EXPECT_EQ(ShowAddDeviceForm(*DevicesTreeFrames().front()), nullptr);
    EXPECT_EQ(FScript->Pending(), 0u);
    EXPECT_EQ(offered, std::vector<std::string>{"Демонстрационный вычислитель {00000001}"});
    // The proposal has the bare name and the number apart, without the braces of the list's text.
    EXPECT_EQ(proposals, (std::pair<std::string, std::string>{"Демонстрационный вычислитель", "00000001"}));
}

// A device chosen among a broker's retained documents.
TEST_F(AddDeviceRealFramesTest, TheDevicePickedOnTheBrokerIsProposed) {
    std::pair<std::string, std::string> proposals;
    FScript->Add([&](QDialog& dialog) {
        auto* frame = dynamic_cast<TCommunicationTerminalKivMQTTSettingsFrame*>(
            ChooseInterface(dialog, "TCommunicationTerminalKivMQTT"));
        EXPECT_NE(frame, nullptr);
        if (!frame) return int(QDialog::Rejected);
        // Row 1 is the second document. Choosing it, not the first, shows that the selection is
        // what reaches the common page.
        FScript->Add([](QDialog& grid) {
            grid.findChild<QTableWidget*>("StringGrid")->selectRow(1);
            grid.accept();
            return grid.result();
        });
        // The documents are handed to the frame directly, as if they had been received, so the
        // test needs no broker. The call opens the grid, whose script is already queued.
        frame->DevicesRetrieved({R"({"name":"Котельная","techNumber":"55555551","timestamp":1700000000000})",
                                 R"({"name":"Насосная","techNumber":"55555552","timestamp":1700000000000})"});
        proposals = CommonProposals(dialog);
        dialog.reject();
        return dialog.result();
    });
    EXPECT_EQ(ShowAddDeviceForm(*DevicesTreeFrames().front()), nullptr);
    EXPECT_EQ(FScript->Pending(), 0u);
    EXPECT_EQ(proposals, (std::pair<std::string, std::string>{"Насосная", "55555552"}));
}

// The instrument's number field starts, as the calculator's page does, with a number no device
// uses.
TEST_F(AddDeviceRealFramesTest, TheUSBFrameStartsWithAFreeNumber) {
    // Two numbers in a row are taken, so the next free one is 10000002. It has to appear in the
    // USB frame and then pass unchanged to the common page.
    for (const char* number : {"10000000", "10000001"}) {
        auto device = TDevice::Create<TDeviceCalculator>();
        device->TechNumber = number;
        GDevices->Append(std::move(device));
    }
    std::pair<std::string, std::string> proposals;
    std::string shown;
    FScript->Add([&](QDialog& dialog) {
        QWidget* usb = ChooseInterface(dialog, "TCommunicationTerminalVarnoUSB");
        EXPECT_NE(usb, nullptr);
        if (!usb) return int(QDialog::Rejected);
        shown = StdStr(usb->findChild<QLineEdit*>("TechNumberEdit")->text());
        proposals = CommonProposals(dialog);
        dialog.reject();
        return dialog.result();
    });
    EXPECT_EQ(ShowAddDeviceForm(*DevicesTreeFrames().front()), nullptr);
    EXPECT_EQ(shown, "10000002");
    // The name proposed is not compared, since it depends on which model comes first in the list.
    EXPECT_EQ(proposals.second, "10000002");
}

TEST_F(AddDeviceRealFramesTest, TheUSBFramesNumberBecomesTheProposal) {
    std::pair<std::string, std::string> proposals;
    FScript->Add([&](QDialog& dialog) {
        QWidget* shown = ChooseInterface(dialog, "TCommunicationTerminalVarnoUSB");
        EXPECT_NE(shown, nullptr);
        if (!shown) return int(QDialog::Rejected);
        auto* number = shown->findChild<QLineEdit*>("TechNumberEdit");
        EXPECT_NE(number, nullptr);
        if (!number) return int(QDialog::Rejected);
        // The field already holds a proposed free number. Replacing it shows that the common page
        // takes what the frame holds at the time of Forward, not the first proposal.
        number->setText("23456789");
        TApplication::Instance().DoIdle();
        // A picture is saved only when the environment variable names a folder; an ordinary run
        // skips it.
        if (const char* folder = std::getenv("VARNO_SCREENSHOT_DIR"))
            dialog.grab().save(QString::fromUtf8(folder) + "/add-device-usb.png");
        proposals = CommonProposals(dialog);
        dialog.reject();
        return dialog.result();
    });
    EXPECT_EQ(ShowAddDeviceForm(*DevicesTreeFrames().front()), nullptr);
    EXPECT_EQ(proposals.second, "23456789");
}


// A walk through the wizard: which pages the user visits and in which order, and the terminal the
// device must have at the end (the one of the type chosen last).
enum class TWalkStep { Next, Back, InterfaceFirst, ModelFirst };
// The text paired with a step matters for Next from the model page and for InterfaceFirst; Back
// and ModelFirst ignore it. Name labels the failures of a walk, and Expected is the ClassName of
// the terminal the finished device must have.
struct TWizardWalk {
    const char* Name;
    // Next on the model page first chooses a model whose type offers the class ("" a model without
    // any, the calculator) and, on the communication page it leads to, that class. InterfaceFirst
    // chooses the class on the communication page, going there first from the model page.
    std::vector<std::pair<TWalkStep, std::string>> Steps;
    std::string Expected;
};

// The first model on offer whose type offers Kind ("" none at all): its category and name.
std::pair<int, std::string> ModelOfKind(const std::string& kind) {
    const std::vector<TDeviceInfo> list = BuildDeviceList();
    for (int category = 0; category < int(CDeviceCategories.size()); ++category)
        for (const TDeviceInfo* info : DeviceTypesOf(list, category, false, {})) {
            const auto& own = info->DeviceType.CommunicationTerminals;
            // An empty kind asks for a model with no terminals at all, which a search through the
            // list could not express, so the two cases are tested differently.
            if (kind.empty() ? own.empty() : std::find(own.begin(), own.end(), kind) != own.end())
                return {category, info->DeviceAlias.Name};
        }
    // Category -1 says that no model fits; callers have to check it before using it as an index.
    return {-1, {}};
}

// Tab through the window, as a user does, until Target has the keyboard focus.
bool TabTo(QDialog& dialog, QWidget* target) {
    // Key presses reach a focus widget only in an active window, so activation is waited for
    // first. The limit of 60 Tabs ends the search when the target cannot take the focus, for
    // instance while it is disabled.
    dialog.activateWindow();
    if (!QTest::qWaitForWindowActive(&dialog)) return false;
    for (int i = 0; i < 60 && QApplication::focusWidget() != target; ++i) KeyThroughWindow(&dialog, Qt::Key_Tab);
    return QApplication::focusWidget() == target;
}

// The item Text of Combo chosen with the keyboard: Tab to it, Home, then Down until it shows.
bool ChooseWithKeys(QDialog& dialog, QComboBox* combo, const QString& text) {
    if (!combo || !TabTo(dialog, combo)) return false;
    // Home starts from the first item wherever the box stood, so pressing Down as many times as
    // there are items is enough to reach any of them. The last comparison reports a text that is
    // not in the list.
    KeyThroughWindow(&dialog, Qt::Key_Home);
    for (int i = 0; i < combo->count() && combo->currentText() != text; ++i) KeyThroughWindow(&dialog, Qt::Key_Down);
    return combo->currentText() == text;
}

// A button of the wizard pressed with the mouse, once the idle pass has shown and enabled it.
bool Press(QDialog& dialog, const char* name) {
    TApplication::Instance().DoIdle();
    auto* button = dialog.findChild<QPushButton*>(name);
    // A hidden or disabled button gives false instead of a click without effect, so a walk stops
    // at the step that went wrong.
    if (!button || button->isHidden() || !button->isEnabled()) return false;
    ClickThroughWindow(button);
    return true;
}

TEST_F(AddDeviceRealFramesTest, TheDeviceGetsTheTerminalOfTheTypeChosenLastWhateverPagesWereVisited) {
    const std::string usb = "TCommunicationTerminalVarnoUSB", com = "TCommunicationTerminalVarnoCOM",
                      udp = "TCommunicationTerminalVarnoUDP", remote = "TCommunicationTerminalKivEthernet",
                      none = "TCommunicationTerminal";
    using S = TWalkStep;
    // Most walks visit a terminal page and then settle on another type, so a terminal left over
    // from the earlier page would show. In "a calculator, back, a USB model" the first Next
    // reaches the common page, Back returns to the models, Next picks the USB model and its class,
    // and the last Next leads to the common page again.
    const std::vector<TWizardWalk> walks = {
        {"the USB page, back, a calculator", {{S::Next, usb}, {S::Back, ""}, {S::Next, ""}}, none},
        {"the serial page, back, a calculator", {{S::Next, com}, {S::Back, ""}, {S::Next, ""}}, none},
        {"the network page, back, a calculator", {{S::Next, udp}, {S::Back, ""}, {S::Next, ""}}, none},
        {"the remote copy's page, back, a calculator", {{S::Next, remote}, {S::Back, ""}, {S::Next, ""}}, none},
        {"a calculator, back, a USB model", {{S::Next, ""}, {S::Back, ""}, {S::Next, usb}, {S::Next, ""}}, usb},
        {"the serial page, back, a USB model", {{S::Next, com}, {S::Back, ""}, {S::Next, usb}, {S::Next, ""}}, usb},
        {"USB first, back, the model first, a calculator",
         {{S::InterfaceFirst, usb}, {S::Next, ""}, {S::Back, ""}, {S::ModelFirst, ""}, {S::Next, ""}}, none},
        {"serial first, then USB instead",
         {{S::InterfaceFirst, com}, {S::InterfaceFirst, usb}, {S::Next, ""}, {S::Next, usb}}, usb},
    };
    for (const TWizardWalk& walk : walks) {
        SCOPED_TRACE(walk.Name);
        FScript->Add([&](QDialog& dialog) {
            auto* categories = dialog.findChild<QComboBox*>("DeviceCategoryComboBox");
            auto* models = dialog.findChild<QComboBox*>("DeviceTypeComboBox");
            auto* frame = dialog.findChild<TCommunicationTerminalSettingsFrame*>();
            // The model of a kind, chosen on the model page as the user does, then the step.
            const auto chooseModel = [&](const std::string& kind) {
                const auto [category, name] = ModelOfKind(kind);
                EXPECT_GE(category, 0) << kind;
                return category >= 0 && ChooseWithKeys(dialog, categories, categories->itemText(category)) &&
                       ChooseWithKeys(dialog, models, QStr(name));
            };
            const auto chooseInterface = [&](const std::string& kind) {
                // The found iterator is used without a check, so the kind must be the name of a
                // registered class. The class is needed for its display name, which is what the
                // combo box shows.
                const auto cls = *std::find_if(GCommunicationTerminalClasses.begin(), GCommunicationTerminalClasses.end(),
                                               [&](const TCommunicationTerminalClass* c) { return c->ClassName == kind; });
                return ChooseWithKeys(dialog, frame->CommunicationTerminalComboBox,
                                             QStr(cls->CommunicationTerminalName()));
            };
            const auto page = [&] { return StdStr(dialog.findChild<QStackedWidget*>()->currentWidget()->objectName()); };
            bool ok = true;
            for (const auto& [step, kind] : walk.Steps) {
                // After a failed step the rest are skipped, since they would start from a page
                // they were not written for and bury the first failure under others.
                if (!ok) break;
                switch (step) {
                    case S::Next: {
                        // Noted before Forward is pressed, because the page changes with it and
                        // the choice of a class below depends on where the step began.
                        const bool onModels = page() == "DeviceTypeTabItem";
                        if (onModels) ok = chooseModel(kind);
                        ok = ok && Press(dialog, "ForwardButton");
                        // Only a model page that leads on to the communication page calls for a
                        // class. When the interface was chosen first, as in the last walk, the
                        // model page leads to the common page and the class stays as chosen.
                        if (ok && onModels && !kind.empty() && page() == "CommunicationTerminalTabItem")
                            ok = chooseInterface(kind);
                        break;
                    }
                    case S::Back: ok = Press(dialog, "BackwardButton"); break;
                    case S::InterfaceFirst:
                        // On the communication page already, the step just picks another class
                        // there. The last walk does this, going from serial to USB without leaving
                        // the page.
                        if (page() == "DeviceTypeTabItem") ok = Press(dialog, "CommunicationTerminalFirstButton");
                        ok = ok && chooseInterface(kind);
                        break;
                    case S::ModelFirst: ok = Press(dialog, "DeviceTypeFirstButton"); break;
                }
                EXPECT_TRUE(ok) << "step " << int(step) << " " << kind << " on " << page();
            }
            EXPECT_EQ(page(), "CommonSettingsTabItem");
            if (!ok || !Press(dialog, "DoneButton")) {
                ADD_FAILURE() << "Done not reached";
                // The dialog has to be closed even when the walk fails, or ShowAddDeviceForm would
                // not return. It then gives no device, and the assertion after it ends the test,
                // later walks included.
                dialog.reject();
            }
            return dialog.result();
        });
        std::unique_ptr<TDevice> device = ShowAddDeviceForm(*DevicesTreeFrames().front());
        EXPECT_EQ(FScript->Pending(), 0u);
        ASSERT_NE(device, nullptr);
        ASSERT_NE(device->CommunicationTerminal, nullptr);
        EXPECT_EQ(device->CommunicationTerminal->ClassType().ClassName, walk.Expected);
        // What the device's file says.
        TMemIniFile ini;
        // The name written to the file is checked apart from the object's type, as the file is
        // what a later start reads. The default given to ReadString differs from each expected
        // name, so a missing key fails too.
        device->CommunicationTerminal->Save(ini, "CommunicationTerminal");
        EXPECT_EQ(ini.ReadString("CommunicationTerminal", "Terminal", ""), walk.Expected);
    }
}

}  // namespace
}  // namespace varno::test
