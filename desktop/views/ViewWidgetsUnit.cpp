/*
 * Builds the pieces of a view's window and converts the period between its edits and TDateTime. A
 * view takes its column from NewViewLayout and a row from AddToolBar, then passes that row to
 * AddSpeedButton and TPeriodEdits::Create, which parent their widgets to it. CreateViewTable has
 * to come before WrapHeaderTitles, which listens to the table's model. Clicks and resizes run
 * through Guarded, and the widgets belong to their Qt parents, so callers keep plain pointers.
 */
#include "desktop/views/ViewWidgetsUnit.h"

#include <QCursor>
#include <QDateEdit>
#include <QEvent>
#include <QFont>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QTableView>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <cmath>

#include "core/PathsUnit.h"
#include "desktop/kit/DialogsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "frames/AttachableFrameUnit.h"
#include "views/ImagesDataModuleUnit.h"

namespace varno {

namespace {

// Day 0 of TDateTime.
const QDate CDateTimeEpoch(1899, 12, 30);
constexpr double CMsPerDay = 86400000.0;

// The whole part counts days from the epoch and the fraction is the time of day: 2.75 gives 1
// January 1900 here and 18:00 in TimeOf.
QDate DateOf(TDateTime value) { return CDateTimeEpoch.addDays(qint64(std::floor(value))); }
QTime TimeOf(TDateTime value) {
    const double fraction = value - std::floor(value);
    // A fraction just below 1 can round up to 86400000 ms, which is no valid QTime; the remainder
    // turns it into 0.
    return QTime::fromMSecsSinceStartOfDay(int(std::lround(fraction * CMsPerDay)) % int(CMsPerDay));
}
TDateTime DaysOf(const QDate& date) { return TDateTime(CDateTimeEpoch.daysTo(date)); }
TDateTime FractionOf(const QTime& time) { return time.msecsSinceStartOfDay() / CMsPerDay; }

}  // namespace

TViewDialogRunners& ViewDialogRunners() {
    static TViewDialogRunners runners;
    return runners;
}

void EditAutoreport(TAutoreport& autoreport, const std::function<void()>& changed) {
    // Taken by reference from the shared runners, so a dialog registered later is found at the
    // next call. With no runner, or when the dialog is not accepted, changed is not called.
    const auto& run = ViewDialogRunners().ShowAutoreportSettings;
    if (run && run(autoreport)) changed();
}

// --- speed buttons -----------------------------------------------------------------------------

TSpeedButton::TSpeedButton(QWidget* parent) : QToolButton(parent) {
    setAutoRaise(true);
    setIconSize(QSize(20, 20));
    setFocusPolicy(Qt::NoFocus);
}

void TSpeedButton::SetGlow(bool glow) {
    // Callers may repeat the same state freely: the effect is neither rebuilt nor dropped without
    // a change.
    if (glow == FGlow) return;
    FGlow = glow;
    if (!glow) {
        // The widget owns its effect, and setting null deletes it, so no pointer to it is kept.
        setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = new QGraphicsDropShadowEffect(this);
    effect->setColor(QColor(0x22, 0x8b, 0x22));  // forest green
    effect->setBlurRadius(14);
    effect->setOffset(0, 0);
    setGraphicsEffect(effect);
}

// Draws at 32 pixels, larger than the 20 pixel icons of TSpeedButton, so the picture is scaled
// down there. The colour is read as 0xRRGGBB; fromRgb ignores the top byte and the glyph comes out
// opaque.
QIcon GlyphIcon(const char* glyph, uint32_t rgb) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font = painter.font();
    font.setPixelSize(24);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor::fromRgb(rgb));
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QString::fromUtf8(glyph));
    // Painting must end before the icon takes its copy of the pixmap.
    painter.end();
    return QIcon(pixmap);
}

