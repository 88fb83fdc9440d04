/*
 * Shows the program's stock modal dialogs (row and check lists, times, colours, deletion prompts,
 * files and others) and helps with combo boxes and menus. A form dialog is built on the stack as a
 * TDialogForm, gets its controls in the Content layout, goes through Run and writes its result
 * back through the reference arguments only on OK. File dialogs go through CreateFileDialog and
 * ExecuteModal instead, and the save dialog works out the final file name itself. The menu
 * functions turn a TPopupMenu into a QMenu whose actions call back into the original items, so
 * those items must outlive the menu.
 */
#include "desktop/kit/DialogsUnit.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimeEdit>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <filesystem>
#include <functional>
#include <mutex>

#include "core/StringsUnit.h"
#include "core/UserInteractionUnit.h"
#include "desktop/kit/FormControlsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"

namespace varno {

// Call_once makes repeated calls harmless: the tables are handed over a single time, and a caller
// arriving from another thread meanwhile waits until that is done.
void RegisterDialogsStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        // These texts are keyed by the address of the resource string. Where a text holds %s, a
        // translation must keep it, because Format puts the name there; the monitoring element
        // prompt has none and is shown without Format.
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSDeletePromptCaption, "Attention"},
            {&_RSShowPassword, "Show password"},
            {&_RSDeletePromptForm,
             "The delete operation is irreversible and will destroy the form along with all its settings and "
             "elements. If you really want to permanently delete the \"%s\" form, check the confirmation checkbox "
             "and click \"OK\""},
            {&_RSDeletePromptDevice,
             "The delete operation is irreversible and will destroy the device, its channels and parameters along "
             "with all their settings and measurement data. If you really want to permanently delete the \"%s\" "
             "device, check the confirmation checkbox and click \"OK\""},
            {&_RSDeletePromptChannel,
             "The delete operation is irreversible and will destroy the channel and its parameters along with all "
             "their settings and measurement data. If you really want to permanently delete the \"%s\" channel, "
             "check the confirmation checkbox and click \"OK\""},
            {&_RSDeletePromptParameter,
             "The delete operation is irreversible and will destroy the parameter along with all its settings and "
             "measurement data. If you really want to permanently delete the \"%s\" parameter, check the "
             "confirmation checkbox and click \"OK\""},
            {&_RSDeletePromptMonitoringElement,
             "The delete operation is irreversible and will destroy the monitoring element along with all its "
             "settings . If you really want to permanently delete the monitoring element, check the confirmation "
             "checkbox and click \"OK\""},
            {&_RSDeletePromptConfirmation, "Confirm the action"},
            {&_RSWidthHeight, "Size of saved chart"},
            {&_RSWidth, "Width"},
            {&_RSHeight, "Height"},
            {&_RSYBoundaries, "Y-axis boundaries"},
            {&_RSMinBoundary, "Minimum"},
            {&_RSMaxBoundary, "Maximum"},
            {&_RSDateTimePeriod, "Time period"},
            {&_RSFileAlreadyExists, "The file \"%s\" already exists.\nDo you want to replace it?"},
        });
        // These keys join the class name given to TDialogForm, an object name and a word for the
        // property, as in TListBoxOrderingForm + MoveUpSpeedButton + Hint. Renaming a form or a
        // control below therefore means renaming its key here too.
        RegisterEnglishUIStrings({
            {"TStringGridSelectionFormCancelButtonText", "Cancel"},
            {"TStringGridSelectionFormCheckAllSpeedButtonHint", "Check all"},
            {"TStringGridSelectionFormUncheckAllSpeedButtonHint", "Uncheck all"},
            {"TInputTimeFormCancelButtonText", "Cancel"},
            {"TListBoxOrderingFormCancelButtonText", "Cancel"},
            {"TListBoxOrderingFormMoveUpSpeedButtonHint", "Move up"},
            {"TListBoxOrderingFormMoveDownSpeedButtonHint", "Move down"},
            {"TPickColorFormCancelButtonText", "Cancel"},
            {"TPickColorFormPickColorFormCaption", "Select color"},
            {"TInputDateTimePeriodFormCancelButtonText", "Cancel"},
            {"TDeletePromptFormCancelButtonText", "Cancel"},
            {"TDeletePromptFormDeletePromptFormCaption", "Attention"},
            {"TMemoFormCancelButtonText", "Cancel"},
            {"TInputTimeSpanFormCancelButtonText", "Cancel"},
            {"TEditTwoNumbersFormCancelButtonText", "Cancel"},
            {"TComboBoxSelectionFormCancelButtonText", "Cancel"},
        });
    });
}

namespace {

// A dialog with its OK and Cancel buttons along the bottom; Esc cancels.
class TDialogForm : public QDialog {
public:
    // Builds only the frame: an empty Content layout above the button row. The controls come
    // later, from a derived constructor or from the calling function, so translation and sizing
    // have to wait for Run. The form name serves as the title until Run replaces it.
    TDialogForm(const char* className, const char* formName, const char* okName = "OKButton")
        : QDialog(ActingWindow()), FClassName(className) {
        setObjectName(formName);
        setWindowTitle(formName);
        Content = new QVBoxLayout;
        QHBoxLayout* buttons = NewOKCancelRow(*this, OKButton, CancelButton, okName);
        auto* main = new QVBoxLayout(this);
        // The stretch factor of 1 gives Content all the spare height, so the buttons stay at the
        // bottom when the dialog grows.
        main->addLayout(Content, 1);
        main->addLayout(buttons);
        connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
        connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    }

    // Translation and centring once the controls are in place.
    bool Run(const std::string& caption) {
        // The order matters: translation comes first so that the caller's caption wins over a
        // translated title, and adjustSize comes after both because translated texts change the
        // size needed. An empty caption leaves the title as it is, which PickColor relies on.
        TranslateWidgets(*this, FClassName);
        if (!caption.empty()) setWindowTitle(QStr(caption));
        adjustSize();
        return ExecuteCentred(*this);
    }

