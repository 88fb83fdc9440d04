/*
 * Builds and runs a frameless splash window whose picture is painted in code instead of loaded as
 * one image. Showing the window starts a polling timer. Once a second has passed, the timer stops
 * itself and starts a one-second opacity animation, whose end queues the closing and the caller's
 * callback. The steps share the opacity effect installed on the inner container and the time
 * recorded at show.
 */
#include "desktop/main/LoaderSplashFormUnit.h"

#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "core/UtilsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"

namespace varno {

namespace {

QPixmap SplashPicture() {
    QPixmap picture(640, 480);
    // A new pixmap has undefined contents, so it is cleared first; the corners outside the rounded
    // rectangle then stay see-through on the translucent window.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 640, 480);
    gradient.setColorAt(0, QColor(0x0d, 0x47, 0xa1));
    gradient.setColorAt(1, QColor(0x00, 0x69, 0x5c));
    painter.setBrush(gradient);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(0, 0, 640, 480), 24, 24);
    // Centred across the width: (640 - 96) / 2 = 272. The icon ends at y = 216, above the title
    // band that starts at 240.
    painter.drawPixmap(272, 120, MainImage(1).pixmap(96, 96));
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(44);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(0, 240, 640, 60), Qt::AlignCenter, "Varno Scopia");
    font.setPixelSize(18);
    font.setBold(false);
    painter.setFont(font);
    painter.drawText(QRect(0, 300, 640, 30), Qt::AlignCenter,
                     QStr(Format("%d.%d.%d%s", GMajorVersion, GMinorVersion, GMicroVersion, GLiteralVersion)));
    return picture;
}

}  // namespace

TLoaderSplashForm::TLoaderSplashForm(std::function<void()> finished)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::SplashScreen),
      FFinished(std::move(finished)) {
    setObjectName("LoaderSplashForm");
    setAttribute(Qt::WA_TranslucentBackground);
    // close() also deletes the form, so nothing may use it afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(640, 480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    FSplashLayout = new QWidget(this);
    FSplashLayout->setObjectName("SplashLayout");
    auto* inner = new QVBoxLayout(FSplashLayout);
    inner->setContentsMargins(0, 0, 0, 0);
    FSplashImage = new QLabel(FSplashLayout);
    FSplashImage->setObjectName("SplashImage");
    FSplashImage->setPixmap(SplashPicture());
    inner->addWidget(FSplashImage);
    layout->addWidget(FSplashLayout);
    auto* opacity = new QGraphicsOpacityEffect(FSplashLayout);
    opacity->setOpacity(1.0);
    // The container takes ownership of the effect; TimerTimer casts graphicsEffect() back to this
    // type, so the two must change together.
    FSplashLayout->setGraphicsEffect(opacity);
    FFadeOutFloatAnimation = new QPropertyAnimation(opacity, "opacity", this);
    FFadeOutFloatAnimation->setObjectName("FadeOutFloatAnimation");
    FFadeOutFloatAnimation->setEndValue(0.0);
    FFadeOutFloatAnimation->setDuration(1000);
    connect(FFadeOutFloatAnimation, &QPropertyAnimation::finished, this, [this] { FadeOutFloatAnimationFinish(); });
    FTimer = new QTimer(this);
    FTimer->setObjectName("Timer");
    FTimer->setInterval(100);
    connect(FTimer, &QTimer::timeout, this, [this] { TimerTimer(); });
    // On a 1920x1080 screen at the origin this gives (959, 539) - (319, 239) = (640, 300).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

void TLoaderSplashForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FTimer->start();
    FShowDateTime = QDateTime::currentDateTimeUtc();
}

void TLoaderSplashForm::TimerTimer() {
    // Checked about every 100 ms: a tick at 950 ms returns, the one at 1050 ms starts the fade.
    if (FShowDateTime.msecsTo(QDateTime::currentDateTimeUtc()) < 1000) return;
    FTimer->stop();
    FFadeOutFloatAnimation->setStartValue(
        static_cast<QGraphicsOpacityEffect*>(FSplashLayout->graphicsEffect())->opacity());
    FFadeOutFloatAnimation->start();
}

void TLoaderSplashForm::FadeOutFloatAnimationFinish() {
    // After the animation's own event has returned.
    std::function<void()> finished = FFinished;
    // Becomes null if the form is destroyed before the queued call runs; the copied callback still
    // runs then.
    QPointer<TLoaderSplashForm> self(this);
    TThread::Queue([self, finished] {
        if (self) self->close();
        if (finished) finished();
    });
}

}  // namespace varno
