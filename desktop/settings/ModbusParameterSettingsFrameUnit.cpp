/*
 * Builds the form rows that edit a Modbus parameter and keeps two read-only previews in step with
 * them. GetSettings copies a parameter into the controls and SetSettings copies the controls back;
 * both leave things alone when the parameter is not a Modbus one. The size decides which byte
 * order boxes are usable, and Refresh enforces that. Function and register changes redraw the
 * request preview, swap changes redraw the byte order preview, and both kinds of change end in
 * SettingsChanged. Size, mask, polynomial and their checks come from the base frame.
 */
#include "desktop/settings/ModbusParameterSettingsFrameUnit.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <climits>
#include <mutex>

#include "model/DeviceUnit.h"
#include "model/ModbusDoubleParameterUnit.h"
#include "model/ModbusIntegerParameterUnit.h"

namespace varno {

namespace {
// Prefix of the translation keys: the keys registered below are this name, then a widget's object
// name, then Text or Hint, as in TModbusParameterSettingsFrame + RegisterSpinBox + Hint. Renaming
// a widget means renaming its key too.
constexpr const char* CClassName = "TModbusParameterSettingsFrame";

// The object name has to equal the middle part of the box's translation keys. The box takes a row
// of its own without a separate label, since its text is the label.
QCheckBox* AddSwapBox(QFrame* owner, QFormLayout* layout, const char* name, const char* text, const char* hint) {
    auto* box = new QCheckBox(QString::fromUtf8(text), owner);
    box->setObjectName(name);
    box->setToolTip(QString::fromUtf8(hint));
    layout->addRow(box);
    return box;
}
}  // namespace

// The once flag makes repeated calls harmless. Keys for the size, mask and polynomial rows appear
// here as well, because those inherited rows are translated under this class's prefix.
void RegisterModbusParameterSettingsFrameStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterEnglishUIStrings({
            {"TModbusParameterSettingsFrameFunctionLabelText", "Function"},
            {"TModbusParameterSettingsFrameRegisterLabelText", "Register"},
            {"TModbusParameterSettingsFrameRegisterSpinBoxHint", "Decimal format"},
            {"TModbusParameterSettingsFrameSizeLabelText", "Size"},
            {"TModbusParameterSettingsFrameSizeSpinBoxHint", "Number of bytes in the value"},
            {"TModbusParameterSettingsFrameByteSwapCheckBoxText", "Swap bytes"},
            {"TModbusParameterSettingsFrameByteSwapCheckBoxHint", "Swap the order of bytes in a register"},
            {"TModbusParameterSettingsFrameWordSwapCheckBoxText", "Swap words"},
            {"TModbusParameterSettingsFrameWordSwapCheckBoxHint", "Swap the order of registers"},
            {"TModbusParameterSettingsFrameDWordSwapCheckBoxText", "Swap double words"},
            {"TModbusParameterSettingsFrameDWordSwapCheckBoxHint", "Swap the order of register pairs"},
            {"TModbusParameterSettingsFrameByteOrderExampleLabelText", "Byte order (by example of 0x0123456789ABCDEF)"},
            {"TModbusParameterSettingsFramePollExampleLabelText", "Example request frame"},
            {"TModbusParameterSettingsFrameUnsignedCheckBoxText", "Unsigned value"},
            {"TModbusParameterSettingsFrameRightShiftLabelText", "Bit shift"},
            {"TModbusParameterSettingsFrameMaskLabelText", "Mask"},
            {"TModbusParameterSettingsFrameMaskEditHint", "Applied after the bit shift"},
            {"TModbusParameterSettingsFramePolynomialCoefficientsLabelText", "Polynomial transformation"},
        });
    });
}

