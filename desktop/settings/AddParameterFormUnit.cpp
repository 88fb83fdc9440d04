/*
 * Runs a three-page wizard that builds a new parameter or a changed copy of an existing one. The
 * public functions pick a parameter family; ShowAdd or ShowCopy prepares the form, and RunWizard
 * executes it and lets the pages write into the parameter made after OK. The type chosen in the
 * combo box decides which special page is built, and that page is replaced whenever the type
 * changes. IdleCheck keeps the buttons in step with the current page, both from the idle hook and
 * directly after a change. The device must be set before the types are filled in, because filling
 * them builds the special page.
 */
#include "desktop/settings/AddParameterFormUnit.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <mutex>

#include "core/ExceptionsUnit.h"
#include "desktop/kit/FormControlsUnit.h"
#include "desktop/settings/CalculationSettingsFrameUnit.h"
#include "desktop/settings/ModbusParameterSettingsFrameUnit.h"
#include "desktop/settings/OPCParameterSettingsFrameUnit.h"
#include "desktop/settings/ParameterCommonSettingsFrameUnit.h"
#include "desktop/settings/VarnoParameterSettingsFrameUnit.h"
#include "model/CalculatedDoubleParameterUnit.h"
#include "model/ChannelUnit.h"
#include "model/ModbusDoubleParameterUnit.h"
#include "model/ModbusIntegerParameterUnit.h"
#include "model/OPCDoubleParameterUnit.h"
#include "model/OPCIntegerParameterUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"
#include "settings/ParameterSettingsUnit.h"

