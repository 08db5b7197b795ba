/*
 * Builds a fixed screen that tells the user the app cannot start, shows the error text it was
 * given, and offers a button that ends the application.
 */
#include "app/data_store_error_view.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velumbra {

DataStoreErrorView::DataStoreErrorView(const QString& error, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    auto* box = new QWidget(this);
    // The fixed box keeps the content together in the middle however large the window is.
    box->setFixedSize(400, 300);
    outer->addWidget(box, 0, Qt::AlignCenter);
    auto* stack = new QVBoxLayout(box);
    stack->setSpacing(20);
    stack->setAlignment(Qt::AlignCenter);

    auto* symbol = new QLabel(box);
    // Drawn for the screen's pixel ratio as it is at construction, so the symbol is sharp on dense
    // displays.
    symbol->setPixmap(Icons::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 48, QColor(0xFF, 0x95, 0x00),
                                    devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);
    stack->addWidget(symbol);

    auto* title = new QLabel(QStringLiteral("Unable to Start"), box);
    QFont titleFont = Theme::font(FontToken::title);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    stack->addWidget(title);

    auto* message = new QLabel(QStringLiteral("The app's data store could not be initialized."), box);
    message->setStyleSheet(QStringLiteral("color: %1").arg(themeColor(ColorToken::textSecondary).name()));
    message->setAlignment(Qt::AlignCenter);
    stack->addWidget(message);

    auto* detail = new QLabel(error, box);
    detail->setFont(Theme::font(FontToken::caption));
    // Takes over the message's style sheet, so both texts share the secondary color.
    detail->setStyleSheet(message->styleSheet());
    detail->setAlignment(Qt::AlignCenter);
    // The box cannot widen, so a long error text has to wrap inside it.
    detail->setWordWrap(true);
    detail->setContentsMargins(16, 0, 16, 0);
    stack->addWidget(detail);

    auto* quit = new QPushButton(QStringLiteral("Quit"), box);
    quit->setDefault(true);
    // Quits through the application object, so the view needs no link to its window.
    connect(quit, &QPushButton::clicked, qApp, &QCoreApplication::quit);
    stack->addWidget(quit, 0, Qt::AlignCenter);
}

}  // namespace velumbra
