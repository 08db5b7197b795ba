#include "ui/alert_box.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>

namespace velumbra {

namespace {
// Window buttons, icon and margins of a title bar around the title text.
constexpr int kTitleBarAllowance = 160;

// A short alert is narrower than its title needs in a title bar beside the window buttons
// ("Disca… ges?"). QMessageBox sizes itself from its layout when shown and rebuilds that layout
// when its parts change, so a spacer across the layout goes in just before it is shown.
class AlertTitleRoom final : public QObject {
public:
    AlertTitleRoom(QString title, QMessageBox* box) : QObject(box), title_(std::move(title)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show)
            return false;
        auto* grid = qobject_cast<QGridLayout*>(static_cast<QWidget*>(watched)->layout());
        if (grid == nullptr || grid == filled_)
            return false;
        QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
        titleFont.setBold(true);
        const int needed = QFontMetrics(titleFont).horizontalAdvance(title_) + kTitleBarAllowance;
        grid->addItem(new QSpacerItem(needed, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
        filled_ = grid;
        return false;
    }

private:
    QString title_;
    QGridLayout* filled_ = nullptr;
};

}  // namespace

QMessageBox* makeAlert(QWidget* parent, const QString& title, const QString& message, QMessageBox::Icon icon) {
    auto* box = new QMessageBox(icon, title, title, QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText);
    if (auto* headline = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        QFont font = headline->font();
        font.setBold(true);
        headline->setFont(font);
    }
    box->setInformativeText(message);
    box->installEventFilter(new AlertTitleRoom(title, box));
    return box;
}

Confirmation makeConfirmation(QWidget* parent, const QString& title, const QString& message, const QString& action,
                              QMessageBox::Icon icon) {
    QMessageBox* box = makeAlert(parent, title, message, icon);
    QAbstractButton* confirm = box->addButton(action, QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // A bare Return must never throw work away: the focus and the default go to the keeping answer.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    if (auto* plain = qobject_cast<QPushButton*>(confirm))
        plain->setAutoDefault(false);
    return {box, confirm};
}

DiscardQuestion makeDiscardQuestion(QWidget* parent) {
    const Confirmation question =
        makeConfirmation(parent, QStringLiteral("Discard Changes?"), QString(), QStringLiteral("Discard"), QMessageBox::NoIcon);
    question.box->setObjectName(QStringLiteral("discardAlert"));
    question.box->setAttribute(Qt::WA_DeleteOnClose);
    return {question.box, question.confirm};
}

}  // namespace velumbra
