/*
 * Ties the program's windows to Qt's event loop and keeps what they share. Install hooks the event
 * dispatcher: before the loop waits, LoopAboutToBlock runs an idle pass or arms a timer for the
 * next frame, while a posted event drains the calls workers queue for the main thread. Exceptions
 * from idle passes and guarded slots meet in HandleException, which without an installed handler
 * ends in MessageDlg and so in ExecuteModal. The rest wraps widget trees for the language manager
 * and paints the pictures. The idle clock, idle timer, modal hook and icon cache carry no locks
 * and belong to the GUI thread.
 */
#include "desktop/kit/GuiApplicationUnit.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QTranslator>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "core/ExceptionsUnit.h"
#include "core/LanguageManagerUnit.h"
#include "core/ThreadUnit.h"

namespace varno {

namespace {

// A function-local static exists at first use, whatever the order of static initialisers. It is
// returned by reference so that SetModalHook can replace it and ExecuteModal can test it for
// empty.
TModalHook& ModalHook() {
    static TModalHook hook;
    return hook;
}

// Runs the main-thread queue when a worker has queued a call; one event in flight at a time.
class TMainThreadWakeUpReceiver : public QObject {
public:
    static constexpr QEvent::Type WakeUpEvent = QEvent::Type(QEvent::User + 101);

    void Post() {
        // exchange returns the old value, so of several workers calling at once only the one that
        // turned false into true posts. Ten calls queued before the event is handled cost one
        // event.
        if (FPosted.exchange(true)) return;
        QCoreApplication::postEvent(this, new QEvent(WakeUpEvent));
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() != WakeUpEvent) return QObject::event(e);
        // Cleared before the queue runs: a call queued while CheckSynchronize works then posts a
        // new event. Cleared afterwards, that post would be swallowed and the call left waiting.
        FPosted = false;
        TThread::CheckSynchronize(0);
        return true;
    }

private:
    std::atomic<bool> FPosted{false};
};

// Rethrows the exception to sort it by type. EAbort is caught first, so no broader clause can give
// it a text. The pointer must not be null; HandleException checks that before calling.
std::string ExceptionText(const std::exception_ptr& error, bool& silent) {
    silent = false;
    try {
        std::rethrow_exception(error);
    } catch (const EAbort&) {
        silent = true;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown exception";
    }
    return {};
}

}  // namespace

TApplication& TApplication::Instance() {
    static TApplication application;
    return application;
}

namespace {
// Wakes the loop for the next pass; its timeout itself does nothing, the pass runs when the loop
// is about to wait again.
QPointer<QTimer> GIdleFrameTimer;
QElapsedTimer GLastIdlePass;
}  // namespace

void TApplication::DoIdle() {
    // The clock starts with the pass, not after it, so frames are measured from start to start: a
    // pass that takes 15 ms leaves 5 ms of the 20 to wait.
    GLastIdlePass.start();
    bool done = true;
    if (OnIdle) {
        try {
            OnIdle(done);
        } catch (...) {
            HandleException(nullptr, std::current_exception());
        }
    }
    // The owners are QPointers and turn null when the object dies, so a destroyed window needs no
    // call to take its handler out.
    std::erase_if(FIdleHandlers, [](const auto& handler) { return !handler.first; });
    // A handler may add or remove handlers.
    const auto handlers = FIdleHandlers;
    for (const auto& [owner, handler] : handlers) {
        // The copy holds QPointers too: an owner destroyed by an earlier handler of this same pass
        // reads null here and is skipped. A handler added during the pass first runs in the next
        // one.
        if (!owner) continue;
        bool handlerDone = true;
        try {
            handler(handlerDone);
        } catch (...) {
            HandleException(owner, std::current_exception());
        }
        // One false is enough to ask for another pass: answers true, false, true end as false. A
        // handler that leaves its flag alone asks for nothing.
        done = done && handlerDone;
    }
    if (!done && GIdleFrameTimer && !GIdleFrameTimer->isActive()) GIdleFrameTimer->start(CIdleFrameMs);
}

void TApplication::AddIdleHandler(QObject* owner, TIdleEvent handler) {
    FIdleHandlers.emplace_back(owner, std::move(handler));
}

