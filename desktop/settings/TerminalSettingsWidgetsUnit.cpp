/*
 * Builds the widgets that the terminal frames share, colours a value by whether it is free or in
 * use, and runs device searches off the main thread. A frame calls NewColumnWithForm first and
 * EndColumnWithPerDeviceHint last, because the second adds to the column that the first creates.
 * Restrictions pass through LoadRestrictions and DropOwnRestriction to UpdateMarks, which the
 * concrete frame supplies. The technological-number field is optional: a null Edit means the frame
 * has none, and the base then skips it.
 */
#include "desktop/settings/TerminalSettingsWidgetsUnit.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

#include "core/ThreadUnit.h"
#include "exchange/CommunicationTerminalUnit.h"
#include "desktop/kit/DialogsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/ProgressFormUnit.h"
#include "settings/TerminalRestrictionsUnit.h"
#include "shell/AddDeviceUnit.h"

namespace varno {

// Both roles are set because edits and spin boxes draw with Text and labels with WindowText. The
// alpha byte counts: 0xFFFF0000 is opaque red, while 0x00FF0000 would be invisible.
void SetTextColor(QWidget* widget, uint32_t argb) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Text, QColor::fromRgba(argb));
    palette.setColor(QPalette::WindowText, QColor::fromRgba(argb));
    widget->setPalette(palette);
}

uint32_t TextColor(const QWidget* widget) { return widget->palette().color(QPalette::Text).rgba(); }

// A new child widget reports isHidden until it is shown, so that test alone is not enough; the
// attribute records that setVisible, show or hide was called on it.
bool ExplicitlyHidden(const QWidget* widget) {
    return widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide);
}

QLabel* NewLabel(QWidget* parent, const char* name, const char* text) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(name);
    return label;
}

QLabel* AddSpinBoxRow(QWidget* parent, QFormLayout& form, QSpinBox*& box, const char* name, int low, int high,
                      int value, const char* labelName, const char* labelText) {
    box = new QSpinBox(parent);
    box->setObjectName(name);
    // The range goes first: a new spin box spans 0 to 99, so setting 500 before the range would
    // leave 99.
    box->setRange(low, high);
    box->setValue(value);
    QLabel* label = NewLabel(parent, labelName, labelText);
    form.addRow(label, box);
    return label;
}

QLabel* NewHintLabel(QWidget* parent, const char* name, const char* text) {
    QLabel* label = NewLabel(parent, name, text);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setVisible(false);
    return label;
}

QLineEdit* NewTechNumberEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(QStr(ProposedTechNumber()), parent);
    edit->setObjectName(name);
    edit->setMaxLength(int(CTechNumberLength));
    // The pattern accepts the empty string and partial numbers so that the field can be cleared
    // and typed digit by digit. It filters typing, not setText, and whether the number is complete
    // is tested separately.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,8}")), edit));
    edit->setInputMethodHints(Qt::ImhDigitsOnly);
    edit->setToolTip(QString::fromUtf8("Восьмизначный номер с наклейки со штрихкодом"));
    return edit;
}

TTechNumberField::TTechNumberField(QWidget* parent, const char* labelName, const char* labelText, const char* editName,
                                   bool centredHint)
    : Label(NewLabel(parent, labelName, labelText)), Edit(NewTechNumberEdit(parent, editName)) {
    const char* const hint = "Прибор с таким технологическим номером уже существует";
    Hint = centredHint ? NewHintLabel(parent, "TechNumberExistsHintLabel", hint)
                       : NewLabel(parent, "TechNumberExistsHintLabel", hint);
    // NewHintLabel already hides its label but NewLabel does not, so this line matters for the
    // plain hint.
    Hint->setVisible(false);
}

std::string TTechNumberField::Text() const { return StdStr(Edit->text()); }

void TTechNumberField::SetText(const std::string& number) { Edit->setText(QStr(number)); }

bool TTechNumberField::Complete() const { return IsTechNumberComplete(Text()); }

