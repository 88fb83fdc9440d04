// The progress window of every long operation: a caption, a line of text, a bar or a spinning
// indicator and an optional Cancel button. While it lives the program's other windows take no
// input and cannot be closed. Made and freed in the main thread; updated from any thread, each
// update waiting until the main thread has applied it.
#pragma once

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;

namespace varno {

class TProgressForm : public QWidget {
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(TProgressForm* sender)>;

    // Bar up to MaxProgress.
    TProgressForm(QWidget* owner, const std::string& caption, const std::string& label, float maxProgress,
                  bool cancellable);
    TProgressForm(QWidget* owner, const std::string& caption, const std::string& label, float maxProgress,
                  TNotifyEvent cancelCallback);
    // Spinning indicator.
    TProgressForm(QWidget* owner, const std::string& caption, const std::string& label, bool cancellable);
    TProgressForm(QWidget* owner, const std::string& caption, const std::string& label, TNotifyEvent cancelCallback);
    ~TProgressForm() override;

    void ReinitializeIndicator(const std::string& label, float maxProgress);
    void UpdateProgress(const std::string& label, float currentProgress);
    void UpdateIndicator(const std::string& label);
    void IncrementProgress(float increment);
    bool Cancelled() const { return FCancelled.load(); }

    QLabel* TextLabel;
    QProgressBar* AniIndicator;
    QProgressBar* ProgressBar;
    QPushButton* CancelButton;

    // True while Window takes no input because a progress window lives.
    static bool IsBlocked(const QWidget* window);
    // The modal dialog running now when it would block a window of Owner's; a progress window
    // is then put over it in the window system.
    static QWidget* BlockingDialog(const QWidget* owner);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Construct(const std::string& caption, const std::string& label, bool bar, float maxProgress,
                   bool cancelVisible);
    void CancelButtonClick();
    void FormShow();
    // The bar counts in thousandths so fractional positions survive.
    void SetBarMaximum(float maximum);
    void SetBarPosition(float position);

    std::atomic<bool> FCancelled{false};
    // The program's windows that were in view when this one came: they stay in view.
    std::vector<QPointer<QWidget>> FNormalWindows;
    TNotifyEvent FCancelCallback;
    float FPosition = 0;
};

void RegisterProgressFormStrings();

// The spinning progress window of a worker thread, made, changed and freed through the main
// thread. Its owner waits for the worker before it goes, so the window lives as long as the
// worker holds it; the guarded pointer only keeps a second free out.
class TWorkerProgress {
public:
    // Closing answers whether the owner is going.
    TWorkerProgress(QWidget* owner, const std::string& caption, const std::string& text,
                    std::function<bool()> closing);
    ~TWorkerProgress() { Close(); }
    TWorkerProgress(const TWorkerProgress&) = delete;
    TWorkerProgress& operator=(const TWorkerProgress&) = delete;
    // The user pressed Cancel, or the owner is going.
    bool Cancelled() const { return FClosing() || (FForm && FForm->Cancelled()); }
    void Update(const std::string& text) const;
    // Frees the window before the worker ends.
    void Close();

private:
    std::function<bool()> FClosing;
    TProgressForm* FForm = nullptr;
    // Read in the main thread only.
    QPointer<TProgressForm> FGuard;
};

// Waits up to TimeoutMs for the workers of RunBehindProgress that are still running, cancelled
// ones included; false when some are left.
bool WaitForBehindProgressWorkers(int timeoutMs);
// Runs Work on a worker thread behind a progress window with Cancel while the program's events
// and main-thread queue keep running. False when the user cancelled (the work then ends on its
// own); an exception of the work is raised again here. With KeepMs, a cancelled work that ends
// within that time (it watches Cancelled) counts as done: true, and what it gathered is kept.
bool RunBehindProgress(QWidget* owner, const std::string& caption, const std::string& label,
                       const std::function<void(const std::atomic<bool>& cancelled)>& work, int keepMs = 0);

}  // namespace varno
