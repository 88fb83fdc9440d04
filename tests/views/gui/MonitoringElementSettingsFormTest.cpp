// The mimic panel's element settings and background dialogs on a real panel and its settings
// file: new elements from the panel's add items, the kind tabs, the scale fields following the
// chosen parameter, Cancel leaving the file alone, and the background picture's checks.
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>

#include "core/IniFilesUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/views/MonitoringElementSettingsFormUnit.h"
#include "desktop/views/MonitoringFrameWidgetUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "settings/MonitoringElementSettingsUnit.h"
#include "tests/views/gui/ViewWidgetTestSupport.h"
#include "views/MonitoringElementUnit.h"
#include "views/MonitoringFrameUnit.h"
#include "views/ViewsStartupUnit.h"

namespace varno::test {
namespace {

namespace fs = std::filesystem;

// Fixture for the element and background dialog tests. SetUp makes one device with a
// floating-point and an integer parameter, so a test can switch a dialog between both kinds. A
// test queues an answer in FScript first and then does what opens the dialog. The opening call
// returns only when that dialog is closed, so the panel can be checked on the next line. A dialog
// opened from inside an answer needs its own answer, queued just before the click that opens it.
class MonitoringElementSettingsFormTest : public TViewWidgetFixture {
protected:
    // The order matters: the base fixture comes first, and the units and the language are set
    // before a test builds its panel, since the tests compare captions with Russian text.
    void SetUp() override {
        TViewWidgetFixture::SetUp();
        RegisterViewsUnits();
        TLanguageManager::GetInstance().SetRussianLanguage();
        FHall = AddDevice("Зал", "T", 2, &FTemperature);
        FTemperature->Units = "°C";
        // The counter goes on the channel AddDevice made for the temperature, so both belong to
        // one device and differ in kind and unit.
        FCounter = FHall->AddInteger(FHall->Channels[0].get(), "N");
        FCounter->Units = "шт";
    }

    // Answers the element dialog with Body, then OK (when enabled) or Cancel.
    static TDialogScript::TAnswer Element(std::function<void(TMonitoringElementSettingsForm&)> body,
                                          bool accept = true) {
        // Body and accept are captured by value because the answer runs after this function has
        // returned. What body itself captures by reference must still live when the dialog opens.
        return [body, accept](QDialog& dialog) {
            auto* form = qobject_cast<TMonitoringElementSettingsForm*>(&dialog);
            // ASSERT_NE returns without a value and would not compile in a lambda that returns
            // int, so the check is an EXPECT followed by an explicit return.
            EXPECT_NE(form, nullptr) << StdStr(dialog.objectName());
            if (!form) return int(QDialog::Rejected);
            body(*form);
            // A disabled OK falls through to Cancel, so the dialog still closes. The test then
            // fails on its later checks, such as the number of elements, instead of waiting on an
            // open window.
            if (accept && form->OKButton->isEnabled()) form->OKButton->click();
            else form->CancelButton->click();
            return form->result();
        };
    }
    // The user's choice of Parameter with the tab's parameter button.
    static void Choose(TParameterButton& button, TParameter* parameter) {
        // The parameter is set without opening the choice window. OnChosen is then called by hand
        // so that the tab reacts as it does to a choice; it may be unset, hence the test before
        // the call.
        button.SetParameter(parameter);
        if (button.OnChosen) button.OnChosen();
    }
    template <typename T>
    static T* Frame(TMonitoringElementSettingsForm& form, size_t index) {
        // Gives null both for an index past the end and for a frame of another type, so callers
        // check the result before using it.
        return index < form.Frames.size() ? dynamic_cast<T*>(form.Frames[index]) : nullptr;
    }
    // The value is 0xAARRGGBB, so opaque red reads 0xFFFF0000 and opaque black 0xFF000000.
    static uint32_t TextColor(const QWidget& widget) { return widget.palette().color(QPalette::ButtonText).rgba(); }

