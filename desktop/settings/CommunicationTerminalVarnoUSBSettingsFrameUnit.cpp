/*
 * Edits the technological number of a USB terminal and, through a derived frame, of a Bluetooth LE
 * terminal. The base frame does the loading, saving and duplicate marking for both. It asks two
 * virtual methods, OwnTechNumber and UsedTechNumbers, which terminal type and which list of used
 * numbers apply. A terminal of another type is passed over without changing the field or the
 * terminal. Only the USB frame offers a search, which fills the number from the chosen row.
 */
#include "desktop/settings/CommunicationTerminalVarnoUSBSettingsFrameUnit.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <mutex>

#include "core/UserInteractionUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/settings/TerminalSettingsWidgetsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "frames/CommunicationTerminalSettingsFrameHelperUnit.h"
#include "settings/DeviceSearchRowsUnit.h"
#include "settings/SerialPortsUnit.h"

namespace varno {

namespace {

void RegisterStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterDeviceSearchRowsStrings();
        // Both frames contain the same number widgets but are translated under their own prefix,
        // so each text is added twice, for instance as
        // TCommunicationTerminalVarnoBLESettingsFrameTechNumberLabelText for the second.
        for (const char* frame : {"TCommunicationTerminalVarnoUSBSettingsFrame", "TCommunicationTerminalVarnoBLESettingsFrame"}) {
            const std::string prefix = frame;
            auto& manager = TLanguageManager::GetInstance();
            manager.AddEnglishUIString(prefix + "TechNumberLabelText", "Technological number");
            manager.AddEnglishUIString(prefix + "TechNumberEditHint", "Eight-digit number from the barcode sticker");
            manager.AddEnglishUIString(prefix + "TechNumberExistsHintLabelText",
                                       "A device with this technology number already exists");
        }
        RegisterEnglishUIStrings({
            {"TCommunicationTerminalVarnoBLESettingsFrameDeviceNotPairedWarningLabelText",
             "A device with this technology number is not paired with the computer! Please pair it using the "
             "operating system."},
        });
    });
}

}  // namespace

// Translation is done here and not in the shared constructor, because the derived frame needs
// another prefix and first has to add its own label.
TCommunicationTerminalVarnoUSBSettingsFrame::TCommunicationTerminalVarnoUSBSettingsFrame(QWidget* owner)
    : TCommunicationTerminalVarnoUSBSettingsFrame(owner, "CommunicationTerminalVarnoUSBSettingsFrame") {
    TranslateWidgets(*this, "TCommunicationTerminalVarnoUSBSettingsFrame");
}

// Builds the part common to both frames and leaves the widgets untranslated; a constructor that
// delegates to it must call TranslateWidgets itself.
TCommunicationTerminalVarnoUSBSettingsFrame::TCommunicationTerminalVarnoUSBSettingsFrame(QWidget* owner,
                                                                                       const char* objectName)
    : TTerminalSettingsFrameBase(owner, objectName) {
    RegisterStrings();
    QFormLayout* form = NewColumnWithForm();
    FTechNumber = TTechNumberField(this, "TechNumberLabel", "Технологический номер");
    TechNumberEdit = FTechNumber.Edit;
    TechNumberExistsHintLabel = FTechNumber.Hint;
    form->addRow(FTechNumber.Label, TechNumberEdit);
    FColumn->addWidget(TechNumberExistsHintLabel);
    FColumn->addStretch(1);
    connect(TechNumberEdit, &QLineEdit::textChanged, this, [this] { UpdateMarks(); });
    // In a constructor this runs the version of this class even when a derived frame is being
    // built. That is enough, as the derived frame does not override it.
    UpdateMarks();
}

// Hands out a pointer into the terminal, so one method serves both reading and writing. The
// const_cast is acceptable only while callers that got a const terminal just read through the
// pointer; SetSettings, the one that writes, has a non-const terminal. On false the pointer is
// null and must not be used.
bool TCommunicationTerminalVarnoUSBSettingsFrame::OwnTechNumber(const TCommunicationTerminal& terminal,
                                                                std::string*& techNumber) const {
    auto* usb = dynamic_cast<const TCommunicationTerminalVarnoUSB*>(&terminal);
    techNumber = usb ? const_cast<std::string*>(&usb->TechNumber) : nullptr;
    return usb != nullptr;
}

// Overridden together with OwnTechNumber: the list and the terminal type must belong to the same
// kind of connection.
std::vector<std::string> TCommunicationTerminalVarnoUSBSettingsFrame::UsedTechNumbers(
    const ICommunicationTerminalSettingsFrameHelper& helper) const {
    return helper.TCommunicationTerminalVarnoUSB_RestrictedTechNumbers();
}

void TCommunicationTerminalVarnoUSBSettingsFrame::GetSettings(const TCommunicationTerminal& terminal) {
    std::string* techNumber = nullptr;
    if (OwnTechNumber(terminal, techNumber)) FTechNumber.SetText(*techNumber);
}

