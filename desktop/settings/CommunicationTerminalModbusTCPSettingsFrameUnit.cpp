#include "desktop/settings/CommunicationTerminalModbusTCPSettingsFrameUnit.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include <mutex>

#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/settings/TerminalSettingsWidgetsUnit.h"
#include "exchange/modbus/CommunicationTerminalModbusUnit.h"
#include "frames/CommunicationTerminalSettingsFrameHelperUnit.h"

namespace varno {

namespace {

void RegisterStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterEnglishUIStrings({
            {"TCommunicationTerminalModbusTCPSettingsFrameHostLabelText", "IP-address/hostname"},
            {"TCommunicationTerminalModbusTCPSettingsFramePortLabelText", "Port"},
            {"TCommunicationTerminalModbusTCPSettingsFrameIdentifierLabelText", "Device identifier"},
            {"TCommunicationTerminalModbusTCPSettingsFrameIdentifierExistsHintLabelText",
             "A device with this IP-address/hostname already exists"},
        });
    });
}

}  // namespace

TCommunicationTerminalModbusTCPSettingsFrame::TCommunicationTerminalModbusTCPSettingsFrame(QWidget* owner)
    : TTerminalSettingsFrame(owner, "CommunicationTerminalModbusTCPSettingsFrame") {
    RegisterStrings();
    QFormLayout* form = NewColumnWithForm();
    HostEdit = new QLineEdit(QStringLiteral("192.168.0.1"), this);
    HostEdit->setObjectName("HostEdit");
    HostEdit->setInputMethodHints(Qt::ImhPreferNumbers);
    form->addRow(NewLabel(this, "HostLabel", "IP-адрес/имя хоста"), HostEdit);
    PortSpinBox = new QSpinBox(this);
    PortSpinBox->setObjectName("PortSpinBox");
    PortSpinBox->setRange(1, 65535);
    PortSpinBox->setValue(502);
    form->addRow(NewLabel(this, "PortLabel", "Порт"), PortSpinBox);
    IdentifierSpinBox = new QSpinBox(this);
    IdentifierSpinBox->setObjectName("IdentifierSpinBox");
    IdentifierSpinBox->setRange(0, 255);
    IdentifierSpinBox->setValue(1);
    QLabel* identifierLabel = NewLabel(this, "IdentifierLabel", "Идентификатор прибора");
    form->addRow(identifierLabel, IdentifierSpinBox);
    IdentifierExistsHintLabel =
        NewHintLabel(this, "IdentifierExistsHintLabel", "Прибор с таким IP-адресом/хостом уже существует");
    FColumn->addWidget(IdentifierExistsHintLabel);
    FColumn->addStretch(1);
    FPerDeviceControls = {identifierLabel, IdentifierSpinBox, IdentifierExistsHintLabel};
    connect(HostEdit, &QLineEdit::textChanged, this, [this] { UpdateMarks(); });
    connect(PortSpinBox, &QSpinBox::valueChanged, this, [this] { UpdateMarks(); });
    connect(IdentifierSpinBox, &QSpinBox::valueChanged, this, [this] { UpdateMarks(); });
    TranslateWidgets(*this, "TCommunicationTerminalModbusTCPSettingsFrame");
    UpdateMarks();
}

void TCommunicationTerminalModbusTCPSettingsFrame::Read(const TCommunicationTerminalModbusTCP& tcp) {
    HostEdit->setText(QStr(tcp.Host));
    PortSpinBox->setValue(tcp.Port);
    IdentifierSpinBox->setValue(tcp.UnitID);
}

void TCommunicationTerminalModbusTCPSettingsFrame::Write(TCommunicationTerminalModbusTCP& tcp) {
    tcp.Host = StdStr(HostEdit->text());
    tcp.Port = uint16_t(PortSpinBox->value());
    tcp.UnitID = uint8_t(IdentifierSpinBox->value());
}

void TCommunicationTerminalModbusTCPSettingsFrame::LoadRestrictions(
    const TCommunicationTerminalClass& terminalClass, const ICommunicationTerminalSettingsFrameHelper* helper) {
    if (&terminalClass != &TCommunicationTerminalModbusTCP::Class()) return;
    FRestrictedIdentifiers.Clear();
    if (helper) FRestrictedIdentifiers.Assign(helper->TCommunicationTerminalModbusTCP_RestrictedIdentifiers());
}

void TCommunicationTerminalModbusTCPSettingsFrame::DropOwn(const TCommunicationTerminalModbusTCP& tcp) {
    FRestrictedIdentifiers.RemoveOnce(HostPortRestrictionKey(tcp.Host, tcp.Port), tcp.UnitID);
}

void TCommunicationTerminalModbusTCPSettingsFrame::UpdateMarks() {
    if (ExplicitlyHidden(IdentifierSpinBox)) return;
    int32_t identifier = 0;
    const bool used =
        ParseAddressText(StdStr(IdentifierSpinBox->text()), identifier) &&
        FRestrictedIdentifiers.Contains(StdStr(HostEdit->text()) + ":" + StdStr(PortSpinBox->text()), identifier);
    const TValueMark mark = InUseMark(used);
    for (QWidget* widget : {static_cast<QWidget*>(HostEdit), static_cast<QWidget*>(PortSpinBox),
                            static_cast<QWidget*>(IdentifierSpinBox)})
        SetTextColor(widget, mark.Color);
    IdentifierExistsHintLabel->setVisible(mark.HintVisible);
}

void RegisterCommunicationTerminalModbusTCPSettingsFrame() {
    RegisterStrings();
    RegisterCommunicationTerminalSettingsFrame(TCommunicationTerminalModbusTCP::Class(),
                                               [](QWidget* owner, const TCommunicationTerminalClass&) -> QWidget* {
                                                   return new TCommunicationTerminalModbusTCPSettingsFrame(owner);
                                               });
}

}  // namespace varno
