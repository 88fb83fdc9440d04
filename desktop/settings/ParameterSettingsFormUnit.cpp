/*
 * Runs one modal dialog around one settings frame and connects these dialogs to the device tree's
 * commands. A Show function picks the frame type, the helper templates prepare the frame from the
 * parameter or list, and RunParameterSettingsForm puts it on the page and runs the dialog. While
 * the dialog is open, edits and idle time both lead to IdleCheck, which lets the frame refresh
 * itself and enables OK by its validation. Values go back to the parameters only after OK, under
 * the device lock, which is taken either by the helper or by the frame itself.
 */
#include "desktop/kit/FormControlsUnit.h"
#include "desktop/settings/ParameterSettingsFormUnit.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <memory>
#include <mutex>

#include "desktop/kit/DevicesTreeRunnersUnit.h"
#include "desktop/settings/AddParameterFormUnit.h"
#include "desktop/settings/CalculationSettingsFrameUnit.h"
#include "desktop/settings/ModbusParameterSettingsFrameUnit.h"
#include "desktop/settings/OPCParameterSettingsFrameUnit.h"
#include "desktop/settings/ParameterCommonSettingsFrameUnit.h"
#include "desktop/settings/PolynomialCoefficientsFormUnit.h"
#include "desktop/settings/ThresholdsSettingsFrameUnit.h"
#include "desktop/settings/VarnoParameterSettingsFrameUnit.h"
#include "model/CalculatedParameterUnit.h"
#include "model/ModbusParameterUnit.h"
#include "model/OPCParameterUnit.h"
#include "model/VarnoParameterUnit.h"

namespace varno {

namespace {

constexpr const char* CClassName = "TParameterSettingsForm";

// Each title serves as both the window caption and the page title. The English texts are
// registered by the address of these objects, so they must be the same objects that are passed to
// the dialog.
RESOURCESTRING(_RSParameterCommonSettings, "Общие настройки");
RESOURCESTRING(_RSParameterThresholdsSettings, "Настройки пороговых значений");
RESOURCESTRING(_RSParameterCalculationSettings, "Настройки вычисления");
RESOURCESTRING(_RSParameterReadSettings, "Настройки вычитывания");
RESOURCESTRING(_RSParameterOPCSettings, "Настройки OPC");

// One dialog run with Frame on its page (none: an empty page); Write runs on OK.
bool RunParameterSettingsForm(const TResourceString& title, std::unique_ptr<QWidget> frameWidget,
                              IParameterSettingsFrame* frame, const std::function<void()>& write) {
    TParameterSettingsForm form(ActingWindow());
    form.setWindowTitle(QStr(title()));
    auto* page = new QWidget;
    page->setObjectName("TabItem");
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    form.TabControl->addTab(page, QStr(title()));
    // Adding the frame to the layout makes it a child of the page, so Qt deletes it together with
    // the form. That is why the unique_ptr gives up ownership here.
    if (frameWidget) layout->addWidget(frameWidget.release());
    if (frame) {
        // The form keeps a plain pointer to the frame. It stays valid until this function returns,
        // because the frame is a descendant of the form.
        form.FParameterSettingsFrames = {frame};
        // An edit updates the OK button at once instead of waiting for the next idle call.
        frame->OnSettingsChanged = [&form] {
            bool done = true;
            form.IdleCheck(done);
        };
    }
    bool accepted = false;
    {
        // The hook lives only as long as the modal run, so the previous idle handler is back
        // before anything is written. The check before ExecuteModal gives OK its right state from
        // the moment the dialog appears.
        TIdleHook hook([&form](bool& done) { form.IdleCheck(done); });
        bool done = true;
        form.IdleCheck(done);
        accepted = ExecuteModal(form) == QDialog::Accepted;
    }
    // The form is still in scope, so the write can read the frame's controls although the dialog
    // has closed.
    if (accepted && frame && write) write();
    return accepted;
}

// Prepare fills the frame before the form shows; an exception it raises frees both.
template <typename Frame>
bool RunParameterSettings(const TResourceString& title, const std::function<void(Frame&)>& prepare,
                          const std::function<void(Frame&)>& write) {
    auto owned = std::make_unique<Frame>();
    prepare(*owned);
    // The pointer is taken before the move because owned is empty afterwards. Frame must be both a
    // QWidget and an IParameterSettingsFrame, as the same object is passed in both roles.
    Frame* frame = owned.get();
    return RunParameterSettingsForm(title, std::move(owned), frame, [&] { write(*frame); });
}

TDevice* OwnerDeviceOf(TParameter& parameter) { return parameter.OwnerDevice(); }

// Restrictions come before values: TReadSettingsFrame, for one, stores the class kind there and
// later chooses its rows, validation and polynomial text by it.
template <typename Frame>
void PrepareOne(Frame& frame, TParameter& parameter) {
    frame.ApplyRestrictions(OwnerDeviceOf(parameter));
    frame.ApplyRestrictions(parameter);
    frame.GetSettings(parameter);
}

// For frames whose SetSettings writes without locking. The lock is taken on OK and held just for
// the write, not while the user is editing.
template <typename Frame>
bool ShowOne(const TResourceString& title, TParameter& parameter) {
    return RunParameterSettings<Frame>(
        title, [&](Frame& f) { PrepareOne(f, parameter); },
        [&](Frame& f) { WriteParameterLocked(parameter, [&] { f.SetSettings(parameter); }); });
}

// The same for a frame whose SetSettings takes the parameter's write lock itself.
template <typename Frame>
bool ShowOneSelfLocking(const TResourceString& title, TParameter& parameter) {
    return RunParameterSettings<Frame>(
        title, [&](Frame& f) { PrepareOne(f, parameter); }, [&](Frame& f) { f.SetSettings(parameter); });
}

// Several parameters at once: the frame shows what they share and Write stores the edits.
template <typename Frame, typename List>
bool ShowMany(const TResourceString& title, const List& parameters, const std::function<void(Frame&)>& write) {
    return RunParameterSettings<Frame>(
        title,
        [&](Frame& f) {
            // These overloads are not part of IParameterSettingsFrame, so a frame used for several
            // parameters must declare them itself: ApplyRestrictions without arguments and
            // GetSettings for the list type.
            f.ApplyRestrictions();
            f.GetSettings(parameters);
        },
        write);
}

// The default write hands the whole list to the frame, which then has to do the locking, as
// TParameterCommonSettingsFrame does for each parameter.
template <typename Frame, typename List>
bool ShowMany(const TResourceString& title, const List& parameters) {
    return ShowMany<Frame>(title, parameters, [&](Frame& f) { f.SetSettings(parameters); });
}

}  // namespace

// The once flag makes repeated calls harmless.
void RegisterParameterSettingsFormStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSParameterCommonSettings, "Common settings"},
            {&_RSParameterThresholdsSettings, "Thresholds settings"},
            {&_RSParameterCalculationSettings, "Calculation settings"},
            {&_RSParameterReadSettings, "Read settings"},
            {&_RSParameterOPCSettings, "OPC settings"},
        });
        RegisterEnglishUIStrings({{"TParameterSettingsFormCancelButtonText", "Cancel"}});
    });
}

