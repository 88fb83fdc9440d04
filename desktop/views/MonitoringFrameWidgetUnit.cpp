/*
 * Shows a mimic panel on the desktop and turns mouse, key and menu input into calls on the panel,
 * which holds the elements and draws them. The canvas keeps a record of what it last showed and
 * compares it with the panel's present elements, so an idle pass repaints just the changed places
 * over a kept background picture. Drags, pastes and dialogs take another route: the panel changes
 * first, then Refresh repaints the whole canvas. Right clicks reach the widget through two
 * callbacks; it remembers the element or point and opens a menu whose items use it later.
 */
#include "desktop/views/MonitoringFrameWidgetUnit.h"

#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <mutex>

#include "core/DateTimeUnit.h"
#include "core/LanguageManagerUnit.h"
#include "core/StringsUnit.h"
#include "core/UserInteractionUnit.h"
#include "desktop/kit/DialogsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "model/UsersUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/MonitoringElementUnit.h"
#include "views/MonitoringFrameUnit.h"

namespace varno {

// One table for the program, built on the first call. Fill it before a widget is constructed: the
// constructor tests the runners once to show or hide its items, and a runner set afterwards does
// not bring them back in that widget.
TMonitoringDialogRunners& MonitoringDialogRunners() {
    static TMonitoringDialogRunners runners;
    return runners;
}

// --- Canvas ----------------------------------------------------------------------------------------

TMonitoringCanvas::TMonitoringCanvas(TMonitoringFrame& frame, QWidget* parent) : QWidget(parent), FFrame(frame) {
    setObjectName("Content");
    setMouseTracking(false);
}

void TMonitoringCanvas::FitElements() {
    // The scroll box stretches the content over its view and scrolls when the elements reach
    // farther.
    const QSize extent(FFrame.ElementsWidth(), FFrame.ElementsHeight());
    // The minimum size is a floor, not the size. With elements reaching 1000 pixels right in a
    // view 800 wide, the canvas is 1000 wide and scrolls sideways; with elements reaching 300, it
    // stays as wide as the view.
    if (minimumSize() != extent) setMinimumSize(extent);
}

void TMonitoringCanvas::Refresh() {
    FitElements();
    // The returned region is dropped because everything is repainted below. The call is made for
    // its record: without it the next idle pass would find the same changes again and repaint them
    // a second time.
    TakeChanges();
    update();
}

QRect TMonitoringCanvas::ElementRect(const TMonitoringElement& element) {
    const QRectF bounds(element.X, element.Y, element.Width, element.Height);
    // Written as !(Width > 0) so that NaN is refused along with zero and negative sizes. Infinite
    // values must go too, as they have no whole-pixel rectangle.
    if (!std::isfinite(element.X) || !std::isfinite(element.Y) || !(element.Width > 0) || !(element.Height > 0) ||
        !std::isfinite(element.Width) || !std::isfinite(element.Height))
        return {};
    // The cut to the largest image side keeps the conversion to int in range. Rounding goes
    // outward so that partly covered edge pixels are repainted too: X 10.4 with width 20.2 spans
    // 10.4 to 30.6 and becomes pixels 10 to 31, a width of 21.
    return bounds.intersected(QRectF(0, 0, TMonitoringFrame::CMaximumImageSide, TMonitoringFrame::CMaximumImageSide))
        .toAlignedRect();
}

// Matches the present elements against FPainted, erasing each entry it finds, so what is left at
// the end belongs to deleted elements. The pointers serve just as keys and are not dereferenced
// from the old record, so an entry may outlive its element.
QRegion TMonitoringCanvas::TakeChanges(bool animationFrame) {
    QRegion changed;
    bool animated = false;
    std::unordered_map<const TMonitoringElement*, TPainted> painted;
    for (const auto& element : FFrame.MonitoringElements()) {
        TPainted now{ElementRect(*element), element->LookRevision(), element->Animating()};
        const auto before = FPainted.find(element.get());
        if (before == FPainted.end()) {
            changed += now.Rect;
        } else {
            const TPainted& was = before->second;
            // The revision covers a change of look in place, the rectangle a move or resize.
            // Either one repaints at once, even between two animation frames.
            const bool moved = now.Rect != was.Rect || now.Revision != was.Revision;
            // A running animation's next frame waits for its time; its end shows at once.
            const bool frame = (now.Animating && animationFrame) || (was.Animating && !now.Animating);
            if (moved || frame) {
                // The union of two QRects is the box around both, so the old place is cleared
                // together with the new one. A 10 by 10 element moved from x 0 to x 100 repaints a
                // strip 110 wide.
                changed += now.Rect | was.Rect;
                animated = animated || now.Animating;
            } else if (now.Animating) {
                // Not due yet, so the old record stays. An animation that began since the last
                // frame thus remains recorded as not running until a frame shows it; should it end
                // before that, nothing is repainted for it.
                now = was;
            }
            // Erasing ends the life of what was refers to, so it has to follow the last use of
            // was. The new state is a copy and is stored below.
            FPainted.erase(before);
        }
        painted.emplace(element.get(), now);
    }
    // Elements gone since: their place shows the background again.
    for (const auto& [element, gone] : FPainted) changed += gone.Rect;
    FPainted = std::move(painted);
    // The frame clock restarts whenever a known element with a running animation is repainted,
    // also when a move was the cause. Passes that repaint still elements leave it alone, so they
    // do not delay the next frame.
    if (animated) FAnimationFrameAt = NowUnixMs();
    return changed;
}

void TMonitoringCanvas::RefreshChanged() {
    FitElements();
    const int64_t now = NowUnixMs();
    // With the last frame at 1000, a pass at 1030 is too early and one at 1050 is due. The second
    // test handles a system clock that was set back: without it the animations would stand still
    // until the clock caught up.
    const bool frameDue = now - FAnimationFrameAt >= CAnimationFrameMs || now < FAnimationFrameAt;
    const QRegion changed = TakeChanges(frameDue);
    if (!changed.isEmpty()) update(changed);
}

const QPixmap* TMonitoringCanvas::Background() {
    // A canvas as large as the elements may reach is painted directly instead of kept.
    constexpr qint64 CMaximumKeptPixels = 16 << 20;
    // The limit is 16,777,216 pixels: a canvas of 4096 by 4096 is still kept, one of 5000 by 4000
    // is not. The product is taken in 64 bits because two large int sides could overflow. The old
    // picture is released and nullptr tells paintEvent to draw the background itself.
    if (qint64(width()) * height() > CMaximumKeptPixels) {
        FBackground = QPixmap();
        return nullptr;
    }
    const auto key = std::make_tuple(FFrame.BackgroundImageKey(), FFrame.BackgroundImageVisible,
                                     int(FFrame.BackgroundImageWrapMode), size());
    // The null test is needed besides the key: a spell as an oversized canvas drops the picture
    // but leaves the key, so a return to the earlier size would match a picture that is gone.
    if (key != FBackgroundKey || FBackground.isNull()) {
        FBackground = QPixmap(size());
        // A new QPixmap has undefined content, so it is filled before anything is painted over it.
        // White is also what the direct path in paintEvent uses, which keeps both paths looking
        // alike.
        FBackground.fill(Qt::white);
        QPainter painter(&FBackground);
        FFrame.PaintBackground(painter, width(), height());
        FBackgroundKey = key;
        ++FBackgroundRenders;
    }
    return &FBackground;
}

void TMonitoringCanvas::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect dirty = event->rect();
    // The event's rectangle is just the box around its region. Two changed elements in opposite
    // corners give a box over the whole canvas; the clip keeps the drawing to the two places.
    painter.setClipRegion(event->region());
    if (const QPixmap* background = Background()) {
        // Source and target are the same rectangle because the kept picture has exactly the
        // canvas's size and origin.
        painter.drawPixmap(dirty, *background, dirty);
    } else {
        painter.fillRect(dirty, Qt::white);
        // The full canvas size is passed, not the dirty part, since the wrap mode lays the picture
        // out over the whole canvas.
        FFrame.PaintBackground(painter, width(), height());
    }
    const QRectF within(dirty);
    FFrame.PaintMonitoringElements(painter, width(), height(), false, &within);
}

