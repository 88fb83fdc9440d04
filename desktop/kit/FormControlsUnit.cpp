/*
 * Builds the shared parts of dialogs: button rows, layouts, captions with tool buttons,
 * row-picking tables and placement on the screen. Widgets and layouts are handed to Qt parents, so
 * callers receive plain pointers they do not delete. A typical OK/Cancel dialog gets its column
 * first, then its button row, which also installs the Enter handling, and is finally centred and
 * run modally.
 */
#include "desktop/kit/FormControlsUnit.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "desktop/kit/GuiApplicationUnit.h"

namespace varno {

namespace {

// Sees the Enter that no field of the dialog took for itself (a line edit, a spin box or a list
// passes it on to its window).
class TEnterButtons : public QObject {
public:
    // The dialog is the parent, so the filter lives as long as the dialog does. QPointer turns
    // null if a button is destroyed earlier, which the filter checks before each use.
    TEnterButtons(QDialog& dialog, std::initializer_list<QPushButton*> forward) : QObject(&dialog) {
        for (QPushButton* button : forward) FForward.emplace_back(button);
        dialog.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        // Enter on the numeric keypad carries KeypadModifier and still counts as plain Enter;
        // Ctrl+Enter or Shift+Enter goes on to the dialog's own handling.
        if (key->modifiers() & ~Qt::KeypadModifier) return false;
        for (const QPointer<QPushButton>& button : FForward)
            if (button && button->isVisible() && button->isEnabled()) {
                button->click();
                return true;
            }
        // Enter is swallowed even when no button is usable; otherwise QDialog would handle the key
        // itself and look for a default button to press.
        return true;
    }

private:
    std::vector<QPointer<QPushButton>> FForward;
};

}  // namespace

void SetEnterButtons(QDialog& dialog, std::initializer_list<QPushButton*> forward,
                     std::initializer_list<QPushButton*> back) {
    // Push buttons inside a QDialog are auto-default from the start and would take Enter while
    // focused. With that off, the key travels up to the dialog and its filter.
    for (QPushButton* button : back) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    // The loop runs at most once: it picks the first button and copes with an empty list.
    for (QPushButton* button : forward) {
        button->setAutoDefault(true);
        button->setDefault(true);
        break;
    }
    // Qt runs the filter installed last first, so after a second call for the same dialog the
    // newer list decides what plain Enter does.
    new TEnterButtons(dialog, forward);
}

QHBoxLayout* NewOKCancelRow(QWidget& owner, QPushButton*& ok, QPushButton*& cancel, const char* okName) {
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    ok = Named(new QPushButton("OK", &owner), okName);
    cancel = Named(new QPushButton(QString::fromUtf8("Отмена"), &owner), "CancelButton");
    // An owner that is not a dialog, such as an embedded panel, gets the buttons without Enter
    // handling.
    if (auto* dialog = qobject_cast<QDialog*>(&owner)) SetEnterButtons(*dialog, {ok}, {cancel});
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    return buttons;
}

QVBoxLayout* NewDialogColumn(QDialog& form, const char* name, const char* title, QSize minimum, QSize size) {
    form.setObjectName(name);
    form.setWindowTitle(QString::fromUtf8(title));
    form.setMinimumSize(minimum);
    form.resize(size);
    return new QVBoxLayout(&form);
}

// The form must not have a layout yet. Adding the content and the button to the layout makes them
// children of the form; the button's click is left for the caller to connect.
void LayOutAboveOK(QDialog& form, QWidget& content, QPushButton& ok) {
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(&ok);
    auto* layout = new QVBoxLayout(&form);
    layout->addWidget(&content, 1);
    layout->addLayout(bottom);
}

void AddOKCancelButtons(QDialog& form, QVBoxLayout& layout, QPushButton*& ok, QPushButton*& cancel) {
    QHBoxLayout* buttons = NewOKCancelRow(form, ok, cancel);
    layout.addLayout(buttons);
    QObject::connect(ok, &QPushButton::clicked, &form, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &form, &QDialog::reject);
}

void CentreOnOwner(QWidget& form) {
    QWidget* owner = form.parentWidget() ? form.parentWidget()->window() : TApplication::Instance().MainForm;
    // Uses the form's current size, so resize before calling. An owner at (100, 100) sized 800x600
    // has its centre at (499, 399); a 400x300 form has its own at (199, 149) and moves to (300,
    // 250). Without an owner the form stays put.
    if (owner) form.move(owner->geometry().center() - form.rect().center());
}

QWidget* DialogOwner() { return ActingWindow(); }

bool ExecuteCentred(QDialog& form) {
    CentreOnOwner(form);
    return ExecuteModal(form) == QDialog::Accepted;
}

std::vector<QToolButton*> AddCaptionWithTools(QWidget& owner, QBoxLayout& layout, QWidget* caption,
                                              const char* toolBarName, std::initializer_list<TGlyphButton> buttons) {
    auto* row = new QHBoxLayout;
    row->addWidget(caption);
    row->addStretch();
    auto* toolBar = Named(new QWidget(&owner), toolBarName);
    auto* tools = new QHBoxLayout(toolBar);
    tools->setContentsMargins(0, 0, 0, 0);
    std::vector<QToolButton*> result;
    for (const TGlyphButton& look : buttons) {
        auto* button = Named(new QToolButton(toolBar), look.Name);
        button->setText(QString::fromUtf8(look.Glyph));
        button->setToolTip(QString::fromUtf8(look.Hint));
        button->setAutoRaise(true);
        tools->addWidget(button);
        result.push_back(button);
    }
    row->addWidget(toolBar);
    layout.addLayout(row);
    return result;
}

void SetRowPickerGrid(QTableView& grid) {
    grid.setSelectionBehavior(QAbstractItemView::SelectRows);
    grid.setSelectionMode(QAbstractItemView::SingleSelection);
    grid.setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid.verticalHeader()->hide();
}

QTableWidget* NewRowPickerTable(QWidget& owner, const char* name, const QStringList& headers) {
    auto* grid = Named(new QTableWidget(&owner), name);
    SetRowPickerGrid(*grid);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // The columns must exist before the labels are set, because labels beyond the column count are
    // ignored.
    grid->setColumnCount(int(headers.size()));
    grid->setHorizontalHeaderLabels(headers);
    return grid;
}

// "R&D" becomes "R&&D", which the button draws as "R&D".
QString PlainButtonText(const std::string& text) { return QStr(text).replace('&', "&&"); }

void SetButtonTextColor(QWidget& button, uint32_t argb) {
    QPalette palette = button.palette();
    // The Disabled group is left alone so that a disabled button keeps the style's greyed text.
    // Alpha counts too: 0x00FF0000 would be fully transparent, 0xFFFF0000 is solid red.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::ButtonText, QColor::fromRgba(argb));
    button.setPalette(palette);
}

}  // namespace varno
