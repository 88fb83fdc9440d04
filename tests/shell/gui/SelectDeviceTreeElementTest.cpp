// The choice of devices and parameters out of the device list windows, under the offscreen
// platform: what the combo box and the tree offer, node colours, the check and OK rules, what
// each routine hands out, and the ready-made accept functions.
#include <QComboBox>
#include <QPushButton>
#include <QTreeWidget>

#include "desktop/kit/DevicesTreeRunnersUnit.h"
#include "desktop/views/SelectDeviceTreeElementUnit.h"
#include "desktop/views/ViewWidgetsUnit.h"
#include "model/CalculatedDoubleParameterUnit.h"
#include "model/UsersUnit.h"
#include "tests/services/ServicesTestSupport.h"
#include "tests/shell/gui/GuiTestSupport.h"

namespace varno::test {
namespace {

// Drives selection dialogs against one device window holding two devices. Each dialog test first
// queues a lambda with FScript->Add and then calls the selection routine; the lambda receives the
// open dialog, works its widgets, and returns the dialog's result, after which the test inspects
// the output variable. The order matters because the routine does not return until the dialog has
// been answered. The static helpers find widgets by object name and tree nodes by text, so names
// and captions must stay in step with the dialog.
class SelectDeviceTreeElementTest : public TMainFormTest {
protected:
    void SetUp() override {
        TMainFormTest::SetUp();
        // Written before StartMainForm so that the setting is already on disk when the form
        // starts; most tests here compare Russian titles.
        FFolder.WriteFile("varnoscopia/language.ini", "[LanguageManager]\nLanguage=0\n");
        StartMainForm();
        // front() on an empty list is undefined, and a fatal failure in SetUp makes GoogleTest
        // skip the test body, so no test runs with a null FWindow.
        ASSERT_FALSE(DevicesTreeFrames().empty());
        FWindow = DevicesTreeFrames().front();
        FBoiler = AddDevice("Котёл", "00000001", "Канал");
        FDouble = FBoiler->AddDouble(FBoiler->Channels[0].get(), "Температура", 1);
        FInteger = FBoiler->AddInteger(FBoiler->Channels[0].get(), "Счётчик");
        TChannel* out = FBoiler->AddChannel("Расчёт");
        auto calculated = std::make_unique<TCalculatedDoubleParameter>(out, TGUID::Create());
        calculated->Name = "Удвоенная";
        // The raw pointer is taken before the move on the next line, which hands ownership to the
        // channel and leaves the local pointer null.
        FCalculated = calculated.get();
        out->Parameters.push_back(std::move(calculated));
        FPump = AddDevice("Насос", "00000002", "Линия");
        FWindow->Attach(FBoiler);
        FWindow->Attach(FPump);
    }

    // Creates a device with one channel and gives it to GDevices, which owns it from then on; the
    // returned pointer only refers to it. That channel is Channels[0], on which SetUp relies when
    // adding parameters. The device does not appear in a window until it is attached.
    TServedDevice* AddDevice(const std::string& name, const std::string& techNumber, const std::string& channel) {
        auto created = TDevice::Create<TServedDevice>();
        TServedDevice* device = created.get();
        device->Name = name;
        device->TechNumber = techNumber;
        device->AddChannel(channel);
        GDevices->Append(std::move(created));
        return device;
    }

    static QTreeWidget* Tree(QDialog& dialog) { return dialog.findChild<QTreeWidget*>("TreeView"); }
    static QComboBox* Combo(QDialog& dialog) { return dialog.findChild<QComboBox*>("DevicesTreesComboBox"); }
    static QPushButton* OK(QDialog& dialog) { return dialog.findChild<QPushButton*>("OKButton"); }
    // The idle pass that sets OK from the choice.
    static bool OKAllowed(QDialog& dialog) {
        // Run by hand because isEnabled would otherwise show the state left by the previous pass,
        // not the one that follows from the latest check or selection.
        TApplication::Instance().DoIdle();
        return OK(dialog)->isEnabled();
    }
    // Searches the whole tree for an exact caption, so each text used must be unique across
    // devices, channels and parameters. A duplicate is recorded as a failure but the first match
    // is still returned; no match gives null, which Check and Checked do not expect.
    static QTreeWidgetItem* Node(QDialog& dialog, const std::string& text) {
        const auto found = Tree(dialog)->findItems(QStr(text), Qt::MatchExactly | Qt::MatchRecursive);
        EXPECT_EQ(found.size(), 1) << text;
        return found.isEmpty() ? nullptr : found.first();
    }
    // Changing the state from code emits the same itemChanged signal as a user's click, so the
    // dialog can take the check back before this returns. That is why tests read Checked straight
    // afterwards.
    static void Check(QDialog& dialog, const std::string& text) {
        Node(dialog, text)->setCheckState(0, Qt::Checked);
    }
    static bool Checked(QDialog& dialog, const std::string& text) {
        return Node(dialog, text)->checkState(0) == Qt::Checked;
    }
    // Clicking a disabled button does nothing, so the idle pass inside OKAllowed has to come
    // first; without it OK might still be disabled and the result would stay Rejected.
    static int Accept(QDialog& dialog) {
        EXPECT_TRUE(OKAllowed(dialog));
        OK(dialog)->click();
        return dialog.result();
    }