    // Set anew in SetUp for each test. These are plain pointers that the fixture does not delete.
    TPlayedDevice* FHall = nullptr;
    TMeasuredDoubleParameter* FTemperature = nullptr;
    TMeasuredIntegerParameter* FCounter = nullptr;
};

// Takes a bar from the add menu through OK to the panel and its file, then opens the dialog twice
// more and cancels, which must leave that one bar alone.
TEST_F(MonitoringElementSettingsFormTest, NewBarFollowsItsParameterAndTheGridStepAndIsAddedOnOK) {
    TMonitoringFrame panel(true);
    panel.SetCaption("Цех");
    TMonitoringFrameWidget widget(panel);
    ASSERT_TRUE(widget.findChild<QToolButton*>("AddMonitoringElementSpeedButton")->isVisibleTo(&widget));
    QList<QAction*> items = widget.AddMonitoringElementPopupMenu()->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(StdStr(items[1]->text()), "Линейный элемент");

    // The answer is queued here but runs only at items[1]->trigger() below. An ASSERT that fails
    // in this body leaves the body only; Element still presses a button and the test goes on.
    FScript->Add(Element([&](TMonitoringElementSettingsForm& form) {
        EXPECT_EQ(StdStr(form.windowTitle()), "Настройки линейного элемента мониторинга");
        EXPECT_EQ(form.size(), QSize(std::max(420, TitleBarWidth(form)), 500));  // the title shows whole
        EXPECT_EQ(form.minimumSize(), QSize(420, 480));
        ASSERT_EQ(form.TabControl->count(), 2);
        EXPECT_EQ(form.TabControl->currentIndex(), 0);
        EXPECT_EQ(StdStr(form.TabControl->tabText(1)), "Настройки индикатора");
        auto* bar = Frame<TScaleMonitoringElementSettingsFrame>(form, 0);
        ASSERT_NE(bar, nullptr);
        // A new bar has no parameter yet: the button has no text, both limits are 0 and OK stays
        // disabled until a parameter is chosen.
        EXPECT_EQ(bar->ParameterButton->Button->text(), "");
        EXPECT_EQ(bar->MinimumSpinBox->value(), 0);
        EXPECT_EQ(bar->MaximumSpinBox->value(), 0);
        EXPECT_EQ(bar->OrientationComboBox->currentData().toInt(), 0);
        EXPECT_FALSE(form.OKButton->isEnabled());

        // A floating-point parameter of 2 decimals in °C.
        Choose(*bar->ParameterButton, FTemperature);
        EXPECT_TRUE(form.OKButton->isEnabled());
        EXPECT_EQ(StdStr(bar->ParameterButton->Button->text()), "Зал/T, °C");
        EXPECT_EQ(StdStr(bar->MinimumLabel->text()), "Минимум (°C)");
        EXPECT_EQ(StdStr(bar->MaximumLabel->text()), "Максимум (°C)");
        EXPECT_EQ(bar->MinimumSpinBox->decimals(), 2);
        // The step is computed in float: 0.01f widened to double is about 0.00999999978, too far
        // from 0.01 for EXPECT_DOUBLE_EQ, so the expected value takes the same route.
        EXPECT_DOUBLE_EQ(bar->MaximumSpinBox->singleStep(), double(0.01f));
        // An integer one afterwards.
        Choose(*bar->ParameterButton, FCounter);
        EXPECT_EQ(StdStr(bar->MinimumLabel->text()), "Минимум (шт)");
        EXPECT_EQ(bar->MinimumSpinBox->decimals(), 0);
        EXPECT_DOUBLE_EQ(bar->MinimumSpinBox->singleStep(), 1);
        // The temperature must be chosen again before the limits are typed. With the counter's 0
        // decimals the spin box would round -10.25 to a whole number; with 2 decimals both values
        // are kept exactly.
        Choose(*bar->ParameterButton, FTemperature);
        bar->MinimumSpinBox->setValue(-10.25);
        bar->MaximumSpinBox->setValue(40.5);
        bar->OrientationComboBox->setCurrentIndex(1);

        // The panel's grid step of 10 is the step of the common fields; typed values stay.
        EXPECT_EQ(form.LeftSpinBox->singleStep(), 10);
        // A QSpinBox stops at 99 unless told otherwise, so this checks that the range was widened
        // to the largest 32-bit signed integer.
        EXPECT_EQ(form.LeftSpinBox->maximum(), 2147483647);
        // One step from 0 gives 10, which becomes the bar's X. The 23 typed next is no multiple of
        // 10 and must still arrive unrounded as Y.
        form.LeftSpinBox->stepUp();
        EXPECT_EQ(form.LeftSpinBox->value(), 10);
        form.TopSpinBox->setValue(23);
        form.WidthSpinBox->setValue(150);
        form.HeightSpinBox->setValue(40);
        form.TabControl->setCurrentIndex(1);
        Grab(form, "MonitoringElementSettingsForm");
    }));
    items[1]->trigger();

    ASSERT_EQ(panel.MonitoringElements().size(), 1u);
    auto* bar = dynamic_cast<TBarMonitoringElement*>(panel.MonitoringElements()[0].get());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->X, 10);
    EXPECT_EQ(bar->Y, 23);
    EXPECT_EQ(bar->Width, 150);
    EXPECT_EQ(bar->Parameter(), FTemperature);
    EXPECT_DOUBLE_EQ(bar->Minimum, -10.25);
    EXPECT_DOUBLE_EQ(bar->Maximum, 40.5);
    EXPECT_EQ(bar->Orientation, TBarMonitoringElement::TOrientation::Vertical);
    // ReadFile takes a path relative to the test folder, so the panel's full path is converted
    // first. The test never saves the panel itself, so finding the bar's GUID shows that adding it
    // wrote the file.
    const std::string file = FFolder.ReadFile(fs::relative(panel.ConfigFile(), FFolder.Path()).string());
    EXPECT_NE(file.find(bar->GUID().ToString()), std::string::npos) << file;

