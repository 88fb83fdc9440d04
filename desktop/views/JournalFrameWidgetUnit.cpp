/*
 * Shows the event journal as a table under a toolbar and turns clicks, menu choices and column
 * drags into calls on FJournal, which holds the period, filters, sort order and columns. The model
 * keeps no cell text of its own: its callbacks ask FJournal for each cell by column index and row.
 * Commands that change what is listed end in Refresh, which gives the model the visible columns
 * and the row count and then sets the widths. Widths live in FJournal's columns, and
 * FApplyingWidths separates those set by code from those dragged by the user. Table sections count
 * visible columns only, so handlers map them through VisibleColumns first.
 */
#include "desktop/views/JournalFrameWidgetUnit.h"

#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QResizeEvent>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

#include "desktop/kit/DialogsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "model/UsersUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/ImagesDataModuleUnit.h"
#include "views/JournalFrameUnit.h"

namespace varno {

namespace {

// The hint keys registered below are this prefix, a control's object name and "Hint":
// FilterSpeedButton gives TJournalFrameFilterSpeedButtonHint. Rename a control and its key
// together.
constexpr const char* CPrefix = "TJournalFrame";

// Turns the enumerator into an index into Columns(), so the enumerators must keep the order of the
// journal's columns.
size_t Col(TJournalColumn column) { return size_t(column); }

}  // namespace

void RegisterJournalFrameWidgetStrings() {
    // Each widget's constructor calls this function, but the strings are registered once per
    // process, even when calls overlap.
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterEnglishUIStrings({
            {"TJournalFrameStartTimeTimeEditHint", "Period start time"},
            {"TJournalFrameStartDateDateEditHint", "Period start date"},
            {"TJournalFrameEndTimeTimeEditHint", "Period end time"},
            {"TJournalFrameEndDateDateEditHint", "Period end date"},
            {"TJournalFrameSettingsSpeedButtonHint", "Settings"},
            {"TJournalFrameFilterSpeedButtonHint", "Filter"},
            {"TJournalFrameAutoreportSpeedButtonHint", "Automatic report"},
        });
    });
}