// With the last pass 8 ms ago the timer is set to the remaining 12 ms; at 20 ms or more the pass
// runs at once. Before the first pass the clock is invalid and counts as a whole frame, so that
// pass is not delayed.
void TApplication::LoopAboutToBlock() {
    const qint64 since = GLastIdlePass.isValid() ? GLastIdlePass.elapsed() : CIdleFrameMs;
    if (since >= CIdleFrameMs) return DoIdle();
    if (GIdleFrameTimer && !GIdleFrameTimer->isActive()) GIdleFrameTimer->start(int(CIdleFrameMs - since));
}

void TApplication::HandleException(QObject* sender, const std::exception_ptr& error) {
    if (!error) return;
    // An installed handler gets every error, EAbort included; the silent case below applies only
    // to the built-in message box.
    if (OnException) {
        OnException(sender, error);
        return;
    }
    bool silent = false;
    const std::string text = ExceptionText(error, silent);
    if (!silent) MessageDlg(text, TMsgDlgType::Error, QMessageBox::Ok, QMessageBox::Ok);
}

namespace {
// The table the language manager hands over is the UI library's: Qt's own texts (file dialogs,
// standard buttons, context menus) and its date and number forms follow the language it is for.
// Qt's CLDR tables need no generated system locale.
void ApplyTranslationTable(const TLanguageManager::TTranslationTable& table) {
    static QTranslator* translator = nullptr;
    // The language is inferred from a single entry, the warning title. A table without it, or one
    // that maps it to itself, counts as English; any other translation of it counts as Russian.
    const auto warning = std::find_if(table.begin(), table.end(),
                                      [](const auto& pair) { return pair.first == SMsgDlgWarning.Text; });
    const bool russian = warning != table.end() && warning->second != SMsgDlgWarning.Text;
    QLocale::setDefault(russian ? QLocale(QLocale::Russian, QLocale::Russia)
                                : QLocale(QLocale::English, QLocale::UnitedStates));
    if (translator) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
        translator = nullptr;
    }
    if (!russian) return;
    translator = new QTranslator;
    // If Qt's catalogue cannot be loaded, the translator stays uninstalled and Qt keeps its
    // built-in texts, while the Russian locale set above still applies. The object is freed at the
    // next change of table.
    if (translator->load(QLocale(QLocale::Russian), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
}
}  // namespace

// A second call returns at the receiver check, so timers and connections are not doubled. The
// application object must exist, and the call belongs in the GUI thread, because
// QAbstractEventDispatcher::instance() gives the dispatcher of the calling thread.
void TApplication::Install() {
    static QPointer<TMainThreadWakeUpReceiver> receiver;
    if (receiver) return;
    TLanguageManager::GetInstance().SetTranslationTableHandler(ApplyTranslationTable);
    ApplyTranslationTable(TLanguageManager::GetInstance().CustomTranslationTable());
    TThread::SetMainThread();
    receiver = new TMainThreadWakeUpReceiver;
    // Qt delivers a posted event in the thread its receiver lives in, so this decides where
    // CheckSynchronize runs.
    receiver->moveToThread(QCoreApplication::instance()->thread());
    QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [] { TThread::SetMainThreadWakeUp({}); });
    // Workers call this hook, so it holds a plain pointer instead of reading the QPointer from
    // other threads. The receiver has no parent and is not deleted with the application object;
    // the connection above empties the hook at that moment.
    TThread::SetMainThreadWakeUp([r = receiver.data()] { r->Post(); });
    // Calls queued before the hook existed.
    receiver->Post();
    GIdleFrameTimer = new QTimer(QCoreApplication::instance());
    GIdleFrameTimer->setSingleShot(true);
    GIdleFrameTimer->setTimerType(Qt::PreciseTimer);
    // Its timeout is connected to nothing: waking the loop is enough, since the loop then comes to
    // aboutToBlock again, and if no pass ran within the last frame, one runs there.
    auto* heartbeat = new QTimer(QCoreApplication::instance());
    heartbeat->start(CIdleHeartbeatMs);
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     [this] { LoopAboutToBlock(); });
}