// Rows appear on screen in the order they are added here. Signals are connected only after all the
// controls exist, because the handlers read several of them at once.
TModbusParameterSettingsFrame::TModbusParameterSettingsFrame(QWidget* owner) : TReadSettingsFrame(owner) {
    setObjectName("ModbusParameterSettingsFrame");
    FunctionLabel = AddFrameLabel(this, nullptr, "FunctionLabel", "Функция");
    FunctionSpinBox = new QSpinBox(this);
    FunctionSpinBox->setObjectName("FunctionSpinBox");
    // The range matches the single byte that SetSettings stores, so its cast to uint8_t loses
    // nothing.
    FunctionSpinBox->setRange(0, 255);
    FLayout->addRow(FunctionLabel, FunctionSpinBox);
    RegisterLabel = AddFrameLabel(this, nullptr, "RegisterLabel", "Регистр");
    RegisterSpinBox = new QSpinBox(this);
    RegisterSpinBox->setObjectName("RegisterSpinBox");
    RegisterSpinBox->setRange(0, INT_MAX);
    RegisterSpinBox->setToolTip(QString::fromUtf8("В десятичном формате"));
    FLayout->addRow(RegisterLabel, RegisterSpinBox);
    AddSizeRow();
    ByteSwapCheckBox = AddSwapBox(this, FLayout, "ByteSwapCheckBox", "Перевернуть байты",
                                  "Поменять местами порядок следования байт в регистре");
    WordSwapCheckBox = AddSwapBox(this, FLayout, "WordSwapCheckBox", "Перевернуть слова",
                                  "Поменять местами порядок следования регистров");
    DWordSwapCheckBox = AddSwapBox(this, FLayout, "DWordSwapCheckBox", "Перевернуть двойные слова",
                                   "Поменять местами порядок следования пар регистров");
    ByteOrderExampleLabel =
        AddFrameLabel(this, nullptr, "ByteOrderExampleLabel", "Порядок байт (на примере 0x0123456789ABCDEF)");
    ByteOrderExampleEdit = new QLineEdit(this);
    ByteOrderExampleEdit->setObjectName("ByteOrderExampleEdit");
    ByteOrderExampleEdit->setReadOnly(true);
    FLayout->addRow(ByteOrderExampleLabel, ByteOrderExampleEdit);
    PollExampleLabel = AddFrameLabel(this, nullptr, "PollExampleLabel", "Пример запроса");
    PollExampleEdit = new QLineEdit(this);
    PollExampleEdit->setObjectName("PollExampleEdit");
    PollExampleEdit->setReadOnly(true);
    FLayout->addRow(PollExampleLabel, PollExampleEdit);
    AddIntegerRows();
    AddPolynomialRow();

    // The request preview depends on these two values but the byte order preview does not, so only
    // the former is redrawn.
    for (QSpinBox* box : {FunctionSpinBox, RegisterSpinBox})
        connect(box, &QSpinBox::valueChanged, this, [this] {
            UpdateRequestExample();
            SettingsChanged();
        });
    // The swap flags are not among the arguments of the request preview, so toggling one redraws
    // only the byte order.
    for (QCheckBox* box : {ByteSwapCheckBox, WordSwapCheckBox, DWordSwapCheckBox})
        connect(box, &QCheckBox::toggled, this, [this] {
            UpdateByteOrderExample();
            SettingsChanged();
        });
    TranslateWidgets(*this, CClassName);
    // The cast selects the TParameterClass overload among those the using-declaration in the
    // header brings in. Within a constructor this virtual call reaches this class's own version,
    // not that of a further derived class.
    ApplyRestrictions(static_cast<TParameterClass>(nullptr));
}

