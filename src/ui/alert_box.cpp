#include "ui/alert_box.h"

#include <QLabel>

namespace velumbra {

QMessageBox* makeAlert(QWidget* parent, const QString& title, const QString& message, QMessageBox::Icon icon) {
    auto* box = new QMessageBox(icon, title, title, QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText);
    if (auto* headline = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        QFont font = headline->font();
        font.setBold(true);
        headline->setFont(font);
    }
    box->setInformativeText(message);
    return box;
}

}  // namespace velumbra
