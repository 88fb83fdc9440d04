// Small pieces the settings dialogs share: named controls, the OK and Cancel row, centring on
// the main window, the run of a settings dialog, and buttons that show a path in a colour of
// their own.
#pragma once

#include <QDialog>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class QBoxLayout;
class QHBoxLayout;
class QPushButton;
class QTableView;
class QTableWidget;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace varno {

// The object name is the component name tests and translation look for.
template <typename T>
T* Named(T* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

// "OK", named OKName, and "Отмена" of Owner at the right of a new row; they do nothing yet.
QHBoxLayout* NewOKCancelRow(QWidget& owner, QPushButton*& ok, QPushButton*& cancel, const char* okName = "OKButton");
// Form named Name, titled Title, at least Minimum and at first Size: the column laying it out.
QVBoxLayout* NewDialogColumn(QDialog& form, const char* name, const char* title, QSize minimum, QSize size);
// Content filling Form above a row with OK at its right.
void LayOutAboveOK(QDialog& form, QWidget& content, QPushButton& ok);
// Enter in Dialog presses the first of Forward that is shown and enabled (Next before Done in a
// wizard); with none usable it does nothing. The Back buttons never take Enter, even with the
// focus, so that Enter can never throw away what was typed. Other buttons keep Enter while they
// have the focus.
void SetEnterButtons(QDialog& dialog, std::initializer_list<QPushButton*> forward,
                     std::initializer_list<QPushButton*> back);

// "OK" (default) and "Отмена" along the bottom of Layout, accepting and rejecting Form.
void AddOKCancelButtons(QDialog& form, QVBoxLayout& layout, QPushButton*& ok, QPushButton*& cancel);

// The shell of a dialog that ends with OK or Cancel: its two buttons.
class TOKCancelDialog : public QDialog {
public:
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

protected:
    using QDialog::QDialog;
    // The buttons along the bottom of Layout, as AddOKCancelButtons places them.
    void AddOKCancelButtons(QVBoxLayout& layout) { varno::AddOKCancelButtons(*this, layout, OKButton, CancelButton); }
};
// Centred on the window that owns the form (the main window when none does).
void CentreOnOwner(QWidget& form);
// The window that owns the dialogs the user opens: the one he acts in (ActingWindow); nullptr
// before the main window exists.
QWidget* DialogOwner();
// Centred on its owner, then run modally: true on OK.
bool ExecuteCentred(QDialog& form);
// The settings dialog of Target, made of Args and the acting window as its owner: the form shows
// Target's values and, on OK only, writes the edited ones back.
template <typename TForm, typename TTarget, typename... TArgs>
bool RunSettingsForm(TTarget& target, TArgs&... args) {
    TForm form(args..., DialogOwner());
    form.GetSettings(target);
    if (!ExecuteCentred(form)) return false;
    form.SetSettings(target);
    return true;
}
// A flat button of a caption's tool bar: its object name, the sign it shows and its hint.
struct TGlyphButton {
    const char* Name;
    const char* Glyph;
    const char* Hint;
};
// A row at the end of Layout: Caption at the left and, at the right, a tool bar of Owner named
// ToolBarName holding the buttons, made and returned in their order.
std::vector<QToolButton*> AddCaptionWithTools(QWidget& owner, QBoxLayout& layout, QWidget* caption,
                                              const char* toolBarName, std::initializer_list<TGlyphButton> buttons);
// A table whose rows are chosen one at a time and never edited in place, without row numbers.
void SetRowPickerGrid(QTableView& grid);
// Such a table of Owner named Name, its columns headed by Headers and sharing its width equally,
// also while it is resized.
QTableWidget* NewRowPickerTable(QWidget& owner, const char* name, const QStringList& headers);
// A text shown on a button as it is: "&" would otherwise be taken for a mnemonic.
QString PlainButtonText(const std::string& text);
// The button's text in a 32-bit ARGB colour instead of the style's.
void SetButtonTextColor(QWidget& button, uint32_t argb);

}  // namespace varno