    // Derived forms and the functions below add their controls here, above the buttons.
    QVBoxLayout* Content;
    QPushButton* OKButton;
    QPushButton* CancelButton;

private:
    // Kept from the constructor because TranslateWidgets needs it only in Run, once the controls
    // exist.
    std::string FClassName;
};

// The wrapping lets a long prompt grow downwards instead of stretching the dialog to the width of
// one line.
QLabel* AddLabel(QDialog& form, QLayout* layout, const char* name, const std::string& text) {
    auto* label = new QLabel(QStr(text), &form);
    label->setObjectName(name);
    label->setWordWrap(true);
    layout->addWidget(label);
    return label;
}

// In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int64_t RoundHalfEven(double value) { return static_cast<int64_t>(std::nearbyint(value)); }

// Rounds to whole seconds and drops whole days, so the result is always a valid time of day:
// 90061000 ms is 90061 s, less 86400 leaves 3661, shown as 01:01:01. A value that rounds up to a
// full day becomes 00:00:00.
QTime MsToTime(int64_t ms) {
    const int64_t seconds = RoundHalfEven(double(ms) / 1000.0);
    return QTime(0, 0).addSecs(int(seconds % 86400));
}

// The filter's patterns as Qt name filters: "Text|*.txt|All|*" -> "Text (*.txt)", "All (*)".
QStringList NameFilters(const std::string& filter) {
    // The parts are read in pairs of description and patterns, and a last part without a partner
    // is dropped. An empty filter yields one empty part, hence no pair and an empty list.
    const QStringList parts = QStr(filter).split('|');
    QStringList result;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        // Qt separates patterns by spaces, not semicolons: "Text|*.txt;*.log" becomes "Text (*.txt
        // *.log)". Simplified also collapses the double space that "*.txt; *.log" would leave.
        patterns = patterns.simplified();
        // A description that already names its patterns ("Installer files (*.deb)") keeps them once.
        const QString named = QString("(%1)").arg(patterns);
        const QString description = parts[i].trimmed();
        result << (description.endsWith(named) ? description : QString("%1 %2").arg(description, named));
    }
    return result;
}

}  // namespace

// --- row choice --------------------------------------------------------------------------------

namespace {

// One form serves two uses. SelectStringGridRow hides the tool bar and lets the selected row
// decide; SelectStringGridRows puts a check column in front, clears NeedsSelection and reads the
// ticks instead of the selection.
class TStringGridSelectionForm : public TDialogForm {
public:
    TStringGridSelectionForm() : TDialogForm("TStringGridSelectionForm", "StringGridSelectionForm") {
        CheckControlToolBar = new QToolBar(this);
        CheckControlToolBar->setObjectName("CheckControlToolBar");
        CheckAllSpeedButton = new QToolButton(this);
        CheckAllSpeedButton->setObjectName("CheckAllSpeedButton");
        CheckAllSpeedButton->setText("\u2611");
        CheckAllSpeedButton->setToolTip(QString::fromUtf8("Отметить все пункты"));
        UncheckAllSpeedButton = new QToolButton(this);
        UncheckAllSpeedButton->setObjectName("UncheckAllSpeedButton");
        UncheckAllSpeedButton->setText("\u2610");
        UncheckAllSpeedButton->setToolTip(QString::fromUtf8("Снять отметку со всех пунктов"));
        CheckControlToolBar->addWidget(CheckAllSpeedButton);
        CheckControlToolBar->addWidget(UncheckAllSpeedButton);
        StringGrid = new QTableWidget(this);
        StringGrid->setObjectName("StringGrid");
        SetRowPickerGrid(*StringGrid);
        StringGrid->setMinimumSize(458, 200);
        Content->addWidget(CheckControlToolBar);
        Content->addWidget(StringGrid);
        // OK starts disabled because no row is selected yet; the handler below enables it as soon
        // as one is.
        OKButton->setEnabled(false);
        // NeedsSelection is read at each change, not when connecting, so a caller can still clear
        // it after construction.
        connect(StringGrid, &QTableWidget::itemSelectionChanged, this,
                [this] { OKButton->setEnabled(!NeedsSelection || SelectedRow() != -1); });
        // A double click confirms only when OK itself could be pressed, so it cannot get round the
        // need for a selected row.
        connect(StringGrid, &QTableWidget::cellDoubleClicked, this, [this] {
            if (OKButton->isEnabled()) accept();
        });
    }

    // Returns -1 when no row is selected; both the OK handler and SelectStringGridRow build on
    // that value.
    int SelectedRow() const {
        const auto rows = StringGrid->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.first().row();
    }

    // FirstColumn leaves that many empty columns on the left for the caller. With 1 and two text
    // columns the grid has three, and the texts go into columns 1 and 2. Cells beyond the headed
    // columns are ignored, and a row that is too short leaves cells with no item at all, so item()
    // returns nullptr there.
    void Fill(const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& rows,
              int firstColumn) {
        StringGrid->setColumnCount(firstColumn + int(columns.size()));
        QStringList headers;
        for (int i = 0; i < firstColumn; ++i) headers << "";
        for (const auto& c : columns) headers << QStr(c);
        StringGrid->setHorizontalHeaderLabels(headers);
        StringGrid->setRowCount(int(rows.size()));
        for (int r = 0; r < int(rows.size()); ++r)
            for (int c = 0; c < int(rows[size_t(r)].size()) && c < int(columns.size()); ++c)
                StringGrid->setItem(r, firstColumn + c, new QTableWidgetItem(QStr(rows[size_t(r)][size_t(c)])));
        // The 458 pixels of the grid's minimum width are shared equally: three columns get 152
        // each. The test for no columns avoids a division by zero. Columns reserved by firstColumn
        // are not counted; SelectStringGridRows sets its own widths later.
        const int width = columns.empty() ? 0 : 458 / int(columns.size());
        for (int c = 0; c < int(columns.size()); ++c) StringGrid->setColumnWidth(firstColumn + c, width);
    }

    // A row choice needs a chosen row for OK; a check list is confirmed as it is ticked.
    bool NeedsSelection = true;
    QToolBar* CheckControlToolBar;
    QToolButton* CheckAllSpeedButton;
    QToolButton* UncheckAllSpeedButton;
    QTableWidget* StringGrid;
};

// The check boxes of a check list flip by the list's own rules (a click anywhere in the cell, Space
// on the row), not by the box's: a click on the box itself must not flip it twice.
class TCheckCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    bool editorEvent(QEvent*, QAbstractItemModel*, const QStyleOptionViewItem&, const QModelIndex&) override {
        // Reporting the event as not handled leaves the cellClicked handler in
        // SelectStringGridRows as the one way a mouse click changes a tick.
        return false;
    }
};