// Loading is not silent: a value that differs from what a control shows fires the handlers
// connected in the constructor, so SettingsChanged can run while the controls are still half
// filled.
void TModbusParameterSettingsFrame::GetSettings(TParameter& parameter) {
    auto* p = dynamic_cast<TModbusParameter*>(&parameter);
    if (!p) return;
    FunctionSpinBox->setValue(p->Function);
    RegisterSpinBox->setValue(p->Register);
    // Size goes in before the swap flags because Refresh clears flags the current size does not
    // allow. A Refresh that ran while the box still held 2 would drop a double word swap meant for
    // size 8.
    SizeSpinBox->setValue(p->Size);
    ByteSwapCheckBox->setChecked(p->ByteSwap);
    WordSwapCheckBox->setChecked(p->WordSwap);
    DWordSwapCheckBox->setChecked(p->DWordSwap);
    GetNumericSettings<TModbusIntegerParameter, TModbusDoubleParameter>(parameter);
    // Qt emits change signals only when a value really changes, so loading a parameter equal to
    // what is already shown would update nothing. These calls bring colours, button and previews
    // up to date in either case.
    UpdateSizeColor();
    UpdateMaskColor();
    UpdatePolynomialCoefficientsButton();
    UpdateByteOrderExample();
    UpdateRequestExample();
}

// Writes the controls as they stand, without validating them; ValidateSettings is a separate call.
void TModbusParameterSettingsFrame::SetSettings(TParameter& parameter) {
    auto* p = dynamic_cast<TModbusParameter*>(&parameter);
    if (!p) return;
    p->Function = static_cast<uint8_t>(FunctionSpinBox->value());
    // The register field has 16 bits: a larger number keeps its low 16.
    p->Register = static_cast<uint16_t>(RegisterSpinBox->value());
    p->Size = SizeSpinBox->value();
    p->ByteSwap = ByteSwapCheckBox->isChecked();
    p->WordSwap = WordSwapCheckBox->isChecked();
    p->DWordSwap = DWordSwapCheckBox->isChecked();
    SetNumericSettings<TModbusIntegerParameter, TModbusDoubleParameter>(parameter);
}

// The base version runs first, and FKind is read only afterwards. Integer and double parameters
// both get the class rows; for other kinds ShowClassRows receives false.
void TModbusParameterSettingsFrame::ApplyRestrictions(TParameterClass parameterClass) {
    TReadSettingsFrame::ApplyRestrictions(parameterClass);
    ShowClassRows(FKind.Integer || FKind.Double);
}

bool TModbusParameterSettingsFrame::ValidateSettings() { return ValidateSizeAndMask(); }

// Settles the flags first, then lets the base refresh, and redraws the byte order last so that it
// shows the final flags.
void TModbusParameterSettingsFrame::Refresh() {
    const int n = SizeSpinBox->value();
    // Disabling alone would leave a tick in place, and SetSettings would store it, so a box that
    // becomes unavailable is also cleared.
    const auto enable = [](QCheckBox* box, bool enabled) {
        box->setEnabled(enabled);
        if (!enabled) box->setChecked(false);
    };
    // A register is two bytes. Size 2 has only bytes to swap, size 4 has two registers and so also
    // words, and size 8 has two register pairs and so all three. With any other size, such as 6,
    // all three boxes are cleared and disabled.
    enable(ByteSwapCheckBox, n == 2 || n == 4 || n == 8);
    enable(WordSwapCheckBox, n == 4 || n == 8);
    enable(DWordSwapCheckBox, n == 8);
    TReadSettingsFrame::Refresh();
    // Called directly because a size change that toggles no box emits no signal from the boxes.
    UpdateByteOrderExample();
}

void TModbusParameterSettingsFrame::UpdateByteOrderExample() {
    ByteOrderExampleEdit->setText(QStr(ModbusByteOrderExample(SizeSpinBox->value(), ByteSwapCheckBox->isChecked(),
                                                              WordSwapCheckBox->isChecked(),
                                                              DWordSwapCheckBox->isChecked())));
}

// Without a device, or with invalid settings, the example stays empty and the field is cleared, so
// an outdated request is not left on show. The device is tested first because its terminal is read
// next.
void TModbusParameterSettingsFrame::UpdateRequestExample() {
    std::string example;
    if (FDevice && ValidateSettings())
        example = ModbusRequestExample(FDevice->CommunicationTerminal.get(), FunctionSpinBox->value(),
                                       RegisterSpinBox->value(), SizeSpinBox->value());
    PollExampleEdit->setText(QStr(example));
}

}  // namespace varno
