// What the desktop's windows share: the application's idle and exception handlers, the one
// place where modal dialogs run (tests answer them through a hook instead of a user), message
// boxes, translation of widget trees, the main-thread queue driven from Qt's event loop, and
// the main window's picture list.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class QAbstractButton;
class QColor;
class QPixmap;
class QDialog;
class QWidget;

namespace varno {

inline QString QStr(const std::string& text) { return QString::fromStdString(text); }
inline std::string StdStr(const QString& text) { return text.toStdString(); }

// The application object's handlers that the main window installs.
class TApplication {
public:
    using TIdleEvent = std::function<void(bool& done)>;
    using TExceptionEvent = std::function<void(QObject* sender, const std::exception_ptr& error)>;

    static TApplication& Instance();

    // Runs when Qt's event loop has handled its events and is about to wait (also inside modal
    // dialogs), at most once a frame.
    TIdleEvent OnIdle;
    TExceptionEvent OnException;
    QWidget* MainForm = nullptr;

    // The shortest time between two passes: a handler that answers Done = false (an animation
    // running) gets its next pass one frame later, and a pass whose own changes wake the loop
    // cannot make it spin.
    static constexpr int CIdleFrameMs = 20;
    // State the idle pass shows can change without an event of this program (the service's PID
    // file): a quiet loop still runs a pass this often.
    static constexpr int CIdleHeartbeatMs = 1000;

    // A window's own idle work (its controls and animations follow its frame's state): run after
    // OnIdle in every pass while Owner lives; Done = false asks for the next pass as OnIdle's does.
    void AddIdleHandler(QObject* owner, TIdleEvent handler);

    // One idle pass; when a handler answers Done = false, another follows a frame later.
    void DoIdle();
    // Hands Error to OnException, or shows its message when none is installed; a silent abort
    // (EAbort) shows nothing.
    void HandleException(QObject* sender, const std::exception_ptr& error);
    // Hooks the idle pass and the main-thread queue into Qt's event loop; once, after the
    // QApplication exists.
    void Install();

private:
    // The loop is about to wait: a pass now, or at the next frame when the last was less than a
    // frame ago.
    void LoopAboutToBlock();

    std::vector<std::pair<QPointer<QObject>, TIdleEvent>> FIdleHandlers;
};

// While it lives the application's idle handler is the dialog's: the kept handler first, then
// Step; a failure in either goes to the application's exception handler.
class TDialogIdleHandler {
public:
    TDialogIdleHandler(QWidget* dialog, std::function<void()> step);
    ~TDialogIdleHandler();
    TDialogIdleHandler(const TDialogIdleHandler&) = delete;
    TDialogIdleHandler& operator=(const TDialogIdleHandler&) = delete;

private:
    std::function<void(bool&)> FOnIdle;
};

// Runs Body; an exception it raises goes to the application's exception handler with Sender.
void Guarded(QObject* sender, const std::function<void()>& body);
// Signal of Sender runs Body for Receiver, guarded as above.
template <typename TSender, typename TSignal>
void ConnectGuarded(TSender* sender, TSignal signal, QObject* receiver, std::function<void()> body) {
    QObject::connect(sender, signal, receiver, [receiver, body = std::move(body)] { Guarded(receiver, body); });
}
// Clicks of Button run Body for Receiver, guarded.
void OnClickGuarded(QAbstractButton* button, QObject* receiver, std::function<void()> body);

// The width a window needs for its whole title in a window manager's bar: the title in a bold face
// plus room for the icon and the buttons, at most the screen's width.
int TitleBarWidth(const QWidget& window);
// Widens a window whose title is wider than the window; it keeps its height.
void FitWindowToTitle(QWidget& window);

// The window the user acts in, which owns the message boxes, questions, prompts and dialogs he
// opens: the modal dialog on top, else the program's active window (a detached window, the main
// window), else the main window. Progress and splash windows are passed over for the window
// under them.
QWidget* ActingWindow();

// Every modal dialog of the program runs here (as wide as its title). With a hook installed (tests), the hook gets the
// shown dialog instead of a user and returns its result; it must end the dialog (accept,
// reject or done) or return a result code itself. The window that owns the dialog is the active
// one again when it ends.
using TModalHook = std::function<int(QDialog& dialog)>;
int ExecuteModal(QDialog& dialog);
void SetModalHook(TModalHook hook);

// Message dialogs of the framework's kinds; the result is the QMessageBox button pressed.
enum class TMsgDlgType { Warning, Error, Information, Confirmation };
int MessageDlg(const std::string& text, TMsgDlgType type, int buttons, int defaultButton);
void ShowMessage(const std::string& text);

// Translates a widget tree with the language manager: each QObject is found by its objectName;
// windows take "<prefix>Caption", menus, actions, labels and buttons "<prefix><name>Text", and
// tool tips "<prefix><name>Hint".
void TranslateWidgets(QObject& root, const std::string& prefix);
// Registers a table of English UI texts (key, text); each unit calls it once.
void RegisterEnglishUIStrings(std::initializer_list<std::pair<const char*, const char*>> items);

// A picture of the program's look: a rounded tile of Color with Glyph in white, Size pixels square.
QPixmap GlyphTile(const QColor& color, const char* glyph, int size);
// The main window's pictures by index (the names are those of its picture list).
QIcon MainImage(int index);
int MainImageCount();

}  // namespace varno