// The earlier handler is copied both into the lambda and into FOnIdle, so the lambda never refers
// back to this object. Step has no say in Done, which stays the kept handler's answer, and when
// the kept handler throws, Step is skipped for that pass. The dialog must outlive this object.
TDialogIdleHandler::TDialogIdleHandler(QWidget* dialog, std::function<void()> step)
    : FOnIdle(TApplication::Instance().OnIdle) {
    TApplication::Instance().OnIdle = [dialog, step, kept = FOnIdle](bool& done) {
        try {
            if (kept) kept(done);
            step();
        } catch (...) {
            TApplication::Instance().HandleException(dialog, std::current_exception());
        }
    };
}

// Puts back what the constructor found, so nested instances must end in the reverse order of their
// creation; otherwise an older handler would replace one still in use.
TDialogIdleHandler::~TDialogIdleHandler() { TApplication::Instance().OnIdle = FOnIdle; }

// Qt does not support exceptions that travel out of a slot through its event loop, so they have to
// stop here.
void Guarded(QObject* sender, const std::function<void()>& body) {
    try {
        body();
    } catch (...) {
        TApplication::Instance().HandleException(sender, std::current_exception());
    }
}

// The receiver is the connection's context object: when it is destroyed the connection goes with
// it, and Body cannot run on a dead window.
void OnClickGuarded(QAbstractButton* button, QObject* receiver, std::function<void()> body) {
    ConnectGuarded(button, &QAbstractButton::clicked, receiver, std::move(body));
}

// A title 300 pixels wide in bold asks for 440; where only 400 are available on the screen the
// answer is 400. Without a screen the width is returned uncut.
int TitleBarWidth(const QWidget& window) {
    QFont font = window.font();
    font.setBold(true);
    const int width = QFontMetrics(font).horizontalAdvance(window.windowTitle()) + 140;
    // A title holding a long name is cut by the window manager rather than make the window wider
    // than the screen.
    const QScreen* screen = window.screen();
    return screen ? std::min(width, screen->availableGeometry().width()) : width;
}

void FitWindowToTitle(QWidget& window) {
    // The size the window opens with when nobody sized it.
    if (!window.testAttribute(Qt::WA_Resized)) window.adjustSize();
    // Read after adjustSize: before it, an unsized window reports Qt's default width instead of
    // its layout's, and the comparison would mean nothing.
    const int width = TitleBarWidth(window);
    if (window.width() < width) window.resize(width, window.height());
}

namespace {
// Progress and splash windows go by themselves when their work ends: what is opened meanwhile
// belongs to the window under them.
QWidget* UnlessPassing(QWidget* window) {
    // Climbs owner by owner: a progress window over a splash window over the main window yields
    // the main window. A chain that ends without an ordinary window yields null, and ActingWindow
    // goes on to its next choice.
    while (window && (window->objectName() == QLatin1String("ProgressForm") ||
                      window->windowType() == Qt::SplashScreen))
        window = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    return window;
}

// The window the dialog was opened over takes the keyboard back: neither every window manager
// nor a bare X server hands it back to a dialog's owner by itself, and the main window must not
// come forward in its place.
void ReactivateOwner(const QPointer<QWidget>& owner) {
    if (!owner || !owner->isVisible() || owner->isMinimized()) return;
    // Another modal dialog still running keeps the keyboard, since the owner could not take input
    // under it. When the owner is itself that dialog, it is brought forward.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != owner) return;
    owner->raise();
    owner->activateWindow();
}
}  // namespace

// The result can be null while MainForm is not set; a message box is then created without a
// parent.
QWidget* ActingWindow() {
    if (QWidget* modal = UnlessPassing(QApplication::activeModalWidget()); modal && modal->isVisible())
        return modal;
    if (QWidget* active = UnlessPassing(QApplication::activeWindow()); active && active->isVisible())
        return active;
    return TApplication::Instance().MainForm;
}