    // From the panel's menu the element starts at the snapped point where the menu opened.
    widget.resize(400, 300);
    widget.show();
    Pump();
    // The handler takes a screen point, hence mapToGlobal. On the grid of 10 the point (37, 54)
    // goes down to (30, 50), not to the nearest line, which would give 40 for X. The menu is
    // hidden, yet the point must be remembered for the item triggered afterwards.
    widget.Canvas()->OnPanelMenu(widget.Canvas()->mapToGlobal(QPoint(37, 54)));
    widget.MonitoringFramePopupMenu()->hide();
    FScript->Add(Element([](TMonitoringElementSettingsForm& form) {
        EXPECT_EQ(form.LeftSpinBox->value(), 30);
        EXPECT_EQ(form.TopSpinBox->value(), 50);
    }, false));
    MenuItem(widget, "NewTextMonitoringElementMenuItem")->trigger();

    // Cancel adds nothing.
    FScript->Add(Element([](TMonitoringElementSettingsForm&) {}, false));
    // A cancelled dialog gives a null element. The count of 1 checked next covers this arrow and
    // the text element cancelled just before.
    EXPECT_EQ(widget.AddElementClick(TArrowMonitoringElement::Class()), nullptr);
    EXPECT_EQ(panel.MonitoringElements().size(), 1u);
}

// Follows a text element through both modes. A parameter chosen in parameter mode must survive the
// return to text mode and reach the finished element, although text mode does not need it.
TEST_F(MonitoringElementSettingsFormTest, TextElementInTextModeKeepsItsParameterAndFontTab) {
    TMonitoringFrame panel(true);
    TMonitoringFrameWidget widget(panel);
    FScript->Add(Element([&](TMonitoringElementSettingsForm& form) {
        EXPECT_EQ(StdStr(form.windowTitle()), "Настройки текстового элемента мониторинга");
        ASSERT_EQ(form.TabControl->count(), 3);
        auto* font = Frame<TTextMonitoringElementFontSettingsFrame>(form, 0);
        auto* caption = Frame<TTextMonitoringElementCaptionSettingsFrame>(form, 1);
        ASSERT_TRUE(font && caption);
        // A new text element starts in text mode, where OK is enabled at once and the parameter
        // button is disabled.
        EXPECT_TRUE(caption->TextModeRadioButton->isChecked());
        EXPECT_TRUE(form.OKButton->isEnabled());
        EXPECT_FALSE(caption->ParameterButton->isEnabled());
        // Parameter mode without a parameter cannot be confirmed.
        caption->ParameterModeRadioButton->setChecked(true);
        EXPECT_FALSE(form.OKButton->isEnabled());
        EXPECT_FALSE(caption->TextEdit->isEnabled());
        Choose(*caption->ParameterButton, FTemperature);
        EXPECT_TRUE(form.OKButton->isEnabled());
        // Back in text mode the caption comes from TextEdit, but the temperature chosen a moment
        // ago is not cleared; text->Parameter() is checked for it after OK.
        caption->TextModeRadioButton->setChecked(true);
        caption->TextEdit->setText("Котельная");
        // The font tab: colour button follows its check box; the alignment items carry 0, 1, 2.
        EXPECT_FALSE(font->ColorButton->isEnabled());
        font->UseCustomColorCheckBox->setChecked(true);
        EXPECT_TRUE(font->ColorButton->isEnabled());
        // The colour picker titled "Цвет текста" gives the rectangle its colour.
        FScript->Add([](QDialog& picker) {
            EXPECT_NE(StdStr(picker.findChild<QLabel*>("TextLabel")->text()).find("Цвет текста"), std::string::npos);
            picker.findChild<QColorDialog*>("ColorPanel")->setCurrentColor(QColor(0x12, 0x34, 0x56));
            picker.accept();
            return int(QDialog::Accepted);
        });
        font->ColorButton->click();
        // The picked red 0x12, green 0x34 and blue 0x56 come back with full opacity, giving
        // 0xFF123456.
        EXPECT_EQ(font->Color(), 0xFF123456u);
        font->BoldCheckBox->setChecked(true);
        font->SizeSpinBox->setValue(18);
        // Index 2 carries the value 2, which the finished element must hold as TAlign::Trailing.
        font->HorizontalAlignmentComboBox->setCurrentIndex(2);
        EXPECT_EQ(font->HorizontalAlignmentComboBox->currentData().toInt(), 2);
        EXPECT_EQ(font->SizeSpinBox->maximum(), 100);
        form.TabControl->setCurrentIndex(1);
        Grab(form, "TextMonitoringElementFontSettings");
    }));
    TMonitoringElement* element = widget.AddElementClick(TTextMonitoringElement::Class());
    auto* text = dynamic_cast<TTextMonitoringElement*>(element);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Mode, TTextMonitoringElement::TMode::Text);
    EXPECT_EQ(text->Text, "Котельная");
    EXPECT_EQ(text->Parameter(), FTemperature);
    EXPECT_TRUE(text->UseCustomColor);
    EXPECT_EQ(text->CustomColor, 0xFF123456u);
    EXPECT_TRUE(text->Bold);
    EXPECT_EQ(text->FontSize, 18);
    EXPECT_EQ(text->HorizontalAlignment, TTextMonitoringElement::TAlign::Trailing);
}

