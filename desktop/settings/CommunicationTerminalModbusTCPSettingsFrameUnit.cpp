/*
 * Edits the host, port and unit identifier of a Modbus TCP terminal and colours the three as one
 * group when that combination is already taken. Values pass from the terminal into the widgets
 * through Read and back through Write. LoadRestrictions fills the set of used identifiers, DropOwn
 * takes out the edited terminal's own entry, and UpdateMarks looks the current input up in what
 * remains. The set is keyed by host and port together, so the same identifier on another port is
 * no collision.
 */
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
    AddSpinBoxRow(this, *form, PortSpinBox, "PortSpinBox", 1, 65535, 502, "PortLabel", "Порт");
    QLabel* identifierLabel = AddSpinBoxRow(this, *form, IdentifierSpinBox, "IdentifierSpinBox", 0, 255, 1,
                                            "IdentifierLabel", "Идентификатор прибора");
    IdentifierExistsHintLabel =
        EndColumnWithPerDeviceHint(identifierLabel, IdentifierSpinBox, "IdentifierExistsHintLabel",
                                   "Прибор с таким IP-адресом/хостом уже существует");
    // Connected only after all the widgets and the hint label exist, because UpdateMarks
    // dereferences every one of them. The initial values were set before this point and raised no
    // call, hence the explicit UpdateMarks at the end.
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
    // The spin boxes are limited to 1..65535 and 0..255, so neither narrowing cast loses bits.
    tcp.Port = uint16_t(PortSpinBox->value());
    tcp.UnitID = uint8_t(IdentifierSpinBox->value());
}

void TCommunicationTerminalModbusTCPSettingsFrame::LoadRestrictions(
    const TCommunicationTerminalClass& terminalClass, const ICommunicationTerminalSettingsFrameHelper* helper) {
    // The call may be for another terminal class. Returning before Clear keeps the list loaded
    // earlier for this one.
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
    // The clash belongs to the combination, and changing any of the three can resolve it, so all
    // take the same colour. The casts give the braced list the single element type it needs.
    for (QWidget* widget : {static_cast<QWidget*>(HostEdit), static_cast<QWidget*>(PortSpinBox),
                            static_cast<QWidget*>(IdentifierSpinBox)})
        SetTextColor(widget, mark.Color);
    IdentifierExistsHintLabel->setVisible(mark.HintVisible);
}

void RegisterCommunicationTerminalModbusTCPSettingsFrame() {
    RegisterStrings();
    RegisterCommunicationTerminalSettingsFrameOf<TCommunicationTerminalModbusTCPSettingsFrame>(
        TCommunicationTerminalModbusTCP::Class());
}

}  // namespace varno
