#include "desktop/kit/ProgressFormUnit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleOptionProgressBar>
#include <QStylePainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "core/ThreadUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"

namespace varno {

void RegisterProgressFormStrings() {
    static std::once_flag once;
    std::call_once(once, [] { RegisterEnglishUIStrings({{"TProgressFormCancelButtonText", "Cancel"}}); });
}

namespace {

constexpr int CControlWidth = 320;
constexpr int CControlHeight = 40;
constexpr double CBarScale = 1000.0;

// The spinning indicator: a chunk that sweeps the groove in a few steps a second. The style's own
// busy bar repaints at the display's rate, which costs a waiting window more than its work.
class TBusyIndicator : public QProgressBar {
public:
    static constexpr int CStepMs = 100;
    static constexpr int CSteps = 20;

    explicit TBusyIndicator(QWidget* parent) : QProgressBar(parent) {
        setRange(0, 0);
        FTimer.setInterval(CStepMs);
        connect(&FTimer, &QTimer::timeout, this, [this] {
            FStep = (FStep + 1) % CSteps;
            update();
        });
    }

protected:
    void showEvent(QShowEvent* event) override {
        QProgressBar::showEvent(event);
        FTimer.start();
    }
    void hideEvent(QHideEvent* event) override {
        FTimer.stop();
        QProgressBar::hideEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionProgressBar option;
        initStyleOption(&option);
        // The groove as a bar with a range draws it: an empty range would start the style's
        // animation.
        option.minimum = 0;
        option.maximum = 1;
        option.progress = 0;
        painter.drawControl(QStyle::CE_ProgressBarGroove, option);
        const QRect groove = style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
        const int chunk = std::max(1, groove.width() / 4);
        const int left = groove.left() - chunk + (groove.width() + chunk) * FStep / (CSteps - 1);
        painter.fillRect(QRect(left, groove.top(), chunk, groove.height()).intersected(groove),
                         palette().highlight());
    }

private:
    QTimer FTimer;
    int FStep = 0;
};

// Eats input and close requests of the windows a progress window has made insensitive.
class TInputBlocker : public QObject {
public:
    static TInputBlocker& Instance() {
        static QPointer<TInputBlocker> blocker;
        if (!blocker) {
            blocker = new TInputBlocker;
            qApp->installEventFilter(blocker);
        }
        return *blocker;
    }

    std::set<const QWidget*> Blocked;
    // The progress windows alive, the newest last.
    std::vector<QPointer<TProgressForm>> Forms;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (Blocked.empty()) return false;
        switch (event->type()) {
            case QEvent::KeyPress:
                // The keyboard may be in a blocked window (the user clicked it): Esc there is meant
                // for the operation that blocks it.
                if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                    auto* widget = qobject_cast<QWidget*>(watched);
                    if (!widget || !Blocked.count(widget->window())) return false;
                    for (auto it = Forms.rbegin(); it != Forms.rend(); ++it)
                        if (*it && (*it)->isVisible()) {
                            if (!(*it)->CancelButton->isHidden()) (*it)->CancelButton->click();
                            break;
                        }
                    event->accept();
                    return true;
                }
                [[fallthrough]];
            case QEvent::Close:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::Wheel:
            case QEvent::KeyRelease:
            case QEvent::Shortcut:
            case QEvent::ContextMenu: {
                auto* widget = qobject_cast<QWidget*>(watched);
                if (!widget) return false;
                if (!Blocked.count(widget->window())) return false;
                event->ignore();
                return true;
            }
            default:
                return false;
        }
    }
};

}  // namespace

bool TProgressForm::IsBlocked(const QWidget* window) { return TInputBlocker::Instance().Blocked.count(window) > 0; }

QWidget* TProgressForm::BlockingDialog(const QWidget* owner) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return nullptr;
    for (const QWidget* w = owner ? owner->window() : nullptr; w;
         w = w->parentWidget() ? w->parentWidget()->window() : nullptr)
        if (w == modal) return nullptr;
    return modal;
}

TProgressForm::TProgressForm(QWidget* owner, const std::string& caption, const std::string& label, float maxProgress,
                             bool cancellable)
    : QWidget(owner, Qt::Dialog) {
    Construct(caption, label, true, maxProgress, cancellable);
}

TProgressForm::TProgressForm(QWidget* owner, const std::string& caption, const std::string& label, float maxProgress,
                             TNotifyEvent cancelCallback)
    : QWidget(owner, Qt::Dialog), FCancelCallback(std::move(cancelCallback)) {
    Construct(caption, label, true, maxProgress, bool(FCancelCallback));
}