TJournalFrameWidget::TJournalFrameWidget(TJournalFrame& frame) : TAttachableFrameWidget(frame), FJournal(frame) {
    RegisterJournalFrameWidgetStrings();
    auto* layout = NewViewLayout(MainLayout(), 2);
    QHBoxLayout& bar = AddToolBar(*layout, MainLayout());
    AddSpeedButton(bar, "UpdateSpeedButton", _RSUpdateJournalHint(), GlyphIcon("\u21bb", 0x2e7d32),
                   [this] { UpdateSpeedButtonClick(); });
    FPeriod.Create(bar);
    AddSpeedButton(bar, "SettingsSpeedButton", "Настройки", GlyphIcon("\u2699", 0x616161),
                   [this] { SettingsSpeedButtonClick(); });
    AddSpeedButton(bar, "FilterSpeedButton", "Фильтр", GlyphIcon("\u25bd", 0x455a64), [this] { FilterSpeedButtonClick(); });
    AddSpeedButton(bar, "SaveJournalSpeedButton", _RSSaveJournalHint(), GlyphIcon("\u2913", 0x1565c0),
                   [this] { SaveJournalSpeedButtonClick(); });
    // The pointer is kept because visibility is decided right after: the journal must be
    // persistent and a dialog runner must be set, both as they are at construction.
    FAutoreportSpeedButton = AddSpeedButton(bar, "AutoreportSpeedButton", "Автоматический отчёт",
                                            GlyphIcon("R", 0x6a1b9a), [this] { AutoreportSpeedButtonClick(); });
    // Visible once the automatic report's dialog is there.
    FAutoreportSpeedButton->setVisible(FJournal.Persistent() && bool(ViewDialogRunners().ShowAutoreportSettings));
    bar.addStretch(1);

    FGridView = CreateViewTable(MainLayout(), FModel);
    OnResized(*FGridView, [this] { GridResize(); });
    // The column here is an index into the journal's columns, not a position on screen. Severity
    // gives empty text because the icon callback below shows it as a picture.
    FModel->Text = [this](size_t column, int row) {
        return column == Col(TJournalColumn::Severity) ? std::string() : FJournal.GridGetValue(int(column), row);
    };
    FModel->Icon = [this](size_t column, int row) {
        return column == Col(TJournalColumn::Severity) ? ImageListIcon(JournalImageList(), FJournal.SeverityImageIndex(row))
                                                       : QIcon();
    };
    FModel->Header = [this](size_t column) { return FJournal.Columns()[column].Header; };
    // The message takes what the other columns leave.
    FGridView->horizontalHeader()->setStretchLastSection(true);
    // This fires for widths set by code as well as for drags; SectionResized tells them apart by
    // FApplyingWidths.
    connect(FGridView->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int section, int, int size) { SectionResized(section, size); });
    connect(FGridView, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        Guarded(this, [this, index] { GridCellDblClick(index.row(), index.column()); });
    });
    layout->addWidget(FGridView, 1);

    FSettingsPopupMenu = NewPopupMenu(this, "SettingsPopupMenu");
    QMenu* types = FSettingsPopupMenu->addMenu(QStr(_RSEventTypesMenu()));
    types->setObjectName("EventTypesMenuItem");
    // The new state is the opposite of the journal's flag, not of the item's tick, so the journal
    // stays the one source of truth. The numbers 0, 1 and 2 stand for info, warning and error in
    // SetSeverityShown.
    AddCheckItem(*types, "InfoSeverityMenuItem", _RSInfoSeverityMenu(), [this] {
        FJournal.SetSeverityShown(0, !FJournal.InfoSeverity);
        Refresh();
    });
    AddCheckItem(*types, "WarningSeverityMenuItem", _RSWarningSeverityMenu(), [this] {
        FJournal.SetSeverityShown(1, !FJournal.WarningSeverity);
        Refresh();
    });
    AddCheckItem(*types, "ErrorSeverityMenuItem", _RSErrorSeverityMenu(), [this] {
        FJournal.SetSeverityShown(2, !FJournal.ErrorSeverity);
        Refresh();
    });
    QMenu* sort = FSettingsPopupMenu->addMenu(QStr(_RSSortMenu()));
    sort->setObjectName("SortMenuItem");
    // The two sort items set a fixed direction instead of toggling, so choosing the current one
    // again keeps it.
    AddCheckItem(*sort, "AscendingMenuItem", _RSAscendingMenu(), [this] {
        FJournal.SetAscending(true);
        Refresh();
    });
    AddCheckItem(*sort, "DescendingMenuItem", _RSDescendingMenu(), [this] {
        FJournal.SetAscending(false);
        Refresh();
    });
    FSettingsPopupMenu->addSeparator();
    // Rows and visible columns stay the same here, so only the widths are applied again, without a
    // full Refresh.
    AddCheckItem(*FSettingsPopupMenu, "AutoResizeColumnsMenuItem", _RSAutoResizeColumnsMenu(), [this] {
        FJournal.SetAutoResizeColumns(!FJournal.AutoResizeColumns, FGridView->width());
        ApplyColumnWidths();
    });
    connect(FSettingsPopupMenu, &QMenu::aboutToShow, this, [this] { SettingsPopupMenuPopup(); });

    FFilterPopupMenu = NewPopupMenu(this, "FilterPopupMenu");
    // The filter items start without captions; FilterPopupMenuPopup fills them in each time the
    // menu opens.
    AddCheckItem(*FFilterPopupMenu, "FilterSourceMenuItem", "", [this] { FilterClick(TJournalFilter::Source); });
    AddCheckItem(*FFilterPopupMenu, "FilterUserMenuItem", "", [this] { FilterClick(TJournalFilter::User); });
    AddCheckItem(*FFilterPopupMenu, "FilterTextMenuItem", "", [this] { FilterClick(TJournalFilter::Text); });
    connect(FFilterPopupMenu, &QMenu::aboutToShow, this, [this] { FilterPopupMenuPopup(); });

    FSavePopupMenu = NewPopupMenu(this, "SavePopupMenu");
    AddCommandItem(*FSavePopupMenu, "SaveJournalTxtMenuItem", _RSSaveAsTextMenu(), [this] { SaveJournal(TSaveFormat::TXT); });
    AddCommandItem(*FSavePopupMenu, "SaveJournalCsvMenuItem", _RSSaveAsCSVMenu(), [this] { SaveJournal(TSaveFormat::CSV); });
    AddCommandItem(*FSavePopupMenu, "SaveJournalPdfMenuItem", _RSSaveAsPDFMenu(), [this] { SaveJournal(TSaveFormat::PDF); });

    // The time always fits whole, whatever width the view was made with.
    double& timeWidth = FJournal.Columns()[Col(TJournalColumn::DateTime)].Width;
    // The sample is as long as any time shown in that form, plus 12 pixels of room. If it measures
    // 130, a width of 100 becomes 142, while 160 stays. The result goes into the journal's own
    // column, so later width passes start from it.
    timeWidth = std::max(timeWidth, double(FGridView->fontMetrics().horizontalAdvance("00.00.0000 00:00:00") + 12));
    // So does every header, in either language.
    const QFontMetrics headerMetrics(FGridView->horizontalHeader()->font());
    // A header measuring 50 needs at least 74 pixels, so a column of 60 grows and one of 90 stays.
    // Columns without a header keep their width.
    for (auto& column : FJournal.Columns())
        if (!column.Header.empty())
            column.Width = std::max(column.Width, double(headerMetrics.horizontalAdvance(QStr(column.Header)) + 24));
    // The edits take the journal's period before the first Refresh, so the controls and the rows
    // start out in agreement.
    FPeriod.Load(FJournal.StartDate, FJournal.StartTime, FJournal.EndDate, FJournal.EndTime);
    TranslateWidgets(*this, CPrefix);
    Refresh();
}