// Edits a parameter, a common field and a scale field, then cancels. The values must stay in the
// dialog: neither the element nor the file may change.
TEST_F(MonitoringElementSettingsFormTest, CancelLeavesTheElementAndThePanelFileAlone) {
    TMonitoringFrame panel(true);
    auto arrow = std::make_unique<TArrowMonitoringElement>();
    arrow->X = 30;
    arrow->Minimum = 1;
    arrow->Maximum = 9;
    // The panel takes ownership of the arrow; the returned pointer is used for the checks and is
    // valid while the panel keeps the element.
    TMonitoringElement* element = panel.AddMonitoringElement(std::move(arrow));
    const std::string relative = fs::relative(panel.ConfigFile(), FFolder.Path()).string();
    // Read after the arrow is added and before the dialog opens, so a later difference could only
    // come from the dialog.
    const std::string before = FFolder.ReadFile(relative);
    FScript->Add(Element(
        [&](TMonitoringElementSettingsForm& form) {
            EXPECT_EQ(StdStr(form.windowTitle()), "Настройки стрелочного элемента мониторинга");
            auto* tab = Frame<TScaleMonitoringElementSettingsFrame>(form, 0);
            ASSERT_NE(tab, nullptr);
            // An arrow has no orientation, so the shared scale frame leaves this pointer null.
            // Code that works with both kinds must test it before use.
            EXPECT_EQ(tab->OrientationComboBox, nullptr);
            EXPECT_EQ(form.LeftSpinBox->value(), 30);
            EXPECT_EQ(tab->MaximumSpinBox->value(), 9);
            Choose(*tab->ParameterButton, FTemperature);
            form.LeftSpinBox->setValue(200);
            tab->MaximumSpinBox->setValue(100);
        },
        false));
    // Calls the dialog runner directly, without a panel widget. False means the user cancelled.
    EXPECT_FALSE(MonitoringDialogRunners().ShowMonitoringElementSettings(*element, panel));
    EXPECT_EQ(element->X, 30);
    EXPECT_EQ(element->Parameter(), nullptr);
    EXPECT_EQ(static_cast<TArrowMonitoringElement*>(element)->Maximum, 9);
    EXPECT_EQ(FFolder.ReadFile(relative), before);
}