    TDevicesTreeFrame* FWindow = nullptr;
    TServedDevice* FBoiler = nullptr;
    TServedDevice* FPump = nullptr;
    TMeasuredDoubleParameter* FDouble = nullptr;
    TMeasuredIntegerParameter* FInteger = nullptr;
    TCalculatedDoubleParameter* FCalculated = nullptr;
};

TEST_F(SelectDeviceTreeElementTest, SingleParameterChoiceOffersOKOnlyOnAParameter) {
    TParameter* chosen = nullptr;
    FScript->Add([&](QDialog& dialog) {
        EXPECT_EQ(StdStr(dialog.windowTitle()), "Выберите параметр");
        EXPECT_EQ(dialog.size(), QSize(430, 350));
        EXPECT_EQ(Combo(dialog)->count(), 1);
        EXPECT_EQ(StdStr(Combo(dialog)->itemText(0)), FWindow->Caption());
        QTreeWidget* tree = Tree(dialog);
        EXPECT_EQ(tree->topLevelItemCount(), 2);
        QTreeWidgetItem* device = Node(dialog, "Котёл");
        EXPECT_TRUE(device->isExpanded());
        EXPECT_EQ(device->checkState(0), Qt::Unchecked);
        // checkState alone proves nothing, because it also reads Unchecked when the node has no
        // such data. The invalid variant shows that single choice gives the node no check box.
        EXPECT_FALSE(device->data(0, Qt::CheckStateRole).isValid());
        tree->setCurrentItem(Node(dialog, "Канал"));
        EXPECT_FALSE(OKAllowed(dialog));
        // Double-click on a device folds it instead of confirming.
        emit tree->itemDoubleClicked(device, 0);
        // The device was expanded before the double-click, so the collapsed state shows that it
        // was handled, and the visible dialog shows that nothing was confirmed.
        EXPECT_FALSE(device->isExpanded());
        EXPECT_TRUE(dialog.isVisible());
        device->setExpanded(true);
        tree->setCurrentItem(Node(dialog, FInteger->GetFullName()));
        return Accept(dialog);
    });
    ASSERT_TRUE(SelectParameter(chosen));
    EXPECT_EQ(chosen, FInteger);
}

TEST_F(SelectDeviceTreeElementTest, NodesOfUnacceptableObjectsAreDrawnAtHalfOpacity) {
    FScript->Add([&](QDialog& dialog) {
        const auto colour = [&](const std::string& text) {
            return Node(dialog, text)->foreground(0).color().rgba();
        };
        // The value is laid out as AARRGGBB: alpha 0x80 is 128 of 255, about half, over black,
        // while 0xFF below is fully opaque. The device is dimmed because only parameters can be
        // chosen here.
        EXPECT_EQ(colour("Котёл"), 0x80000000u);
        EXPECT_EQ(colour(FDouble->GetFullName()), 0xFF000000u);
        // The accept function decides instead of the class.
        EXPECT_EQ(colour(FInteger->GetFullName()), 0x80000000u);
        Tree(dialog)->setCurrentItem(Node(dialog, FInteger->GetFullName()));
        EXPECT_FALSE(OKAllowed(dialog));
        dialog.reject();
        return dialog.result();
    });
    TParameter* chosen = nullptr;
    // Replaces the plain "is a parameter" rule: FInteger does not implement IDoubleParameter, so
    // its node is dimmed and cannot be confirmed, though the test above accepts it.
    EXPECT_FALSE(SelectParameter(chosen, FWindow, [](TParameter& p) {
        return dynamic_cast<IDoubleParameter*>(&p) != nullptr;
    }));
    EXPECT_EQ(chosen, nullptr);
}

TEST_F(SelectDeviceTreeElementTest, CheckingAChannelInDeviceModeIsUndoneAndRejectedDevicesToo) {
    // Starts with FBoiler so that the final comparison with only FPump proves the old content is
    // replaced. OK being disabled at first shows it is not taken as an initial choice either.
    std::vector<TDevice*> devices{FBoiler};
    FScript->Add([&](QDialog& dialog) {
        EXPECT_EQ(StdStr(dialog.windowTitle()), "Выберите приборы");
        EXPECT_FALSE(Node(dialog, "Котёл")->isExpanded());
        EXPECT_FALSE(OKAllowed(dialog));
        Check(dialog, "Насос");
        EXPECT_TRUE(Checked(dialog, "Насос"));
        Check(dialog, "Расчёт");
        EXPECT_FALSE(Checked(dialog, "Расчёт"));
        // The caller refuses devices with "Котёл" in them.
        Check(dialog, "Котёл");
        EXPECT_FALSE(Checked(dialog, "Котёл"));
        return Accept(dialog);
    });
    // Judges the whole prospective choice, not one node. With FPump alone it returns true; adding
    // FBoiler makes it false, so the dialog unchecks FBoiler and keeps FPump.
    ASSERT_TRUE(SelectDevices(devices, nullptr, [this](const std::vector<TDevice*>& choice) {
        return std::find(choice.begin(), choice.end(), FBoiler) == choice.end();
    }));
    EXPECT_EQ(devices, std::vector<TDevice*>{FPump});
}

TEST_F(SelectDeviceTreeElementTest, CancelLeavesTheMultipleOutputEmpty) {
    // Filled beforehand, and a valid parameter is checked before cancelling, so the empty result
    // can only come from the cancel clearing the output.
    std::vector<TParameter*> parameters{FDouble};
    FScript->Add([&](QDialog& dialog) {
        Check(dialog, FDouble->GetFullName());
        EXPECT_TRUE(OKAllowed(dialog));
        dialog.reject();
        return dialog.result();
    });
    EXPECT_FALSE(SelectParameters(parameters));
    EXPECT_TRUE(parameters.empty());
}

TEST_F(SelectDeviceTreeElementTest, MixedValueKindsCannotBeCheckedTogether) {
    std::vector<TParameter*> parameters;
    FScript->Add([&](QDialog& dialog) {
        Check(dialog, FDouble->GetFullName());
        Check(dialog, FInteger->GetFullName());
        EXPECT_FALSE(Checked(dialog, FInteger->GetFullName()));
        // The calculated parameter holds a double like FDouble, so the two may be checked
        // together; the refused integer left the earlier check in place.
        Check(dialog, FCalculated->GetFullName());
        EXPECT_TRUE(Checked(dialog, FCalculated->GetFullName()));
        SaveShellScreenshot(dialog, "select_parameters");
        return Accept(dialog);
    });
    ASSERT_TRUE(SelectParameters(parameters, FWindow, SameValueTypeParameters));
    EXPECT_EQ(parameters, (std::vector<TParameter*>{FDouble, FCalculated}));
}

// The accept function agrees to everything, so the refusal and dimming of FDouble come from the
// dialog's own limit to calculated parameters. The number of calls is not fixed, hence only a
// check that it was asked at least once.
TEST_F(SelectDeviceTreeElementTest, CalculatedChoiceNeverReturnsMeasuredParameters) {
    std::vector<TCalculatedParameter*> parameters;
    int asked = 0;
    FScript->Add([&](QDialog& dialog) {
        EXPECT_EQ(StdStr(dialog.windowTitle()), "Выберите вычисляемые параметры");
        Check(dialog, FDouble->GetFullName());
        EXPECT_FALSE(Checked(dialog, FDouble->GetFullName()));
        EXPECT_EQ(Node(dialog, FDouble->GetFullName())->foreground(0).color().rgba(), 0x80000000u);
        Check(dialog, FCalculated->GetFullName());
        return Accept(dialog);
    });
    ASSERT_TRUE(SelectCalculatedParameters(parameters, nullptr, [&](const std::vector<TCalculatedParameter*>&) {
        ++asked;
        return true;
    }));
    EXPECT_EQ(parameters, std::vector<TCalculatedParameter*>{FCalculated});
    EXPECT_GT(asked, 0);
}

TEST_F(SelectDeviceTreeElementTest, ARestrictedWindowIsListedEmptyAndEveryWindowIsOffered) {
    auto* second = dynamic_cast<TDevicesTreeFrame*>(NewForm(TMainForm::TNewForm::DevicesTree, "Цех"));
    ASSERT_NE(second, nullptr);
    second->Attach(FPump);
    auto user = std::make_unique<TUser>();
    user->Name = "Оператор";
    user->Logged = true;
    // The logged-in user is granted the second window only, so the first is still listed but
    // carries the restricted suffix and shows no nodes.
    user->Objects = {second->GUID()};
    GUsers->push_back(std::move(user));
    TLanguageManager::GetInstance().SetEnglishLanguage();
    FScript->Add([&](QDialog& dialog) {
        QComboBox* combo = Combo(dialog);
        EXPECT_EQ(combo->count(), 2);
        EXPECT_EQ(StdStr(combo->itemText(0)), FWindow->Caption() + " <access restricted>");
        EXPECT_EQ(Tree(dialog)->topLevelItemCount(), 0);
        EXPECT_FALSE(OKAllowed(dialog));
        // Switching the combo box refills the tree from the other window: no top-level nodes
        // before, then one, since only FPump was attached there.
        combo->setCurrentIndex(1);
        EXPECT_EQ(StdStr(combo->itemText(1)), "Цех");
        EXPECT_EQ(Tree(dialog)->topLevelItemCount(), 1);
        Tree(dialog)->setCurrentItem(Node(dialog, "Насос"));
        return Accept(dialog);
    });
    TDevice* device = nullptr;
    const bool chosen = SelectDevice(device);
    // Restored before the assertion because a failing ASSERT_TRUE leaves the test at once, and the
    // shared language manager would stay English for later tests.
    TLanguageManager::GetInstance().SetRussianLanguage();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(device, FPump);
}

TEST_F(SelectDeviceTreeElementTest, TheRunnersOpenTheDialogOnTheirWindow) {
    // A second window makes the two runners distinguishable: the one given *FWindow must list one
    // window, the one without a window must list both.
    NewForm(TMainForm::TNewForm::DevicesTree, "Цех");
    // Other fixtures of this program may have emptied the tables.
    RegisterSelectDeviceTreeElementForm();
    ASSERT_TRUE(DevicesTreeRunners().SelectCalculatedParameters);
    ASSERT_TRUE(ViewDialogRunners().SelectParameters);
    std::vector<TParameter*> parameters;
    FScript->Add([&](QDialog& dialog) {
        EXPECT_EQ(Combo(dialog)->count(), 1);
        Check(dialog, FCalculated->GetFullName());
        return Accept(dialog);
    });
    ASSERT_TRUE(DevicesTreeRunners().SelectCalculatedParameters(
        *FWindow, [](const std::vector<TParameter*>& p) { return SameValueTypeParameters(p); }, parameters));
    EXPECT_EQ(parameters, std::vector<TParameter*>{FCalculated});
    FScript->Add([&](QDialog& dialog) {
        EXPECT_EQ(Combo(dialog)->count(), 2);
        Check(dialog, FDouble->GetFullName());
        return Accept(dialog);
    });
    // The vector still holds FCalculated from the first runner, so the result of FDouble alone
    // shows that the output is replaced, not appended to.
    ASSERT_TRUE(ViewDialogRunners().SelectParameters(parameters));
    EXPECT_EQ(parameters, std::vector<TParameter*>{FDouble});
}

TEST(SelectDeviceTreeElementFunctions, SameValueTypeParametersWantsOneValueKind) {
    auto device = TDevice::Create<TServedDevice>();
    TChannel* channel = device->AddChannel("Канал");
    TParameter* d1 = device->AddDouble(channel, "a", 1);
    TParameter* d2 = device->AddDouble(channel, "b", 1);
    TParameter* i1 = device->AddInteger(channel, "c");
    const struct {
        std::vector<TParameter*> Elements;
        // An empty list counts as false, a single parameter of either kind as true. The mixed pair
        // appears in both orders so that the answer cannot depend on which kind comes first.
        bool Same;
    } cases[] = {
        {{}, false}, {{i1}, true}, {{d1}, true}, {{d1, d2}, true}, {{d1, i1}, false}, {{i1, d1}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(SameValueTypeParameters(c.Elements), c.Same) << c.Elements.size();
}

TEST(SelectDeviceTreeElementFunctions, NoDeviceIsPolledSeesPollingThreads) {
    auto idle = TDevice::Create<TServedDevice>();
    auto polled = TDevice::Create<TServedDevice>();
    // Setting the flag is enough to make the device count as polled; no polling is started. The
    // polled device comes second in the last list, so a check of the first element alone would
    // fail, and an empty list counts as not polled.
    polled->Polled = true;
    EXPECT_TRUE(NoDeviceIsPolled({}));
    EXPECT_TRUE(NoDeviceIsPolled({idle.get()}));
    EXPECT_FALSE(NoDeviceIsPolled({idle.get(), polled.get()}));
}

}  // namespace
}  // namespace varno::test