// The model's callbacks capture this widget, so the model is told to forget while the members
// still exist.
TJournalFrameWidget::~TJournalFrameWidget() { FModel->Forget(); }

// Collects the indexes of the visible columns in order. With column 1 hidden out of four, the
// model gets 0, 2, 3, and section 1 then means column 2. The widths come last because they apply
// to the new set of sections.
void TJournalFrameWidget::Refresh() {
    std::vector<size_t> visible;
    const auto& columns = FJournal.Columns();
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].Visible) visible.push_back(i);
    FModel->Reset(std::move(visible), FJournal.RowCount());
    GridResize();
}

void TJournalFrameWidget::ApplyColumnWidths() {
    // Setting a width makes the header report a resize at once. Without the flag, SectionResized
    // would store these widths as if the user had dragged them.
    FApplyingWidths = true;
    // The namespace is spelled out because the member of the same name would hide the free
    // function.
    varno::ApplyColumnWidths(*FGridView, *FModel, [this](size_t column) { return FJournal.Columns()[column].Width; });
    FApplyingWidths = false;
}

// The journal works from the table's current width first, and only then are its column widths put
// on the header.
void TJournalFrameWidget::GridResize() {
    FJournal.GridResize(FGridView->width());
    ApplyColumnWidths();
}

void TJournalFrameWidget::SectionResized(int section, int size) {
    if (FApplyingWidths) return;
    const auto& visible = FModel->VisibleColumns();
    // A section outside the visible list has no column behind it, so it is ignored.
    if (section < 0 || size_t(section) >= visible.size()) return;
    const size_t column = visible[size_t(section)];
    // The dragged width is not stored, so applying the journal's widths again restores the old
    // one. The zero timer delays that until the header has finished its own resize, and it is
    // dropped if the widget is destroyed first.
    if (column == Col(TJournalColumn::Severity)) {
        // The severity column keeps its width.
        QTimer::singleShot(0, this, [this] { ApplyColumnWidths(); });
        return;
    }
    FJournal.Columns()[column].Width = size;
}

void TJournalFrameWidget::resizeEvent(QResizeEvent* event) {
    TAttachableFrameWidget::resizeEvent(event);
    // The journal is given the size of the whole widget, while the column widths follow the
    // narrower table inside it.
    FJournal.SetSize(float(event->size().width()), float(event->size().height()));
    GridResize();
}

void TJournalFrameWidget::UpdateSpeedButtonClick() {
    // The typed period must reach the journal before the update, or the update would run on the
    // previous one.
    FPeriod.Store(FJournal.StartDate, FJournal.StartTime, FJournal.EndDate, FJournal.EndTime);
    FJournal.UpdateButtonClick();
    Refresh();
}