void TTechNumberField::AdjustForMultiple() {
    // Once set, both Mark overloads return at once; otherwise the next mark could bring the hidden
    // hint back.
    FMultiple = true;
    for (QWidget* widget : {static_cast<QWidget*>(Label), static_cast<QWidget*>(Edit), static_cast<QWidget*>(Hint)})
        widget->setVisible(false);
}

void TTechNumberField::Mark(const TRestrictedTexts& used) {
    if (FMultiple) return;
    const TValueMark mark = TechNumberMark(Text(), used);
    SetTextColor(Edit, mark.Color);
    Hint->setVisible(mark.HintVisible);
}

// The hint appears for Used alone; the other marks show through the colour only.
void TTechNumberField::Mark(const TRestrictedTechNumbers& used, const std::string& key) {
    if (FMultiple) return;
    const TTechNumberMark mark = CheckTechNumber(Text(), used, key);
    SetTextColor(Edit, TechNumberColor(mark));
    Hint->setVisible(mark == TTechNumberMark::Used);
}

TTerminalSettingsFrameBase::TTerminalSettingsFrameBase(QWidget* owner, const char* objectName) : QWidget(owner) {
    setObjectName(objectName);
}

QFormLayout* TTerminalSettingsFrameBase::NewColumnWithForm() {
    FColumn = new QVBoxLayout(this);
    FColumn->setContentsMargins(0, 0, 0, 0);
    auto* form = new QFormLayout;
    FColumn->addLayout(form);
    return form;
}

QLabel* TTerminalSettingsFrameBase::EndColumnWithPerDeviceHint(QLabel* label, QWidget* box, const char* name,
                                                               const char* text) {
    QLabel* hint = NewHintLabel(this, name, text);
    FColumn->addWidget(hint);
    FColumn->addStretch(1);
    // Replaces the list that AdjustForMultiple hides, so a control added to it earlier would be
    // lost.
    FPerDeviceControls = {label, box, hint};
    return hint;
}

void TTerminalSettingsFrameBase::ApplyRestrictions(const TCommunicationTerminalClass& terminalClass,
                                                   const ICommunicationTerminalSettingsFrameHelper* helper) {
    LoadRestrictions(terminalClass, helper);
    UpdateMarks();
}

void TTerminalSettingsFrameBase::ApplyRestrictions(const TCommunicationTerminal& terminal,
                                                   const ICommunicationTerminalSettingsFrameHelper* helper) {
    // The own value can be dropped only after the lists are loaded. The marks are then refreshed a
    // second time, since the first refresh still counted the terminal's own value as taken.
    ApplyRestrictions(terminal.ClassType(), helper);
    DropOwnRestriction(terminal);
    UpdateMarks();
}

void TTerminalSettingsFrameBase::AdjustForMultiple() {
    for (QWidget* control : FPerDeviceControls) control->setVisible(false);
    if (FTechNumber.Edit) FTechNumber.AdjustForMultiple();
}

bool TTerminalSettingsFrameBase::ValidateSettings() { return !FTechNumber.Edit || FTechNumber.Complete(); }

// The QPointer turns null if the progress window is destroyed while Work runs, and deleting null
// does nothing. The window goes first so that it does not block the error message or whatever
// Finished opens.
void RunDeviceSearch(TProgressForm* progress, std::function<void()> work, std::function<void()> finished) {
    QPointer<TProgressForm> window(progress);
    TThread::CreateAnonymousThread(std::move(work), [window, finished = std::move(finished)](TThread& thread) {
        delete window.data();
        if (const std::exception_ptr error = thread.FatalException()) {
            TApplication::Instance().HandleException(nullptr, error);
            return;
        }
        Guarded(nullptr, finished);
    });
}

int ChooseFoundRow(const std::string& caption, const std::vector<std::string>& columns,
                   const std::vector<std::vector<std::string>>& rows) {
    int index = -1;
    if (!SelectStringGridRow(caption, columns, rows, index)) return -1;
    // Guards callers that index rows with the result: with three rows, an index of 3 comes back as
    // -1.
    return index >= 0 && size_t(index) < rows.size() ? index : -1;
}

}  // namespace varno