// A path to a file that does not exist blocks OK only while the picture is to be shown. Once
// hidden, the dialog can be confirmed and the path is kept.
TEST_F(MonitoringElementSettingsFormTest, BackgroundNeedsAnExistingFileOnlyWhileShown) {
    TMonitoringFrame panel(true);
    const std::string missing = FFolder.File("pictures/missing.png");
    // A missing file is accepted here without an exception, which lets the test set up a panel
    // whose picture has gone.
    panel.SetBackgroundImagePath(missing);
    panel.BackgroundImageVisible = true;
    panel.BackgroundImageWrapMode = TImageWrapMode::Tile;
    panel.SaveMonitoring();
    TMonitoringFrameWidget widget(panel);
    QAction* item = MenuItem(widget, "BackgroundImageMenuItem");
    ASSERT_TRUE(item->isVisible());
    FScript->Add([&](QDialog& dialog) {
        auto* form = qobject_cast<TMonitoringFrameBackgroundSettingsForm*>(&dialog);
        EXPECT_NE(form, nullptr);
        if (!form) return int(QDialog::Rejected);
        EXPECT_EQ(form->height(), 180);
        EXPECT_GE(form->width(), std::max(320, form->VisibleCheckBox->sizeHint().width()));
        EXPECT_EQ(StdStr(form->windowTitle()), "Настройки фонового изображения");
        EXPECT_EQ(form->WrapModeComboBox->count(), 6);
        // Tile is the value 3 in the item data. The check reads the data and not the index, so it
        // does not depend on the order of the items.
        EXPECT_EQ(form->WrapModeComboBox->currentData().toInt(), 3);
        EXPECT_EQ(StdStr(form->PathButton->text()), missing);
        // Red text on the path button marks a file that is not there; the next test finds the text
        // black once a real picture is chosen.
        EXPECT_EQ(TextColor(*form->PathButton), 0xFFFF0000u);
        EXPECT_FALSE(form->OKButton->isEnabled());
        // Clearing the check box lifts the demand for an existing file, so OK becomes enabled with
        // the path unchanged, and the wrap mode is disabled.
        form->VisibleCheckBox->setChecked(false);
        EXPECT_TRUE(form->OKButton->isEnabled());
        EXPECT_FALSE(form->WrapModeComboBox->isEnabled());
        Grab(*form, "MonitoringFrameBackgroundSettingsForm");
        form->OKButton->click();
        return form->result();
    });
    item->trigger();
    EXPECT_FALSE(panel.BackgroundImageVisible);
    TMemIniFile ini(panel.ConfigFile());
    std::string section;
    // The section is found by the key it holds, so the test does not depend on the section's name.
    for (const std::string& s : ini.ReadSections())
        if (ini.ValueExists(s, "BackgroundImagePath")) section = s;
    ASSERT_FALSE(section.empty());
    EXPECT_EQ(ini.ReadString(section, "BackgroundImagePath", ""), missing);
    EXPECT_EQ(ini.ReadString(section, "BackgroundImageVisible", ""), "0");
}

