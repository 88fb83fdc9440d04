/*
 * Common base for frames that edit how a measured value is read: its size, sign, bit shift, mask
 * and polynomial. A frame builds its form from the Add functions, then ApplyRestrictions stores
 * the class kind that decides which rows show and what counts as valid. Control changes refresh
 * the dependent states and colours and report through SettingsChanged. The polynomial coefficients
 * live in two member lists, one for floating-point and one for integer parameters, and reach the
 * parameter only through SetNumericSettings.
 */
#include "desktop/settings/ReadSettingsFrameUnit.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>

#include "desktop/settings/PolynomialCoefficientsFormUnit.h"
#include "model/ModbusDoubleParameterUnit.h"
#include "model/ModbusIntegerParameterUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"

namespace varno {

TReadSettingsFrame::TReadSettingsFrame(QWidget* owner) : QFrame(owner) {
    FLayout = new QFormLayout(this);
    FLayout->setRowWrapPolicy(QFormLayout::WrapAllRows);
}

// The initial size of 4 is set before the signal is connected, so Refresh does not run yet.
// Refresh uses UnsignedCheckBox, so AddIntegerRows must also have been called before the size can
// change.
void TReadSettingsFrame::AddSizeRow() {
    SizeLabel = AddFrameLabel(this, nullptr, "SizeLabel", "Размер");
    SizeSpinBox = new QSpinBox(this);
    SizeSpinBox->setObjectName("SizeSpinBox");
    SizeSpinBox->setRange(CMinParameterSize, CMaxParameterSize);
    SizeSpinBox->setValue(4);
    SizeSpinBox->setToolTip(QString::fromUtf8("Количество байт в значении"));
    FLayout->addRow(SizeLabel, SizeSpinBox);
    connect(SizeSpinBox, &QSpinBox::valueChanged, this, [this] {
        Refresh();
        UpdateRequestExample();
        SettingsChanged();
    });
}

// The mask starts with all 64 bits set, which lets every bit through. Sixteen hexadecimal digits
// are exactly 64 bits, hence the length limit.
void TReadSettingsFrame::AddIntegerRows() {
    UnsignedCheckBox = new QCheckBox(QString::fromUtf8("Беззнаковое значение"), this);
    UnsignedCheckBox->setObjectName("UnsignedCheckBox");
    FLayout->addRow(UnsignedCheckBox);
    RightShiftLabel = AddFrameLabel(this, nullptr, "RightShiftLabel", "Битовый сдвиг");
    RightShiftSpinBox = new QSpinBox(this);
    RightShiftSpinBox->setObjectName("RightShiftSpinBox");
    RightShiftSpinBox->setRange(0, CMaxRightShift);
    FLayout->addRow(RightShiftLabel, RightShiftSpinBox);
    MaskLabel = AddFrameLabel(this, nullptr, "MaskLabel", "Маска");
    MaskEdit = new QLineEdit(QStringLiteral("FFFFFFFFFFFFFFFF"), this);
    MaskEdit->setObjectName("MaskEdit");
    MaskEdit->setMaxLength(16);
    // The pattern also accepts an empty or short text so that the user can type freely. Whether
    // the text is a valid mask is decided by ParseMaskText.
    MaskEdit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9A-Fa-f]{0,16}"), MaskEdit));
    MaskEdit->setToolTip(QString::fromUtf8("Применяется после битового сдвига"));
    FLayout->addRow(MaskLabel, MaskEdit);
    // The callback runs once the text is in capitals, so the colour and the dialog's check see the
    // final text.
    KeepCapitals(MaskEdit, this, [this] {
        UpdateMaskColor();
        SettingsChanged();
    });
    connect(UnsignedCheckBox, &QCheckBox::toggled, this, [this] { SettingsChanged(); });
    connect(RightShiftSpinBox, &QSpinBox::valueChanged, this, [this] { SettingsChanged(); });
}

void TReadSettingsFrame::AddPolynomialRow() {
    PolynomialCoefficientsLabel =
        AddFrameLabel(this, nullptr, "PolynomialCoefficientsLabel", "Полиномиальное преобразование");
    PolynomialCoefficientsButton = new QPushButton(this);
    PolynomialCoefficientsButton->setObjectName("PolynomialCoefficientsButton");
    FLayout->addRow(PolynomialCoefficientsLabel, PolynomialCoefficientsButton);
    OnClickGuarded(PolynomialCoefficientsButton, this, [this] { PolynomialCoefficientsButtonClick(); });
}

void TReadSettingsFrame::ApplyRestrictions(TDevice* device) {
    FDevice = device;
    UpdateRequestExample();
}

void TReadSettingsFrame::ApplyRestrictions(TParameter& parameter) { ApplyRestrictions(ParameterClassOf(parameter)); }

// The kind is stored first because the calls after it depend on it. The rows must exist by now,
// since their widgets are used without a check.
void TReadSettingsFrame::ApplyRestrictions(TParameterClass parameterClass) {
    FParameterClass = parameterClass;
    FKind = ParameterClassKind(parameterClass);
    ShowClassRows(true);
    UpdateSizeColor();
    UpdateMaskColor();
    UpdatePolynomialCoefficientsButton();
    Refresh();
    UpdateRequestExample();
}

// The integer rows follow the class kind, while the caller decides about the polynomial row.
void TReadSettingsFrame::ShowClassRows(bool polynomial) {
    for (QWidget* w : std::initializer_list<QWidget*>{UnsignedCheckBox, RightShiftLabel, RightShiftSpinBox, MaskLabel,
                                                      MaskEdit})
        w->setVisible(FKind.Integer);
    PolynomialCoefficientsLabel->setVisible(polynomial);
    PolynomialCoefficientsButton->setVisible(polynomial);
}

