/*
 * Shows a statistics grid held by a TGridStatisticFrame: a tool bar, a table over a column model,
 * a centred hint and popup menus. The frame owns the data and settings, and the widget turns
 * clicks into calls on it and then redraws through Refresh, which the frame can also trigger
 * through OnViewChanged. Column numbers in the handlers index the frame's full column list, while
 * table sections count just the visible columns, so resizes are translated through the model. Two
 * flags, FLoadingPeriod and FApplyingWidths, keep values written by the widget itself from being
 * taken for user edits. Many commands check a permission before they open a menu or change the
 * grid.
 */
#include "desktop/views/GridStatisticFrameWidgetUnit.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QResizeEvent>
#include <QTableView>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <mutex>

#include "acquisition/StatisticQueryUnit.h"
#include "desktop/kit/DialogsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/QtUserInteractionUnit.h"
#include "model/UsersUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/ImagesDataModuleUnit.h"

namespace varno {

namespace {

// Front part of the translation keys. A key joins this prefix, a control's name and a Hint or Text
// ending, as in TGridStatisticFrame + SaveGridSpeedButton + Hint, so renaming a control means
// renaming its entry in the table below.
constexpr const char* CPrefix = "TGridStatisticFrame";

// Images of the grid's own list the menus use.
constexpr int CParameterImage = 5, CViewImage = 15;

}  // namespace

// Adds the English texts once per process, however many grid widgets are built, since call_once
// lets later calls pass straight through. The constructor calls it first, well before
// TranslateWidgets needs the strings.
void RegisterGridStatisticFrameWidgetStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterEnglishUIStrings({
            {"TGridStatisticFrameUpdateSpeedButtonHint", "Update statistics grid"},
            {"TGridStatisticFrameAutoUpdateModeSpeedButtonHint", "Autoupdate mode"},
            {"TGridStatisticFrameStartTimeTimeEditHint", "Period start time"},
            {"TGridStatisticFrameStartDateDateEditHint", "Period start date"},
            {"TGridStatisticFrameEndTimeTimeEditHint", "Period end time"},
            {"TGridStatisticFrameEndDateDateEditHint", "Period end date"},
            {"TGridStatisticFrameAddColumnSpeedButtonHint", "Add column"},
            {"TGridStatisticFrameRemoveColumnSpeedButtonHint", "Remove column"},
            {"TGridStatisticFrameVisibilitySpeedButtonHint", "Columns visibility"},
            {"TGridStatisticFrameOrderSpeedButtonHint", "Columns order"},
            {"TGridStatisticFrameStatisticViewsSettingsSpeedButtonHint", "Calculated views settings"},
            {"TGridStatisticFrameSettingsSpeedButtonHint", "Settings"},
            {"TGridStatisticFrameSaveGridSpeedButtonHint", "Save grid"},
            {"TGridStatisticFrameAutoreportSpeedButtonHint", "Automatic report"},
            {"TGridStatisticFrameAddParameterMenuItemText", "Parameter"},
            {"TGridStatisticFrameAddStatisticViewMenuItemText", "Calculated view"},
            {"TGridStatisticFrameSaveGridTXTMenuItemText", "Save as text"},
            {"TGridStatisticFrameSaveGridCSVMenuItemText", "Save as csv (excel-compliant)"},
            {"TGridStatisticFrameSaveGridPDFMenuItemText", "Save as PDF"},
            {"TGridStatisticFrameShowDataSourceMenuItemText", "Show data source column"},
            {"TGridStatisticFrameShowErrorWarningStringMenuItemText", "Show notes"},
            {"TGridStatisticFrameHighlightThresholdsMenuItemText", "Highlight threshold violations"},
            {"TGridStatisticFrameColumnsVisibilityMenuItemText", "Columns visibility"},
            {"TGridStatisticFrameRelativeDateTimeMenuItemText", "Relative time"},
            {"TGridStatisticFrameDataTypeMenuItemText", "Data type"},
            {"TGridStatisticFrameRealTimeDataMenuItemText", "Received from real time polls"},
            {"TGridStatisticFrameAutomaticStatisticDataMenuItemText",
             "Downloaded from device memory (automatic archive)"},
            {"TGridStatisticFrameManualStatisticDataMenuItemText", "Downloaded from device memory (manual archive)"},
            {"TGridStatisticFrameSortMenuItemText", "Sort"},
            {"TGridStatisticFrameAscendingMenuItemText", "Old data first"},
            {"TGridStatisticFrameDescendingMenuItemText", "New data first"},
            {"TGridStatisticFrameCommentMenuItemText", "Comment"},
            {"TGridStatisticFrameAutoResizeColumnsMenuItemText", "Automatic columns width"},
        });
    });
}

