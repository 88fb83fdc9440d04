// How a device's communication terminal is chosen and edited: the interface every per-class
// settings frame implements, the table of those frames by terminal class (filled at start-up,
// since the terminal classes know no widgets), and the communication-type frame that offers the
// classes a device may use and shows the frame of the chosen one.
#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QToolButton;

namespace varno {

class TCommunicationTerminal;
struct TCommunicationTerminalClass;
class ICommunicationTerminalSettingsFrameHelper;

inline constexpr const char* CICommunicationTerminalSettingsFrameGUID = "{061406D3-DAA3-48A9-8D00-83A3296E07C3}";

// Called when the user picks a found device: its name and technological number.
using TFoundDeviceSelectedEvent = std::function<void(const std::string& deviceName, const std::string& techNumber)>;

// Implemented by every per-class settings frame (a QWidget). Helper may be nullptr: then nothing
// is marked as used.
class ICommunicationTerminalSettingsFrame {
public:
    virtual ~ICommunicationTerminalSettingsFrame() = default;
    // Shows the terminal's values when it is of a class this frame serves; otherwise nothing.
    virtual void GetSettings(const TCommunicationTerminal& terminal) = 0;
    // Writes the edited values into the terminal when it is of a class this frame serves.
    virtual void SetSettings(TCommunicationTerminal& terminal) = 0;
    // Prepares for that class (fixed port, visible fields) and loads the values in use.
    virtual void ApplyRestrictions(const TCommunicationTerminalClass& terminalClass,
                                   const ICommunicationTerminalSettingsFrameHelper* helper) = 0;
    // The same for the terminal's class, then drops the terminal's own value from the values in
    // use once, so that the device being edited does not collide with itself.
    virtual void ApplyRestrictions(const TCommunicationTerminal& terminal,
                                   const ICommunicationTerminalSettingsFrameHelper* helper) = 0;
    // Several devices at once: the fields that must differ per device are hidden or unmarked.
    // A frame without such fields keeps this and the other defaults below: no search, no idle
    // work, nothing to refuse.
    virtual void AdjustForMultiple() {}
    virtual bool FindDevicesProcedurePresent(const TCommunicationTerminalClass&) { return false; }
    // Runs the search; when the user picks a found device, fills the frame and calls OnFound.
    virtual void FindDevices(const TFoundDeviceSelectedEvent&) {}
    // Idle work; Done true when nothing is pending.
    virtual void OnIdle(QObject*, bool& done) { done = true; }
    // The entered values can be written.
    virtual bool ValidateSettings() { return true; }
};

// --- Frames by terminal class ------------------------------------------------------------------
// Creates the frame owned by Owner, serving ServedClass (the class the terminal class names as
// the one its frame serves, e.g. the Modbus serial class for RTU and ASCII).
using TCommunicationTerminalSettingsFrameFactory =
    std::function<QWidget*(QWidget* owner, const TCommunicationTerminalClass& servedClass)>;

// Registered once per terminal class at start-up; a second registration replaces the first.
void RegisterCommunicationTerminalSettingsFrame(const TCommunicationTerminalClass& terminalClass,
                                                TCommunicationTerminalSettingsFrameFactory factory);
// Registers TFrame, made with its owner alone, as the frame of TerminalClass.
template <typename TFrame>
void RegisterCommunicationTerminalSettingsFrameOf(const TCommunicationTerminalClass& terminalClass) {
    RegisterCommunicationTerminalSettingsFrame(
        terminalClass, [](QWidget* owner, const TCommunicationTerminalClass&) -> QWidget* { return new TFrame(owner); });
}
// The class's settings frame owned by Owner, or nullptr when the class has none (the "none"
// terminal) or none is registered for it.
QWidget* CreateCommunicationTerminalSettingsFrame(const TCommunicationTerminalClass& terminalClass, QWidget* owner);

// --- Communication-type frame ------------------------------------------------------------------
class TCommunicationTerminalSettingsFrame : public QWidget {
    Q_OBJECT
public:
    using TCommunicationTerminalChangedEvent = std::function<void(const TCommunicationTerminalClass* terminalClass)>;

    explicit TCommunicationTerminalSettingsFrame(QWidget* owner = nullptr);
    ~TCommunicationTerminalSettingsFrame() override;

    // Rebuilds the frame for these classes, in this order; selects the first.
    void AdjustAvailableCommunicationTerminals(const std::vector<const TCommunicationTerminalClass*>& classes);
    // The same by class name; unknown names are skipped.
    void AdjustAvailableCommunicationTerminals(const std::vector<std::string>& classNames);
    void AssignCommunicationTerminalSettingsFrameHelper(const ICommunicationTerminalSettingsFrameHelper* helper);
    void ApplyRestrictions(const TCommunicationTerminalClass& terminalClass);
    void ApplyRestrictions(const TCommunicationTerminal& terminal);
    // Selects the terminal's class and hands the terminal to every per-class frame.
    void GetSettings(const TCommunicationTerminal& terminal);
    // A new terminal of the selected class (the "none" terminal when none is selected) with the
    // visible frame's values; the caller keeps the old one.
    void SetSettings(std::shared_ptr<TCommunicationTerminal>& terminal);
    void AdjustForMultiple();
    void OnIdle(QObject* sender, bool& done);
    bool ValidateSettings();

    const TCommunicationTerminalClass* SelectedCommunicationTerminalClass() const;
    QWidget* VisibleCommunicationTerminalSettingsFrame() const;
    // Per-class frames in the offered order (a class without a frame maps to nullptr).
    const std::vector<std::pair<const TCommunicationTerminalClass*, QWidget*>>& CommunicationTerminalSettingsFrames() const {
        return FCommunicationTerminalSettingsFrames;
    }

    TCommunicationTerminalChangedEvent OnCommunicationTerminalChanged;
    TFoundDeviceSelectedEvent OnFoundDeviceSelected;

    QComboBox* CommunicationTerminalComboBox = nullptr;
    QToolButton* FindDevicesSpeedButton = nullptr;

signals:
    // Any edit in the frame or a change of class: dialogs re-check ValidateSettings.
    void SettingsChanged();

private:
    void CommunicationTerminalComboBoxChange();
    void FindDevicesSpeedButtonClick();
    void WatchEdits(QWidget* frame);

    std::vector<std::pair<const TCommunicationTerminalClass*, QWidget*>> FCommunicationTerminalSettingsFrames;
    const ICommunicationTerminalSettingsFrameHelper* FCommunicationTerminalSettingsFrameHelper = nullptr;
    QLabel* FCommunicationTerminalLabel = nullptr;
    QWidget* FFrameArea = nullptr;
};

// English texts of the frame; safe to call more than once.
void RegisterCommunicationTerminalSettingsFrameStrings();

}  // namespace varno
