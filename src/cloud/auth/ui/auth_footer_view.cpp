/*
 * Builds the consent notice from four labels: two plain texts and two links, the link helper
 * starting from the plain one. The constructor lays them out once, then colours the plain texts
 * and repeats that on each appearanceChanged signal of the shared Theme. The links take no part in
 * this, because their colour is written into their own markup when they are made.
 */
#include "cloud/auth/ui/auth_footer_view.h"

#include "ui/theme.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace velumbra {

namespace {

QLabel* footerText(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    return label;
}

// A link drawn as text in the fixed accent colour; a click hands its address to the desktop.
QLabel* footerLink(const QString& title, const QUrl& url, const QFont& font, QWidget* parent) {
    auto* link = footerText(title, font, parent);
    link->setCursor(Qt::PointingHandCursor);
    // The label's text turns into markup below, so screen readers get the bare title here.
    link->setAccessibleName(title);
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // One arg call with three values fills the markers in a single pass. Chained calls would scan
    // the encoded address again and take a sequence such as %2F in it for marker %2.
    link->setText(QStringLiteral("<a href=\"%1\" style=\"color: %2; text-decoration: none;\">%3</a>")
                      .arg(url.toString(QUrl::FullyEncoded), BrandPalette::color(ColorToken::accent).light.name(),
                           title.toHtmlEscaped()));
    QObject::connect(link, &QLabel::linkActivated, link, [url](const QString&) { QDesktopServices::openUrl(url); });
    return link;
}

}  // namespace

const AuthButtonsConfig& AuthButtonsConfig::standard() {
    static const AuthButtonsConfig config{BrandPalette::font(FontToken::caption),
                                          BrandPalette::color(ColorToken::textSecondary)};
    return config;
}

// The argument is moved into config_, so the body must read the member.
AuthFooterView::AuthFooterView(AuthButtonsConfig config, QWidget* parent) : QWidget(parent), config_(std::move(config)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    agreement_ = footerText(QStringLiteral("By signing in, you agree to our"), config_.captionFont, this);
    column->addWidget(agreement_, 0, Qt::AlignHCenter);
    auto* links = new QHBoxLayout;
    links->setSpacing(4);
    terms_ = footerLink(QStringLiteral("Terms of Service"), BrandPalette::termsOfServiceURL(), config_.captionFont, this);
    and_ = footerText(QStringLiteral("and"), config_.captionFont, this);
    privacy_ = footerLink(QStringLiteral("Privacy Policy"), BrandPalette::privacyPolicyURL(), config_.captionFont, this);
    links->addWidget(terms_, 0, Qt::AlignVCenter);
    links->addWidget(and_, 0, Qt::AlignVCenter);
    links->addWidget(privacy_, 0, Qt::AlignVCenter);
    column->addLayout(links);
    column->setAlignment(links, Qt::AlignHCenter);
    applyColors();
    connect(&Theme::shared(), &Theme::appearanceChanged, this, [this] { applyColors(); });
}

void AuthFooterView::applyColors() {
    const QColor secondary = config_.secondaryTextColor.resolve(Theme::shared().appearance());
    for (QLabel* label : {agreement_, and_}) {
        // Starts from the label's own palette so that its other colours stay as they were.
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, secondary);
        label->setPalette(p);
    }
}

}  // namespace velumbra