// Builds the widget in a fixed order: strings, tool bar, table and its callbacks, hint, menus,
// period, and then translation and the first Refresh. Those last two come at the end because they
// work on controls and menus that must exist by then.
TGridStatisticFrameWidget::TGridStatisticFrameWidget(TGridStatisticFrame& frame)
    : TAttachableFrameWidget(frame), FGrid(frame) {
    RegisterGridStatisticFrameWidgetStrings();
    auto* layout = NewViewLayout(MainLayout(), 2);
    QHBoxLayout* bar = &AddToolBar(*layout, MainLayout());
    FUpdateSpeedButton = AddSpeedButton(*bar, "UpdateSpeedButton", "Вывести таблицу архивных значений",
                                        GlyphIcon("\u21bb", 0x2e7d32), [this] { UpdateSpeedButtonClick(); });
    FAutoUpdateModeSpeedButton = AddSpeedButton(*bar, "AutoUpdateModeSpeedButton", "Режим автообновления таблицы",
                                                GlyphIcon("\u25b6", 0x1565c0), [this] { AutoUpdateModeSpeedButtonClick(); });
    // A checkable button flips its own state on a click before the handler runs, which is why
    // AutoUpdateModeSpeedButtonClick reads isChecked as the requested mode.
    FAutoUpdateModeSpeedButton->setCheckable(true);
    FPeriod.Create(*bar);
    FAddColumnSpeedButton = AddSpeedButton(*bar, "AddColumnSpeedButton", "Добавить столбец в таблицу",
                                           GlyphIcon("+", 0x2e7d32), [this] { AddColumnSpeedButtonClick(); });
    FRemoveColumnSpeedButton = AddSpeedButton(*bar, "RemoveColumnSpeedButton", "Удалить столбец из таблицы",
                                              GlyphIcon("\u2212", 0xc62828), [this] { RemoveColumnSpeedButtonClick(); });
    FVisibilitySpeedButton = AddSpeedButton(*bar, "VisibilitySpeedButton", "Отображаемые столбцы",
                                            GlyphIcon("\u25c9", 0x455a64), [this] { VisibilitySpeedButtonClick(); });
    FOrderSpeedButton = AddSpeedButton(*bar, "OrderSpeedButton", "Порядок столбцов", GlyphIcon("\u21c4", 0x455a64),
                                       [this] { OrderSpeedButtonClick(); });
    FStatisticViewsSettingsSpeedButton =
        AddSpeedButton(*bar, "StatisticViewsSettingsSpeedButton", "Настройки вычисляемых представлений",
                       GlyphIcon("f", 0x6a1b9a), [this] { StatisticViewsSettingsSpeedButtonClick(); });
    FSettingsSpeedButton = AddSpeedButton(*bar, "SettingsSpeedButton", "Настройки", GlyphIcon("\u2699", 0x616161),
                                          [this] { SettingsSpeedButtonClick(); });
    FSaveGridSpeedButton = AddSpeedButton(*bar, "SaveGridSpeedButton", "Сохранить таблицу",
                                          GlyphIcon("\u2913", 0x1565c0), [this] { SaveGridSpeedButtonClick(); });
    FAutoreportSpeedButton = AddSpeedButton(*bar, "AutoreportSpeedButton", "Автоматический отчёт",
                                            GlyphIcon("R", 0x6a1b9a), [this] { AutoreportSpeedButtonClick(); });
    bar->addStretch(1);

    FGridView = CreateViewTable(MainLayout(), FModel);
    OnResized(*FGridView, [this] { GridResize(); });
    // Long parameter headers wrap instead of being cut at the columns' shared width.
    WrapHeaderTitles(*FGridView);
    // The model fetches its cells from the frame through these callbacks and keeps no copy here.
    // Column 0 is the data-source column: it gives an empty text and an icon, while the other
    // columns give a text and an empty icon.
    FModel->Text = [this](size_t column, int row) {
        return column == 0 ? std::string() : FGrid.GridGetValue(int(column), row);
    };
    FModel->Icon = [this](size_t column, int row) {
        return column == 0 ? ImageListIcon(GridStatisticImageList(), FGrid.DataSourceImageIndex(row)) : QIcon();
    };
    FModel->Header = [this](size_t column) { return FGrid.Columns()[column].Header; };
    // Reports user drags of a header border, but also widths set by code; SectionResized tells
    // them apart by FApplyingWidths.
    connect(FGridView->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int section, int, int size) { SectionResized(section, size); });
    layout->addWidget(FGridView, 1);

    // The hint is a child of the table, not a layout item, so it floats over the cells and Refresh
    // has to place it by hand.
    FHintLabel = new QLabel(FGridView);
    FHintLabel->setObjectName("HintLabel");
    FHintLabel->setWordWrap(true);
    FHintLabel->setAlignment(Qt::AlignCenter);
    FHintLabel->hide();

    // A frame that is not persistent gets no buttons for adding or removing columns, for view
    // settings or for the automatic report; its other tools stay visible.
    const bool persistent = FGrid.Persistent();
    FAddColumnSpeedButton->setVisible(persistent);
    FRemoveColumnSpeedButton->setVisible(persistent);
    FStatisticViewsSettingsSpeedButton->setVisible(persistent);
    // Visible once the automatic report's dialog is there.
    FAutoreportSpeedButton->setVisible(persistent && bool(ViewDialogRunners().ShowAutoreportSettings));

    CreateMenus();
    FLoadingPeriod = true;
    FPeriod.Load(FGrid.StartDate, FGrid.StartTime, FGrid.EndDate, FGrid.EndTime);
    FLoadingPeriod = false;
    // Connected after Load, so filling in the initial period does not come back as an edit. Both
    // the date and the time edits derive from QDateTimeEdit, so one signal serves all four.
    for (QDateTimeEdit* edit : std::initializer_list<QDateTimeEdit*>{FPeriod.StartTime, FPeriod.StartDate,
                                                                      FPeriod.EndTime, FPeriod.EndDate})
        connect(edit, &QDateTimeEdit::dateTimeChanged, this, [this] { PeriodEdited(); });
    FAutoUpdateModeSpeedButton->setChecked(FGrid.AutoUpdateMode());

    // The frame keeps this callback, and the widget does not own the frame. QPointer turns null
    // when the widget is destroyed, so a late call does nothing instead of reaching a dead object.
    QPointer<TGridStatisticFrameWidget> self(this);
    FGrid.OnViewChanged = [self] {
        if (self) self->Refresh();
    };
    TranslateWidgets(*this, CPrefix);
    Refresh();
}