// The dialog is resizable upwards from 400 by 540. Its tab bar is hidden because there is a single
// page whose title already stands in the window caption.
TParameterSettingsForm::TParameterSettingsForm(QWidget* owner) : TOKCancelDialog(owner) {
    setObjectName("ParameterSettingsForm");
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setMinimumSize(400, 540);
    resize(400, 540);
    auto* main = new QVBoxLayout(this);
    TabControl = new QTabWidget(this);
    TabControl->setObjectName("TabControl");
    TabControl->tabBar()->hide();
    main->addWidget(TabControl, 1);
    AddOKCancelButtons(*main);
    TranslateWidgets(*this, CClassName);
    // Centres the form on its owner. For an owner of 1000 by 800 at (100, 100) the centre is (599,
    // 499), the form's own centre is (199, 269), and the form moves to (400, 230).
    if (owner) move(owner->geometry().center() - rect().center());
}

// OnIdle runs before validation because it may change controls that validation reads. After one
// invalid frame the later ones still get their OnIdle call but are no longer validated. Done can
// only go from true to false here, and with no frames OK is enabled.
void TParameterSettingsForm::IdleCheck(bool& done) {
    bool valid = true;
    for (IParameterSettingsFrame* frame : FParameterSettingsFrames) {
        bool frameDone = true;
        frame->OnIdle(this, frameDone);
        done = done && frameDone;
        valid = valid && frame->ValidateSettings();
    }
    OKButton->setEnabled(valid);
}

bool ShowParameterCommonSettings(TParameter& parameter) {
    return ShowOne<TParameterCommonSettingsFrame>(_RSParameterCommonSettings, parameter);
}

bool ShowParametersCommonSettings(const std::vector<TParameter*>& parameters) {
    return ShowMany<TParameterCommonSettingsFrame>(_RSParameterCommonSettings, parameters);
}

// Uses the self-locking variant, so the thresholds frame is responsible for the device lock when
// it writes. Wrapping it in WriteParameterLocked as well would take the lock twice.
bool ShowParameterThresholdsSettings(TParameter& parameter) {
    return ShowOneSelfLocking<TThresholdsSettingsFrame>(_RSParameterThresholdsSettings, parameter);
}

bool ShowParametersThresholdsSettings(const std::vector<TParameter*>& parameters) {
    return ShowMany<TThresholdsSettingsFrame>(_RSParameterThresholdsSettings, parameters);
}

bool ShowParameterCalculationSettings(TCalculatedParameter& parameter) {
    return ShowOneSelfLocking<TCalculationSettingsFrame>(_RSParameterCalculationSettings, parameter);
}

