/*
 * Edits the host of a UDP or Wi-Fi terminal, with one frame type for both kinds. Read and Write
 * move host and port between the controls and the terminal. LoadRestrictions fills the list of
 * occupied host:port keys, DropOwn takes out the key of the terminal being edited, and UpdateMarks
 * then warns if the typed host is still listed. FindDevices runs a UDP search and puts the chosen
 * address into the host field, which refreshes the mark through textChanged.
 */
#include "desktop/settings/CommunicationTerminalVarnoIPSettingsFrameUnit.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include <mutex>

#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/ProgressFormUnit.h"
#include "desktop/settings/TerminalSettingsWidgetsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "frames/CommunicationTerminalSettingsFrameHelperUnit.h"
#include "core/UserInteractionUnit.h"
#include "settings/DeviceSearchRowsUnit.h"
#include "settings/SerialPortsUnit.h"

namespace varno {

namespace {

// Serves both as the port shown for UDP terminals and as the port that FindDevices searches on,
// even in a Wi-Fi frame.
constexpr uint16_t CUDPPort = 1337;
constexpr uint16_t CWiFiPort = 502;

// Both the constructor and the registration function call this; call_once turns the later calls
// into no-ops.
void RegisterStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterDeviceSearchRowsStrings();
        RegisterSerialPortsStrings();
        // A key is the prefix passed to TranslateWidgets, the object name of the widget and Text,
        // so renaming a widget means renaming its key.
        RegisterEnglishUIStrings({
            {"TCommunicationTerminalVarnoIPSettingsFrameHostLabelText", "IP-address/hostname"},
            {"TCommunicationTerminalVarnoIPSettingsFramePortLabelText", "Port"},
            {"TCommunicationTerminalVarnoIPSettingsFrameHostExistsHintLabelText",
             "A device with this IP-address/hostname already exists"},
        });
    });
}

}  // namespace

// Keeps the address of terminalClass, so the class object must outlive the frame.
TCommunicationTerminalVarnoIPSettingsFrame::TCommunicationTerminalVarnoIPSettingsFrame(
    QWidget* owner, const TCommunicationTerminalClass& terminalClass)
    : TTerminalSettingsFrame(owner, "CommunicationTerminalVarnoIPSettingsFrame"), FCommunicationTerminalClass(&terminalClass) {
    RegisterStrings();
    QFormLayout* form = NewColumnWithForm();
    HostEdit = new QLineEdit(QStringLiteral("192.168.0.1"), this);
    HostEdit->setObjectName("HostEdit");
    form->addRow(NewLabel(this, "HostLabel", "IP-адрес/имя хоста"), HostEdit);
    // IsUDP can be called here because the initializer list has already set the class pointer.
    QLabel* portLabel = AddSpinBoxRow(this, *form, PortSpinBox, "PortSpinBox", 1, 65535, IsUDP() ? CUDPPort : CWiFiPort,
                                      "PortLabel", "Порт");
    // Disabling stops the user only: Read and LoadRestrictions still change the value from code.
    PortSpinBox->setEnabled(false);
    portLabel->setEnabled(false);
    HostExistsHintLabel = NewHintLabel(this, "HostExistsHintLabel", "Прибор с таким IP-адресом/хостом уже существует");
    FColumn->addWidget(HostExistsHintLabel);
    FColumn->addStretch(1);
    connect(HostEdit, &QLineEdit::textChanged, this, [this] { UpdateMarks(); });
    TranslateWidgets(*this, "TCommunicationTerminalVarnoIPSettingsFrame");
    UpdateMarks();
}

// Compares addresses, not contents. Whatever is not the UDP class is treated as Wi-Fi by the
// callers.
bool TCommunicationTerminalVarnoIPSettingsFrame::IsUDP() const {
    return FCommunicationTerminalClass == &TCommunicationTerminalVarnoUDP::Class();
}

void TCommunicationTerminalVarnoIPSettingsFrame::Read(const TCommunicationTerminalVarnoIP& ip) {
    HostEdit->setText(QStr(ip.Host));
    PortSpinBox->setValue(ip.Port);
}

void TCommunicationTerminalVarnoIPSettingsFrame::Write(TCommunicationTerminalVarnoIP& ip) {
    ip.Host = StdStr(HostEdit->text());
    // The cast loses nothing, as the spin box is limited to 1..65535.
    ip.Port = uint16_t(PortSpinBox->value());
}