int ExecuteModal(QDialog& dialog) {
    // A message box sizes itself when shown: MessageDlg gives it the title's width.
    if (!qobject_cast<QMessageBox*>(&dialog)) FitWindowToTitle(dialog);
    // Taken before the dialog runs, and as a QPointer: the owner may be destroyed meanwhile and
    // take the dialog with it. After exec, therefore, only the owner pointer is used, not the
    // dialog.
    const QPointer<QWidget> owner = dialog.parentWidget() ? dialog.parentWidget()->window() : nullptr;
    if (ModalHook()) {
        // show() returns at once, unlike exec(). Modality has to be set before it, so that
        // activeModalWidget, and with it ActingWindow, reports this dialog to whatever the hook
        // opens.
        dialog.setModal(true);
        dialog.show();
        // The hook may open further dialogs: it is cleared for none of them.
        const int result = ModalHook()(dialog);
        dialog.hide();
        ReactivateOwner(owner);
        return result;
    }
    const int result = dialog.exec();
    ReactivateOwner(owner);
    return result;
}

void SetModalHook(TModalHook hook) { ModalHook() = std::move(hook); }

namespace {
// A message box's title: the program's text, as the language's table translates it.
QString DialogTitle(const TResourceString& title) {
    // The whole text must match and the first match wins; a text the table lacks is shown as it
    // stands.
    const std::string text = title();
    for (const auto& [from, to] : TLanguageManager::GetInstance().CustomTranslationTable())
        if (from == text) return QStr(to);
    return QStr(text);
}
}  // namespace

int MessageDlg(const std::string& text, TMsgDlgType type, int buttons, int defaultButton) {
    // Over the window the user acts in; should that window go while the box is open, the box
    // goes with it and counts as cancelled.
    const QPointer<QMessageBox> guarded = new QMessageBox(ActingWindow());
    // The box is on the heap because its parent may delete it first. In that case the QPointer is
    // null and this delete does nothing, so the box is freed exactly once on every way out.
    const auto freeBox = qScopeGuard([&guarded] { delete guarded.data(); });
    QMessageBox& box = *guarded;
    const auto look = [&box](QMessageBox::Icon icon, const TResourceString& title) {
        box.setIcon(icon);
        box.setWindowTitle(DialogTitle(title));
    };
    switch (type) {
        case TMsgDlgType::Warning: look(QMessageBox::Warning, SMsgDlgWarning); break;
        case TMsgDlgType::Error: look(QMessageBox::Critical, SMsgDlgError); break;
        case TMsgDlgType::Information: look(QMessageBox::Information, SMsgDlgInformation); break;
        case TMsgDlgType::Confirmation: look(QMessageBox::Question, SMsgDlgConfirm); break;
    }
    box.setObjectName("MessageDialog");
    box.setText(QStr(text));
    // Buttons is a combination of QMessageBox::StandardButton flags, while defaultButton is a
    // single one of them.
    box.setStandardButtons(QMessageBox::StandardButtons(buttons));
    box.setDefaultButton(QMessageBox::StandardButton(defaultButton));
    // The framework's button texts in the current language; "&" gives the keyboard mnemonic.
    const std::pair<QMessageBox::StandardButton, const TResourceString*> texts[] = {
        {QMessageBox::Yes, &SMsgDlgYes},       {QMessageBox::No, &SMsgDlgNo},
        {QMessageBox::Cancel, &SMsgDlgCancel}, {QMessageBox::Abort, &SMsgDlgAbort},
        {QMessageBox::Retry, &SMsgDlgRetry},   {QMessageBox::Ignore, &SMsgDlgIgnore},
        {QMessageBox::Help, &SMsgDlgHelp},     {QMessageBox::Close, &SMsgDlgClose},
    };
    // box.button returns null for a button that was not asked for, so only the present ones are
    // renamed. A caption "Yes" becomes "&Yes"; one that already holds an "&" anywhere keeps its
    // own mnemonic.
    for (const auto& [button, rs] : texts) {
        if (QAbstractButton* b = box.button(button)) {
            std::string caption = (*rs)();
            if (caption.find('&') == std::string::npos) caption = "&" + caption;
            b->setText(QStr(caption));
        }
    }
    if (QAbstractButton* ok = box.button(QMessageBox::Ok)) ok->setText("OK");
    // A short text makes a narrow box: the title still shows whole.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(TitleBarWidth(box), 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(),
                      0, 1, grid->columnCount());
    const int result = ExecuteModal(box);
    // Must come before any use of box: if the window under it was destroyed, the reference no
    // longer names a live object.
    if (!guarded) return QMessageBox::Cancel;
    QAbstractButton* clicked = box.clickedButton();
    if (clicked) return box.standardButton(clicked);
    // Reached when the box ended without a button, for example when a hook returned a code of its
    // own. Accepted then stands for the default button, so a Yes/No box with No as default answers
    // No; any other code gives Cancel.
    return result == QDialog::Accepted ? defaultButton : QMessageBox::Cancel;
}

