/*
 * Edits how a parameter is read from device memory: memory type, address, size, bit handling and
 * polynomial, with a sample request kept up to date. The base frame adds the size, integer and
 * polynomial rows, and this one adds the rest and joins the two in GetSettings, SetSettings and
 * ValidateSettings. Edits to the memory type or address recompute the sample and then report the
 * change.
 */
#include "desktop/settings/VarnoParameterSettingsFrameUnit.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <climits>
#include <mutex>

#include "model/DeviceUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"

namespace varno {

namespace {
constexpr const char* CClassName = "TVarnoParameterSettingsFrame";
}

// Repeated calls register nothing new. The keys join the class name, the object name and the
// property, so they must follow the object names set in the constructor.
void RegisterVarnoParameterSettingsFrameStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterEnglishUIStrings({
            {"TVarnoParameterSettingsFrameMemoryLabelText", "Memory"},
            {"TVarnoParameterSettingsFrameMemoryEditHint", "Memory type"},
            {"TVarnoParameterSettingsFrameAddressLabelText", "Address (offset)"},
            {"TVarnoParameterSettingsFrameAddressSpinBoxHint", "Decimal format"},
            {"TVarnoParameterSettingsFrameSizeLabelText", "Size"},
            {"TVarnoParameterSettingsFrameSizeSpinBoxHint", "Number of bytes in the value"},
            {"TVarnoParameterSettingsFrameExampleLabelText", "Example request frame"},
            {"TVarnoParameterSettingsFrameUnsignedCheckBoxText", "Unsigned value"},
            {"TVarnoParameterSettingsFrameRightShiftLabelText", "Bit shift"},
            {"TVarnoParameterSettingsFrameMaskLabelText", "Mask"},
            {"TVarnoParameterSettingsFrameMaskEditHint", "Applied after the bit shift"},
            {"TVarnoParameterSettingsFramePolynomialCoefficientsLabelText", "Polynomial transformation"},
        });
    });
}

// Rows appear in the order they are added, so the base's AddSizeRow, AddIntegerRows and
// AddPolynomialRow are called exactly where their rows belong.
TVarnoParameterSettingsFrame::TVarnoParameterSettingsFrame(QWidget* owner) : TReadSettingsFrame(owner) {
    setObjectName("VarnoParameterSettingsFrame");
    MemoryLabel = AddFrameLabel(this, nullptr, "MemoryLabel", "Память");
    MemoryEdit = new QLineEdit(QStringLiteral("R"), this);
    MemoryEdit->setObjectName("MemoryEdit");
    MemoryEdit->setMaxLength(1);
    MemoryEdit->setAlignment(Qt::AlignCenter);
    MemoryEdit->setToolTip(QString::fromUtf8("Тип памяти"));
    FLayout->addRow(MemoryLabel, MemoryEdit);
    AddressLabel = AddFrameLabel(this, nullptr, "AddressLabel", "Адрес");
    AddressSpinBox = new QSpinBox(this);
    AddressSpinBox->setObjectName("AddressSpinBox");
    // The default upper limit of 99 would clip real addresses.
    AddressSpinBox->setRange(0, INT_MAX);
    AddressSpinBox->setToolTip(QString::fromUtf8("В десятичном формате"));
    FLayout->addRow(AddressLabel, AddressSpinBox);
    AddSizeRow();
    ExampleLabel = AddFrameLabel(this, nullptr, "ExampleLabel", "Пример запроса");
    ExampleEdit = new QLineEdit(this);
    ExampleEdit->setObjectName("ExampleEdit");
    ExampleEdit->setReadOnly(true);
    FLayout->addRow(ExampleLabel, ExampleEdit);
    AddIntegerRows();
    AddPolynomialRow();

    connect(MemoryEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Typing "r" calls setText("R"), which emits textChanged again; that nested call does the
        // colouring and the notification, and the outer one returns so that the change is reported
        // once.
        if (text != text.toUpper()) {
            MemoryEdit->setText(text.toUpper());
            return;
        }
        SetValueColor(*MemoryEdit, MemoryTextValid(StdStr(text)));
        UpdateRequestExample();
        SettingsChanged();
    });
    connect(AddressSpinBox, &QSpinBox::valueChanged, this, [this] {
        UpdateRequestExample();
        SettingsChanged();
    });
    TranslateWidgets(*this, CClassName);
    // The cast picks the overload that takes a parameter class; the null puts the frame in its
    // state for no particular class.
    ApplyRestrictions(static_cast<TParameterClass>(nullptr));
}

// A parameter of another kind leaves the frame unchanged. The refreshes at the end are explicit
// because setText and setValue emit nothing when the value stays the same.
void TVarnoParameterSettingsFrame::GetSettings(TParameter& parameter) {
    auto* p = dynamic_cast<TVarnoParameter*>(&parameter);
    if (!p) return;
    // A zero memory code shows as an empty field; QChar(0) would make a string of one null
    // character.
    MemoryEdit->setText(p->Memory ? QString(QChar(p->Memory)) : QString());
    AddressSpinBox->setValue(p->Address);
    SizeSpinBox->setValue(p->Size);
    GetNumericSettings<TVarnoIntegerParameter, TVarnoDoubleParameter>(parameter);
    UpdateSizeColor();
    UpdateMaskColor();
    UpdatePolynomialCoefficientsButton();
    UpdateRequestExample();
}

void TVarnoParameterSettingsFrame::SetSettings(TParameter& parameter) {
    auto* p = dynamic_cast<TVarnoParameter*>(&parameter);
    if (!p) return;
    const std::string memory = StdStr(MemoryEdit->text());
    // Text that is not valid leaves the parameter's old memory type in place, while address and
    // size are still written. The test also comes before memory[0] is read.
    if (MemoryTextValid(memory)) p->Memory = memory[0];
    p->Address = AddressSpinBox->value();
    p->Size = SizeSpinBox->value();
    SetNumericSettings<TVarnoIntegerParameter, TVarnoDoubleParameter>(parameter);
}

bool TVarnoParameterSettingsFrame::ValidateSettings() {
    return MemoryTextValid(StdStr(MemoryEdit->text())) && ValidateSizeAndMask();
}

void TVarnoParameterSettingsFrame::UpdateRequestExample() {
    std::string example;
    // The order matters: the device is tested before it is dereferenced below, and the first
    // character is taken only from a memory text that passed validation. If either test fails, the
    // example is cleared, so no outdated request stays on show.
    if (FDevice && ValidateSettings())
        example = VarnoRequestExample(FDevice->CommunicationTerminal.get(), StdStr(MemoryEdit->text())[0],
                                      AddressSpinBox->value(), SizeSpinBox->value());
    ExampleEdit->setText(QStr(example));
}

}  // namespace varno
