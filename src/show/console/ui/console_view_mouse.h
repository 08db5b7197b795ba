#pragma once
// Mouse events with explicit buttons for the console view tests (a move carries the held
// button). Global positions are taken from where the widget was when the gesture began, as a
// real pointer's are, even when the widget moves under it.

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <optional>

namespace velumbra::testing {

inline void sendMouse(QWidget* widget, QEvent::Type type, QPointF local, std::optional<QPointF> origin = std::nullopt) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    const QPointF global = origin ? *origin + local : QPointF(widget->mapToGlobal(local));
    QMouseEvent event(type, local, global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Press at `from`, move in steps to `to`, release there (points in the widget's coordinates
// at the start of the gesture).
inline void dragWidget(QWidget* widget, QPointF from, QPointF to, int steps = 4) {
    const QPointF origin = widget->mapToGlobal(QPointF(0, 0));
    sendMouse(widget, QEvent::MouseButtonPress, from, origin);
    for (int i = 1; i <= steps; ++i)
        sendMouse(widget, QEvent::MouseMove, from + (to - from) * (double(i) / steps), origin);
    sendMouse(widget, QEvent::MouseButtonRelease, to, origin);
}

}  // namespace velumbra::testing
