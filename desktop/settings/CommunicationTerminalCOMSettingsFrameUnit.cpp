/*
 * Lets the user edit a serial terminal's port, speed and address, plus parity, data bits and stop
 * bits when the served class is a Modbus one. The class given to the constructor decides which
 * terminals GetSettings and SetSettings accept; a terminal of the other protocol is passed over.
 * LoadRestrictions fills the list of addresses in use, DropOwnRestriction takes the edited
 * terminal's own entry out of it, and UpdateMarks looks up the current port and address there
 * after each change of either. The device search works on values copied from the widgets and
 * writes the chosen device back into them.
 */
#include "desktop/settings/CommunicationTerminalCOMSettingsFrameUnit.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <mutex>

#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/ProgressFormUnit.h"
#include "desktop/settings/TerminalSettingsWidgetsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "exchange/modbus/CommunicationTerminalModbusUnit.h"
#include "frames/CommunicationTerminalSettingsFrameHelperUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"
#include "core/UserInteractionUnit.h"
#include "settings/ValueMarksUnit.h"

namespace varno {

namespace {

// The keys registered below consist of this name, a widget's name such as LinuxPortLabel, and Text
// or Hint. Renaming a widget therefore means renaming its key too.
const char* const CClassName = "TCommunicationTerminalCOMSettingsFrame";

// Classes are told apart by the address of their descriptor, not by inheritance, so a further
// Modbus serial class has to be added here before the frame treats it as Modbus.
bool IsModbusSerialClass(const TCommunicationTerminalClass& terminalClass) {
    return &terminalClass == &TCommunicationTerminalModbusCOM::Class() ||
           &terminalClass == &TCommunicationTerminalModbusRTU::Class() ||
           &terminalClass == &TCommunicationTerminalModbusASCII::Class();
}

bool PortExists(const std::string& path) { return SerialPortExists(path); }

void RegisterStrings() {
    // Both the registration function and every constructor come through here; the flag lets only
    // the first call add the strings.
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterSerialPortsStrings();
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSParityNone, "None"},
            {&_RSParityEven, "Even"},
            {&_RSParityOdd, "Odd"},
        });
        RegisterEnglishUIStrings({
            {"TCommunicationTerminalCOMSettingsFrameLinuxPortLabelText", "Port"},
            {"TCommunicationTerminalCOMSettingsFrameLinuxFindCOMPortsSpeedButtonHint", "Select port from the list"},
            {"TCommunicationTerminalCOMSettingsFrameSpeedLabelText", "Baud rate"},
            {"TCommunicationTerminalCOMSettingsFrameSpeedComboBoxHint",
             "For devices emulating a COM port, the speed is always 115200"},
            {"TCommunicationTerminalCOMSettingsFrameAddressLabelText", "Device address"},
            {"TCommunicationTerminalCOMSettingsFrameAddressSpinBoxHint",
             "Set in the device settings. 65535 adress value for broadcast request"},
            {"TCommunicationTerminalCOMSettingsFrameParityLabelText", "Parity bit"},
            {"TCommunicationTerminalCOMSettingsFrameDataBitsLabelText", "Data bits"},
            {"TCommunicationTerminalCOMSettingsFrameStopBitsLabelText", "Stop bits"},
            {"TCommunicationTerminalCOMSettingsFrameAddressExistsHintLabelText",
             "A device with this address already exists on the selected port."},
        });
    });
}

}  // namespace