QIcon ImageListIcon(const TImageList& list, int index) {
    // An index outside the list, -1 included, gives a null icon, as does an item without PNG data.
    // The picture is decoded anew at each call, while DevicesTreeImage keeps its own.
    if (index < 0 || index >= list.Count()) return {};
    const TImageListItem& item = list.Item(index);
    if (item.PNG.empty()) return {};
    QPixmap pixmap;
    pixmap.loadFromData(reinterpret_cast<const uchar*>(item.PNG.data()), uint(item.PNG.size()), "PNG");
    return QIcon(pixmap);
}

// Decodes the whole list at the first successful call and keeps it, so the returned reference
// stays valid while the program runs. Needs a running GUI application, as pixmaps do.
const QPixmap& DevicesTreeImage(int index) {
    static std::vector<QPixmap> images;
    if (images.empty()) {
        const TImageList& list = DevicesTreeImageList();
        for (int i = 0; i < list.Count(); ++i) {
            const std::string& png = list.Item(i).PNG;
            // A picture that fails to decode still takes its place as a null pixmap, which keeps
            // the later indexes in step with the list.
            images.push_back(QPixmap::fromImage(
                QImage::fromData(reinterpret_cast<const uchar*>(png.data()), int(png.size()), "PNG")));
        }
    }
    static const QPixmap none;
    return index >= 0 && index < int(images.size()) ? images[size_t(index)] : none;
}

QIcon DevicesTreeIcon(int index) {
    return index < 0 ? QIcon() : QIcon(DevicesTreeImage(index));
}

TSpeedButton* AddSpeedButton(QHBoxLayout& toolbar, const char* name, const std::string& hint, const QIcon& icon,
                             std::function<void()> onClick) {
    // The layout must already sit on a widget, as the one from AddToolBar does; that widget
    // becomes the button's parent.
    auto* button = new TSpeedButton(toolbar.parentWidget());
    button->setObjectName(name);
    button->setToolTip(QStr(hint));
    button->setIcon(icon);
    // The button is also the connection's context, so the captured pointer cannot outlive it. An
    // empty onClick leaves the button unconnected for the caller to wire up.
    if (onClick) QObject::connect(button, &QToolButton::clicked, button, [button, onClick] { Guarded(button, onClick); });
    toolbar.addWidget(button);
    return button;
}

// --- period edits ------------------------------------------------------------------------------

void TPeriodEdits::Create(QHBoxLayout& toolbar) {
    QWidget* parent = toolbar.parentWidget();
    const auto time = [&](const char* name, const char* hint) {
        auto* edit = new QTimeEdit(parent);
        edit->setObjectName(name);
        edit->setToolTip(QString::fromUtf8(hint));
        edit->setDisplayFormat("HH:mm:ss");
        toolbar.addWidget(edit);
        return edit;
    };
    const auto date = [&](const char* name, const char* hint) {
        auto* edit = new QDateEdit(parent);
        edit->setObjectName(name);
        edit->setToolTip(QString::fromUtf8(hint));
        edit->setDisplayFormat("dd.MM.yyyy");
        edit->setCalendarPopup(true);
        toolbar.addWidget(edit);
        return edit;
    };
    // The order of these calls is the order in the toolbar. Load, Store, Follow and SetEnabled use
    // the four pointers without a check, so Create has to run first.
    StartTime = time("StartTimeTimeEdit", "Время начала периода");
    StartDate = date("StartDateDateEdit", "Дата начала периода");
    EndTime = time("EndTimeTimeEdit", "Время окончания периода");
    EndDate = date("EndDateDateEdit", "Дата окончания периода");
}

// Each setter that changes a value emits the edit's signals at once, so a listener can see a
// period that is only partly loaded.
void TPeriodEdits::Load(TDateTime startDate, TDateTime startTime, TDateTime endDate, TDateTime endTime) {
    StartDate->setDate(DateOf(startDate));
    StartTime->setTime(TimeOf(startTime));
    EndDate->setDate(DateOf(endDate));
    EndTime->setTime(TimeOf(endTime));
}