// Resets the port to the default of the given kind, so a Read that should show the terminal's own
// port has to come later. A class of neither kind changes nothing.
void TCommunicationTerminalVarnoIPSettingsFrame::LoadRestrictions(
    const TCommunicationTerminalClass& terminalClass, const ICommunicationTerminalSettingsFrameHelper* helper) {
    if (&terminalClass == &TCommunicationTerminalVarnoUDP::Class()) {
        PortSpinBox->setValue(CUDPPort);
        // Cleared before the helper is tested, so a null helper leaves an empty list and no host
        // is marked.
        FRestrictedUDPHosts.Clear();
        if (helper) FRestrictedUDPHosts.Assign(helper->TCommunicationTerminalVarnoUDP_RestrictedHosts());
    } else if (&terminalClass == &TCommunicationTerminalVarnoWiFi::Class()) {
        PortSpinBox->setValue(CWiFiPort);
        FRestrictedWiFiHosts.Clear();
        if (helper) FRestrictedWiFiHosts.Assign(helper->TCommunicationTerminalVarnoWiFi_RestrictedHosts());
    }
}

// Without this the terminal being edited would find its own address in the list and be marked as a
// duplicate. The frame and the terminal must be of the same kind, otherwise both lists stay as
// they are.
void TCommunicationTerminalVarnoIPSettingsFrame::DropOwn(const TCommunicationTerminalVarnoIP& ip) {
    const std::string key = HostPortRestrictionKey(ip.Host, ip.Port);
    const bool udp = dynamic_cast<const TCommunicationTerminalVarnoUDP*>(&ip) != nullptr;
    if (IsUDP() && udp) FRestrictedUDPHosts.RemoveOnce(key);
    if (!IsUDP() && !udp) FRestrictedWiFiHosts.RemoveOnce(key);
}

// With the flag set UpdateMarks returns at once, so the colour and the hint have to be put into
// their neutral state here.
void TCommunicationTerminalVarnoIPSettingsFrame::AdjustForMultiple() {
    FMultiple = true;
    SetTextColor(HostEdit, InUseMark(false).Color);
    HostExistsHintLabel->setVisible(false);
}

bool TCommunicationTerminalVarnoIPSettingsFrame::FindDevicesProcedurePresent(const TCommunicationTerminalClass& terminalClass) {
    return &terminalClass == &TCommunicationTerminalVarnoUDP::Class() ||
           &terminalClass == &TCommunicationTerminalVarnoWiFi::Class();
}

void TCommunicationTerminalVarnoIPSettingsFrame::UpdateMarks() {
    if (FMultiple) return;
    const std::string key = StdStr(HostEdit->text()) + ":" + StdStr(PortSpinBox->text());
    const TValueMark mark = InUseMark(IsUDP() ? FRestrictedUDPHosts.Contains(key) : FRestrictedWiFiHosts.Contains(key));
    SetTextColor(HostEdit, mark.Color);
    HostExistsHintLabel->setVisible(mark.HintVisible);
}

void TCommunicationTerminalVarnoIPSettingsFrame::FindDevices(const TFoundDeviceSelectedEvent& onFound) {
    // Under the dialog the user searches from; Cancel ends the listening with the answers so far.
    auto* progress = new TProgressForm(window(), _RSDeviceDiscovery(), _RSUDPBroadcasting(), true);
    // Held by shared pointers because the search step writes these values and the result step
    // reads them, each through its own copy of the pointer.
    auto found = std::make_shared<std::vector<TUDPSearchResult>>();
    auto cancelled = std::make_shared<bool>(false);
    QPointer<TCommunicationTerminalVarnoIPSettingsFrame> self(this);
    // The search step also records whether it was cancelled, since the result step has no access
    // to the progress dialog.
    RunDeviceSearch(
        progress,
        [found, cancelled, progress] {
            *found = SearchUDPDevices(CUDPPort, [progress] { return progress->Cancelled(); });
            *cancelled = progress->Cancelled();
        },
        [self, found, cancelled, onFound] {
            const auto rows = UDPSearchRows(*found);
            // A cancelled search says so, as the serial search does.
            if (rows.empty() && *cancelled) {
                UserInteraction().ShowMessage(_RSUDPSearchCancelled());
                return;
            }
            const int chosen = ChooseFoundRow(*cancelled ? _RSFoundDevicesSearchCancelled() : _RSFoundDevices(),
                                              UDPSearchColumns(), rows);
            // The frame may have been destroyed while the list was open, so self is tested after
            // the choice and before the first use.
            if (chosen < 0 || !self) return;
            self->HostEdit->setText(QStr(rows[size_t(chosen)][2]));
            if (onFound) onFound(rows[size_t(chosen)][0], rows[size_t(chosen)][1]);
        });
}

void RegisterCommunicationTerminalVarnoIPSettingsFrame() {
    RegisterStrings();
    // Passes the served class on, which is how a new frame learns whether it is UDP or Wi-Fi.
    const auto factory = [](QWidget* owner, const TCommunicationTerminalClass& served) -> QWidget* {
        return new TCommunicationTerminalVarnoIPSettingsFrame(owner, served);
    };
    RegisterCommunicationTerminalSettingsFrame(TCommunicationTerminalVarnoUDP::Class(), factory);
    RegisterCommunicationTerminalSettingsFrame(TCommunicationTerminalVarnoWiFi::Class(), factory);
}

}  // namespace varno