bool ShowParametersCalculationSettings(const std::vector<TCalculatedParameter*>& parameters) {
    return ShowMany<TCalculationSettingsFrame>(_RSParameterCalculationSettings, parameters,
                                               [&](TCalculationSettingsFrame& f) {
                                                   // The list is written through the frame's
                                                   // SetSettings for one parameter, so each one gets
                                                   // the same edited values and the frame locks for
                                                   // each in turn. Null entries are skipped.
                                                   for (TCalculatedParameter* p : parameters)
                                                       if (p) f.SetSettings(*p);
                                               });
}

// The runtime type selects the frame. Both frames are run through ShowOne, so their SetSettings is
// called with the device lock already held.
bool ShowParameterReadSettings(TMeasuredParameter& parameter) {
    if (dynamic_cast<TVarnoParameter*>(&parameter))
        return ShowOne<TVarnoParameterSettingsFrame>(_RSParameterReadSettings, parameter);
    if (dynamic_cast<TModbusParameter*>(&parameter))
        return ShowOne<TModbusParameterSettingsFrame>(_RSParameterReadSettings, parameter);
    // Neither family: an empty page that writes nothing.
    return RunParameterSettingsForm(_RSParameterReadSettings, nullptr, nullptr, {});
}

bool ShowParameterOPCSettings(TMeasuredParameter& parameter) {
    return ShowOne<TOPCParameterSettingsFrame>(_RSParameterOPCSettings, parameter);
}

// Registers the texts first, so the English strings are known before a command can open a dialog,
// and then assigns the entries of the shared runner table. Calling it again just replaces the
// entries with equal ones.
void RegisterParameterSettingsDialogs() {
    RegisterParameterSettingsFormStrings();
    RegisterParameterCommonSettingsFrameStrings();
    RegisterVarnoParameterSettingsFrameStrings();
    RegisterModbusParameterSettingsFrameStrings();
    RegisterPolynomialCoefficientsFormStrings();
    RegisterCalculationSettingsFrameStrings();
    RegisterThresholdsSettingsFrameStrings();
    RegisterAddParameterFormStrings();
    auto& r = DevicesTreeRunners();
    r.ShowParameterCommonSettings = [](TParameter& p) { return ShowParameterCommonSettings(p); };
    r.ShowParametersCommonSettings = [](const std::vector<TParameter*>& p) { return ShowParametersCommonSettings(p); };
    r.ShowParameterThresholdsSettings = [](TParameter& p) { return ShowParameterThresholdsSettings(p); };
    r.ShowParametersThresholdsSettings = [](const std::vector<TParameter*>& p) {
        return ShowParametersThresholdsSettings(p);
    };
    // A parameter that is not calculated yields false without opening a dialog.
    r.ShowParameterCalculationSettings = [](TParameter& p) {
        auto* c = dynamic_cast<TCalculatedParameter*>(&p);
        return c && ShowParameterCalculationSettings(*c);
    };
    // Narrows a mixed selection to its calculated parameters: of three selected parameters with
    // one calculated, a list of one is passed on. The cast turns a null entry into null, so those
    // drop out too.
    r.ShowParametersCalculationSettings = [](const std::vector<TParameter*>& parameters) {
        std::vector<TCalculatedParameter*> calculated;
        for (TParameter* p : parameters)
            if (auto* c = dynamic_cast<TCalculatedParameter*>(p)) calculated.push_back(c);
        return ShowParametersCalculationSettings(calculated);
    };
    r.ShowParameterReadSettings = [](TMeasuredParameter& p) { return ShowParameterReadSettings(p); };
    r.ShowParameterOPCSettings = [](TMeasuredParameter& p) { return ShowParameterOPCSettings(p); };
    // The add and copy entries only forward to their dialogs and return the result, with the
    // target channel passed by reference.
    r.ShowAddVarnoParameter = [](TChannel& c) { return ShowAddVarnoParameter(c); };
    r.ShowAddModbusParameter = [](TChannel& c) { return ShowAddModbusParameter(c); };
    r.ShowAddOPCParameter = [](TChannel& c) { return ShowAddOPCParameter(c); };
    r.ShowAddCalculatedParameter = [](TChannel& c) { return ShowAddCalculatedParameter(c); };
    r.ShowCopyVarnoParameter = [](const TParameter& s, TChannel& c) { return ShowCopyVarnoParameter(s, c); };
    r.ShowCopyModbusParameter = [](const TParameter& s, TChannel& c) { return ShowCopyModbusParameter(s, c); };
    r.ShowCopyOPCParameter = [](const TParameter& s, TChannel& c) { return ShowCopyOPCParameter(s, c); };
    r.ShowCopyCalculatedParameter = [](const TParameter& s, TChannel& c) { return ShowCopyCalculatedParameter(s, c); };
}

}  // namespace varno