void TJournalFrameWidget::SettingsSpeedButtonClick() {
    // The check comes first, so the menu opens only if it returns normally. The filter and save
    // buttons do the same.
    FJournal.AssertMenuPermission();
    PopupAtCursor(*FSettingsPopupMenu);
}

void TJournalFrameWidget::FilterSpeedButtonClick() {
    FJournal.AssertMenuPermission();
    PopupAtCursor(*FFilterPopupMenu);
}

void TJournalFrameWidget::SaveJournalSpeedButtonClick() {
    FJournal.AssertMenuPermission();
    PopupAtCursor(*FSavePopupMenu);
}

void TJournalFrameWidget::AutoreportSpeedButtonClick() {
    // This command needs the right to edit journals, not the menu right the other buttons check.
    // The callback passed on lets the journal learn of changed settings.
    FJournal.AssertPermissionAndObjectIfPersistent(TUserPermission::upEditJournals);
    EditAutoreport(FJournal.AutoreportJournal(), [this] { FJournal.AutoreportSettingsChanged(); });
}

// Runs just before the menu shows. A checkable item flips its own tick when clicked, so the ticks
// are set again from the journal each time. The names must match those given in the constructor,
// since findChild returns null for an unknown one and the result is used unchecked.
void TJournalFrameWidget::SettingsPopupMenuPopup() {
    const auto check = [this](const char* name, bool on) { findChild<QAction*>(name)->setChecked(on); };
    check("InfoSeverityMenuItem", FJournal.InfoSeverity);
    check("WarningSeverityMenuItem", FJournal.WarningSeverity);
    check("ErrorSeverityMenuItem", FJournal.ErrorSeverity);
    check("AscendingMenuItem", FJournal.Ascending);
    check("DescendingMenuItem", FJournal.Descending);
    check("AutoResizeColumnsMenuItem", FJournal.AutoResizeColumns);
}

void TJournalFrameWidget::FilterPopupMenuPopup() {
    const std::pair<const char*, TJournalFilter> items[] = {{"FilterSourceMenuItem", TJournalFilter::Source},
                                                            {"FilterUserMenuItem", TJournalFilter::User},
                                                            {"FilterTextMenuItem", TJournalFilter::Text}};
    for (const auto& [name, filter] : items) {
        QAction* item = findChild<QAction*>(name);
        item->setText(QStr(FJournal.FilterMenuText(filter)));
        item->setChecked(FJournal.FilterMenuChecked(filter));
    }
    // Whether filtering by user is offered can change between openings, so it is asked each time.
    findChild<QAction*>("FilterUserMenuItem")->setVisible(FJournal.UserFilterVisible());
}

// Refreshes whatever the outcome of the question, so a cancelled one costs just a redraw.
void TJournalFrameWidget::FilterClick(TJournalFilter filter) {
    FJournal.AskFilter(filter);
    Refresh();
}

void TJournalFrameWidget::GridCellDblClick(int row, int section) {
    const auto& visible = FModel->VisibleColumns();
    // With 3 rows, rows 0 to 2 pass. The section is checked against the visible columns before it
    // is used as an index into them.
    if (row < 0 || row >= FJournal.RowCount() || section < 0 || size_t(section) >= visible.size()) return;
    // Only the message column opens the full event text; a double click elsewhere does nothing.
    if (visible[size_t(section)] != Col(TJournalColumn::Text)) return;
    ShowMemo(_RSEvent(), FJournal.EventText(row), true);
}

// The format picks both the file filter and the writer. RunSaveCommand supplies the file name to
// the callback, which holds its own copy of the format.
void TJournalFrameWidget::SaveJournal(TSaveFormat format) {
    const TResourceString& filter =
        format == TSaveFormat::TXT ? _RSTXTFilesFilter : format == TSaveFormat::CSV ? _RSCSVFilesFilter : _RSPDFFilesFilter;
    RunSaveCommand(_RSJournalFile(), filter(), [this, format](const std::string& file) {
        // The user is looked up when the file is written, not when the menu was opened.
        const TUser* user = CurrentUser();
        switch (format) {
            case TSaveFormat::TXT: FJournal.SaveJournalTXT(file, user); break;
            case TSaveFormat::CSV: FJournal.SaveJournalCSV(file, user); break;
            case TSaveFormat::PDF: FJournal.SaveJournalPDF(file, user); break;
        }
    }, _RSJournalSaved());
}

}  // namespace varno