// Keeps only the address of terminalClass, so the descriptor has to outlive the frame. The widgets
// are built first, then connected, then translated, because the handlers use several of them at
// once.
TCommunicationTerminalCOMSettingsFrame::TCommunicationTerminalCOMSettingsFrame(
    QWidget* owner, const TCommunicationTerminalClass& terminalClass)
    : TTerminalSettingsFrameBase(owner, "CommunicationTerminalCOMSettingsFrame"), FCommunicationTerminalClass(&terminalClass) {
    RegisterStrings();
    QFormLayout* form = NewColumnWithForm();

    auto* portRow = new QHBoxLayout;
    LinuxPortEdit = new QLineEdit(this);
    LinuxPortEdit->setObjectName("LinuxPortEdit");
    LinuxFindCOMPortsSpeedButton = new QToolButton(this);
    LinuxFindCOMPortsSpeedButton->setObjectName("LinuxFindCOMPortsSpeedButton");
    LinuxFindCOMPortsSpeedButton->setText(QStringLiteral("..."));
    LinuxFindCOMPortsSpeedButton->setToolTip(QString::fromUtf8("Выбрать порт из списка"));
    portRow->addWidget(LinuxPortEdit, 1);
    portRow->addWidget(LinuxFindCOMPortsSpeedButton);
    form->addRow(NewLabel(this, "LinuxPortLabel", "Порт"), portRow);

    SpeedComboBox = new QComboBox(this);
    SpeedComboBox->setObjectName("SpeedComboBox");
    SpeedComboBox->setToolTip(QString::fromUtf8("Для приборов, эмулирующих COM-порт, скорость всегда 115200"));
    for (uint32_t speed : CSerialSpeeds) SpeedComboBox->addItem(QString::number(speed));
    // findText gives -1 if the text is not in the list, which leaves nothing selected;
    // ValidateSettings then refuses the frame.
    SpeedComboBox->setCurrentIndex(SpeedComboBox->findText(QStringLiteral("115200")));
    form->addRow(NewLabel(this, "SpeedLabel", "Скорость связи"), SpeedComboBox);

    QLabel* addressLabel =
        AddSpinBoxRow(this, *form, AddressSpinBox, "AddressSpinBox", 1, 65535, 1, "AddressLabel", "Адрес устройства");
    AddressSpinBox->setToolTip(
        QString::fromUtf8("Задаётся в настройках на приборе. 65535 для широковещательного запроса"));

    ParityComboBox = new QComboBox(this);
    ParityComboBox->setObjectName("ParityComboBox");
    // The order of the items is part of the data: GetSettings and SetSettings convert between the
    // item index and TModbusParity by a plain cast, so index 1 has to stay the even parity.
    for (const auto* text : {&_RSParityNone, &_RSParityEven, &_RSParityOdd}) ParityComboBox->addItem(QStr((*text)()));
    ParityComboBox->setCurrentIndex(0);
    QLabel* parityLabel = NewLabel(this, "ParityLabel", "Контроль чётности");
    form->addRow(parityLabel, ParityComboBox);
    // The box accepts 7 to 8 and starts at 8; SetSettings relies on there being just these two
    // values.
    QLabel* dataBitsLabel =
        AddSpinBoxRow(this, *form, DataBitsSpinBox, "DataBitsSpinBox", 7, 8, 8, "DataBitsLabel", "Биты данных");
    QLabel* stopBitsLabel =
        AddSpinBoxRow(this, *form, StopBitsSpinBox, "StopBitsSpinBox", 1, 2, 1, "StopBitsLabel", "Стоп биты");
    // The labels are listed with their boxes so that hiding the Modbus part leaves no captions
    // behind.
    FModbusControls = {parityLabel, ParityComboBox, dataBitsLabel, DataBitsSpinBox, stopBitsLabel, StopBitsSpinBox};

    AddressExistsHintLabel = EndColumnWithPerDeviceHint(addressLabel, AddressSpinBox, "AddressExistsHintLabel",
                                                        "Прибор с таким адресом уже существует на выбранном порту");

    // Connected only after AddressExistsHintLabel has been created, since both handlers end in
    // UpdateMarks, which uses that label.
    connect(LinuxPortEdit, &QLineEdit::textChanged, this, [this] { LinuxPortEditChangeTracking(); });
    connect(AddressSpinBox, &QSpinBox::valueChanged, this, [this] { UpdateMarks(); });
    OnClickGuarded(LinuxFindCOMPortsSpeedButton, this, [this] { LinuxFindCOMPortsSpeedButtonClick(); });
    ShowModbusControls(IsModbusClass());
    TranslateWidgets(*this, CClassName);
    // No textChanged has been emitted for the initial empty text, so the first colouring is done
    // by hand.
    LinuxPortEditChangeTracking();
}

bool TCommunicationTerminalCOMSettingsFrame::IsModbusClass() const {
    return IsModbusSerialClass(*FCommunicationTerminalClass);
}