namespace varno {

namespace {

// Prefix of the keys under which the form's texts are registered below; the two must match for a
// translation to be found.
constexpr const char* CClassName = "TAddParameterForm";

RESOURCESTRING(_RSFloatingPointNumber, "Число с плавающей точкой");
RESOURCESTRING(_RSIntegerNumber, "Целое число");
RESOURCESTRING(_RSInvalidParameterType, "Неизвестный тип параметра!");
RESOURCESTRING(_RSAddCalculatedParameter, "Добавление нового вычисляемого параметра");
RESOURCESTRING(_RSAddVarnoParameter, "Добавление нового измеряемого параметра");
// The same Russian text as for Varno parameters, but a string of its own, since the English
// captions of the two differ.
RESOURCESTRING(_RSAddModbusParameter, "Добавление нового измеряемого параметра");
RESOURCESTRING(_RSAddOPCParameter, "Добавление нового OPC-параметра");
RESOURCESTRING(_RSCopyCalculatedParameter, "Копирование вычисляемого параметра");
RESOURCESTRING(_RSCopyVarnoParameter, "Копирование измеряемого параметра");
RESOURCESTRING(_RSCopyModbusParameter, "Копирование измеряемого параметра");
RESOURCESTRING(_RSCopyOPCParameter, "Копирование OPC-параметра");

// One family: its value types (floating point, then integer when it has one) and the caption
// of its add and copy wizards.
struct TParameterFamily {
    TGUID FloatingPoint;
    TGUID Integer;  // empty: none
    // Pointers to the strings, not their texts: PrepareWizard asks for the text when a wizard
    // opens, not when these constants are built.
    const TResourceString* AddCaption;
    const TResourceString* CopyCaption;
};

// With no integer class, PrepareWizard passes on one class and the type page offers just the
// floating point entry.
const TParameterFamily CCalculatedFamily{TCalculatedDoubleParameter::ParameterIdentifier(), {},
                                          &_RSAddCalculatedParameter, &_RSCopyCalculatedParameter};
const TParameterFamily CVarnoFamily{TVarnoDoubleParameter::ParameterIdentifier(),
                                     TVarnoIntegerParameter::ParameterIdentifier(), &_RSAddVarnoParameter,
                                     &_RSCopyVarnoParameter};
const TParameterFamily CModbusFamily{TModbusDoubleParameter::ParameterIdentifier(),
                                      TModbusIntegerParameter::ParameterIdentifier(), &_RSAddModbusParameter,
                                      &_RSCopyModbusParameter};
const TParameterFamily COPCFamily{TOPCDoubleParameter::ParameterIdentifier(),
                                   TOPCIntegerParameter::ParameterIdentifier(), &_RSAddOPCParameter,
                                   &_RSCopyOPCParameter};

// The special page of the class's family; nullptr for a class of none.
QWidget* CreateSpecialFrame(TParameterClass parameterClass, QWidget* owner) {
    // The first matching flag wins. Both value types of a family are meant to lead to the same
    // kind of page, which ShowCopy relies on when it keeps the page built for the first type.
    const TParameterClassKind kind = ParameterClassKind(parameterClass);
    if (kind.Varno) return new TVarnoParameterSettingsFrame(owner);
    if (kind.Modbus) return new TModbusParameterSettingsFrame(owner);
    if (kind.Calculated) return new TCalculationSettingsFrame(owner);
    if (kind.OPC) return new TOPCParameterSettingsFrame(owner);
    return nullptr;
}

// The page is made without a parent because addTab takes it over. Its margins are zero so that a
// settings frame placed on it fills the whole page.
QWidget* AddPage(QTabWidget* tabs, const char* name, const char* caption) {
    auto* page = new QWidget;
    page->setObjectName(name);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    tabs->addTab(page, QString::fromUtf8(caption));
    return page;
}

QPushButton* AddButton(QWidget* owner, QBoxLayout* layout, const char* name, const char* text) {
    auto* button = new QPushButton(QString::fromUtf8(text), owner);
    button->setObjectName(name);
    layout->addWidget(button);
    return button;
}

void PrepareWizard(TAddParameterForm& form, const TParameterFamily& family, const TResourceString& caption,
                   TChannel& channel) {
    form.setWindowTitle(QStr(caption()));
    // Must precede FillParameterTypes, which builds the special page and applies this device's
    // restrictions to it.
    form.FDevice = channel.Owner();
    // A class that is not registered may come back null here; FillParameterTypes leaves such
    // entries out.
    std::vector<TParameterClass> classes{FindParameterClass(family.FloatingPoint)};
    if (!family.Integer.IsEmpty()) classes.push_back(FindParameterClass(family.Integer));
    form.FillParameterTypes(classes);
    // The special page got the device's restrictions when it was built; the common page, which
    // exists from the constructor on, gets them here.
    form.CommonSettingsFrame->ApplyRestrictions(form.FDevice);
}

// Runs the wizard; on OK Make gives the new parameter and the two pages write into it.
std::unique_ptr<TParameter> RunWizard(TAddParameterForm& form,
                                      const std::function<std::unique_ptr<TParameter>()>& make) {
    bool accepted = false;
    {
        // The hook refers to the form and lives only in this block, so idle checks end with the
        // modal loop, before the parameter is made and filled.
        TIdleHook hook([&form](bool& done) { form.IdleCheck(done); });
        bool done = true;
        // Sets the buttons once before the dialog appears, rather than leaving them in their
        // initial state until the first idle moment.
        form.IdleCheck(done);
        accepted = ExecuteModal(form) == QDialog::Accepted;
    }
    if (!accepted) return nullptr;
    // Make runs only after OK, so Cancel creates no parameter. It may itself return null when
    // there is no class to create from.
    std::unique_ptr<TParameter> parameter = make();
    if (!parameter) return nullptr;
    // The pages write last and so override what Make put into the parameter, such as the values a
    // copy took from its source.
    form.CommonSettingsFrame->SetSettings(*parameter);
    if (IParameterSettingsFrame* special = form.SpecialFrame()) special->SetSettings(*parameter);
    return parameter;
}

std::unique_ptr<TParameter> ShowAdd(const TParameterFamily& family, TChannel& channel) {
    TAddParameterForm form(ActingWindow());
    PrepareWizard(form, family, *family.AddCaption, channel);
    return RunWizard(form, [&]() -> std::unique_ptr<TParameter> {
        // Read after the dialog has closed: the form is still alive in this function, and its
        // combo box still holds the choice.
        TParameterClass parameterClass = form.SelectedClass();
        return parameterClass ? parameterClass->Create(&channel) : nullptr;
    });
}

// Fills the pages from the source, then makes the copy after OK. The class comes from the source
// and not from the combo box, which stays on the family's first type throughout.
std::unique_ptr<TParameter> ShowCopy(const TParameterFamily& family, const TParameter& source, TChannel& channel) {
    TAddParameterForm form(ActingWindow());
    PrepareWizard(form, family, *family.CopyCaption, channel);
    const TParameterClass sourceClass = ParameterClassOf(source);
    // PrepareWizard restricted the pages for the family's first type. For an integer Modbus source
    // that was the floating point class, so the source's own class is applied to both pages before
    // their values are loaded.
    form.CommonSettingsFrame->ApplyRestrictions(sourceClass);
    IParameterSettingsFrame* special = form.SpecialFrame();
    if (special) special->ApplyRestrictions(sourceClass);
    // The frames only read the source.
    auto& readable = const_cast<TParameter&>(source);
    form.CommonSettingsFrame->GetSettings(readable);
    // A calculated parameter refers to other parameters through its variables, so its page is also
    // given the target channel and can adapt them to that channel's device. Other pages just read
    // the source.
    auto* calculation = dynamic_cast<TCalculationSettingsFrame*>(special);
    auto* calculated = dynamic_cast<TCalculatedParameter*>(&readable);
    if (calculation && calculated)
        calculation->SmartGetSettings(*calculated, channel);
    else if (special)
        special->GetSettings(readable);
    // The value type of a copy is fixed, so its page is hidden. The wizard opens on the last page
    // with Done available at once; Back leads from page 2 to page 1, and there it disappears
    // because page 0 is not visible.
    form.TabControl->setTabVisible(0, false);
    form.TabControl->setCurrentWidget(form.SpecialSettingsTabItem);
    // The return type is written out because the two returns, nullptr and a unique_ptr, would not
    // deduce to one type.
    return RunWizard(form, [&]() -> std::unique_ptr<TParameter> {
        if (!sourceClass) return nullptr;
        auto copy = sourceClass->Create(&channel);
        // Assign comes before the pages' SetSettings in RunWizard, so what it carries over and no
        // page edits stays in the copy.
        copy->Assign(source);
        return copy;
    });
}

}  // namespace

// Adds the English texts once per process, however often it is called. Captions are registered by
// the address of their string object, widget texts by a key made of class name, object name and
// property, as in TAddParameterForm, DoneButton, Text. The constructor translates the widgets but
// does not register these texts, so this has to run before a form is built.
void RegisterAddParameterFormStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSFloatingPointNumber, "Floating point number"},
            {&_RSIntegerNumber, "Integer number"},
            {&_RSInvalidParameterType, "Invalid parameter type!"},
            {&_RSAddCalculatedParameter, "New calculated parameter wizard"},
            {&_RSAddVarnoParameter, "New varno parameter wizard"},
            {&_RSAddModbusParameter, "New modbus parameter wizard"},
            {&_RSAddOPCParameter, "New OPC parameter wizard"},
            {&_RSCopyCalculatedParameter, "Calculated parameter copy wizard"},
            {&_RSCopyVarnoParameter, "Varno parameter copy wizard"},
            {&_RSCopyModbusParameter, "Modbus parameter copy wizard"},
            {&_RSCopyOPCParameter, "OPC parameter copy wizard"},
        });
        RegisterEnglishUIStrings({
            {"TAddParameterFormAddParameterFormCaption", "New parameter wizard"},
            {"TAddParameterFormParameterTypeLabelText", "Parameter value type"},
            {"TAddParameterFormParameterTypeTabItemText", "Parameter type"},
            {"TAddParameterFormCommonSettingsTabItemText", "Common settings"},
            {"TAddParameterFormSpecialSettingsTabItemText", "Special settings"},
            {"TAddParameterFormCancelButtonText", "Cancel"},
            {"TAddParameterFormBackwardButtonText", "Back"},
            {"TAddParameterFormForwardButtonText", "Next"},
            {"TAddParameterFormDoneButtonText", "Done"},
        });
    });
}

