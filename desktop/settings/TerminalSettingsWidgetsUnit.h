// What the terminal settings frames share on screen: text colours of the marks, labels and
// centred hints, the technological-number field, the frames' common base, and the device
// searches that run behind the progress window on a thread of their own.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/settings/CommunicationTerminalSettingsFrameUnit.h"
#include "settings/ServiceSettingsUnit.h"
#include "settings/TerminalRestrictionsUnit.h"

class QLabel;
class QLineEdit;
class QSpinBox;
class QFormLayout;
class QVBoxLayout;

namespace varno {

class TProgressForm;

// The text colour (ARGB) of an edit or spin box.
void SetTextColor(QWidget* widget, uint32_t argb);
uint32_t TextColor(const QWidget* widget);

// Hidden by the program, not merely not shown yet (a frame's controls before its window opens).
bool ExplicitlyHidden(const QWidget* widget);

QLabel* NewLabel(QWidget* parent, const char* name, const char* text);
// A spin box of Parent named Name, from Low to High at Value, in a new row of Form after its
// label: the label.
QLabel* AddSpinBoxRow(QWidget* parent, QFormLayout& form, QSpinBox*& box, const char* name, int low, int high,
                      int value, const char* labelName, const char* labelText);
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

// What every per-class terminal frame does alike: the values in use of a class loaded, then for
// an edited terminal its own value dropped once, each followed by new marks; for several devices
// the controls of the values that differ per device hidden (and the technological number, when
// the frame has one); a frame with a technological number is valid once the number is complete.
class TTerminalSettingsFrameBase : public QWidget, public ICommunicationTerminalSettingsFrame {
public:
    void ApplyRestrictions(const TCommunicationTerminalClass& terminalClass,
                           const ICommunicationTerminalSettingsFrameHelper* helper) final;
    void ApplyRestrictions(const TCommunicationTerminal& terminal,
                           const ICommunicationTerminalSettingsFrameHelper* helper) final;
    void AdjustForMultiple() override;
    bool ValidateSettings() override;

protected:
    TTerminalSettingsFrameBase(QWidget* owner, const char* objectName);
    // The frame's margin-less column (FColumn) whose first row is the form returned.
    QFormLayout* NewColumnWithForm();
    // The hint that the value is in use, ending the column; the label, the box and the hint are
    // the controls shown for one device only.
    QLabel* EndColumnWithPerDeviceHint(QLabel* label, QWidget* box, const char* name, const char* text);

    // The values in use for the class, from Helper when there is one.
    virtual void LoadRestrictions(const TCommunicationTerminalClass& terminalClass,
                                  const ICommunicationTerminalSettingsFrameHelper* helper) = 0;
    // Drops the edited terminal's own value from them; nothing for a terminal of another kind.
    virtual void DropOwnRestriction(const TCommunicationTerminal& terminal) = 0;
    virtual void UpdateMarks() = 0;

    QVBoxLayout* FColumn = nullptr;
    std::vector<QWidget*> FPerDeviceControls;
    TTechNumberField FTechNumber;
};

// A frame of one terminal type: it reads, writes and drops the own value of that type only.
template <class TTerminal>
class TTerminalSettingsFrame : public TTerminalSettingsFrameBase {
public:
    void GetSettings(const TCommunicationTerminal& terminal) override {
        if (const auto* own = dynamic_cast<const TTerminal*>(&terminal)) Read(*own);
    }
    void SetSettings(TCommunicationTerminal& terminal) override {
        if (auto* own = dynamic_cast<TTerminal*>(&terminal)) Write(*own);
    }

protected:
    using TTerminalSettingsFrameBase::TTerminalSettingsFrameBase;
    virtual void Read(const TTerminal& terminal) = 0;
    virtual void Write(TTerminal& terminal) = 0;
    virtual void DropOwn(const TTerminal& terminal) = 0;

private:
    void DropOwnRestriction(const TCommunicationTerminal& terminal) final {
        if (const auto* own = dynamic_cast<const TTerminal*>(&terminal)) DropOwn(*own);
    }
};

// Runs Work on an anonymous thread while Progress (shown now, owned here) keeps the windows
// from input. Afterwards, in the main thread, the window is freed, then Finished runs, or an
// exception of Work is shown instead.
void RunDeviceSearch(TProgressForm* progress, std::function<void()> work, std::function<void()> finished);

// The grid selection dialog; the chosen row or -1.
int ChooseFoundRow(const std::string& caption, const std::vector<std::string>& columns,
                   const std::vector<std::vector<std::string>>& rows);

}  // namespace varno
