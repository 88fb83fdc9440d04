/*
 * Puts a summary of archived statistics on screen: a toolbar, a list of objects with ticks and a
 * scrolling text of result lines, all driven by a TSummaryStatisticFrame that holds the state. A
 * click or an edit goes through a handler here to a method of that frame, and the handlers keep
 * next to nothing themselves. The way back is Refresh, which the frame reaches through
 * OnViewChanged and which copies period, entries, lines and button states into the widgets.
 * FFilling is set while the widgets are being filled, so that their change signals are not taken
 * for edits by the user. The menus are built once, but their ticks and the entry items are brought
 * up to date just before they open.
 */
#include "desktop/views/SummaryStatisticFrameWidgetUnit.h"

#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QPointer>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <mutex>

#include "acquisition/StatisticQueryUnit.h"
#include "desktop/kit/DialogsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/QtUserInteractionUnit.h"
#include "model/ParameterUnit.h"
#include "model/UsersUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/ImagesDataModuleUnit.h"
#include "views/SummaryStatisticFrameUnit.h"

namespace varno {

namespace {

// The string keys registered below are this prefix, then the object name, then Hint or Text:
// UpdateSpeedButton has its hint under TSummaryStatisticFrameUpdateSpeedButtonHint. Renaming a
// widget or an action therefore means renaming its key too.
constexpr const char* CPrefix = "TSummaryStatisticFrame";
// Images of the grid's list the entries and menus use.
constexpr int CParameterImage = 5, CViewImage = 15;

// An entry holds either a parameter or a calculated view, so one without a parameter gets the
// view's image.
QIcon EntryIcon(const TSummaryEntry& entry) {
    return ImageListIcon(GridStatisticImageList(), entry.Parameter ? CParameterImage : CViewImage);
}

}  // namespace

// --- The lines ------------------------------------------------------------------------------------

TSummaryLinesView::TSummaryLinesView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent draws only the text, so Qt has to fill the background before each paint; without
    // that, old lines would show through the new ones.
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // The vertical bar counts lines and not pixels, so one step, such as an arrow key, moves the
    // text by three lines.
    verticalScrollBar()->setSingleStep(3);
}

// Takes a copy of the lines and goes back to the top left corner. The known width starts again
// from zero, so there is no sideways scrolling until paintEvent has measured the new lines.
void TSummaryLinesView::SetLines(const TSummaryText& lines) {
    FLines = lines;
    FWidest = 0;
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    UpdateScrollBars();
    viewport()->update();
}

// Scroll bars work with int, so a longer list is cut at INT_MAX instead of wrapping to a negative
// count.
int TSummaryLinesView::LineCount() const { return int(std::min<size_t>(FLines.size(), size_t(INT_MAX))); }

// A line outside the text gives an empty string, so callers need no range check of their own.
QString TSummaryLinesView::LineText(int line) const {
    return line >= 0 && line < LineCount() ? QStr(FLines[size_t(line)].Text) : QString();
}

int TSummaryLinesView::TopLine() const { return verticalScrollBar()->value(); }

// Counts the lines that fit whole: a viewport of 100 pixels with a spacing of 16 gives 6. The
// result is at least 1, which keeps the page step usable in a very low window, and the inner max
// avoids a division by zero.
int TSummaryLinesView::VisibleLines() const {
    return std::max(1, viewport()->height() / std::max(1, fontMetrics().lineSpacing()));
}

// Must run after any change of the lines, the widest width or the viewport's size. With 50 lines
// and 6 visible the range is 0 to 44, so at the end of the scroll the last line stands at the
// bottom and not at the top. Text that fits gives a range of zero. setRange also pulls a position
// that has become too large back into range.
void TSummaryLinesView::UpdateScrollBars() {
    const int visible = VisibleLines();
    verticalScrollBar()->setPageStep(visible);
    verticalScrollBar()->setRange(0, std::max(0, LineCount() - visible));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setRange(0, std::max(0, FWidest - viewport()->width()));
}

// The number of visible lines and the width both depend on the viewport, so the ranges are worked
// out again for the new size.
void TSummaryLinesView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

// Ctrl+Home and Ctrl+End jump to the first and last page; other keys go on to the base class,
// which handles the arrows and the page keys.
void TSummaryLinesView::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) {
        if (event->key() == Qt::Key_Home) return verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
        if (event->key() == Qt::Key_End) return verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    }
    QAbstractScrollArea::keyPressEvent(event);
}

