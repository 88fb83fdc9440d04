/*
 * Edits the technological number and the latest-data flag of a terminal whose instrument pushes
 * JSON to the program, and offers the instruments already heard. LoadRestrictions, DropOwn and
 * UpdateMarks together warn about a number that another terminal uses. FindDevices lists the
 * buffered instruments at once if there is no server or it is already active. Otherwise it
 * activates the server, waits for the user's Cancel, releases the server and then shows the same
 * list.
 */
#include "desktop/settings/CommunicationTerminalVarnoPassiveJSONEthernetSettingsFrameUnit.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/ProgressFormUnit.h"
#include "desktop/settings/TerminalSettingsWidgetsUnit.h"
#include "exchange/relay/CommunicationTerminalVarnoPassiveJSONUnit.h"
#include "exchange/relay/VarnoPassiveJSONUDPServerUnit.h"
#include "frames/CommunicationTerminalSettingsFrameHelperUnit.h"
#include "settings/DeviceSearchRowsUnit.h"
#include "settings/SerialPortsUnit.h"

namespace varno {

namespace {

// Prefix of the translation keys below, so it has to match them letter for letter.
const char* const CClassName = "TCommunicationTerminalVarnoPassiveJSONEthernetSettingsFrame";

void RegisterStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterDeviceSearchRowsStrings();
        // After the prefix and the object name of a widget comes Text for its caption or Hint for
        // its tooltip.
        RegisterEnglishUIStrings({
            {"TCommunicationTerminalVarnoPassiveJSONEthernetSettingsFramePortLabelText", "Port"},
            {"TCommunicationTerminalVarnoPassiveJSONEthernetSettingsFramePortSpinBoxHint",
             "The network port to which the device sends data"},
            {"TCommunicationTerminalVarnoPassiveJSONEthernetSettingsFrameTechNumberLabelText", "Technological number"},
            {"TCommunicationTerminalVarnoPassiveJSONEthernetSettingsFrameTechNumberEditHint",
             "Eight-digit number from the barcode sticker"},
            {"TCommunicationTerminalVarnoPassiveJSONEthernetSettingsFrameTechNumberExistsHintLabelText",
             "A device with this technology number already exists"},
            {"TCommunicationTerminalVarnoPassiveJSONEthernetSettingsFrameKeepOnlyLastDataCheckBoxText",
             "Process only the latest device data"},
            {"TCommunicationTerminalVarnoPassiveJSONEthernetSettingsFrameKeepOnlyLastDataCheckBoxHint",
             "Only the latest data received from the device will be used"},
        });
    });
}

bool IsPassiveJSONClass(const TCommunicationTerminalClass& terminalClass) {
    return &terminalClass == &TCommunicationTerminalVarnoPassiveJSONUDP::Class() ||
           &terminalClass == &TCommunicationTerminalVarnoPassiveJSONWiFi::Class();
}

// Asks the server first and falls back to the shared store when there is no server. With neither,
// the result is an empty list, not an error.
std::vector<std::pair<std::string, TVarnoPassiveJSONDeviceData>> BufferedDevices() {
    if (GVarnoPassiveJSONUDPServer) return GVarnoPassiveJSONUDPServer->ListPassiveJSONDevices();
    if (GReceivedVarnoPassiveJSONs) return GReceivedVarnoPassiveJSONs->List();
    return {};
}

}  // namespace

TCommunicationTerminalVarnoPassiveJSONEthernetSettingsFrame::TCommunicationTerminalVarnoPassiveJSONEthernetSettingsFrame(
    QWidget* owner)
    : TTerminalSettingsFrame(owner, "CommunicationTerminalVarnoPassiveJSONEthernetSettingsFrame") {
    RegisterStrings();
    QFormLayout* form = NewColumnWithForm();
    QLabel* portLabel = AddSpinBoxRow(this, *form, PortSpinBox, "PortSpinBox", 1, 65535,
                                      CVarnoPassiveJSONUDPServerDefaultPort, "PortLabel", "Порт");
    // Shown for information only: Read and Write do not touch the port, so it is not part of the
    // terminal's settings here.
    PortSpinBox->setEnabled(false);
    PortSpinBox->setToolTip(QString::fromUtf8("Сетевой порт, на который прибор высылает данные"));
    portLabel->setEnabled(false);
    FTechNumber = TTechNumberField(this, "TechNumberLabel", "Технологический номер");
    // The public pointers are aliases of the widgets inside FTechNumber, which goes on reading and
    // marking them.
    TechNumberEdit = FTechNumber.Edit;
    TechNumberExistsHintLabel = FTechNumber.Hint;
    form->addRow(FTechNumber.Label, TechNumberEdit);
    FColumn->addWidget(TechNumberExistsHintLabel);
    KeepOnlyLastDataCheckBox = new QCheckBox(QString::fromUtf8("Обрабатывать только последние данные прибора"), this);
    KeepOnlyLastDataCheckBox->setObjectName("KeepOnlyLastDataCheckBox");
    KeepOnlyLastDataCheckBox->setToolTip(
        QString::fromUtf8("Будут использованы только последние полученные от прибора данные"));
    FColumn->addWidget(KeepOnlyLastDataCheckBox);
    FColumn->addStretch(1);
    // Also fires when Read or a chosen search result fills the field, so those paths refresh the
    // mark too.
    connect(TechNumberEdit, &QLineEdit::textChanged, this, [this] { UpdateMarks(); });
    TranslateWidgets(*this, CClassName);
    UpdateMarks();
}