void TMonitoringCanvas::mousePressEvent(QMouseEvent* event) {
    Guarded(this, [&] {
        const QPointF p = event->position();
        TMonitoringElement* element = FFrame.MonitoringElementAt(p.x(), p.y());
        if (event->button() == Qt::LeftButton) {
            if (!element) return;
            const bool ctrl = event->modifiers() & Qt::ControlModifier;
            const bool alt = event->modifiers() & Qt::AltModifier;
            // The panel gets the grab point relative to the element's corner: a press at (130, 70)
            // on an element at (100, 50) gives (30, 20).
            FFrame.MouseDown(element, p.x() - element->X, p.y() - element->Y, ctrl, alt);
            if (ctrl) setCursor(Qt::SizeAllCursor);
            // With both keys held this second call wins, so the resize cursor shows.
            if (alt) setCursor(Qt::SizeFDiagCursor);
        } else if (event->button() == Qt::RightButton) {
            // The two menus exclude each other: a right click on an element does not fall back to
            // the panel menu, even when no element callback is set.
            if (element && OnElementMenu)
                OnElementMenu(element, event->globalPosition().toPoint());
            else if (!element && OnPanelMenu)
                OnPanelMenu(event->globalPosition().toPoint());
        }
    });
}

void TMonitoringCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    Guarded(this, [&] {
        const QPointF p = event->position();
        // The modifiers are read anew on each move, so the panel learns of a key let go during the
        // drag. The cursor does not follow: it stays as the press set it until the release.
        FFrame.MouseMove(p.x(), p.y(), event->modifiers() & Qt::ControlModifier, event->modifiers() & Qt::AltModifier);
        Refresh();
    });
}