void ShowMessage(const std::string& text) {
    MessageDlg(text, TMsgDlgType::Information, QMessageBox::Ok, QMessageBox::Ok);
}

// --- translation -----------------------------------------------------------------------------

namespace {

// The tab widget whose page Widget is (a page sits in the tab widget's stack).
QTabWidget* TabWidgetOfPage(QWidget* widget) {
    // The indexOf test is needed because other widgets also sit two levels below a tab widget,
    // such as the scroll buttons in its tab bar. A null widget gives null.
    QWidget* stack = widget ? widget->parentWidget() : nullptr;
    auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
    return tabs && tabs->indexOf(widget) >= 0 ? tabs : nullptr;
}

// One named column of a table.
class TQtColumn : public ITranslatableComponent {
public:
    TQtColumn(QTableWidget* table, int column, std::string name) : FTable(table), FColumn(column), FName(std::move(name)) {}
    unsigned Kinds() const override { return ckGridColumn; }
    std::string Name() const override { return FName; }
    void SetHeader(const std::string& text) override {
        // Relies on the header item being there: Children makes this adapter only for columns that
        // have one, so columns must not be removed while it is in use.
        FTable->horizontalHeaderItem(FColumn)->setText(QStr(text));
    }

private:
    QTableWidget* FTable;
    int FColumn;
    std::string FName;
};

// Shows one QObject to the language manager without owning it. Kinds tells what the object is, the
// setters write to the matching Qt property, and Children wraps the next level only when asked, so
// the tree unfolds as it is walked.
class TQtComponent : public ITranslatableComponent {
public:
    explicit TQtComponent(QObject* object, bool root) : FObject(object), FRoot(root) {}