// The folder of the last chosen picture is shared between panels: both exist from the start, the
// first one's dialog picks a file, and the second one's file dialog must open there. The second
// half therefore depends on the first having run.
TEST_F(MonitoringElementSettingsFormTest, APictureChosenInOnePanelIsTheStartFolderOfTheNext) {
    const std::string pictures = FFolder.File("pictures");
    fs::create_directories(pictures);
    // A real picture is written, since the panel refuses a file it cannot decode, and the first
    // panel must load this one.
    QImage(8, 8, QImage::Format_RGB32).save(QStr(pictures + "/plan.png"));
    TMonitoringFrame first(true), second(true);
    FScript->Add([&](QDialog& dialog) {
        auto* form = qobject_cast<TMonitoringFrameBackgroundSettingsForm*>(&dialog);
        if (!form) return int(QDialog::Rejected);
        form->VisibleCheckBox->setChecked(true);
        // Shown with an empty path is not allowed either: OK stays disabled until a file is
        // chosen.
        EXPECT_FALSE(form->OKButton->isEnabled());
        FScript->Add([&](QDialog& files) {
            auto& dialog = static_cast<QFileDialog&>(files);
            EXPECT_EQ(StdStr(dialog.windowTitle()), "Фоновое изображение");
            EXPECT_EQ(dialog.nameFilters(), QStringList{"Файлы изображений (*.jpg *.jpeg *.png *.bmp)"});
            dialog.selectFile(QStr(pictures + "/plan.png"));
            // QFileDialog::accept is protected, while QDialog::accept is public. Calling through
            // the base reference compiles and, being virtual, still runs the file dialog's own
            // version.
            static_cast<QDialog&>(dialog).accept();
            return int(QDialog::Accepted);
        });
        form->PathButton->click();
        EXPECT_EQ(form->Path(), pictures + "/plan.png");
        EXPECT_EQ(TextColor(*form->PathButton), 0xFF000000u);
        EXPECT_TRUE(form->OKButton->isEnabled());
        form->OKButton->click();
        return form->result();
    });
    ASSERT_TRUE(ShowBackgroundSettings(first));
    EXPECT_EQ(first.BackgroundImagePath(), pictures + "/plan.png");
    EXPECT_TRUE(first.BackgroundImageLoaded());

    // The next panel's dialog opens the file dialog in that folder; cancelling changes nothing.
    FScript->Add([&](QDialog& dialog) {
        auto* form = qobject_cast<TMonitoringFrameBackgroundSettingsForm*>(&dialog);
        if (!form) return int(QDialog::Rejected);
        form->VisibleCheckBox->setChecked(true);
        FScript->Add([&](QDialog& files) {
            // Comparing as fs::path goes element by element, so a doubled separator in one of the
            // strings makes no difference.
            EXPECT_EQ(fs::path(StdStr(static_cast<QFileDialog&>(files).directory().absolutePath())),
                      fs::path(pictures));
            // Rejecting the file dialog must leave the path empty, even though the folder it
            // opened in was remembered.
            files.reject();
            return int(QDialog::Rejected);
        });
        form->PathButton->click();
        EXPECT_EQ(form->Path(), "");
        form->CancelButton->click();
        return form->result();
    });
    EXPECT_FALSE(ShowBackgroundSettings(second));
}

// Checks the rules for the scale fields without a dialog: AdjustScaleFields takes a parameter and
// the present look and returns the new look.
TEST_F(MonitoringElementSettingsFormTest, ScaleFieldsFollowTheParameterKind) {
    TScaleFieldsLook start;
    start.Decimals = 3;
    start.Step = 0.5;
    // With no parameter the labels lose the unit, while decimals and step pass through unchanged:
    // 3 and 0.5 go in and come out.
    const TScaleFieldsLook none = AdjustScaleFields(nullptr, start);
    EXPECT_EQ(none.MinimumLabel, "Минимум");
    EXPECT_EQ(none.Decimals, 3);
    EXPECT_EQ(none.Step, 0.5);
    FTemperature->Decimal = 3;
    const TScaleFieldsLook real = AdjustScaleFields(FTemperature, start);
    EXPECT_EQ(real.MaximumLabel, "Максимум (°C)");
    EXPECT_EQ(real.Decimals, 3);
    // Three decimals turn the step of 0.5 into 0.001, computed in float as in the dialog, so the
    // expected value is a widened float too.
    EXPECT_EQ(real.Step, double(0.001f));
    // The look of the real parameter is passed in on purpose: its 3 decimals and 0.001 step must
    // not linger, and an integer gives 0 and 1.
    const TScaleFieldsLook whole = AdjustScaleFields(FCounter, real);
    EXPECT_EQ(whole.Decimals, 0);
    EXPECT_EQ(whole.Step, 1);
}

