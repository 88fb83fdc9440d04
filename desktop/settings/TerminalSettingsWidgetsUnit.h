// What the terminal settings frames share on screen: text colours of the marks, labels and
// centred hints, the technological-number field, and the device searches that run behind the
// progress window on a thread of their own.
#pragma once

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "settings/ServiceSettingsUnit.h"
#include "settings/TerminalRestrictionsUnit.h"

class QLabel;
class QLineEdit;
class QWidget;
class QFormLayout;

namespace varno {

class TProgressForm;

// The text colour (ARGB) of an edit or spin box.
void SetTextColor(QWidget* widget, uint32_t argb);
uint32_t TextColor(const QWidget* widget);

// Hidden by the program, not merely not shown yet (a frame's controls before its window opens).
bool ExplicitlyHidden(const QWidget* widget);

QLabel* NewLabel(QWidget* parent, const char* name, const char* text);
// A centred, word-wrapped hint that starts hidden.
QLabel* NewHintLabel(QWidget* parent, const char* name, const char* text);
// Eight digits at most, nothing else can be typed.
QLineEdit* NewTechNumberEdit(QWidget* parent, const char* name = "TechNumberEdit");

// The technological-number field of a terminal frame: its label, its edit and the hint that
// another device has the number. The frame places the three in its own layout; the field marks
// the number and hides itself for several devices (the number differs per device), after which
// it marks nothing.
class TTechNumberField {
public:
    TTechNumberField() = default;
    // CentredHint: the centred, word-wrapped hint of the instrument frames; otherwise a plain one.
    TTechNumberField(QWidget* parent, const char* labelName, const char* labelText,
                     const char* editName = "TechNumberEdit", bool centredHint = true);

    std::string Text() const;
    void SetText(const std::string& number);
    // Exactly eight characters.
    bool Complete() const;
    void AdjustForMultiple();
    bool Multiple() const { return FMultiple; }
    // Red while incomplete, black when complete; a number in use wins with its colour and hint.
    void Mark(const TRestrictedTexts& used);
    // The remote copies' marks: used per terminal key, and incomplete wins over used.
    void Mark(const TRestrictedTechNumbers& used, const std::string& key);

    QLabel* Label = nullptr;
    QLineEdit* Edit = nullptr;
    QLabel* Hint = nullptr;

private:
    bool FMultiple = false;
};

// Runs Work on an anonymous thread while Progress (shown now, owned here) keeps the windows
// from input. Afterwards, in the main thread, the window is freed, then Finished runs, or an
// exception of Work is shown instead.
void RunDeviceSearch(TProgressForm* progress, std::function<void()> work, std::function<void()> finished);

// The grid selection dialog; the chosen row or -1.
int ChooseFoundRow(const std::string& caption, const std::vector<std::string>& columns,
                   const std::vector<std::vector<std::string>>& rows);

}  // namespace varno