// Space ticks the focused row whichever of its cells is current; a held key ticks it once.
class TCheckRowKeyFilter : public QObject {
public:
    // The grid is the parent, so the filter is deleted together with it and FGrid stays valid as
    // long as the filter exists.
    explicit TCheckRowKeyFilter(QTableWidget* grid) : QObject(grid), FGrid(grid) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != FGrid || event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Modified keys such as Ctrl+Space pass on to the grid unchanged. The keypad flag is
        // masked out because it only tells where the key sits.
        if ((key->key() != Qt::Key_Space && key->key() != Qt::Key_Select) ||
            (key->modifiers() & ~Qt::KeypadModifier))
            return false;
        const int row = FGrid->currentRow();
        if (row >= 0 && !key->isAutoRepeat()) {
            // The row is selected as well, so the highlight follows the row whose tick changes.
            FGrid->selectRow(row);
            // The tick lives in column 0 whichever cell is current, hence the fixed column.
            QTableWidgetItem* item = FGrid->item(row, 0);
            if (item && (item->flags() & Qt::ItemIsUserCheckable))
                item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        }
        // The key is swallowed even when nothing was ticked, as on auto-repeat. Passed on, it
        // would reach the grid's own handling of Space, which could act on the current cell.
        return true;
    }

private:
    QTableWidget* FGrid;
};

}  // namespace

// Index is both the row proposed and the row chosen. It is written only on OK, and OK needs a
// selected row, so after true it is a valid row number. With no rows the user can only cancel.
bool SelectStringGridRow(const std::string& caption, const std::vector<std::string>& columns,
                         const std::vector<std::vector<std::string>>& rows, int& index) {
    TStringGridSelectionForm form;
    form.Fill(columns, rows, 0);
    // Selecting the row fires itemSelectionChanged, which enables OK at once. An index out of
    // range, such as -1, leaves nothing selected and OK disabled.
    if (index >= 0 && index < int(rows.size())) form.StringGrid->selectRow(index);
    form.CheckControlToolBar->hide();
    if (!form.Run(caption)) return false;
    index = form.SelectedRow();
    return true;
}

// Checked may be shorter than rows on entry, and the missing entries count as not ticked. On OK it
// comes back with exactly one entry per row; on Cancel it is not touched.
bool SelectStringGridRows(const std::string& caption, const std::vector<std::string>& columns,
                          const std::vector<std::vector<std::string>>& rows, std::vector<bool>& checked) {
    TStringGridSelectionForm form;
    form.Fill(columns, rows, 1);
    QTableWidget* grid = form.StringGrid;
    // The check column holds real check boxes (a keyboard and assistive technology see them),
    // which its 22 pixels hold whole; a click anywhere in the cell or Space on the row flips it.
    const auto check = [grid](int row, bool on) { grid->item(row, 0)->setCheckState(on ? Qt::Checked : Qt::Unchecked); };
    for (int r = 0; r < int(rows.size()); ++r) {
        auto* item = new QTableWidgetItem();
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        // The item must be in the grid before check is called, because check looks it up through
        // grid->item and uses it without a null test. The same holds for every later use of column
        // 0, so no row may be left without this item.
        grid->setItem(r, 0, item);
        check(r, r < int(checked.size()) && checked[size_t(r)]);
    }
    // The header's own minimum section size may be above 22 pixels and would then widen the check
    // column in spite of the next line.
    grid->horizontalHeader()->setMinimumSectionSize(22);
    grid->setColumnWidth(0, 22);
    // Puts the width back whenever the user drags the column edge. Setting it fires this signal
    // again, and the comparison with 22 ends the loop there.
    QObject::connect(grid->horizontalHeader(), &QHeaderView::sectionResized, grid, [grid](int section) {
        if (section == 0 && grid->columnWidth(0) != 22) grid->setColumnWidth(0, 22);
    });
    // The grid does not take ownership of a delegate set this way; passing the grid as parent is
    // what gets it deleted.
    grid->setItemDelegateForColumn(0, new TCheckCellDelegate(grid));
    grid->installEventFilter(new TCheckRowKeyFilter(grid));
    // Flips the tick for a click anywhere in column 0. Clicks in the text columns only select the
    // row.
    QObject::connect(grid, &QTableWidget::cellClicked, grid, [grid, check](int row, int column) {
        if (column != 0) return;
        check(row, grid->item(row, 0)->checkState() != Qt::Checked);
    });
    // Both tool buttons go through this, and it counts the grid's rows at the time of the click.
    const auto setAll = [grid, check](bool on) {
        for (int r = 0; r < grid->rowCount(); ++r) check(r, on);
    };
    QObject::connect(form.CheckAllSpeedButton, &QToolButton::clicked, grid, [setAll] { setAll(true); });
    QObject::connect(form.UncheckAllSpeedButton, &QToolButton::clicked, grid, [setAll] { setAll(false); });
    // The text columns share what the check column leaves, each at least as wide as its longest
    // text, and the grid is as wide as they are: every row reads whole at the dialog's first size.
    if (!columns.empty()) {
        // The subtracted 30 pixels are the check column's 22 and a margin of 8. With two columns
        // each share is 428 / 2 = 214.
        const int share = (458 - (22 + 8)) / int(columns.size());
        // Starts with the check column, then collects the final column widths for the grid's
        // minimum width below.
        int total = 22;
        for (int c = 1; c <= int(columns.size()); ++c) {
            // Resizing to the contents only measures here: the width it sets is read back, given 8
            // pixels of air and raised to the share if smaller. A text needing 300 pixels ends at
            // 308, a short one at 214 when there are two columns.
            grid->resizeColumnToContents(c);
            grid->setColumnWidth(c, std::max(share, grid->columnWidth(c) + 8));
            total += grid->columnWidth(c);
        }
        const int screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableSize().width() : 1024;
        // Two short columns make a total of 22 + 2 * 214 = 450; the frame and the scroll bar are
        // added so that neither covers text. The sum is at least 458 but never above nine tenths
        // of the screen, 1728 on one 1920 wide, and beyond that the grid scrolls.
        grid->setMinimumWidth(std::min(std::max(458, total + 2 * grid->frameWidth() +
                                                         grid->verticalScrollBar()->sizeHint().width()),
                                       screen * 9 / 10));
        // When the grid is wider than its columns the last one takes the rest, so no empty strip
        // shows on the right.
        grid->horizontalHeader()->setStretchLastSection(true);
    }
    // Up to twenty rows at once, within the screen.
    const int screenHeight =
        QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableSize().height() : 768;
    const int rowsShown = std::min(int(rows.size()), 20);
    // Room for the rows, the header and the frame, but at least 200 pixels and at most six tenths
    // of the screen. With rows of 30 pixels, twenty need 600 plus header and frame; on a screen
    // 900 high the cap makes it 540 and the rest scrolls.
    grid->setMinimumHeight(std::min(std::max(200, rowsShown * grid->verticalHeader()->defaultSectionSize() +
                                                       grid->horizontalHeader()->sizeHint().height() +
                                                       2 * grid->frameWidth()),
                                     screenHeight * 6 / 10));
    // Both steps are needed: without the flag the next selection change could disable OK again,
    // and without the second line OK would stay disabled from the constructor until a row is
    // selected. A list with no tick at all is a valid answer.
    form.NeedsSelection = false;
    form.OKButton->setEnabled(true);
    if (!form.Run(caption)) return false;
    checked.assign(rows.size(), false);
    // Rows keep their places in the grid, so row r still belongs to rows[r].
    for (int r = 0; r < int(rows.size()); ++r) checked[size_t(r)] = grid->item(r, 0)->checkState() == Qt::Checked;
    return true;
}

