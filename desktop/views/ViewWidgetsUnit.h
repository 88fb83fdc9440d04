// What the view widgets share: speed buttons that glow, the four period edits, check items of
// popup menus opened at the mouse, the save command (dialog, export, message), the table model
// that asks the frame for each visible cell on demand, and the runners of dialogs that later
// work supplies (an item whose runner is missing stays hidden).
#pragma once

#include <QIcon>
#include <QToolButton>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/DateTimeUnit.h"
#include "desktop/views/ViewTableModelUnit.h"

class QDateEdit;
class QHBoxLayout;
class QMenu;
class QPixmap;
class QTableView;
class QTimeEdit;
class QVBoxLayout;

namespace varno {

class TImageList;
class TParameter;
class TAutoreport;
class TStatisticViewChart;
class TStatisticViewGrid;
struct TGUID;

// Dialogs of other parts of the program the views call; empty until those parts register.
struct TViewDialogRunners {
    // The choice of several parameters; true on OK.
    std::function<bool(std::vector<TParameter*>& parameters)> SelectParameters;
    // A new calculated view of the kind (the class identifier of the grid's or the summary's
    // kind) over the parameters, or nothing.
    std::function<std::unique_ptr<TStatisticViewGrid>(const TGUID& viewClass,
                                                      const std::vector<TParameter*>& parameters)>
        ShowAddStatisticView;
    // True on OK with the view changed.
    std::function<bool(TStatisticViewGrid& view, const std::vector<TParameter*>& parameters)>
        ShowStatisticViewSettings;
    std::function<bool(TAutoreport& autoreport)> ShowAutoreportSettings;
    // The chart's twins of the two calculated-view entries.
    std::function<std::unique_ptr<TStatisticViewChart>(const std::vector<TParameter*>& parameters)>
        ShowAddStatisticViewChart;
    std::function<bool(TStatisticViewChart& view, const std::vector<TParameter*>& parameters)>
        ShowStatisticViewChartSettings;
};
TViewDialogRunners& ViewDialogRunners();
// The automatic report's dialog on Autoreport (when there is one), then Changed once it was accepted.
void EditAutoreport(TAutoreport& autoreport, const std::function<void()>& changed);

// A toolbar button that keeps its pressed state wherever its window goes and can glow.
class TSpeedButton : public QToolButton {
    Q_OBJECT
public:
    explicit TSpeedButton(QWidget* parent);
    void SetGlow(bool glow);
    bool Glow() const { return FGlow; }

private:
    bool FGlow = false;
};

// A small picture of one glyph in a colour, for toolbar buttons.
QIcon GlyphIcon(const char* glyph, uint32_t rgb);
// An image of a view's list as an icon; a null icon for an empty place.
QIcon ImageListIcon(const TImageList& list, int index);
// A picture of the device list windows' image list (DevicesTreeImages), drawn once in views/ for
// the web pages too; null for -1.
const QPixmap& DevicesTreeImage(int index);
QIcon DevicesTreeIcon(int index);

TSpeedButton* AddSpeedButton(QHBoxLayout& toolbar, const char* name, const std::string& hint, const QIcon& icon,
                             std::function<void()> onClick);

// The four period edits: start time, start date, end time, end date (local), as the views keep
// them (dates as whole days, times as fractions of a day).
struct TPeriodEdits {
    QTimeEdit* StartTime = nullptr;
    QDateEdit* StartDate = nullptr;
    QTimeEdit* EndTime = nullptr;
    QDateEdit* EndDate = nullptr;

    void Create(QHBoxLayout& toolbar);
    void Load(TDateTime startDate, TDateTime startTime, TDateTime endDate, TDateTime endTime);
    void Store(TDateTime& startDate, TDateTime& startTime, TDateTime& endDate, TDateTime& endTime) const;
    // Loads the period when the edits show another one (a web request or an automatic report moved
    // it); true when they were changed.
    bool Follow(TDateTime startDate, TDateTime startTime, TDateTime endDate, TDateTime endTime);
    void SetEnabled(bool enabled);
};

// A popup menu of Owner, named Name.
QMenu* NewPopupMenu(QWidget* owner, const char* name);
QAction* AddCheckItem(QMenu& menu, const char* name, const std::string& text, std::function<void()> onClick);
// Opens Menu at the mouse position.
void PopupAtCursor(QMenu& menu);
// The save items: asks for a file (start folder: the views' shared one, overwrite prompt), keeps
// its folder for the next dialog, writes the export and says so. False when cancelled.
bool RunSaveCommand(const std::string& title, const std::string& filter,
                    const std::function<void(const std::string& file)>& save, const std::string& savedMessage);

// The column layout of a view's rows on Parent: Spacing apart and Spacing in from its edges.
QVBoxLayout* NewViewLayout(QWidget* parent, int spacing);
// The toolbar row of a view: a widget with its horizontal layout, added to Layout.
QHBoxLayout& AddToolBar(QVBoxLayout& layout, QWidget* parent);
// The table of a view with its model: read-only, whole rows selected, rows 20 pixels high.
QTableView* CreateViewTable(QWidget* parent, TViewTableModel*& model);
// Runs Resized after each resize of Widget. A view's table is laid out after the view's own resize,
// so widths shared from the table's width follow the table's resize.
void OnResized(QWidget& widget, std::function<void()> resized);
// Column titles wrap at their columns' widths, and the header grows to the lines of the longest.
void WrapHeaderTitles(QTableView& table);
// Sets the widths of the table's sections from the frame's columns (by the model's mapping).
void ApplyColumnWidths(QTableView& table, const TViewTableModel& model, const std::function<double(size_t)>& width);
// A menu item that runs Click through the application's exception handler.
QAction* AddCommandItem(QMenu& menu, const char* name, const std::string& text, std::function<void()> onClick,
                        const QIcon& icon = {});

}  // namespace varno
