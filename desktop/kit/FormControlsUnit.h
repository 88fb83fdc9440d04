// Small pieces the settings dialogs share: named controls, the OK and Cancel row, centring on
// the main window, the run of a settings dialog, and buttons that show a path in a colour of
// their own.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

class QDialog;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace varno {

// The object name is the component name tests and translation look for.
template <typename T>
T* Named(T* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

// "OK" (default) and "Отмена" along the bottom of Layout, accepting and rejecting Form.
void AddOKCancelButtons(QDialog& form, QVBoxLayout& layout, QPushButton*& ok, QPushButton*& cancel);
void CentreOnMainForm(QWidget& form);
// The main window that owns the dialogs; nullptr before it exists.
QWidget* DialogOwner();
// Centred on the main window, then run modally: true on OK.
bool ExecuteCentred(QDialog& form);
// The settings dialog of Target, owned by the main window: the form shows Target's values and,
// on OK only, writes the edited ones back.
template <typename TForm, typename TTarget>
bool RunSettingsForm(TTarget& target) {
    TForm form(DialogOwner());
    form.GetSettings(target);
    if (!ExecuteCentred(form)) return false;
    form.SetSettings(target);
    return true;
}
// A text shown on a button as it is: "&" would otherwise be taken for a mnemonic.
QString PlainButtonText(const std::string& text);
// The button's text in a 32-bit ARGB colour instead of the style's.
void SetButtonTextColor(QWidget& button, uint32_t argb);

}  // namespace varno
