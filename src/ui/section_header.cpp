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

}  // namespace velumbra
