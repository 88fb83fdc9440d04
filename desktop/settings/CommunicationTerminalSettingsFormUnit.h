// The dialog that edits the communication terminal of one device, and the registration of every
// terminal settings frame and of the dialog's entry in the device list window's table.
#pragma once

#include <QDialog>

#include <memory>
#include <vector>

#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/FormControlsUnit.h"

class QPushButton;

namespace varno {

class TCommunicationTerminal;
struct TCommunicationTerminalClass;
class ICommunicationTerminalSettingsFrameHelper;
class TCommunicationTerminalSettingsFrame;

class TCommunicationTerminalSettingsForm : public TOKCancelDialog {
    Q_OBJECT
public:
    explicit TCommunicationTerminalSettingsForm(QWidget* owner);

    // OK exactly while the frame's values can be written.
    void UpdateOKButton();

    TCommunicationTerminalSettingsFrame* CommunicationTerminalSettingsFrame;
    TApplication::TIdleEvent FOnIdle;
};

// True on OK with a new terminal of the chosen class in Terminal (the caller keeps the old one);
// Terminal unchanged on Cancel.
bool ShowCommunicationTerminalSettings(std::shared_ptr<TCommunicationTerminal>& terminal,
                                       const std::vector<const TCommunicationTerminalClass*>& classes,
                                       const ICommunicationTerminalSettingsFrameHelper* helper, bool stayOnTop);

// Every per-class frame of this folder, the English texts, and the device list window's entry.
void RegisterCommunicationTerminalSettings();

}  // namespace varno