// Paints only the lines that reach the viewport, so the cost does not grow with the length of the
// summary. Widths are measured on the way, for the painted lines alone, which spares a pass over
// the whole text in SetLines.
void TSummaryLinesView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    const QFontMetrics metrics = fontMetrics();
    const int spacing = std::max(1, metrics.lineSpacing());
    const int first = TopLine();
    const int last = std::min(LineCount(), first + viewport()->height() / spacing + 2);
    // Text starts 4 pixels from the left edge and moves left as the horizontal bar moves right.
    const int x = 4 - horizontalScrollBar()->value();
    int widest = FWidest;
    for (int line = first; line < last; ++line) {
        const QString text = LineText(line);
        // drawText takes the baseline, hence the ascent added to the top of the row below.
        const int y = (line - first) * spacing;
        painter.drawText(x, y + metrics.ascent(), text);
        // The 8 pixels are the left margin of 4 and the same again on the right, so a fully
        // scrolled line does not touch the edge.
        widest = std::max(widest, metrics.horizontalAdvance(text) + 8);
    }
    // The lines met so far set how far the view scrolls sideways.
    if (widest != FWidest) {
        // The width only grows until the next SetLines, so repainting the same lines asks for no
        // further update.
        FWidest = widest;
        // The scroll bars are changed after the paint has finished, because a new range can show
        // or hide a bar and resize the viewport in the middle of painting. With this as the
        // context, the call is dropped if the view is destroyed first.
        QTimer::singleShot(0, this, [this] { UpdateScrollBars(); });
    }
}

void RegisterSummaryStatisticFrameWidgetStrings() {
    // The constructor calls this for each new widget; the once flag keeps the table from being
    // registered again, also when two threads get here together.
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterEnglishUIStrings({
            {"TSummaryStatisticFrameUpdateSpeedButtonHint", "Update statistics summary"},
            {"TSummaryStatisticFrameAutoUpdateModeSpeedButtonHint", "Autoupdate mode"},
            {"TSummaryStatisticFrameStartTimeTimeEditHint", "Period start time"},
            {"TSummaryStatisticFrameStartDateDateEditHint", "Period start date"},
            {"TSummaryStatisticFrameEndTimeTimeEditHint", "Period end time"},
            {"TSummaryStatisticFrameEndDateDateEditHint", "Period end date"},
            {"TSummaryStatisticFrameTimeChunkButtonHint", "Data chunk"},
            {"TSummaryStatisticFrameAddListBoxItemSpeedButtonHint", "Add object"},
            {"TSummaryStatisticFrameRemoveListBoxItemSpeedButtonHint", "Remove object"},
            {"TSummaryStatisticFrameOrderSpeedButtonHint", "Objects order"},
            {"TSummaryStatisticFrameStatisticViewsSettingsSpeedButtonHint", "Calculated views settings"},
            {"TSummaryStatisticFrameSettingsSpeedButtonHint", "Settings"},
            {"TSummaryStatisticFrameSaveSummarySpeedButtonHint", "Save summary"},
            {"TSummaryStatisticFrameAutoreportSpeedButtonHint", "Automatic report"},
            {"TSummaryStatisticFrameAddParameterMenuItemText", "Parameter"},
            {"TSummaryStatisticFrameAddStatisticViewMenuItemText", "Calculated view"},
            {"TSummaryStatisticFrameSaveSummaryTXTMenuItemText", "Save as text"},
            {"TSummaryStatisticFrameSaveSummaryPDFMenuItemText", "Save as PDF"},
            {"TSummaryStatisticFrameSummaryFactorsMenuItemText", "Summary factors"},
            {"TSummaryStatisticFrameSummaryFactorMaximumMenuItemText", "Maximum value"},
            {"TSummaryStatisticFrameSummaryFactorMinimumMenuItemText", "Minimum value"},
            {"TSummaryStatisticFrameSummaryFactorAverageMenuItemText", "Average value"},
            {"TSummaryStatisticFrameSummaryFactorLowSignificanceThresholdsMenuItemText", "Thresholds (low significance)"},
            {"TSummaryStatisticFrameSummaryFactorMediumSignificanceThresholdsMenuItemText",
             "Thresholds (medium significance)"},
            {"TSummaryStatisticFrameSummaryFactorHighSignificanceThresholdsMenuItemText",
             "Thresholds (high significance)"},
            {"TSummaryStatisticFrameRelativeDateTimeMenuItemText", "Relative time"},
            {"TSummaryStatisticFrameDataTypeMenuItemText", "Data type"},
            {"TSummaryStatisticFrameRealTimeDataMenuItemText", "Received from real time polls"},
            {"TSummaryStatisticFrameAutomaticStatisticDataMenuItemText",
             "Downloaded from device memory (automatic archive)"},
            {"TSummaryStatisticFrameManualStatisticDataMenuItemText", "Downloaded from device memory (manual archive)"},
            {"TSummaryStatisticFrameSortMenuItemText", "Sort"},
            {"TSummaryStatisticFrameAscendingMenuItemText", "Old data first"},
            {"TSummaryStatisticFrameDescendingMenuItemText", "New data first"},
            {"TSummaryStatisticFrameCommentMenuItemText", "Comment"},
        });
    });
}

