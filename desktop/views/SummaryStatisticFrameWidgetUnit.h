// The summary view on the desktop: toolbar, period, chunk, the object list with check boxes and
// the summary text; every command goes to TSummaryStatisticFrame.
#pragma once

#include "desktop/kit/AttachableFrameWidgetUnit.h"
#include "desktop/views/ViewWidgetsUnit.h"
#include "views/SummaryStatisticFrameUnit.h"

#include <QAbstractScrollArea>

class QListWidget;
class QMenu;

namespace varno {

void RegisterSummaryStatisticFrameWidgetStrings();

// The summary's lines, read-only, drawing only the lines in sight: a summary of many chunks
// makes no widget, item or text of its own per line.
class TSummaryLinesView : public QAbstractScrollArea {
public:
    explicit TSummaryLinesView(QWidget* parent = nullptr);
    void SetLines(const TSummaryText& lines);
    // Lines past the largest row number a scroll bar holds are not reached.
    int LineCount() const;
    QString LineText(int line) const;
    // The first line in sight.
    int TopLine() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void UpdateScrollBars();
    int VisibleLines() const;

    TSummaryText FLines;
    int FWidest = 0;
};

class TSummaryStatisticFrameWidget : public TAttachableFrameWidget {
    Q_OBJECT
public:
    explicit TSummaryStatisticFrameWidget(TSummaryStatisticFrame& frame);
    ~TSummaryStatisticFrameWidget() override;

    TSummaryStatisticFrame& Summary() const { return FSummary; }
    QListWidget* ObjectsListBox() const { return FObjectsListBox; }
    TSummaryLinesView* SummaryMemo() const { return FSummaryMemo; }
    QToolButton* TimeChunkButton() const { return FTimeChunkButton; }
    QMenu* SettingsPopupMenu() const { return FSettingsPopupMenu; }
    QMenu* SavePopupMenu() const { return FSavePopupMenu; }
    QMenu* AddPopupMenu() const { return FAddPopupMenu; }
    QMenu* RemovePopupMenu() const { return FRemovePopupMenu; }
    QMenu* StatisticViewsPopupMenu() const { return FStatisticViewsPopupMenu; }

    // The list, the text and the controls from the view's class.
    void Refresh();

    void UpdateSpeedButtonClick();
    void AutoUpdateModeSpeedButtonClick();
    void TimeChunkButtonClick();
    void AddListBoxItemSpeedButtonClick();
    void RemoveListBoxItemSpeedButtonClick();
    void OrderSpeedButtonClick();
    void StatisticViewsSettingsSpeedButtonClick();
    void SettingsSpeedButtonClick();
    void SaveSummarySpeedButtonClick();
    void AutoreportSpeedButtonClick();
    void SettingsPopupMenuPopup();
    void AddParameterMenuItemClick();
    void AddStatisticViewMenuItemClick();
    void AutoupdateSlidingFrameMenuItemClick();
    void CommentMenuItemClick();
    // A check box of the list changed.
    void ObjectsListBoxChangeCheck();
    enum class TSaveFormat { TXT, PDF };
    void SaveSummary(TSaveFormat format);

private:
    void CreateMenus();
    void BuildEntryMenus();
    // Checks the edit right, builds the entry menus and opens Menu at the mouse.
    void PopupEntryMenu(QMenu& menu);
    void UpdateControls();
    void PeriodEdited();

    TSummaryStatisticFrame& FSummary;
    TSpeedButton* FUpdateSpeedButton = nullptr;
    TSpeedButton* FAutoUpdateModeSpeedButton = nullptr;
    QToolButton* FTimeChunkButton = nullptr;
    TSpeedButton* FAddListBoxItemSpeedButton = nullptr;
    TSpeedButton* FRemoveListBoxItemSpeedButton = nullptr;
    TSpeedButton* FOrderSpeedButton = nullptr;
    TSpeedButton* FStatisticViewsSettingsSpeedButton = nullptr;
    TSpeedButton* FAutoreportSpeedButton = nullptr;
    TPeriodEdits FPeriod;
    QListWidget* FObjectsListBox = nullptr;
    TSummaryLinesView* FSummaryMemo = nullptr;
    QMenu* FSettingsPopupMenu = nullptr;
    QMenu* FSavePopupMenu = nullptr;
    QMenu* FAddPopupMenu = nullptr;
    QMenu* FRemovePopupMenu = nullptr;
    QMenu* FStatisticViewsPopupMenu = nullptr;
    bool FFilling = false;
    TSummaryText FShownLines;
};

}  // namespace varno