// Detaches from the frame before the members go, because the callback stored there refers to this
// widget.
TGridStatisticFrameWidget::~TGridStatisticFrameWidget() {
    FGrid.OnViewChanged = nullptr;
    FModel->Forget();
}

// Creates the menus once. The settings, save and add-column menus get their fixed entries here,
// while the remove, visibility and view-settings menus stay empty until BuildColumnMenus fills
// them from the current columns. Entry names matter: other methods look some of them up with
// findChild and use the result without a null check.
void TGridStatisticFrameWidget::CreateMenus() {
    FSettingsPopupMenu = NewPopupMenu(this, "SettingsPopupMenu");
    QMenu& s = *FSettingsPopupMenu;
    AddCheckItem(s, "ShowDataSourceMenuItem", "Показывать источник данных",
                 [this] { FGrid.SetShowDataSource(!FGrid.ShowDataSource); Refresh(); });
    AddCheckItem(s, "ShowErrorWarningStringMenuItem", "Показывать пояснения",
                 [this] { FGrid.SetShowErrorWarningString(!FGrid.ShowErrorWarningString); Refresh(); });
    AddCheckItem(s, "HighlightThresholdsMenuItem", "Выделять нарушения пороговых значений",
                 [this] { FGrid.SetHighlightThresholds(!FGrid.HighlightThresholds); Refresh(); });
    AddCommandItem(s, "ColumnsVisibilityMenuItem", "Отображаемые столбцы", [this] { ColumnsVisibilityMenuItemClick(); });
    AddCheckItem(s, "RelativeDateTimeMenuItem", "Относительное время",
                 [this] { FGrid.SetRelativeDateTime(!FGrid.RelativeDateTime); Refresh(); });
    s.addSeparator();
    QMenu* types = s.addMenu(QString::fromUtf8("Тип данных"));
    types->setObjectName("DataTypeMenuItem");
    // SetDataTypes takes all three flags together, so each entry passes the frame's current values
    // with its own one inverted. With real-time on and both archives off, clicking the automatic
    // entry passes true, true, false.
    AddCheckItem(*types, "RealTimeDataMenuItem", "Полученные в результате опроса прибора в реальном времени", [this] {
        FGrid.SetDataTypes(!FGrid.RealTimeData, FGrid.AutomaticStatisticData, FGrid.ManualStatisticData);
        Refresh();
    });
    AddCheckItem(*types, "AutomaticStatisticDataMenuItem",
                 "Загруженные из внутренней памяти прибора (автоматическая статистика)", [this] {
                     FGrid.SetDataTypes(FGrid.RealTimeData, !FGrid.AutomaticStatisticData, FGrid.ManualStatisticData);
                     Refresh();
                 });
    AddCheckItem(*types, "ManualStatisticDataMenuItem", "Загруженные из внутренней памяти прибора (ручная статистика)",
                 [this] {
                     FGrid.SetDataTypes(FGrid.RealTimeData, FGrid.AutomaticStatisticData, !FGrid.ManualStatisticData);
                     Refresh();
                 });
    QMenu* sort = s.addMenu(QString::fromUtf8("Сортировка"));
    sort->setObjectName("SortMenuItem");
    // The two sort entries set a direction instead of toggling, so clicking the one already
    // checked asks for the same order again. Their marks are set from the frame the next time the
    // menu opens.
    AddCheckItem(*sort, "AscendingMenuItem", "Сначала старые данные", [this] { FGrid.SetAscending(true); Refresh(); });
    AddCheckItem(*sort, "DescendingMenuItem", "Сначала новые данные", [this] { FGrid.SetAscending(false); Refresh(); });
    s.addSeparator();
    // Created without a text: SettingsPopupMenuPopup writes the current caption each time the menu
    // is about to show.
    AddCommandItem(s, "AutoupdateSlidingFrameMenuItem", "", [this] { AutoupdateSlidingFrameMenuItemClick(); });
    AddCommandItem(s, "CommentMenuItem", "Комментарий", [this] { CommentMenuItemClick(); });
    s.addSeparator();
    AddCheckItem(s, "AutoResizeColumnsMenuItem", "Автоматически выдерживать ширину столбцов", [this] {
        FGrid.SetAutoResizeColumns(!FGrid.AutoResizeColumns);
        GridResize();
    });
    connect(FSettingsPopupMenu, &QMenu::aboutToShow, this, [this] { SettingsPopupMenuPopup(); });

    FSavePopupMenu = NewPopupMenu(this, "SavePopupMenu");
    // The format is captured by value because the command runs long after this helper and its
    // arguments are gone.
    const auto saveItem = [this](const char* name, const char* text, TSaveFormat format) {
        AddCommandItem(*FSavePopupMenu, name, text, [this, format] { SaveGrid(format); });
    };
    saveItem("SaveGridTXTMenuItem", "Сохранить в текстовом формате", TSaveFormat::TXT);
    saveItem("SaveGridCSVMenuItem", "Сохранить в CSV-формате (Excel-совместимом)", TSaveFormat::CSV);
    saveItem("SaveGridPDFMenuItem", "Сохранить в формате PDF", TSaveFormat::PDF);

    FAddColumnPopupMenu = NewPopupMenu(this, "AddColumnPopupMenu");
    AddCommandItem(*FAddColumnPopupMenu, "AddParameterMenuItem", "Параметр", [this] { AddParameterMenuItemClick(); },
                   ImageListIcon(GridStatisticImageList(), CParameterImage));
    AddCommandItem(*FAddColumnPopupMenu, "AddStatisticViewMenuItem", "Вычисляемое представление",
                   [this] { AddStatisticViewMenuItemClick(); }, ImageListIcon(GridStatisticImageList(), CViewImage));

    FRemoveColumnPopupMenu = NewPopupMenu(this, "RemoveColumnPopupMenu");
    FVisibilityPopupMenu = NewPopupMenu(this, "VisibilityPopupMenu");
    FStatisticViewsPopupMenu = NewPopupMenu(this, "StatisticViewsPopupMenu");
}