TSummaryStatisticFrameWidget::TSummaryStatisticFrameWidget(TSummaryStatisticFrame& frame)
    : TAttachableFrameWidget(frame), FSummary(frame) {
    // The English strings have to be registered before TranslateWidgets looks for them at the end
    // of the constructor.
    RegisterSummaryStatisticFrameWidgetStrings();
    auto* layout = NewViewLayout(MainLayout(), 2);
    QHBoxLayout& bar = AddToolBar(*layout, MainLayout());
    FUpdateSpeedButton = AddSpeedButton(bar, "UpdateSpeedButton", "Вывести сводку по архивным значениям",
                                        GlyphIcon("\u21bb", 0x2e7d32), [this] { UpdateSpeedButtonClick(); });
    FAutoUpdateModeSpeedButton = AddSpeedButton(bar, "AutoUpdateModeSpeedButton", "Режим автообновления сводки",
                                                GlyphIcon("\u25b6", 0x1565c0), [this] { AutoUpdateModeSpeedButtonClick(); });
    FAutoUpdateModeSpeedButton->setCheckable(true);
    FPeriod.Create(bar);
    // This button shows text and no glyph: UpdateControls writes the current chunk on it.
    FTimeChunkButton = new QToolButton(MainLayout());
    FTimeChunkButton->setObjectName("TimeChunkButton");
    FTimeChunkButton->setToolTip(QString::fromUtf8("Разбивка данных"));
    connect(FTimeChunkButton, &QToolButton::clicked, this, [this] { Guarded(this, [this] { TimeChunkButtonClick(); }); });
    bar.addWidget(FTimeChunkButton);
    FAddListBoxItemSpeedButton = AddSpeedButton(bar, "AddListBoxItemSpeedButton", "Добавить объект в сводку",
                                                GlyphIcon("+", 0x2e7d32), [this] { AddListBoxItemSpeedButtonClick(); });
    FRemoveListBoxItemSpeedButton =
        AddSpeedButton(bar, "RemoveListBoxItemSpeedButton", "Удалить объект из сводки", GlyphIcon("\u2212", 0xc62828),
                       [this] { RemoveListBoxItemSpeedButtonClick(); });
    FOrderSpeedButton = AddSpeedButton(bar, "OrderSpeedButton", "Порядок объектов", GlyphIcon("\u21c5", 0x455a64),
                                       [this] { OrderSpeedButtonClick(); });
    FStatisticViewsSettingsSpeedButton =
        AddSpeedButton(bar, "StatisticViewsSettingsSpeedButton", "Настройки вычисляемых представлений",
                       GlyphIcon("f", 0x6a1b9a), [this] { StatisticViewsSettingsSpeedButtonClick(); });
    AddSpeedButton(bar, "SettingsSpeedButton", "Настройки", GlyphIcon("\u2699", 0x616161),
                   [this] { SettingsSpeedButtonClick(); });
    AddSpeedButton(bar, "SaveSummarySpeedButton", "Сохранить сводку", GlyphIcon("\u2913", 0x1565c0),
                   [this] { SaveSummarySpeedButtonClick(); });
    FAutoreportSpeedButton = AddSpeedButton(bar, "AutoreportSpeedButton", "Автоматический отчёт",
                                            GlyphIcon("R", 0x6a1b9a), [this] { AutoreportSpeedButtonClick(); });
    bar.addStretch(1);

    auto* splitter = new QSplitter(Qt::Horizontal, MainLayout());
    splitter->setObjectName("Splitter");
    FObjectsListBox = new QListWidget(splitter);
    FObjectsListBox->setObjectName("ObjectsListBox");
    // itemChanged is also sent when Refresh changes an item's text or tick. Without the test of
    // FFilling, filling the list would send half-updated ticks back to the frame.
    connect(FObjectsListBox, &QListWidget::itemChanged, this, [this] {
        if (!FFilling) Guarded(this, [this] { ObjectsListBoxChangeCheck(); });
    });
    FSummaryMemo = new TSummaryLinesView(splitter);
    FSummaryMemo->setObjectName("SummaryMemo");
    splitter->addWidget(FObjectsListBox);
    splitter->addWidget(FSummaryMemo);
    // The extra width of a growing window goes to the text, while the object list keeps its own.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({220, 600});
    layout->addWidget(splitter, 1);

    // Only a persistent summary lets the user add and remove objects or edit its calculated views.
    // The order button stays visible in both cases.
    const bool persistent = FSummary.Persistent();
    FAddListBoxItemSpeedButton->setVisible(persistent);
    FRemoveListBoxItemSpeedButton->setVisible(persistent);
    FStatisticViewsSettingsSpeedButton->setVisible(persistent);
    // Visible once the automatic report's dialog is there.
    FAutoreportSpeedButton->setVisible(persistent && bool(ViewDialogRunners().ShowAutoreportSettings));

    // Comes before TranslateWidgets, so that the menu items exist when the texts are translated.
    CreateMenus();
    FFilling = true;
    FPeriod.Load(FSummary.StartDate, FSummary.StartTime, FSummary.EndDate, FSummary.EndTime);
    FFilling = false;
    // Connected after Load, so that the first filling of the editors does not count as an edit of
    // the period. The date and time editors share the base class QDateTimeEdit, and its signal
    // covers all four.
    for (QDateTimeEdit* edit : std::initializer_list<QDateTimeEdit*>{FPeriod.StartTime, FPeriod.StartDate,
                                                                      FPeriod.EndTime, FPeriod.EndDate})
        connect(edit, &QDateTimeEdit::dateTimeChanged, this, [this] { PeriodEdited(); });
    // The frame keeps the callback, so it holds a guarded pointer, which turns null when the
    // widget is destroyed, and not a bare this.
    QPointer<TSummaryStatisticFrameWidget> self(this);
    FSummary.OnViewChanged = [self] {
        if (self) self->Refresh();
    };
    TranslateWidgets(*this, CPrefix);
    Refresh();
}