    unsigned Kinds() const override {
        // The kinds add up: a push button is ckControl and ckTextControl, a QMenu ckMenuItem and
        // ckControl, an action ckMenuItem alone, and a layout has none.
        unsigned kinds = 0;
        auto* widget = qobject_cast<QWidget*>(FObject);
        // Only the root can be a form. Menus are windows to Qt as well and would otherwise be
        // taken for forms inside the tree.
        if (FRoot && widget && widget->isWindow()) kinds |= ckForm;
        if (qobject_cast<QAction*>(FObject) || qobject_cast<QMenu*>(FObject)) kinds |= ckMenuItem;
        if (widget) kinds |= ckControl;
        if (qobject_cast<QLabel*>(FObject) || qobject_cast<QAbstractButton*>(FObject) ||
            qobject_cast<QGroupBox*>(FObject) || TabWidgetOfPage(widget))
            kinds |= ckTextControl;
        return kinds;
    }
    std::string Name() const override { return StdStr(FObject->objectName()); }
    void SetCaption(const std::string& text) override {
        if (auto* w = qobject_cast<QWidget*>(FObject)) w->setWindowTitle(QStr(text));
    }
    void SetText(const std::string& text) override {
        // The first matching type wins, so the order matters: a group box that is itself a tab
        // page gets its own title changed, not the tab's. A menu's visible text belongs to its
        // menuAction. Objects of other types are left alone.
        if (auto* a = qobject_cast<QAction*>(FObject)) a->setText(QStr(text));
        else if (auto* m = qobject_cast<QMenu*>(FObject)) m->menuAction()->setText(QStr(text));
        else if (auto* l = qobject_cast<QLabel*>(FObject)) l->setText(QStr(text));
        else if (auto* b = qobject_cast<QAbstractButton*>(FObject)) b->setText(QStr(text));
        else if (auto* g = qobject_cast<QGroupBox*>(FObject)) g->setTitle(QStr(text));
        else if (auto* page = qobject_cast<QWidget*>(FObject); QTabWidget* tabs = TabWidgetOfPage(page))
            tabs->setTabText(tabs->indexOf(page), QStr(text));
    }
    void SetHint(const std::string& text) override {
        if (auto* w = qobject_cast<QWidget*>(FObject)) w->setToolTip(QStr(text));
    }
    std::vector<ITranslatableComponent*> Children() const override {
        // The pointers handed out belong to these two lists, so a new call ends those of the last
        // one. Within a call they stay good: a growing vector moves the unique_ptrs, not the
        // objects they hold.
        FChildren.clear();
        FColumns.clear();
        std::vector<ITranslatableComponent*> result;
        // A table's columns are named by their header items' user data.
        if (auto* table = qobject_cast<QTableWidget*>(FObject))
            for (int i = 0; i < table->columnCount(); ++i)
                if (QTableWidgetItem* header = table->horizontalHeaderItem(i);
                    header && !header->data(Qt::UserRole).toString().isEmpty()) {
                    FColumns.push_back(std::make_unique<TQtColumn>(table, i, StdStr(header->data(Qt::UserRole).toString())));
                    result.push_back(FColumns.back().get());
                }
        // Children without a name or a text, such as layouts and plain panels, are wrapped too,
        // because named widgets may lie below them. Menus pass the window test since they are
        // translated with their owner.
        for (QObject* child : FObject->children()) {
            // Other windows translate themselves.
            if (auto* w = qobject_cast<QWidget*>(child); w && w->isWindow() && !qobject_cast<QMenu*>(w)) continue;
            FChildren.push_back(std::make_unique<TQtComponent>(child, false));
            result.push_back(FChildren.back().get());
        }
        // Actions put on a widget without being its children (menus list theirs).
        if (auto* w = qobject_cast<QWidget*>(FObject)) {
            for (QAction* action : w->actions()) {
                // An action that is a child of this object was already wrapped by the loop above;
                // without this test it would be listed twice.
                if (action->parent() == FObject) continue;
                FChildren.push_back(std::make_unique<TQtComponent>(action, false));
                result.push_back(FChildren.back().get());
            }
        }
        return result;
    }

private:
    QObject* FObject;
    bool FRoot;
    mutable std::vector<std::unique_ptr<TQtComponent>> FChildren;
    mutable std::vector<std::unique_ptr<TQtColumn>> FColumns;
};

}  // namespace

// The wrappers live only for this call, so nothing may hold on to them after TranslateUI returns.
void TranslateWidgets(QObject& root, const std::string& prefix) {
    TQtComponent component(&root, true);
    TLanguageManager::GetInstance().TranslateUI(component, prefix);
}

void RegisterEnglishUIStrings(std::initializer_list<std::pair<const char*, const char*>> items) {
    auto& manager = TLanguageManager::GetInstance();
    for (const auto& [key, text] : items) manager.AddEnglishUIString(key, text);
}

// --- pictures --------------------------------------------------------------------------------

QPixmap GlyphTile(const QColor& color, const char* glyph, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // The half-pixel inset keeps the smoothed edge inside the pixmap: at size 16 the tile runs
    // from 0.5 to 15.5 with a corner radius of 3.2.
    painter.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), size / 5.0, size / 5.0);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    // Length is counted after decoding, since one symbol can take several UTF-8 bytes. At size 16
    // a single character gets 12 pixels and a pair such as "SD" 6; at size 32 it is 24 and 13.
    font.setPixelSize(QString::fromUtf8(glyph).size() > 1 ? size * 5 / 12 : size * 3 / 4);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString::fromUtf8(glyph));
    return pixmap;
}