void TCommunicationTerminalCOMSettingsFrame::ShowModbusControls(bool visible) {
    for (QWidget* control : FModbusControls) control->setVisible(visible);
}

// Gives 0 when no speed is selected, otherwise the number shown, for example 115200 for the text
// "115200".
uint32_t TCommunicationTerminalCOMSettingsFrame::SelectedSpeed() const {
    return SpeedComboBox->currentIndex() < 0 ? 0 : SpeedComboBox->currentText().toUInt();
}

// Copies a terminal into the widgets. The two casts select the protocol, and a terminal that
// doesn't fit the frame's own class returns before any widget is touched.
void TCommunicationTerminalCOMSettingsFrame::GetSettings(const TCommunicationTerminal& terminal) {
    if (const auto* modbus = dynamic_cast<const TCommunicationTerminalModbusCOM*>(&terminal)) {
        if (!IsModbusClass()) return;
        DataBitsSpinBox->setValue(modbus->DataBits == TModbusDataBits::Seven ? 7 : 8);
        ParityComboBox->setCurrentIndex(int(modbus->Parity));
        StopBitsSpinBox->setValue(modbus->StopBits == TModbusStopBits::Two ? 2 : 1);
        LinuxPortEdit->setText(QStr(modbus->Port));
        // A speed that the list lacks clears the selection instead of keeping the previous one, so
        // the user has to pick a speed before the settings validate.
        SpeedComboBox->setCurrentIndex(SpeedComboBox->findText(QString::number(modbus->Speed)));
        AddressSpinBox->setValue(modbus->SlaveID);
    } else if (const auto* varno = dynamic_cast<const TCommunicationTerminalVarnoCOM*>(&terminal)) {
        if (IsModbusClass()) return;
        LinuxPortEdit->setText(QStr(varno->Port));
        SpeedComboBox->setCurrentIndex(SpeedComboBox->findText(QString::number(varno->Speed)));
        AddressSpinBox->setValue(varno->Address);
    }
    // The change signals are emitted only when a value differs from the one shown. This call
    // refreshes the mark even if the terminal has the same port and address as before.
    UpdateMarks();
}

// Copies the widgets into the terminal without checking them; ValidateSettings is the separate
// test. With no speed selected the terminal would receive 0.
void TCommunicationTerminalCOMSettingsFrame::SetSettings(TCommunicationTerminal& terminal) {
    if (auto* modbus = dynamic_cast<TCommunicationTerminalModbusCOM*>(&terminal)) {
        if (!IsModbusClass()) return;
        modbus->DataBits = DataBitsSpinBox->value() == 7 ? TModbusDataBits::Seven : TModbusDataBits::Eight;
        // An empty selection has index -1, which the clamp turns into 0, the first item, so the
        // cast gets a value from 0 to 2.
        modbus->Parity = TModbusParity(std::clamp(ParityComboBox->currentIndex(), 0, 2));
        modbus->StopBits = StopBitsSpinBox->value() == 2 ? TModbusStopBits::Two : TModbusStopBits::One;
        modbus->Port = StdStr(LinuxPortEdit->text());
        modbus->Speed = SelectedSpeed();
        // The box's upper limit of 65535 is also the largest uint16_t, so the cast loses nothing.
        modbus->SlaveID = uint16_t(AddressSpinBox->value());
    } else if (auto* varno = dynamic_cast<TCommunicationTerminalVarnoCOM*>(&terminal)) {
        if (IsModbusClass()) return;
        varno->Port = StdStr(LinuxPortEdit->text());
        varno->Speed = SelectedSpeed();
        varno->Address = uint16_t(AddressSpinBox->value());
    }
}

// Refills only the list that belongs to terminalClass. Clearing comes before the null test, so
// without a helper no address counts as taken.
void TCommunicationTerminalCOMSettingsFrame::LoadRestrictions(const TCommunicationTerminalClass& terminalClass,
                                                              const ICommunicationTerminalSettingsFrameHelper* helper) {
    const bool modbus = IsModbusSerialClass(terminalClass);
    ShowModbusControls(modbus);
    if (modbus) {
        FRestrictedModbusIdentifiers.Clear();
        if (helper) FRestrictedModbusIdentifiers.Assign(helper->TCommunicationTerminalModbusCOM_RestrictedIdentifiers());
    } else if (&terminalClass == &TCommunicationTerminalVarnoCOM::Class()) {
        FRestrictedVarnoAddresses.Clear();
        if (helper) FRestrictedVarnoAddresses.Assign(helper->TCommunicationTerminalVarnoCOM_RestrictedAddresses());
    }
}

