/*
 * Edits the settings that are not tied to one kind of parameter, either for a single parameter or,
 * reduced to the decimals, for a list. For one parameter the dialog applies the restrictions,
 * fills the controls with GetSettings and on OK copies them back with SetSettings. Interface casts
 * decide whether units and decimals are read or written, so a parameter that lacks them is skipped
 * at that step. Edits reach the dialog through SettingsChanged, and a change of decimals is
 * announced through DecimalChangedEvent first.
 */
#include "desktop/settings/ParameterCommonSettingsFrameUnit.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include <mutex>

#include "model/ModelInterfacesUnit.h"
#include "settings/ParameterSettingsUnit.h"

namespace varno {

namespace {
constexpr const char* CClassName = "TParameterCommonSettingsFrame";

// NoInsert keeps typed text out of the suggestion list. The text itself stays in the edit line,
// which is where currentText takes it from when SetSettings runs.
QComboBox* AddComboEdit(QWidget* owner, QBoxLayout* layout, const char* name) {
    auto* combo = new QComboBox(owner);
    combo->setObjectName(name);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    layout->addWidget(combo);
    return combo;
}
}  // namespace

// Keys are the class name, the object name and the property, as in NameLabel plus Text. Renaming a
// widget therefore needs the same change here, or its English text is no longer found.
void RegisterParameterCommonSettingsFrameStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterEnglishUIStrings({
            {"TParameterCommonSettingsFrameNameLabelText", "Name"},
            {"TParameterCommonSettingsFrameSymbolLabelText", "Symbol"},
            {"TParameterCommonSettingsFrameUnitsLabelText", "Units"},
            {"TParameterCommonSettingsFrameDescriptionLabelText", "Description"},
            {"TParameterCommonSettingsFrameDecimalLabelText", "Precision"},
            {"TParameterCommonSettingsFrameDecimalSpinBoxHint", "Number of decimal places"},
        });
    });
}

TParameterCommonSettingsFrame::TParameterCommonSettingsFrame(QWidget* owner) : QFrame(owner) {
    setObjectName("ParameterCommonSettingsFrame");
    auto* layout = new QVBoxLayout(this);
    NameLabel = AddFrameLabel(this, layout, "NameLabel", "Название");
    NameComboEdit = AddComboEdit(this, layout, "NameComboEdit");
    SymbolLabel = AddFrameLabel(this, layout, "SymbolLabel", "Символ");
    SymbolComboEdit = AddComboEdit(this, layout, "SymbolComboEdit");
    UnitsLabel = AddFrameLabel(this, layout, "UnitsLabel", "Единицы измерения");
    UnitsComboEdit = AddComboEdit(this, layout, "UnitsComboEdit");
    DescriptionLabel = AddFrameLabel(this, layout, "DescriptionLabel", "Описание");
    DescriptionEdit = new QLineEdit(this);
    DescriptionEdit->setObjectName("DescriptionEdit");
    layout->addWidget(DescriptionEdit);
    DecimalLabel = AddFrameLabel(this, layout, "DecimalLabel", "Разрядность");
    DecimalSpinBox = new QSpinBox(this);
    DecimalSpinBox->setObjectName("DecimalSpinBox");
    DecimalSpinBox->setRange(0, CMaxDecimal);
    DecimalSpinBox->setToolTip(QString::fromUtf8("Количество знаков после запятой"));
    layout->addWidget(DecimalSpinBox);
    layout->addStretch();

    for (const TResourceString* name : CParameterNames) NameComboEdit->addItem(QStr((*name)()));
    for (const char* symbol : CParameterSymbols) SymbolComboEdit->addItem(QString::fromUtf8(symbol));
    for (const TResourceString* units : CNumericParameterUnits) UnitsComboEdit->addItem(QStr((*units)()));
    // Adding the first item to an empty combo box selects it, so the selection and text are
    // cleared to open the frame blank. The signal is connected after that, so filling the lists
    // reports no edit.
    for (QComboBox* combo : {NameComboEdit, SymbolComboEdit, UnitsComboEdit}) {
        combo->setCurrentIndex(-1);
        combo->setEditText({});
        connect(combo, &QComboBox::editTextChanged, this, [this] { SettingsChanged(); });
    }
    connect(DescriptionEdit, &QLineEdit::textChanged, this, [this] { SettingsChanged(); });
    connect(DecimalSpinBox, &QSpinBox::valueChanged, this, [this] { DecimalSpinBoxChangeTracking(); });
    // Runs last because the widgets must exist and have their object names before their texts can
    // be looked up.
    TranslateWidgets(*this, CClassName);
}