void TCommunicationTerminalVarnoPassiveJSONEthernetSettingsFrame::Read(const TCommunicationTerminalVarnoPassiveJSON& json) {
    FTechNumber.SetText(json.TechNumber);
    KeepOnlyLastDataCheckBox->setChecked(json.KeepOnlyLastData);
}

void TCommunicationTerminalVarnoPassiveJSONEthernetSettingsFrame::Write(TCommunicationTerminalVarnoPassiveJSON& json) {
    json.TechNumber = FTechNumber.Text();
    json.KeepOnlyLastData = KeepOnlyLastDataCheckBox->isChecked();
}

void TCommunicationTerminalVarnoPassiveJSONEthernetSettingsFrame::LoadRestrictions(
    const TCommunicationTerminalClass& terminalClass, const ICommunicationTerminalSettingsFrameHelper* helper) {
    // For a class of another kind the port and the list of used numbers stay as they were.
    if (!IsPassiveJSONClass(terminalClass)) return;
    PortSpinBox->setValue(CVarnoPassiveJSONUDPServerDefaultPort);
    // Emptied even without a helper, so numbers from an earlier load cannot mark the field.
    FRestrictedTechNumbers.Clear();
    // One list serves both the UDP and the Wi-Fi class, although the helper method names only the
    // latter.
    if (helper) FRestrictedTechNumbers.Assign(helper->TCommunicationTerminalVarnoPassiveJSONWiFi_RestrictedTechNumbers());
}

// Takes the number of the edited terminal out of the list, so that its own value does not count as
// a duplicate.
void TCommunicationTerminalVarnoPassiveJSONEthernetSettingsFrame::DropOwn(const TCommunicationTerminalVarnoPassiveJSON& json) {
    FRestrictedTechNumbers.RemoveOnce(json.TechNumber);
}

void TCommunicationTerminalVarnoPassiveJSONEthernetSettingsFrame::UpdateMarks() {
    FTechNumber.Mark(FRestrictedTechNumbers);
}

// Shared end of both paths in FindDevices. The cell indexes depend on the column order of
// PassiveJSONDeviceRows: cell 1 fills the number field, and cells 3 and 1 go to the callback in
// that order.
void TCommunicationTerminalVarnoPassiveJSONEthernetSettingsFrame::ShowBufferedDevices(
    const TFoundDeviceSelectedEvent& onFound) {
    const auto rows = PassiveJSONDeviceRows(BufferedDevices());
    const int chosen = ChooseFoundRow(_RSFoundDevices(), PassiveJSONDeviceColumns(), rows);
    // A negative index means nothing was chosen; the field keeps its text and the callback is not
    // called.
    if (chosen < 0) return;
    FTechNumber.SetText(rows[size_t(chosen)][1]);
    if (onFound) onFound(rows[size_t(chosen)][3], rows[size_t(chosen)][1]);
}

void TCommunicationTerminalVarnoPassiveJSONEthernetSettingsFrame::FindDevices(const TFoundDeviceSelectedEvent& onFound) {
    // A plain pointer that the search step goes on using, so the server must stay alive until the
    // listening has ended.
    TVarnoPassiveJSONUDPServer* server = GVarnoPassiveJSONUDPServer.get();
    // An active server is already filling the buffer, so there is nothing to start and no reason
    // to make the user wait.
    if (!server || server->Active()) {
        ShowBufferedDevices(onFound);
        return;
    }
    // Under the dialog the user searches from: the listen lasts until its Cancel.
    auto* progress = new TProgressForm(window(), _RSDeviceDiscovery(), _RSWaitingForData(), true);
    // Becomes null if the frame is destroyed during the listening; the result step then shows
    // nothing.
    QPointer<TCommunicationTerminalVarnoPassiveJSONEthernetSettingsFrame> self(this);
    RunDeviceSearch(
        progress,
        [server, progress] {
            // Our own use of the receiver: a device that starts listening meanwhile keeps it.
            if (!server->Activate())
                throw Exception(Format(_RSVarnoPassiveJSONBindError(), int(server->DefaultPort()), "-"));
            // From here on each way out must call Release exactly once to balance Activate: the
            // catch block does it for errors, the line after it for a normal end.
            try {
                // There is no time limit; only Cancel or an exception ends the loop.
                while (!progress->Cancelled()) {
                    // Counted under the store's lock: the receiver fills it on its own thread.
                    const size_t count = GReceivedVarnoPassiveJSONs ? GReceivedVarnoPassiveJSONs->TechNumberCount() : 0;
                    progress->UpdateIndicator(Format(_RSWaitingForDataEx(), int(count)));
                    // The pause sets both the refresh rate of the counter, about ten times a
                    // second, and the longest usual delay before Cancel is noticed, about 100 ms.
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            } catch (...) {
                server->Release();
                // Passed on after the release, so the caller still learns why the listening
                // failed.
                throw;
            }
            server->Release();
        },
        [self, onFound] {
            if (self) self->ShowBufferedDevices(onFound);
        });
}

void RegisterCommunicationTerminalVarnoPassiveJSONEthernetSettingsFrame() {
    RegisterStrings();
    // The served class is ignored because the frame treats both kinds alike.
    const auto factory = [](QWidget* owner, const TCommunicationTerminalClass&) -> QWidget* {
        return new TCommunicationTerminalVarnoPassiveJSONEthernetSettingsFrame(owner);
    };
    RegisterCommunicationTerminalSettingsFrame(TCommunicationTerminalVarnoPassiveJSONUDP::Class(), factory);
    RegisterCommunicationTerminalSettingsFrame(TCommunicationTerminalVarnoPassiveJSONWiFi::Class(), factory);
}

}  // namespace varno