// Detaches the widget from the frame. The frame must still exist at this point, so it has to
// outlive its widget.
TSummaryStatisticFrameWidget::~TSummaryStatisticFrameWidget() { FSummary.OnViewChanged = nullptr; }

// The check items only pass the wish to the frame; their ticks are set from the frame's state each
// time the menu opens. Other methods find the actions by the object names given here, so a name
// must be changed in both places.
void TSummaryStatisticFrameWidget::CreateMenus() {
    FSettingsPopupMenu = NewPopupMenu(this, "SettingsPopupMenu");
    QMenu& s = *FSettingsPopupMenu;
    QMenu* factors = s.addMenu(QString::fromUtf8("Параметры сводки"));
    factors->setObjectName("SummaryFactorsMenuItem");
    using TFactor = TSummaryStatisticFrame::TFactor;
    // Each row ties a menu item to the factor that SetFactor takes and to the member flag that
    // tells whether it is on now. A new factor needs a row here and a line in
    // SettingsPopupMenuPopup.
    const struct {
        const char* Name;
        const char* Text;
        TFactor Factor;
        bool TSummaryStatisticFrame::*Flag;
    } items[] = {
        {"SummaryFactorMaximumMenuItem", "Максимальное значение", TFactor::Maximum,
         &TSummaryStatisticFrame::SummaryFactorMaximum},
        {"SummaryFactorMinimumMenuItem", "Минимальное значение", TFactor::Minimum,
         &TSummaryStatisticFrame::SummaryFactorMinimum},
        {"SummaryFactorAverageMenuItem", "Среднее значение", TFactor::Average,
         &TSummaryStatisticFrame::SummaryFactorAverage},
        {"SummaryFactorLowSignificanceThresholdsMenuItem", "Пороговые значения (низкая значимость)",
         TFactor::LowThresholds, &TSummaryStatisticFrame::SummaryFactorLowSignificanceThresholds},
        {"SummaryFactorMediumSignificanceThresholdsMenuItem", "Пороговые значения (средняя значимость)",
         TFactor::MediumThresholds, &TSummaryStatisticFrame::SummaryFactorMediumSignificanceThresholds},
        {"SummaryFactorHighSignificanceThresholdsMenuItem", "Пороговые значения (высокая значимость)",
         TFactor::HighThresholds, &TSummaryStatisticFrame::SummaryFactorHighSignificanceThresholds},
    };
    for (const auto& item : items) {
        // Copied out of the row because the table is local and gone by the time the item is
        // clicked. The new value is the opposite of the frame's flag, not of the item's tick.
        const TFactor factor = item.Factor;
        auto flag = item.Flag;
        AddCheckItem(*factors, item.Name, item.Text, [this, factor, flag] { FSummary.SetFactor(factor, !(FSummary.*flag)); });
    }
    AddCheckItem(s, "RelativeDateTimeMenuItem", "Относительное время",
                 [this] { FSummary.SetRelativeDateTime(!FSummary.RelativeDateTime); });
    QMenu* types = s.addMenu(QString::fromUtf8("Тип данных"));
    types->setObjectName("DataTypeMenuItem");
    AddCheckItem(*types, "RealTimeDataMenuItem", "Полученные в результате опроса прибора в реальном времени", [this] {
        // SetDataTypes takes the three flags together, so each of these items inverts its own and
        // passes the other two as they are. From on, on, off, a click here asks for off, on, off.
        FSummary.SetDataTypes(!FSummary.RealTimeData, FSummary.AutomaticStatisticData, FSummary.ManualStatisticData);
    });
    AddCheckItem(*types, "AutomaticStatisticDataMenuItem",
                 "Загруженные из внутренней памяти прибора (автоматическая статистика)", [this] {
                     FSummary.SetDataTypes(FSummary.RealTimeData, !FSummary.AutomaticStatisticData,
                                           FSummary.ManualStatisticData);
                 });
    AddCheckItem(*types, "ManualStatisticDataMenuItem", "Загруженные из внутренней памяти прибора (ручная статистика)",
                 [this] {
                     FSummary.SetDataTypes(FSummary.RealTimeData, FSummary.AutomaticStatisticData,
                                           !FSummary.ManualStatisticData);
                 });
    QMenu* sort = s.addMenu(QString::fromUtf8("Сортировка"));
    sort->setObjectName("SortMenuItem");
    // These two set a fixed direction and do not toggle, so choosing the one already ticked asks
    // for the same order again.
    AddCheckItem(*sort, "AscendingMenuItem", "Сначала старые данные", [this] { FSummary.SetAscending(true); });
    AddCheckItem(*sort, "DescendingMenuItem", "Сначала новые данные", [this] { FSummary.SetAscending(false); });
    s.addSeparator();
    // Created without text, since SettingsPopupMenuPopup writes the current one each time the menu
    // opens. That is also why the string table has no key for it.
    AddCommandItem(s, "AutoupdateSlidingFrameMenuItem", "", [this] { AutoupdateSlidingFrameMenuItemClick(); });
    AddCommandItem(s, "CommentMenuItem", "Комментарий", [this] { CommentMenuItemClick(); });
    connect(FSettingsPopupMenu, &QMenu::aboutToShow, this, [this] { SettingsPopupMenuPopup(); });

    FSavePopupMenu = NewPopupMenu(this, "SavePopupMenu");
    AddCommandItem(*FSavePopupMenu, "SaveSummaryTXTMenuItem", "Сохранить в текстовом формате",
                   [this] { SaveSummary(TSaveFormat::TXT); });
    AddCommandItem(*FSavePopupMenu, "SaveSummaryPDFMenuItem", "Сохранить в формате PDF",
                   [this] { SaveSummary(TSaveFormat::PDF); });

    FAddPopupMenu = NewPopupMenu(this, "AddListBoxItemPopupMenu");
    AddCommandItem(*FAddPopupMenu, "AddParameterMenuItem", "Параметр", [this] { AddParameterMenuItemClick(); },
                   ImageListIcon(GridStatisticImageList(), CParameterImage));
    AddCommandItem(*FAddPopupMenu, "AddStatisticViewMenuItem", "Вычисляемое представление",
                   [this] { AddStatisticViewMenuItemClick(); }, ImageListIcon(GridStatisticImageList(), CViewImage));
    // This menu and the next stay empty until BuildEntryMenus fills them for the entries of the
    // moment.
    FRemovePopupMenu = NewPopupMenu(this, "RemoveListBoxItemPopupMenu");
    FStatisticViewsPopupMenu = NewPopupMenu(this, "StatisticViewsSettingsPopupMenu");
}