// --- showing the view's state ------------------------------------------------------------------

void TGridStatisticFrameWidget::Refresh() {
    // Follow may change the edits, which would emit dateTimeChanged and send the values through
    // PeriodEdited back to the frame. The flag stops that loop and must be cleared before the user
    // can edit again.
    FLoadingPeriod = true;
    FPeriod.Follow(FGrid.StartDate, FGrid.StartTime, FGrid.EndDate, FGrid.EndTime);
    FLoadingPeriod = false;
    // Collects the indexes of the visible columns in ascending order. Of four columns with column
    // 2 hidden, the list is 0, 1, 3, and table section 2 then stands for column 3.
    std::vector<size_t> visible;
    const auto& columns = FGrid.Columns();
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].Visible) visible.push_back(i);
    // The model is reset, and the widths are fitted anew, just when the set of visible columns or
    // the row count differs. Otherwise a repaint is enough to show changed cell values.
    if (visible != FModel->VisibleColumns() || FGrid.RowCount() != FModel->Rows()) {
        FModel->Reset(std::move(visible), FGrid.RowCount());
        GridResize();
    } else {
        FModel->Repaint();
        // Headers follow renamed parameters and views.
        if (!FModel->VisibleColumns().empty())
            emit FModel->headerDataChanged(Qt::Horizontal, 0, int(FModel->VisibleColumns().size()) - 1);
    }
    const std::string& hint = FGrid.HintText();
    FHintLabel->setVisible(!hint.empty());
    if (!hint.empty()) {
        FHintLabel->setText(QStr(hint));
        // The viewport's geometry is in the table's coordinates, the same as the label's, so its
        // offset leaves the headers out of the centring.
        const QRect area = FGridView->viewport()->geometry();
        // Leaves 20 pixels on each side, within 100 to 600. A 500-pixel viewport gives 460, a
        // 1000-pixel one gives 600, and a 120-pixel one gives 100. The width is fixed before
        // adjustSize so that the wrapped height is known when the label is centred.
        const int width = std::max(100, std::min(area.width() - 40, 600));
        FHintLabel->setFixedWidth(width);
        FHintLabel->adjustSize();
        FHintLabel->move(area.x() + (area.width() - width) / 2, area.y() + (area.height() - FHintLabel->height()) / 2);
        FHintLabel->raise();
    }
    UpdateControls();
}

