/*
 * Builds the settings dialogs for one monitoring element and for a panel's background image. The
 * element dialog has a common tab for position and size, plus tabs chosen by the element's dynamic
 * type, each handled through one small interface. Values are copied from the element into the
 * controls on opening and written back only after the dialog is accepted, so cancelling leaves the
 * element as it was. A change that affects validity leads back to the dialog's UpdateControls(),
 * which asks the tabs whether their input is complete and enables OK accordingly. Resource strings
 * must be registered before a dialog reads its captions, which is why both constructors begin with
 * that.
 */
#include "desktop/views/MonitoringElementSettingsFormUnit.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <climits>
#include <cmath>
#include <mutex>

#include "core/PathsUnit.h"
#include "desktop/kit/DialogsUnit.h"
#include "desktop/kit/FormControlsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/views/SelectDeviceTreeElementUnit.h"
#include "model/ParameterUnit.h"
#include "settings/MonitoringElementSettingsUnit.h"
#include "views/MonitoringElementUnit.h"
#include "views/MonitoringFrameUnit.h"
#include "views/SummaryStatisticFrameUnit.h"

namespace varno {

// Both dialog constructors call this, so the once_flag keeps the tables from being added again
// each time a dialog opens.
void RegisterMonitoringElementSettingsStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSMonitoringElementSettings, "Monitoring element settings"},
            {&_RSTextMonitoringElementSettings, "Text monitoring element settings"},
            {&_RSBarMonitoringElementSettings, "Bar monitoring element settings"},
            {&_RSArrowMonitoringElementSettings, "Arrow monitoring element settings"},
            {&_RSMonitoringCommonSettings, "Common settings"},
            {&_RSFontSettings, "Font settings"},
            {&_RSCaptionSettings, "Caption settings"},
            {&_RSBarSettings, "Bar settings"},
            {&_RSArrowSettings, "Arrow settings"},
            {&_RSFontColor, "Font color"},
            {&_RSHorizontalAlignmentCenter, "Center"},
            {&_RSHorizontalAlignmentLeft, "Left"},
            {&_RSHorizontalAlignmentRight, "Right"},
            {&_RSVerticalAlignmentCenter, "Center"},
            {&_RSVerticalAlignmentTop, "Top"},
            {&_RSVerticalAlignmentBottom, "Bottom"},
            {&_RSHorizontal, "Horizontal"},
            {&_RSVertical, "Vertical"},
            {&_RSBackgroundImageSettings, "Background image settings"},
            {&_RSBackgroundImage, "Background image"},
            {&_RSImageFilesFilter, "Image files|*.jpg; *.jpeg; *.png; *.bmp"},
            {&_RSWrapModeOriginal, "Original"},
            {&_RSWrapModeFit, "Fit"},
            {&_RSWrapModeStretch, "Stretch"},
            {&_RSWrapModeTile, "Tile"},
            {&_RSWrapModeCenter, "Center"},
            {&_RSWrapModePlace, "Place"},
        });
        // Keys here are built from three parts: the prefix handed to TranslateWidgets(), the
        // widget's object name, and Text or Hint. "TMonitoringElementSettingsForm" + "LeftSpinBox"
        // + "Hint" gives the tooltip of the left indent. Renaming a widget or a prefix therefore
        // means renaming its key as well.
        RegisterEnglishUIStrings({
            {"TMonitoringElementSettingsFormLeftLabelText", "Left indent"},
            {"TMonitoringElementSettingsFormLeftSpinBoxHint", "Indent from the left border of the form"},
            {"TMonitoringElementSettingsFormTopLabelText", "Top indent"},
            {"TMonitoringElementSettingsFormTopSpinBoxHint", "Indent from the top border of the form"},
            {"TMonitoringElementSettingsFormWidthLabelText", "Width"},
            {"TMonitoringElementSettingsFormHeightLabelText", "Height"},
            {"TMonitoringElementSettingsFormCancelButtonText", "Cancel"},
            {"TTextMonitoringElementFontSettingsFrameUseCustomColorCheckBoxText", "Custom color"},
            {"TTextMonitoringElementFontSettingsFrameSizeLabelText", "Font size"},
            {"TTextMonitoringElementFontSettingsFrameBoldCheckBoxText", "Bold"},
            {"TTextMonitoringElementFontSettingsFrameItalicCheckBoxText", "Italic"},
            {"TTextMonitoringElementFontSettingsFrameUnderlineCheckBoxText", "Underline"},
            {"TTextMonitoringElementFontSettingsFrameHorizontalAlignmentLabelText", "Horizontal alignment"},
            {"TTextMonitoringElementFontSettingsFrameVerticalAlignmentLabelText", "Vertical alignment"},
            {"TTextMonitoringElementCaptionSettingsFrameTextModeRadioButtonText", "Display constant text"},
            {"TTextMonitoringElementCaptionSettingsFrameParameterModeRadioButtonText", "Display parameter value"},
            {"TTextMonitoringElementCaptionSettingsFrameShowNameCheckBoxText", "Show parameter name"},
            {"TTextMonitoringElementCaptionSettingsFrameShowSymbolCheckBoxText", "Show parameter symbol"},
            {"TTextMonitoringElementCaptionSettingsFrameShowUnitsCheckBoxText", "Show parameter units"},
            {"TTextMonitoringElementCaptionSettingsFrameShowDescriptionCheckBoxText", "Show parameter description"},
            {"TBarMonitoringElementSettingsFrameParameterLabelText", "Parameter"},
            {"TBarMonitoringElementSettingsFrameOrientationLabelText", "Orientation"},
            {"TArrowMonitoringElementSettingsFrameParameterLabelText", "Parameter"},
            {"TMonitoringFrameBackgroundSettingsFormVisibleCheckBoxText",
             "Display an image in the background of the form"},
            {"TMonitoringFrameBackgroundSettingsFormPathButtonHint", "Path to the image file"},
            {"TMonitoringFrameBackgroundSettingsFormWrapModeLabelText", "Display mode"},
            {"TMonitoringFrameBackgroundSettingsFormCancelButtonText", "Cancel"},
        });
    });
}

