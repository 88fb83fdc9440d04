// The visual side of an attachable window: a widget with its MainLayout that shows one
// TAttachableFrame in a tab or a detached window. Views register a widget class for their frame
// class; a frame without one is shown bare. A widget renders into an image also when it is not
// shown (exports and pages draw windows nobody looks at).
#pragma once

#include <QImage>
#include <QWidget>

#include <functional>
#include <typeindex>

namespace varno {

class TAttachableFrame;

class TAttachableFrameWidget : public QWidget {
    Q_OBJECT
public:
    explicit TAttachableFrameWidget(TAttachableFrame& frame, QWidget* parent = nullptr);
    ~TAttachableFrameWidget() override;

    TAttachableFrame& Frame() const { return FFrame; }
    // Holds every control the window's kind places.
    QWidget* MainLayout() const { return FMainLayout; }
    // The frame's own shortcuts; the main window forwards the keys of the active tab here.
    virtual void FrameKeyDown(QKeyEvent* event);
    // The widget with all its visible controls, at its current size (the frame's size when it
    // has never been laid out).
    QImage RenderToImage();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    TAttachableFrame& FFrame;
    QWidget* FMainLayout;
};

using TAttachableFrameWidgetFactory = std::function<TAttachableFrameWidget*(TAttachableFrame&)>;
// Registers the widget of one frame class (by its dynamic type).
void RegisterAttachableFrameWidget(std::type_index frameClass, TAttachableFrameWidgetFactory factory);
// The frame's widget, created on first use; it lives until FreeAttachableFrameWidget.
TAttachableFrameWidget* AttachableFrameWidget(TAttachableFrame& frame);
// The widget when one was made; nullptr otherwise.
TAttachableFrameWidget* FindAttachableFrameWidget(const TAttachableFrame* frame);
void FreeAttachableFrameWidget(const TAttachableFrame* frame);
void FreeAllAttachableFrameWidgets();

}  // namespace varno
