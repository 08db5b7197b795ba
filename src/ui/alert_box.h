#pragma once
// The application's alert: the question or headline stands in the dialog's body, in bold,
// above the explanation. The window title repeats it, but many desktops draw no title bar on
// dialogs, so the body alone must say what is asked.

#include <QMessageBox>
#include <QString>

class QAbstractButton;
class QWidget;

namespace velumbra {

// A new alert without buttons (the caller adds them, opens it and decides its lifetime).
QMessageBox* makeAlert(QWidget* parent, const QString& title, const QString& message = {},
                       QMessageBox::Icon icon = QMessageBox::NoIcon);

// A question whose answer `action` destroys or leaves work ("Delete", "Sign Out"): the action
// and "Cancel", which is the default and the Escape button, so Return never throws work away.
struct Confirmation {
    QMessageBox* box = nullptr;
    QAbstractButton* confirm = nullptr;
};
Confirmation makeConfirmation(QWidget* parent, const QString& title, const QString& message, const QString& action,
                              QMessageBox::Icon icon = QMessageBox::Warning);

// "Discard Changes?" with "Discard" and "Cancel". Cancel is the default and the Escape button:
// Return, Escape and closing the dialog all keep the edit; only a click on Discard gives it up.
struct DiscardQuestion {
    QMessageBox* box = nullptr;
    QAbstractButton* discard = nullptr;
};
DiscardQuestion makeDiscardQuestion(QWidget* parent);

}  // namespace velumbra