namespace {

// The literals in this unit hold Cyrillic text, so they are decoded explicitly as UTF-8.
QString U(const char* text) { return QString::fromUtf8(text); }

// The object name is more than a debugging aid: it forms the middle of the translation key. The
// parent widget owns the label, so callers may ignore the returned pointer.
QLabel* AddLabel(QWidget* parent, QVBoxLayout* layout, const char* name, const char* text) {
    auto* label = Named(new QLabel(U(text), parent), name);
    layout->addWidget(label);
    return label;
}

QCheckBox* AddCheckBox(QWidget* parent, QVBoxLayout* layout, const char* name, const char* text) {
    auto* box = Named(new QCheckBox(U(text), parent), name);
    layout->addWidget(box);
    return box;
}

// Combo items carry their number.
void AddItems(QComboBox& combo, std::initializer_list<std::pair<const TResourceString*, int>> items) {
    // The number goes in as item data, and SetSettings() later casts it straight to the element's
    // enum. It must therefore equal the enum's value, while the order of the items on screen is
    // free to change.
    for (const auto& [text, value] : items) combo.addItem(QStr((*text)()), value);
    // With item 0 selected, currentData() has a valid number even if no value is ever loaded.
    combo.setCurrentIndex(0);
}

// Selects the item carrying Value; keeps the selection when none does.
void SelectByValue(QComboBox& combo, int value) {
    // findData() returns -1 for a value that no item carries. Passing that on to setCurrentIndex()
    // would clear the selection, and currentData().toInt() would then read as 0.
    const int index = combo.findData(value);
    if (index >= 0) combo.setCurrentIndex(index);
}

}  // namespace

// --- parameter button --------------------------------------------------------------------------

TParameterButton::TParameterButton(QWidget* parent) : QWidget(parent) {
    setObjectName("ParameterButton");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Button = new QPushButton(this);
    Button->setObjectName("ParameterButtonButton");
    layout->addWidget(Button);
    // The selection works on a local copy, so a refused choice leaves both FParameter and the
    // caption alone. OnChosen is called after SetParameter(), because its handlers read the new
    // value back through Parameter().
    connect(Button, &QPushButton::clicked, this, [this] {
        Guarded(this, [this] {
            TParameter* parameter = FParameter;
            if (!SelectParameter(parameter)) return;
            SetParameter(parameter);
            if (OnChosen) OnChosen();
        });
    });
}

// Also used when settings are loaded, so it deliberately stays silent: OnChosen belongs to a
// choice made by the user. Null is a valid argument, meaning no parameter, and empties the
// caption.
void TParameterButton::SetParameter(TParameter* parameter) {
    FParameter = parameter;
    Button->setText(parameter ? PlainButtonText(parameter->GetShortPath() + parameter->ShortName()) : QString());
}

// --- font tab ----------------------------------------------------------------------------------