void TMonitoringCanvas::mouseReleaseEvent(QMouseEvent*) {
    Guarded(this, [&] {
        // Reset before the panel is told, so an exception from MouseUp cannot leave the drag
        // cursor behind.
        unsetCursor();
        FFrame.MouseUp();
        Refresh();
    });
}

// --- Widget ----------------------------------------------------------------------------------------

namespace {

// Each widget's constructor calls this; the once flag makes later calls do nothing.
void RegisterMonitoringFrameWidgetStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* elements[][2] = {{"TextMonitoringElementAction", "Text monitoring element"},
                                     {"BarMonitoringElementAction", "Bar monitoring element"},
                                     {"ArrowMonitoringElementAction", "Arrow monitoring element"},
                                     {"NewTextMonitoringElementMenuItem", "Text monitoring element"},
                                     {"NewBarMonitoringElementMenuItem", "Bar monitoring element"},
                                     {"NewArrowMonitoringElementMenuItem", "Arrow monitoring element"}};
        // A key is the prefix given to TranslateWidgets, the name of the item or button, then Text
        // or Hint, as in TMonitoringFrameBarMonitoringElementActionText. Renaming an item in the
        // constructor means renaming its key here. The grid step items have no entry, as their
        // text is formatted each time their menu opens.
        for (const auto& [name, text] : elements)
            TLanguageManager::GetInstance().AddEnglishUIString(std::string("TMonitoringFrame") + name + "Text", text);
        RegisterEnglishUIStrings({
            {"TMonitoringFrameAddMonitoringElementSpeedButtonHint", "Add new monitoring element"},
            {"TMonitoringFrameSettingsSpeedButtonHint", "Settings"},
            {"TMonitoringFrameSaveMonitoringImageSpeedButtonHint", "Save monitoring form screenshot"},
            {"TMonitoringFrameMoveHelpSpeedButtonHint", "Moving monitoring elements"},
            {"TMonitoringFrameResizeHelpSpeedButtonHint", "Resizing monitoring elements"},
            {"TMonitoringFrameCopyHelpSpeedButtonHint", "Copying and pasting monitoring elements"},
            {"TMonitoringFrameBackgroundImageMenuItemText", "Background image"},
            {"TMonitoringFramePanelBackgroundImageMenuItemText", "Background image"},
            {"TMonitoringFrameSaveJPGMenuItemText", "Save form screenshot in JPG format"},
            {"TMonitoringFrameSavePNGMenuItemText", "Save form screenshot in PNG format"},
            {"TMonitoringFrameSavePDFMenuItemText", "Save form screenshot in PDF format"},
            {"TMonitoringFrameElementSettingsMenuItemText", "Settings"},
            {"TMonitoringFrameDeleteMonitoringElementMenuItemText", "Delete monitoring element"},
            {"TMonitoringFrameAddMonitoringElementMenuItemText", "Add monitoring element"},
        });
    });
}

}  // namespace

