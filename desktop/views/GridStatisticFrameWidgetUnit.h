// The grid view on the desktop: toolbar, period, menus and the table whose cells the view's
// class gives on demand; every command goes to TGridStatisticFrame.
#pragma once

#include "desktop/kit/AttachableFrameWidgetUnit.h"
#include "desktop/views/ViewWidgetsUnit.h"

class QLabel;
class QMenu;
class QTableView;

namespace varno {

class TGridStatisticFrame;

void RegisterGridStatisticFrameWidgetStrings();

class TGridStatisticFrameWidget : public TAttachableFrameWidget {
    Q_OBJECT
public:
    explicit TGridStatisticFrameWidget(TGridStatisticFrame& frame);
    ~TGridStatisticFrameWidget() override;

    TGridStatisticFrame& Grid() const { return FGrid; }
    QTableView* GridView() const { return FGridView; }
    TViewTableModel* Model() const { return FModel; }
    QLabel* HintLabel() const { return FHintLabel; }
    QMenu* SettingsPopupMenu() const { return FSettingsPopupMenu; }
    QMenu* SavePopupMenu() const { return FSavePopupMenu; }
    QMenu* AddColumnPopupMenu() const { return FAddColumnPopupMenu; }
    // Menus built from the columns when their buttons open them.
    QMenu* RemoveColumnPopupMenu() const { return FRemoveColumnPopupMenu; }
    QMenu* VisibilityPopupMenu() const { return FVisibilityPopupMenu; }
    QMenu* StatisticViewsPopupMenu() const { return FStatisticViewsPopupMenu; }

    // Rows, columns, widths and the hint from the view's class.
    void Refresh();
    // Enabled states and glows (the idle pass).
    void UpdateControls();

    // Toolbar and menu commands.
    void UpdateSpeedButtonClick();
    void AutoUpdateModeSpeedButtonClick();
    void AddColumnSpeedButtonClick();
    void RemoveColumnSpeedButtonClick();
    void VisibilitySpeedButtonClick();
    void OrderSpeedButtonClick();
    void StatisticViewsSettingsSpeedButtonClick();
    void SettingsSpeedButtonClick();
    void SaveGridSpeedButtonClick();
    void AutoreportSpeedButtonClick();
    void SettingsPopupMenuPopup();
    void AddParameterMenuItemClick();
    void AddStatisticViewMenuItemClick();
    void ColumnsVisibilityMenuItemClick();
    void AutoupdateSlidingFrameMenuItemClick();
    void CommentMenuItemClick();
    enum class TSaveFormat { TXT, CSV, PDF };
    void SaveGrid(TSaveFormat format);
    // The visibility menu's entries: Column (an index of the view's columns).
    void ToggleColumnVisibility(size_t column);
    // Applies the automatic widths to the current size.
    void GridResize();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreateMenus();
    void BuildColumnMenus();
    // Checks the edit right, builds the column menus and opens Menu at the mouse.
    void PopupColumnMenu(QMenu& menu);
    void ApplyColumnWidths();
    void PeriodEdited();
    void SectionResized(int section, int size);

    TGridStatisticFrame& FGrid;
    TSpeedButton* FUpdateSpeedButton = nullptr;
    TSpeedButton* FAutoUpdateModeSpeedButton = nullptr;
    TSpeedButton* FAddColumnSpeedButton = nullptr;
    TSpeedButton* FRemoveColumnSpeedButton = nullptr;
    TSpeedButton* FVisibilitySpeedButton = nullptr;
    TSpeedButton* FOrderSpeedButton = nullptr;
    TSpeedButton* FStatisticViewsSettingsSpeedButton = nullptr;
    TSpeedButton* FSettingsSpeedButton = nullptr;
    TSpeedButton* FSaveGridSpeedButton = nullptr;
    TSpeedButton* FAutoreportSpeedButton = nullptr;
    TPeriodEdits FPeriod;
    QTableView* FGridView = nullptr;
    TViewTableModel* FModel = nullptr;
    QLabel* FHintLabel = nullptr;
    QMenu* FSettingsPopupMenu = nullptr;
    QMenu* FSavePopupMenu = nullptr;
    QMenu* FAddColumnPopupMenu = nullptr;
    QMenu* FRemoveColumnPopupMenu = nullptr;
    QMenu* FVisibilityPopupMenu = nullptr;
    QMenu* FStatisticViewsPopupMenu = nullptr;
    bool FApplyingWidths = false;
    bool FLoadingPeriod = false;
};

}  // namespace varno