TTextMonitoringElementFontSettingsFrame::TTextMonitoringElementFontSettingsFrame(QWidget* parent) : QWidget(parent) {
    // Controls are created first, then connected and translated; UpdateControls() comes last
    // because it reads the check box and sets the button created above.
    setObjectName("TextMonitoringElementFontSettingsFrame");
    auto* layout = new QVBoxLayout(this);
    UseCustomColorCheckBox = AddCheckBox(this, layout, "UseCustomColorCheckBox", "Произвольный цвет");
    ColorButton = Named(new QPushButton(this), "ColorButton");
    auto* inner = new QHBoxLayout(ColorButton);
    inner->setContentsMargins(4, 4, 4, 4);
    ColorRectangle = Named(new QFrame(ColorButton), "ColorRectangle");
    ColorRectangle->setAutoFillBackground(true);
    // The coloured rectangle lies over most of the button. Without this attribute it would take
    // the mouse events itself, and clicks on the colour would not open the picker.
    ColorRectangle->setAttribute(Qt::WA_TransparentForMouseEvents);
    inner->addWidget(ColorRectangle);
    ColorButton->setMinimumHeight(26);
    layout->addWidget(ColorButton);
    AddLabel(this, layout, "SizeLabel", "Размер");
    SizeSpinBox = Named(new QSpinBox(this), "SizeSpinBox");
    // The spin box also clamps values set from code, so a loaded size above 100 is shown, and on
    // OK stored, as 100.
    SizeSpinBox->setRange(0, 100);
    layout->addWidget(SizeSpinBox);
    BoldCheckBox = AddCheckBox(this, layout, "BoldCheckBox", "Полужирный");
    ItalicCheckBox = AddCheckBox(this, layout, "ItalicCheckBox", "Курсив");
    UnderlineCheckBox = AddCheckBox(this, layout, "UnderlineCheckBox", "Подчёркнутый");
    AddLabel(this, layout, "HorizontalAlignmentLabel", "Горизонтальное выравнивание");
    HorizontalAlignmentComboBox = Named(new QComboBox(this), "HorizontalAlignmentComboBox");
    // The numbers become TAlign values in SetSettings(). The vertical box uses the same enum, so 1
    // stands for Left here and for Top there, and 2 for Right here and Bottom there.
    AddItems(*HorizontalAlignmentComboBox,
             {{&_RSHorizontalAlignmentCenter, 0}, {&_RSHorizontalAlignmentLeft, 1}, {&_RSHorizontalAlignmentRight, 2}});
    layout->addWidget(HorizontalAlignmentComboBox);
    AddLabel(this, layout, "VerticalAlignmentLabel", "Вертикальное положение");
    VerticalAlignmentComboBox = Named(new QComboBox(this), "VerticalAlignmentComboBox");
    AddItems(*VerticalAlignmentComboBox,
             {{&_RSVerticalAlignmentCenter, 0}, {&_RSVerticalAlignmentTop, 1}, {&_RSVerticalAlignmentBottom, 2}});
    layout->addWidget(VerticalAlignmentComboBox);
    layout->addStretch();
    // Paints the rectangle with the field's initial colour, so that it matches FColor before an
    // element is loaded.
    SetColor(FColor);
    connect(UseCustomColorCheckBox, &QCheckBox::toggled, this, [this] { Changed(); });
    connect(ColorButton, &QPushButton::clicked, this, [this] { Guarded(this, [this] { ColorButtonClick(); }); });
    TranslateWidgets(*this, "TTextMonitoringElementFontSettingsFrame");
    UpdateControls();
}

// FColor is the value that gets saved; the rectangle only mirrors it, so colour changes must go
// through here. The number is read as alpha, red, green, blue: 0x80FF0000 becomes "#80ff0000", a
// half-transparent red. The style rule finds the rectangle by its object name and stops working if
// that name changes.
void TTextMonitoringElementFontSettingsFrame::SetColor(uint32_t color) {
    FColor = color;
    // A style sheet: the button's style would paint over a palette colour.
    ColorRectangle->setStyleSheet(
        QString("QFrame#ColorRectangle { background-color: %1; }").arg(QColor::fromRgba(color).name(QColor::HexArgb)));
}

// The picker gets a copy, so FColor changes only when a colour was really picked. The form is not
// notified, since no colour can make the settings invalid.
void TTextMonitoringElementFontSettingsFrame::ColorButtonClick() {
    uint32_t color = FColor;
    if (PickColor(_RSFontColor(), color)) SetColor(color);
}

// An element of another type is ignored, leaving the controls as they are. SetSettings() makes the
// same check, so a tab can be handed any element.
void TTextMonitoringElementFontSettingsFrame::GetSettings(TMonitoringElement& element) {
    auto* text = dynamic_cast<TTextMonitoringElement*>(&element);
    if (!text) return;
    UseCustomColorCheckBox->setChecked(text->UseCustomColor);
    SetColor(text->CustomColor);
    // The spin box holds whole numbers only, so a fractional size is rounded: 10.5 is shown as 11,
    // and OK then stores 11.
    SizeSpinBox->setValue(int(std::lround(text->FontSize)));
    BoldCheckBox->setChecked(text->Bold);
    ItalicCheckBox->setChecked(text->Italic);
    UnderlineCheckBox->setChecked(text->Underline);
    SelectByValue(*HorizontalAlignmentComboBox, static_cast<int>(text->HorizontalAlignment));
    SelectByValue(*VerticalAlignmentComboBox, static_cast<int>(text->VerticalAlignment));
    // Called explicitly because setChecked() emits toggled() only when the state really changes;
    // loading an unchecked box into an unchecked box would send nothing.
    UpdateControls();
}