// --- time of day ---------------------------------------------------------------------------

bool InputTime(const std::string& caption, const std::string& prompt, int64_t minimalTime, int64_t& time) {
    // Time is in milliseconds from midnight. It is shown rounded to whole seconds with whole days
    // dropped, so the value written back on OK is always below 86400000. A negative minimalTime
    // means no lower limit.
    TDialogForm form("TInputTimeForm", "InputTimeForm");
    form.setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    AddLabel(form, form.Content, "TextLabel", prompt);
    auto* dateEdit = new QDateEdit(&form);
    dateEdit->setObjectName("DateEdit");
    dateEdit->hide();
    auto* timeEdit = new QTimeEdit(&form);
    timeEdit->setObjectName("TimeEdit");
    timeEdit->setDisplayFormat("HH:mm:ss");
    timeEdit->setTime(MsToTime(time));
    form.Content->addWidget(timeEdit);
    if (minimalTime >= 0) {
        const QTime minimum = QTime::fromMSecsSinceStartOfDay(int(minimalTime % 86400000));
        // An earlier time is replaced by the minimum as soon as it appears. That setTime fires the
        // signal once more, now with a time equal to the minimum, and the test stops it.
        QObject::connect(timeEdit, &QTimeEdit::timeChanged, timeEdit, [timeEdit, minimum](QTime t) {
            if (t < minimum) timeEdit->setTime(minimum);
        });
    }
    if (!form.Run(caption)) return false;
    time = timeEdit->time().msecsSinceStartOfDay();
    return true;
}

// --- list order ----------------------------------------------------------------------------

bool ReorderList(const std::string& caption, std::vector<std::pair<void*, std::string>>& list) {
    // The list itself is not touched while the dialog is open; only the items in the list box
    // move. On OK the new order is built from them.
    TDialogForm form("TListBoxOrderingForm", "ListBoxOrderingForm");
    form.setMinimumSize(340, 240);
    auto* toolBar = new QToolBar(&form);
    toolBar->setObjectName("ToolBar");
    auto* up = new QToolButton(&form);
    up->setObjectName("MoveUpSpeedButton");
    up->setArrowType(Qt::UpArrow);
    up->setToolTip(QString::fromUtf8("Переместить вверх"));
    auto* down = new QToolButton(&form);
    down->setObjectName("MoveDownSpeedButton");
    down->setArrowType(Qt::DownArrow);
    down->setToolTip(QString::fromUtf8("Переместить вниз"));
    toolBar->addWidget(up);
    toolBar->addWidget(down);
    auto* listBox = new QListWidget(&form);
    listBox->setObjectName("ListBox");
    for (size_t i = 0; i < list.size(); ++i) {
        auto* item = new QListWidgetItem(QStr(list[i].second), listBox);
        // Each item carries its original position. The texts could not serve for finding the
        // entries again, since two of them may be equal.
        item->setData(Qt::UserRole, qulonglong(i));
    }
    form.Content->addWidget(toolBar);
    form.Content->addWidget(listBox);
    // Delta is -1 for up and 1 for down. With no current row, or at the end of the list in that
    // direction, nothing happens.
    const auto move = [listBox](int delta) {
        const int row = listBox->currentRow();
        const int target = row + delta;
        if (row < 0 || target < 0 || target >= listBox->count()) return;
        // TakeItem removes the item without deleting it and insertItem hands it back to the list
        // box, so nothing may return between the two. The target counts in the shortened list: in
        // A, B, C, moving A down takes it out and inserts it at 1, giving B, A, C.
        QListWidgetItem* item = listBox->takeItem(row);
        listBox->insertItem(target, item);
        // The moved item stays current, so repeated clicks carry the same entry further.
        listBox->setCurrentRow(target);
    };
    QObject::connect(up, &QToolButton::clicked, listBox, [move] { move(-1); });
    QObject::connect(down, &QToolButton::clicked, listBox, [move] { move(1); });
    if (!form.Run(caption)) return false;
    std::vector<std::pair<void*, std::string>> ordered;
    // Goes through the items in their new order and fetches each pair by its original position, so
    // pointer and text stay together.
    for (int i = 0; i < listBox->count(); ++i) ordered.push_back(list[listBox->item(i)->data(Qt::UserRole).toULongLong()]);
    list = std::move(ordered);
    return true;
}

// --- file dialogs ----------------------------------------------------------------------------

namespace {

// The common part of the open, save and folder dialogs. The type parameter lets CreateSaveDialog
// get its own class while the others take a plain QFileDialog.
template <class TDialog = QFileDialog>
std::unique_ptr<TDialog> CreateFileDialog(const std::string& title, const std::string& filter,
                                          const std::string& initialFolder, QFileDialog::Options options) {
    auto dialog = std::make_unique<TDialog>(ActingWindow(), QStr(title), QStr(initialFolder));
    dialog->setObjectName("FileDialog");
    // Our own dialog: the same on every desktop, and answerable by the tests.
    dialog->setOptions(options | QFileDialog::DontUseNativeDialog);
    const QStringList filters = NameFilters(filter);
    // Without a filter, as for choosing a folder, the dialog keeps Qt's default, and first() is
    // not called on an empty list.
    if (!filters.isEmpty()) {
        dialog->setNameFilters(filters);
        dialog->selectNameFilter(filters.first());
    }
    return dialog;
}

// The text from the last dot on, dot included: "*.txt" gives ".txt" and "a.tar.gz" gives ".gz".
// Without a dot the result is empty.
std::string ExtensionOf(const std::string& text) {
    const size_t dot = text.rfind('.');
    return dot == std::string::npos ? std::string() : text.substr(dot);
}

// Returns the first file when several are listed, and an empty string when there is none.
std::string SelectedFile(QFileDialog& dialog) {
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? std::string() : StdStr(files.first());
}

// Only the part after the last slash is searched, so a dot in a folder name does not count:
// "/v1.2/report" with ".txt" becomes "/v1.2/report.txt". A different extension is kept and the new
// one added: "a.csv" becomes "a.csv.txt". The comparison is case-sensitive, and an empty extension
// changes nothing.
std::string WithExtension(const std::string& file, const std::string& extension) {
    const size_t slash = file.rfind('/');
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    return ExtensionOf(name) == extension ? file : file + extension;
}

// Asks about the name the dialog will really hand over, extension included, so that a name
// typed without its extension cannot replace a file unasked. Qt's own question is off: it would
// ask about the typed name, and only in English.
class TSaveFileDialog : public QFileDialog {
public:
    TSaveFileDialog(QWidget* parent, const QString& caption, const QString& folder)
        : QFileDialog(parent, caption, folder) {}