// The edited terminal is itself among the users of its port and address. Unless its entry is
// removed, its own unchanged address would be marked as already in use.
void TCommunicationTerminalCOMSettingsFrame::DropOwnRestriction(const TCommunicationTerminal& terminal) {
    if (const auto* modbus = dynamic_cast<const TCommunicationTerminalModbusCOM*>(&terminal)) {
        if (IsModbusClass()) FRestrictedModbusIdentifiers.RemoveOnce(modbus->Port, modbus->SlaveID);
    } else if (const auto* varno = dynamic_cast<const TCommunicationTerminalVarnoCOM*>(&terminal)) {
        if (!IsModbusClass()) FRestrictedVarnoAddresses.RemoveOnce(varno->Port, varno->Address);
    }
}

// The search speaks the instrument protocol only, so the Modbus classes report that they have
// none.
bool TCommunicationTerminalCOMSettingsFrame::FindDevicesProcedurePresent(const TCommunicationTerminalClass& terminalClass) {
    return &terminalClass == &TCommunicationTerminalVarnoCOM::Class();
}

// An address that is already in use doesn't fail the check; it is only marked by UpdateMarks.
bool TCommunicationTerminalCOMSettingsFrame::ValidateSettings() {
    return PortExists(StdStr(LinuxPortEdit->text())) && SpeedComboBox->currentIndex() >= 0;
}

// An address is taken only in combination with its port: if the list holds address 5 on
// /dev/ttyS0, then 5 is marked there but not on /dev/ttyS1. Text that doesn't parse as an address
// counts as free.
void TCommunicationTerminalCOMSettingsFrame::UpdateMarks() {
    if (ExplicitlyHidden(AddressSpinBox)) return;
    int32_t address = 0;
    bool used = false;
    if (ParseAddressText(StdStr(AddressSpinBox->text()), address)) {
        const std::string port = StdStr(LinuxPortEdit->text());
        used = IsModbusClass() ? FRestrictedModbusIdentifiers.Contains(port, address)
                               : FRestrictedVarnoAddresses.Contains(port, address);
    }
    const TValueMark mark = InUseMark(used);
    SetTextColor(AddressSpinBox, mark.Color);
    AddressExistsHintLabel->setVisible(mark.HintVisible);
}

// The address mark depends on the port as well, so changing the port has to recheck both.
void TCommunicationTerminalCOMSettingsFrame::LinuxPortEditChangeTracking() {
    SetTextColor(LinuxPortEdit, ValueMarkColor(PortExists(StdStr(LinuxPortEdit->text()))));
    UpdateMarks();
}

void TCommunicationTerminalCOMSettingsFrame::LinuxFindCOMPortsSpeedButtonClick() {
    std::vector<std::vector<std::string>> rows;
    // The names come without a folder, so a found ttyS0 becomes /dev/ttyS0, the form in which the
    // path goes into the edit.
    for (const std::string& name : FindSerialPorts(PortRoots)) rows.push_back({"/dev/" + name});
    // An empty list would look like a broken dialog.
    if (rows.empty()) throw Exception(_RSNoSerialPortsFound());
    const int chosen = ChooseFoundRow(_RSFoundPorts(), {_RSFoundPorts()}, rows);
    // A negative index means that nothing was chosen, and the typed port stays. Otherwise setText
    // triggers the port check through textChanged.
    if (chosen >= 0) LinuxPortEdit->setText(QStr(rows[size_t(chosen)][0]));
}

