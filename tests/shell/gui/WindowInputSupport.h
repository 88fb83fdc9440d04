// Input as a user gives it: through the window system into the widget's own window, so that a
// running modal dialog blocks it the way it blocks a real click or key.
#pragma once

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include "desktop/kit/ProgressFormUnit.h"

namespace varno::test {

// A left click in the middle of Widget, delivered to its window. A button an earlier case left
// pressed (a context menu that took its release) is let go first, as a hand would: otherwise the
// press is no first press and goes to the widget that had the old one.
inline void ClickThroughWindow(QWidget* widget) {
    QWidget* window = widget->window();
    for (const Qt::MouseButton held : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton})
        if (QGuiApplication::mouseButtons() & held) QTest::mouseRelease(window->windowHandle(), held);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      widget->mapTo(window, widget->rect().center()));
}

// A key pressed and released in Window.
inline void KeyThroughWindow(QWidget* window, Qt::Key key) { QTest::keyClick(window->windowHandle(), key); }

// The progress window shown now, if any.
inline TProgressForm* ShownProgressWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<TProgressForm*>(widget); form && form->isVisible()) return form;
    return nullptr;
}

}  // namespace varno::test