    // The overwrite question comes before the base class is called, so answering No simply returns
    // and leaves the dialog open for another name.
    void accept() override {
        const std::string selected = SelectedFile(*this);
        // With an error code the file checks below report failure as false instead of throwing out
        // of an event handler.
        std::error_code error;
        // A folder is entered, not chosen.
        if (selected.empty() || std::filesystem::is_directory(selected, error)) return QFileDialog::accept();
        const std::string file = Final(selected);
        if (FConfirmOverwrite && std::filesystem::exists(file, error)) {
            const std::string name = std::filesystem::path(file).filename().string();
            // No is the default button, so pressing Enter does not replace the file.
            if (MessageDlg(Format(_RSFileAlreadyExists(), name), TMsgDlgType::Warning, QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::No) != QMessageBox::Yes)
                return;
        }
        // Stored before the base class closes the dialog, so ChosenFile returns the very name the
        // question was about.
        FChosenFile = file;
        QFileDialog::accept();
    }

    // The name accepted; also when the dialog was accepted without passing through accept().
    std::string ChosenFile() {
        if (FChosenFile.empty()) FChosenFile = Final(SelectedFile(*this));
        return FChosenFile;
    }

    // Stands in for Qt's own confirmation option, which CreateSaveDialog switches off after
    // copying the caller's wish here.
    bool FConfirmOverwrite = true;
    // Off for callers who run the dialog from CreateSaveDialog themselves; ExecuteSaveDialog
    // switches it on.
    bool FAppendDefaultExtension = false;
    std::string FDefaultExtension;

private:
    // Both the overwrite question and ChosenFile use this, so they cannot disagree about the name.
    // An empty name stays empty and does not turn into a bare extension.
    std::string Final(const std::string& file) const {
        return FAppendDefaultExtension && !file.empty() ? WithExtension(file, FDefaultExtension) : file;
    }

    std::string FChosenFile;
};

}  // namespace

// Index counts filters from 1, and the patterns of filter n are element 2n - 1: in
// "Text|*.txt|Table|*.csv" index 2 reads element 3 and gives ".csv".
std::string SaveDialogExtension(const std::string& filter, int index) {
    const std::vector<std::string> parts = SplitString(filter, '|');
    const size_t element = size_t(2 * index - 1);
    // Index 0 makes the unsigned element wrap to a huge number, which is harmless because it is
    // rejected here before it is used. The caller below passes 0 for a filter it cannot find.
    if (index < 1 || element >= parts.size()) return {};
    return ExtensionOf(parts[element]);
}

std::unique_ptr<QFileDialog> CreateOpenDialog(const std::string& title, const std::string& filter,
                                              const std::string& initialFolder, QFileDialog::Options options) {
    auto dialog = CreateFileDialog(title, filter, initialFolder, options);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    return dialog;
}

// Callers get a plain QFileDialog pointer, but the object is a TSaveFileDialog, and
// ExecuteSaveDialog casts back to that type.
std::unique_ptr<QFileDialog> CreateSaveDialog(const std::string& title, const std::string& filter,
                                              const std::string& initialFolder, QFileDialog::Options options) {
    auto dialog = CreateFileDialog<TSaveFileDialog>(title, filter, initialFolder, options);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // Taken from the options argument and not from the dialog, whose own option the next line
    // forces on.
    dialog->FConfirmOverwrite = !options.testFlag(QFileDialog::DontConfirmOverwrite);
    dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
    // The default extension follows the chosen filter.
    dialog->FDefaultExtension = ExtensionOf(filter);
    // The handler needs a plain pointer because the unique_ptr is moved to the caller on return.
    // The dialog is also the context of the connection, so the handler goes away with it.
    TSaveFileDialog* raw = dialog.get();
    // Filter is captured by value: the caller's string may be gone by the time the user switches
    // the filter.
    QObject::connect(raw, &QFileDialog::filterSelected, raw, [raw, filter](const QString& chosen) {
        // IndexOf counts from 0 and gives -1 when nothing matches; adding 1 turns that into the
        // numbering of SaveDialogExtension, with 0 for no match.
        const int index = int(raw->nameFilters().indexOf(chosen)) + 1;
        raw->FDefaultExtension = SaveDialogExtension(filter, index);
    });
    return dialog;
}

// Returns an empty string on Cancel, which is how callers tell it from a chosen file.
std::string ExecuteOpenDialog(const std::string& title, const std::string& filter, const std::string& initialFolder,
                              QFileDialog::Options options) {
    auto dialog = CreateOpenDialog(title, filter, initialFolder, options);
    if (ExecuteModal(*dialog) != QDialog::Accepted) return {};
    return SelectedFile(*dialog);
}

std::string ExecuteSaveDialog(const std::string& title, const std::string& filter, const std::string& initialFolder,
                              QFileDialog::Options options) {
    auto dialog = CreateSaveDialog(title, filter, initialFolder, options);
    // Valid only because CreateSaveDialog always builds this class; the cast itself checks
    // nothing.
    auto& save = static_cast<TSaveFileDialog&>(*dialog);
    save.FAppendDefaultExtension = true;
    if (ExecuteModal(*dialog) != QDialog::Accepted) return {};
    // Takes ChosenFile and not the dialog's selected file, which may lack the added extension.
    return save.ChosenFile();
}