TMonitoringFrameWidget::TMonitoringFrameWidget(TMonitoringFrame& frame) : TAttachableFrameWidget(frame), FPanel(frame) {
    RegisterMonitoringFrameWidgetStrings();
    auto* layout = NewViewLayout(MainLayout(), 0);
    QHBoxLayout& bar = AddToolBar(*layout, MainLayout());
    // Copied into the handlers below and called first in them, so an exception from it leaves the
    // menu or message unopened.
    auto edit = [this] { FPanel.AssertPermissionAndObjectIfPersistent(TUserPermission::upEditMonitorings); };
    FAddButton = AddSpeedButton(bar, "AddMonitoringElementSpeedButton", "Добавить новый элемент мониторинга",
                                GlyphIcon("+", 0x2e7d32), [this, edit] {
                                    edit();
                                    PopupAtCursor(*FAddPopupMenu);
                                });
    // Adding needs the element settings dialog.
    const bool elementSettings = bool(MonitoringDialogRunners().ShowMonitoringElementSettings);
    FAddButton->setVisible(elementSettings);
    FAddPopupMenu = NewPopupMenu(this, "AddMonitoringElementPopupMenu");
    AddElementItems(*FAddPopupMenu, {"TextMonitoringElementAction", "BarMonitoringElementAction",
                                     "ArrowMonitoringElementAction"}, false);
    AddSpeedButton(bar, "SettingsSpeedButton", "Настройки", GlyphIcon("\u2699", 0x616161), [this, edit] {
        edit();
        // The caption carries the current step, which may have changed since the menu was last
        // open, so it is rebuilt just before showing.
        FGridStepItem->setText(QStr(Format(_RSGridStepValue(), FPanel.GridStep())));
        PopupAtCursor(*FSettingsPopupMenu);
    });
    // Saving a picture does not alter the panel, so this button checks the object but not the edit
    // permission.
    AddSpeedButton(bar, "SaveMonitoringImageSpeedButton", "Сохранить снимок окна мониторинга",
                   GlyphIcon("\u2913", 0x1565c0), [this] {
                       FPanel.AssertObjectIfPersistent();
                       PopupAtCursor(*FSavePopupMenu);
                   });
    bar.addSpacing(8);
    // The handler keeps a reference to the resource string and calls it on the click. The string
    // must therefore outlive the button, and a temporary must not be passed.
    auto help = [this, edit](const TResourceString& text) {
        return [this, edit, &text] {
            edit();
            UserInteraction().ShowMessage(text());
        };
    };
    AddSpeedButton(bar, "MoveHelpSpeedButton", "Перемещение элементов мониторинга", GlyphIcon("\u2725", 0x455a64),
                   help(_RSMoveMonitoringElementInfo));
    AddSpeedButton(bar, "ResizeHelpSpeedButton", "Измение размера элементов мониторинга", GlyphIcon("\u2921", 0x455a64),
                   help(_RSResizeMonitoringElementInfo));
    AddSpeedButton(bar, "CopyHelpSpeedButton", "Копирование элементов мониторинга", GlyphIcon("\u2750", 0x455a64),
                   help(_RSCopyPasteMonitoringElementInfo));
    bar.addStretch(1);

    // The panel's coordinates start below a toolbar of a fixed height.
    bar.parentWidget()->setFixedHeight(int(TMonitoringFrame::CToolBarHeight));
    FScrollBox = new QScrollArea(MainLayout());
    FScrollBox->setObjectName("ScrollBox");
    FScrollBox->setFrameShape(QFrame::NoFrame);
    // Lets the canvas grow with the view; without it the canvas would keep its own size and leave
    // the rest of the view bare.
    FScrollBox->setWidgetResizable(true);
    FCanvas = new TMonitoringCanvas(FPanel, FScrollBox);
    FScrollBox->setWidget(FCanvas);
    FCanvas->FitElements();
    layout->addWidget(FScrollBox, 1);

    const bool background = bool(MonitoringDialogRunners().ShowBackgroundSettings);
    // Shared by the toolbar menu and the panel's context menu. It calls the runner without testing
    // it, and an empty std::function would throw; the items are hidden when no runner was set at
    // construction.
    auto backgroundClick = [this] {
        FPanel.AssertPermissionAndObjectIfPersistent(TUserPermission::upEditMonitorings);
        if (MonitoringDialogRunners().ShowBackgroundSettings(FPanel)) FPanel.BackgroundSettingsChanged();
        FCanvas->Refresh();
    };
    FSettingsPopupMenu = NewPopupMenu(this, "SettingsPopupMenu");
    FGridStepItem = AddCommandItem(*FSettingsPopupMenu, "GridStepMenuItem", "", [this] { GridStepClick(); });
    AddCommandItem(*FSettingsPopupMenu, "BackgroundImageMenuItem", "Фоновое изображение", backgroundClick)
        ->setVisible(background);

    FSavePopupMenu = NewPopupMenu(this, "SaveMonitoringImagePopupMenu");
    AddCommandItem(*FSavePopupMenu, "SaveJPGMenuItem", "Сохранить в формате JPG",
                   [this] { SaveMonitoringImage(TSaveFormat::JPG); });
    AddCommandItem(*FSavePopupMenu, "SavePNGMenuItem", "Сохранить в формате PNG",
                   [this] { SaveMonitoringImage(TSaveFormat::PNG); });
    AddCommandItem(*FSavePopupMenu, "SavePDFMenuItem", "Сохранить в формате PDF",
                   [this] { SaveMonitoringImage(TSaveFormat::PDF); });

    FElementPopupMenu = NewPopupMenu(this, "MonitoringElementPopupMenu");
    AddCommandItem(*FElementPopupMenu, "ElementSettingsMenuItem", "Настройки", [this] {
        FPanel.AssertPermissionAndObjectIfPersistent(TUserPermission::upEditMonitorings);
        if (FPopupElement && MonitoringDialogRunners().ShowMonitoringElementSettings(*FPopupElement, FPanel))
            FPanel.MonitoringElementSettingsChanged(FPopupElement);
        FCanvas->Refresh();
    })->setVisible(bool(MonitoringDialogRunners().ShowMonitoringElementSettings));
    // Hidden together with the settings item, so that the menu does not begin with a separator
    // above the delete item.
    FElementPopupMenu->addSeparator()->setVisible(bool(MonitoringDialogRunners().ShowMonitoringElementSettings));
    AddCommandItem(*FElementPopupMenu, "DeleteMonitoringElementMenuItem", "Удалить элемент мониторинга",
                   [this] { DeleteElementClick(); });

    FPanelPopupMenu = NewPopupMenu(this, "MonitoringFramePopupMenu");
    QMenu* addMenu = FPanelPopupMenu->addMenu(QString::fromUtf8("Добавить элемент мониторинга"));
    addMenu->setObjectName("AddMonitoringElementMenuItem");
    addMenu->menuAction()->setVisible(elementSettings);
    AddElementItems(*addMenu, {"NewTextMonitoringElementMenuItem", "NewBarMonitoringElementMenuItem",
                               "NewArrowMonitoringElementMenuItem"}, true);
    FPanelGridStepItem = AddCommandItem(*FPanelPopupMenu, "PanelGridStepMenuItem", "", [this] { GridStepClick(); });
    AddCommandItem(*FPanelPopupMenu, "PanelBackgroundImageMenuItem", "Фоновое изображение", backgroundClick)
        ->setVisible(background);

    // popup returns at once and the chosen item runs later, so the element has to be remembered
    // here for the settings and delete handlers.
    FCanvas->OnElementMenu = [this](TMonitoringElement* element, QPoint global) {
        FPopupElement = element;
        FElementPopupMenu->popup(global);
    };
    FCanvas->OnPanelMenu = [this](QPoint global) {
        // Kept in screen coordinates and converted when an item is chosen.
        FPanelMenuPoint = global;
        FPanelGridStepItem->setText(QStr(Format(_RSGridStepValue(), FPanel.GridStep())));
        FPanelPopupMenu->popup(global);
    };

    // The panel's idle work: the add button's glow, and a repaint of the elements whose look has
    // changed or whose animation runs (one pass a frame then; the animations are functions of the
    // clock), once more after an animation ends, for its final colour. The rest of the canvas
    // stays as it is.
    TApplication::Instance().AddIdleHandler(this, [this](bool& done) {
        FPanel.OnIdle(done);
        FAddButton->SetGlow(FPanel.AddButtonGlows());
        // A hidden widget still does the panel's idle work but paints nothing. Its record of
        // painted elements stays as it was, so the first pass after it shows again finds what
        // changed meanwhile.
        if (!isVisible()) return;
        if (FPanel.AnimationsRunning()) done = false;
        FCanvas->RefreshChanged();
    });
    // Comes last, when the buttons and menus to be translated exist.
    TranslateWidgets(*this, "TMonitoringFrame");
}

