/*
 * Runs the communication-type frame as a modal OK/Cancel dialog for one terminal and makes that
 * dialog available to the device tree. While the dialog is open its idle handler is chained onto
 * the application's, and OK follows ValidateSettings both there and on each SettingsChanged. On OK
 * a newly created terminal replaces the caller's pointer. RegisterCommunicationTerminalSettings
 * has to run before the dialog is first opened, since a class whose frame is not registered gets
 * no frame.
 */
#include "desktop/kit/FormControlsUnit.h"
#include "desktop/settings/CommunicationTerminalSettingsFormUnit.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <mutex>

#include "desktop/kit/DevicesTreeRunnersUnit.h"
#include "desktop/kit/QtUserInteractionUnit.h"
#include "desktop/settings/CommunicationTerminalCOMSettingsFrameUnit.h"
#include "desktop/settings/CommunicationTerminalKivInternalSettingsFrameUnit.h"
#include "desktop/settings/CommunicationTerminalModbusTCPSettingsFrameUnit.h"
#include "desktop/settings/CommunicationTerminalSettingsFrameUnit.h"
#include "desktop/settings/CommunicationTerminalVarnoIPSettingsFrameUnit.h"
#include "desktop/settings/CommunicationTerminalVarnoPassiveJSONEthernetSettingsFrameUnit.h"
#include "desktop/settings/CommunicationTerminalVarnoUSBSettingsFrameUnit.h"
#include "desktop/settings/VarnoPassiveJSONWiFiConfigurationFormUnit.h"
#include "exchange/CommunicationTerminalUnit.h"
#include "model/DeviceUnit.h"

namespace varno {

namespace {

const char* const CClassName = "TCommunicationTerminalSettingsForm";

void RegisterStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterEnglishUIStrings({
            {"TCommunicationTerminalSettingsFormCommunicationTerminalSettingsFormCaption",
             "Device communication settings"},
            {"TCommunicationTerminalSettingsFormCancelButtonText", "Cancel"},
        });
    });
}

}  // namespace

TCommunicationTerminalSettingsForm::TCommunicationTerminalSettingsForm(QWidget* owner) : TOKCancelDialog(owner) {
    RegisterStrings();
    setObjectName("CommunicationTerminalSettingsForm");
    setWindowTitle(QString::fromUtf8("Настройки связи с прибором"));
    setMinimumSize(380, 460);
    auto* layout = new QVBoxLayout(this);
    CommunicationTerminalSettingsFrame = new TCommunicationTerminalSettingsFrame(this);
    layout->addWidget(CommunicationTerminalSettingsFrame, 1);
    AddOKCancelButtons(*layout);
    connect(CommunicationTerminalSettingsFrame, &TCommunicationTerminalSettingsFrame::SettingsChanged, this,
            [this] { UpdateOKButton(); });
    // Needs the object names set above: the caption key, for example, is the class name followed
    // by the form's object name and "Caption".
    TranslateWidgets(*this, CClassName);
}

void TCommunicationTerminalSettingsForm::UpdateOKButton() {
    // The frame's idle work runs before validation, so that the button reflects its outcome. The
    // flag is dropped here; only the idle handler reports it onward.
    bool done = true;
    CommunicationTerminalSettingsFrame->OnIdle(this, done);
    OKButton->setEnabled(CommunicationTerminalSettingsFrame->ValidateSettings());
}

bool ShowCommunicationTerminalSettings(std::shared_ptr<TCommunicationTerminal>& terminal,
                                       const std::vector<const TCommunicationTerminalClass*>& classes,
                                       const ICommunicationTerminalSettingsFrameHelper* helper, bool stayOnTop) {
    TApplication& application = TApplication::Instance();
    TCommunicationTerminalSettingsForm form(application.MainForm);
    if (stayOnTop) form.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    TCommunicationTerminalSettingsFrame& frame = *form.CommunicationTerminalSettingsFrame;
    // The helper has to be assigned before the classes: building the frames hands the stored
    // helper to each of them.
    frame.AssignCommunicationTerminalSettingsFrameHelper(helper);
    frame.AdjustAvailableCommunicationTerminals(classes);
    // Without a terminal the first class stays selected, with its frame's initial values.
    if (terminal) {
        frame.ApplyRestrictions(*terminal);
        frame.GetSettings(*terminal);
    }
    form.UpdateOKButton();
    // The previous handler is kept in the form so that the new one can call it first and both
    // exits below can restore it.
    form.FOnIdle = application.OnIdle;
    application.OnIdle = [&form](bool& done) {
        if (form.FOnIdle) form.FOnIdle(done);
        // The frame's OnIdle starts by setting its flag to true, so passing done directly would
        // erase a false from the previous handler. With false from that handler and true from the
        // frame, the result stays false.
        bool frameDone = true;
        form.CommunicationTerminalSettingsFrame->OnIdle(&form, frameDone);
        done = done && frameDone;
        form.OKButton->setEnabled(form.CommunicationTerminalSettingsFrame->ValidateSettings());
    };
    int result = QDialog::Rejected;
    try {
        result = ExecuteModal(form);
    } catch (...) {
        // The handler refers to the local form, so it must be removed before the form is
        // destroyed, on an exception as well as on a normal return.
        application.OnIdle = form.FOnIdle;
        throw;
    }
    application.OnIdle = form.FOnIdle;
    if (result != QDialog::Accepted) return false;
    std::shared_ptr<TCommunicationTerminal> edited;
    frame.SetSettings(edited);
    terminal = std::move(edited);
    return true;
}

void RegisterCommunicationTerminalSettings() {
    RegisterStrings();
    RegisterCommunicationTerminalSettingsFrameStrings();
    RegisterCommunicationTerminalCOMSettingsFrame();
    RegisterCommunicationTerminalModbusTCPSettingsFrame();
    RegisterCommunicationTerminalVarnoIPSettingsFrame();
    RegisterCommunicationTerminalVarnoUSBSettingsFrames();
    RegisterCommunicationTerminalKivInternalSettingsFrame();
    RegisterCommunicationTerminalVarnoPassiveJSONEthernetSettingsFrame();
    RegisterVarnoPassiveJSONWiFiConfigurationFormStrings();
    WiFiConfigurationDialog() = ShowWiFiConfigurationForm;
    DevicesTreeRunners().ShowCommunicationTerminalSettings =
        [](const TDevice& device, const std::vector<std::string>& classNames,
           TDevicesTreeRunners::THelper& helper) -> std::shared_ptr<TCommunicationTerminal> {
        std::vector<const TCommunicationTerminalClass*> classes;
        // Looping over the names first keeps the order of classNames, which decides the class
        // selected initially. A name without a matching class adds nothing.
        for (const std::string& name : classNames)
            for (const TCommunicationTerminalClass* terminalClass : GCommunicationTerminalClasses)
                if (name == terminalClass->ClassName) classes.push_back(terminalClass);
        // A copy of the pointer: OK replaces only this copy, so the device keeps its old terminal
        // and the caller receives the new one.
        std::shared_ptr<TCommunicationTerminal> terminal = device.CommunicationTerminal;
        if (!ShowCommunicationTerminalSettings(terminal, classes, &helper, false)) return nullptr;
        return terminal;
    };
}

}  // namespace varno