// Returns the chosen folder, or an empty string on Cancel.
std::string ExecuteSelectDirectoryDialog(const std::string& title, const std::string& initialFolder) {
    auto dialog = CreateFileDialog(title, {}, initialFolder, QFileDialog::ShowDirsOnly);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    if (ExecuteModal(*dialog) != QDialog::Accepted) return {};
    return SelectedFile(*dialog);
}

// --- colour ----------------------------------------------------------------------------------

bool PickColor(const std::string& prompt, uint32_t& color) {
    // The colour box is more than a preview: its Color property holds the current choice, and OK
    // reads the result from there.
    TDialogForm form("TPickColorForm", "PickColorForm");
    form.setWindowTitle(QString::fromUtf8("Выберите цвет"));
    AddLabel(form, form.Content, "TextLabel", prompt);
    auto* panel = new QColorDialog(QColor::fromRgb(color), &form);
    panel->setObjectName("ColorPanel");
    // As a plain widget the colour dialog is embedded in the form instead of opening as a window
    // of its own.
    panel->setWindowFlags(Qt::Widget);
    // Its own buttons are left out because the form's OK and Cancel decide, and a native dialog
    // could not be embedded.
    panel->setOptions(QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog);
    auto* box = new QLabel(&form);
    box->setObjectName("ColorBox");
    box->setMinimumHeight(20);
    box->setAutoFillBackground(true);
    const auto showColor = [box](const QColor& c) {
        QPalette palette = box->palette();
        palette.setColor(QPalette::Window, c);
        box->setPalette(palette);
        box->setProperty("Color", c.rgb());
    };
    // Called once by hand, since currentColorChanged fires only on a change. Without it the box
    // would have no Color property if the user pressed OK at once, and the result would be black.
    showColor(QColor::fromRgb(color));
    QObject::connect(panel, &QColorDialog::currentColorChanged, box, showColor);
    form.Content->addWidget(panel);
    form.Content->addWidget(box);
    if (!form.Run({})) return false;
    // The result is always opaque, whatever alpha came in: 0x00FF8000 confirmed unchanged comes
    // back as 0xFFFF8000.
    color = box->property("Color").toUInt() | 0xFF000000u;
    return true;
}

// --- period ----------------------------------------------------------------------------------

bool InputDateTimePeriod(const std::string& caption, const std::string& prompt, int64_t& start, int64_t& end) {
    TDialogForm form("TInputDateTimePeriodForm", "InputDateTimePeriodForm");
    AddLabel(form, form.Content, "TextLabel", prompt);
    auto* layout = new QWidget(&form);
    layout->setObjectName("Layout");
    auto* grid = new QHBoxLayout(layout);
    // Start and end are milliseconds since the epoch, shown in local time and rounded to whole
    // seconds: 1500 ms appears as second 2.
    const auto addPair = [&](const char* dateName, const char* timeName, int64_t ms) {
        const QDateTime local =
            QDateTime::fromSecsSinceEpoch(RoundHalfEven(double(ms) / 1000.0), Qt::LocalTime);
        auto* date = new QDateEdit(local.date(), layout);
        date->setObjectName(dateName);
        date->setCalendarPopup(true);
        auto* time = new QTimeEdit(local.time(), layout);
        time->setObjectName(timeName);
        time->setDisplayFormat("HH:mm:ss");
        grid->addWidget(date);
        grid->addWidget(time);
        return std::make_pair(date, time);
    };
    const auto [startDate, startTime] = addPair("StartDateEdit", "StartTimeEdit", start);
    grid->addWidget(new QLabel("\u2014", layout));
    const auto [endDate, endTime] = addPair("EndDateEdit", "EndTimeEdit", end);
    form.Content->addWidget(layout);
    if (!form.Run(caption)) return false;
    // Date and time are joined as local time again, the reverse of addPair. The result is a
    // multiple of 1000, so even an unchanged value loses its milliseconds on OK.
    start = QDateTime(startDate->date(), startTime->time(), Qt::LocalTime).toSecsSinceEpoch() * 1000;
    end = QDateTime(endDate->date(), endTime->time(), Qt::LocalTime).toSecsSinceEpoch() * 1000;
    return true;
}

// --- deletion --------------------------------------------------------------------------------

bool ShowDeletePrompt(const std::string& caption, const std::string& prompt, const std::string& confirmation) {
    TDialogForm form("TDeletePromptForm", "DeletePromptForm");
    form.setMinimumSize(480, 140);
    AddLabel(form, form.Content, "PromptLabel", prompt);
    auto* check = new QCheckBox(QStr(confirmation), &form);
    check->setObjectName("ConfirmationCheckBox");
    form.Content->addWidget(check);
    form.OKButton->setDefault(true);
    // Disabled until the box is ticked. As the button is also the default one, Enter confirms
    // nothing before that.
    form.OKButton->setEnabled(false);
    // OK follows the tick on idle, the application's own idle work going on first.
    TApplication& application = TApplication::Instance();
    TApplication::TIdleEvent saved = application.OnIdle;
    QPushButton* ok = form.OKButton;
    // The handler holds plain pointers to controls of this form, so it must not stay installed
    // after the function ends. Saved is a copy, so the earlier handler keeps running while the
    // dialog is open and can be put back afterwards.
    application.OnIdle = [saved, ok, check](bool& done) {
        if (saved) saved(done);
        ok->setEnabled(check->isChecked());
    };
    bool result = false;
    try {
        result = form.Run(caption);
    } catch (...) {
        // The earlier handler is restored on this path too; otherwise the next idle call would use
        // the destroyed button and check box.
        application.OnIdle = saved;
        throw;
    }
    application.OnIdle = saved;
    return result;
}

// The common step of the five questions below, which differ only in the prompt. They return true
// only when the user ticked the box and pressed OK.
bool ConfirmDeletion(const std::string& prompt) {
    return ShowDeletePrompt(_RSDeletePromptCaption(), prompt, _RSDeletePromptConfirmation());
}

bool ConfirmWindowDeletion(const std::string& name) { return ConfirmDeletion(Format(_RSDeletePromptForm(), name)); }
bool ConfirmDeviceDeletion(const std::string& name) { return ConfirmDeletion(Format(_RSDeletePromptDevice(), name)); }
bool ConfirmChannelDeletion(const std::string& name) {
    return ConfirmDeletion(Format(_RSDeletePromptChannel(), name));
}
bool ConfirmParameterDeletion(const std::string& name) {
    return ConfirmDeletion(Format(_RSDeletePromptParameter(), name));
}
bool ConfirmMonitoringElementDeletion() { return ConfirmDeletion(_RSDeletePromptMonitoringElement()); }