// Brings the buttons in line with the frame: the update, column and period controls follow
// UpdateEnabled. States are compared before they are set, so an unchanged button is left alone.
// The update button glows only while it can also be clicked.
void TGridStatisticFrameWidget::UpdateControls() {
    const bool manual = FGrid.UpdateEnabled();
    for (QWidget* control : std::initializer_list<QWidget*>{FUpdateSpeedButton, FAddColumnSpeedButton,
                                                            FRemoveColumnSpeedButton, FOrderSpeedButton,
                                                            FStatisticViewsSettingsSpeedButton})
        if (control->isEnabled() != manual) control->setEnabled(manual);
    FPeriod.SetEnabled(manual);
    FUpdateSpeedButton->SetGlow(FGrid.UpdateGlow() && manual);
    FAddColumnSpeedButton->SetGlow(FGrid.AddColumnGlow());
    if (FAutoUpdateModeSpeedButton->isChecked() != FGrid.AutoUpdateMode())
        FAutoUpdateModeSpeedButton->setChecked(FGrid.AutoUpdateMode());
}

// Setting section widths makes the header emit sectionResized. The flag marks these as the
// widget's own changes, so SectionResized does not write them back into the columns as if the user
// had dragged them.
void TGridStatisticFrameWidget::ApplyColumnWidths() {
    FApplyingWidths = true;
    varno::ApplyColumnWidths(*FGridView, *FModel, [this](size_t column) { return FGrid.Columns()[column].Width; });
    FApplyingWidths = false;
}

// The order matters: the frame is first told the table's width and may revise its column widths,
// and then the widths it holds are put on the header.
void TGridStatisticFrameWidget::GridResize() {
    FGrid.GridResize(FGridView->width());
    ApplyColumnWidths();
}

// Stores a dragged width in the frame's column. The section number counts visible columns, so it
// is mapped through the model first: with 0, 1 and 3 visible, section 2 updates column 3. Sections
// outside the list are ignored.
void TGridStatisticFrameWidget::SectionResized(int section, int size) {
    if (FApplyingWidths) return;
    const auto& visible = FModel->VisibleColumns();
    if (section < 0 || size_t(section) >= visible.size()) return;
    const size_t column = visible[size_t(section)];
    // The stored widths are put back from the event loop, once the header has finished the resize
    // it is reporting, instead of changing it again from inside its own signal.
    if (column == 0) {
        // The data-source column keeps its width.
        QTimer::singleShot(0, this, [this] { ApplyColumnWidths(); });
        return;
    }
    FGrid.Columns()[column].Width = size;
}

