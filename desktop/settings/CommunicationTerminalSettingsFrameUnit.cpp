/*
 * Offers a list of terminal classes in a combo box and shows the settings frame that belongs to
 * the chosen one. Frames come from a factory table keyed by class name, which must be filled
 * before the list is built. Each offered class gets one combo box item and one entry in
 * FCommunicationTerminalSettingsFrames, and the selected item decides which frame is visible,
 * validated and written. Restrictions, terminal values and idle calls go to all frames that
 * implement the interface, hidden ones included. Edits and class changes come together in the
 * SettingsChanged signal, on which an owner can validate again.
 */
#include "desktop/settings/CommunicationTerminalSettingsFrameUnit.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QStyle>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <mutex>

#include "desktop/kit/GuiApplicationUnit.h"
#include "exchange/CommunicationTerminalUnit.h"

namespace varno {

namespace {

// A function-local static is constructed on first use, so the table is ready however early a
// registration comes.
std::map<std::string, TCommunicationTerminalSettingsFrameFactory>& FrameFactories() {
    static std::map<std::string, TCommunicationTerminalSettingsFrameFactory> factories;
    return factories;
}

const TCommunicationTerminalClass* FindTerminalClass(const std::string& className) {
    for (const auto* terminalClass : GCommunicationTerminalClasses)
        if (terminalClass->ClassName == className) return terminalClass;
    return nullptr;
}

}  // namespace

void RegisterCommunicationTerminalSettingsFrame(const TCommunicationTerminalClass& terminalClass,
                                                TCommunicationTerminalSettingsFrameFactory factory) {
    FrameFactories()[terminalClass.ClassName] = std::move(factory);
}

QWidget* CreateCommunicationTerminalSettingsFrame(const TCommunicationTerminalClass& terminalClass, QWidget* owner) {
    const TCommunicationTerminalSettingsFrameInfo info = terminalClass.CreateCommunicationTerminalSettingsFrame();
    // The class itself says whether it has a frame. The name is only tested for being empty; the
    // lookup below goes by ClassName.
    if (info.FrameClassName.empty()) return nullptr;
    const auto found = FrameFactories().find(terminalClass.ClassName);
    // An empty factory is treated like a missing one, because calling an empty std::function
    // throws.
    if (found == FrameFactories().end() || !found->second) return nullptr;
    // A class may name another one as served, which lets several classes share one kind of frame.
    // Otherwise the frame serves the class it was requested for.
    return found->second(owner, info.TerminalClass ? *info.TerminalClass : terminalClass);
}

void RegisterCommunicationTerminalSettingsFrameStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterEnglishUIStrings({
            {"TCommunicationTerminalSettingsFrameCommunicationTerminalLabelText", "Communication type"},
            {"TCommunicationTerminalSettingsFrameCommunicationTerminalComboBoxHint",
             "Method of connecting the device to the computer"},
            {"TCommunicationTerminalSettingsFrameFindDevicesSpeedButtonHint", "Find devices"},
        });
    });
}

// --- TCommunicationTerminalSettingsFrame --------------------------------------------------------

TCommunicationTerminalSettingsFrame::TCommunicationTerminalSettingsFrame(QWidget* owner) : QWidget(owner) {
    RegisterCommunicationTerminalSettingsFrameStrings();
    setObjectName("CommunicationTerminalSettingsFrame");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    FCommunicationTerminalLabel = new QLabel(QString::fromUtf8("Интерфейс связи"), this);
    FCommunicationTerminalLabel->setObjectName("CommunicationTerminalLabel");
    layout->addWidget(FCommunicationTerminalLabel);

    auto* row = new QHBoxLayout;
    CommunicationTerminalComboBox = new QComboBox(this);
    CommunicationTerminalComboBox->setObjectName("CommunicationTerminalComboBox");
    CommunicationTerminalComboBox->setToolTip(QString::fromUtf8("Способ подключения прибора к компьютеру"));
    row->addWidget(CommunicationTerminalComboBox, 1);
    FindDevicesSpeedButton = new QToolButton(this);
    FindDevicesSpeedButton->setObjectName("FindDevicesSpeedButton");
    FindDevicesSpeedButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    FindDevicesSpeedButton->setToolTip(QString::fromUtf8("Найти приборы"));
    // Hidden until CommunicationTerminalComboBoxChange finds a frame that has a search for the
    // selected class.
    FindDevicesSpeedButton->setVisible(false);
    row->addWidget(FindDevicesSpeedButton);
    layout->addLayout(row);

    FFrameArea = new QWidget(this);
    FFrameArea->setObjectName("CommunicationTerminalSettingsFrameArea");
    auto* area = new QVBoxLayout(FFrameArea);
    area->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FFrameArea, 1);

    ConnectGuarded(CommunicationTerminalComboBox, &QComboBox::currentIndexChanged, this,
                   [this] { CommunicationTerminalComboBoxChange(); });
    OnClickGuarded(FindDevicesSpeedButton, this, [this] { FindDevicesSpeedButtonClick(); });
    TranslateWidgets(*this, "TCommunicationTerminalSettingsFrame");
}