// Checks the port, runs the search under a progress dialog and offers what answered. Each port
// problem raises its own message, from the most specific to the general, before any dialog is
// created.
void TCommunicationTerminalCOMSettingsFrame::FindDevices(const TFoundDeviceSelectedEvent& onFound) {
    const std::string port = StdStr(LinuxPortEdit->text());
    if (PathIsNoSerialPort(port)) throw Exception(Format(_RSSerialPortNotDevice(), port));
    if (!PortExists(port)) throw Exception(Format(_RSSerialPortNotFound(), port));
    // Otherwise every request would fail and the search end as if nothing answered.
    if (!SerialPortAccessible(port)) throw Exception(Format(_RSSerialPortNoAccess(), port));
    // The port has just been found to exist, so what normally stops the search here is a missing
    // speed selection.
    if (!ValidateSettings()) return;
    // Whether the hosting form fixed them; the communication-type frame is disabled meanwhile.
    const bool speedFixed = !SpeedComboBox->isEnabledTo(this);
    // isEnabledTo(this) disregards a disabled frame or hosting form and looks only at the widget
    // itself and what lies between. Plain isEnabled would report both fields as fixed while the
    // frame is disabled.
    const bool addressFixed = !AddressSpinBox->isEnabledTo(this);
    // The flags say which values may vary. With the speed box disabled at 115200 and the address
    // box enabled, the call gets false with 115200 and true with the address shown.
    const TSerialDeviceSearch search = MakeSerialDeviceSearch(port, !speedFixed, SelectedSpeed(), !addressFixed,
                                                              uint16_t(AddressSpinBox->value()));
    // Under the dialog the user searches from, so its Cancel takes clicks and Esc.
    auto* progress = new TProgressForm(window(), _RSDeviceDiscovery(), std::string(), SerialSearchTotal(search), true);
    // The results are shared by both callbacks below, so they don't depend on this function's
    // local variables still existing when the callbacks run.
    auto found = std::make_shared<std::vector<TCOMDevice>>();
    auto cancelled = std::make_shared<bool>(false);
    // Becomes null if the frame is destroyed, which the result callback tests before it touches a
    // widget.
    QPointer<TCommunicationTerminalCOMSettingsFrame> self(this);
    RunDeviceSearch(
        progress,
        [search, progress, found, cancelled] {
            *found = SearchSerialDevices(search, [progress](const std::string& text, float position) {
                progress->UpdateProgress(text, position);
                // The answer tells the search whether to continue, so pressing Cancel takes effect
                // at the next progress report.
                return !progress->Cancelled();
            });
            *cancelled = progress->Cancelled();
        },
        [self, found, cancelled, onFound, speedFixed, addressFixed, port] {
            // A cancelled search that found something still goes on to the list, under a title
            // that says so; only an empty result ends with a message.
            if (found->empty()) {
                UserInteraction().ShowMessage(
                    Format(*cancelled ? _RSSerialSearchCancelled() : _RSNoSerialDevicesAnswered(), port));
                return;
            }
            const auto rows = FoundCOMDeviceRows(*found);
            const int chosen = ChooseFoundRow(*cancelled ? _RSFoundDevicesSearchCancelled() : _RSFoundDevices(),
                                              FoundCOMDeviceColumns(), rows);
            // The frame is tested after the choice, not before it, because it may be closed while
            // the list is open.
            if (chosen < 0 || !self) return;
            const TCOMDevice& device = (*found)[size_t(chosen)];
            if (!speedFixed)
                self->SpeedComboBox->setCurrentIndex(self->SpeedComboBox->findText(QString::number(device.Speed)));
            // A field the host has fixed keeps its value; a changed address is checked against the
            // taken ones through valueChanged.
            if (!addressFixed) self->AddressSpinBox->setValue(int(device.Address));
            // The callback may be empty. It receives the first two columns of the chosen row.
            if (onFound) onFound(rows[size_t(chosen)][0], rows[size_t(chosen)][1]);
        });
}

void RegisterCommunicationTerminalCOMSettingsFrame() {
    RegisterStrings();
    // The served class is handed on to the constructor, which lets one factory cover both
    // protocols.
    const auto factory = [](QWidget* owner, const TCommunicationTerminalClass& served) -> QWidget* {
        return new TCommunicationTerminalCOMSettingsFrame(owner, served);
    };
    for (const TCommunicationTerminalClass* terminalClass :
         {&TCommunicationTerminalVarnoCOM::Class(), &TCommunicationTerminalModbusRTU::Class(),
          &TCommunicationTerminalModbusASCII::Class()})
        RegisterCommunicationTerminalSettingsFrame(*terminalClass, factory);
}

}  // namespace varno