void TTextMonitoringElementFontSettingsFrame::SetSettings(TMonitoringElement& element) {
    auto* text = dynamic_cast<TTextMonitoringElement*>(&element);
    if (!text) return;
    text->UseCustomColor = UseCustomColorCheckBox->isChecked();
    // Stored even when the custom colour is switched off, so the chosen colour is still there when
    // the box is ticked again later.
    text->CustomColor = FColor;
    text->FontSize = SizeSpinBox->value();
    text->Bold = BoldCheckBox->isChecked();
    text->Italic = ItalicCheckBox->isChecked();
    text->Underline = UnderlineCheckBox->isChecked();
    text->HorizontalAlignment =
        static_cast<TTextMonitoringElement::TAlign>(HorizontalAlignmentComboBox->currentData().toInt());
    text->VerticalAlignment = static_cast<TTextMonitoringElement::TAlign>(VerticalAlignmentComboBox->currentData().toInt());
}

void TTextMonitoringElementFontSettingsFrame::UpdateControls() {
    ColorButton->setEnabled(UseCustomColorCheckBox->isChecked());
}

// --- caption tab -------------------------------------------------------------------------------

TTextMonitoringElementCaptionSettingsFrame::TTextMonitoringElementCaptionSettingsFrame(QWidget* parent)
    : QWidget(parent) {
    // The two radio buttons share this widget as parent, and Qt makes such siblings exclusive by
    // default. Checking one therefore unchecks the other without further code.
    setObjectName("TextMonitoringElementCaptionSettingsFrame");
    auto* layout = new QVBoxLayout(this);
    TextModeRadioButton = Named(new QRadioButton(U("Отображать текст"), this), "TextModeRadioButton");
    // One mode is checked from the start, so the pair never stands with neither chosen and
    // validation always has a mode to judge.
    TextModeRadioButton->setChecked(true);
    layout->addWidget(TextModeRadioButton);
    TextEdit = Named(new QLineEdit(this), "TextEdit");
    layout->addWidget(TextEdit);
    ParameterModeRadioButton =
        Named(new QRadioButton(U("Отображать значение параметра"), this), "ParameterModeRadioButton");
    layout->addWidget(ParameterModeRadioButton);
    ParameterButton = new TParameterButton(this);
    layout->addWidget(ParameterButton);
    ShowNameCheckBox = AddCheckBox(this, layout, "ShowNameCheckBox", "Отображать имя параметра");
    ShowSymbolCheckBox = AddCheckBox(this, layout, "ShowSymbolCheckBox", "Отображать обозначение параметра");
    ShowUnitsCheckBox = AddCheckBox(this, layout, "ShowUnitsCheckBox", "Отображать единицы измерения параметра");
    ShowDescriptionCheckBox = AddCheckBox(this, layout, "ShowDescriptionCheckBox", "Отображать описание параметра");
    layout->addStretch();
    // One connection covers both directions: picking the parameter mode unchecks this button,
    // which emits toggled() as well.
    connect(TextModeRadioButton, &QRadioButton::toggled, this, [this] { Changed(); });
    // Choosing a parameter can turn an incomplete caption into a valid one, so the form has to
    // look at the OK button again.
    ParameterButton->OnChosen = [this] { Changed(); };
    TranslateWidgets(*this, "TTextMonitoringElementCaptionSettingsFrame");
    UpdateControls();
}

// The text and the parameter are both loaded whatever the mode, so the user can switch modes in
// the dialog without losing the other side's value.
void TTextMonitoringElementCaptionSettingsFrame::GetSettings(TMonitoringElement& element) {
    auto* text = dynamic_cast<TTextMonitoringElement*>(&element);
    if (!text) return;
    if (text->Mode == TTextMonitoringElement::TMode::Text) TextModeRadioButton->setChecked(true);
    if (text->Mode == TTextMonitoringElement::TMode::Parameter) ParameterModeRadioButton->setChecked(true);
    TextEdit->setText(QStr(text->Text));
    ParameterButton->SetParameter(text->Parameter());
    ShowNameCheckBox->setChecked(text->ShowName);
    ShowSymbolCheckBox->setChecked(text->ShowSymbol);
    ShowUnitsCheckBox->setChecked(text->ShowUnits);
    ShowDescriptionCheckBox->setChecked(text->ShowDescription);
    UpdateControls();
}

// Mirrors GetSettings(): every control is written, including those disabled by the current mode,
// since disabling only blocks editing and does not discard a value.
void TTextMonitoringElementCaptionSettingsFrame::SetSettings(TMonitoringElement& element) {
    auto* text = dynamic_cast<TTextMonitoringElement*>(&element);
    if (!text) return;
    if (TextModeRadioButton->isChecked()) text->Mode = TTextMonitoringElement::TMode::Text;
    if (ParameterModeRadioButton->isChecked()) text->Mode = TTextMonitoringElement::TMode::Parameter;
    text->Text = StdStr(TextEdit->text());
    // Bound in either mode: switching to the parameter later needs no new choice.
    text->SetParameter(ParameterButton->Parameter());
    text->ShowName = ShowNameCheckBox->isChecked();
    text->ShowSymbol = ShowSymbolCheckBox->isChecked();
    text->ShowUnits = ShowUnitsCheckBox->isChecked();
    text->ShowDescription = ShowDescriptionCheckBox->isChecked();
}

