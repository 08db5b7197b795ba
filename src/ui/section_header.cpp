/*
 * Builds settings panels: a painted title, a rounded background, rows with a switch, and a logger
 * section that shows its error and count while logging is on. SettingsSection puts the header
 * first in its layout, and LoggerSettingsSection adds its own column below it. The widget tree is
 * built once in the constructor; afterwards showLoggerState() just changes texts and visibility.
 */
#include "ui/section_header.h"

#include "ui/switch_toggle.h"
#include "ui/theme.h"
#include "ui/themed_label.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace velumbra {

SectionHeader::SectionHeader(const QString& title, QWidget* parent)
    : QWidget(parent), font_(BrandPalette::font(FontToken::captionStrong)), title_(title) {
    // Set on the stored font so that sizeHint() measures with the same spacing paintEvent() draws
    // with.
    font_.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(title);
}

QSize SectionHeader::sizeHint() const {
    const QFontMetrics metrics(font_);
    return QSize(metrics.horizontalAdvance(displayedText()), metrics.height());
}

void SectionHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font_);
    painter.setPen(themeColor(ColorToken::textTertiary));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, displayedText());
}

SettingsSection::SettingsSection(const QString& title, QWidget* parent)
    : QWidget(parent), header_(new SectionHeader(title, this)), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout_->setSpacing(kSpacing);
    layout_->addWidget(header_);
}

void SettingsSection::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(path, themeColor(ColorToken::surfaceSecondary));
}

// Adds the title above a wrapping hint, with the switch at the right, and returns the switch so
// the caller can drive it. The widgets are created without a parent; they get one from the widget
// that the target layout belongs to, which then owns them.
SwitchToggle* SettingsSection::addSwitchRow(QBoxLayout* into, const QString& title, const QString& hint, bool on) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* labels = new QVBoxLayout;
    labels->setSpacing(4);
    labels->addWidget(new ThemedLabel(title, FontToken::body, ColorToken::textPrimary));
    auto* hintLabel = new ThemedLabel(hint, FontToken::caption, ColorToken::textSecondary);
    hintLabel->setWordWrap(true);
    labels->addWidget(hintLabel);
    row->addLayout(labels, 1);
    auto* toggle = new SwitchToggle(on);
    toggle->setAccessibleName(title);
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    into->addLayout(row);
    return toggle;
}

LoggerSettingsSection::LoggerSettingsSection(const Texts& texts, const Look& look, bool on, QWidget* parent)
    : SettingsSection(texts.title, parent) {
    auto* body = new QVBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(8);
    contentLayout()->addLayout(body);
    switch_ = addSwitchRow(body, texts.switchTitle, texts.hint, on);

    // Holds everything that disappears when logging is off, so one setVisible() call is enough.
    details_ = new QWidget;
    auto* details = new QVBoxLayout(details_);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(8);
    details->addWidget(new Divider(look.ruleColor));

    // The error row includes its own divider, so hiding it leaves no second line above the count.
    errorRow_ = new QWidget;
    auto* errorBlock = new QVBoxLayout(errorRow_);
    errorBlock->setContentsMargins(0, 0, 0, 0);
    errorBlock->setSpacing(8);
    auto* errorLine = new QHBoxLayout;
    errorLine->setContentsMargins(0, 4, 0, 4);
    errorLine->setSpacing(8);
    errorLine->addWidget(
        new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), look.warningSymbolSize, ColorToken::warning), 0,
        Qt::AlignTop);
    errorLabel_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::warning);
    errorLabel_->setWordWrap(true);
    errorLine->addWidget(errorLabel_, 1, Qt::AlignTop);
    errorBlock->addLayout(errorLine);
    errorBlock->addWidget(new Divider(look.ruleColor));
    details->addWidget(errorRow_);

    auto* countRow = new QHBoxLayout;
    countRow->addWidget(new ThemedLabel(texts.countCaption, FontToken::body, ColorToken::textSecondary));
    countRow->addStretch(1);
    countValue_ = new ThemedLabel(QString(), FontToken::mono, ColorToken::accent);
    countRow->addWidget(countValue_);
    details->addLayout(countRow);
    body->addWidget(details_);
}

// Refreshes the error and count even while the details are hidden, so they are current once shown
// again. Without an error the text is emptied and its row hidden.
void LoggerSettingsSection::showLoggerState(bool enabled, const std::optional<QString>& lastError, long count) {
    switch_->setOn(enabled);
    details_->setVisible(enabled);
    errorLabel_->setText(lastError.value_or(QString()));
    errorRow_->setVisible(lastError.has_value());
    countValue_->setText(QString::number(count));
}

QWidget* LoggerSettingsSection::errorRow() const {
    // Visibility is asked relative to this section, so the answer does not depend on the window
    // being shown. Hidden details also count: with logging off and an error set, this gives null
    // while errorText() still returns the message.
    return errorRow_->isVisibleTo(this) ? errorRow_ : nullptr;
}
QString LoggerSettingsSection::errorText() const {
    return errorLabel_->text();
}
QString LoggerSettingsSection::countText() const {
    return countValue_->text();
}

}  // namespace velumbra