// --- showing the view's state ------------------------------------------------------------------

void TSummaryStatisticFrameWidget::Refresh() {
    // Stays set until the list is filled, so that neither the period editors nor the ticks written
    // below report an edit.
    FFilling = true;
    FPeriod.Follow(FSummary.StartDate, FSummary.StartTime, FSummary.EndDate, FSummary.EndTime);
    const auto& entries = FSummary.Entries();
    // The list is rebuilt only when the objects or their order differ, which keeps the selection
    // and scroll position on the frequent calls. Items are compared by object address: after A, B,
    // C becomes A, C, B the second item differs and the list is filled anew. The counts are
    // compared first, so the index into the entries stays in range.
    bool same = FObjectsListBox->count() == int(entries.size());
    for (int i = 0; same && i < FObjectsListBox->count(); ++i)
        same = FObjectsListBox->item(i)->data(Qt::UserRole).value<quintptr>() == quintptr(entries[size_t(i)].Object());
    if (!same) {
        FObjectsListBox->clear();
        for (const TSummaryEntry& entry : entries) {
            auto* item = new QListWidgetItem(EntryIcon(entry), QStr(entry.Text), FObjectsListBox);
            // The address serves as an identity for the comparison above and is not followed.
            item->setData(Qt::UserRole, QVariant::fromValue(quintptr(entry.Object())));
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        }
    }
    for (int i = 0; i < FObjectsListBox->count(); ++i) {
        QListWidgetItem* item = FObjectsListBox->item(i);
        const TSummaryEntry& entry = entries[size_t(i)];
        // An entry can be renamed while its object stays the same, so texts are compared even when
        // the list was not rebuilt.
        if (item->text() != QStr(entry.Text)) item->setText(QStr(entry.Text));
        const Qt::CheckState state = entry.Checked ? Qt::Checked : Qt::Unchecked;
        if (item->checkState() != state) item->setCheckState(state);
    }
    FFilling = false;
    // Called on every idle pass: the memo is refilled only when the lines changed.
    if (!(FSummary.Lines() == FShownLines)) {
        FShownLines = FSummary.Lines();
        FSummaryMemo->SetLines(FShownLines);
    }
    UpdateControls();
}