// The parameter button opens the program's parameter choice over the device list windows.
class MonitoringElementParameterChoiceTest : public TMainFormTest {};

// Here the parameter comes from the real choice window, not from the fixture's Choose. Two answers
// are nested: the element dialog's answer queues the one for the choice window, clicks the button,
// and continues when a parameter has been picked.
TEST_F(MonitoringElementParameterChoiceTest, TheBarsParameterComesFromTheDeviceListWindows) {
    StartMainForm();
    ASSERT_FALSE(DevicesTreeFrames().empty());
    auto device = TDevice::Create<TPlayedDevice>();
    device->Name = "Котёл";
    TMeasuredDoubleParameter* water = device->AddDouble(device->AddChannel("C"), "Вода", 1);
    water->Units = "°C";
    // Taken before the move below, which hands the device to GDevices and leaves the unique_ptr
    // empty. The water pointer stays in use because the device lives on there.
    TDevice* raw = device.get();
    GDevices->Append(std::move(device));
    // Puts the new device into the first device list window, whose tree the choice is made from.
    DevicesTreeFrames().front()->Attach(raw);

    TMonitoringFrame panel(true);
    TMonitoringFrameWidget widget(panel);
    FScript->Add([&](QDialog& dialog) {
        auto* form = qobject_cast<TMonitoringElementSettingsForm*>(&dialog);
        if (!form) return int(QDialog::Rejected);
        auto* bar = dynamic_cast<TScaleMonitoringElementSettingsFrame*>(form->Frames.at(0));
        EXPECT_FALSE(form->OKButton->isEnabled());
        FScript->Add([&](QDialog& choice) {
            auto* tree = choice.findChild<QTreeWidget*>("TreeView");
            EXPECT_NE(tree, nullptr);
            if (!tree) return int(QDialog::Rejected);
            // Without MatchRecursive findItems looks at top-level items only and would miss one
            // nested under its device. The exact full name must give a single match.
            const auto found = tree->findItems(QStr(water->GetFullName()), Qt::MatchExactly | Qt::MatchRecursive);
            EXPECT_EQ(found.size(), 1);
            if (found.isEmpty()) return int(QDialog::Rejected);
            tree->setCurrentItem(found.first());
            // Idle work runs between the selection and the click. QPushButton::click does nothing
            // on a disabled button, so a state refreshed on idle has to be current first.
            TApplication::Instance().DoIdle();
            choice.findChild<QPushButton*>("OKButton")->click();
            return choice.result();
        });
        bar->ParameterButton->Button->click();
        EXPECT_EQ(bar->ParameterButton->Parameter(), water);
        // The main window runs in English.
        EXPECT_EQ(StdStr(bar->MinimumLabel->text()), "Minimum (°C)");
        EXPECT_EQ(StdStr(form->windowTitle()), "Bar monitoring element settings");
        // The 1 passed to AddDouble is the number of decimals, and it must reach the spin box
        // through the real choice as well.
        EXPECT_EQ(bar->MaximumSpinBox->decimals(), 1);
        EXPECT_TRUE(form->OKButton->isEnabled());
        form->OKButton->click();
        return form->result();
    });
    TMonitoringElement* element = widget.AddElementClick(TBarMonitoringElement::Class());
    ASSERT_NE(element, nullptr);
    // The element must refer to the very parameter object picked in the tree, not to another of
    // the same name.
    EXPECT_EQ(element->Parameter(), water);
}

}  // namespace
}  // namespace varno::test
