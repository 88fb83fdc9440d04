#include "desktop/main/ContainerFormUnit.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "desktop/kit/AttachableFrameWidgetUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/main/DevicesTreeFrameWidgetUnit.h"
#include "frames/AttachableFrameUnit.h"

namespace varno {

namespace {
std::vector<TContainerForm*>& FormList() {
    static std::vector<TContainerForm*> forms;
    return forms;
}
}  // namespace

TContainerForm::TContainerForm(QWidget* owner, TAttachableFrame* frame, TCloseHandler closeHandler)
    : QWidget(owner, Qt::Window), FAttachableFrame(frame), FCloseHandler(std::move(closeHandler)) {
    setObjectName("ContainerForm");
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(240, 320);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // A window made smaller than its content scrolls instead of squeezing the controls.
    FScrollBox = new QScrollArea(this);
    FScrollBox->setObjectName("ScrollBox");
    FScrollBox->setFrameShape(QFrame::NoFrame);
    FScrollBox->setWidgetResizable(true);
    // The keyboard stays with the frame's controls.
    FScrollBox->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(FScrollBox);
    resize(240, 320);
    if (frame) {
        TAttachableFrameWidget* widget = AttachableFrameWidget(*frame);
        FScrollBox->setWidget(widget);
        widget->show();
        // The frame's design size, but never smaller than its controls ask for to be readable
        // (a grid's date fields and headers), within the screen.
        QSize size(int(std::lround(frame->OriginalWidth())), int(std::lround(frame->OriginalHeight())));
        size = size.expandedTo(widget->sizeHint()).expandedTo(minimumSize());
        if (const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen())
            size = size.boundedTo(screen->availableSize() * 9 / 10);
        resize(size);
        setWindowTitle(QStr(frame->Caption()));
    }
    // Opened centred on the main window.
    if (owner) move(owner->geometry().center() - rect().center());
    FormList().push_back(this);
}

TContainerForm::~TContainerForm() {
    auto& forms = FormList();
    forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
    // The frame's widget outlives its host.
    ReleaseWidget();
}

void TContainerForm::ReleaseWidget() {
    if (!FAttachableFrame) return;
    if (TAttachableFrameWidget* widget = FindAttachableFrameWidget(FAttachableFrame);
        widget && FScrollBox->widget() == widget) {
        FScrollBox->takeWidget();
        widget->hide();
        widget->setParent(nullptr);
    }
}

TAttachableFrame* TContainerForm::ExtractAttachableFrame() {
    TAttachableFrame* frame = FAttachableFrame;
    ReleaseWidget();
    FAttachableFrame = nullptr;
    return frame;
}

void TContainerForm::ShowInFront() {
    show();
    raise();
    activateWindow();
}

const std::vector<TContainerForm*>& TContainerForm::ContainerForms() { return FormList(); }

void TContainerForm::Cascade(const std::vector<TContainerForm*>& group) {
    // Corners nearer than this read as one spot.
    constexpr int CNear = 8;
    std::vector<QPoint> taken;
    for (TContainerForm* form : FormList())
        if (form->isVisible() && std::find(group.begin(), group.end(), form) == group.end()) taken.push_back(form->pos());
    const auto isTaken = [&taken](const QPoint& corner) {
        return std::any_of(taken.begin(), taken.end(), [&corner](const QPoint& other) {
            return std::abs(other.x() - corner.x()) < CNear && std::abs(other.y() - corner.y()) < CNear;
        });
    };
    for (TContainerForm* form : group) {
        const QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 4096, 4096);
        QPoint corner = form->pos();
        // A screen holds a bounded number of steps: after that the window stays where it is.
        const int limit = std::max(1, area.width() / CCascadeStep) * std::max(1, area.height() / CCascadeStep);
        int column = 0;
        for (int i = 0; i < limit && isTaken(corner); ++i) {
            corner += QPoint(CCascadeStep, CCascadeStep);
            // Off the bottom or right edge: on from the top, one step further right each time.
            if (corner.y() + form->height() > area.bottom() || corner.x() + form->width() > area.right()) {
                ++column;
                corner = QPoint(area.left() + column * CCascadeStep, area.top());
                if (corner.x() + form->width() > area.right()) break;
            }
        }
        if (isTaken(corner)) corner = form->pos();
        if (corner != form->pos()) form->move(corner);
        taken.push_back(form->pos());
    }
}

void TContainerForm::closeEvent(QCloseEvent* event) {
    if (FCloseHandler) {
        try {
            FCloseHandler(this);
        } catch (...) {
            event->ignore();
            TApplication::Instance().HandleException(this, std::current_exception());
            return;
        }
    }
    event->accept();
}

void TContainerForm::keyPressEvent(QKeyEvent* event) {
    if (FAttachableFrame) {
        if (TAttachableFrameWidget* widget = FindAttachableFrameWidget(FAttachableFrame)) {
            widget->FrameKeyDown(event);
            if (event->isAccepted()) return;
        }
    }
    QWidget::keyPressEvent(event);
}

void TContainerForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TContainerForm::FormActivate() {
    // A device list's keys are its tree's: the arrows and the clipboard keys work at once.
    if (!FAttachableFrame) return;
    TAttachableFrameWidget* widget = FindAttachableFrameWidget(FAttachableFrame);
    if (auto* devicesTree = qobject_cast<TDevicesTreeFrameWidget*>(widget))
        devicesTree->TreeView()->setFocus(Qt::ActiveWindowFocusReason);
    else if (widget)
        widget->setFocus(Qt::ActiveWindowFocusReason);
}

}  // namespace varno