// One answer from the frame switches the update, chunk and entry buttons together with the period
// editors; the auto-update, settings, save and report buttons are left alone. Values are compared
// before they are set, because Refresh brings this on every idle pass.
void TSummaryStatisticFrameWidget::UpdateControls() {
    const bool manual = FSummary.UpdateEnabled();
    for (QWidget* control : std::initializer_list<QWidget*>{FUpdateSpeedButton, FTimeChunkButton,
                                                            FAddListBoxItemSpeedButton, FRemoveListBoxItemSpeedButton,
                                                            FOrderSpeedButton, FStatisticViewsSettingsSpeedButton})
        if (control->isEnabled() != manual) control->setEnabled(manual);
    FPeriod.SetEnabled(manual);
    FUpdateSpeedButton->SetGlow(FSummary.UpdateGlow() && manual);
    FAddListBoxItemSpeedButton->SetGlow(FSummary.AddGlow());
    const QString chunk = QStr(FSummary.TimeChunkText());
    if (FTimeChunkButton->text() != chunk) FTimeChunkButton->setText(chunk);
    if (FAutoUpdateModeSpeedButton->isChecked() != FSummary.AutoUpdateMode())
        FAutoUpdateModeSpeedButton->setChecked(FSummary.AutoUpdateMode());
}

// Stores the four editors in the frame first and only then reports the change, so that
// PeriodChanged already sees the new period. The controls follow at once, without waiting for the
// next Refresh.
void TSummaryStatisticFrameWidget::PeriodEdited() {
    if (FFilling) return;
    FPeriod.Store(FSummary.StartDate, FSummary.StartTime, FSummary.EndDate, FSummary.EndTime);
    FSummary.PeriodChanged();
    UpdateControls();
}

// --- commands ----------------------------------------------------------------------------------

void TSummaryStatisticFrameWidget::UpdateSpeedButtonClick() {
    // Stores the period shown in the editors first, so that the update works with what the user
    // sees.
    PeriodEdited();
    FSummary.UpdateButtonClick();
}

void TSummaryStatisticFrameWidget::AutoUpdateModeSpeedButtonClick() {
    // The button has already flipped when its click arrives, so its state is the mode being asked
    // for.
    const bool on = FAutoUpdateModeSpeedButton->isChecked();
    try {
        FSummary.SetAutoUpdateMode(on);
    } catch (...) {
        // If the frame refuses the mode, the button goes back to the real one, and the exception
        // goes on to the caller.
        FAutoUpdateModeSpeedButton->setChecked(FSummary.AutoUpdateMode());
        throw;
    }
}

void TSummaryStatisticFrameWidget::TimeChunkButtonClick() {
    // The chunk is saved with the view: a viewer is refused before the dialog opens.
    FSummary.AssertPermissionAndObjectIfPersistent(TUserPermission::upEditSummaries);
    // The dialog edits a copy, so cancelling leaves the view's chunk as it was.
    int64_t chunk = FSummary.TimeChunk();
    if (!InputTimeSpan(FSummary.Caption(), _RSTimeChunk(), chunk)) return;
    FSummary.SetTimeChunk(chunk);
}

void TSummaryStatisticFrameWidget::AddListBoxItemSpeedButtonClick() {
    FSummary.AssertPermissionAndObjectIfPersistent(TUserPermission::upEditSummaries);
    const TViewDialogRunners& runners = ViewDialogRunners();
    // A command whose dialog is not registered is hidden and not left to do nothing. The lookup
    // relies on the object names from CreateMenus.
    FAddPopupMenu->findChild<QAction*>("AddParameterMenuItem")->setVisible(bool(runners.SelectParameters));
    FAddPopupMenu->findChild<QAction*>("AddStatisticViewMenuItem")->setVisible(bool(runners.ShowAddStatisticView));
    PopupAtCursor(*FAddPopupMenu);
}