// Only the active mode's controls can be edited. This sets enabled states and no values, so it may
// run as often as needed.
void TTextMonitoringElementCaptionSettingsFrame::UpdateControls() {
    const bool parameter = ParameterModeRadioButton->isChecked();
    TextEdit->setEnabled(TextModeRadioButton->isChecked());
    for (QWidget* w : std::initializer_list<QWidget*>{ParameterButton, ShowNameCheckBox, ShowSymbolCheckBox,
                                                      ShowUnitsCheckBox, ShowDescriptionCheckBox})
        w->setEnabled(parameter);
}

// A constant text is accepted even when empty. The parameter mode needs a chosen parameter; until
// there is one the form keeps OK disabled.
bool TTextMonitoringElementCaptionSettingsFrame::ValidateSettings() const {
    return TextModeRadioButton->isChecked() ||
           (ParameterModeRadioButton->isChecked() && ParameterButton->Parameter() != nullptr);
}

// --- bar and arrow tabs ------------------------------------------------------------------------

TScaleMonitoringElementSettingsFrame::TScaleMonitoringElementSettingsFrame(bool bar, QWidget* parent)
    : QWidget(parent), FBar(bar) {
    // One class serves both tabs. The flag decides the object name, the translation prefix, the
    // element type accepted by OfKind() and whether there is an orientation box.
    setObjectName(bar ? "BarMonitoringElementSettingsFrame" : "ArrowMonitoringElementSettingsFrame");
    auto* layout = new QVBoxLayout(this);
    ParameterLabel = AddLabel(this, layout, "ParameterLabel", "Параметр");
    ParameterButton = new TParameterButton(this);
    layout->addWidget(ParameterButton);
    // Label and box are references to the member pointers, so each call fills in two fields of
    // this frame. The range is that of a signed 32-bit integer; zero decimals and a step of 1 are
    // only starting values, which AdjustToParameter() replaces.
    const auto spin = [&](QLabel*& label, QDoubleSpinBox*& box, const char* labelName, const char* boxName,
                          const TResourceString& text) {
        label = Named(new QLabel(QStr(text()), this), labelName);
        layout->addWidget(label);
        box = Named(new QDoubleSpinBox(this), boxName);
        box->setRange(-2147483648.0, 2147483647.0);
        box->setDecimals(0);
        box->setSingleStep(1);
        layout->addWidget(box);
    };
    spin(MinimumLabel, MinimumSpinBox, "MinimumLabel", "MinimumSpinBox", _RSMinimum);
    spin(MaximumLabel, MaximumSpinBox, "MaximumLabel", "MaximumSpinBox", _RSMaximum);
    // For an arrow the orientation box is not created here, so each later use of it has to be
    // guarded by FBar.
    if (bar) {
        OrientationLabel = AddLabel(this, layout, "OrientationLabel", "Ориентация");
        OrientationComboBox = Named(new QComboBox(this), "OrientationComboBox");
        AddItems(*OrientationComboBox, {{&_RSHorizontal, 0}, {&_RSVertical, 1}});
        layout->addWidget(OrientationComboBox);
    }
    layout->addStretch();
    // The fields are fitted to the new parameter before the form is told, so the form's update
    // sees labels, decimals and steps that already belong to it.
    ParameterButton->OnChosen = [this] {
        AdjustToParameter(ParameterButton->Parameter());
        Changed();
    };
    TranslateWidgets(*this, bar ? "TBarMonitoringElementSettingsFrame" : "TArrowMonitoringElementSettingsFrame");
}

// Guards the static_casts in GetSettings() and SetSettings(): they are valid only for the element
// type this tab was built for. A bar tab given an arrow element answers false and the caller does
// nothing.
bool TScaleMonitoringElementSettingsFrame::OfKind(const TMonitoringElement& element) const {
    return FBar ? dynamic_cast<const TBarMonitoringElement*>(&element) != nullptr
                : dynamic_cast<const TArrowMonitoringElement*>(&element) != nullptr;
}

void TScaleMonitoringElementSettingsFrame::GetSettings(TMonitoringElement& element) {
    if (!OfKind(element)) return;
    auto& scale = static_cast<TScaleMonitoringElement&>(element);
    ParameterButton->SetParameter(scale.Parameter());
    // A QDoubleSpinBox rounds to its current decimals on setValue(). The decimals must therefore
    // suit the parameter already, which the form ensures by applying restrictions before it loads
    // settings.
    MinimumSpinBox->setValue(scale.Minimum);
    MaximumSpinBox->setValue(scale.Maximum);
    if (FBar) SelectByValue(*OrientationComboBox, static_cast<int>(static_cast<TBarMonitoringElement&>(element).Orientation));
    ApplyRestrictions(element);
}