void TMonitoringFrameWidget::resizeEvent(QResizeEvent* event) {
    TAttachableFrameWidget::resizeEvent(event);
    // The panel's size is the window's: it bounds the drags and sizes the screenshots, also
    // those the web server takes, and is saved with the panel.
    FPanel.SetSize(float(event->size().width()), float(event->size().height()));
}

void TMonitoringFrameWidget::FrameKeyDown(QKeyEvent* event) {
    TAttachableFrameWidget::FrameKeyDown(event);
    // A bit test, so Ctrl together with Shift also passes.
    if (!(event->modifiers() & Qt::ControlModifier)) return;
    if (event->key() != Qt::Key_C && event->key() != Qt::Key_V) return;
    event->accept();
    Guarded(this, [this, event] {
        // A key event carries no mouse position, so the cursor is asked. The point may lie outside
        // the canvas, even at negative coordinates.
        const QPointF p = FCanvas->mapFromGlobal(QCursor::pos());
        if (event->key() == Qt::Key_C)
            FPanel.CopyMonitoringElement(p.x(), p.y());
        else
            FPanel.PasteMonitoringElement(p.x(), p.y());
        FCanvas->Refresh();
    });
}

// The format chooses just the file filter; the panel is handed nothing but the file name.
void TMonitoringFrameWidget::SaveMonitoringImage(TSaveFormat format) {
    const std::string filter = format == TSaveFormat::JPG   ? _RSJPGFilesFilter()
                               : format == TSaveFormat::PNG ? _RSPNGFilesFileter()
                                                            : _RSPDFFilesFilter();
    RunSaveCommand(_RSMonitoringFile(), filter, [this](const std::string& file) { FPanel.SaveMonitoringImage(file); },
                   _RSMonitoringSaved());
}

