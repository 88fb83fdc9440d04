// The interface every settings frame of the parameter dialogs implements, and what those frames
// and dialogs share: the idle hook a dialog installs while it runs, the value colours, labelled
// rows, and writing into a parameter under its device's lock.
#pragma once

#include <cstdint>
#include <functional>

#include "desktop/kit/GuiApplicationUnit.h"
#include "model/ParameterUnit.h"

class QBoxLayout;
class QLabel;
class QLineEdit;
class QObject;
class QWidget;

namespace varno {

class TDevice;

class IParameterSettingsFrame {
public:
    static constexpr const char* IID = "{87E0EEF2-0F55-4191-AB06-6756D6FD7F79}";
    virtual ~IParameterSettingsFrame() = default;

    // Controls from the parameter, and back.
    virtual void GetSettings(TParameter& parameter) = 0;
    virtual void SetSettings(TParameter& parameter) = 0;
    // The device that owns (or will own) the parameter; nullptr when none.
    // A frame that none of them restricts keeps the no-op defaults.
    virtual void ApplyRestrictions(TDevice*) {}
    virtual void ApplyRestrictions(TParameter&) {}
    // Which controls exist for this kind of value.
    virtual void ApplyRestrictions(TParameterClass) {}
    // Enabled states and dependent boxes.
    virtual void OnIdle(QObject* sender, bool& done) = 0;
    virtual bool ValidateSettings() { return true; }

    // Runs after every edit of the frame, so the dialog's buttons follow at once.
    std::function<void()> OnSettingsChanged;

protected:
    void SettingsChanged() {
        if (OnSettingsChanged) OnSettingsChanged();
    }
};

// While it lives, the application's idle handler runs the previous one first and then Handler;
// the previous one comes back when it ends, also through an exception.
class TIdleHook {
public:
    explicit TIdleHook(std::function<void(bool& done)> handler);
    ~TIdleHook();
    TIdleHook(const TIdleHook&) = delete;
    TIdleHook& operator=(const TIdleHook&) = delete;

private:
    TApplication::TIdleEvent FOnIdle;
};

// Text colour of an edit: black while valid, red otherwise.
void SetValueColor(QWidget& widget, bool valid);
uint32_t ValueColor(const QWidget& widget);

QLabel* AddFrameLabel(QWidget* owner, QBoxLayout* layout, const char* name, const char* text);
// Edit turns what is typed into capitals, its cursor staying in place; Changed follows each edit
// once the text is in capitals. Context ends the connection.
void KeepCapitals(QLineEdit* edit, QObject* context, std::function<void()> changed);

// Write runs under the lock of Parameter's device (the polling thread reads those fields).
void WriteParameterLocked(TParameter& parameter, const std::function<void()>& write);

}  // namespace varno