// The limits are written as the boxes hold them, that is, already rounded to the decimals in
// force.
void TScaleMonitoringElementSettingsFrame::SetSettings(TMonitoringElement& element) {
    if (!OfKind(element)) return;
    auto& scale = static_cast<TScaleMonitoringElement&>(element);
    scale.SetParameter(ParameterButton->Parameter());
    scale.Minimum = MinimumSpinBox->value();
    scale.Maximum = MaximumSpinBox->value();
    if (FBar)
        static_cast<TBarMonitoringElement&>(element).Orientation =
            static_cast<TBarMonitoringElement::TOrientation>(OrientationComboBox->currentData().toInt());
}

// Takes the parameter from the element, as at loading time. After a choice in the dialog the
// button's parameter is used instead, because the element does not know of it until OK.
void TScaleMonitoringElementSettingsFrame::ApplyRestrictions(TMonitoringElement& element) {
    if (OfKind(element)) AdjustToParameter(element.Parameter());
}

// The first box can speak for both when the current look is read, because decimals and step are
// always set on the two together. The values themselves are not recalculated for the new
// parameter.
void TScaleMonitoringElementSettingsFrame::AdjustToParameter(TParameter* parameter) {
    TScaleFieldsLook current;
    current.Decimals = MinimumSpinBox->decimals();
    current.Step = MinimumSpinBox->singleStep();
    const TScaleFieldsLook look = AdjustScaleFields(parameter, current);
    MinimumLabel->setText(QStr(look.MinimumLabel));
    MaximumLabel->setText(QStr(look.MaximumLabel));
    for (QDoubleSpinBox* box : {MinimumSpinBox, MaximumSpinBox}) {
        // Lowering the decimals rounds the value already in the box: 12.34 becomes 12.3 at one
        // decimal, and raising them again does not bring the lost digit back.
        box->setDecimals(look.Decimals);
        box->setSingleStep(look.Step);
    }
}

// Minimum and maximum are not compared here; the only condition for OK is a chosen parameter.
bool TScaleMonitoringElementSettingsFrame::ValidateSettings() const { return ParameterButton->Parameter() != nullptr; }

// --- element dialog ----------------------------------------------------------------------------

TMonitoringElementSettingsForm::TMonitoringElementSettingsForm(TMonitoringElement& element, TMonitoringFrame* panel,
                                                               QWidget* parent)
    : TOKCancelDialog(parent) {
    // Has to precede the first use of a resource string or translation, including those in the
    // tabs created further down.
    RegisterMonitoringElementSettingsStrings();
    setObjectName("MonitoringElementSettingsForm");
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
    auto* layout = new QVBoxLayout(this);
    TabControl = Named(new QTabWidget(this), "TabControl");
    layout->addWidget(TabControl, 1);
    auto* common = Named(new QWidget(TabControl), "CommonTabItem");
    auto* commonLayout = new QVBoxLayout(common);
    // Creates one labelled field on the common tab and stores it through the reference to the
    // member pointer. Position and size are whole and never negative here; a null hint means no
    // tooltip.
    const auto field = [&](QSpinBox*& box, const char* labelName, const char* name, const char* text,
                           const char* hint) {
        AddLabel(common, commonLayout, labelName, text);
        box = Named(new QSpinBox(common), name);
        box->setRange(0, INT_MAX);
        if (hint) box->setToolTip(U(hint));
        commonLayout->addWidget(box);
    };
    field(LeftSpinBox, "LeftLabel", "LeftSpinBox", "Левый отступ", "Отступ от левой границы окна");
    field(TopSpinBox, "TopLabel", "TopSpinBox", "Верхний отступ", "Отступ от верхней границы окна");
    field(WidthSpinBox, "WidthLabel", "WidthSpinBox", "Ширина", nullptr);
    field(HeightSpinBox, "HeightLabel", "HeightSpinBox", "Высота", nullptr);
    commonLayout->addStretch();
    TabControl->addTab(common, QStr(_RSMonitoringCommonSettings()));
    // Creates OKButton and CancelButton, so it must come before they are resized and before
    // UpdateControls() uses OKButton.
    AddOKCancelButtons(*layout);
    OKButton->setFixedHeight(22);
    CancelButton->setFixedHeight(22);
    resize(420, 500);
    setMinimumSize(420, 480);
    // Runs before the special tabs exist. Each of those translates itself in its own constructor
    // with its own prefix.
    TranslateWidgets(*this, "TMonitoringElementSettingsForm");

    // The general caption remains for an element that is none of the three known types; such an
    // element gets just the common tab.
    std::string caption = _RSMonitoringElementSettings();
    if (dynamic_cast<TTextMonitoringElement*>(&element)) caption = _RSTextMonitoringElementSettings();
    else if (dynamic_cast<TBarMonitoringElement*>(&element)) caption = _RSBarMonitoringElementSettings();
    else if (dynamic_cast<TArrowMonitoringElement*>(&element)) caption = _RSArrowMonitoringElementSettings();
    setWindowTitle(QStr(caption));
    CreateSpecialSettingsFrames(element);
    TabControl->setCurrentIndex(0);
    // Restrictions come before values on purpose: the scale tabs need the parameter's decimals set
    // first. With zero decimals still in force, a minimum of 0.25 would be rounded to 0 while
    // loading.
    ApplyRestrictions(element, panel);
    GetSettings(element);
}

