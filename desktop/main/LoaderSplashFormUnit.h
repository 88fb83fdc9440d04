// The splash window: shown for a second, faded out over another, then it hands over to the main
// window.
#pragma once

#include <QDateTime>
#include <QWidget>

#include <functional>

class QLabel;
class QPropertyAnimation;
class QTimer;

namespace varno {

class TLoaderSplashForm : public QWidget {
    Q_OBJECT
public:
    // Finished runs in the main thread once the fade-out is over and the splash has closed.
    explicit TLoaderSplashForm(std::function<void()> finished);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void TimerTimer();
    void FadeOutFloatAnimationFinish();

    QWidget* FSplashLayout;
    QLabel* FSplashImage;
    QPropertyAnimation* FFadeOutFloatAnimation;
    QTimer* FTimer;
    QDateTime FShowDateTime;
    std::function<void()> FFinished;
};

}  // namespace varno