TAddParameterForm::TAddParameterForm(QWidget* owner) : QDialog(owner) {
    setObjectName("AddParameterForm");
    setWindowTitle(QString::fromUtf8("Добавление нового параметра"));
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setMinimumSize(480, 540);
    resize(480, 540);
    auto* main = new QVBoxLayout(this);
    TabControl = new QTabWidget(this);
    TabControl->setObjectName("TabControl");
    // Without the tab bar the tab widget serves as a stack of pages, walked with the Back and Next
    // buttons below.
    TabControl->tabBar()->hide();
    main->addWidget(TabControl, 1);
    ParameterTypeTabItem = AddPage(TabControl, "ParameterTypeTabItem", "Тип параметра");
    CommonSettingsTabItem = AddPage(TabControl, "CommonSettingsTabItem", "Общие настройки");
    SpecialSettingsTabItem = AddPage(TabControl, "SpecialSettingsTabItem", "Специальные настройки");
    // The cast holds because AddPage gives each page a QVBoxLayout.
    auto* typeLayout = static_cast<QVBoxLayout*>(ParameterTypeTabItem->layout());
    // This page holds bare controls instead of a settings frame, so it gets back the margins that
    // AddPage removed.
    typeLayout->setContentsMargins(9, 9, 9, 9);
    ParameterTypeLabel = AddFrameLabel(ParameterTypeTabItem, typeLayout, "ParameterTypeLabel", "Тип значения параметра");
    ParameterTypesComboBox = new QComboBox(ParameterTypeTabItem);
    ParameterTypesComboBox->setObjectName("ParameterTypesComboBox");
    typeLayout->addWidget(ParameterTypesComboBox);
    typeLayout->addStretch();
    CommonSettingsFrame = new TParameterCommonSettingsFrame(CommonSettingsTabItem);
    CommonSettingsTabItem->layout()->addWidget(CommonSettingsFrame);
    CommonSettingsFrame->DecimalChangedEvent = [this](int decimal) { DecimalChanged(decimal); };
    CommonSettingsFrame->OnSettingsChanged = [this] { FrameChanged(); };

    ControlPanel = new QWidget(this);
    ControlPanel->setObjectName("ControlPanel");
    auto* buttons = new QHBoxLayout(ControlPanel);
    buttons->setContentsMargins(0, 0, 0, 0);
    CancelButton = AddButton(ControlPanel, buttons, "CancelButton", "Отмена");
    buttons->addStretch();
    BackwardButton = AddButton(ControlPanel, buttons, "BackwardButton", "Назад");
    ForwardButton = AddButton(ControlPanel, buttons, "ForwardButton", "Вперёд");
    DoneButton = AddButton(ControlPanel, buttons, "DoneButton", "Завершить");
    main->addWidget(ControlPanel);
    SetEnterButtons(*this, {ForwardButton, DoneButton}, {CancelButton, BackwardButton});
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(DoneButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(BackwardButton, &QPushButton::clicked, this, [this] { BackwardButtonClick(); });
    connect(ForwardButton, &QPushButton::clicked, this, [this] { ForwardButtonClick(); });
    ConnectGuarded(ParameterTypesComboBox, &QComboBox::currentIndexChanged, this,
                   [this] { ParameterTypesComboBoxChange(); });
    // Connected after the pages and buttons exist: adding the first page already changes the
    // current index, and the handler reaches IdleCheck, which uses all the navigation buttons.
    connect(TabControl, &QTabWidget::currentChanged, this, [this] { FrameChanged(); });
    TabControl->setCurrentIndex(0);
    // Runs after object names and Russian texts are set. The special page does not exist yet, so
    // its frame is not covered by this call.
    TranslateWidgets(*this, CClassName);
    // Centres the form on its owner. At 480 by 540 its own centre is (239, 269), so an owner
    // centred at (800, 500) puts the top left corner at (561, 231).
    if (owner) move(owner->geometry().center() - rect().center());
}

// Gives null while no special page exists and also for a widget that does not implement the
// interface, so callers check the result.
IParameterSettingsFrame* TAddParameterForm::SpecialFrame() const {
    return dynamic_cast<IParameterSettingsFrame*>(FParameterSpecialSettingsFrame);
}

TParameterClass TAddParameterForm::SelectedClass() const {
    // The item data must be read as the same const void* type that FillParameterTypes stored. With
    // no item selected the data is invalid and the result is a null class.
    return static_cast<TParameterClass>(ParameterTypesComboBox->currentData().value<const void*>());
}

void TAddParameterForm::FillParameterTypes(const std::vector<TParameterClass>& classes) {
    // Clearing the box and adding the first item both change the current index; unblocked, each
    // change would rebuild the special page for a passing state.
    const QSignalBlocker blocker(ParameterTypesComboBox);
    ParameterTypesComboBox->clear();
    for (TParameterClass c : classes) {
        if (!c) continue;
        const bool integer = ParameterClassKind(c).Integer;
        ParameterTypesComboBox->addItem(QStr(integer ? _RSIntegerNumber() : _RSFloatingPointNumber()),
                                        QVariant::fromValue(static_cast<const void*>(c)));
    }
    ParameterTypesComboBox->setCurrentIndex(0);
    // Called by hand because the signals were blocked: it builds the special page once, for the
    // class finally selected.
    ParameterTypesComboBoxChange();
}

// Fits both settings pages to the selected class. The special page is deleted and made anew, so
// values entered there are lost when the type changes, while the common page keeps its widgets.
void TAddParameterForm::ParameterTypesComboBoxChange() {
    const TParameterClass parameterClass = SelectedClass();
    CommonSettingsFrame->ApplyRestrictions(parameterClass);
    delete FParameterSpecialSettingsFrame;
    FParameterSpecialSettingsFrame = CreateSpecialFrame(parameterClass, SpecialSettingsTabItem);
    if (FParameterSpecialSettingsFrame) {
        IParameterSettingsFrame* frame = SpecialFrame();
        // Catches a page class that CreateSpecialFrame returns but that lacks the settings
        // interface, before it is put into the layout.
        if (!frame) throw Exception(_RSInvalidParameterType());
        SpecialSettingsTabItem->layout()->addWidget(FParameterSpecialSettingsFrame);
        frame->OnSettingsChanged = [this] { FrameChanged(); };
        // Same two restrictions as on the common page; a fresh frame knows neither the device nor
        // the class.
        frame->ApplyRestrictions(FDevice);
        frame->ApplyRestrictions(parameterClass);
    }
    // The new frame has not heard earlier changes of the decimal places, so the common page's
    // present value is passed on.
    DecimalChanged(CommonSettingsFrame->Decimal());
    FrameChanged();
}

void TAddParameterForm::DecimalChanged(int decimal) {
    // Only frames derived from TReadSettingsFrame take the decimal places; for another frame, or
    // none, the cast gives null and nothing happens.
    if (auto* read = dynamic_cast<TReadSettingsFrame*>(FParameterSpecialSettingsFrame)) read->SetDecimal(decimal);
}

// Goes to the nearest visible page before the current one. In the copy wizard page 2 leads to page
// 1; from there page 0 is skipped as hidden and the wizard stays where it is.
void TAddParameterForm::BackwardButtonClick() {
    for (int i = TabControl->currentIndex() - 1; i >= 0; --i)
        if (TabControl->isTabVisible(i)) {
            TabControl->setCurrentIndex(i);
            return;
        }
}

void TAddParameterForm::ForwardButtonClick() {
    // With three pages, index 2 fails the test (3 < 3) and stays. Visibility needs no check here,
    // since the one page that gets hidden is the first.
    if (TabControl->currentIndex() + 1 < TabControl->count()) TabControl->setCurrentIndex(TabControl->currentIndex() + 1);
}

// Refreshes the buttons at once after a change instead of at the next idle moment; nobody waits
// for the done flag here, so it is dropped.
void TAddParameterForm::FrameChanged() {
    bool done = true;
    IdleCheck(done);
}

void TAddParameterForm::IdleCheck(bool& done) {
    const int page = TabControl->currentIndex();
    const int last = TabControl->count() - 1;
    BackwardButton->setVisible(page > 0 && TabControl->isTabVisible(page - 1));
    // Next and Done exclude each other: Done appears on the last page alone, so the special page
    // is reached before the wizard can be finished with it.
    ForwardButton->setVisible(page != last);
    DoneButton->setVisible(page == last);
    // The type page has no settings frame and therefore counts as valid, as does a special page
    // without a frame.
    bool valid = true;
    IParameterSettingsFrame* frame = nullptr;
    if (TabControl->currentWidget() == CommonSettingsTabItem)
        frame = CommonSettingsFrame;
    else if (TabControl->currentWidget() == SpecialSettingsTabItem)
        frame = SpecialFrame();
    if (frame) {
        bool frameDone = true;
        frame->OnIdle(this, frameDone);
        // The page can clear the caller's flag but not set it again, so a request for more idle
        // time made elsewhere is kept.
        done = done && frameDone;
        valid = frame->ValidateSettings();
    }
    // Invalid settings block the way forward only; Back and Cancel stay enabled so the user can
    // correct an earlier page or leave.
    ForwardButton->setEnabled(valid);
    DoneButton->setEnabled(valid);
}

// The public entries differ just in the family they pass, which fixes the captions, the value
// types offered and thereby the special page.
std::unique_ptr<TParameter> ShowAddCalculatedParameter(TChannel& channel) { return ShowAdd(CCalculatedFamily, channel); }
std::unique_ptr<TParameter> ShowAddVarnoParameter(TChannel& channel) { return ShowAdd(CVarnoFamily, channel); }
std::unique_ptr<TParameter> ShowAddModbusParameter(TChannel& channel) { return ShowAdd(CModbusFamily, channel); }
std::unique_ptr<TParameter> ShowAddOPCParameter(TChannel& channel) { return ShowAdd(COPCFamily, channel); }

// The source should belong to the function's family: the special page is built from the family,
// but the copy is created from the source's class.
std::unique_ptr<TParameter> ShowCopyCalculatedParameter(const TParameter& source, TChannel& channel) {
    return ShowCopy(CCalculatedFamily, source, channel);
}
std::unique_ptr<TParameter> ShowCopyVarnoParameter(const TParameter& source, TChannel& channel) {
    return ShowCopy(CVarnoFamily, source, channel);
}
std::unique_ptr<TParameter> ShowCopyModbusParameter(const TParameter& source, TChannel& channel) {
    return ShowCopy(CModbusFamily, source, channel);
}
std::unique_ptr<TParameter> ShowCopyOPCParameter(const TParameter& source, TChannel& channel) {
    return ShowCopy(COPCFamily, source, channel);
}

}  // namespace varno