void TMonitoringFrameWidget::GridStepClick() {
    FPanel.AssertPermissionAndObjectIfPersistent(TUserPermission::upEditMonitorings);
    std::string value = Format("%d", FPanel.GridStep());
    // The edited text goes to the panel unparsed, so this method does no range or number check of
    // its own. Cancelling leaves the step alone.
    if (UserInteraction().InputQuery(_RSGridStep(), _RSEnterGridStep(), value)) FPanel.ChangeGridStep(value);
}

// Names are matched to kinds by position: text, bar, arrow. A caller may give three at most, since
// a fourth would index past both arrays. The kind is captured by value because the arrays are gone
// when the item is clicked.
void TMonitoringFrameWidget::AddElementItems(QMenu& menu, std::initializer_list<const char*> names, bool atMenuPoint) {
    const TMonitoringElementClass kinds[] = {TTextMonitoringElement::Class(), TBarMonitoringElement::Class(),
                                             TArrowMonitoringElement::Class()};
    const char* texts[] = {"Текстовый элемент", "Линейный элемент", "Стрелочный элемент"};
    size_t i = 0;
    for (const char* name : names) {
        const TMonitoringElementClass kind = kinds[i];
        AddCommandItem(menu, name, texts[i++], [this, kind, atMenuPoint] {
            AddElementClick(kind, atMenuPoint ? &FPanelMenuPoint : nullptr);
        });
    }
}

TMonitoringElement* TMonitoringFrameWidget::AddElementClick(TMonitoringElementClass kind, const QPoint* global) {
    FPanel.AssertPermissionAndObjectIfPersistent(TUserPermission::upEditMonitorings);
    std::unique_ptr<TMonitoringElement> element = kind->Create();
    if (global) {
        // Mapping through the canvas takes the scroll position into account, because scrolling
        // moves the canvas itself. The place is set before the dialog so that the dialog starts
        // from it.
        const QPointF p = FCanvas->mapFromGlobal(QPointF(*global));
        element->X = FPanel.Snap(p.x());
        element->Y = FPanel.Snap(p.y());
    }
    // Until OK the element belongs to this method alone, so cancelling destroys it and the panel
    // never sees it.
    if (!MonitoringDialogRunners().ShowMonitoringElementSettings(*element, FPanel)) return nullptr;
    TMonitoringElement* added = FPanel.AddMonitoringElement(std::move(element));
    FCanvas->Refresh();
    return added;
}

void TMonitoringFrameWidget::DeleteElementClick() {
    FPanel.AssertPermissionAndObjectIfPersistent(TUserPermission::upEditMonitorings);
    if (!FPopupElement || !ConfirmMonitoringElementDeletion()) return;
    TMonitoringElement* element = FPopupElement;
    // Cleared before the deletion so that no later menu handler can reach the deleted element
    // through it.
    FPopupElement = nullptr;
    FPanel.DeleteMonitoringElement(element);
    FCanvas->Refresh();
}

}  // namespace varno