TCommunicationTerminalSettingsFrame::~TCommunicationTerminalSettingsFrame() = default;

void TCommunicationTerminalSettingsFrame::AdjustAvailableCommunicationTerminals(
    const std::vector<const TCommunicationTerminalClass*>& classes) {
    // Clearing the box and adding the first item both change the current index, which would run
    // the change handler on a half-built list. Signals stay blocked until return, and the handler
    // is called once explicitly at the end, which also covers an empty list.
    const QSignalBlocker blocker(CommunicationTerminalComboBox);
    // Deleting is harmless for classes stored with nullptr. The vector must be cleared before
    // anything walks it again, since its pointers are now dangling.
    for (auto& [terminalClass, frame] : FCommunicationTerminalSettingsFrames) delete frame;
    FCommunicationTerminalSettingsFrames.clear();
    CommunicationTerminalComboBox->clear();
    for (const TCommunicationTerminalClass* terminalClass : classes) {
        if (!terminalClass) continue;
        QWidget* frame = CreateCommunicationTerminalSettingsFrame(*terminalClass, FFrameArea);
        if (frame) {
            frame->setParent(FFrameArea);
            // Hidden explicitly, or each frame would appear together with the area. The change
            // handler shows the selected one.
            frame->hide();
            FFrameArea->layout()->addWidget(frame);
            if (auto* settings = dynamic_cast<ICommunicationTerminalSettingsFrame*>(frame))
                settings->ApplyRestrictions(*terminalClass, FCommunicationTerminalSettingsFrameHelper);
            // Connected after the restrictions are applied, so values set while preparing the
            // frame are not reported as edits.
            WatchEdits(frame);
        }
        // A class without a frame is still entered, with nullptr, so that it can be selected and
        // keeps its place in the order.
        FCommunicationTerminalSettingsFrames.emplace_back(terminalClass, frame);
        // The class pointer travels through the item data as an integer and is cast back on
        // reading, so the class objects must outlive the items.
        CommunicationTerminalComboBox->addItem(QStr(terminalClass->CommunicationTerminalName()),
                                               QVariant::fromValue(quintptr(terminalClass)));
    }
    if (CommunicationTerminalComboBox->count() > 0) CommunicationTerminalComboBox->setCurrentIndex(0);
    CommunicationTerminalComboBoxChange();
}

void TCommunicationTerminalSettingsFrame::AdjustAvailableCommunicationTerminals(
    const std::vector<std::string>& classNames) {
    std::vector<const TCommunicationTerminalClass*> classes;
    for (const auto& name : classNames)
        if (const auto* terminalClass = FindTerminalClass(name)) classes.push_back(terminalClass);
    AdjustAvailableCommunicationTerminals(classes);
}

void TCommunicationTerminalSettingsFrame::AssignCommunicationTerminalSettingsFrameHelper(
    const ICommunicationTerminalSettingsFrameHelper* helper) {
    // Only the pointer is kept, so the helper must stay alive while this frame uses it. Existing
    // frames do not receive it until the next ApplyRestrictions or rebuild.
    FCommunicationTerminalSettingsFrameHelper = helper;
}

void TCommunicationTerminalSettingsFrame::ApplyRestrictions(const TCommunicationTerminalClass& terminalClass) {
    // A dynamic_cast of nullptr gives nullptr, so this test skips classes without a frame as well
    // as widgets that lack the interface.
    for (auto& [served, frame] : FCommunicationTerminalSettingsFrames)
        if (auto* settings = dynamic_cast<ICommunicationTerminalSettingsFrame*>(frame))
            settings->ApplyRestrictions(terminalClass, FCommunicationTerminalSettingsFrameHelper);
    emit SettingsChanged();
}