namespace {

struct TImageLook {
    const char* Name;
    QColor Color;
    const char* Glyph;
};

// A row's position is the index MainImage takes, so inserting or moving rows changes the picture
// that callers get for a number; new rows go at the end.
const TImageLook CImages[] = {
    {"DevicesTree", QColor(0x2e, 0x7d, 0x32), "\u2261"},
    {"Kiv", QColor(0x15, 0x65, 0xc0), "K"},
    {"Deattach", QColor(0x45, 0x5a, 0x64), "\u2197"},
    {"Attach", QColor(0x45, 0x5a, 0x64), "\u2199"},
    {"Terminate", QColor(0xc6, 0x28, 0x28), "\u23fb"},
    {"Save", QColor(0x15, 0x65, 0xc0), "S"},
    {"Chart", QColor(0x6a, 0x1b, 0x9a), "\u2571"},
    {"Table", QColor(0x00, 0x69, 0x5c), "\u25a6"},
    {"Help", QColor(0x15, 0x65, 0xc0), "?"},
    {"Key", QColor(0xf9, 0xa8, 0x25), "k"},
    {"User", QColor(0x5d, 0x40, 0x37), "u"},
    {"Email", QColor(0x02, 0x77, 0xbd), "@"},
    {"SMS", QColor(0x2e, 0x7d, 0x32), "m"},
    {"Sound", QColor(0xef, 0x6c, 0x00), "\u266a"},
    {"Journal", QColor(0x45, 0x5a, 0x64), "J"},
    {"Monitor", QColor(0x00, 0x83, 0x8f), "M"},
    {"WebServer", QColor(0x78, 0x90, 0x9c), "W"},
    {"WebServerActive", QColor(0x43, 0xa0, 0x47), "W"},
    {"Autoreports", QColor(0x6a, 0x1b, 0x9a), "R"},
    {"DatabaseExport", QColor(0x00, 0x69, 0x5c), "\u2191"},
    {"DatabaseImport", QColor(0x00, 0x69, 0x5c), "\u2193"},
    {"DatabaseTimer", QColor(0x00, 0x69, 0x5c), "t"},
    {"NetworkDevice", QColor(0x78, 0x90, 0x9c), "U"},
    {"NetworkDeviceActive", QColor(0x43, 0xa0, 0x47), "U"},
    {"MQTT", QColor(0x66, 0x00, 0x66), "Q"},
    {"Play", QColor(0x2e, 0x7d, 0x32), "\u25b6"},
    {"Stop", QColor(0xc6, 0x28, 0x28), "\u25a0"},
    {"Telegram", QColor(0x02, 0x88, 0xd1), "T"},
    {"Viber", QColor(0x7b, 0x1f, 0xa2), "V"},
    {"Cog", QColor(0x61, 0x61, 0x61), "\u2699"},
    {"AddCog", QColor(0x2e, 0x7d, 0x32), "+"},
    {"RemoveCog", QColor(0xc6, 0x28, 0x28), "\u2212"},
    {"OPC", QColor(0x61, 0x61, 0x61), "O"},
    {"Star", QColor(0xf9, 0xa8, 0x25), "\u2605"},
    {"ChangeLog", QColor(0x45, 0x5a, 0x64), "L"},
    {"Cross", QColor(0x9e, 0x9e, 0x9e), "\u2715"},
    {"SDCard", QColor(0x37, 0x47, 0x4f), "SD"},
    {"Tabs", QColor(0x45, 0x5a, 0x64), "\u2630"},
    {"Summary", QColor(0x00, 0x83, 0x8f), "\u03a3"},
    {"KivNetwork", QColor(0x78, 0x90, 0x9c), "N"},
    {"KivNetworkAction", QColor(0x43, 0xa0, 0x47), "N"},
    {"Language", QColor(0x15, 0x65, 0xc0), "A"},
    {"Russian", QColor(0xc6, 0x28, 0x28), "RU"},
    {"English", QColor(0x15, 0x65, 0xc0), "EN"},
};

QPixmap DrawImage(const TImageLook& look, int size) { return GlyphTile(look.Color, look.Glyph, size); }

}  // namespace

QIcon MainImage(int index) {
    // Filled at the first call, not at start-up, because a QPixmap needs the application object.
    // Later calls share the cached icons.
    static std::vector<QIcon> icons;
    if (icons.empty()) {
        for (const TImageLook& look : CImages) {
            QIcon icon;
            icon.addPixmap(DrawImage(look, 16));
            icon.addPixmap(DrawImage(look, 32));
            icons.push_back(icon);
        }
    }
    // An index outside 0 to MainImageCount() - 1 gives an empty icon, so callers may pass -1 for
    // no picture.
    if (index < 0 || index >= int(icons.size())) return {};
    return icons[size_t(index)];
}

// Counted from the table, not the cache, so it is right even before the first MainImage call.
int MainImageCount() { return int(std::size(CImages)); }

}  // namespace varno
