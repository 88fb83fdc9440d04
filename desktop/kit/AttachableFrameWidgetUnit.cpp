/*
 * Pairs frames with the Qt widgets that show them. One map holds a widget factory per frame class,
 * the other the widget made for each frame. AttachableFrameWidget creates a widget on first
 * request and returns the same one afterwards, until it is freed or destroyed. Neither map is
 * locked, so calls must not overlap between threads.
 */
#include "desktop/kit/AttachableFrameWidgetUnit.h"

#include <QKeyEvent>
#include <QLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>
#include <map>

#include "frames/AttachableFrameUnit.h"

namespace varno {

namespace {

std::map<std::type_index, TAttachableFrameWidgetFactory>& Factories() {
    static std::map<std::type_index, TAttachableFrameWidgetFactory> factories;
    return factories;
}

std::map<const TAttachableFrame*, TAttachableFrameWidget*>& Widgets() {
    static std::map<const TAttachableFrame*, TAttachableFrameWidget*> widgets;
    return widgets;
}

}  // namespace

TAttachableFrameWidget::TAttachableFrameWidget(TAttachableFrame& frame, QWidget* parent)
    : QWidget(parent), FFrame(frame), FMainLayout(new QWidget(this)) {
    // Frames carry no component name: any number of one class may exist.
    FMainLayout->setObjectName("MainLayout");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FMainLayout);
    setFocusPolicy(Qt::StrongFocus);
    resize(int(std::lround(frame.Width())), int(std::lround(frame.Height())));
}

TAttachableFrameWidget::~TAttachableFrameWidget() {
    auto& widgets = Widgets();
    const auto it = widgets.find(&FFrame);
    // Covers a widget destroyed by other means, such as its Qt parent. The comparison with this
    // keeps a widget that was never registered from removing another widget's entry for the same
    // frame.
    if (it != widgets.end() && it->second == this) widgets.erase(it);
}

// The default declines the key. An override that handles it leaves the event accepted, which stops
// keyPressEvent from passing it to QWidget.
void TAttachableFrameWidget::FrameKeyDown(QKeyEvent* event) { event->ignore(); }

void TAttachableFrameWidget::keyPressEvent(QKeyEvent* event) {
    FrameKeyDown(event);
    if (!event->isAccepted()) QWidget::keyPressEvent(event);
}

QImage TAttachableFrameWidget::RenderToImage() {
    ensurePolished();
    // A widget that was never shown may still have a pending layout; activating it places the
    // children before they are drawn.
    if (layout()) layout()->activate();
    // At least 1x1, because QPainter cannot paint on the null image that an empty size would give.
    QImage image(size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    // The render call below leaves out the window background, so it is filled in here.
    image.fill(palette().color(QPalette::Window));
    QPainter painter(&image);
    // QWidget::render paints hidden children too when asked for them; visibility is what the
    // controls say of themselves, not whether a window shows them.
    render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void RegisterAttachableFrameWidget(std::type_index frameClass, TAttachableFrameWidgetFactory factory) {
    Factories()[frameClass] = std::move(factory);
}

TAttachableFrameWidget* AttachableFrameWidget(TAttachableFrame& frame) {
    if (TAttachableFrameWidget* widget = FindAttachableFrameWidget(&frame)) return widget;
    TAttachableFrameWidget* widget = nullptr;
    // The lookup matches the exact class: a frame derived from a registered class does not get its
    // base's factory, but the plain widget.
    const auto it = Factories().find(std::type_index(typeid(frame)));
    widget = it != Factories().end() ? it->second(frame) : new TAttachableFrameWidget(frame);
    Widgets()[&frame] = widget;
    return widget;
}

TAttachableFrameWidget* FindAttachableFrameWidget(const TAttachableFrame* frame) {
    const auto it = Widgets().find(frame);
    return it == Widgets().end() ? nullptr : it->second;
}

void FreeAttachableFrameWidget(const TAttachableFrame* frame) {
    const auto it = Widgets().find(frame);
    if (it == Widgets().end()) return;
    TAttachableFrameWidget* widget = it->second;
    // The entry goes first, so the destructor finds nothing to erase and no lookup can return a
    // widget being destroyed. The frame pointer serves only as a key here.
    Widgets().erase(it);
    delete widget;
}

// Takes the first entry afresh on each pass, since deleting one widget can destroy child widgets
// and remove their entries too, which would invalidate a held iterator.
void FreeAllAttachableFrameWidgets() {
    while (!Widgets().empty()) FreeAttachableFrameWidget(Widgets().begin()->first);
}

}  // namespace varno