void TCommunicationTerminalSettingsFrame::ApplyRestrictions(const TCommunicationTerminal& terminal) {
    // Hidden frames are prepared too, so that switching the class later shows a frame whose
    // restrictions are already loaded.
    for (auto& [served, frame] : FCommunicationTerminalSettingsFrames)
        if (auto* settings = dynamic_cast<ICommunicationTerminalSettingsFrame*>(frame))
            settings->ApplyRestrictions(terminal, FCommunicationTerminalSettingsFrameHelper);
    emit SettingsChanged();
}

void TCommunicationTerminalSettingsFrame::GetSettings(const TCommunicationTerminal& terminal) {
    const std::string className = terminal.ClassType().ClassName;
    // If the terminal's class is not offered, the loop ends with the selection unchanged. Classes
    // are matched by name here, not by address.
    for (int i = 0; i < CommunicationTerminalComboBox->count(); ++i) {
        const auto* terminalClass =
            reinterpret_cast<const TCommunicationTerminalClass*>(CommunicationTerminalComboBox->itemData(i).value<quintptr>());
        if (terminalClass && terminalClass->ClassName == className) {
            CommunicationTerminalComboBox->setCurrentIndex(i);
            break;
        }
    }
    for (auto& [served, frame] : FCommunicationTerminalSettingsFrames)
        if (auto* settings = dynamic_cast<ICommunicationTerminalSettingsFrame*>(frame)) settings->GetSettings(terminal);
    // Emitted explicitly because selecting an item that is already current raises no change
    // signal.
    emit SettingsChanged();
}

void TCommunicationTerminalSettingsFrame::SetSettings(std::shared_ptr<TCommunicationTerminal>& terminal) {
    const TCommunicationTerminalClass* selected = SelectedCommunicationTerminalClass();
    // With nothing selected the base class creates the terminal, so the result does not depend on
    // a valid selection.
    std::shared_ptr<TCommunicationTerminal> created =
        selected ? selected->Create() : TCommunicationTerminal::Class().Create();
    // Only the visible frame writes. Two frames can serve the same class, and a hidden one would
    // then overwrite the user's input with its own values.
    for (auto& [served, frame] : FCommunicationTerminalSettingsFrames)
        if (frame && frame == VisibleCommunicationTerminalSettingsFrame())
            if (auto* settings = dynamic_cast<ICommunicationTerminalSettingsFrame*>(frame)) settings->SetSettings(*created);
    // Assigned last, so an exception from a frame leaves the caller's pointer as it was.
    terminal = std::move(created);
}

void TCommunicationTerminalSettingsFrame::AdjustForMultiple() {
    for (auto& [served, frame] : FCommunicationTerminalSettingsFrames)
        if (auto* settings = dynamic_cast<ICommunicationTerminalSettingsFrame*>(frame)) settings->AdjustForMultiple();
    emit SettingsChanged();
}

void TCommunicationTerminalSettingsFrame::OnIdle(QObject* sender, bool& done) {
    done = true;
    for (auto& [served, frame] : FCommunicationTerminalSettingsFrames)
        if (auto* settings = dynamic_cast<ICommunicationTerminalSettingsFrame*>(frame)) {
            // Each frame gets its own flag, and one false makes the total false without ending the
            // loop: true, false, true gives false, yet all three frames had their turn.
            bool frameDone = true;
            settings->OnIdle(sender, frameDone);
            done = done && frameDone;
        }
}

bool TCommunicationTerminalSettingsFrame::ValidateSettings() {
    if (!SelectedCommunicationTerminalClass()) return false;
    auto* settings = dynamic_cast<ICommunicationTerminalSettingsFrame*>(VisibleCommunicationTerminalSettingsFrame());
    return settings && settings->ValidateSettings();
}

const TCommunicationTerminalClass* TCommunicationTerminalSettingsFrame::SelectedCommunicationTerminalClass() const {
    const int index = CommunicationTerminalComboBox->currentIndex();
    // The index is -1 when the box is empty.
    if (index < 0) return nullptr;
    return reinterpret_cast<const TCommunicationTerminalClass*>(
        CommunicationTerminalComboBox->itemData(index).value<quintptr>());
}

