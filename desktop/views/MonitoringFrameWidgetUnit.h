// The mimic panel on the desktop: toolbar and menus, a scroll box whose canvas paints the panel
// over the whole view (and farther, when the elements reach farther) and takes Ctrl-drags (move)
// and Alt-drags (resize), Ctrl+C and Ctrl+V at the mouse, help messages and the screenshot save
// items. Adding elements and the element and background settings need their
// dialogs: those items stay hidden until the dialogs register.
#pragma once

#include <QPixmap>
#include <QPoint>
#include <QRegion>

#include <functional>
#include <initializer_list>
#include <tuple>
#include <unordered_map>

#include "desktop/kit/AttachableFrameWidgetUnit.h"
#include "desktop/views/ViewWidgetsUnit.h"

class QMenu;
class QScrollArea;

namespace varno {

class TMonitoringElement;
class TMonitoringFrame;
struct TMonitoringElementClassInfo;

// Dialogs that later work supplies; each true on OK.
struct TMonitoringDialogRunners {
    // Panel: the element's panel (the one it is added to, for a new element).
    std::function<bool(TMonitoringElement& element, TMonitoringFrame& panel)> ShowMonitoringElementSettings;
    std::function<bool(TMonitoringFrame& panel)> ShowBackgroundSettings;
};
TMonitoringDialogRunners& MonitoringDialogRunners();

// The area below the toolbar: background and elements as the panel draws them.
class TMonitoringCanvas : public QWidget {
    Q_OBJECT
public:
    TMonitoringCanvas(TMonitoringFrame& frame, QWidget* parent);
    std::function<void(TMonitoringElement* element, QPoint global)> OnElementMenu;
    std::function<void(QPoint global)> OnPanelMenu;
    // At least as large as the elements reach.
    void FitElements();
    // Everything again (after the user changed the panel).
    void Refresh();
    // Only the elements whose look, place or size changed since they were last painted, and
    // those animating now or at the last pass (a frame at most every CAnimationFrameMs of the
    // program's clock; the end of an animation at once); the background comes from a kept
    // picture.
    void RefreshChanged();
    // A short flash shows as well at this rate as at the display's, for a fraction of the paints.
    static constexpr int64_t CAnimationFrameMs = 50;
    // How often the background's picture was painted for the canvas (its size or the picture
    // changed).
    int BackgroundRenders() const { return FBackgroundRenders; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct TPainted {
        QRect Rect;
        uint64_t Revision = 0;
        bool Animating = false;
    };
    // The element's area on the canvas, in whole pixels; empty when it cannot be painted.
    static QRect ElementRect(const TMonitoringElement& element);
    // Records the elements repainted now; the region to repaint for what changed since. Running
    // animations take part only with AnimationFrame.
    QRegion TakeChanges(bool animationFrame = true);
    const QPixmap* Background();

    TMonitoringFrame& FFrame;
    std::unordered_map<const TMonitoringElement*, TPainted> FPainted;
    QPixmap FBackground;
    // What FBackground shows: the picture, whether it shows, its wrap mode and the canvas size.
    std::tuple<int64_t, bool, int, QSize> FBackgroundKey;
    int FBackgroundRenders = 0;
    int64_t FAnimationFrameAt = 0;
};

class TMonitoringFrameWidget : public TAttachableFrameWidget {
    Q_OBJECT
public:
    explicit TMonitoringFrameWidget(TMonitoringFrame& frame);

    TMonitoringFrame& Panel() const { return FPanel; }
    TMonitoringCanvas* Canvas() const { return FCanvas; }
    QScrollArea* ScrollBox() const { return FScrollBox; }
    QMenu* SettingsPopupMenu() const { return FSettingsPopupMenu; }
    QMenu* SaveMonitoringImagePopupMenu() const { return FSavePopupMenu; }
    QMenu* MonitoringElementPopupMenu() const { return FElementPopupMenu; }

    void FrameKeyDown(QKeyEvent* event) override;
    enum class TSaveFormat { JPG, PNG, PDF };
    void SaveMonitoringImage(TSaveFormat format);
    void GridStepClick();
    void DeleteElementClick();
    // Adds an element of the kind after its settings dialog, at the snapped point of Global when
    // given; the new element, or nullptr when cancelled.
    TMonitoringElement* AddElementClick(const TMonitoringElementClassInfo* kind, const QPoint* global = nullptr);
    QMenu* AddMonitoringElementPopupMenu() const { return FAddPopupMenu; }
    QMenu* MonitoringFramePopupMenu() const { return FPanelPopupMenu; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void AddElementItems(QMenu& menu, std::initializer_list<const char*> names, bool atMenuPoint);
    TMonitoringFrame& FPanel;
    QScrollArea* FScrollBox = nullptr;
    TMonitoringCanvas* FCanvas = nullptr;
    TSpeedButton* FAddButton = nullptr;
    QMenu* FSettingsPopupMenu = nullptr;
    QMenu* FSavePopupMenu = nullptr;
    QMenu* FElementPopupMenu = nullptr;
    QMenu* FPanelPopupMenu = nullptr;
    QMenu* FAddPopupMenu = nullptr;
    QPoint FPanelMenuPoint;
    QAction* FGridStepItem = nullptr;
    QAction* FPanelGridStepItem = nullptr;
    TMonitoringElement* FPopupElement = nullptr;
};

}  // namespace varno