// Fills the remove menu with an item per entry and the settings menu with the calculated views
// alone. Both are emptied first, as the entries may have changed since the last opening.
void TSummaryStatisticFrameWidget::BuildEntryMenus() {
    FRemovePopupMenu->clear();
    FStatisticViewsPopupMenu->clear();
    const auto& entries = FSummary.Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        const TSummaryEntry& entry = entries[i];
        // The item remembers the object and not the index, because indices shift. If C was built
        // at index 2 and A is removed before the click is handled, C is found at index 1; an
        // object that is gone matches nothing, and nothing is removed.
        const void* object = entry.Object();
        QAction* remove = FRemovePopupMenu->addAction(EntryIcon(entry), QStr(entry.Text));
        connect(remove, &QAction::triggered, this, [this, object] {
            // The entry goes with its object: the click finishes first, and an object detached
            // meanwhile is looked up again.
            QTimer::singleShot(0, this, [this, object] {
                Guarded(this, [this, object] {
                    const auto& now = FSummary.Entries();
                    for (size_t k = 0; k < now.size(); ++k)
                        if (now[k].Object() == object) {
                            FSummary.RemoveEntry(k);
                            // Leaves at once, since the removal changes the list this loop walks.
                            return;
                        }
                });
            });
        });
        if (entry.View && ViewDialogRunners().ShowStatisticViewSettings) {
            TStatisticViewGrid* view = entry.View;
            QAction* settings = FStatisticViewsPopupMenu->addAction(EntryIcon(entry), QStr(entry.Text));
            connect(settings, &QAction::triggered, this, [this, view] {
                Guarded(this, [this, view] {
                    // PopupEntryMenu has checked the right on opening the menu; it is checked
                    // again here, at the click.
                    FSummary.AssertPermissionAndObjectIfPersistent(TUserPermission::upEditSummaries);
                    if (!ViewDialogRunners().ShowStatisticViewSettings(*view, FSummary.AttachedParameters())) return;
                    // Reached only when the dialog was accepted; after a cancel the frame is not
                    // told of a change.
                    FSummary.StatisticViewSettingsChanged(view);
                });
            });
        }
    }
}

// The right is checked before the menus are built, so a user without it gets the refusal and no
// menu.
void TSummaryStatisticFrameWidget::PopupEntryMenu(QMenu& menu) {
    FSummary.AssertPermissionAndObjectIfPersistent(TUserPermission::upEditSummaries);
    BuildEntryMenus();
    PopupAtCursor(menu);
}

void TSummaryStatisticFrameWidget::RemoveListBoxItemSpeedButtonClick() { PopupEntryMenu(*FRemovePopupMenu); }

void TSummaryStatisticFrameWidget::OrderSpeedButtonClick() {
    FSummary.AssertPermissionAndObjectIfPersistent(TUserPermission::upEditSummaries);
    // The tags are the old indices stored as pointers and must not be followed; the first entry's
    // tag is a null pointer.
    std::vector<std::pair<void*, std::string>> list;
    const auto& entries = FSummary.Entries();
    for (size_t i = 0; i < entries.size(); ++i) list.emplace_back(reinterpret_cast<void*>(i), entries[i].Text);
    if (!ReorderList(_RSObjectsOrder(), list)) return;
    // Position in this list is the new place and the value is the old index: A, B, C rearranged to
    // C, A, B gives 2, 0, 1.
    std::vector<size_t> order;
    for (const auto& [tag, text] : list) order.push_back(reinterpret_cast<size_t>(tag));
    FSummary.SetEntriesOrder(order);
}

void TSummaryStatisticFrameWidget::StatisticViewsSettingsSpeedButtonClick() {
    PopupEntryMenu(*FStatisticViewsPopupMenu);
}

void TSummaryStatisticFrameWidget::SettingsSpeedButtonClick() {
    // The commands in this menu change the summary, so the edit right is asked for before it
    // opens.
    FSummary.AssertPermissionAndObjectIfPersistent(TUserPermission::upEditSummaries);
    PopupAtCursor(*FSettingsPopupMenu);
}

// Runs on each opening, through aboutToShow. Qt flips a check item's tick on a click by itself,
// whether or not the frame took the change, so the ticks are set from the frame again here.
void TSummaryStatisticFrameWidget::SettingsPopupMenuPopup() {
    // The result of findChild is used untested, so each name below has to match one given in
    // CreateMenus.
    const auto check = [this](const char* name, bool on) { findChild<QAction*>(name)->setChecked(on); };
    check("SummaryFactorMaximumMenuItem", FSummary.SummaryFactorMaximum);
    check("SummaryFactorMinimumMenuItem", FSummary.SummaryFactorMinimum);
    check("SummaryFactorAverageMenuItem", FSummary.SummaryFactorAverage);
    check("SummaryFactorLowSignificanceThresholdsMenuItem", FSummary.SummaryFactorLowSignificanceThresholds);
    check("SummaryFactorMediumSignificanceThresholdsMenuItem", FSummary.SummaryFactorMediumSignificanceThresholds);
    check("SummaryFactorHighSignificanceThresholdsMenuItem", FSummary.SummaryFactorHighSignificanceThresholds);
    check("RelativeDateTimeMenuItem", FSummary.RelativeDateTime);
    check("RealTimeDataMenuItem", FSummary.RealTimeData);
    check("AutomaticStatisticDataMenuItem", FSummary.AutomaticStatisticData);
    check("ManualStatisticDataMenuItem", FSummary.ManualStatisticData);
    check("AscendingMenuItem", FSummary.Ascending);
    check("DescendingMenuItem", FSummary.Descending);
    QAction* frame = findChild<QAction*>("AutoupdateSlidingFrameMenuItem");
    frame->setText(QStr(FSummary.AutoupdateSlidingFrameText()));
    // The sliding frame matters only to auto-update, so its item is greyed out while that mode is
    // off.
    frame->setEnabled(FSummary.AutoUpdateMode());
    HideRedundantMenuSeparators(*FSettingsPopupMenu);
}