void TCommunicationTerminalVarnoUSBSettingsFrame::SetSettings(TCommunicationTerminal& terminal) {
    std::string* techNumber = nullptr;
    if (OwnTechNumber(terminal, techNumber)) *techNumber = FTechNumber.Text();
}

// The class argument is not needed, since the virtual UsedTechNumbers already picks the list for
// this kind of frame. A null helper leaves the list empty.
void TCommunicationTerminalVarnoUSBSettingsFrame::LoadRestrictions(
    const TCommunicationTerminalClass&, const ICommunicationTerminalSettingsFrameHelper* helper) {
    FRestrictedTechNumbers.Clear();
    if (helper) FRestrictedTechNumbers.Assign(UsedTechNumbers(*helper));
}

// Call it after LoadRestrictions, which rebuilds the list and would bring the terminal's own
// number back.
void TCommunicationTerminalVarnoUSBSettingsFrame::DropOwnRestriction(const TCommunicationTerminal& terminal) {
    std::string* techNumber = nullptr;
    if (OwnTechNumber(terminal, techNumber)) FRestrictedTechNumbers.RemoveOnce(*techNumber);
}

void TCommunicationTerminalVarnoUSBSettingsFrame::UpdateMarks() { FTechNumber.Mark(FRestrictedTechNumbers); }

// Runs on the main thread; the hosting frame is disabled meanwhile.
void TCommunicationTerminalVarnoUSBSettingsFrame::FindDevices(const TFoundDeviceSelectedEvent& onFound) {
    // The search finishes before the list is opened and has no progress dialog or Cancel.
    const auto rows = FindUSBDeviceRows();
    // An empty list would look like a broken dialog.
    if (rows.empty()) return UserInteraction().ShowMessage(_RSNoUSBDevicesAnswered());
    const int chosen = ChooseFoundRow(_RSFoundDevices(), USBSearchColumns(), rows);
    if (chosen < 0) return;
    // Cell 1 is the technological number. Setting it fires textChanged, so a number already in use
    // is marked at once.
    FTechNumber.SetText(rows[size_t(chosen)][1]);
    // The callback is optional; it gets cells 0 and 1 of the chosen row.
    if (onFound) onFound(rows[size_t(chosen)][0], rows[size_t(chosen)][1]);
}

// --- BLE -----------------------------------------------------------------------------------------

TCommunicationTerminalVarnoBLESettingsFrame::TCommunicationTerminalVarnoBLESettingsFrame(QWidget* owner)
    : TCommunicationTerminalVarnoUSBSettingsFrame(owner, "CommunicationTerminalVarnoBLESettingsFrame") {
    DeviceNotPairedWarningLabel = NewHintLabel(this, "DeviceNotPairedWarningLabel",
                                               "Прибор с таким технологическим номером не сопряжён с компьютером! "
                                               "Выполните сопряжение средствами операционной системы.");
    // Shown from the start and not tied to a check of the pairing state: nothing here hides it for
    // a paired device.
    DeviceNotPairedWarningLabel->setVisible(true);
    // The position counts on what the base constructor put into the column: index 2 is meant to
    // follow the form and the duplicate hint and to precede the stretch. Adding a widget there
    // shifts it.
    FColumn->insertWidget(2, DeviceNotPairedWarningLabel);
    FPerDeviceControls = {DeviceNotPairedWarningLabel};
    // Comes last so that the warning label already exists and is translated with the inherited
    // widgets.
    TranslateWidgets(*this, "TCommunicationTerminalVarnoBLESettingsFrame");
}

// Same contract as in the base class, but for Bluetooth LE terminals; a USB terminal gives false
// and a null pointer here.
bool TCommunicationTerminalVarnoBLESettingsFrame::OwnTechNumber(const TCommunicationTerminal& terminal,
                                                                std::string*& techNumber) const {
    auto* ble = dynamic_cast<const TCommunicationTerminalVarnoBLE*>(&terminal);
    techNumber = ble ? const_cast<std::string*>(&ble->TechNumber) : nullptr;
    return ble != nullptr;
}

std::vector<std::string> TCommunicationTerminalVarnoBLESettingsFrame::UsedTechNumbers(
    const ICommunicationTerminalSettingsFrameHelper& helper) const {
    return helper.TCommunicationTerminalVarnoBLE_RestrictedTechNumbers();
}

// Registers the strings first, then ties each terminal class to its own frame type.
void RegisterCommunicationTerminalVarnoUSBSettingsFrames() {
    RegisterStrings();
    RegisterCommunicationTerminalSettingsFrameOf<TCommunicationTerminalVarnoUSBSettingsFrame>(
        TCommunicationTerminalVarnoUSB::Class());
    RegisterCommunicationTerminalSettingsFrameOf<TCommunicationTerminalVarnoBLESettingsFrame>(
        TCommunicationTerminalVarnoBLE::Class());
}

}  // namespace varno
