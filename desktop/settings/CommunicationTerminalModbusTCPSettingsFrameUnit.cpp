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
    : QWidget(owner) {
    RegisterStrings();
    setObjectName("CommunicationTerminalModbusTCPSettingsFrame");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* form = new QFormLayout;
    layout->addLayout(form);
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
    FIdentifierLabel = NewLabel(this, "IdentifierLabel", "Идентификатор прибора");
    form->addRow(FIdentifierLabel, IdentifierSpinBox);
    IdentifierExistsHintLabel =
        NewHintLabel(this, "IdentifierExistsHintLabel", "Прибор с таким IP-адресом/хостом уже существует");
    layout->addWidget(IdentifierExistsHintLabel);
    layout->addStretch(1);
    connect(HostEdit, &QLineEdit::textChanged, this, [this] { UpdateMarks(); });
    connect(PortSpinBox, &QSpinBox::valueChanged, this, [this] { UpdateMarks(); });
    connect(IdentifierSpinBox, &QSpinBox::valueChanged, this, [this] { UpdateMarks(); });
    TranslateWidgets(*this, "TCommunicationTerminalModbusTCPSettingsFrame");
    UpdateMarks();
}

void TCommunicationTerminalModbusTCPSettingsFrame::GetSettings(const TCommunicationTerminal& terminal) {
    const auto* tcp = dynamic_cast<const TCommunicationTerminalModbusTCP*>(&terminal);
    if (!tcp) return;
    HostEdit->setText(QStr(tcp->Host));
    PortSpinBox->setValue(tcp->Port);
    IdentifierSpinBox->setValue(tcp->UnitID);
}

void TCommunicationTerminalModbusTCPSettingsFrame::SetSettings(TCommunicationTerminal& terminal) {
    auto* tcp = dynamic_cast<TCommunicationTerminalModbusTCP*>(&terminal);
    if (!tcp) return;
    tcp->Host = StdStr(HostEdit->text());
    tcp->Port = uint16_t(PortSpinBox->value());
    tcp->UnitID = uint8_t(IdentifierSpinBox->value());
}

void TCommunicationTerminalModbusTCPSettingsFrame::ApplyRestrictions(
    const TCommunicationTerminalClass& terminalClass, const ICommunicationTerminalSettingsFrameHelper* helper) {
    if (&terminalClass == &TCommunicationTerminalModbusTCP::Class()) {
        FRestrictedIdentifiers.Clear();
        if (helper) FRestrictedIdentifiers.Assign(helper->TCommunicationTerminalModbusTCP_RestrictedIdentifiers());
    }
    UpdateMarks();
}

void TCommunicationTerminalModbusTCPSettingsFrame::ApplyRestrictions(
    const TCommunicationTerminal& terminal, const ICommunicationTerminalSettingsFrameHelper* helper) {
    ApplyRestrictions(terminal.ClassType(), helper);
    if (const auto* tcp = dynamic_cast<const TCommunicationTerminalModbusTCP*>(&terminal))
        FRestrictedIdentifiers.RemoveOnce(HostPortRestrictionKey(tcp->Host, tcp->Port), tcp->UnitID);
    UpdateMarks();
}

void TCommunicationTerminalModbusTCPSettingsFrame::AdjustForMultiple() {
    FIdentifierLabel->setVisible(false);
    IdentifierSpinBox->setVisible(false);
    IdentifierExistsHintLabel->setVisible(false);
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