// Tabs are created for the element's type and appear in the order they are added. The tab control
// owns the widgets; Frames keeps plain pointers to the same objects through their settings
// interface and must not delete them.
void TMonitoringElementSettingsForm::CreateSpecialSettingsFrames(TMonitoringElement& element) {
    const auto add = [this](QWidget* frame, const TResourceString& title) {
        TabControl->addTab(frame, QStr(title()));
        // A cast across to the frame's second base class. Its result is used unchecked, so each
        // widget passed to this helper must implement IMonitoringElementSettingsFrame.
        auto* settings = dynamic_cast<IMonitoringElementSettingsFrame*>(frame);
        // Ties the tab's change notice to the whole form, because the OK button depends on all
        // tabs together and no single tab can decide it.
        settings->OnChange = [this] { UpdateControls(); };
        Frames.push_back(settings);
    };
    if (dynamic_cast<TTextMonitoringElement*>(&element)) {
        add(new TTextMonitoringElementFontSettingsFrame(TabControl), _RSFontSettings);
        add(new TTextMonitoringElementCaptionSettingsFrame(TabControl), _RSCaptionSettings);
    } else if (dynamic_cast<TBarMonitoringElement*>(&element)) {
        add(new TScaleMonitoringElementSettingsFrame(true, TabControl), _RSBarSettings);
    } else if (dynamic_cast<TArrowMonitoringElement*>(&element)) {
        add(new TScaleMonitoringElementSettingsFrame(false, TabControl), _RSArrowSettings);
    }
}

// Without a panel the fields keep the spin boxes' default step of 1. The grid step affects the
// arrows only; a typed value need not be a multiple of it.
void TMonitoringElementSettingsForm::ApplyRestrictions(TMonitoringElement& element, TMonitoringFrame* panel) {
    if (panel)
        for (QSpinBox* box : {LeftSpinBox, TopSpinBox, WidthSpinBox, HeightSpinBox}) box->setSingleStep(panel->GridStep());
    for (IMonitoringElementSettingsFrame* frame : Frames) frame->ApplyRestrictions(element);
}

void TMonitoringElementSettingsForm::GetSettings(TMonitoringElement& element) {
    // Drops the fraction and limits the result while it is still a double, since converting an
    // out-of-range double to int is undefined. So 12.7 gives 12, and -3.5 gives 0.
    const auto whole = [](double v) { return int(std::clamp(std::trunc(v), 0.0, double(INT_MAX))); };
    LeftSpinBox->setValue(whole(element.X));
    TopSpinBox->setValue(whole(element.Y));
    WidthSpinBox->setValue(whole(element.Width));
    HeightSpinBox->setValue(whole(element.Height));
    for (IMonitoringElementSettingsFrame* frame : Frames) frame->GetSettings(element);
    UpdateControls();
}

// Meant to be called after the dialog was accepted, as it overwrites the element directly.
// Adjust() comes last, when the geometry and the values from every tab are in place.
void TMonitoringElementSettingsForm::SetSettings(TMonitoringElement& element) {
    element.X = LeftSpinBox->value();
    element.Y = TopSpinBox->value();
    element.Width = WidthSpinBox->value();
    element.Height = HeightSpinBox->value();
    for (IMonitoringElementSettingsFrame* frame : Frames) frame->SetSettings(element);
    element.Adjust();
}

// Every tab is updated, even after one has proved invalid; only the remaining validity checks are
// skipped. With no special tabs the result stays true and OK is enabled.
void TMonitoringElementSettingsForm::UpdateControls() {
    bool valid = true;
    for (IMonitoringElementSettingsFrame* frame : Frames) {
        frame->UpdateControls();
        valid = valid && frame->ValidateSettings();
    }
    OKButton->setEnabled(valid);
}

// Returns true when the dialog was accepted, whether or not a value differs from before. On false
// the element has not been written to.
bool ShowMonitoringElementSettings(TMonitoringElement& element, TMonitoringFrame* panel) {
    TMonitoringElementSettingsForm form(element, panel, DialogOwner());
    if (!ExecuteCentred(form)) return false;
    form.SetSettings(element);
    return true;
}

// --- background dialog -------------------------------------------------------------------------

namespace {

// The starting folder is worked out on first use and then kept for the rest of the program's run.
// Returning a reference lets PathButtonClick() replace it, so the next dialog opens where the last
// file was found.
std::string& BackgroundFolder() {
    static std::string folder = InitialBackgroundImageFolder();
    return folder;
}

}  // namespace

// Gives other code the same folder for reading only.
const std::string& BackgroundImageFolder() { return BackgroundFolder(); }