// Passes the new size to the frame and refits the columns. A visible hint needs a full Refresh as
// well, since its width and position are computed there from the viewport.
void TGridStatisticFrameWidget::resizeEvent(QResizeEvent* event) {
    TAttachableFrameWidget::resizeEvent(event);
    FGrid.SetSize(float(event->size().width()), float(event->size().height()));
    GridResize();
    if (FHintLabel->isVisible()) Refresh();
}

// Copies the four edits into the frame on each user change. Changes made under FLoadingPeriod came
// from the frame and are skipped.
void TGridStatisticFrameWidget::PeriodEdited() {
    if (FLoadingPeriod) return;
    FPeriod.Store(FGrid.StartDate, FGrid.StartTime, FGrid.EndDate, FGrid.EndTime);
}

// --- commands ----------------------------------------------------------------------------------

void TGridStatisticFrameWidget::UpdateSpeedButtonClick() {
    // The permission check comes first, so a refusal by exception leaves the glow and the table as
    // they were. The edits are stored once more so that the frame holds the period on screen when
    // UpdateTable runs.
    FGrid.AssertPermissionAndObjectIfPersistent(TUserPermission::upViewGridStatistic);
    FGrid.StopUpdateGlow();
    PeriodEdited();
    FGrid.UpdateTable();
    Refresh();
}

void TGridStatisticFrameWidget::AutoUpdateModeSpeedButtonClick() {
    const bool on = FAutoUpdateModeSpeedButton->isChecked();
    // The button has already flipped, so if the frame refuses the mode, the button is set back to
    // the frame's real state before the exception goes on to the caller.
    try {
        FGrid.SetAutoUpdateMode(on);
    } catch (...) {
        FAutoUpdateModeSpeedButton->setChecked(FGrid.AutoUpdateMode());
        throw;
    }
    Refresh();
}

void TGridStatisticFrameWidget::AddColumnSpeedButtonClick() {
    FGrid.AssertPermissionAndObjectIfPersistent(TUserPermission::upEditGrids);
    const TViewDialogRunners& runners = ViewDialogRunners();
    // An entry is shown only if its dialog has been registered in the runners. This is decided at
    // each click, so a dialog registered after the widget was built is still picked up.
    FAddColumnPopupMenu->findChild<QAction*>("AddParameterMenuItem")->setVisible(bool(runners.SelectParameters));
    FAddColumnPopupMenu->findChild<QAction*>("AddStatisticViewMenuItem")
        ->setVisible(bool(runners.ShowAddStatisticView));
    PopupAtCursor(*FAddColumnPopupMenu);
}

// Refills the three column menus from the current columns. The entries capture column indexes and
// view pointers, which fit the columns as they are now, so the menus must be rebuilt before each
// showing. QMenu::clear also deletes the old actions it owns, so this must not run inside one of
// their click handlers.
void TGridStatisticFrameWidget::BuildColumnMenus() {
    FRemoveColumnPopupMenu->clear();
    FVisibilityPopupMenu->clear();
    FStatisticViewsPopupMenu->clear();
    const auto& columns = FGrid.Columns();
    const TImageList& images = GridStatisticImageList();
    // Columns 0 and 1 are left out here, as they are in the order and visibility dialogs, so they
    // cannot be removed, hidden or moved from these menus.
    for (size_t i = 2; i < columns.size(); ++i) {
        const TGridColumn& column = columns[i];
        const QIcon icon =
            ImageListIcon(images, column.Kind == TGridColumnKind::Parameter ? CParameterImage : CViewImage);
        QAction* remove = FRemoveColumnPopupMenu->addAction(icon, QStr(column.Header));
        connect(remove, &QAction::triggered, this, [this, i] {
            // The entry goes with its column: the click finishes first.
            QTimer::singleShot(0, this, [this, i] {
                // The guard sits inside the deferred call because the removal runs from the event
                // loop, after the click's own handler has returned.
                Guarded(this, [this, i] {
                    if (FGrid.RemoveColumn(i)) Refresh();
                });
            });
        });
        QAction* visible = FVisibilityPopupMenu->addAction(icon, QStr(column.Header));
        visible->setCheckable(true);
        visible->setChecked(column.Visible);
        connect(visible, &QAction::triggered, this, [this, i] { Guarded(this, [this, i] { ToggleColumnVisibility(i); }); });
        // Just calculated views get a settings entry, and only when the dialog for them is
        // registered.
        if (column.Kind == TGridColumnKind::View && ViewDialogRunners().ShowStatisticViewSettings) {
            QAction* settings = FStatisticViewsPopupMenu->addAction(icon, QStr(column.Header));
            TStatisticViewGrid* view = column.View;
            connect(settings, &QAction::triggered, this, [this, view] {
                Guarded(this, [this, view] {
                    FGrid.AssertPermissionAndObjectIfPersistent(TUserPermission::upEditGrids);
                    // A false result leaves here before the frame is told of a change, so neither
                    // the notification nor the redraw takes place.
                    if (!ViewDialogRunners().ShowStatisticViewSettings(*view, FGrid.AttachedParameters())) return;
                    FGrid.StatisticViewSettingsChanged(view);
                    Refresh();
                });
            });
        }
    }
}