TProgressForm::TProgressForm(QWidget* owner, const std::string& caption, const std::string& label, bool cancellable)
    : QWidget(owner, Qt::Dialog) {
    Construct(caption, label, false, 0, cancellable);
}

TProgressForm::TProgressForm(QWidget* owner, const std::string& caption, const std::string& label,
                             TNotifyEvent cancelCallback)
    : QWidget(owner, Qt::Dialog), FCancelCallback(std::move(cancelCallback)) {
    Construct(caption, label, false, 0, bool(FCancelCallback));
}

void TProgressForm::Construct(const std::string& caption, const std::string& label, bool bar, float maxProgress,
                              bool cancelVisible) {
    setObjectName("ProgressForm");
    // A title and its close button (which cancels); nothing to minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(QStr(caption));
    // A title longer than the controls widens the window and them with it.
    const int width = std::max(CControlWidth, TitleBarWidth(*this));
    setFixedWidth(width);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    TextLabel = new QLabel(this);
    TextLabel->setObjectName("TextLabel");
    TextLabel->setAlignment(Qt::AlignCenter);
    AniIndicator = new TBusyIndicator(this);
    AniIndicator->setObjectName("AniIndicator");
    // A bar without range spins.
    AniIndicator->setRange(0, 0);
    AniIndicator->setTextVisible(false);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setTextVisible(false);
    CancelButton = new QPushButton(QString::fromUtf8("Отмена"), this);
    CancelButton->setObjectName("CancelButton");
    for (QWidget* control : {static_cast<QWidget*>(TextLabel), static_cast<QWidget*>(AniIndicator),
                             static_cast<QWidget*>(ProgressBar), static_cast<QWidget*>(CancelButton)}) {
        control->setFixedSize(width, CControlHeight);
        layout->addWidget(control);
    }
    // A long text wraps, and the window grows to show it whole.
    TextLabel->setWordWrap(true);
    TextLabel->setContentsMargins(6, 2, 6, 2);
    TextLabel->setMinimumHeight(CControlHeight);
    TextLabel->setMaximumHeight(QWIDGETSIZE_MAX);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });

    TextLabel->setText(QStr(label));
    if (bar) {
        SetBarMaximum(maxProgress);
        AniIndicator->hide();
    } else {
        ProgressBar->hide();
    }
    CancelButton->setVisible(cancelVisible);
    // A running modal dialog blocks every window that is not its own: a progress window under
    // the main window would get neither the Cancel click nor Esc while the dialog runs. It stays
    // the owner's (the dialog may go first) and is only made the dialog's in the window system.
    QWidget* dialog = BlockingDialog(parentWidget());
    if (dialog) {
        create();
        windowHandle()->setTransientParent(dialog->windowHandle());
    }
    if (QWidget* over = dialog ? dialog : parentWidget() ? parentWidget()->window() : nullptr)
        move(over->geometry().center() - QPoint(width / 2, 80));
    show();
    // Esc reaches the window that has the keyboard.
    raise();
    activateWindow();
    // Every other window of the program stops taking input and cannot be closed.
    auto& blocked = TInputBlocker::Instance().Blocked;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window != this) {
            blocked.insert(window);
            if (!window->isMinimized()) FNormalWindows.emplace_back(window);
        }
    TInputBlocker::Instance().Forms.emplace_back(this);
    TranslateWidgets(*this, "TProgressForm");
}

TProgressForm::~TProgressForm() {
    try {
        auto& forms = TInputBlocker::Instance().Forms;
        std::erase_if(forms, [this](const QPointer<TProgressForm>& form) { return !form || form == this; });
        auto& blocked = TInputBlocker::Instance().Blocked;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window != this) blocked.erase(window);
        blocked.erase(this);
        // Windows freed meanwhile leave nothing behind.
        const QWidgetList alive = QApplication::topLevelWidgets();
        for (auto it = blocked.begin(); it != blocked.end();) {
            if (!alive.contains(const_cast<QWidget*>(*it))) it = blocked.erase(it);
            else ++it;
        }
    } catch (...) {
        TApplication::Instance().HandleException(this, std::current_exception());
    }
}

void TProgressForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FormShow();
}

void TProgressForm::FormShow() {
    int height = 0;
    for (QWidget* control : {static_cast<QWidget*>(TextLabel), static_cast<QWidget*>(AniIndicator),
                             static_cast<QWidget*>(ProgressBar), static_cast<QWidget*>(CancelButton)})
        if (!control->isHidden()) height += control->height();
    setFixedHeight(height);
}

void TProgressForm::closeEvent(QCloseEvent* event) {
    // Only the creator ends the window; the title bar's close asks for the cancel, as Esc does.
    event->ignore();
    if (!CancelButton->isHidden()) CancelButton->click();
}

void TProgressForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized()) return;
    // A window manager iconifies a transient window's whole family with it: the program's
    // windows would vanish behind a window that blocks them. It stays in view, and so do they.
    QTimer::singleShot(0, this, [this] {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        for (const QPointer<QWidget>& window : FNormalWindows)
            if (window && window->isVisible() && window->isMinimized())
                window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        raise();
        activateWindow();
    });
}

void TProgressForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (!CancelButton->isHidden()) CancelButton->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TProgressForm::CancelButtonClick() {
    FCancelled = true;
    if (FCancelCallback) FCancelCallback(this);
}

void TProgressForm::SetBarMaximum(float maximum) {
    ProgressBar->setRange(0, int(std::lround(double(maximum) * CBarScale)));
}

void TProgressForm::SetBarPosition(float position) {
    FPosition = position;
    ProgressBar->setValue(int(std::lround(double(position) * CBarScale)));
}

void TProgressForm::ReinitializeIndicator(const std::string& label, float maxProgress) {
    TThread::Synchronize([&] {
        TextLabel->setText(QStr(label));
        SetBarPosition(0);
        SetBarMaximum(maxProgress);
    });
}

void TProgressForm::UpdateProgress(const std::string& label, float currentProgress) {
    TThread::Synchronize([&] {
        TextLabel->setText(QStr(label));
        SetBarPosition(currentProgress);
    });
}

void TProgressForm::UpdateIndicator(const std::string& label) {
    TThread::Synchronize([&] { TextLabel->setText(QStr(label)); });
}

void TProgressForm::IncrementProgress(float increment) {
    TThread::Synchronize([&] { SetBarPosition(FPosition + increment); });
}

namespace {
// Workers still running, cancelled ones among them; constant-initialised, so it is there until
// the very end of the program.
std::atomic<int> GBehindProgressWorkers{0};
}  // namespace

bool WaitForBehindProgressWorkers(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (GBehindProgressWorkers.load() > 0) {
        if (std::chrono::steady_clock::now() >= until) return false;
        // A worker may be handing something to the main thread.
        if (TThread::IsMainThread()) TThread::CheckSynchronize(5);
        else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool RunBehindProgress(QWidget* owner, const std::string& caption, const std::string& label,
                       const std::function<void(const std::atomic<bool>& cancelled)>& work, int keepMs) {
    struct TState {
        std::atomic<bool> Cancelled{false};
        std::atomic<bool> Finished{false};
        std::exception_ptr Error;
    };
    auto state = std::make_shared<TState>();
    auto progress =
        std::make_unique<TProgressForm>(owner, caption, label, [state](TProgressForm*) { state->Cancelled = true; });
    progress->show();
    // The worker outlives a cancelled wait: it holds what it needs and ends by its own time-outs.
    ++GBehindProgressWorkers;
    std::thread([state, work]() mutable {
        {
            // Released here, so that nothing of the work is left when the count drops.
            auto job = std::move(work);
            try {
                job(state->Cancelled);
            } catch (...) {
                state->Error = std::current_exception();
            }
        }
        state->Finished = true;
        // A cancelled wait is over: nobody is there to wake.
        if (!state->Cancelled) TThread::Queue([] {});
        --GBehindProgressWorkers;
    }).detach();
    // Each wait ends with an event (the worker's wake-up of the main queue among them) or with
    // the tick at the latest, so the wait sleeps instead of spinning.
    QTimer tick;
    tick.start(50);
    const auto wait = [&state](const std::function<bool()>& over) {
        while (!state->Finished && !over()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            TThread::CheckSynchronize();
        }
    };
    wait([&state] { return state->Cancelled.load(); });
    if (keepMs > 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(keepMs);
        wait([until] { return std::chrono::steady_clock::now() >= until; });
    }
    progress.reset();
    if (state->Cancelled && !state->Finished) return false;
    if (state->Error) std::rethrow_exception(state->Error);
    return keepMs > 0 || !state->Cancelled;
}

TWorkerProgress::TWorkerProgress(QWidget* owner, const std::string& caption, const std::string& text,
                                 std::function<bool()> closing)
    : FClosing(std::move(closing)) {
    TThread::Synchronize([&] { FGuard = FForm = new TProgressForm(owner, caption, text, true); });
}

void TWorkerProgress::Update(const std::string& text) const {
    if (FForm) FForm->UpdateIndicator(text);
}

void TWorkerProgress::Close() {
    if (!FForm) return;
    FForm = nullptr;
    TThread::Synchronize([this] { delete FGuard.data(); });
}

}  // namespace varno