TMonitoringFrameBackgroundSettingsForm::TMonitoringFrameBackgroundSettingsForm(QWidget* parent) : TOKCancelDialog(parent) {
    RegisterMonitoringElementSettingsStrings();
    setObjectName("MonitoringFrameBackgroundSettingsForm");
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
    setWindowTitle(QStr(_RSBackgroundImageSettings()));
    auto* layout = new QVBoxLayout(this);
    VisibleCheckBox =
        AddCheckBox(this, layout, "VisibleCheckBox", "Отображать на заднем плане окна изображение");
    PathButton = Named(new QPushButton(this), "PathButton");
    PathButton->setToolTip(U("Путь к файлу изображения"));
    layout->addWidget(PathButton);
    WrapModeLabel = AddLabel(this, layout, "WrapModeLabel", "Режим отображения");
    WrapModeComboBox = Named(new QComboBox(this), "WrapModeComboBox");
    // These numbers are cast to TImageWrapMode in SetSettings() and must keep matching its values.
    AddItems(*WrapModeComboBox, {{&_RSWrapModeOriginal, 0},
                                 {&_RSWrapModeFit, 1},
                                 {&_RSWrapModeStretch, 2},
                                 {&_RSWrapModeTile, 3},
                                 {&_RSWrapModeCenter, 4},
                                 {&_RSWrapModePlace, 5}});
    layout->addWidget(WrapModeComboBox);
    layout->addStretch();
    AddOKCancelButtons(*layout);
    OKButton->setFixedHeight(22);
    CancelButton->setFixedHeight(22);
    setMinimumSize(320, 180);
    connect(VisibleCheckBox, &QCheckBox::toggled, this, [this] { UpdateControls(); });
    connect(PathButton, &QPushButton::clicked, this, [this] { Guarded(this, [this] { PathButtonClick(); }); });
    // Translation must be done before the sizing below, because sizeHint() depends on the text the
    // widgets show at that moment.
    TranslateWidgets(*this, "TMonitoringFrameBackgroundSettingsForm");
    // Wide enough to read the check box's whole text in either language.
    resize(std::max(320, sizeHint().width()), 180);
    UpdateControls();
}

// FPath holds the real path and the button shows a form of it fit for a caption, so the path must
// never be read back from the button. The update is needed because the caption's colour and OK
// both depend on the file.
void TMonitoringFrameBackgroundSettingsForm::SetPath(const std::string& path) {
    FPath = path;
    PathButton->setText(PlainButtonText(path));
    UpdateControls();
}

// SetPath() refreshes the controls after the check box is set, so their state is right even when
// setChecked() changed nothing and sent no signal.
void TMonitoringFrameBackgroundSettingsForm::GetSettings(const TMonitoringFrame& panel) {
    VisibleCheckBox->setChecked(panel.BackgroundImageVisible);
    SetPath(panel.BackgroundImagePath());
    SelectByValue(*WrapModeComboBox, static_cast<int>(panel.BackgroundImageWrapMode));
}

// The path and mode are passed on even when the image is hidden, so hiding it does not by itself
// drop the choice.
void TMonitoringFrameBackgroundSettingsForm::SetSettings(TMonitoringFrame& panel) const {
    panel.SetBackground(VisibleCheckBox->isChecked(), FPath,
                        static_cast<TImageWrapMode>(WrapModeComboBox->currentData().toInt()));
}

// An empty name means nothing was chosen. The folder is remembered before the image is checked:
// should the check throw, the old path stays in place, but the next attempt still opens in the
// folder just visited.
void TMonitoringFrameBackgroundSettingsForm::PathButtonClick() {
    const std::string file = ExecuteOpenDialog(_RSBackgroundImage(), _RSImageFilesFilter(), BackgroundFolder());
    if (file.empty()) return;
    BackgroundFolder() = ExtractFilePath(file);
    TMonitoringFrame::CheckBackgroundImage(file);
    SetPath(file);
}

// A hidden image is not checked, so its file may be missing. If the check throws, the base
// accept() is not reached and the dialog is not closed as accepted.
void TMonitoringFrameBackgroundSettingsForm::accept() {
    Guarded(this, [this] {
        // The file may have changed since it was chosen.
        if (VisibleCheckBox->isChecked()) TMonitoringFrame::CheckBackgroundImage(FPath);
        TOKCancelDialog::accept();
    });
}

// OK is blocked in one case only: the image is to be shown but the path is empty or its file is
// missing. The file is looked up anew on each call, so the answer is as fresh as the last change
// in the dialog.
void TMonitoringFrameBackgroundSettingsForm::UpdateControls() {
    const bool visible = VisibleCheckBox->isChecked();
    const bool exists = !FPath.empty() && FileExists(FPath);
    PathButton->setEnabled(visible);
    WrapModeLabel->setEnabled(visible);
    WrapModeComboBox->setEnabled(visible);
    // The caption's colour depends on the file alone, so a missing file is marked even while the
    // image is switched off and OK is allowed.
    SetButtonTextColor(*PathButton, exists ? 0xFF000000 : 0xFFFF0000);
    OKButton->setEnabled(!visible || exists);
}

bool ShowBackgroundSettings(TMonitoringFrame& panel) {
    return RunSettingsForm<TMonitoringFrameBackgroundSettingsForm>(panel);
}

}  // namespace varno
