// The detached window: hosts exactly one attachable window's widget, never smaller than
// 240 x 320, and scrolls when the widget needs more room than the window has. Detached windows
// are listed in the order they were made (the screen's order).
#pragma once

#include <QWidget>

#include <functional>
#include <vector>

class QScrollArea;

namespace varno {

class TAttachableFrame;
class TAttachableFrameWidget;

class TContainerForm : public QWidget {
    Q_OBJECT
public:
    // Called when the user closes the window; raising keeps it open.
    using TCloseHandler = std::function<void(TContainerForm* sender)>;

    TContainerForm(QWidget* owner, TAttachableFrame* frame, TCloseHandler closeHandler);
    ~TContainerForm() override;

    TAttachableFrame* GetAttachableFrame() const { return FAttachableFrame; }
    // Leaves the window empty and returns the frame it held.
    TAttachableFrame* ExtractAttachableFrame();
    // Every detached window alive, oldest first.
    static const std::vector<TContainerForm*>& ContainerForms();
    // Shows the window above the others, the main window included.
    void ShowInFront();
    // Windows opened together: each one whose corner lies on the corner of another detached
    // window (of the group placed before it, or already open) moves down and right by a title
    // bar's height until its corner is free, staying on the screen; sizes are kept.
    static void Cascade(const std::vector<TContainerForm*>& group);
    static constexpr int CCascadeStep = 28;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void FormActivate();
    // The frame's widget leaves the window, which keeps the frame.
    void ReleaseWidget();

    TAttachableFrame* FAttachableFrame;
    TCloseHandler FCloseHandler;
    QScrollArea* FScrollBox = nullptr;
};

}  // namespace varno
