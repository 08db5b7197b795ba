#pragma once
// Which widget a key is for, for the application-wide key filters (window shortcuts, camera
// keys, delete keys). QApplication::focusWidget() is empty while the window system has not made
// the window active, yet a key still reaches the window's focus widget: asked instead of the
// receiver, a filter would take letters typed into a field.

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>
#include <QWindow>

namespace velumbra::KeyFocus {

// The widget the key reaches: a window handle's focus object, or the focus widget of the
// receiving widget's window (the receiver itself when that window has none).
inline QWidget* keyTarget(QObject* receiver) {
    if (auto* handle = qobject_cast<QWindow*>(receiver))
        return qobject_cast<QWidget*>(handle->focusObject());
    if (auto* widget = qobject_cast<QWidget*>(receiver)) {
        QWidget* focus = widget->window()->focusWidget();
        return focus ? focus : widget;
    }
    return QApplication::focusWidget();
}

// A widget that types text (line and text edits, spin boxes, editable combo boxes).
inline bool isTextEntry(const QWidget* widget) {
    if (!widget)
        return false;
    if (const auto* combo = qobject_cast<const QComboBox*>(widget))
        return combo->isEditable();
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
           qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget);
}

}  // namespace velumbra::KeyFocus