// Checks the permission, rebuilds the menus and then shows the wanted one. Building first ensures
// that the captured indexes match the columns the user sees.
void TGridStatisticFrameWidget::PopupColumnMenu(QMenu& menu) {
    FGrid.AssertPermissionAndObjectIfPersistent(TUserPermission::upEditGrids);
    BuildColumnMenus();
    PopupAtCursor(menu);
}

void TGridStatisticFrameWidget::RemoveColumnSpeedButtonClick() { PopupColumnMenu(*FRemoveColumnPopupMenu); }

void TGridStatisticFrameWidget::VisibilitySpeedButtonClick() { PopupColumnMenu(*FVisibilityPopupMenu); }

void TGridStatisticFrameWidget::ToggleColumnVisibility(size_t column) {
    FGrid.SetColumnVisible(column, !FGrid.Columns()[column].Visible);
    Refresh();
    // Open again where it was, so that several columns can be switched in a row.
    const QPoint position = FVisibilityPopupMenu->pos();
    // Deferred because BuildColumnMenus deletes the very action whose click is being handled. The
    // position is read beforehand and passed by value.
    QTimer::singleShot(0, this, [this, position] {
        BuildColumnMenus();
        FVisibilityPopupMenu->popup(position);
    });
}

void TGridStatisticFrameWidget::OrderSpeedButtonClick() {
    FGrid.AssertPermissionAndObjectIfPersistent(TUserPermission::upEditGrids);
    std::vector<std::pair<void*, std::string>> list;
    const auto& columns = FGrid.Columns();
    // Each header travels with its column index packed into the pointer-sized tag, which is not a
    // real address and must not be dereferenced. The tag keeps columns with equal headers apart.
    for (size_t i = 2; i < columns.size(); ++i)
        list.emplace_back(reinterpret_cast<void*>(i), columns[i].Header);
    if (!ReorderList(_RSColumnsOrder(), list)) return;
    // The result lists old indexes in their new order, without columns 0 and 1. Moving the last of
    // columns 2, 3 and 4 to the front gives 4, 2, 3.
    std::vector<size_t> order;
    for (const auto& [tag, header] : list) order.push_back(reinterpret_cast<size_t>(tag));
    FGrid.SetColumnsOrder(order);
    Refresh();
}

void TGridStatisticFrameWidget::StatisticViewsSettingsSpeedButtonClick() {
    PopupColumnMenu(*FStatisticViewsPopupMenu);
}

void TGridStatisticFrameWidget::SettingsSpeedButtonClick() {
    FGrid.AssertPermissionAndObjectIfPersistent(TUserPermission::upEditGrids);
    PopupAtCursor(*FSettingsPopupMenu);
}

// Sets the marks from the frame just before the menu shows, so they reflect its real state even if
// it was changed elsewhere or an earlier click had no effect. The sliding-frame entry can be used
// only in autoupdate mode.
void TGridStatisticFrameWidget::SettingsPopupMenuPopup() {
    const auto check = [this](const char* name, bool on) { findChild<QAction*>(name)->setChecked(on); };
    check("ShowDataSourceMenuItem", FGrid.ShowDataSource);
    check("ShowErrorWarningStringMenuItem", FGrid.ShowErrorWarningString);
    check("HighlightThresholdsMenuItem", FGrid.HighlightThresholds);
    check("RelativeDateTimeMenuItem", FGrid.RelativeDateTime);
    check("RealTimeDataMenuItem", FGrid.RealTimeData);
    check("AutomaticStatisticDataMenuItem", FGrid.AutomaticStatisticData);
    check("ManualStatisticDataMenuItem", FGrid.ManualStatisticData);
    check("AscendingMenuItem", FGrid.Ascending);
    check("DescendingMenuItem", FGrid.Descending);
    check("AutoResizeColumnsMenuItem", FGrid.AutoResizeColumns);
    QAction* frame = findChild<QAction*>("AutoupdateSlidingFrameMenuItem");
    frame->setText(QStr(FGrid.AutoupdateSlidingFrameText()));
    frame->setEnabled(FGrid.AutoUpdateMode());
    HideRedundantMenuSeparators(*FSettingsPopupMenu);
}