// --- text viewer -----------------------------------------------------------------------------

void ShowMemo(const std::string& caption, const std::string& text, bool wordWrap) {
    TDialogForm form("TMemoForm", "MemoForm");
    // Without a parent the viewer is a separate window that can be maximised. SetParent replaces
    // all window flags, so the close button has to be named as well.
    form.setParent(nullptr, Qt::Dialog | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    form.setMinimumSize(480, 320);
    auto* memo = new QPlainTextEdit(QStr(text), &form);
    memo->setObjectName("Memo");
    memo->setReadOnly(true);
    memo->setLineWrapMode(wordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    form.Content->addWidget(memo);
    form.Run(caption);
}

// --- time span -------------------------------------------------------------------------------

bool InputTimeSpan(const std::string& caption, const std::string& prompt, int64_t& span) {
    TDialogForm form("TInputTimeSpanForm", "InputTimeSpanForm");
    AddLabel(form, form.Content, "TextLabel", prompt);
    auto* row = new QHBoxLayout;
    auto* value = new QSpinBox(&form);
    value->setObjectName("TimeSpanValueSpinBox");
    // Set before the value, which the spin box's default upper limit of 99 would otherwise cut.
    value->setRange(0, INT_MAX);
    auto* units = new QComboBox(&form);
    units->setObjectName("TimeSpanUnitsComboBox");
    // The position in this list is also the index into CTimeSpanUnitSeconds, so both tables must
    // keep the same order.
    for (const TResourceString* name : CTimeSpanUnitNames) units->addItem(QStr((*name)()));
    units->setCurrentIndex(0);
    row->addWidget(value, 1);
    row->addWidget(units);
    form.Content->addLayout(row);
    int unit = 0;
    int64_t shown = 0;
    SplitTimeSpan(span, unit, shown);
    // The spin box holds an int: a negative count is shown as 0 and one that is too large as
    // INT_MAX.
    value->setValue(int(std::clamp<int64_t>(shown, 0, INT_MAX)));
    units->setCurrentIndex(unit);
    if (!form.Run(caption)) return false;
    // Widened to 64 bits before multiplying, since a large count times the unit would overflow an
    // int. The result is in milliseconds: 5 of a unit of 60 seconds gives 300000. The max keeps an
    // empty selection, index -1, from reading before the table.
    span = int64_t(value->value()) * CTimeSpanUnitSeconds[std::max(0, units->currentIndex())] * 1000;
    return true;
}

// --- two numbers -----------------------------------------------------------------------------

namespace {

// Takes two finished boxes of whatever spin box type and only places them, which lets whole and
// fractional numbers share one form.
class TEditTwoNumbersForm : public TDialogForm {
public:
    TEditTwoNumbersForm(const std::string& first, const std::string& second, QAbstractSpinBox* firstBox,
                        QAbstractSpinBox* secondBox)
        : TDialogForm("TEditTwoNumbersForm", "EditTwoNumbersForm") {
        OKButton->setDefault(true);
        AddLabel(*this, Content, "FirstNumberLabel", first);
        Place(firstBox, "FirstNumberSpinBox");
        AddLabel(*this, Content, "SecondNumberLabel", second);
        Place(secondBox, "SecondNumberSpinBox");
    }

private:
    void Place(QAbstractSpinBox* box, const char* name) {
        // The form becomes the owner of the box, which EditTwoNumbers created without a parent.
        box->setParent(this);
        box->setObjectName(name);
        // The whole double range would make the box as wide as its longest number.
        box->setMaximumWidth(260);
        box->setMinimumWidth(160);
        Content->addWidget(box);
    }
};

// First and Second edited under their labels in two boxes that Prepare sets up alike; true on OK.
template <typename TBox, typename TValue>
bool EditTwoNumbers(const std::string& caption, const std::string& firstLabel, const std::string& secondLabel,
                    TValue& first, TValue& second, const std::function<void(TBox&)>& prepare) {
    auto* firstBox = new TBox;
    auto* secondBox = new TBox;
    // Range and decimals must be set before the values, because a spin box fits a value to its
    // limits at the moment it is set.
    for (TBox* box : {firstBox, secondBox}) prepare(*box);
    firstBox->setValue(first);
    secondBox->setValue(second);
    TEditTwoNumbersForm form(firstLabel, secondLabel, firstBox, secondBox);
    if (!form.Run(caption)) return false;
    // Read while the form still exists, as it owns the boxes and deletes them when the function
    // returns.
    first = firstBox->value();
    second = secondBox->value();
    return true;
}

}  // namespace

bool InputChartExportSize(int32_t& width, int32_t& height) {
    // The spin box's default range of 0 to 99 would cut a width such as 1920, so the whole int
    // range is allowed.
    return EditTwoNumbers<QSpinBox>(_RSWidthHeight(), _RSWidth(), _RSHeight(), width, height,
                                    [](QSpinBox& box) { box.setRange(INT_MIN, INT_MAX); });
}

bool InputYBoundaries(double& minimum, double& maximum, int decimals) {
    return EditTwoNumbers<QDoubleSpinBox>(_RSYBoundaries(), _RSMinBoundary(), _RSMaxBoundary(), minimum, maximum,
                                          [decimals](QDoubleSpinBox& box) {
                                              // The box also rounds the values it is given: with 2
                                              // decimals 1.239 is shown as 1.24, and OK returns
                                              // 1.24 even if nothing was edited.
                                              box.setDecimals(decimals);
                                              box.setRange(-DBL_MAX, DBL_MAX);
                                          });
}

// --- one item --------------------------------------------------------------------------------

bool SelectComboBoxItem(const std::string& caption, const std::string& prompt, const std::vector<std::string>& items,
                        int& index) {
    TDialogForm form("TComboBoxSelectionForm", "ComboBoxSelectionForm", "OKButtonText");
    QLabel* label = AddLabel(form, form.Content, "ComboBoxLabel", prompt);
    // An empty prompt hides the label, so it takes no room above the combo box.
    label->setVisible(!prompt.empty());
    auto* comboBox = new QComboBox(&form);
    comboBox->setObjectName("ComboBox");
    for (const auto& item : items) comboBox->addItem(QStr(item));
    // Adding items makes the first one current by itself; an index out of range has to clear that
    // with -1.
    comboBox->setCurrentIndex(index >= 0 && index < int(items.size()) ? index : -1);
    form.Content->addWidget(comboBox);
    if (!form.Run(caption)) return false;
    // OK does not depend on a selection here, so this is -1 when nothing was proposed and nothing
    // chosen. Callers must expect -1 even after true.
    index = comboBox->currentIndex();
    return true;
}

// --- combo-box helper ------------------------------------------------------------------------

namespace TComboBoxHelper {

// The tag has a role of its own beside the pointer in Qt::UserRole, so one item can carry both.
constexpr int CTagRole = Qt::UserRole + 1;

// Stores both values under the roles that the functions below search. The item is appended, so its
// index is the count less one.
void AddItem(QComboBox& comboBox, const std::string& text, void* data, intptr_t tag) {
    comboBox.addItem(QStr(text));
    const int index = comboBox.count() - 1;
    comboBox.setItemData(index, QVariant::fromValue(data), Qt::UserRole);
    comboBox.setItemData(index, QVariant::fromValue<qlonglong>(tag), CTagRole);
}

void SelectItemByText(QComboBox& comboBox, const std::string& text) {
    // FindText gives -1 when no text matches, which clears the selection.
    comboBox.setCurrentIndex(comboBox.findText(QStr(text), Qt::MatchExactly | Qt::MatchCaseSensitive));
}

// The first item with the tag wins, and without a match the selection is cleared. An item added
// without a tag reads as 0 and so matches tag 0.
void SelectItemByTag(QComboBox& comboBox, intptr_t tag) {
    for (int i = 0; i < comboBox.count(); ++i) {
        if (comboBox.itemData(i, CTagRole).toLongLong() == tag) {
            comboBox.setCurrentIndex(i);
            return;
        }
    }
    comboBox.setCurrentIndex(-1);
}

// Compares addresses only and never follows the pointer. An item without data reads as nullptr, so
// searching for nullptr finds the first such item.
void SelectItemByStringsObject(QComboBox& comboBox, const void* object) {
    for (int i = 0; i < comboBox.count(); ++i) {
        if (comboBox.itemData(i, Qt::UserRole).value<void*>() == object) {
            comboBox.setCurrentIndex(i);
            return;
        }
    }
    comboBox.setCurrentIndex(-1);
}

// Nullptr means either that nothing is selected or that the selected item carries no pointer.
void* GetSelectedData(const QComboBox& comboBox) {
    if (comboBox.currentIndex() < 0) return nullptr;
    return comboBox.itemData(comboBox.currentIndex(), Qt::UserRole).value<void*>();
}

}  // namespace TComboBoxHelper

// --- menus -----------------------------------------------------------------------------------

QAction* AddMenuItem(QObject* owner, QMenu& menu, const std::string& text, int imageIndex,
                     std::function<void()> onClick) {
    // The menu does not take ownership of an action added this way. With an owner the action can
    // outlive the menu; without one it is deleted with the menu.
    auto* action = new QAction(MainImage(imageIndex), QStr(text), owner ? owner : &menu);
    if (onClick) QObject::connect(action, &QAction::triggered, action, [onClick] { onClick(); });
    menu.addAction(action);
    return action;
}

// Call it after the items' visibility is settled. The forward pass keeps a separator only when the
// nearest visible action before it is not a separator: in A, separator, hidden B, separator, C the
// second one goes. It may be run again after changes, since it also shows a separator that has
// become useful.
void HideRedundantMenuSeparators(QMenu& menu) {
    const QList<QAction*> actions = menu.actions();
    for (int i = 1; i < actions.size(); ++i) {
        QAction* action = actions[i];
        if (action->isSeparator()) {
            QAction* previous = nullptr;
            for (int j = i - 1; j >= 0; --j) {
                // Hidden actions are skipped, including separators that this same pass has just
                // hidden, so it has to run from front to back.
                if (actions[j]->isVisible()) {
                    previous = actions[j];
                    break;
                }
            }
            action->setVisible(previous && !previous->isSeparator());
        } else if (action->menu()) {
            HideRedundantMenuSeparators(*action->menu());
        }
    }
    // Removes a separator left at the end, as when everything after it is hidden. Looking at the
    // last visible action is enough, because the pass above leaves no two visible separators in a
    // row.
    for (int i = int(actions.size()) - 1; i >= 0; --i) {
        if (!actions[i]->isVisible()) continue;
        if (actions[i]->isSeparator()) actions[i]->setVisible(false);
        break;
    }
}

// Visible separators count too, and a submenu counts as one whatever it holds.
int VisibleMenuItemsCount(const QMenu& menu) {
    int count = 0;
    for (const QAction* action : menu.actions()) count += action->isVisible() ? 1 : 0;
    return count;
}

namespace {
// Calls itself for submenus. Caption, image and state are copied once, so later changes to an item
// do not reach a menu already filled.
void FillItems(QMenu& menu, std::vector<std::unique_ptr<TMenuItem>>& items) {
    for (auto& item : items) {
        QAction* action = nullptr;
        if (item->IsSeparator()) {
            action = menu.addSeparator();
        } else if (!item->Items.empty()) {
            // An item with children becomes a submenu, and its own OnClick is not connected.
            QMenu* sub = menu.addMenu(MainImage(item->ImageIndex), QStr(item->Caption));
            FillItems(*sub, item->Items);
            action = sub->menuAction();
        } else {
            action = menu.addAction(MainImage(item->ImageIndex), QStr(item->Caption));
            // Only a pointer to the item is kept, so the popup's items must stay alive and in
            // place while the menu can be clicked. OnClick is looked up at the click, so a handler
            // set after filling still works.
            TMenuItem* raw = item.get();
            QObject::connect(action, &QAction::triggered, &menu, [raw] {
                Guarded(nullptr, [raw] {
                    if (raw->OnClick) raw->OnClick();
                });
            });
        }
        // For a submenu this acts on the action that opens it, which hides or disables the whole
        // branch.
        action->setVisible(item->Visible);
        action->setEnabled(item->Enabled);
    }
}
}  // namespace

void FillQMenu(QMenu& menu, TPopupMenu& popupMenu) {
    // Popup comes before the copying, so that changes it makes to the items get into the menu.
    popupMenu.Popup();
    FillItems(menu, popupMenu.Items);
}

void ShowPopupMenu(TPopupMenu& popupMenu, const QPoint& globalPos) {
    QMenu menu;
    FillQMenu(menu, popupMenu);
    // Exec returns only when the menu is closed, so the local menu lives as long as it is shown.
    menu.exec(globalPos);
}

}  // namespace varno
