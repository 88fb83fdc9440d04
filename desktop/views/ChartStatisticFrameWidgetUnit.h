// The desktop face of a chart view: its tool bar and menus, the chart drawn by the shared
// renderer with legend clicks, the mouse marker, wheel zoom, the glowing buttons, the empty-chart
// hint and the save dialogs. Everything it shows and changes lives in TChartStatisticFrame.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "desktop/kit/AttachableFrameWidgetUnit.h"

class QAction;
class QDateEdit;
class QLabel;
class QMenu;
class QTimeEdit;
class QToolButton;
class QVariantAnimation;

namespace varno {

class TChartStatisticFrame;
class TChartArea;

class TChartStatisticFrameWidget : public TAttachableFrameWidget {
    Q_OBJECT
public:
    explicit TChartStatisticFrameWidget(TChartStatisticFrame& frame, QWidget* parent = nullptr);

    TChartStatisticFrame& Chart() const { return FChart; }
    void FrameKeyDown(QKeyEvent* event) override;
    // Controls from the frame's state: enabled edits and buttons, checks, glows, hint; and, with
    // Repaint, the plot.
    void RefreshFromFrame(bool repaint = true);

private:
    QToolButton* AddButton(const char* name, const QString& hint, QIcon icon);
    QAction* AddCheck(QMenu* menu, const char* name, const char* text, int option);
    void ReadPeriod();
    void WritePeriod();
    void FillSeriesMenus();
    void SaveChartAs(const char* extension);
    void Glow(QToolButton* button, QVariantAnimation*& animation, bool on);
    void Guard(const std::function<void()>& body);

    TChartStatisticFrame& FChart;
    TChartArea* FArea = nullptr;
    QLabel* FHint = nullptr;
    QToolButton* FUpdate = nullptr;
    QToolButton* FAutoUpdate = nullptr;
    QToolButton* FBackward = nullptr;
    QToolButton* FForward = nullptr;
    QToolButton* FAddSeries = nullptr;
    QToolButton* FRemoveSeries = nullptr;
    QToolButton* FColors = nullptr;
    QToolButton* FOrder = nullptr;
    QToolButton* FViewsSettings = nullptr;
    QToolButton* FSettings = nullptr;
    QToolButton* FSave = nullptr;
    QToolButton* FAutoreport = nullptr;
    QTimeEdit* FStartTime = nullptr;
    QDateEdit* FStartDate = nullptr;
    QTimeEdit* FEndTime = nullptr;
    QDateEdit* FEndDate = nullptr;
    QMenu* FAddMenu = nullptr;
    QMenu* FViewsMenu = nullptr;
    QMenu* FRemoveMenu = nullptr;
    QMenu* FColorMenu = nullptr;
    QMenu* FSettingsMenu = nullptr;
    QMenu* FSaveMenu = nullptr;
    QAction* FYAutomatic = nullptr;
    QAction* FYManual = nullptr;
    QAction* FSlidingFrame = nullptr;
    QAction* FDataFrame = nullptr;
    QAction* FWidthHeight = nullptr;
    std::vector<std::pair<QAction*, int>> FChecks;
    std::map<QToolButton*, QAction*> FToolBarActions;
    QVariantAnimation* FUpdateGlow = nullptr;
    QVariantAnimation* FAddGlow = nullptr;
};

}  // namespace varno