// An 8-byte value cannot be marked unsigned: at size 4 the box can be used, at size 8 it is
// cleared and disabled. Clearing emits toggled only if the box was checked, so a Refresh caused by
// that signal finds nothing left to change and the chain ends.
void TReadSettingsFrame::Refresh() {
    const int size = SizeSpinBox->value();
    UnsignedCheckBox->setEnabled(size < 8);
    if (size >= 8) UnsignedCheckBox->setChecked(false);
    UpdateSizeColor();
}

void TReadSettingsFrame::OnIdle(QObject*, bool& done) {
    Refresh();
    done = true;
}

// Affects only how floating-point coefficients are written on the button; the stored values keep
// their precision.
void TReadSettingsFrame::SetDecimal(int decimal) {
    FDecimal = decimal;
    UpdatePolynomialCoefficientsButton();
}

// Without a class nothing is valid, so OK stays disabled. Size is checked for double and integer
// kinds and the mask for integer ones; the parsed mask is discarded.
bool TReadSettingsFrame::ValidateSizeAndMask() const {
    if (!FParameterClass) return false;
    if ((FKind.Double || FKind.Integer) && !ParameterSizeAllowed(FKind, SizeSpinBox->value())) return false;
    uint64_t mask = 0;
    return !FKind.Integer || ParseMaskText(StdStr(MaskEdit->text()), mask);
}

void TReadSettingsFrame::UpdateSizeColor() { SetValueColor(*SizeSpinBox, ParameterSizeAllowed(FKind, SizeSpinBox->value())); }

void TReadSettingsFrame::UpdateMaskColor() {
    uint64_t mask = 0;
    SetValueColor(*MaskEdit, ParseMaskText(StdStr(MaskEdit->text()), mask));
}

// A kind that is neither double nor integer leaves the button without text.
void TReadSettingsFrame::UpdatePolynomialCoefficientsButton() {
    std::string text;
    if (FKind.Double)
        text = PolynomialText(FFloatPolynomialCoefficients, FDecimal);
    else if (FKind.Integer)
        text = PolynomialText(FIntegerPolynomialCoefficients);
    PolynomialCoefficientsButton->setText(QStr(text));
}

void TReadSettingsFrame::PolynomialCoefficientsButtonClick() {
    // Coefficients are edited with 6 decimals whatever the parameter shows.
    if (FKind.Double)
        ShowPolynomialCoefficients(FFloatPolynomialCoefficients, 6);
    else if (FKind.Integer)
        ShowPolynomialCoefficients(FIntegerPolynomialCoefficients);
    // The dialog's result is not needed: on Cancel the list is unchanged, and the button simply
    // gets the same text again.
    UpdatePolynomialCoefficientsButton();
    SettingsChanged();
}

// TInteger and TDouble are the two classes of one parameter family, and a parameter of neither
// type changes nothing. Size is not read here, and the button text is not renewed, so
// UpdatePolynomialCoefficientsButton has to run afterwards.
template <typename TInteger, typename TDouble>
void TReadSettingsFrame::GetNumericSettings(TParameter& parameter) {
    if (auto* p = dynamic_cast<TInteger*>(&parameter)) {
        FDecimal = 0;
        UnsignedCheckBox->setChecked(p->Unsigned);
        RightShiftSpinBox->setValue(p->RightShift);
        MaskEdit->setText(QStr(MaskText(p->Mask)));
        FIntegerPolynomialCoefficients = p->PolynomialCoefficients;
    } else if (auto* d = dynamic_cast<TDouble*>(&parameter)) {
        FDecimal = d->Decimal;
        FFloatPolynomialCoefficients = d->PolynomialCoefficients;
    }
}

// Writes the parameter's fields directly, so the caller must hold the device lock. Size and
// decimals are not written here.
template <typename TInteger, typename TDouble>
void TReadSettingsFrame::SetNumericSettings(TParameter& parameter) const {
    if (auto* p = dynamic_cast<TInteger*>(&parameter)) {
        p->Unsigned = UnsignedCheckBox->isChecked();
        p->RightShift = static_cast<uint8_t>(RightShiftSpinBox->value());
        uint64_t mask = 0;
        // A mask text that cannot be parsed leaves the parameter's old mask in place.
        if (ParseMaskText(StdStr(MaskEdit->text()), mask)) p->Mask = mask;
        p->PolynomialCoefficients = FIntegerPolynomialCoefficients;
    } else if (auto* d = dynamic_cast<TDouble*>(&parameter)) {
        d->PolynomialCoefficients = FFloatPolynomialCoefficients;
    }
}

// The template bodies are defined here and not in a header, so frames elsewhere can link only to
// the pairs instantiated below. Another parameter family needs its own two lines.
template void TReadSettingsFrame::GetNumericSettings<TVarnoIntegerParameter, TVarnoDoubleParameter>(TParameter&);
template void TReadSettingsFrame::SetNumericSettings<TVarnoIntegerParameter, TVarnoDoubleParameter>(TParameter&) const;
template void TReadSettingsFrame::GetNumericSettings<TModbusIntegerParameter, TModbusDoubleParameter>(TParameter&);
template void TReadSettingsFrame::SetNumericSettings<TModbusIntegerParameter, TModbusDoubleParameter>(TParameter&) const;

}  // namespace varno