// The reverse of Load: 1 January 1900 at 18:00 is stored as 2 and 0.75, the day and the time in
// separate values.
void TPeriodEdits::Store(TDateTime& startDate, TDateTime& startTime, TDateTime& endDate, TDateTime& endTime) const {
    startDate = DaysOf(StartDate->date());
    startTime = FractionOf(StartTime->time());
    endDate = DaysOf(EndDate->date());
    endTime = FractionOf(EndTime->time());
}

bool TPeriodEdits::Follow(TDateTime startDate, TDateTime startTime, TDateTime endDate, TDateTime endTime) {
    // Compares after conversion to dates and milliseconds, not as doubles: 0.5 and 0.500000001
    // both come to 43200000 ms and count as equal, so rounding noise does not reload the edits.
    if (StartDate->date() == DateOf(startDate) && StartTime->time() == TimeOf(startTime) &&
        EndDate->date() == DateOf(endDate) && EndTime->time() == TimeOf(endTime))
        return false;
    Load(startDate, startTime, endDate, endTime);
    return true;
}

void TPeriodEdits::SetEnabled(bool enabled) {
    for (QWidget* edit : {static_cast<QWidget*>(StartTime), static_cast<QWidget*>(StartDate),
                          static_cast<QWidget*>(EndTime), static_cast<QWidget*>(EndDate)})
        if (edit->isEnabled() != enabled) edit->setEnabled(enabled);
}

// --- menus and saving --------------------------------------------------------------------------

QAction* AddCommandItem(QMenu& menu, const char* name, const std::string& text, std::function<void()> onClick,
                        const QIcon& icon) {
    auto* action = menu.addAction(icon, QStr(text));
    action->setObjectName(name);
    // The menu is the connection's context, so the reference captured here is not used after the
    // menu is gone.
    if (onClick) QObject::connect(action, &QAction::triggered, &menu, [&menu, onClick] { Guarded(&menu, onClick); });
    return action;
}

QMenu* NewPopupMenu(QWidget* owner, const char* name) {
    auto* menu = new QMenu(owner);
    menu->setObjectName(name);
    return menu;
}

// Qt flips a checkable action before it emits triggered, so onClick already sees the new check
// state.
QAction* AddCheckItem(QMenu& menu, const char* name, const std::string& text, std::function<void()> onClick) {
    QAction* action = AddCommandItem(menu, name, text, std::move(onClick));
    action->setCheckable(true);
    return action;
}

void PopupAtCursor(QMenu& menu) {
    // Show or hide the items before calling this, since separators are tidied once, just before
    // opening. popup then returns at once, without waiting for a choice.
    HideRedundantMenuSeparators(menu);
    menu.popup(QCursor::pos());
}

bool RunSaveCommand(const std::string& title, const std::string& filter,
                    const std::function<void(const std::string& file)>& save, const std::string& savedMessage) {
    // A reference to the shared folder, so the assignment below is what the next save dialog
    // starts from.
    std::string& folder = TAttachableFrame::InitialSaveDialogDirectory();
    const std::string file = ExecuteSaveDialog(title, filter, folder, {});
    if (file.empty()) return false;
    const size_t slash = file.rfind('/');
    // For "/data/out/a.pdf" this keeps "/data/out". It happens before the export, so the folder is
    // remembered even when save throws; the message then does not appear and the exception goes to
    // the caller.
    if (slash != std::string::npos) folder = file.substr(0, slash);
    save(file);
    ShowMessage(savedMessage);
    return true;
}

// --- the table ---------------------------------------------------------------------------------

QVBoxLayout* NewViewLayout(QWidget* parent, int spacing) {
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(spacing, spacing, spacing, spacing);
    layout->setSpacing(spacing);
    return layout;
}