QWidget* TCommunicationTerminalSettingsFrame::VisibleCommunicationTerminalSettingsFrame() const {
    const TCommunicationTerminalClass* selected = SelectedCommunicationTerminalClass();
    // Null classes are never stored, so a null selection matches no entry. The result is therefore
    // nullptr both for no selection and for a class without a frame.
    for (const auto& [served, frame] : FCommunicationTerminalSettingsFrames)
        if (served == selected) return frame;
    return nullptr;
}

void TCommunicationTerminalSettingsFrame::CommunicationTerminalComboBoxChange() {
    // Repainting is suspended between hiding the old frame and showing the new one, so the
    // intermediate empty state is not drawn.
    setUpdatesEnabled(false);
    for (auto& [served, frame] : FCommunicationTerminalSettingsFrames)
        if (frame) frame->hide();
    const TCommunicationTerminalClass* selected = SelectedCommunicationTerminalClass();
    QWidget* visible = VisibleCommunicationTerminalSettingsFrame();
    if (visible) visible->show();
    auto* settings = dynamic_cast<ICommunicationTerminalSettingsFrame*>(visible);
    // The selected class is passed along because a frame may serve several classes, and the answer
    // can depend on which one is chosen.
    FindDevicesSpeedButton->setVisible(settings && selected && settings->FindDevicesProcedurePresent(*selected));
    setUpdatesEnabled(true);
    // The callback runs before the signal, so slots of SettingsChanged already see whatever it
    // altered. It receives nullptr when nothing is selected.
    if (OnCommunicationTerminalChanged) OnCommunicationTerminalChanged(selected);
    emit SettingsChanged();
}

void TCommunicationTerminalSettingsFrame::FindDevicesSpeedButtonClick() {
    const TCommunicationTerminalClass* selected = SelectedCommunicationTerminalClass();
    auto* settings = dynamic_cast<ICommunicationTerminalSettingsFrame*>(VisibleCommunicationTerminalSettingsFrame());
    if (!selected || !settings || !settings->FindDevicesProcedurePresent(*selected)) return;
    // Disabled for the whole search, so that the user cannot start a second one or switch the
    // class under the running frame if events are processed meanwhile. The catch block enables the
    // widget again before passing the exception on.
    setEnabled(false);
    try {
        settings->FindDevices(OnFoundDeviceSelected);
    } catch (...) {
        setEnabled(true);
        throw;
    }
    setEnabled(true);
    emit SettingsChanged();
}

// Every editor of a per-class frame reports its edits, so that dialogs re-check OK at once.
void TCommunicationTerminalSettingsFrame::WatchEdits(QWidget* frame) {
    // The search is recursive and also finds the line edits inside combo boxes and spin boxes, so
    // one keystroke may emit SettingsChanged more than once; slots must tolerate repeats. Only
    // children that exist at this moment are watched.
    for (auto* edit : frame->findChildren<QLineEdit*>())
        connect(edit, &QLineEdit::textChanged, this, &TCommunicationTerminalSettingsFrame::SettingsChanged);
    for (auto* box : frame->findChildren<QComboBox*>()) {
        connect(box, &QComboBox::currentIndexChanged, this, &TCommunicationTerminalSettingsFrame::SettingsChanged);
        connect(box, &QComboBox::editTextChanged, this, &TCommunicationTerminalSettingsFrame::SettingsChanged);
    }
    // The common base of spin boxes and time editors has no value signal, so the end of editing is
    // used for all of them. Integer spin boxes additionally report each value change below.
    for (auto* spin : frame->findChildren<QAbstractSpinBox*>())
        connect(spin, &QAbstractSpinBox::editingFinished, this, &TCommunicationTerminalSettingsFrame::SettingsChanged);
    for (auto* spin : frame->findChildren<QSpinBox*>())
        connect(spin, &QSpinBox::valueChanged, this, &TCommunicationTerminalSettingsFrame::SettingsChanged);
    // Only checkable buttons emit toggled, so clicking an ordinary push button reports nothing.
    for (auto* button : frame->findChildren<QAbstractButton*>())
        connect(button, &QAbstractButton::toggled, this, &TCommunicationTerminalSettingsFrame::SettingsChanged);
}

}  // namespace varno