int TParameterCommonSettingsFrame::Decimal() const { return DecimalSpinBox->value(); }

// The listener gets the new decimals before SettingsChanged makes the dialog validate, so whatever
// it updates is already current by then.
void TParameterCommonSettingsFrame::DecimalSpinBoxChangeTracking() {
    if (DecimalChangedEvent) DecimalChangedEvent(Decimal());
    SettingsChanged();
}

// Setting the controls raises their change signals. The dialog assigns OnSettingsChanged only
// after this has run, so the first fill does not reach it.
void TParameterCommonSettingsFrame::GetSettings(TParameter& parameter) {
    NameComboEdit->setEditText(QStr(parameter.Name));
    SymbolComboEdit->setEditText(QStr(parameter.Symbol));
    DescriptionEdit->setText(QStr(parameter.Description));
    if (auto* numeric = dynamic_cast<INumericParameter*>(&parameter)) UnitsComboEdit->setEditText(QStr(numeric->GetUnits()));
    if (auto* d = dynamic_cast<IDoubleParameter*>(&parameter)) DecimalSpinBox->setValue(d->GetDecimal());
}

// Shared by the single and the list form of SetSettings. A parameter that is not an
// IDoubleParameter is left as it is.
void TParameterCommonSettingsFrame::WriteDecimal(TParameter& parameter) const {
    if (auto* d = dynamic_cast<IDoubleParameter*>(&parameter)) d->SetDecimal(Decimal());
}

// Takes no lock itself: the caller must hold the device lock, as ShowOne does through
// WriteParameterLocked. The list overload below differs and locks for itself.
void TParameterCommonSettingsFrame::SetSettings(TParameter& parameter) {
    parameter.Name = StdStr(NameComboEdit->currentText());
    parameter.Symbol = StdStr(SymbolComboEdit->currentText());
    parameter.Description = StdStr(DescriptionEdit->text());
    if (auto* numeric = dynamic_cast<INumericParameter*>(&parameter))
        numeric->SetUnits(StdStr(UnitsComboEdit->currentText()));
    WriteDecimal(parameter);
}

void TParameterCommonSettingsFrame::ApplyRestrictions(TDevice*) {}

// A parameter that is not fluid keeps its name, symbol, units and description greyed out, while
// the decimals stay editable.
void TParameterCommonSettingsFrame::ApplyRestrictions(TParameter& parameter) {
    const bool fluid = parameter.Fluid();
    for (QWidget* w : std::initializer_list<QWidget*>{NameComboEdit, SymbolComboEdit, UnitsComboEdit, DescriptionEdit})
        w->setEnabled(fluid);
    ApplyRestrictions(ParameterClassOf(parameter));
}

// Only visibility changes here. A numeric class that is not double shows the units but no
// decimals, and a class that is neither shows no units and no decimals.
void TParameterCommonSettingsFrame::ApplyRestrictions(TParameterClass parameterClass) {
    const TParameterClassKind kind = ParameterClassKind(parameterClass);
    UnitsLabel->setVisible(kind.Numeric);
    UnitsComboEdit->setVisible(kind.Numeric);
    DecimalLabel->setVisible(kind.Double);
    DecimalSpinBox->setVisible(kind.Double);
}

void TParameterCommonSettingsFrame::OnIdle(QObject*, bool& done) { done = true; }

// The form for several parameters. No class is applied in this case, so the decimals row is the
// one that remains visible.
void TParameterCommonSettingsFrame::ApplyRestrictions() {
    for (QWidget* w : std::initializer_list<QWidget*>{NameLabel, NameComboEdit, SymbolLabel, SymbolComboEdit,
                                                      UnitsLabel, UnitsComboEdit, DescriptionLabel, DescriptionEdit})
        w->setVisible(false);
}

// Nothing is read from the list, so the spin box keeps its initial 0 and OK without an edit writes
// 0.
void TParameterCommonSettingsFrame::GetSettings(const std::vector<TParameter*>&) {}

// The lock is taken anew for each parameter, since the list may span several devices. Null entries
// are skipped.
void TParameterCommonSettingsFrame::SetSettings(const std::vector<TParameter*>& parameters) {
    for (TParameter* p : parameters)
        if (p) WriteParameterLocked(*p, [&] { WriteDecimal(*p); });
}

}  // namespace varno