QHBoxLayout& AddToolBar(QVBoxLayout& layout, QWidget* parent) {
    auto* toolBar = new QWidget(parent);
    toolBar->setObjectName("ToolBar");
    auto* bar = new QHBoxLayout(toolBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(2);
    layout.addWidget(toolBar);
    // The returned layout's parentWidget is the new row, and the functions that fill a toolbar
    // rely on that.
    return *bar;
}

QTableView* CreateViewTable(QWidget* parent, TViewTableModel*& model) {
    auto* table = new QTableView(parent);
    table->setObjectName("Grid");
    model = new TViewTableModel;
    // setModel does not take ownership, so the model is made a child of the table. The pointer
    // handed back through model is valid only as long as the table lives.
    model->setParent(table);
    table->setModel(model);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(20);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(false);
    table->horizontalHeader()->setStretchLastSection(false);
    table->horizontalHeader()->setMinimumSectionSize(16);
    return table;
}

namespace {
// The header's least height for its titles wrapped at the sections' widths; none when one line fits.
void FitHeaderHeight(QTableView& table) {
    QHeaderView* header = table.horizontalHeader();
    QAbstractItemModel* model = table.model();
    if (!model) return;
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    const QFontMetrics metrics(header->font());
    int lines = metrics.height();
    for (int section = 0; section < header->count(); ++section) {
        if (header->isSectionHidden(section)) continue;
        const QString text = model->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
        // The box is as wide as the title's room and practically unlimited in height, so the
        // measured height depends on wrapping alone. The width stays at least 1 in sections
        // narrower than both margins.
        const QRect box(0, 0, std::max(1, header->sectionSize(section) - 2 * margin), 100000);
        lines = std::max(lines, metrics.boundingRect(box, int(header->defaultAlignment()), text).height());
    }
    // With a line height of 16 and a margin of 4, a title wrapped to 32 pixels asks for 40. When
    // the tallest title needs just 16, the result is 0 and the header returns to its natural
    // height.
    const int height = lines > metrics.height() ? lines + 2 * margin : 0;
    // Runs at each section resize, so an unchanged height stops here and spares the table a new
    // layout.
    if (header->minimumHeight() == height) return;
    header->setMinimumHeight(height);
    // The table places its header by the header's least height.
    QMetaObject::invokeMethod(&table, "updateGeometries");
}

// A child of the widget it watches, so it is freed together with it and nobody has to keep the
// pointer.
class TResizeWatcher : public QObject {
public:
    TResizeWatcher(QWidget& widget, std::function<void()> resized) : QObject(&widget), FResized(std::move(resized)) {
        widget.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && watched == parent()) Guarded(watched, FResized);
        // Returning false lets the event go on to the widget, whose own resize handling still
        // runs, after the callback.
        return false;
    }

private:
    std::function<void()> FResized;
};
}  // namespace

void OnResized(QWidget& widget, std::function<void()> resized) { new TResizeWatcher(widget, std::move(resized)); }

// Call it once per table, after the model is set: a model set later would not be connected, and a
// second call would connect the handlers twice.
void WrapHeaderTitles(QTableView& table) {
    QHeaderView* header = table.horizontalHeader();
    // The wrap flag travels inside the alignment value; FitHeaderHeight passes the same value to
    // boundingRect, so measuring and drawing wrap alike.
    header->setDefaultAlignment(Qt::Alignment(Qt::AlignCenter | Qt::TextWordWrap));
    auto fit = [&table] { FitHeaderHeight(table); };
    QObject::connect(header, &QHeaderView::sectionResized, &table, fit);
    QObject::connect(table.model(), &QAbstractItemModel::headerDataChanged, &table, fit);
    QObject::connect(table.model(), &QAbstractItemModel::modelReset, &table, fit);
}

// Section i takes the width of frame column visible[i]: with {0, 2, 5}, section 1 gets width(2).
// Widths are rounded, 80.6 to 81, and raised to at least 1. The model should be the table's own,
// already reset to the current columns.
void ApplyColumnWidths(QTableView& table, const TViewTableModel& model, const std::function<double(size_t)>& width) {
    const auto& visible = model.VisibleColumns();
    for (size_t i = 0; i < visible.size(); ++i)
        table.setColumnWidth(int(i), int(std::lround(std::max(1.0, width(visible[i])))));
}

}  // namespace varno