void TGridStatisticFrameWidget::SaveGridSpeedButtonClick() {
    FGrid.AssertPermissionAndObjectIfPersistent(TUserPermission::upViewGridStatistic);
    PopupAtCursor(*FSavePopupMenu);
}

void TGridStatisticFrameWidget::AutoreportSpeedButtonClick() {
    FGrid.AssertPermissionAndObjectIfPersistent(TUserPermission::upEditGrids);
    // The callback lets the dialog's side report changed settings, which the frame then handles
    // itself.
    EditAutoreport(FGrid.AutoreportGrid(), [this] { FGrid.AutoreportSettingsChanged(); });
}

void TGridStatisticFrameWidget::AddParameterMenuItemClick() {
    FGrid.AssertPermissionAndObjectIfPersistent(TUserPermission::upEditGrids);
    std::vector<TParameter*> parameters;
    const auto& run = ViewDialogRunners().SelectParameters;
    // Ends without touching the grid if no dialog is registered or if it returns false; otherwise
    // the dialog has filled the list.
    if (!run || !run(parameters)) return;
    FGrid.AddParameters(parameters);
    Refresh();
}

void TGridStatisticFrameWidget::AddStatisticViewMenuItemClick() {
    FGrid.AssertPermissionAndObjectIfPersistent(TUserPermission::upEditGrids);
    const auto& run = ViewDialogRunners().ShowAddStatisticView;
    if (!run) return;
    // The dialog hands over a new view, or null when there is nothing to add. Ownership then moves
    // into the frame, so the local pointer must not be used afterwards.
    std::unique_ptr<TStatisticViewGrid> view = run(TStatisticDoubleViewGrid::ClassIdentifier, FGrid.AttachedParameters());
    if (!view) return;
    FGrid.AddStatisticView(std::move(view));
    Refresh();
}

void TGridStatisticFrameWidget::ColumnsVisibilityMenuItemClick() {
    std::vector<std::vector<std::string>> rows;
    std::vector<bool> checked;
    const auto& columns = FGrid.Columns();
    // Rows and check marks run in parallel and start at column 2, so element 0 stands for column
    // 2. Five columns give three elements, and SetColumnsVisible receives the list in that same
    // shape.
    for (size_t i = 2; i < columns.size(); ++i) {
        rows.push_back({columns[i].Header});
        checked.push_back(columns[i].Visible);
    }
    if (!SelectStringGridRows(_RSDisplayedColumns(), {_RSParameter()}, rows, checked)) return;
    FGrid.SetColumnsVisible(checked);
    Refresh();
}

void TGridStatisticFrameWidget::AutoupdateSlidingFrameMenuItemClick() {
    // The dialog edits a local copy, so cancelling leaves the frame's value alone. No Refresh
    // follows, as the menu caption is rebuilt when the menu next opens.
    int64_t span = FGrid.AutoupdateSlidingFrame;
    if (!InputTimeSpan(FGrid.Caption(), _RSEnterAutoupdateSlidingFrame(), span)) return;
    FGrid.SetAutoupdateSlidingFrame(span);
}

void TGridStatisticFrameWidget::CommentMenuItemClick() {
    std::string comment = FGrid.Comment;
    if (!InputQuery(_RSGridComment(), _RSEnterGridComment(), comment)) return;
    FGrid.SetComment(comment);
}

// Picks the file filter for the format and leaves the file dialog and the closing message to
// RunSaveCommand. The writing itself is passed in as a callback that receives the chosen file
// name, and the current user is looked up there, at the time of writing.
void TGridStatisticFrameWidget::SaveGrid(TSaveFormat format) {
    const TResourceString& filter =
        format == TSaveFormat::TXT ? _RSTXTFilesFilter : format == TSaveFormat::CSV ? _RSCSVFilesFilter : _RSPDFFilesFilter;
    RunSaveCommand(_RSGridFile(), filter(), [this, format](const std::string& file) {
        const TUser* user = CurrentUser();
        switch (format) {
            case TSaveFormat::TXT: FGrid.SaveGridTXT(file, user); break;
            case TSaveFormat::CSV: FGrid.SaveGridCSV(file, user); break;
            case TSaveFormat::PDF: FGrid.SaveGridPDF(file, user); break;
        }
    }, _RSGridSaved());
}

}  // namespace varno
