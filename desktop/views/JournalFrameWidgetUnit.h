// The journal view on the desktop: toolbar, period, settings, filter and save menus, and the
// table of events whose cells the view's class gives on demand; a double click on a message
// shows it whole.
#pragma once

#include "desktop/kit/AttachableFrameWidgetUnit.h"
#include "desktop/views/ViewWidgetsUnit.h"

class QMenu;
class QTableView;

namespace varno {

class TJournalFrame;
enum class TJournalFilter;

void RegisterJournalFrameWidgetStrings();

class TJournalFrameWidget : public TAttachableFrameWidget {
    Q_OBJECT
public:
    explicit TJournalFrameWidget(TJournalFrame& frame);
    ~TJournalFrameWidget() override;

    TJournalFrame& Journal() const { return FJournal; }
    QTableView* GridView() const { return FGridView; }
    TViewTableModel* Model() const { return FModel; }
    QMenu* SettingsPopupMenu() const { return FSettingsPopupMenu; }
    QMenu* FilterPopupMenu() const { return FFilterPopupMenu; }
    QMenu* SavePopupMenu() const { return FSavePopupMenu; }

    // Rows, visible columns and widths from the view's class.
    void Refresh();

    void UpdateSpeedButtonClick();
    void SettingsSpeedButtonClick();
    void FilterSpeedButtonClick();
    void SaveJournalSpeedButtonClick();
    void AutoreportSpeedButtonClick();
    void SettingsPopupMenuPopup();
    void FilterPopupMenuPopup();
    void FilterClick(TJournalFilter filter);
    // Row and section of the table as shown.
    void GridCellDblClick(int row, int section);
    enum class TSaveFormat { TXT, CSV, PDF };
    void SaveJournal(TSaveFormat format);
    void GridResize();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ApplyColumnWidths();
    void SectionResized(int section, int size);

    TJournalFrame& FJournal;
    TSpeedButton* FAutoreportSpeedButton = nullptr;
    TPeriodEdits FPeriod;
    QTableView* FGridView = nullptr;
    TViewTableModel* FModel = nullptr;
    QMenu* FSettingsPopupMenu = nullptr;
    QMenu* FFilterPopupMenu = nullptr;
    QMenu* FSavePopupMenu = nullptr;
    bool FApplyingWidths = false;
};

}  // namespace varno