void TSummaryStatisticFrameWidget::SaveSummarySpeedButtonClick() {
    // Saving to a file leaves the summary unchanged, so the right to view is enough here, unlike
    // in the other menu buttons.
    FSummary.AssertPermissionAndObjectIfPersistent(TUserPermission::upViewSummaryStatistic);
    PopupAtCursor(*FSavePopupMenu);
}

void TSummaryStatisticFrameWidget::AutoreportSpeedButtonClick() {
    FSummary.AssertPermissionAndObjectIfPersistent(TUserPermission::upEditSummaries);
    // The callback tells the frame that the report's settings were changed.
    EditAutoreport(FSummary.AutoreportSummary(), [this] { FSummary.AutoreportSettingsChanged(); });
}

void TSummaryStatisticFrameWidget::AddParameterMenuItemClick() {
    std::vector<TParameter*> parameters;
    const auto& run = ViewDialogRunners().SelectParameters;
    // Leaves without touching the summary when there is no dialog or the choice was cancelled.
    if (!run || !run(parameters)) return;
    FSummary.AddParameters(parameters);
}

void TSummaryStatisticFrameWidget::AddStatisticViewMenuItemClick() {
    const auto& run = ViewDialogRunners().ShowAddStatisticView;
    if (!run) return;
    // The class identifier asks for the summary's kind of view, and the attached parameters are
    // what the new formula can be bound to.
    std::unique_ptr<TStatisticViewGrid> view =
        run(TStatisticDoubleViewSummary::ClassIdentifier, FSummary.AttachedParameters());
    // A cancelled wizard returns null. Otherwise the frame takes ownership of the view.
    if (view) FSummary.AddStatisticView(std::move(view));
}

void TSummaryStatisticFrameWidget::AutoupdateSlidingFrameMenuItemClick() {
    int64_t span = FSummary.AutoupdateSlidingFrame;
    if (!InputTimeSpan(FSummary.Caption(), _RSEnterAutoupdateSlidingFrame(), span)) return;
    FSummary.SetAutoupdateSlidingFrame(span);
}

void TSummaryStatisticFrameWidget::CommentMenuItemClick() {
    // The query edits a copy, so the comment stays as it was on cancel, while an accepted empty
    // text is passed on.
    std::string comment = FSummary.Comment;
    if (!InputQuery(_RSSummaryComment(), _RSEnterSummaryComment(), comment)) return;
    FSummary.SetComment(comment);
}

// Sends the ticks of the whole list and not just the changed one, in the order of the rows, which
// Refresh keeps equal to the order of the entries. With the first two of three ticked, ticking the
// third sends true, true, true.
void TSummaryStatisticFrameWidget::ObjectsListBoxChangeCheck() {
    std::vector<bool> checked;
    for (int i = 0; i < FObjectsListBox->count(); ++i)
        checked.push_back(FObjectsListBox->item(i)->checkState() == Qt::Checked);
    try {
        FSummary.SetEntriesChecked(checked);
    } catch (...) {
        // The list already shows the tick the frame refused, so it is put back from the entries.
        // Refresh sets FFilling, which keeps this from calling the handler again.
        Refresh();
        throw;
    }
}

// The format picks both the file filter and the writer. Anything other than TXT is treated as PDF
// in both, so a further format needs a branch in each.
void TSummaryStatisticFrameWidget::SaveSummary(TSaveFormat format) {
    RunSaveCommand(_RSSummaryFile(), format == TSaveFormat::TXT ? _RSTXTFilesFilter() : _RSPDFFilesFilter(),
                   [this, format](const std::string& file) {
                       // Runs with the chosen file name, so the user named in the document is the
                       // one current when it is written.
                       if (format == TSaveFormat::TXT) FSummary.SaveSummaryTXT(file, CurrentUser());
                       else FSummary.SaveSummaryPDF(file, CurrentUser());
                   },
                   _RSSummarySaved());
}

}  // namespace varno
